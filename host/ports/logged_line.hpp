// A line whose bytes are logged where they enter and leave the UART, between the UART and the
// line behind it: received bytes as the UART takes them, before anything is displayed, so a
// session logs the same bytes whatever the display shows (--log, and --log-stamped); bytes sent
// and the rate the UART is programmed for (--log-stamped). Everything else passes through.
#pragma once

#include "host/ports/session_log.hpp"
#include "host/ports/stamped_log.hpp"
#include "pc/serial_line.hpp"

namespace host {

struct LineLogs {
  SessionLog* raw = nullptr;
  StampedLog* stamped = nullptr;
};

class LoggedLine final : public pc::SerialLine, private pc::LineReceiver {
 public:
  // For port `com`; `clock` says when the UART was programmed.
  LoggedLine(pc::SerialLine& line, LineLogs logs, int com, const pc::Clock& clock);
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
  LineLogs logs_;
  int com_;
  const pc::Clock& clock_;
  bool reported_ = false;  // the UART's power-on state, reported when attached, is no programming
};

}  // namespace host
