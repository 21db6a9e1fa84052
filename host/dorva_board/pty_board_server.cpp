/*
 * Serves the simulated board from two callbacks of one wait: ready() for the descriptor and a
 * timer for the board's next byte. Bytes read go to board_, and answers come back through
 * write_due(), which keeps at most one byte waiting in unwritten_. Each pass ends in update(),
 * which sets the poll events and the timer anew, or in fail(), which stops both for good.
 */
#include "host/dorva_board/pty_board_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/dorva_board/pty_line_settings.hpp"

namespace host {

BoardServer::BoardServer(PollSet& polls, int fd, std::string name, FarSide far_side,
                         BoardStateListener on_state)
    : fd_(fd),
      name_(std::move(name)),
      far_side_(far_side),
      on_state_(std::move(on_state)),
      clock_(polls.clock()),
      started_(clock_.now()),
      watch_(polls, this,
             [](void* s, short revents) { static_cast<BoardServer*>(s)->ready(revents); }),
      next_byte_(polls.timers(), this, [](void* s) {
        static_cast<BoardServer*>(s)->write_due();
        return false;
      }) {
  board_.settings_changed(board::SimulatedBoard::board_settings());
  update();
}

pc::Instant BoardServer::now() const {
  return pc::Instant{std::chrono::duration_cast<pc::Duration>(clock_.now() - started_)};
}

void BoardServer::ready(short revents) {
  if ((revents & POLLIN) != 0) read_far_side();
  // A hang-up with nothing left to read: on a device, the device is gone; on the pty, whose
  // terminal side the program holds itself, that side was hung up (vhangup by a session that had
  // it as its controlling terminal).
  if (!failed_ && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (revents & POLLIN) == 0)
    fail("hung up");
  // Run after a read too, as the bytes just taken may have given the board an answer whose time
  // has to be armed.
  if (!failed_) write_due();
}

void BoardServer::fail(const char* why) {
  std::fprintf(stderr, "dorva-board: %s: %s\n", name_.c_str(), why);
  failed_ = true;
  watch_.stop();
  next_byte_.cancel();
}

void BoardServer::follow_settings() {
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

void BoardServer::read_far_side() {
  std::array<std::uint8_t, 256> buf{};
  const ssize_t n = ::read(fd_, buf.data(), buf.size());
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    fail(n < 0 ? std::strerror(errno) : "end of file");  // EIO: the device is gone
    return;
  }
  // The settings are brought up to date before the bytes are handed over, so the board hears them
  // at the line's present settings.
  follow_settings();
  const pc::Instant t = now();
  for (ssize_t i = 0; i < n; ++i) board_.transmit(buf[static_cast<std::size_t>(i)], t);
  if (on_state_) on_state_(board_.filter().state());
}

void BoardServer::write_due() {
  for (;;) {
    // A byte left from an earlier pass goes out before the next is taken, so the order is kept and
    // the waiting byte is not overwritten.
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
    fail(n < 0 ? std::strerror(errno) : "cannot be written");
    return;
  }
  update();
}

void BoardServer::update() {
  watch_.set(fd_, static_cast<short>(POLLIN | (unwritten_ ? POLLOUT : 0)));
  // While a byte waits for POLLOUT the timer stays off, as the next byte may not overtake it. The
  // board's due times count from its start, so started_ is added to get the clock's time.
  const auto due = unwritten_ ? std::nullopt : board_.next_receive_due();
  if (due)
    next_byte_.arm(started_ +
                   std::chrono::duration_cast<HostClock::Duration>(due->time_since_epoch()));
  else
    next_byte_.cancel();
}

}  // namespace host
