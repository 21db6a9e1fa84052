#include "host/ports/session_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the link `path` names must not be followed; empty when it is no link or may be. The
// rule of the kernel's protected_symlinks: in a sticky directory that others may write, a link
// is followed only by its owner or when the directory's owner made it.
std::string link_refused(const std::string& path, const struct stat& link) {
  const std::string directory = directory_of(path);
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0) return {};
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  if (!shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid) return {};
  return "a link of another user's (uid " + std::to_string(link.st_uid) +
         ") in the shared directory " + directory + ", not followed";
}

}  // namespace

std::unique_ptr<SessionLog> SessionLog::open(const std::string& path, std::string& error) {
  const std::string cannot = "cannot open the log " + path + ": ";
  struct stat link {};
  const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (is_link) {
    if (std::string why = link_refused(path, link); !why.empty()) {
      error = cannot + why;
      return nullptr;
    }
  }
  // Never blocks: a FIFO with no reader is refused (ENXIO) instead of waiting for one. What was
  // no link when looked at is opened as no link: one put there meanwhile is not followed.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                            (is_link ? 0 : O_NOFOLLOW),
                        0644);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    const bool fifo = e == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    const bool planted = e == ELOOP && !is_link;
    error = cannot + (fifo      ? std::string("a FIFO that nothing reads")
                      : planted ? std::string("a link made while it was opened, not followed")
                                : std::string(std::strerror(e)));
    return nullptr;
  }
  return std::unique_ptr<SessionLog>(new SessionLog(fd, path));
}

SessionLog::~SessionLog() {
  flush();
  if (fd_ >= 0) ::close(fd_);
}

void SessionLog::attach(TimerQueue& timers, Notices* notices) {
  notices_ = notices;
  timer_.emplace(timers, this, [](void* log) {
    static_cast<SessionLog*>(log)->flush();
    return false;
  });
}

void SessionLog::detach() {
  timer_.reset();
  notices_ = nullptr;
}

std::optional<HostTimer::TimePoint> SessionLog::flush_due() const {
  if (!timer_ || !timer_->armed()) return std::nullopt;
  return timer_->due();
}

void SessionLog::start_gathering() {
  // Armed by the first byte gathered only: a steady stream is still written once a second.
  if (timer_) timer_->arm(timer_->clock().now() + flush_interval);
}

void SessionLog::flush() {
  if (finish_ != nullptr && fd_ >= 0) finish_(finish_owner_);
  write_out();
}

void SessionLog::write_out() {
  if (timer_) timer_->cancel();
  std::size_t done = 0;
  while (fd_ >= 0 && done < buffer_.size()) {
    const auto n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      stop("its reader does not keep up");
    } else {
      stop(std::strerror(n < 0 ? errno : ENOSPC));
    }
  }
  buffer_.clear();
  // A log deleted meanwhile would take the rest where nobody can read it.
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
    stop("deleted while in use");
}

void SessionLog::stop(const std::string& why) {
  ::close(fd_);
  fd_ = -1;
  const std::string line = "log " + path_ + ": " + why + "; the log stopped there";
  if (notices_ != nullptr) {
    notices_->show(line);
    notices_->after_exit("dorva: " + line);
  }
}

}  // namespace host
