// A real ser2net for the network tests: Debian's, started by the test on 127.0.0.1 with a pty
// behind it whose master the test holds (the far serial port), ended by its PID. Each instance
// takes a port of its own; a stopped server can be started again on the same port.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/host/pty_fixture.hpp"

namespace net {

inline bool eventually(const std::function<bool()>& condition, double seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A TCP port on 127.0.0.1 that nothing listens on now.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(a.sin_port);
}

// Whether something listens on 127.0.0.1:port, from the kernel's table (no connection made:
// a test connection would be a client of the server).
inline bool listening(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line))
    if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos)
      return true;
  return false;
}

class Ser2net {
 public:
  enum class Mode { rfc2217, raw };

  explicit Ser2net(Mode mode) : mode_(mode), port_(free_port()) {
    if (ok()) {
      termios raw{};
      tcgetattr(pty_.master(), &raw);
      cfmakeraw(&raw);
      tcsetattr(pty_.master(), TCSANOW, &raw);
    }
  }
  ~Ser2net() { stop(); }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  static bool available() { return access(SER2NET_EXE, X_OK) == 0; }
  bool ok() const { return pty_.ok() && port_ > 0; }
  int port() const { return port_; }
  int master() const { return pty_.master(); }
  std::string url() const {
    return std::string(mode_ == Mode::rfc2217 ? "rfc2217" : "socket") +
           "://127.0.0.1:" + std::to_string(port_);
  }

  // Starts the server and waits (bounded) until it listens.
  bool start() {
    const std::string accepter =
        mode_ == Mode::rfc2217 ? "telnet(rfc2217),tcp,127.0.0.1," : "tcp,127.0.0.1,";
    const std::string config = "connection: &far#  accepter: " + accepter + std::to_string(port_) +
                               "#  connector: serialdev," + pty_.path() +
                               ",9600n81,local#  options:#    kickolduser: true";
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // -n: in the foreground, as our child; -u: no lock file of its own, nothing left behind.
      execl(SER2NET_EXE, SER2NET_EXE, "-n", "-u", "-Y", config.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0 && eventually([&] { return listening(port_); });
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    bool ended = eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  // What the far port has received so far.
  std::string read_available() const {
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(pty_.master(), buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

 private:
  Mode mode_;
  probe::PtyPair pty_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace net
