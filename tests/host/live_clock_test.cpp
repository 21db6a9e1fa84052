// The live machine's clock: machine time that moves at the waits, falls back for bytes that came
// in a chunk, runs through deadlines real time has passed, and keeps real time for what it sends.
#include "host/live_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(LiveClock, MachineTimeMovesOnlyAtWaitsAndNeverBack) {
  host::LiveClock clock;
  const pc::Instant t0 = clock.now();
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.now(), t0) << "the program's own work takes no machine time";

  // A deadline real time has passed is reached at once, exactly.
  const pc::Instant passed = t0 + 1ms;
  EXPECT_TRUE(clock.catch_up_to(passed));
  EXPECT_EQ(clock.now(), passed);
  // One well ahead is not; nothing moves.
  EXPECT_FALSE(clock.catch_up_to(clock.real_now() + 1s));
  EXPECT_EQ(clock.now(), passed);
  // Earlier than what the machine has seen: no step back.
  EXPECT_TRUE(clock.catch_up_to(t0));
  EXPECT_EQ(clock.now(), passed);

  // Time flows on after a wait that input ended, with the lag it had.
  std::this_thread::sleep_for(2ms);
  clock.flow();
  EXPECT_GT(clock.now(), passed);
  EXPECT_LE(clock.now(), clock.real_now());
  EXPECT_LE(clock.real_now() - clock.now(), host::LiveClock::max_lag);
}

TEST(LiveClock, FallsBackForAChunkAsFarAsTheBoundAndWhatWasSeenAllow) {
  host::LiveClock clock;
  const pc::Instant seen = clock.now();
  std::this_thread::sleep_for(20ms);
  // The chunk's oldest byte came in 10 ms ago: the machine's time goes on from there.
  const pc::Instant oldest = clock.real_now() - 10ms;
  const pc::Instant from = clock.fall_back_to(oldest);
  EXPECT_EQ(from, oldest);
  clock.flow();
  EXPECT_GE(clock.now(), oldest);
  EXPECT_LT(clock.now(), clock.real_now() - 5ms);

  // Not before an instant the machine has seen, and never more than the bound behind.
  EXPECT_GE(clock.fall_back_to(seen - 1h), clock.now());
  std::this_thread::sleep_for(host::LiveClock::max_lag + 10ms);
  clock.fall_back_to(pc::Instant{});
  clock.flow();
  EXPECT_LE(clock.real_now() - clock.now(), host::LiveClock::max_lag + 1ms);
}

TEST(LiveClock, BytesInHandMayRunAheadButWhatIsSentKeepsRealTime) {
  host::LiveClock clock;
  const pc::Instant real = clock.real_now();
  // A backlog of 100 ms of bytes: its character times need no sleep.
  clock.may_run_ahead_until(real + 100ms);
  EXPECT_TRUE(clock.catch_up_to(real + 50ms));
  EXPECT_EQ(clock.now(), real + 50ms);
  // A byte sent: from here the pause after it is real, whatever was in hand.
  clock.keep_up();
  EXPECT_GE(clock.now(), real + 50ms) << "no step back";
  EXPECT_FALSE(clock.catch_up_to(clock.now() + 30ms));
  EXPECT_FALSE(clock.catch_up_to(clock.real_now() + 2ms)) << "a 2 ms pause sleeps";
}

}  // namespace
