#include "host/loop/poll_set.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "pc/machine.hpp"

namespace host {

PollSet::Entry& PollSet::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    release();
    set_ = std::exchange(other.set_, nullptr);
    watch_ = std::exchange(other.watch_, nullptr);
    timer_ = std::exchange(other.timer_, nullptr);
  }
  return *this;
}

void PollSet::Entry::release() {
  if (set_ == nullptr) return;
  if (watch_ != nullptr) std::erase(set_->watches_, watch_);
  if (timer_ != nullptr) std::erase(set_->timers_, timer_);
  set_ = nullptr;
}

PollSet::Entry PollSet::add(FdWatch& watch) {
  watches_.push_back(&watch);
  return Entry(this, &watch, nullptr);
}

PollSet::Entry PollSet::add_timer(HostTimer& timer) {
  timers_.push_back(&timer);
  return Entry(this, nullptr, &timer);
}

std::optional<HostTimer::TimePoint> PollSet::next_timer() const {
  std::optional<HostTimer::TimePoint> next;
  for (const HostTimer* t : timers_)
    if (const auto due = t->timer_due(); due && (!next || *due < *next)) next = due;
  return next;
}

bool PollSet::fire_timers() {
  const auto now = std::chrono::steady_clock::now();
  bool for_machine = false;
  for (std::size_t i = 0; i < timers_.size(); ++i)
    if (const auto from = timers_[i]->timer_earliest(); from && *from <= now)
      for_machine = timers_[i]->on_timer() || for_machine;
  return for_machine;
}

bool PollSet::wait(std::optional<pc::Duration> timeout) {
  std::vector<pollfd>& fds = fds_;
  using steady = std::chrono::steady_clock;
  auto end =
      timeout ? std::optional{steady::now() + std::max(*timeout, pc::Duration{0})} : std::nullopt;
  bool for_machine = false;
  for (;;) {
    // Asked again after every timer: a timer may change what a watcher wants (a line that
    // stopped watching its device for a while watches it again).
    fds.clear();
    polled_.clear();
    for (FdWatch* w : watches_) {
      const int fd = w->watch_fd();
      if (fd < 0) continue;
      fds.push_back({fd, w->watch_events(), 0});
      polled_.push_back(w);
    }
    std::optional<steady::time_point> until = end;
    const std::optional<steady::time_point> timer = next_timer();
    if (timer && (!until || *timer < *until)) until = timer;
    timespec ts{};
    timespec* tsp = nullptr;
    if (until) {
      const auto left = std::max(steady::duration{0}, *until - steady::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      tsp = &ts;
    }
    const int n = ppoll(fds.data(), fds.size(), tsp, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    const bool fired_for_machine = timer && fire_timers();
    if (n > 0) break;
    if (fired_for_machine) {
      // The wait ends for the machine, but what the timers turned on (a line's hold that ended at
      // the same wake) is looked at first, at once, so it comes with the same wake.
      for_machine = true;
      end = steady::now();
      continue;
    }
    if (end && steady::now() >= *end) return for_machine;
  }
  // Watchers may change what they want while being served; `polled_` stays as it was polled.
  ready_ = polled_;
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents != 0) ready_[i]->on_ready(fds[i].revents);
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
  } else if (polls_.wait(*deadline - clock_.now())) {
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
  const pc::Instant real = clock_.real_at_reach();
  if (just_looked_) {
    just_looked_ = false;
    last_look_ = real;
  }
  if (real - last_look_ < std::chrono::milliseconds(1)) return;
  last_look_ = real;
  polls_.wait(pc::Duration{0});
}

}  // namespace host
