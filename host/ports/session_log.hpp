// A log file of the session (--log FILE, --log-stamped FILE): what is given is appended to the
// file, never waited for.
//
// Bytes are gathered in memory and written at the latest a second after the first of them
// (a host timer on the live machine's one wait), when the buffer fills, and at the end, which
// every way out passes through (a stop by signal unwinds to it too). The log never waits: it is
// opened without blocking (a FIFO nobody reads is refused at once), and a write that cannot go
// out whole at once (a full disk, a reader that does not keep up) tells the user once and ends
// the log; so does a log file deleted while in use. The session goes on.
//
// The name is opened as the kernel's protected_symlinks would have it, whatever that setting
// is: a link in a sticky directory that others may write (/tmp) is followed only when it is
// the user's own or the directory owner's, so another user cannot point the log at a file the
// user may write and have the line's bytes appended to it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/loop/host_timer.hpp"
#include "host/loop/notices.hpp"

namespace host {

class SessionLog final {
 public:
  static constexpr std::size_t buffer_capacity = 64 * 1024;
  static constexpr std::chrono::seconds flush_interval{1};

  // Opens `path` for appending (created 0644 if missing); nullptr and `error` when it cannot.
  static std::unique_ptr<SessionLog> open(const std::string& path, std::string& error);
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // The flushes' timer on `timers`, and where the log's end is told (nullptr: nowhere).
  void attach(TimerQueue& timers, Notices* notices);
  void detach();
  // Called before each write of what is gathered (a record still open is closed there).
  void before_write(void* owner, void (*finish)(void* owner)) {
    finish_owner_ = owner;
    finish_ = finish;
  }
  void append(std::uint8_t byte) {
    if (fd_ < 0) return;
    if (buffer_.empty()) start_gathering();
    buffer_.push_back(static_cast<char>(byte));
    if (buffer_.size() >= buffer_capacity) write_out();
  }
  // Appends in place: `write` adds to the text gathered (a writer that formats as it goes).
  template <typename Write>
  void append_with(Write write) {
    if (fd_ < 0) return;
    if (buffer_.empty()) start_gathering();
    write(buffer_);
    if (buffer_.size() >= buffer_capacity) write_out();
  }
  // Writes what is gathered now.
  void flush();
  bool stopped() const { return fd_ < 0; }
  const std::string& path() const { return path_; }
  // When what is gathered is written; nothing while nothing is (or no timer is attached).
  std::optional<HostTimer::TimePoint> flush_due() const;

 private:
  SessionLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(buffer_capacity + 4096);
  }
  void start_gathering();
  void write_out();
  void stop(const std::string& why);

  int fd_;
  std::string path_;
  std::string buffer_;
  std::optional<HostTimer> timer_;
  Notices* notices_ = nullptr;
  void* finish_owner_ = nullptr;
  void (*finish_)(void*) = nullptr;
};

}  // namespace host
