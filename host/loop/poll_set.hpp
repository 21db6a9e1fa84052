// The live machine's one wait: a single ppoll() over every host file descriptor that can bring
// something (the keyboard, the line devices, the signal pipe), until the earliest of the
// machine's next deadline and the host timers' (host_timer.hpp).
//
// Each fd is watched through a handle its owner holds (FdWatch), and the owner says what it
// wants whenever that changes: start or stop reading, start or stop writing. Nobody is asked
// before a wait; the poll list is rebuilt only after a change. An owner that wants nothing (a
// line whose buffer is full, a dead device) is not polled at all, since poll() reports a hang-up
// even when no event was asked for and would never sleep. A handle leaves the set when it is
// destroyed. Nothing else in the program blocks: a write that cannot go out at once stays with
// its owner, watched for POLLOUT here.
#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "host/loop/host_clock.hpp"
#include "host/loop/host_timer.hpp"
#include "host/loop/live_clock.hpp"
#include "pc/host_hooks.hpp"
#include "pc/time.hpp"

namespace pc {
class Machine;
}

namespace host {

class PollSet;

class FdWatch {
 public:
  // What the owner does with a ready fd: `revents` as poll() gave them.
  using Action = void (*)(void* owner, short revents);

  FdWatch(PollSet& polls, void* owner, Action action);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // Watch `fd` for `events` (POLLIN, POLLOUT) from now on; with no events only for a hang-up or
  // an error (which poll() reports whatever was asked); no fd (stop): not polled at all.
  void set(int fd, short events);
  void stop() { set(-1, 0); }
  int fd() const { return fd_; }
  short events() const { return events_; }

 private:
  friend class PollSet;
  PollSet& polls_;
  void* owner_;
  Action action_;
  int fd_ = -1;
  short events_ = 0;
};

class PollSet {
 public:
  // Real time from `clock`, read once a wake: clock() is that time, for everyone in the program.
  explicit PollSet(const HostClock& clock) : time_(clock), timers_(time_) {}
  PollSet(const PollSet&) = delete;
  PollSet& operator=(const PollSet&) = delete;

  const HostClock& clock() const { return time_; }
  TimerQueue& timers() { return timers_; }

  // Waits until a watched fd is ready or `timeout` has passed (nothing: no limit) and hands each
  // ready fd to its owner; false when the time ran out with nothing ready. Timers that fall due
  // meanwhile fire (and those that may fire early, at any wake past their earliest), and the wait
  // goes on unless one of them brought the machine something; then the fds are looked at once
  // more, at once, before it ends (true). A signal (EINTR) resumes the wait for the time left.
  bool wait(std::optional<HostClock::Duration> timeout);

 private:
  friend class FdWatch;
  void changed() { dirty_ = true; }
  void add(FdWatch* watch);
  void remove(FdWatch* watch);
  void rebuild();
  int poll_until(std::optional<HostClock::TimePoint> until);
  void dispatch();

  LoopTime time_;
  TimerQueue timers_;
  std::vector<FdWatch*> watches_;
  std::vector<FdWatch*> polled_;  // by position in fds_; nullptr once its watch is gone
  std::vector<struct pollfd> fds_;
  bool dirty_ = false;
};

// Something the idler asks whether the program is to stop (a termination signal arrived).
class StopRequest {
 public:
  virtual ~StopRequest() = default;
  virtual bool stop_requested() const = 0;
};

// pc::Idler on poll(): sleeps until the deadline or until input arrives. The deadline is where the
// machine's time stands when it is reached (LiveClock): one that real time has already passed is
// reached at once, without a sleep; while the machine runs through such deadlines (catching up
// with its line), the host's fds are still looked at with a zero-timeout poll a millisecond of
// real time after the last look (a sleep's included; by the loop's time, as the live clock last
// read it), so keys and line bytes keep arriving. When a stop is requested it halts the machine,
// so the program unwinds and everything is put back.
class PollIdler final : public pc::Idler {
 public:
  PollIdler(LiveClock& clock, PollSet& polls, const StopRequest& stop);
  void set_machine(pc::Machine& machine) { machine_ = &machine; }
  void idle(std::optional<pc::Instant> deadline) override;

 private:
  void check_stop();
  void look_now_and_then();
  LiveClock& clock_;
  PollSet& polls_;
  const StopRequest& stop_;
  pc::Machine* machine_ = nullptr;
  pc::Instant last_look_{};   // real time of the last look at the fds
  bool just_looked_ = false;  // a sleep looked at them: the next reach() says when
};

}  // namespace host
