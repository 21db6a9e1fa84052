#include "host/dorva_board/pty_board_server.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "board/simulated_board.hpp"
#include "host/dorva_board/pty_line_settings.hpp"

namespace host {

namespace {

class BoardServer {
 public:
  BoardServer(int fd, FarSide far_side, BoardStateListener on_state)
      : fd_(fd), far_side_(far_side), on_state_(std::move(on_state)) {
    board_.settings_changed(board::SimulatedBoard::board_settings());
  }

  int run() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (unwritten_) p.events |= POLLOUT;
      timespec wait{};
      const int rc = ::ppoll(&p, 1, timeout(wait), nullptr);
      if (rc < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "dorva-board: poll: %s\n", std::strerror(errno));
        return 1;
      }
      if ((p.revents & POLLIN) != 0 && !read_far_side()) return 0;
      if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0)
        return 0;  // the far side closed its end (a master that was never opened reports none)
      if (!write_due()) return 0;
    }
  }

 private:
  pc::Instant now() const {
    return pc::Instant{
        std::chrono::duration_cast<pc::Duration>(std::chrono::steady_clock::now() - started_)};
  }

  // The far side's settings as they are now (a pty), told to the board when they change.
  void follow_settings() {
    if (far_side_ != FarSide::pty_master) return;
    const auto frame = read_termios_frame(fd_);
    if (!frame) {
      if (!warned_) std::fprintf(stderr, "dorva-board: TCGETS2: %s\n", std::strerror(errno));
      warned_ = true;
      return;  // keep the last settings known
    }
    const pc::LineSettings settings = line_settings_from_termios(*frame);
    if (settings != board_.uart_settings()) board_.settings_changed(settings);
  }

  bool read_far_side() {
    std::array<std::uint8_t, 256> buf{};
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      return false;  // EIO: the terminal side is closed, or the device is gone
    }
    if (n == 0) return false;
    follow_settings();
    const pc::Instant t = now();
    for (ssize_t i = 0; i < n; ++i) board_.transmit(buf[static_cast<std::size_t>(i)], t);
    if (on_state_) on_state_(board_.filter().state());
    return true;
  }

  // Hands the device every byte that is due; false when the device is gone.
  bool write_due() {
    for (;;) {
      if (!unwritten_) {
        follow_settings();
        unwritten_ = board_.take_received(now());
        if (!unwritten_) return true;
      }
      const std::uint8_t byte = *unwritten_;
      const ssize_t n = ::write(fd_, &byte, 1);
      if (n == 1) {
        unwritten_.reset();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;  // wait for POLLOUT
      return false;
    }
  }

  // Until the board's next byte is due (nullptr: nothing is, wait for the far side alone). To
  // the nanosecond: a character at 19200 bit/s lasts about half a millisecond.
  const timespec* timeout(timespec& wait) const {
    if (unwritten_) return nullptr;  // POLLOUT wakes us
    const auto due = board_.next_receive_due();
    if (!due) return nullptr;
    const std::int64_t ns = std::max<std::int64_t>((*due - now()).count(), 0);
    wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return &wait;
  }

  int fd_;
  FarSide far_side_;
  BoardStateListener on_state_;
  board::SimulatedBoard board_;
  std::optional<std::uint8_t> unwritten_;
  bool warned_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

int serve_board(int fd, FarSide far_side, BoardStateListener on_state) {
  return BoardServer(fd, far_side, std::move(on_state)).run();
}

}  // namespace host
