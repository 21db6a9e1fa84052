// The live machine's one wait: a single poll() over every host file descriptor that can bring
// something (the keyboard, the line devices, the signal pipe), with the machine's next deadline
// as its timeout. Each source says, before every wait, which fd it wants watched for what; a
// source that wants nothing (a line whose buffer is full, a dead device) is not polled at all,
// since poll() reports a hang-up even when no event was asked for and would never sleep.
#pragma once

#include <poll.h>

#include <optional>
#include <vector>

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
  // Waits until a watched fd is ready or `timeout` has passed (nothing: no limit) and hands each
  // ready fd to its watcher. A signal (EINTR) resumes the wait for the time that is left.
  void wait(std::optional<pc::Duration> timeout);

 private:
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

// pc::Idler on poll(): sleeps until the deadline or until input arrives. When a stop is
// requested it halts the machine, so the program unwinds and everything is put back.
class PollIdler final : public pc::Idler {
 public:
  PollIdler(const pc::Clock& clock, PollSet& polls, const StopRequest& stop);
  void set_machine(pc::Machine& machine) { machine_ = &machine; }
  void idle(std::optional<pc::Instant> deadline) override;

 private:
  void check_stop();
  const pc::Clock& clock_;
  PollSet& polls_;
  const StopRequest& stop_;
  pc::Machine* machine_ = nullptr;
};

// While the program runs without waiting, the host's fds are still looked at now and then (a
// zero-timeout poll at most once a millisecond), so keys and line bytes keep arriving.
class BusyPoller final : public pc::Peripheral {
 public:
  BusyPoller(PollSet& polls, const StopRequest& stop, pc::Machine& machine);
  void pump(pc::Instant now) override;

 private:
  PollSet& polls_;
  const StopRequest& stop_;
  pc::Machine& machine_;
  pc::Instant last_{};
};

}  // namespace host
