// The live machine's one wait: a single poll() over every host file descriptor that can bring
// something (the keyboard, the line devices, the signal pipe), with the machine's next deadline
// as its timeout. Each source says, before every wait, which fd it wants watched for what; a
// source that wants nothing (a line whose buffer is full, a dead device) is not polled at all,
// since poll() reports a hang-up even when no event was asked for and would never sleep.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <vector>

#include "host/host_timer.hpp"
#include "host/live_clock.hpp"
#include "pc/host_hooks.hpp"
#include "pc/time.hpp"

namespace pc {
class Machine;
}

namespace host {

class FdWatch {
 public:
  virtual ~FdWatch() = default;
  virtual int watch_fd() const = 0;        // -1: nothing to watch now
  virtual short watch_events() const = 0;  // POLLIN, POLLOUT
  virtual void on_ready(short revents) = 0;
};

class PollSet {
 public:
  void add(FdWatch& watch);
  void remove(FdWatch& watch);
  void add_timer(HostTimer& timer);
  void remove_timer(HostTimer& timer);
  // Waits until a watched fd is ready or `timeout` has passed (nothing: no limit) and hands each
  // ready fd to its watcher; false when the time ran out with nothing ready. Timers that fall due
  // meanwhile fire, and the wait goes on unless one of them brought the machine something. A
  // signal (EINTR) resumes the wait for the time left.
  bool wait(std::optional<pc::Duration> timeout);

 private:
  std::optional<HostTimer::TimePoint> next_timer() const;
  bool fire_timers();

  std::vector<HostTimer*> timers_;
  std::vector<FdWatch*> watches_;
  std::vector<FdWatch*> polled_;
  std::vector<FdWatch*> ready_;
  std::vector<struct pollfd> fds_;
};

// Something the idler asks whether the program is to stop (a termination signal arrived).
class StopRequest {
 public:
  virtual ~StopRequest() = default;
  virtual bool stop_requested() const = 0;
};

// pc::Idler on poll(): sleeps until the deadline or until input arrives. The deadline is where the
// machine's time stands when it is reached (LiveClock): one that real time has already passed is
// reached at once, without a sleep. When a stop is requested it halts the machine, so the program
// unwinds and everything is put back.
class PollIdler final : public pc::Idler {
 public:
  PollIdler(LiveClock& clock, PollSet& polls, const StopRequest& stop);
  void set_machine(pc::Machine& machine) { machine_ = &machine; }
  void idle(std::optional<pc::Instant> deadline) override;

 private:
  void check_stop();
  LiveClock& clock_;
  PollSet& polls_;
  const StopRequest& stop_;
  pc::Machine* machine_ = nullptr;
};

// While the program runs without waiting, the host's fds are still looked at now and then (a
// zero-timeout poll at most once a millisecond of both the machine's time and real time), so keys
// and line bytes keep arriving. Real time too, since a machine catching up runs through its own
// milliseconds much faster.
class BusyPoller final : public pc::Peripheral {
 public:
  BusyPoller(const LiveClock& clock, PollSet& polls, const StopRequest& stop, pc::Machine& machine);
  void pump(pc::Instant now) override;
  const pc::Instant* pump_schedule() const override { return &next_; }

 private:
  const LiveClock& clock_;
  PollSet& polls_;
  const StopRequest& stop_;
  pc::Machine& machine_;
  pc::Instant next_ = pc::Instant::min();  // the machine's next millisecond
  pc::Instant last_real_{};
};

}  // namespace host
