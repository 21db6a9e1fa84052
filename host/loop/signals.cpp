/*
 * Signal handlers here do little more than set a flag and write a byte to a pipe, whose read end
 * is watched by the program's one wait. The wait then wakes, drain() empties the pipe, and the
 * flags are read outside signal context through the take_ methods and stop_requested(). Fatal
 * signals are the exception: their handler itself restores the terminal and gives up exclusive use
 * of the held devices, then lets the signal take its default course. The state is static, so one
 * SignalGuard at a time can own it.
 */
#include "host/loop/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {

// Everything a handler touches: plain static storage, written before it is armed.
volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_suspend = 0;
volatile std::sig_atomic_t g_continued = 0;
int g_pipe_write = -1;

// Gates the four values below: zero while they are being rewritten, so a crash in between never
// uses a half-copied sequence.
volatile std::sig_atomic_t g_rescue_armed = 0;
int g_rescue_fd = STDOUT_FILENO;
termios g_saved_termios{};
std::array<char, 512> g_reset{};
std::size_t g_reset_length = 0;
std::array<volatile std::sig_atomic_t, 8> g_held_devices{-1, -1, -1, -1, -1, -1, -1, -1};

constexpr std::array stop_signals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::array fatal_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Indexed by signal number, so Linux's 1 to 64 fit.
struct sigaction g_previous[65];

// A handler may run between a system call and the check of its errno, hence the save. A failed
// write on a full pipe loses nothing, since the bytes already there wake the wait.
void wake() {
  if (g_pipe_write >= 0) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = write(g_pipe_write, &byte, 1);
    errno = saved;
  }
}

extern "C" void on_stop_signal(int sig) {
  g_stop_signal = sig;
  wake();
}

extern "C" void on_resize(int) {
  g_resized = 1;
  wake();
}

extern "C" void on_suspend(int) {
  g_suspend = 1;
  wake();
}

extern "C" void on_continue(int) {
  g_continued = 1;
  wake();
}

extern "C" void on_fatal_signal(int sig) {
  if (g_rescue_armed) {
    [[maybe_unused]] const auto n = write(g_rescue_fd, g_reset.data(), g_reset_length);
    tcflush(STDIN_FILENO, TCIFLUSH);  // nothing typed for dorva reaches the shell
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  }
  for (const auto& fd : g_held_devices)
    if (fd >= 0) ioctl(fd, TIOCNXCL);
  // SA_RESETHAND has put the default action back; the signal is delivered again on return.
  raise(sig);
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  if (sigaction(sig, &action, &g_previous[sig]) != 0)
    throw std::runtime_error(std::string("sigaction: ") + std::strerror(errno));
}

}  // namespace

// The pipe and cleared flags come before the handlers, so a signal arriving as soon as one is
// installed is kept.
SignalGuard::SignalGuard(PollSet& polls)
    : watch_(polls, this, [](void* guard, short) { static_cast<SignalGuard*>(guard)->drain(); }) {
  if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  g_pipe_write = pipe_[1];
  g_stop_signal = 0;
  g_resized = 0;
  g_suspend = 0;
  g_continued = 0;
  for (int sig : stop_signals) install(sig, on_stop_signal, SA_RESTART);
  install(SIGWINCH, on_resize, SA_RESTART);
  install(SIGTSTP, on_suspend, SA_RESTART);
  install(SIGCONT, on_continue, SA_RESTART);
  for (int sig : fatal_signals) install(sig, on_fatal_signal, static_cast<int>(SA_RESETHAND));
  install(SIGPIPE, SIG_IGN, 0);
  watch_.set(pipe_[0], POLLIN);
}

// Handlers go first, so none can write to a pipe descriptor already closed.
SignalGuard::~SignalGuard() {
  for (int sig : stop_signals) sigaction(sig, &g_previous[sig], nullptr);
  for (int sig : fatal_signals) sigaction(sig, &g_previous[sig], nullptr);
  sigaction(SIGWINCH, &g_previous[SIGWINCH], nullptr);
  sigaction(SIGTSTP, &g_previous[SIGTSTP], nullptr);
  sigaction(SIGCONT, &g_previous[SIGCONT], nullptr);
  sigaction(SIGPIPE, &g_previous[SIGPIPE], nullptr);
  g_pipe_write = -1;
  watch_.stop();
  close(pipe_[0]);
  close(pipe_[1]);
}

bool SignalGuard::stop_requested() const {
  return g_stop_signal != 0;
}

int SignalGuard::stop_signal() const {
  return g_stop_signal;
}

// Several resizes before a call count as one; one that arrives after the flag is cleared is
// reported next time.
bool SignalGuard::take_resize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

bool SignalGuard::take_suspend() {
  if (!g_suspend) return false;
  g_suspend = 0;
  return true;
}

bool SignalGuard::take_continued() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

void SignalGuard::stop_now() {
  // The default action stops the process (job control sees SIGTSTP); SIGCONT resumes it here.
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
}

// Bytes left in the pipe would end every wait at once. With 130 waiting, reads give 64, 64 and 2;
// the next fails without blocking and ends the loop.
void SignalGuard::drain() {
  std::array<char, 64> sink{};
  while (read(pipe_[0], sink.data(), sink.size()) > 0) {
  }
  if (news_ != nullptr) news_->arm(pc::Instant::min());
}

void SignalGuard::arm_terminal_rescue(const termios& saved, const std::string& reset_sequence,
                                      int fd) {
  g_rescue_armed = 0;
  g_rescue_fd = fd;
  g_saved_termios = saved;
  g_reset_length = std::min(reset_sequence.size(), g_reset.size());
  std::memcpy(g_reset.data(), reset_sequence.data(), g_reset_length);
  g_rescue_armed = 1;
}

void SignalGuard::disarm_terminal_rescue() {
  g_rescue_armed = 0;
}

void SignalGuard::hold_device(int fd) {
  for (auto& held : g_held_devices)
    if (held < 0) {
      held = fd;
      return;
    }
}

// Clears every slot holding `fd`, so one release undoes repeated holds.
void SignalGuard::release_device(int fd) {
  for (auto& held : g_held_devices)
    if (held == fd) held = -1;
}

}  // namespace host
