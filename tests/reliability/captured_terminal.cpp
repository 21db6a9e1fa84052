/*
 * Swaps the process's standard input for a pty slave and its standard output for a pipe, and
 * gathers what is written there. Reading goes through drain(), which flushes stdio and moves the
 * pipe's content into all_; taken_ marks how much of that has been handed out. Typed input takes
 * the other way, through the pty master.
 */
#include "tests/reliability/captured_terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dorva::reliability {

CapturedTerminal::CapturedTerminal(const char* term, int rows, int cols, const char* locale) {
  setenv("TERM", term, 1);
  setenv("LINES", std::to_string(rows).c_str(), 1);
  setenv("COLUMNS", std::to_string(cols).c_str(), 1);
  if (std::setlocale(LC_ALL, locale) == nullptr) std::setlocale(LC_ALL, "");
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pipe_read_ = fds[0];
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  // The write end stays open as standard output, so a blocking read of an empty pipe would never
  // return; non-blocking, it fails and ends the loop in drain().
  fcntl(pipe_read_, F_SETFL, fcntl(pipe_read_, F_GETFL) | O_NONBLOCK);
  std::fflush(stdout);
  saved_in_ = dup(STDIN_FILENO);
  saved_out_ = dup(STDOUT_FILENO);
  dup2(slave_, STDIN_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  ok_ = true;
}

CapturedTerminal::~CapturedTerminal() {
  // Buffered text must go into the pipe before standard output is switched back, or it would
  // appear on the real one.
  std::fflush(stdout);
  if (saved_out_ >= 0) {
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
  }
  if (pipe_read_ >= 0) close(pipe_read_);
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  unsetenv("LINES");
  unsetenv("COLUMNS");
}

void CapturedTerminal::drain() {
  if (pipe_read_ < 0) return;
  std::fflush(stdout);
  char buf[65536];
  for (;;) {
    const ssize_t n = read(pipe_read_, buf, sizeof buf);
    if (n <= 0) break;
    all_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string CapturedTerminal::take() {
  drain();
  std::string fresh = all_.substr(taken_);
  if (keep_) {
    taken_ = all_.size();
  } else {
    all_.clear();
    taken_ = 0;
  }
  return fresh;
}

const std::string& CapturedTerminal::all() {
  drain();
  return all_;
}

void CapturedTerminal::type(const std::string& bytes) {
  [[maybe_unused]] const auto n = write(master_, bytes.data(), bytes.size());
}

int CapturedTerminal::unread_input() const {
  int unread = 0;
  return ioctl(slave_, FIONREAD, &unread) == 0 ? unread : -1;
}

}  // namespace dorva::reliability
