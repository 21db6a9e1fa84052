/*
 * Bytes pulled through a pass-through line are copied into a memory buffer and written to a file
 * in batches. The two halves meet in take_received(), which hands each byte to append(). A
 * negative fd_ marks a log that has ended and a null line_ a line that has gone, and the methods
 * test these before use.
 */
#include "host/lines/session_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

std::unique_ptr<SessionLog> SessionLog::open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "cannot open the log " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SessionLog>(new SessionLog(fd, path));
}

SessionLog::~SessionLog() {
  flush();
  if (fd_ >= 0) ::close(fd_);
}

void SessionLog::append(std::uint8_t byte) {
  if (fd_ < 0) return;
  // Only the first byte into an empty buffer sets the deadline, so a steady stream cannot keep
  // postponing the write.
  if (buffer_.empty()) due_ = std::chrono::steady_clock::now() + flush_interval;
  buffer_.push_back(static_cast<char>(byte));
  if (buffer_.size() >= buffer_capacity) flush();
}

void SessionLog::flush() {
  due_.reset();
  std::size_t done = 0;
  while (fd_ >= 0 && done < buffer_.size()) {
    const auto n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write of 0 bytes sets no errno, so it is reported as a full disk. stop() makes fd_
      // negative, which ends this loop, and the unwritten rest is dropped below.
      stop(n < 0 ? errno : ENOSPC);
    }
  }
  buffer_.clear();
}

void SessionLog::stop(int error_number) {
  ::close(fd_);
  fd_ = -1;
  const std::string line =
      "log " + path_ + ": " + std::strerror(error_number) + "; the log stopped there";
  if (notices_ != nullptr) {
    notices_->show(line);
    notices_->after_exit("dorva: " + line);
  }
}

bool SessionLog::on_timer() {
  flush();
  return false;
}

LoggedLine::LoggedLine(pc::SerialLine& line, SessionLog& log) : line_(&line), log_(log) {
  line_->connect(this);
}

LoggedLine::~LoggedLine() {
  if (line_ != nullptr) line_->connect(nullptr);
}

void LoggedLine::line_gone() {
  // Forgotten here so that the destructor does not call connect() on a line that has gone.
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
  // Logged only once taken: an offered byte the UART never collects stays out of the file.
  if (byte) log_.append(*byte);
  return byte;
}

}  // namespace host
