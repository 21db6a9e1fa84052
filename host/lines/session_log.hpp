// --log FILE: every byte received on either port appended to FILE as it enters the UART, before
// anything is displayed, so a session logs the same bytes whatever the display shows.
//
// Bytes are gathered in memory and written at the latest a second after the first of them
// (a host timer on the live machine's one wait), when the buffer fills, and at the end, which
// every way out passes through (a stop by signal unwinds to it too). A write that fails (a full
// disk) tells the user once and ends the log; the session goes on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/loop/host_timer.hpp"
#include "host/loop/notices.hpp"
#include "pc/serial_line.hpp"

namespace host {

class SessionLog final : public HostTimer {
 public:
  static constexpr std::size_t buffer_capacity = 64 * 1024;
  static constexpr std::chrono::seconds flush_interval{1};

  // Opens `path` for appending (created 0644 if missing); nullptr and `error` when it cannot.
  static std::unique_ptr<SessionLog> open(const std::string& path, std::string& error);
  ~SessionLog() override;
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  void set_notices(Notices* notices) { notices_ = notices; }
  void append(std::uint8_t byte);
  void flush();
  bool stopped() const { return fd_ < 0; }

  // HostTimer
  std::optional<TimePoint> timer_due() const override { return due_; }
  bool on_timer() override;

 private:
  SessionLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void stop(int error_number);

  int fd_;
  std::string path_;
  std::string buffer_;
  std::optional<TimePoint> due_;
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
