#include "host/frame_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace host {
namespace {

// Room for a whole 80 x 25 redraw with a colour change on every cell, with some to spare; a frame
// that outgrows it goes out in more than one write, nothing is lost.
std::array<char, 64 * 1024> g_frame;
std::size_t g_used = 0;
int g_fd = -1;
volatile std::sig_atomic_t g_collecting = 0;

// Straight to the terminal (collecting is off while this runs), waiting out a full terminal.
void send(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    return;  // the terminal is gone: curses would have lost these bytes as well
  }
}

void flush_held() {
  const std::sig_atomic_t was = g_collecting;
  g_collecting = 0;
  send(g_fd, g_frame.data(), g_used);
  g_used = 0;
  g_collecting = was;
}

}  // namespace

FrameBatch::FrameBatch(int fd) {
  g_fd = fd;
  g_used = 0;
  g_collecting = 1;
}

FrameBatch::~FrameBatch() {
  if (g_collecting) flush_held();
  g_collecting = 0;
  g_used = 0;
}

bool capture_frame_write(int fd, const void* data, std::size_t size) noexcept {
  if (!g_collecting || fd != g_fd) return false;
  if (g_used + size > g_frame.size()) {
    flush_held();
    if (size > g_frame.size()) return false;
  }
  std::memcpy(g_frame.data() + g_used, data, size);
  g_used += size;
  return true;
}

void abandon_frame() noexcept {
  g_collecting = 0;
}

}  // namespace host
