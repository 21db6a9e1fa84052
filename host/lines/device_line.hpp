// A UART's line on a host serial device.
//
// Reception: when the one wait says the device has data, one read() takes what is there into the
// lines' one receive path (buffered_line.hpp), which the UART takes one byte at a time as its
// receiver frees up, and which holds off the next read for a while. While the buffer is full or
// held the device is not read (nor polled), so the kernel holds the rest: a pty writer is held
// back, a real line overruns in the kernel as it would on the PC. Transmission: each byte is
// written as the UART shifts it out, in real time (the clock is brought up to it); what the
// device cannot take at once waits in the transmit queue, written at the next POLLOUT, and while
// that is full the UART holds its next byte (the program waits for THRE) instead of losing it.
//
// A device named by the user is opened before the line is made; the default device is opened
// only when the UART is first programmed, so an unused port never claims it. A device that fails
// in use (read error, hang-up, end of file) is closed and the line goes quiet: the UART keeps
// running on it, sending into nothing and receiving nothing. While it is lost the line tries the
// same path again every `retry_interval` (reconnect.hpp), unless it is a pseudo-terminal, whose
// number the kernel gives to the next one opened; once it opens, the UART's current rate, frame,
// break and modem lines are applied again, and the UART notices nothing but a pause in what
// arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/lines/buffered_line.hpp"
#include "host/lines/line_context.hpp"
#include "host/lines/reconnect.hpp"
#include "host/lines/serial_device.hpp"
#include "pc/serial_line.hpp"

namespace host {

class DeviceLine final : public BufferedLine {
 public:
  static constexpr std::size_t receive_capacity = PacedReceiver::capacity;
  static constexpr std::size_t transmit_capacity = 64 * 1024;
  static constexpr pc::Duration retry_interval = std::chrono::milliseconds(250);

  // `device` already open (a named path), or nullptr to open `path` when first programmed.
  // Registers its fd, its hold and its retries with `context` at once.
  DeviceLine(int com, std::string path, std::unique_ptr<SerialDevice> device,
             const LineContext& context);
  ~DeviceLine() override;

  // SerialLine
  void transmit(std::uint8_t byte, pc::Instant at) override;
  void settings_changed(const pc::LineSettings& settings) override;
  void modem_outputs_changed(pc::ModemOutputs outputs) override;

  // What the one wait sees of it and the next attempt while it is lost.
  const FdWatch& watch() const { return watch_; }
  std::optional<pc::Instant> next_retry() const { return retry_.due(); }
  bool open() const { return device_ != nullptr; }
  bool dead() const { return dead_; }  // lost, and not (yet) back

 private:
  void on_ready(short revents);
  void update_interest();
  // Reads what the device holds; `polled`: poll() reported it readable.
  void fill(bool polled);
  bool resume_reading(bool hold_over) override;
  void flush();
  void lose(int error_number);
  bool comes_back() const;
  void open_default();
  void reopen(pc::Instant now);
  void report(const std::string& what, std::error_code error);

  int com_;
  std::string path_;
  std::unique_ptr<SerialDevice> device_;
  LiveClock& clock_;
  Notices& notices_;
  bool tried_open_ = false;
  bool dead_ = false;
  DeviceIdentity lost_;  // what was lost: only that comes back
  pc::ModemOutputs modem_{};
  FdWatch watch_;
  Reconnect retry_;
};

}  // namespace host
