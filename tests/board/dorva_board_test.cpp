// dorva-board as a user meets it: started with no argument it prints a pty path; a terminal
// opened there at 19200 raw talks with the board; at another rate it gets no sensible answer;
// client after client is served there and by its link, until a signal ends it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// Bytes waiting to be read on `fd`.
int queued(int fd) {
  int n = -1;
  ::ioctl(fd, FIONREAD, &n);
  return n;
}

// Whether `fd`'s terminal is claimed exclusively (TIOCEXCL).
bool claimed(int fd) {
  int on = -1;
  ::ioctl(fd, TIOCGEXCL, &on);
  return on != 0;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto give_up = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A folder of the test's own, for the link.
struct TestDir {
  TestDir()
      : path(std::filesystem::temp_directory_path() /
             ("dorva-board-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(path);
  }
  ~TestDir() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  std::filesystem::path path;
};

// Client after client on the same pty, by its path and by the link: each is answered, the board
// keeps its state from one to the next, and what a client left behind (answers it never read, an
// exclusive claim it never dropped, echo on) is gone for the next, as a serial port's last close
// leaves it.
TEST_F(DorvaBoardOnPty, ServesClientAfterClientByItsPathAndByItsLink) {
  ::close(fd_);
  fd_ = -1;
  const TestDir dir;
  BoardProcess board({"--link", dir / "board"});
  const std::string pty = board.line(false).value_or("");
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
  for (const std::string& path : {pty, dir / "board", dir / "board"}) {
    SCOPED_TRACE(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    send(fd, "+");
    EXPECT_NE(read_until(fd, "\r\n", 2000ms).find(" dB, THRU, NOISE OFF\r\n"), std::string::npos);
    ::close(fd);
  }
  // The fourth sees the attenuation the three left, then leaves an answer unread and its claim
  // on the line.
  {
    const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    send(fd, "N");
    EXPECT_EQ(read_until(fd, "\r\n", 2000ms), "ATT 9 dB, CW 500Hz, NOISE OFF\r\n");
    ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
    send(fd, "W");
    const std::string unread = "ATT 9 dB, THRU, NOISE OFF\r\n";
    ASSERT_TRUE(eventually([&] { return queued(fd) >= static_cast<int>(unread.size()); }));
    ::close(fd);
  }
  // The fifth finds neither, and leaves echo on with an answer on its way to nobody.
  {
    const int fd = ::open((dir / "board").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(eventually([&] { return queued(fd) == 0 && !claimed(fd); }))
        << queued(fd) << " bytes left for the next client; claimed: " << claimed(fd);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    t.c_lflag |= ECHO;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    send(fd, "N");
    ::close(fd);
  }
  // The sixth finds echo off and a quiet line: the answer was not handed back to the board as
  // commands (its "T", "W", "N" and "S" would have set off answer after answer).
  const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(eventually([&] {
    termios t{};
    return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) == 0;
  }));
  EXPECT_LE(read_until(fd, "", 300ms).size(),
            std::string("ATT 9 dB, CW 500Hz, NOISE OFF\r\n").size());
  send(fd, "S");
  EXPECT_EQ(read_until(fd, "\r\n", 2000ms), "ATT 9 dB, SSB 2kHz, NOISE OFF\r\n");
  ::close(fd);
  board.signal(SIGTERM);
  EXPECT_EQ(board.wait_exit(5000ms), std::optional<int>(128 + SIGTERM));
}

// It ends when a signal says so, with its link removed; never because a client went.
TEST(DorvaBoard, EndsBySignalAndRemovesItsLink) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const TestDir dir;
    BoardProcess board({"--link", dir / "board"});
    const std::string pty = board.line(false).value_or("");
    ASSERT_EQ(std::filesystem::read_symlink(dir / "board").string(), pty);
    board.signal(sig);
    EXPECT_EQ(board.wait_exit(5000ms), std::optional<int>(128 + sig));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "board"));
  }
}

// What is at the link's place beforehand: only a stale link of one's own is replaced; the rest is
// refused and left as it was. And a link that someone replaced while it ran is left at the end.
TEST(DorvaBoard, TheLinkNeverReplacesWhatItFinds) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool served;
  };
  const Case cases[] = {
      {"a file", [](const std::string& p) { std::ofstream(p) << "keep"; }, false},
      {"a link to a device that is there",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); }, false},
      {"a link to a pty that is there",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/ptmx", p); }, false},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"a stale link of ours",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/pts/999999", p); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestDir dir;
    const std::string link = dir / "board";
    c.plant(link);
    const auto before = std::filesystem::symlink_status(link).type();
    const auto target = std::filesystem::is_symlink(link) ? std::filesystem::read_symlink(link)
                                                          : std::filesystem::path();
    BoardProcess board({"--link", link});
    if (!c.served) {
      const auto err = board.line(true);
      EXPECT_NE(err.value_or("").find(link + ": "), std::string::npos) << err.value_or("");
      EXPECT_EQ(board.wait_exit(5000ms), std::optional<int>(1));
      EXPECT_EQ(board.line(false, 100ms), std::nullopt);  // no line served
      EXPECT_EQ(std::filesystem::symlink_status(link).type(), before);
      if (!target.empty()) {
        EXPECT_EQ(std::filesystem::read_symlink(link), target);
      }
      continue;
    }
    const std::string pty = board.line(false).value_or("");
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), pty);
    // Another link put in its place meanwhile stays.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/null", link);
    board.signal(SIGTERM);
    EXPECT_EQ(board.wait_exit(5000ms), std::optional<int>(128 + SIGTERM));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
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
