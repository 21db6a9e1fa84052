// The renderer's host timer on a clock the test sets: a frame held back at a wait wakes the
// program when it falls due, and once the machine, running, has found it due in the middle of a
// row through a burst, only at the end of its wait for that row's end.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "host/loop/host_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "host/term/curses_renderer.hpp"
#include "host/term/curses_screen.hpp"
#include "host/term/frame_pacer.hpp"
#include "pc/console.hpp"
#include "tests/reliability/captured_terminal.hpp"

namespace dorva::reliability {
namespace {

using namespace std::chrono_literals;
using TimePoint = host::HostClock::TimePoint;

TEST(RendererTimer, AHeldFrameThatWaitsForItsRowsEndMovesItsTimer) {
  std::optional<TimePoint> held_at, moved_to;
  TimePoint t0{};
  {
    CapturedTerminal terminal("xterm-256color", 25, 80);
    if (!terminal.ok()) GTEST_SKIP() << "no pty";
    host::ManualHostClock clock;
    host::PollSet polls(clock);
    host::CursesScreen screen(&polls);
    host::Notices notices;
    host::CursesRenderer renderer(screen, notices, clock, &polls);
    renderer.hold_frames_for_timer(true);
    pc::Console console;
    t0 = clock.now();
    // Host and machine time together, from the first frame on.
    const auto at = [&](std::chrono::milliseconds t) {
      clock.set(t0 + t);
      return pc::Instant{t};
    };
    renderer.present_before_wait(console, at(0ms), std::nullopt);
    // Frames at 200 and 250 ms: a burst, one frame per 50 ms from now on.
    for (const auto& [t, c] : {std::pair{200ms, 'a'}, std::pair{250ms, 'b'}}) {
      console.put(static_cast<std::uint8_t>(c));
      renderer.present_before_wait(console, at(t), std::nullopt);
      polls.wait(0ms);  // the frame goes out
    }
    // Something new 10 ms later: held for the timer, due at 300 ms.
    console.put('c');
    renderer.present_before_wait(console, at(260ms), std::nullopt);
    held_at = polls.timers().next();
    // Running at 301 ms, the text in the middle of its row: the frame, due, waits for the row's
    // end, a row wait more at most; the timer goes with it.
    console.put('d');
    renderer.present(console, at(301ms), false);
    moved_to = polls.timers().next();
  }
  ASSERT_TRUE(held_at);
  EXPECT_EQ(*held_at - t0, 300ms);
  ASSERT_TRUE(moved_to) << "the held frame lost its timer";
  EXPECT_EQ(*moved_to - t0, 300ms + host::FramePacer::row_wait)
      << "the timer was not moved with the held frame";
}

}  // namespace
}  // namespace dorva::reliability
