// dorva-board run as a child process, its standard output and error read a line at a time;
// ended with SIGTERM at the end of the test if it is still running.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dorva::test {

class BoardProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `env` entries ("NAME=value") are added to the environment the program inherits.
  explicit BoardProcess(const std::vector<std::string>& args = {},
                        const std::vector<std::string>& env = {}) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(DORVA_BOARD_EXE)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(DORVA_BOARD_EXE, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~BoardProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  // A line from stdout or stderr, without its newline; nullopt at the end or after `limit`.
  std::optional<std::string> line(bool from_stderr,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const int fd = from_stderr ? err_ : out_;
    std::string got;
    const auto deadline = Clock::now() + limit;
    char c = 0;
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::read(fd, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return got;
      got.push_back(c);
    }
    return std::nullopt;
  }

  pid_t pid() const { return pid_; }
  void signal(int sig) const { ::kill(pid_, sig); }
  void send(int signal_number) const { ::kill(pid_, signal_number); }

  // Its exit status (128 + the signal for a signal), if it ends within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
};

}  // namespace dorva::test
