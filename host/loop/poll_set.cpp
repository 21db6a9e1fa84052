#include "host/loop/poll_set.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "pc/machine.hpp"

namespace host {

FdWatch::FdWatch(PollSet& polls, void* owner, Action action)
    : polls_(polls), owner_(owner), action_(action) {
  polls_.add(this);
}

FdWatch::~FdWatch() {
  polls_.remove(this);
}

void FdWatch::set(int fd, short events) {
  if (fd < 0) events = 0;
  if (fd == fd_ && events == events_) return;
  fd_ = fd;
  events_ = events;
  polls_.changed();
}

void PollSet::add(FdWatch* watch) {
  watches_.push_back(watch);
}

void PollSet::remove(FdWatch* watch) {
  std::erase(watches_, watch);
  std::replace(polled_.begin(), polled_.end(), watch, static_cast<FdWatch*>(nullptr));
  dirty_ = true;
}

void PollSet::rebuild() {
  dirty_ = false;
  fds_.clear();
  polled_.clear();
  for (FdWatch* w : watches_) {
    if (w->fd_ < 0) continue;
    fds_.push_back({w->fd_, w->events_, 0});
    polled_.push_back(w);
  }
}

int PollSet::poll_until(std::optional<HostClock::TimePoint> until) {
  if (dirty_) rebuild();
  timespec ts{};
  timespec* tsp = nullptr;
  if (until) {
    const auto left = std::max(HostClock::Duration{0}, *until - time_.now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    tsp = &ts;
  }
  const int n = ppoll(fds_.data(), fds_.size(), tsp, nullptr);
  if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
  return n;
}

void PollSet::dispatch() {
  // Owners may change what they want while being served: the list stays as it was polled, and
  // a watch destroyed meanwhile is skipped.
  for (std::size_t i = 0; i < fds_.size(); ++i) {
    FdWatch* w = i < polled_.size() ? polled_[i] : nullptr;
    if (fds_[i].revents != 0 && w != nullptr && w->fd_ == fds_[i].fd)
      w->action_(w->owner_, fds_[i].revents);
  }
}

bool PollSet::wait(std::optional<HostClock::Duration> timeout) {
  std::optional<HostClock::TimePoint> end;
  if (timeout) end = time_.now() + std::max(*timeout, HostClock::Duration{0});
  bool for_machine = false;
  for (;;) {
    std::optional<HostClock::TimePoint> until = end;
    const std::optional<HostClock::TimePoint> timer = timers_.next();
    if (timer && (!until || *timer < *until)) until = timer;
    const int n = poll_until(until);
    // The wake's time, read once: the timers', the end's and everyone's after it.
    const HostClock::TimePoint now = time_.read();
    if (n < 0) continue;  // a signal: the time left
    const bool fired_for_machine = timers_.fire(now);
    if (n > 0) break;
    if (fired_for_machine) {
      // The wait ends for the machine, but what the timers turned on (a line's hold that ended at
      // the same wake) is looked at first, at once, so it comes with the same wake. Nothing
      // turned on, the poll just made has said all there is.
      if (!dirty_) return true;
      for_machine = true;
      end = now;
      continue;
    }
    if (end && now >= *end) return for_machine;
  }
  dispatch();
  return true;
}

PollIdler::PollIdler(LiveClock& clock, PollSet& polls, const StopRequest& stop)
    : clock_(clock), polls_(polls), stop_(stop) {}

void PollIdler::check_stop() {
  if (!stop_.stop_requested()) return;
  if (machine_ != nullptr) machine_->halt();
  throw pc::MachineHalt{};
}

void PollIdler::idle(std::optional<pc::Instant> deadline) {
  check_stop();
  if (!deadline) {
    polls_.wait(std::nullopt);
    clock_.woken();
    just_looked_ = true;
  } else if (clock_.reach(*deadline)) {
    look_now_and_then();  // running through deadlines real time has passed
  } else if (polls_.wait(clock_.wake_at(*deadline) - clock_.now())) {
    clock_.woken();  // input ended the sleep
    just_looked_ = true;
  } else {
    clock_.reach(*deadline);  // slept the machine's span; short of it, the next wait sleeps on
    just_looked_ = true;
  }
  check_stop();
}

void PollIdler::look_now_and_then() {
  // A millisecond of real time after the last look, a sleep's included: a chunk that has just
  // woken the machine is usually run through long before it needs another.
  const pc::Instant real = clock_.real_now();  // the loop's time, as last read
  if (just_looked_) {
    just_looked_ = false;
    last_look_ = real;
  }
  if (real - last_look_ < std::chrono::milliseconds(1)) return;
  last_look_ = real;
  polls_.wait(pc::Duration{0});
}

}  // namespace host
