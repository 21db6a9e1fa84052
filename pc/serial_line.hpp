// What stands on the far side of a UART: the line seam. A host serial device, loopback, the
// simulated board, a network port and the test's scripted peers all implement SerialLine.
//
// Towards the line, the UART reports how it is programmed (rate, frame, break: settings_changed;
// DTR, RTS, OUT1, OUT2: modem_outputs_changed) and hands over each byte it shifts out
// (transmit), at the instant it leaves.
//
// From the line, bytes are pushed, never polled. A line that has a byte for the UART says so
// through its one entry point, offer(from): its next byte is there from `from` on (an instant
// already past for bytes in hand, a later one for a reply still on its way). The UART then
// arms its "next character can be received" event for the latest of that instant, one
// character time after the previous byte entered RBR, and the moment RBR was last read; when
// the event runs it takes the byte (take_received). The line holds its bytes until then, as a
// real line paces them, so nothing is lost between the line and the UART. After each byte
// taken, and whenever its next byte changes (more came in while it had none, a reply was
// queued, the device went away), the line offers again; offer_none() withdraws an offer. A line
// whose modem inputs (CTS, DSR, RI, DCD) change says so with modem_inputs_changed(); the UART
// samples them then (while its modem status interrupt is enabled), and at reads of MSR.
//
// A line that cannot hold bytes pushes them straight into the UART instead
// (Uart8250::push_received) and gets an overrun when RBR is still full.
//
// Towards the line, a host line queues what it cannot hand on at once (a device or a server
// that is not taking it yet). While its queue is full (transmit_full), the UART holds the next
// byte in its shift register instead of sending it, so THRE and TEMT wait and so does the
// program that waits for them: nothing is dropped. The line says when it has room again
// (transmit_resumed) and the byte leaves then.
//
// The UART connects itself when the line is attached and disconnects when it is detached; a line
// destroyed while attached detaches itself. Offers made while no UART is connected are kept and
// given to the next one.
//
// Writing a line: implement transmit, settings_changed and take_received (and the modem calls if
// the line has modem lines), and call offer() whenever the next byte changes. Everything runs on
// the machine's one thread: a line fed from a host file descriptor reads it when the idle wait
// says it is ready and offers from there (host/lines/device_line.hpp does so); a line that knows
// when its bytes arrive offers each with its instant (board/simulated_board.hpp).
#pragma once

#include <cstdint>
#include <optional>

#include "pc/time.hpp"

namespace pc {

enum class Parity : std::uint8_t { none, odd, even, mark, space };

enum class StopBits : std::uint8_t { one, one_and_half, two };

// The frame and rate the UART is programmed with, decoded from LCR and the divisor latch.
struct LineSettings {
  // Divisor latch as programmed; the 8250 divides by 65536 when it holds 0.
  std::uint16_t divisor = 0;
  std::uint8_t data_bits = 5;  // 5 to 8
  Parity parity = Parity::none;
  StopBits stop_bits = StopBits::one;
  bool break_on = false;

  // 1.8432 MHz crystal / 16 / divisor, truncated: 115200 / divisor.
  std::uint32_t bits_per_second() const { return 115200u / effective_divisor(); }
  std::uint32_t effective_divisor() const { return divisor == 0 ? 65536u : divisor; }
  // Start bit + data bits + parity bit + stop bits, at the programmed rate, to the nanosecond.
  Duration char_time() const;

  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

struct ModemOutputs {
  bool dtr = false;
  bool rts = false;
  bool out1 = false;
  bool out2 = false;
  friend bool operator==(const ModemOutputs&, const ModemOutputs&) = default;
};

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

// The UART's side of the seam, as a line sees it.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  // The line's next byte is there from `from` on; Instant::max(): the line has none.
  virtual void byte_offered(Instant from) = 0;
  virtual void modem_inputs_changed() = 0;
  // The line is being destroyed: nothing stands behind the UART from now on.
  virtual void line_gone() = 0;
  // The line takes bytes to send again after it was full (SerialLine::transmit_full).
  virtual void transmit_ready() {}
};

class SerialLine {
 public:
  SerialLine() = default;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;
  virtual ~SerialLine() {
    if (receiver_ != nullptr) receiver_->line_gone();
  }

  // A byte left the UART's shift register for the line at `at` (with the settings last reported).
  virtual void transmit(std::uint8_t byte, Instant at) = 0;
  // The UART was programmed anew: called on every change of rate, frame or break.
  virtual void settings_changed(const LineSettings& settings) = 0;
  virtual void modem_outputs_changed(ModemOutputs) {}
  virtual ModemInputs modem_inputs() const { return {}; }

  // The UART takes the byte offered, at the boundary of time `now`, at or after the instant
  // offered. Nothing when the line has none after all.
  virtual std::optional<std::uint8_t> take_received(Instant now) = 0;

  // Whether the line cannot take another byte to send now: the UART holds it until the line
  // says it has room (transmit_resumed). A line that never fills says false.
  virtual bool transmit_full() const { return false; }

  // By the UART, when the line is attached to it (nullptr: detached).
  void connect(LineReceiver* receiver) {
    receiver_ = receiver;
    if (receiver_ != nullptr) receiver_->byte_offered(offered_);
  }

 protected:
  // The one entry point for received bytes: the line's next byte is there from `from` on.
  void offer(Instant from) {
    offered_ = from;
    if (receiver_ != nullptr) receiver_->byte_offered(from);
  }
  void offer_none() { offer(Instant::max()); }
  // The one call after a change: the next byte from then on, or none (withdrawn).
  void offer(std::optional<Instant> from) { offer(from ? *from : Instant::max()); }
  void modem_inputs_changed() {
    if (receiver_ != nullptr) receiver_->modem_inputs_changed();
  }
  // Room again after transmit_full() said true: the byte the UART holds leaves now.
  void transmit_resumed() {
    if (receiver_ != nullptr) receiver_->transmit_ready();
  }

 private:
  LineReceiver* receiver_ = nullptr;
  Instant offered_ = Instant::max();
};

}  // namespace pc
