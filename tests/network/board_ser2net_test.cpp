// dorva-board behind a real ser2net, the README's recipe: ser2net names the board's pty by its
// link and opens it for each connection and closes it after; connection after connection is
// answered, by the same board (its state carries over). Raw TCP and RFC 2217 accepters.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ser2net_fixture.hpp"
#include "tests/board/board_process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ser2net in the foreground as our child, serving `device` on 127.0.0.1:port; ended by its PID.
class Ser2netOn {
 public:
  Ser2netOn(const std::string& accepter, const std::string& device, int port) {
    const std::string config = "connection: &board#  accepter: " + accepter + "127.0.0.1," +
                               std::to_string(port) + "#  connector: serialdev," + device +
                               ",19200n81,local";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(SER2NET_EXE, SER2NET_EXE, "-n", "-u", "-Y", config.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Ser2netOn() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!net::eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Ser2netOn(const Ser2netOn&) = delete;
  Ser2netOn& operator=(const Ser2netOn&) = delete;

 private:
  pid_t pid_ = -1;
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives on `fd` until it holds `wanted`, for 5 s at most.
std::string read_for(int fd, const std::string& wanted) {
  std::string got;
  const auto give_up = Clock::now() + 5s;
  while (got.find(wanted) == std::string::npos && Clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(BoardBehindSer2net, AnswersConnectionAfterConnection) {
  if (!net::Ser2net::available()) GTEST_SKIP() << "ser2net is not installed (scripts/deps test)";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("dorva-board-ser2net-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string link = (dir / "board").string();
  struct Case {
    const char* what;
    const char* accepter;
  };
  for (const Case& c : {Case{"raw TCP", "tcp,"}, Case{"RFC 2217", "telnet(rfc2217),tcp,"}}) {
    SCOPED_TRACE(c.what);
    dorva::test::BoardProcess board({"--link", link});
    ASSERT_TRUE(board.line(false));
    const int port = net::free_port();
    Ser2netOn server(c.accepter, link, port);
    ASSERT_TRUE(net::eventually([&] { return net::listening(port); }));
    for (const char* expected : {"ATT 3 dB, THRU, NOISE OFF\r\n", "ATT 6 dB, THRU, NOISE OFF\r\n",
                                 "ATT 6 dB, CW 500Hz, NOISE OFF\r\n"}) {
      SCOPED_TRACE(expected);
      const int fd = connect_to(port);
      ASSERT_GE(fd, 0);
      const char command = std::string(expected).find("CW") != std::string::npos ? 'N' : '+';
      ASSERT_EQ(::write(fd, &command, 1), 1);
      EXPECT_NE(read_for(fd, expected).find(expected), std::string::npos);
      ::close(fd);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
