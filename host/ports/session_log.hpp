// --log FILE: every byte received on either port appended to FILE as it enters the UART, before
// anything is displayed, so a session logs the same bytes whatever the display shows.
//
// Bytes are gathered in memory and written at the latest a second after the first of them
// (a host timer on the live machine's one wait), when the buffer fills, and at the end, which
// every way out passes through (a stop by signal unwinds to it too). The log never waits: it is
// opened without blocking (a FIFO nobody reads is refused at once), and a write that cannot go
// out whole at once (a full disk, a reader that does not keep up) tells the user once and ends
// the log; so does a log file deleted while in use. The session goes on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/loop/host_timer.hpp"
#include "host/loop/notices.hpp"
#include "pc/serial_line.hpp"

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
  void append(std::uint8_t byte);
  void flush();
  bool stopped() const { return fd_ < 0; }
  // When what is gathered is written; nothing while nothing is (or no timer is attached).
  std::optional<HostTimer::TimePoint> flush_due() const;

 private:
  SessionLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void stop(const std::string& why);

  int fd_;
  std::string path_;
  std::string buffer_;
  std::optional<HostTimer> timer_;
  Notices* notices_ = nullptr;
};

// A line whose received bytes are logged as the UART takes them, between the UART and the line
// behind it; everything else passes through.
class LoggedLine final : public pc::SerialLine, private pc::LineReceiver {
 public:
  LoggedLine(pc::SerialLine& line, SessionLog& log);
  ~LoggedLine() override;

  void transmit(std::uint8_t byte, pc::Instant at) override;
  void settings_changed(const pc::LineSettings& settings) override;
  void modem_outputs_changed(pc::ModemOutputs outputs) override;
  pc::ModemInputs modem_inputs() const override;
  std::optional<std::uint8_t> take_received(pc::Instant now) override;

 private:
  // The line behind, towards the UART.
  void byte_offered(pc::Instant from) override { offer(from); }
  void modem_inputs_changed() override { pc::SerialLine::modem_inputs_changed(); }
  void line_gone() override;

  pc::SerialLine* line_;
  SessionLog& log_;
};

}  // namespace host
