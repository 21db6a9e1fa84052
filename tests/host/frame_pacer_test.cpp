// Frame pacing on given times: no clock is read and nothing sleeps. Host and machine time run
// together here (machine(t)) unless a case says otherwise.
#include "host/term/frame_pacer.hpp"

#include <gtest/gtest.h>

namespace {

using host::FramePacer;
using std::chrono::milliseconds;

const FramePacer::TimePoint t0 = FramePacer::TimePoint{} + std::chrono::hours(1);

// The machine's time that goes with host time `t`.
pc::Instant machine(FramePacer::TimePoint t) {
  return pc::Instant{} + std::chrono::duration_cast<pc::Duration>(t - t0);
}
void drawn(FramePacer& p, FramePacer::TimePoint t) {
  p.drawn(t, machine(t));
}

TEST(FramePacer, FirstScreenAtOnceThenSixteenMillisecondsWhileSparse) {
  FramePacer p;
  EXPECT_TRUE(p.due(t0));  // nothing drawn yet
  drawn(p, t0);
  // During start-up a wait always gets its frame, due or not.
  EXPECT_TRUE(p.draw_at_wait(t0 + milliseconds(1), true));
  EXPECT_FALSE(p.due(t0 + milliseconds(1)));
  const auto later = t0 + milliseconds(500);  // sparse: a key's echo long after
  EXPECT_TRUE(p.due(later));
  drawn(p, later);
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
  drawn(p, t);
  t += milliseconds(400);
  drawn(p, t);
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
      drawn(p, at);
      t = at;
    }
  }
  EXPECT_EQ(p.interval(), FramePacer::burst_interval);
  // A pause of two burst intervals ends the burst: 16 ms again.
  t += milliseconds(100);
  drawn(p, t);
  EXPECT_EQ(p.interval(), FramePacer::sparse_interval);
}

// Through a burst a frame due in the middle of a row waits for the row's end, at most row_wait,
// and the frames stay a burst apart however long they waited.
TEST(FramePacer, ThroughABurstAFrameWaitsForTheEndOfTheRow) {
  FramePacer p;
  auto t = t0;
  drawn(p, t);
  t += milliseconds(400);
  drawn(p, t);
  t += milliseconds(50);
  drawn(p, t);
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
  drawn(p, last_chance);
  EXPECT_TRUE(p.in_burst());
}

}  // namespace

namespace {

// A pacer in a burst: frames at t0, +400 ms and +450 ms; the next is due at +500 ms.
FramePacer in_burst(FramePacer::TimePoint& last) {
  FramePacer p;
  last = t0;
  drawn(p, last);
  last += milliseconds(400);
  drawn(p, last);
  last += milliseconds(50);
  drawn(p, last);
  return p;
}

// The host's clock as a running boundary may read it: counted, and at a time the case sets.
struct CountedClock {
  FramePacer::TimePoint now;
  int reads = 0;
  FramePacer::TimePoint operator()() {
    ++reads;
    return now;
  }
};

// While the machine runs, its own time rules a frame out without asking the host's time; past an
// interval of machine time each boundary asks it (the loop's time, read once a wake); the row's
// end is asked for only through a burst.
TEST(FramePacer, RunningLooksAtTheHostClockOnlyWhenTheMachineTimeAllows) {
  FramePacer p;
  drawn(p, t0);
  const pc::Instant m0 = machine(t0);
  CountedClock clock{t0 + milliseconds(10)};  // the machine runs ahead of the host here
  int row_asks = 0;
  const auto row_end = [&row_asks] {
    ++row_asks;
    return false;
  };
  struct Step {
    double machine_ms;  // since the frame
    int reads;          // the clock's reads so far
    bool draw;
  } const steps[] = {
      {10, 0, false},    // under an interval of machine time: not even a look
      {16, 1, false},    // a look: the host's clock says 10 ms, not due
      {16.5, 2, false},  // asked again, still not due
      {17, 3, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.machine_ms);
    const auto m = m0 + std::chrono::duration_cast<pc::Duration>(
                            std::chrono::duration<double, std::milli>(s.machine_ms));
    EXPECT_EQ(p.running(m, clock, row_end).has_value(), s.draw);
    EXPECT_EQ(clock.reads, s.reads);
  }
  clock.now = t0 + milliseconds(16);
  const auto at = p.running(m0 + milliseconds(18), clock, row_end);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*at, t0 + milliseconds(16));  // drawn at the time read, not read again
  EXPECT_EQ(clock.reads, 4);
  EXPECT_EQ(row_asks, 0);  // sparse: no wait for a row's end
}

// Through a burst, once a frame is found due it waits for the row's end by the machine's time,
// row_wait at most, without another look at the host's clock until it goes out.
TEST(FramePacer, RunningThroughABurstWaitsForTheRowEndByTheMachineTime) {
  FramePacer::TimePoint last;
  FramePacer p = in_burst(last);
  const pc::Instant due_m = machine(last) + FramePacer::burst_interval;
  CountedClock clock{last + FramePacer::burst_interval};
  bool row_end = false;
  const auto ask = [&row_end] { return row_end; };
  EXPECT_FALSE(p.running(due_m, clock, ask));  // due, in the middle of a row
  EXPECT_EQ(clock.reads, 1);
  EXPECT_FALSE(p.running(due_m + FramePacer::row_wait - milliseconds(1), clock, ask));
  EXPECT_EQ(clock.reads, 1);  // due was seen: no look until it goes out
  clock.now += FramePacer::row_wait;
  const auto at = p.running(due_m + FramePacer::row_wait, clock, ask);  // waited long enough
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*at, clock.now);
  EXPECT_EQ(clock.reads, 2);

  // The next one goes out as soon as the row ends, however short its wait.
  drawn(p, *at);
  const pc::Instant next_m = machine(*at) + FramePacer::burst_interval;
  clock.now = *at + FramePacer::burst_interval;
  EXPECT_FALSE(p.running(next_m, clock, ask));
  row_end = true;
  EXPECT_TRUE(p.running(next_m + milliseconds(1), clock, ask));
}

// At a wait a frame goes out at once unless the host fires timers; then one that comes too soon
// is held for the timer, which wakes the machine first. The held frame's wake that brought
// nothing new ends its wait for the row's end.
TEST(FramePacer, AWaitHoldsAFrameForTheTimerAndItsWakeEndsTheRowWait) {
  FramePacer::TimePoint last;
  FramePacer p = in_burst(last);
  const auto soon = last + milliseconds(10);
  EXPECT_TRUE(p.waiting(soon, 1, false));  // no timer: never held
  EXPECT_FALSE(p.holding());

  p.hold_at_waits(true);
  const auto never = [] {
    ADD_FAILURE() << "the row's end asked before the frame fell due";
    return false;
  };
  EXPECT_FALSE(p.waiting(soon, 1, false));
  EXPECT_TRUE(p.holding());
  EXPECT_EQ(p.held_due(never), last + FramePacer::burst_interval);  // when it falls due

  // Nothing new at the next wait: nothing is held any more.
  p.nothing_new();
  EXPECT_FALSE(p.holding());
  EXPECT_EQ(p.held_due(never), std::nullopt);

  // Held again past the interval (due, mid-row): the timer waits for the row's end.
  const auto due = last + FramePacer::burst_interval;
  EXPECT_FALSE(p.waiting(due, 2, false));
  EXPECT_EQ(p.held_due([] { return false; }), due + FramePacer::row_wait);
  EXPECT_EQ(p.held_due([] { return true; }), due);
  // The timer fires: the machine runs, and at its next wait with nothing new the frame goes out
  // mid-row; with more text in, it waits on for the row's end.
  p.held_woke(2);
  EXPECT_FALSE(p.holding());
  EXPECT_FALSE(p.waiting(due + milliseconds(1), 3, false));
  p.held_woke(3);
  EXPECT_TRUE(p.waiting(due + milliseconds(2), 3, false));

  // In the start-up time a wait always gets its frame.
  FramePacer fresh;
  fresh.hold_at_waits(true);
  drawn(fresh, t0);
  EXPECT_TRUE(fresh.waiting(t0 + milliseconds(1), 1, false));
  drawn(fresh, t0 + FramePacer::start_up);  // past it, a frame too soon after the last is held
  EXPECT_FALSE(fresh.waiting(t0 + FramePacer::start_up + milliseconds(1), 2, false));
}

TEST(FramePacer, AWaitThatEndsWithinAFrameIntervalIsRunning) {
  const pc::Instant m = machine(t0);
  EXPECT_TRUE(FramePacer::brief_wait(m, m + milliseconds(15)));
  EXPECT_FALSE(FramePacer::brief_wait(m, m + FramePacer::sparse_interval));
  EXPECT_FALSE(FramePacer::brief_wait(m, std::nullopt));  // only input ends it
}

}  // namespace
