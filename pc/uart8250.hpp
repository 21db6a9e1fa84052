// The 8250/16450 UART of a PC serial card: eight registers on the I/O bus, an interrupt output
// gated by OUT2 to one 8259A input, and a SerialLine behind it.
//
// Principles of operation. The model runs on the machine's clock and is brought up to it by
// sync(now), which the machine calls at every instruction boundary (register accesses sync
// first, too). Events are processed at the instants they fall due, not when sync notices them:
//   - Transmitter, double-buffered as on the chip. A byte written to THR moves to the shift
//     register at once when that is idle, and leaves for the line then (SerialLine::transmit);
//     shifting it out takes one character time at the programmed rate and frame. A byte waiting
//     in THR follows when the shift register empties. THRE and TEMT follow this schedule alone,
//     whatever the line does, so a transmitter wait always ends.
//   - Receiver, paced like a real line. While RBR is free (DR clear) and one character time has
//     passed since the previous byte entered, the model asks the line for the next byte
//     (SerialLine::take_received); the line holds bytes until then, so none are lost. A line
//     that cannot hold bytes pushes them (push_received) and causes an overrun when DR is set.
//   - One recompute() after every change derives IIR from IER and the status and drives the
//     IRQ output: INTRPT gated by OUT2, as a PC card wires it. A driver that forgets OUT2 gets
//     no interrupts.
// Every change of rate, frame or break is reported to the line (settings_changed), and so is
// every change of the modem outputs (modem_outputs_changed).
//
// Loop mode (MCR bit 4) follows the datasheet: the serial output is held marking and fed back
// to the receiver, the modem outputs are held inactive and looped to the modem inputs (RTS->CTS,
// DTR->DSR, OUT1->RI, OUT2->DCD). With the OUT2 pin inactive, a PC card's IRQ line stays quiet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "pc/io_bus.hpp"
#include "pc/serial_line.hpp"
#include "pc/time.hpp"

namespace pc {

// Errors a pushing line reports with a byte.
struct LineErrors {
  bool parity = false;
  bool framing = false;
  bool break_detected = false;
};

class Uart8250 final : public IoDevice {
 public:
  // Register offsets from the base port (with DLAB set, 0 and 1 are the divisor latch).
  static constexpr std::uint16_t rbr = 0, thr = 0, dll = 0, ier = 1, dlm = 1, iir = 2, lcr = 3,
                                 mcr = 4, lsr = 5, msr = 6, scr = 7;
  static constexpr std::uint16_t register_count = 8;

  // IER bits.
  static constexpr std::uint8_t ier_erbfi = 0x01, ier_etbei = 0x02, ier_elsi = 0x04,
                                ier_edssi = 0x08;
  // IIR values, highest priority first.
  static constexpr std::uint8_t iir_line_status = 0x06, iir_received_data = 0x04,
                                iir_thr_empty = 0x02, iir_modem_status = 0x00, iir_none = 0x01;
  // LCR bits.
  static constexpr std::uint8_t lcr_stop2 = 0x04, lcr_pen = 0x08, lcr_eps = 0x10, lcr_stick = 0x20,
                                lcr_break = 0x40, lcr_dlab = 0x80;
  // MCR bits.
  static constexpr std::uint8_t mcr_dtr = 0x01, mcr_rts = 0x02, mcr_out1 = 0x04, mcr_out2 = 0x08,
                                mcr_loop = 0x10;
  // LSR bits.
  static constexpr std::uint8_t lsr_dr = 0x01, lsr_oe = 0x02, lsr_pe = 0x04, lsr_fe = 0x08,
                                lsr_bi = 0x10, lsr_thre = 0x20, lsr_temt = 0x40;
  // MSR bits.
  static constexpr std::uint8_t msr_dcts = 0x01, msr_ddsr = 0x02, msr_teri = 0x04, msr_ddcd = 0x08,
                                msr_cts = 0x10, msr_dsr = 0x20, msr_ri = 0x40, msr_dcd = 0x80;

  // `pic` may be null (a card whose IRQ goes nowhere); `irq` is its input on the 8259A.
  Uart8250(const Clock& clock, InterruptSink* pic, int irq);

  // IoDevice.
  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;

  // What stands behind the card; it is told the current settings and modem outputs at once.
  void attach(SerialLine* line);
  SerialLine* line() const { return line_; }

  // Bring the model up to `now`: finish shifting, start the next byte, take a received byte,
  // follow the modem inputs (while their interrupt is enabled; MSR reads always sample them).
  // Called at every instruction boundary, so the test of whether anything is due is inline here
  // and reads instants kept up to date by every change (refresh_schedule), not the state itself.
  void sync(Instant now) {
    if (now > now_) now_ = now;
    // Nothing to do before the shift register empties or a received byte may enter RBR; a line
    // that shows its schedule is asked only when a byte is due on it.
    if (tx_due_ > now_ && std::max(rx_gate_, *rx_schedule_or_now_) > now_ && !watch_modem_) return;
    if (tx_due_ <= now_) run_transmitter(now_);
    if (std::max(rx_gate_, *rx_schedule_or_now_) <= now_) receive_from_line(now_);
    // The modem inputs are sampled each boundary only while their interrupt is enabled; else at
    // the reads of MSR, which keeps a host line's status query off the hot path.
    if (watch_modem_) update_modem_inputs();
  }
  // When the model next has something to do: a character time ending, a received byte due.
  std::optional<Instant> next_event() const;
  // The same folded into `limit`: the earlier of the two, `limit` when nothing is due before it.
  // The machine's scheduler uses this form, which needs no optional per device.
  Instant next_event_before(Instant limit) const {
    const Instant next = std::min(limit, tx_due_);
    if (rx_gate_ == Instant::max()) return next;  // the receiver does not listen
    // Instant::max() when nothing is scheduled, which leaves `next` as it is.
    if (rx_schedule_ != nullptr) return std::min(next, std::max(*rx_schedule_, rx_gate_));
    return next_due_from_line(next);
  }

  // For a machine that skips sync() while nothing can be due: the instant before which sync()
  // has nothing to do as far as the UART's own state goes (Instant::min() while it follows the
  // modem inputs), and the line's schedule, which changes on its own, to be watched besides
  // (nullptr when there is none to watch): nothing is due on it before the later of that
  // schedule and receive_floor().
  Instant quiet_until() const {
    if (watch_modem_) return Instant::min();
    return std::min(tx_due_, rx_schedule_ == nullptr ? rx_gate_ : Instant::max());
  }
  const Instant* receive_watch() const {
    return rx_schedule_ != nullptr && rx_gate_ != Instant::max() ? rx_schedule_ : nullptr;
  }
  Instant receive_floor() const { return rx_gate_; }
  // Kept at or before quiet_until() by every change, and set to Instant::min() when
  // receive_watch() or receive_floor() changes; nullptr for none.
  void on_schedule_change(Instant* stale) { schedule_stale_ = stale; }

  // A byte from a line that cannot hold it: into RBR now, overrunning an unread one.
  void push_received(std::uint8_t byte, LineErrors errors = {});

  // Inspection without the side effects of a register read.
  const LineSettings& settings() const { return settings_; }
  ModemOutputs modem_outputs() const;  // the pins as the line sees them
  std::uint8_t line_status() const;
  std::uint8_t interrupt_id() const { return iir_; }
  bool irq_output() const { return irq_output_; }
  int irq() const { return irq_; }

 private:
  bool loop() const { return (mcr_ & mcr_loop) != 0; }
  bool thr_empty() const { return !thr_full_; }
  // The receiver asks its line for bytes: RBR free, a line behind it, not looped back.
  bool receiver_listens() const { return !data_ready_ && line_ != nullptr && !loop(); }
  void recompute();
  void refresh_schedule();
  void update_settings();
  void update_modem_outputs();
  void update_modem_inputs();
  void run_transmitter(Instant now);
  void start_shift(std::uint8_t byte, Instant at);
  void receive_from_line(Instant now);
  Instant next_due_from_line(Instant limit) const;  // asks a line that keeps no schedule
  void enter_rbr(std::uint8_t byte, Instant at, LineErrors errors);

  Instant clock_now() const { return clock_time_ != nullptr ? *clock_time_ : clock_.now(); }

  const Clock& clock_;
  const Instant* clock_time_;  // clock_.time_source()
  InterruptSink* pic_;
  int irq_;
  SerialLine* line_ = nullptr;
  const Instant* rx_schedule_ = nullptr;  // line_->receive_schedule()
  Instant now_{};

  // Registers.
  std::uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, iir_ = iir_none, lcr_ = 0, mcr_ = 0, scr_ = 0;
  std::uint8_t dll_ = 0, dlm_ = 0;
  std::uint8_t lsr_errors_ = 0;  // OE, PE, FE, BI: cleared by reading LSR
  bool data_ready_ = false;
  std::uint8_t msr_inputs_ = 0;  // CTS, DSR, RI, DCD in the high nibble
  std::uint8_t msr_deltas_ = 0;  // the low nibble: cleared by reading MSR

  // Transmitter.
  bool thr_full_ = false;
  bool shifting_ = false;
  std::uint8_t tsr_ = 0;
  Instant shift_done_at_{};
  bool thre_interrupt_ = false;  // cleared by writing THR or by reading IIR while it shows it

  // Receiver.
  Instant rx_ready_at_{};    // a character time after the previous byte entered RBR
  Instant rx_free_since_{};  // when RBR was last read

  LineSettings settings_{};
  Duration char_time_{};
  ModemOutputs reported_outputs_{};
  bool irq_output_ = false;

  // What sync() tests, derived from the state above by refresh_schedule() after every change.
  // Instant::max() stands for "never".
  Instant tx_due_ = Instant::max();   // shift_done_at_ while shifting
  Instant rx_gate_ = Instant::max();  // rx_ready_at_ while the receiver listens
  // Where the line keeps its receive schedule; for a line that keeps none, an instant long past,
  // so that it is asked whenever the receiver is ready.
  const Instant* rx_schedule_or_now_ = &always_;
  bool watch_modem_ = false;  // the modem inputs are followed at every boundary
  Instant* schedule_stale_ = nullptr;
  static constexpr Instant always_ = Instant::min();
};

}  // namespace pc
