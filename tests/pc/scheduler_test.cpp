// The machine's event queue on its own: order, re-arming, cancelling, and what an action may do.
#include "pc/scheduler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using pc::Instant;

constexpr Instant t0{};

// An event that records its name when it runs and then does whatever the test asks.
struct Named {
  Named(pc::Scheduler& s, std::string& to, std::string called)
      : log(to), name(std::move(called)), event(s, this, [](void* self, Instant now) {
          auto* n = static_cast<Named*>(self);
          n->log += n->name;
          n->ran_at = now;
          if (n->then) n->then();
        }) {}
  std::string& log;
  std::string name;
  Instant ran_at{};
  std::function<void()> then;
  pc::Event event;
};

TEST(Scheduler, RunsWhatIsDueByInstantThenByArmingOrder) {
  pc::Scheduler s;
  std::string log;
  Named a(s, log, "a"), b(s, log, "b"), c(s, log, "c"), d(s, log, "d");
  EXPECT_EQ(s.next(), Instant::max());
  c.event.arm(t0 + 3ms);
  b.event.arm(t0 + 2ms);
  a.event.arm(t0 + 2ms);  // same instant as b, armed later
  d.event.arm(t0 + 9ms);
  EXPECT_EQ(s.next(), t0 + 2ms);

  s.run_due(t0 + 1ms);
  EXPECT_EQ(log, "");
  s.run_due(t0 + 5ms);
  EXPECT_EQ(log, "bac");
  EXPECT_EQ(a.ran_at, t0 + 5ms) << "an action learns the boundary's time";
  EXPECT_FALSE(a.event.armed());
  EXPECT_EQ(s.next(), t0 + 9ms);
}

TEST(Scheduler, ReArmingMovesAnEventAndCancellingRemovesIt) {
  pc::Scheduler s;
  std::string log;
  Named a(s, log, "a"), b(s, log, "b");
  a.event.arm(t0 + 1ms);
  b.event.arm(t0 + 2ms);
  a.event.arm(t0 + 4ms);  // later: the next instant is b's now
  EXPECT_EQ(s.next(), t0 + 2ms);
  b.event.cancel();
  EXPECT_EQ(s.next(), t0 + 4ms);
  b.event.cancel();  // cancelling a disarmed event changes nothing
  s.run_due(t0 + 10ms);
  EXPECT_EQ(log, "a");
  EXPECT_EQ(s.next(), Instant::max());
}

TEST(Scheduler, AnEventDestroyedWhileArmedLeavesNothingBehind) {
  pc::Scheduler s;
  std::string log;
  Named a(s, log, "a");
  auto gone = std::make_unique<Named>(s, log, "x");
  gone->event.arm(t0 + 1ms);
  a.event.arm(t0 + 2ms);
  gone.reset();
  EXPECT_EQ(s.next(), t0 + 2ms);
  s.run_due(t0 + 5ms);
  EXPECT_EQ(log, "a");
}

TEST(Scheduler, WhatAnActionArmsForAnInstantReachedRunsAtTheNextPass) {
  pc::Scheduler s;
  std::string log;
  Named a(s, log, "a"), b(s, log, "b"), c(s, log, "c");
  bool first = true;
  a.then = [&] {
    if (!first) return;
    first = false;
    b.event.arm(t0 + 1ms);        // already reached: the next pass
    c.event.cancel();             // due in this pass, and cancelled
    a.event.arm(Instant::min());  // as soon as possible: not in this pass either
  };
  a.event.arm(t0 + 1ms);
  c.event.arm(t0 + 2ms);
  s.run_due(t0 + 2ms);
  EXPECT_EQ(log, "a");
  EXPECT_EQ(s.next(), Instant::min());
  s.run_due(t0 + 2ms);
  EXPECT_EQ(log, "aab") << "the earlier instant first";
  s.run_due(t0 + 2ms);
  EXPECT_EQ(log, "aab");
  EXPECT_EQ(s.next(), Instant::max());
}

TEST(Scheduler, APollIsTakenOnce) {
  pc::Scheduler s;
  EXPECT_FALSE(s.take_poll());
  s.note_poll();
  EXPECT_TRUE(s.take_poll());
  EXPECT_FALSE(s.take_poll());
}

}  // namespace
