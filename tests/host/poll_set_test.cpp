// The live machine's one wait: what a watcher wants is asked again after a timer fires.
#include "host/poll_set.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace {

// A pipe's read end that is watched only once its timer has fired, as a line that holds off
// reading its device for a while after a read.
class HeldReader final : public host::FdWatch, public host::HostTimer {
 public:
  explicit HeldReader(int fd) : fd_(fd) {}
  int watch_fd() const override { return held_ ? -1 : fd_; }
  short watch_events() const override { return held_ ? 0 : POLLIN; }
  void on_ready(short revents) override { ready_ = (revents & POLLIN) != 0; }
  std::optional<TimePoint> timer_due() const override {
    return held_ ? std::optional{until_} : std::nullopt;
  }
  bool on_timer() override {
    held_ = false;
    return false;  // nothing for the machine itself
  }
  bool ready() const { return ready_; }

 private:
  int fd_;
  bool held_ = true;
  bool ready_ = false;
  TimePoint until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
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

}  // namespace
