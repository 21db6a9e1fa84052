// The live machine's one wait: a single poll() over every host file descriptor that can bring
// something (the keyboard, the line devices, the signal pipe), with the machine's next deadline
// as its timeout. Each source says, before every wait, which fd it wants watched for what; a
// source that wants nothing (a line whose buffer is full, a dead device) is not polled at all,
// since poll() reports a hang-up even when no event was asked for and would never sleep.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "host/loop/host_timer.hpp"
#include "host/loop/live_clock.hpp"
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
  // A watch or a timer in the set for as long as the handle lives.
  class Entry {
   public:
    Entry() = default;
    Entry(Entry&& other) noexcept { *this = std::move(other); }
    Entry& operator=(Entry&& other) noexcept;
    ~Entry() { release(); }

   private:
    friend class PollSet;
    Entry(PollSet* set, FdWatch* watch, HostTimer* timer)
        : set_(set), watch_(watch), timer_(timer) {}
    void release();
    PollSet* set_ = nullptr;
    FdWatch* watch_ = nullptr;
    HostTimer* timer_ = nullptr;
  };

  [[nodiscard]] Entry add(FdWatch& watch);
  [[nodiscard]] Entry add_timer(HostTimer& timer);
  // Waits until a watched fd is ready or `timeout` has passed (nothing: no limit) and hands each
  // ready fd to its watcher; false when the time ran out with nothing ready. Timers that fall due
  // meanwhile fire (and those that may fire early, at any wake past their earliest), and the wait
  // goes on unless one of them brought the machine something; then the fds are looked at once
  // more, at once, before it ends (true). A signal (EINTR) resumes the wait for the time left.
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
// reached at once, without a sleep; while the machine runs through such deadlines (catching up
// with its line), the host's fds are still looked at with a zero-timeout poll a millisecond of
// real time after the last look (a sleep's included), so keys and line bytes keep arriving. When a
// stop is requested it halts the machine, so the program unwinds and everything is put back.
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
