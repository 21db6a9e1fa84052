// The seams through which the machine reaches whatever runs it: a real terminal and real devices
// on the live machine, scripts and a virtual clock in tests. pc/ defines them; host/ and the test
// support implement them. Nothing here knows of any host API.
#pragma once

#include <optional>

#include "pc/time.hpp"

namespace pc {

class Console;

// Something the machine pumps at every instruction boundary and schedules by its next event:
// a key source filling the BIOS queue, a host device's reader, a scripted peer.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual void pump(Instant now) = 0;
  // When this peripheral next has something to do, if it knows; nothing means "only when woken
  // from outside" (a file descriptor the host's idle wait watches).
  virtual std::optional<Instant> next_due() const { return std::nullopt; }
  // A peripheral whose work is all on a schedule it knows (a script) may show where it keeps
  // the instant of its next work, Instant::max() for none: the machine then pumps it only at
  // boundaries at or after that instant. nullptr (the default): pumped at every boundary.
  virtual const Instant* pump_schedule() const { return nullptr; }
};

// How the machine spends time when nothing can happen before `deadline` (none: nothing is
// scheduled at all). Returns when the deadline is reached or input from outside may be waiting.
// The virtual idler moves its clock; the live one waits in poll(). It may throw MachineHalt.
class Idler {
 public:
  virtual ~Idler() = default;
  virtual void idle(std::optional<Instant> deadline) = 0;
};

// Shows the console somewhere. The machine calls it before every wait (`waiting` true: draw
// now, the program is about to sit still) and at instruction boundaries while it runs (`waiting`
// false: draw only if a frame is due), so a long burst still gets frames without one per byte.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void present(const Console& console, Instant now, bool waiting) = 0;
  // What the machine calls before a wait: `until` is when the wait ends (none: only an event
  // from outside ends it). By default a wait is a wait; a presenter may treat a brief one inside
  // a burst (the next received byte a character time away) like a running boundary.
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
