/*
 * Sleeps in one ppoll() over the descriptors its watchers currently want, then hands each ready
 * one back to its watcher. PollIdler uses that wait to pass the time to the machine's deadline,
 * while BusyPoller calls it with a zero timeout from a running machine. Both also turn a stop
 * request into a halt.
 */
#include "host/poll_set.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "pc/machine.hpp"

namespace host {

void PollSet::add(FdWatch& watch) {
  watches_.push_back(&watch);
}

void PollSet::remove(FdWatch& watch) {
  std::erase(watches_, &watch);
}

void PollSet::wait(std::optional<pc::Duration> timeout) {
  std::vector<pollfd>& fds = fds_;
  fds.clear();
  polled_.clear();
  for (FdWatch* w : watches_) {
    const int fd = w->watch_fd();
    // Skipped in both lists, so that the same index in `fds` and `polled_` means the same watcher.
    if (fd < 0) continue;
    fds.push_back({fd, w->watch_events(), 0});
    polled_.push_back(w);
  }
  using steady = std::chrono::steady_clock;
  // The end is fixed once, so a signal does not start the timeout afresh: a 10 ms wait interrupted
  // after 4 ms goes on for 6. A negative timeout counts as zero.
  const auto end =
      timeout ? std::optional{steady::now() + std::max(*timeout, pc::Duration{0})} : std::nullopt;
  for (;;) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (end) {
      const auto left = std::max(steady::duration{0}, *end - steady::now());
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
    if (n == 0) return;
    break;
  }
  // Watchers may change what they want while being served; `polled_` stays as it was polled.
  ready_ = polled_;
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents != 0) ready_[i]->on_ready(fds[i].revents);
}

PollIdler::PollIdler(const pc::Clock& clock, PollSet& polls, const StopRequest& stop)
    : clock_(clock), polls_(polls), stop_(stop) {}

void PollIdler::check_stop() {
  if (!stop_.stop_requested()) return;
  if (machine_ != nullptr) machine_->halt();
  // Thrown even without a machine set, so idle() does not return once a stop is requested.
  throw pc::MachineHalt{};
}

void PollIdler::idle(std::optional<pc::Instant> deadline) {
  check_stop();
  std::optional<pc::Duration> timeout;
  // Negative for a deadline already passed; wait() then only looks at the descriptors without
  // sleeping.
  if (deadline) timeout = *deadline - clock_.now();
  polls_.wait(timeout);
  check_stop();
}

BusyPoller::BusyPoller(PollSet& polls, const StopRequest& stop, pc::Machine& machine)
    : polls_(polls), stop_(stop), machine_(machine) {}

void BusyPoller::pump(pc::Instant now) {
  // With the last look at 5.0 ms, a call at 5.6 returns here and one at 6.0 polls.
  if (now - last_ < std::chrono::milliseconds(1)) return;
  last_ = now;
  polls_.wait(pc::Duration{0});
  // Halts without throwing, unlike check_stop().
  if (stop_.stop_requested() && !machine_.halted()) machine_.halt();
}

}  // namespace host
