// Frame pacing on given times: no clock is read and nothing sleeps.
#include "host/frame_pacer.hpp"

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
  EXPECT_TRUE(p.draw_at_wait(t0 + milliseconds(1)));
  EXPECT_FALSE(p.due(t0 + milliseconds(1)));
  const auto later = t0 + milliseconds(500);  // sparse: a key's echo long after
  EXPECT_TRUE(p.due(later));
  p.drawn(later);
  EXPECT_EQ(p.interval(), FramePacer::sparse_interval);
  EXPECT_FALSE(p.due(later + milliseconds(15)));
  EXPECT_FALSE(p.draw_at_wait(later + milliseconds(15)));  // held ...
  EXPECT_EQ(p.next_due(), later + milliseconds(16));       // ... to when it is due
  EXPECT_TRUE(p.draw_at_wait(later + milliseconds(16)));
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

}  // namespace
