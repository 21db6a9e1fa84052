// The live machine's one wait and its host timers, on a host clock the test sets: timers fire in
// the order of their due times and cancel themselves when destroyed, a timer may fire early at
// another's wake, an fd is watched for what its owner said last, and what a timer turns on is
// looked at in the same wait.
#include "host/loop/poll_set.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using TimePoint = host::HostClock::TimePoint;

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int read_end() const { return fds[0]; }
  void put(const char* text) const { ASSERT_GT(write(fds[1], text, 1), 0); }
};

// A timer that notes when it fired (by name, into a shared record) and may re-arm itself.
struct Recorder {
  Recorder(host::TimerQueue& queue, std::string label, std::string& into)
      : name(std::move(label)), record(into), timer(queue, this, [](void* r) {
          auto& self = *static_cast<Recorder*>(r);
          self.record += self.name;
          if (self.again) self.timer.arm(*self.again);
          return self.for_machine;
        }) {}
  std::string name;
  std::string& record;
  std::optional<TimePoint> again;
  bool for_machine = false;
  host::HostTimer timer;
};

TEST(TimerQueue, FiresWhatIsDueInOrderAndNothingThatCancelledItself) {
  host::ManualHostClock clock;
  host::TimerQueue queue(clock);
  std::string record;
  Recorder a(queue, "a", record), b(queue, "b", record), c(queue, "c", record);
  const TimePoint t0 = clock.now();
  c.timer.arm(t0 + 30ms);
  a.timer.arm(t0 + 10ms);
  b.timer.arm(t0 + 20ms);
  EXPECT_EQ(queue.next(), t0 + 10ms);
  b.timer.arm(t0 + 40ms);  // re-armed: moves
  EXPECT_FALSE(queue.fire(t0 + 9ms));
  EXPECT_EQ(record, "");
  queue.fire(t0 + 35ms);
  EXPECT_EQ(record, "ac");
  EXPECT_EQ(queue.next(), t0 + 40ms);
  {
    Recorder gone(queue, "x", record);
    gone.timer.arm(t0 + 1ms);
  }
  b.timer.cancel();
  EXPECT_FALSE(queue.next());
  queue.fire(t0 + 1s);
  EXPECT_EQ(record, "ac") << "cancelled and destroyed timers never fire";
}

// Timers due at the same instant fire in the order they were armed, however they were armed
// among others (and one re-armed for that instant goes behind the rest).
TEST(TimerQueue, TimersDueAtTheSameInstantFireInTheOrderArmed) {
  host::ManualHostClock clock;
  host::TimerQueue queue(clock);
  std::string record;
  Recorder a(queue, "a", record), b(queue, "b", record), c(queue, "c", record),
      d(queue, "d", record);
  const TimePoint t0 = clock.now();
  d.timer.arm(t0 + 20ms);
  b.timer.arm(t0 + 10ms);
  a.timer.arm(t0 + 30ms);
  c.timer.arm(t0 + 10ms);
  a.timer.arm(t0 + 10ms);  // re-armed: now the last armed for 10 ms
  queue.fire(t0 + 10ms);
  EXPECT_EQ(record, "bca");
  queue.fire(t0 + 20ms);
  EXPECT_EQ(record, "bcad");
}

TEST(TimerQueue, ATimerThatReArmsItselfAtOnceFiresAtTheNextWakeAndEarlyOnesAtAnyWake) {
  host::ManualHostClock clock;
  host::TimerQueue queue(clock);
  std::string record;
  Recorder again(queue, "r", record), early(queue, "e", record);
  const TimePoint t0 = clock.now();
  again.again = t0;  // as soon as possible, for ever
  again.for_machine = true;
  again.timer.arm(t0);
  early.timer.arm(t0 + 5ms, t0 + 5s);  // may fire from 5 ms on
  EXPECT_TRUE(queue.fire(t0));
  EXPECT_EQ(record, "r") << "once per wake, not in a loop";
  queue.fire(t0 + 6ms);
  EXPECT_EQ(record, "rre") << "the early one went with the other's wake";
  EXPECT_FALSE(early.timer.armed());
}

// A pipe's read end that is watched only once its hold has ended, as a line that holds off
// reading its device for a while after a read.
class HeldReader {
 public:
  HeldReader(host::PollSet& polls, int fd, TimePoint from, TimePoint until,
             bool for_machine = false)
      : fd_(fd),
        for_machine_(for_machine),
        watch_(polls, this,
               [](void* r, short revents) {
                 static_cast<HeldReader*>(r)->ready_ = (revents & POLLIN) != 0;
               }),
        hold_(polls.timers(), this, [](void* r) {
          auto& self = *static_cast<HeldReader*>(r);
          self.watch_.set(self.fd_, POLLIN);
          return self.for_machine_;  // a read due for the machine, or nothing for it yet
        }) {
    hold_.arm(from, until);
  }
  bool ready() const { return ready_; }

 private:
  int fd_;
  bool for_machine_;
  bool ready_ = false;
  host::FdWatch watch_;
  host::HostTimer hold_;
};

TEST(PollSet, AWatchTheTimerTurnsOnIsPolledInTheSameWait) {
  Pipe pipe;
  pipe.put("x");  // waiting there all along
  host::ManualHostClock clock;
  host::PollSet polls(clock);
  const TimePoint start = clock.now();
  HeldReader reader(polls, pipe.read_end(), start + 20ms, start + 20ms);
  EXPECT_FALSE(polls.wait(0ms));
  EXPECT_FALSE(reader.ready()) << "served while held";
  clock.set(start + 20ms);
  EXPECT_TRUE(polls.wait(2s));
  EXPECT_TRUE(reader.ready());
}

// A timer that brings the machine something (a line's hold that ended with a read due) ends the
// wait, but what it turned on is looked at first, in the same wait.
TEST(PollSet, ATimerForTheMachineEndsTheWaitOnlyAfterALookAtWhatItTurnedOn) {
  Pipe pipe;
  pipe.put("x");
  host::ManualHostClock clock;
  host::PollSet polls(clock);
  const TimePoint start = clock.now();
  HeldReader reader(polls, pipe.read_end(), start + 5ms, start + 5ms, true);
  clock.set(start + 5ms);
  EXPECT_TRUE(polls.wait(2s));
  EXPECT_TRUE(reader.ready()) << "the wait ended before looking at the fd its timer turned on";
}

// The wait sleeps for as long as it is asked, below a millisecond too: a timeout rounded down to
// nothing would end each poll at once and spin until the time is up.
TEST(PollSet, AWaitBelowAMillisecondSleepsItInOnePoll) {
  // The steady clock, counting the looks at it: the wait makes one per poll and one per wake.
  class CountingClock final : public host::HostClock {
   public:
    TimePoint now() const override {
      ++looks;
      return std::chrono::steady_clock::now();
    }
    mutable int looks = 0;
  };
  CountingClock clock;
  host::PollSet polls(clock);
  for (const auto timeout : {300us, 900us, 1500us}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    clock.looks = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(polls.wait(timeout));
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    EXPECT_LE(clock.looks, 4) << "polls that ended before their time";
  }
}

// A hold that may end early ends at the wake another timer makes: the fd it holds back is served
// in that wait, long before the hold's own end.
TEST(PollSet, AHoldThatMayEndEarlyEndsAtAnotherTimersWake) {
  Pipe pipe;
  pipe.put("x");
  host::ManualHostClock clock;
  host::PollSet polls(clock);
  const TimePoint start = clock.now();
  HeldReader reader(polls, pipe.read_end(), start + 5ms, start + 5s);
  std::string record;
  Recorder frame(polls.timers(), "f", record);
  frame.timer.arm(start + 30ms);
  clock.set(start + 4ms);
  EXPECT_FALSE(polls.wait(0ms));
  EXPECT_FALSE(reader.ready()) << "ended before it may";
  clock.set(start + 30ms);  // the other timer's wake
  EXPECT_TRUE(polls.wait(10s));
  EXPECT_TRUE(reader.ready());
  EXPECT_EQ(record, "f");
}

// What an fd is watched for is what its owner said last; a watch stopped or gone is not served.
TEST(PollSet, AnFdIsServedForWhatItsOwnerAskedLast) {
  Pipe pipe;
  pipe.put("x");
  host::SteadyHostClock clock;
  host::PollSet polls(clock);
  int served = 0;
  const auto count = [](void* n, short) { ++*static_cast<int*>(n); };
  host::FdWatch watch(polls, &served, count);
  EXPECT_FALSE(polls.wait(0ms)) << "asked for nothing yet";
  watch.set(pipe.read_end(), POLLIN);
  EXPECT_TRUE(polls.wait(0ms));
  EXPECT_EQ(served, 1);
  watch.stop();
  EXPECT_FALSE(polls.wait(0ms));
  {
    int other = 0;
    host::FdWatch gone(polls, &other, count);
    gone.set(pipe.read_end(), POLLIN);
  }
  EXPECT_FALSE(polls.wait(0ms)) << "a watch destroyed leaves the set";
  EXPECT_EQ(served, 1);
}

struct NeverStop final : host::StopRequest {
  bool stop_requested() const override { return false; }
};

// While the machine runs through deadlines real time has passed (catching up with its line), the
// idler does not sleep, but it still looks at the fds a millisecond of real time after the last
// look, so keys and line bytes keep arriving; within that millisecond it does not look again.
TEST(PollIdler, RunningThroughPassedDeadlinesStillLooksAtTheFdsEachMillisecond) {
  Pipe pipe;
  host::ManualHostClock host;
  host::PollSet polls(host);
  host::LiveClock clock(polls.clock(), host.now());  // on the loop's time, as live
  const NeverStop never;
  host::PollIdler idler(clock, polls, never);
  int served = 0;
  host::FdWatch watch(polls, &served, [](void* n, short) { ++*static_cast<int*>(n); });
  watch.set(pipe.read_end(), POLLIN);
  pipe.put("k");  // a key that came in, never read: each look serves it
  const pc::Instant origin = clock.now();
  host.advance(5ms);
  // Deadlines well behind real time: each reached at once, no sleep.
  idler.idle(origin + 1ms);
  EXPECT_EQ(served, 1) << "no look at the fds while running through passed deadlines";
  host.advance(500us);
  idler.idle(origin + 2ms);
  EXPECT_EQ(served, 1) << "looked again within the millisecond";
  host.advance(600us);
  idler.idle(origin + 3ms);
  EXPECT_EQ(served, 2);
}

}  // namespace
