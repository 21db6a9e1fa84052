#include "host/term/frame_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace host {

namespace {

// The terminal behind `fd` opened again for writing, non-blocking: a description of its own, so
// the flag leaves curses' and the shell's alone. -1 when it cannot be.
int open_again_nonblocking(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return -1;
  return ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

FrameOutput::FrameOutput(int fd, PollSet* polls) : fd_(fd) {
  if (polls == nullptr) return;
  if (const int own = open_again_nonblocking(fd); own >= 0) {
    fd_ = own;
    own_fd_ = true;
  }
  watch_.emplace(*polls, this,
                 [](void* out, short revents) { static_cast<FrameOutput*>(out)->ready(revents); });
}

FrameOutput::~FrameOutput() {
  watch_.reset();
  if (own_fd_) ::close(fd_);
}

void FrameOutput::send(std::string_view bytes) {
  if (!watch_) {
    send_frame(fd_, bytes);
    return;
  }
  pending_.append(bytes);
  write_some();
}

void FrameOutput::write_some() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    done = pending_.size();  // the terminal is gone: so is the frame
  }
  pending_.erase(0, done);
  if (pending_.empty())
    watch_->stop();
  else
    watch_->set(fd_, POLLOUT);
}

void FrameOutput::ready(short revents) {
  if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) pending_.clear();
  if (!pending_.empty()) write_some();
  if (pending_.empty()) {
    watch_->stop();
    if (drained_ != nullptr) drained_(owner_);
  }
}

void FrameOutput::settle() {
  // Only as the terminal is given back, outside the machine's run: nothing else waits now.
  for (int rounds = 0; pending() && rounds < 10; ++rounds) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
    write_some();
  }
  pending_.clear();
  if (watch_) watch_->stop();
}

bool send_frame(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

}  // namespace host
