// Frame pacing on given times: no clock is read and nothing sleeps.
#include "host/term/frame_pacer.hpp"

#include <gtest/gtest.h>

namespace {

using host::FramePacer;
using std::chrono::milliseconds;

const FramePacer::TimePoint t0 = FramePacer::TimePoint{} + std::chrono::hours(1);

TEST(FramePacer, FirstScreenAtOnceThenSixteenMillisecondsWhileSparse) {
  FramePacer p;
  EXPECT_TRUE(p.due(t0));  // nothing drawn yet
  p.drawn(t0);
  // During start-up a wait always gets its frame, due or not.
  EXPECT_TRUE(p.draw_at_wait(t0 + milliseconds(1), true));
  EXPECT_FALSE(p.due(t0 + milliseconds(1)));
  const auto later = t0 + milliseconds(500);  // sparse: a key's echo long after
  EXPECT_TRUE(p.due(later));
  p.drawn(later);
  EXPECT_EQ(p.interval(), FramePacer::sparse_interval);
  EXPECT_FALSE(p.due(later + milliseconds(15)));
  EXPECT_FALSE(p.draw_at_wait(later + milliseconds(15), true));  // held ...
  EXPECT_EQ(p.next_due(), later + milliseconds(16));             // ... to when it is due
  EXPECT_TRUE(p.draw_at_wait(later + milliseconds(16), true));
  // While sparse, a frame does not wait for the end of a row.
  EXPECT_TRUE(p.draw_now(later + milliseconds(16), false));
  EXPECT_EQ(p.held_until(false), later + milliseconds(16));
}

TEST(FramePacer, FiftyMillisecondsThroughABurstAndSparseAgainAfter) {
  FramePacer p;
  auto t = t0;
  p.drawn(t);
  t += milliseconds(400);
  p.drawn(t);
  // Frames that follow one another (less than 100 ms apart) are a burst.
  struct Step {
    int after_ms;  // since the last frame
    bool due;
  };
  const Step steps[] = {{20, true}, {16, false}, {49, false}, {50, true}, {50, true}, {30, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.after_ms);
    const auto at = t + milliseconds(s.after_ms);
    EXPECT_EQ(p.due(at), s.due);
    if (s.due) {
      p.drawn(at);
      t = at;
    }
  }
  EXPECT_EQ(p.interval(), FramePacer::burst_interval);
  // A pause of two burst intervals ends the burst: 16 ms again.
  t += milliseconds(100);
  p.drawn(t);
  EXPECT_EQ(p.interval(), FramePacer::sparse_interval);
}

// Through a burst a frame due in the middle of a row waits for the row's end, at most row_wait,
// and the frames stay a burst apart however long they waited.
TEST(FramePacer, ThroughABurstAFrameWaitsForTheEndOfTheRow) {
  FramePacer p;
  auto t = t0;
  p.drawn(t);
  t += milliseconds(400);
  p.drawn(t);
  t += milliseconds(50);
  p.drawn(t);
  ASSERT_TRUE(p.in_burst());
  const auto due = t + FramePacer::burst_interval;
  const auto last_chance = due + FramePacer::row_wait;
  struct Case {
    FramePacer::TimePoint at;
    bool row_end, draw;
  } const cases[] = {
      {due - milliseconds(1), true, false},  // not due, at a row's end or not
      {due - milliseconds(1), false, false},
      {due, true, true},
      {due, false, false},  // waits for the row's end ...
      {last_chance - milliseconds(1), false, false},
      {last_chance, false, true},  // ... so long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.at - due) / milliseconds(1));
    SCOPED_TRACE(c.row_end);
    EXPECT_EQ(p.draw_now(c.at, c.row_end), c.draw);
    EXPECT_EQ(p.draw_at_wait(c.at, c.row_end), c.draw);  // start-up long past
  }
  EXPECT_EQ(p.held_until(true), due);
  EXPECT_EQ(p.held_until(false), last_chance);
  p.drawn(last_chance);
  EXPECT_TRUE(p.in_burst());
}

}  // namespace
