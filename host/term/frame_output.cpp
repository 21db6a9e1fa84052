#include "host/term/frame_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace host {

namespace {

// The terminal behind `fd` opened again for writing, non-blocking: a description of its own, so
// the flag leaves the shell's alone. By its name, or else through /proc, which opens the device
// itself anew (a terminal whose name is not to be found in this mount namespace).
int open_again_nonblocking(int fd) {
  constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  char name[256];
  if (ttyname_r(fd, name, sizeof name) == 0)
    if (const int own = ::open(name, flags); own >= 0) return own;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(proc.c_str(), flags);
  if (own < 0)
    throw std::runtime_error(std::string("the terminal cannot be opened again for output (") +
                             std::strerror(errno) +
                             "): its writes could block the program, which it must not");
  return own;
}

// Writes all of `bytes` to a blocking `fd`.
void write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

}  // namespace

FrameOutput::FrameOutput(int fd, PollSet* polls) : fd_(fd), polls_(polls) {
  if (polls == nullptr) return;
  fd_ = open_again_nonblocking(fd);
  own_fd_ = true;
  watch_.emplace(*polls, this,
                 [](void* out, short revents) { static_cast<FrameOutput*>(out)->ready(revents); });
}

FrameOutput::~FrameOutput() {
  watch_.reset();
  if (own_fd_) ::close(fd_);
}

void FrameOutput::send(std::string_view bytes) {
  if (!watch_) {
    write_whole(fd_, bytes);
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
      stalled_ = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // full: the rest waits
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

void FrameOutput::settle(std::chrono::milliseconds bound) {
  // Only as the terminal is given back, outside the machine's run: nothing else waits now.
  if (!watch_ || !pending()) return;
  const HostClock& clock = polls_->clock();
  const HostClock::TimePoint end = clock.now() + (stalled_ ? HostClock::Duration{0} : bound);
  while (pending()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - clock.now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n == 0) break;  // the whole time, and no room
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    write_some();
  }
  stalled_ = pending();
  pending_.clear();
  watch_->stop();
}

}  // namespace host
