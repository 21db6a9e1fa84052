// The live machine's clock on a real time the test moves: machine time that moves at the waits,
// falls back for bytes that came in a chunk, runs ahead through the bytes in hand within a bound,
// and keeps real time for what it sends.
#include "host/loop/live_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using host::LiveClock;

// The host's time as the test sets it, on the machine's time line (from the epoch), counting the
// reads.
class TestHostClock final : public host::HostClock {
 public:
  explicit TestHostClock(const pc::Instant& real) : real_(real) {}
  TimePoint now() const override {
    ++reads;
    return TimePoint{std::chrono::duration_cast<Duration>(real_.time_since_epoch())};
  }
  mutable int reads = 0;

 private:
  const pc::Instant& real_;
};

struct Clocks {
  pc::Instant real{1s};
  TestHostClock host{real};
  LiveClock clock{host, host::HostClock::TimePoint{}};
};

TEST(LiveClock, MachineTimeMovesOnlyAtWaitsAndNeverBack) {
  Clocks c;
  ASSERT_TRUE(c.clock.reach(c.real));
  const pc::Instant t0 = c.clock.now();
  c.real += 2ms;
  EXPECT_EQ(c.clock.now(), t0) << "the program's own work takes no machine time";

  // A deadline real time has passed is reached at once, exactly.
  EXPECT_TRUE(c.clock.reach(t0 + 1ms));
  EXPECT_EQ(c.clock.now(), t0 + 1ms);
  // Within the lead, too; beyond it, not, and nothing moves.
  EXPECT_TRUE(c.clock.reach(c.real + LiveClock::max_lead));
  EXPECT_EQ(c.clock.now(), c.real + LiveClock::max_lead);
  EXPECT_FALSE(c.clock.reach(c.real + LiveClock::max_lead + 1ns));
  EXPECT_FALSE(c.clock.reach(c.real + 1s));
  EXPECT_EQ(c.clock.now(), c.real + LiveClock::max_lead);
  // Earlier than what the machine has seen: no step back.
  EXPECT_TRUE(c.clock.reach(t0));
  EXPECT_EQ(c.clock.now(), c.real + LiveClock::max_lead);

  // More than the bound behind real time, a deadline reached takes the machine to the bound.
  c.real += 1s;
  EXPECT_TRUE(c.clock.reach(t0 + 5ms));
  EXPECT_EQ(c.clock.now(), c.real - LiveClock::max_lag);
  // A wait that input ended: time flows on with real time at the lag it had.
  c.real += 7ms;
  c.clock.woken();
  EXPECT_EQ(c.clock.now(), c.real - LiveClock::max_lag);
}

TEST(LiveClock, AChunkFallsBackToItsOldestByteWithinTheBounds) {
  const pc::Duration ct = 100us;
  struct Case {
    const char* name;
    pc::Duration quiet;        // real time since the machine last moved its time
    std::int64_t waiting;      // bytes in hand after the chunk
    pc::Duration from_behind;  // how long ago the oldest is taken to have come in
  };
  const Case cases[] = {
      {"ten bytes: nine character times back", 10ms, 10, 9 * ct},
      {"one byte: now", 10ms, 1, 0ms},
      {"not before what the machine has seen", 10ms, 201, 10ms},
      {"not more than the bound behind", 100ms, 10'000, LiveClock::max_lag},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clocks c;
    ASSERT_TRUE(c.clock.reach(c.real));
    c.real += k.quiet;
    const pc::Instant from = c.clock.chunk_arrived(k.waiting, ct);
    EXPECT_EQ(from, c.real - k.from_behind);
    // The character times of the chunk then pass without a sleep.
    EXPECT_TRUE(c.clock.reach(from + ct));
    EXPECT_EQ(c.clock.now(), from + ct);
  }
}

// A backlog beyond the lead: its bytes come as real time passes, and the wait for one of them
// ends a batch past it, so that the machine takes a batch per wake instead of a byte. Any other
// deadline is woken for on time.
TEST(LiveClock, ABacklogBeyondTheLeadIsWaitedForInBatches) {
  const pc::Duration ct = 100us;
  Clocks c;
  ASSERT_TRUE(c.clock.reach(c.real));
  EXPECT_EQ(c.clock.wake_at(c.real + 5ms), c.real + 5ms) << "nothing in hand";
  c.clock.chunk_arrived(4096, ct);  // 410 ms of bytes, far more than the lead allows
  const pc::Instant beyond = c.real + LiveClock::max_lag + 1ms;
  EXPECT_FALSE(c.clock.reach(beyond));
  EXPECT_EQ(c.clock.wake_at(beyond), beyond + LiveClock::backlog_batch);
  // Woken there, the batch's deadlines real time has passed are reached without a sleep.
  c.real = c.clock.wake_at(beyond);
  EXPECT_TRUE(c.clock.reach(beyond));
  EXPECT_TRUE(c.clock.reach(beyond + LiveClock::backlog_batch - ct));
  // Past the backlog, and once something is sent, deadlines are woken for on time again.
  EXPECT_EQ(c.clock.wake_at(c.real + 1s), c.real + 1s);
  c.clock.sending();
  EXPECT_EQ(c.clock.wake_at(c.real + 10ms), c.real + 10ms);
}

TEST(LiveClock, BytesInHandRunAheadWithinTheBoundButWhatIsSentKeepsRealTime) {
  const pc::Duration ct = 1ms;
  Clocks c;
  ASSERT_TRUE(c.clock.reach(c.real));
  const pc::Instant real = c.real;
  // 100 bytes in hand: their character times reach 100 ms ahead, of which 50 ms may be taken.
  EXPECT_EQ(c.clock.chunk_arrived(1, ct), real);
  c.clock.chunk_arrived(100, ct);
  EXPECT_TRUE(c.clock.reach(real + 30ms));
  EXPECT_TRUE(c.clock.reach(real + LiveClock::max_lag));
  EXPECT_FALSE(c.clock.reach(real + LiveClock::max_lag + 1ms));
  EXPECT_EQ(c.clock.now(), real + LiveClock::max_lag);

  // A byte sent: from here the pause after it is real, whatever was in hand.
  c.real += 10ms;
  c.clock.sending();
  EXPECT_EQ(c.clock.now(), real + LiveClock::max_lag) << "no step back";
  c.real += LiveClock::max_lag;
  c.clock.sending();
  EXPECT_EQ(c.clock.now(), c.real) << "up to real time";
  EXPECT_FALSE(c.clock.reach(c.real + 2ms)) << "a 2 ms pause sleeps";
  c.real += 2ms;
  EXPECT_TRUE(c.clock.reach(c.real));
}

// On the loop's time, as the live machine runs it: what the clock reads is everyone's.
TEST(LiveClock, DeadlinesInHandReadTheHostClockOnlyNowAndThenAndOthersAlways) {
  pc::Instant real{1s};
  TestHostClock host{real};
  int& reads = host.reads;
  const host::LoopTime loop_time{host};
  LiveClock clock{loop_time, host::HostClock::TimePoint{}};
  ASSERT_TRUE(clock.reach(real));
  const pc::Duration ct = 100us;
  const pc::Instant from = clock.chunk_arrived(400, ct);  // 40 ms of bytes in hand
  reads = 0;
  constexpr int taken = 320;
  for (int i = 1; i <= taken; ++i) {
    real += 1us;  // the work of taking a byte
    ASSERT_TRUE(clock.reach(from + i * ct));
  }
  EXPECT_EQ(reads, taken / LiveClock::reread_every);
  // What was read serves the bounds: the lag is that of the last read, a few bytes' work old.
  clock.woken();
  EXPECT_EQ(clock.now(), from + taken * ct) << "time flows on from where it stood";

  // Beyond the bytes in hand every deadline reads the clock: real time decides.
  const pc::Instant beyond = real + LiveClock::max_lag + 1ms;
  reads = 0;
  EXPECT_FALSE(clock.reach(beyond));
  real = beyond;
  EXPECT_TRUE(clock.reach(beyond));
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(clock.now(), beyond);
}

}  // namespace
