// The live machine's one wait: what a watcher wants is asked again after a timer fires.
#include "host/loop/poll_set.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace {

// A pipe's read end that is watched only once its timer has fired, as a line that holds off
// reading its device for a while after a read.
class HeldReader final : public host::FdWatch, public host::HostTimer {
 public:
  explicit HeldReader(int fd) : fd_(fd) {}
  // Held until `until`, and may end the hold at any wake from `from` on.
  HeldReader(int fd, TimePoint from, TimePoint until) : fd_(fd), from_(from), until_(until) {}
  int watch_fd() const override { return held_ ? -1 : fd_; }
  short watch_events() const override { return held_ ? 0 : POLLIN; }
  void on_ready(short revents) override { ready_ = (revents & POLLIN) != 0; }
  std::optional<TimePoint> timer_due() const override {
    return held_ ? std::optional{until_} : std::nullopt;
  }
  std::optional<TimePoint> timer_earliest() const override {
    if (!held_) return std::nullopt;
    return from_ ? std::optional{*from_} : std::optional{until_};
  }
  bool on_timer() override {
    held_ = false;
    return false;  // nothing for the machine itself
  }
  bool ready() const { return ready_; }

 private:
  int fd_;
  std::optional<TimePoint> from_;
  TimePoint until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  bool held_ = true;
  bool ready_ = false;
};

// A timer of some other part, due once after `in`.
class OneShot final : public host::HostTimer {
 public:
  explicit OneShot(std::chrono::milliseconds in) : due_(std::chrono::steady_clock::now() + in) {}
  std::optional<TimePoint> timer_due() const override { return due_; }
  bool on_timer() override {
    due_.reset();
    return false;
  }

 private:
  std::optional<TimePoint> due_;
};

TEST(PollSet, AWatchTheTimerTurnsOnIsPolledInTheSameWait) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);  // waiting there all along
  host::PollSet polls;
  HeldReader reader(fds[0]);
  const host::PollSet::Entry watch = polls.add(reader);
  const host::PollSet::Entry timer = polls.add_timer(reader);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(polls.wait(std::chrono::seconds(2)));
  EXPECT_TRUE(reader.ready());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  close(fds[0]);
  close(fds[1]);
}

// A hold that may end early ends at the wake another timer makes: the fd it holds back is served
// in that wait, long before the hold's own end.
TEST(PollSet, AHoldThatMayEndEarlyEndsAtAnotherTimersWake) {
  using namespace std::chrono_literals;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  host::PollSet polls;
  HeldReader reader(fds[0], start + 5ms, start + 5s);
  OneShot frame(30ms);
  const host::PollSet::Entry watch = polls.add(reader);
  const host::PollSet::Entry timer = polls.add_timer(reader);
  const host::PollSet::Entry other = polls.add_timer(frame);
  EXPECT_TRUE(polls.wait(10s));
  EXPECT_TRUE(reader.ready());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 30ms) << "nothing woke the program before the other timer";
  EXPECT_LT(took, 2s) << "the hold ran to its own end";
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
