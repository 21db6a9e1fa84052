// Running a built program as a subprocess, on a pty of a given size or with plain pipes, and
// reading what it prints.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace probe {

class Child {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;  // "" value: unset

  // On a pty of rows x cols (stdin, stdout and stderr all on it), or with no terminal at all
  // (rows 0): stdin from /dev/null, stdout and stderr into one pipe.
  Child(const std::string& exe, const std::vector<std::string>& args, const Env& env, int rows = 25,
        int cols = 80) {
    int out = -1;
    if (rows > 0) {
      winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
      pid_ = forkpty(&out, nullptr, nullptr, &size);
    } else {
      int p[2];
      if (pipe(p) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(p[1], 1);
        dup2(p[1], 2);
      }
      close(p[1]);
      out = p[0];
    }
    if (pid_ == 0) {
      for (const auto& [name, value] : env) {
        if (value.empty())
          unsetenv(name.c_str());
        else
          setenv(name.c_str(), value.c_str(), 1);
      }
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    fd_ = out;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  void send(const std::string& bytes) {
    [[maybe_unused]] auto n = write(fd_, bytes.data(), bytes.size());
  }
  // As a terminal writes a paste: what the kernel takes now (0 when its buffer is full).
  std::size_t send_some(const char* bytes, std::size_t size) {
    const auto n = write(fd_, bytes, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Reads until `needle` has appeared (true) or `seconds` have passed (false).
  bool read_until(const std::string& needle, double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!pump(50) && exited()) return output_.find(needle) != std::string::npos;
    }
    return true;
  }
  // The terminal's master side (the child's pty), for the window size and what waits unread.
  int terminal() const { return fd_; }
  // How much output has come so far, and a wait for what comes after that.
  std::size_t mark() const { return output_.size(); }
  bool read_until_after(std::size_t mark, const std::function<bool(std::string_view)>& seen,
                        double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!seen(std::string_view(output_).substr(std::min(mark, output_.size())))) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!pump(50) && exited()) return seen(std::string_view(output_).substr(mark));
    }
    return true;
  }
  // Waits for the end and returns the exit status (-signal when killed), nothing on timeout.
  std::optional<int> wait(double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!exited()) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      pump(20);
    }
    while (pump(0)) {
    }
    return status_;
  }
  // CPU time (user + system) the child has used, in clock ticks.
  long cpu_ticks() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char buf[1024] = {};
    const std::size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string stat(buf, n);
    std::size_t at = stat.rfind(')');  // fields after the command name
    long values[13] = {};
    for (int i = 0; i < 13 && at != std::string::npos; ++i) {
      at = stat.find(' ', at + 1);
      if (i >= 11) values[i] = std::strtol(stat.c_str() + at + 1, nullptr, 10);
    }
    return values[11] + values[12];
  }

 private:
  bool pump(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const auto n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  bool exited() {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace probe
