#include "host/dorva_board/pty_board_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "board/simulated_board.hpp"
#include "host/dorva_board/pty_line_settings.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/poll_set.hpp"

namespace host {

namespace {

class BoardServer {
 public:
  BoardServer(int fd, FarSide far_side, BoardStateListener on_state)
      : fd_(fd),
        far_side_(far_side),
        on_state_(std::move(on_state)),
        polls_(clock_),
        watch_(polls_, this,
               [](void* s, short revents) { static_cast<BoardServer*>(s)->ready(revents); }),
        next_byte_(polls_.timers(), this, [](void* s) {
          static_cast<BoardServer*>(s)->write_due();
          return false;
        }) {
    board_.settings_changed(board::SimulatedBoard::board_settings());
    update();
  }

  int run() {
    try {
      while (!done_) polls_.wait(std::nullopt);
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "dorva-board: %s\n", error.what());
      return 1;
    }
    return 0;
  }

 private:
  // The board's time: the host's, from the start.
  pc::Instant now() const {
    return pc::Instant{std::chrono::duration_cast<pc::Duration>(clock_.now() - started_)};
  }

  void ready(short revents) {
    if ((revents & POLLIN) != 0 && !read_far_side()) done_ = true;
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (revents & POLLIN) == 0)
      done_ = true;  // the far side closed its end (a master that was never opened reports none)
    if (!done_) write_due();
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

  // Hands the device every byte that is due; the end when the device is gone.
  void write_due() {
    for (;;) {
      if (!unwritten_) {
        follow_settings();
        unwritten_ = board_.take_received(now());
        if (!unwritten_) break;
      }
      const std::uint8_t byte = *unwritten_;
      const ssize_t n = ::write(fd_, &byte, 1);
      if (n == 1) {
        unwritten_.reset();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;  // wait for POLLOUT
      done_ = true;
      return;
    }
    update();
  }

  // The far side is always read; a byte the device did not take waits for POLLOUT, and the
  // board's next byte for its instant, to the nanosecond (a character at 19200 bit/s lasts about
  // half a millisecond).
  void update() {
    watch_.set(fd_, static_cast<short>(POLLIN | (unwritten_ ? POLLOUT : 0)));
    const auto due = unwritten_ ? std::nullopt : board_.next_receive_due();
    if (due)
      next_byte_.arm(started_ +
                     std::chrono::duration_cast<HostClock::Duration>(due->time_since_epoch()));
    else
      next_byte_.cancel();
  }

  int fd_;
  FarSide far_side_;
  BoardStateListener on_state_;
  board::SimulatedBoard board_;
  std::optional<std::uint8_t> unwritten_;
  bool warned_ = false;
  bool done_ = false;
  const SteadyHostClock clock_;
  const HostClock::TimePoint started_ = clock_.now();
  PollSet polls_;
  FdWatch watch_;
  HostTimer next_byte_;
};

}  // namespace

int serve_board(int fd, FarSide far_side, BoardStateListener on_state) {
  return BoardServer(fd, far_side, std::move(on_state)).run();
}

}  // namespace host
