// dorva-board as a user meets it: started with no argument it prints a pty path; a terminal
// opened there at 19200 raw talks with the board; at another rate it gets no sensible answer.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/board/board_process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using dorva::test::BoardProcess;

void set_line(int fd, speed_t speed) {
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::cfsetspeed(&t, speed), 0);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
}

// What arrives on `fd` until `expected_end` has been seen or nothing came for `quiet`.
std::string read_until(int fd, std::string_view expected_end, std::chrono::milliseconds quiet) {
  std::string got;
  const auto give_up = Clock::now() + 10s;
  while (Clock::now() < give_up) {
    if (!expected_end.empty() && got.size() >= expected_end.size() &&
        got.compare(got.size() - expected_end.size(), expected_end.size(), expected_end) == 0)
      break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The first byte that arrives within 10 s, alone.
std::optional<char> read_one(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  if (::poll(&p, 1, 10'000) == 1 && ::read(fd, &c, 1) == 1) return c;
  return std::nullopt;
}

void send(int fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class DorvaBoardOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = board_.line(false).value_or("");
    ASSERT_EQ(path_.rfind("/dev/pts/", 0), 0u) << "printed: " << path_;
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd_, 0) << path_;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  BoardProcess board_;
  std::string path_;
  int fd_ = -1;
};

TEST_F(DorvaBoardOnPty, AnswersAt19200AndIgnoresAnotherRate) {
  set_line(fd_, B19200);
  const auto sent = Clock::now();
  send(fd_, "N");
  const std::string reply = "ATT 0 dB, CW 500Hz, NOISE OFF\r\n";
  EXPECT_EQ(read_until(fd_, "\r\n", 2000ms), reply);
  // Paced at the line's character time: 31 characters at 19200 bit/s take over 16 ms.
  EXPECT_GE(Clock::now() - sent, 31 * 520us);

  set_line(fd_, B9600);
  send(fd_, "W");
  EXPECT_EQ(read_until(fd_, "", 300ms), "");

  // Back at 19200: the "W" sent at 9600 did nothing, the filter is still CW.
  set_line(fd_, B19200);
  send(fd_, "T");
  EXPECT_EQ(read_until(fd_, "\r\n", 2000ms), "ATT 0 dB, CW 500Hz, NOISE ON\r\n");
}

TEST_F(DorvaBoardOnPty, AnswersInFlightArriveGarbledAfterARateChange) {
  set_line(fd_, B19200);
  send(fd_, std::string(40, 'N'));  // 40 answers: about 0.65 s on the line
  ASSERT_EQ(read_one(fd_), std::optional<char>('A'));
  set_line(fd_, B9600);
  const std::string rest = read_until(fd_, "", 500ms);
  // Whatever arrived at 9600 is not the answers that were on their way.
  std::size_t whole = 0;
  for (std::size_t at = rest.find("CW 500Hz"); at != std::string::npos;
       at = rest.find("CW 500Hz", at + 1))
    ++whole;
  EXPECT_LT(whole, 20u) << rest;
}

TEST_F(DorvaBoardOnPty, EndsWhenTheFarSideCloses) {
  ::close(fd_);
  fd_ = -1;
  EXPECT_EQ(board_.wait_exit(5000ms), std::optional<int>(0));
}

TEST(DorvaBoard, ServesOnADeviceAtTheBoardsSettings) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ::ttyname(slave);
  BoardProcess board({path});
  // It sets the device raw at 19200; the test plays the line's far end on the master.
  for (int i = 0; i < 500; ++i) {
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    if (::cfgetospeed(&t) == B19200 && (t.c_lflag & ICANON) == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  send(master, "S");
  EXPECT_EQ(read_until(master, "\r\n", 2000ms), "ATT 0 dB, SSB 2kHz, NOISE OFF\r\n");
  ::close(slave);
  ::close(master);
}

TEST(DorvaBoard, AMissingDeviceIsAnErrorExit) {
  BoardProcess board({"/nonexistent/tty"});
  EXPECT_EQ(board.wait_exit(5000ms), std::optional<int>(1));
}

}  // namespace
