// What a line on the live machine is made with: the machine's clock, the one wait it registers
// its fd and host timers with, the machine's scheduler for its own events, and the notices it
// tells the user through. Every kind of line registers itself from these when it is made.
#pragma once

#include "host/loop/live_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "pc/scheduler.hpp"

namespace host {

struct LineContext {
  LiveClock& clock;
  PollSet& polls;
  pc::Scheduler& scheduler;
  Notices& notices;
};

}  // namespace host
