// The seams through which the machine reaches whatever runs it: a real terminal and real devices
// on the live machine, scripts and a virtual clock in tests. pc/ defines them; host/ and the test
// support implement them. Nothing here knows of any host API.
#pragma once

#include <optional>

#include "pc/time.hpp"

namespace pc {

class Console;

// How the machine spends time when nothing can happen before `deadline`, the scheduler's next
// instant (none: nothing is scheduled at all). Returns when the deadline is reached or input from
// outside may be waiting. The virtual idler moves its clock; the live one waits in poll(). It may
// throw MachineHalt.
class Idler {
 public:
  virtual ~Idler() = default;
  virtual void idle(std::optional<Instant> deadline) = 0;
};

// Shows the console somewhere. The machine calls it before every wait (present_before_wait), and
// a program that runs waits often: between any two received bytes, at every key check. By
// default a wait draws at once (`waiting` true); a presenter may treat a brief wait inside a burst
// as a moment of running (`waiting` false: draw only if a frame is due), so a long burst still
// gets frames without one per byte.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void present(const Console& console, Instant now, bool waiting) = 0;
  // What the machine calls before a wait: `until` is when the wait ends (none: only an event
  // from outside ends it).
  virtual void present_before_wait(const Console& console, Instant now,
                                   std::optional<Instant> until) {
    (void)until;
    present(console, now, true);
  }
};

// Thrown out of a platform call when whoever runs the machine stops it (a test tearing down a
// program that has not returned, a signal on the live machine). The program's code never catches
// it; it unwinds to the caller of the program's entry point.
struct MachineHalt {};

}  // namespace pc
