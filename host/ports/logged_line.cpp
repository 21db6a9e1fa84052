#include "host/ports/logged_line.hpp"

namespace host {

LoggedLine::LoggedLine(pc::SerialLine& line, LineLogs logs, int com, const pc::Clock& clock)
    : line_(&line), logs_(logs), com_(com), clock_(clock) {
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
  if (logs_.stamped != nullptr) logs_.stamped->sent(com_, byte, at);
  if (line_ != nullptr) line_->transmit(byte, at);
}

void LoggedLine::settings_changed(const pc::LineSettings& settings) {
  if (logs_.stamped != nullptr && reported_)
    logs_.stamped->rate(com_, settings.bits_per_second(), clock_.now());
  reported_ = true;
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
  if (byte) {
    if (logs_.raw != nullptr) logs_.raw->append(*byte);
    if (logs_.stamped != nullptr) logs_.stamped->received(com_, *byte, now);
  }
  return byte;
}

}  // namespace host
