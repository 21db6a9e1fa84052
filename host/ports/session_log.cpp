#include "host/ports/session_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

std::unique_ptr<SessionLog> SessionLog::open(const std::string& path, std::string& error) {
  // Never blocks: a FIFO with no reader is refused (ENXIO) instead of waiting for one.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    const bool fifo = e == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    error = "cannot open the log " + path + ": " +
            (fifo ? std::string("a FIFO that nothing reads") : std::strerror(e));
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

void SessionLog::append(std::uint8_t byte) {
  if (fd_ < 0) return;
  if (buffer_.empty() && timer_) timer_->arm(timer_->clock().now() + flush_interval);
  buffer_.push_back(static_cast<char>(byte));
  if (buffer_.size() >= buffer_capacity) flush();
}

void SessionLog::flush() {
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

LoggedLine::LoggedLine(pc::SerialLine& line, SessionLog& log) : line_(&line), log_(log) {
  line_->connect(this);
}

LoggedLine::~LoggedLine() {
  if (line_ != nullptr) line_->connect(nullptr);
}

void LoggedLine::line_gone() {
  line_ = nullptr;
  offer_none();
}

void LoggedLine::transmit(std::uint8_t byte, pc::Instant at) {
  if (line_ != nullptr) line_->transmit(byte, at);
}

void LoggedLine::settings_changed(const pc::LineSettings& settings) {
  if (line_ != nullptr) line_->settings_changed(settings);
}

void LoggedLine::modem_outputs_changed(pc::ModemOutputs outputs) {
  if (line_ != nullptr) line_->modem_outputs_changed(outputs);
}

pc::ModemInputs LoggedLine::modem_inputs() const {
  return line_ != nullptr ? line_->modem_inputs() : pc::ModemInputs{};
}

std::optional<std::uint8_t> LoggedLine::take_received(pc::Instant now) {
  if (line_ == nullptr) return std::nullopt;
  const auto byte = line_->take_received(now);
  if (byte) log_.append(*byte);
  return byte;
}

}  // namespace host
