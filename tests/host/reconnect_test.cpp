// The back-off of a lost line on the machine's own instants: each attempt is an event in a
// scheduler the test runs at the instants it chooses, so seconds of back-off take no time.
#include "host/lines/reconnect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr pc::Duration first = 100ms;
constexpr pc::Duration longest = 1s;

struct Tries {
  pc::Scheduler scheduler;
  std::vector<pc::Instant> attempts;  // when each attempt ran
  host::Reconnect retry{
      scheduler, this,
      [](void* tries, pc::Instant now) { static_cast<Tries*>(tries)->attempts.push_back(now); },
      first, longest};

  // The attempt due runs at its instant, not a nanosecond before; that instant.
  pc::Instant run_next() {
    const pc::Instant due = *retry.due();
    const std::size_t before = attempts.size();
    scheduler.run_due(due - pc::Duration{1});
    EXPECT_EQ(attempts.size(), before) << "an attempt before its time";
    scheduler.run_due(due);
    EXPECT_EQ(attempts.size(), before + 1);
    return due;
  }
};

// Each failed attempt waits twice as long as the one before, up to the longest.
TEST(Reconnect, TheBackOffDoublesUpToItsLongest) {
  Tries t;
  pc::Instant now{std::chrono::hours(1)};
  t.retry.failed(now);
  for (const pc::Duration expected : {100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms, 1000ms}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(expected).count());
    const pc::Instant due = t.run_next();
    EXPECT_EQ(due - now, expected);
    now = due;
    t.retry.failed(now);
  }
}

// A connection resets the back-off only by holding for a second. One that ends sooner counts as
// one more failure (whatever it brought: the line does not say): a server that accepts, sends a
// byte and drops is tried less and less often, not ten times a second for ever.
TEST(Reconnect, OnlyAConnectionThatHeldASecondResetsTheBackOff) {
  struct Case {
    const char* name;
    pc::Duration lasted;
    pc::Duration next_wait;  // after attempts that waited 100, 200 and 400 ms
  };
  const Case cases[] = {
      {"dropped at once", 0ms, 800ms},
      {"dropped after a few milliseconds", 5ms, 800ms},
      {"dropped just short of a second", 999ms, 800ms},
      {"held a second", 1s, 100ms},
      {"held a minute", 60s, 100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tries t;
    pc::Instant now{std::chrono::hours(1)};
    t.retry.failed(now);
    for (int i = 0; i < 2; ++i) {
      now = t.run_next();
      t.retry.failed(now);
    }
    now = t.run_next();
    t.retry.connected(now);
    EXPECT_FALSE(t.retry.armed()) << "no attempt while connected";
    now += c.lasted;
    t.retry.lost(now);
    EXPECT_EQ(*t.retry.due() - now, c.next_wait);
  }
}

// A server that drops every connection at once: over a minute of its time, a handful of attempts a
// second at first and then one a second, not six hundred.
TEST(Reconnect, AServerThatDropsEveryConnectionIsTriedAtMostOnceASecond) {
  Tries t;
  const pc::Instant start{std::chrono::hours(1)};
  pc::Instant now = start;
  t.retry.failed(now);
  while (now - start < 60s) {
    now = t.run_next();
    t.retry.connected(now);
    t.retry.lost(now + 2ms);
  }
  EXPECT_LE(t.attempts.size(), 64u);
  for (std::size_t i = 5; i < t.attempts.size(); ++i)
    EXPECT_GE(t.attempts[i] - t.attempts[i - 1], longest);
}

// The end of a connect that takes too long comes at its own instant, whatever the back-off, and
// a connection made cancels it.
TEST(Reconnect, AConnectsTimeoutIsAnAttemptAtItsInstant) {
  Tries t;
  const pc::Instant now{std::chrono::hours(1)};
  t.retry.at(now + 3s);
  EXPECT_EQ(t.retry.due(), now + 3s);
  t.retry.connected(now + 1s);
  EXPECT_FALSE(t.retry.due());
  t.scheduler.run_due(now + 10s);
  EXPECT_TRUE(t.attempts.empty());
}

}  // namespace
