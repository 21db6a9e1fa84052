// The 8250/16450 UART of a PC serial card: eight registers on the I/O bus, an interrupt output
// gated by OUT2 to one 8259A input, and a SerialLine behind it.
//
// Principles of operation. The model keeps its registers and arms its own events in the
// machine's scheduler (pc/scheduler.hpp); nothing asks it whether something is due:
//   - Transmitter, double-buffered as on the chip. A byte written to THR moves to the shift
//     register at once when that is idle, and leaves for the line then (SerialLine::transmit);
//     shifting it out takes one character time at the programmed rate and frame, at whose end
//     the event "transmitter shift done" runs: a byte waiting in THR follows. THRE and TEMT
//     follow this schedule alone, except while the line says it is full (a host queue that
//     the device or server does not drain): then the byte waits in the shift register, unsent,
//     until the line has room, and THRE and TEMT wait with it, so nothing is dropped. A
//     read of LSR that finds THRE clear tells the scheduler it was a poll, so the program's
//     loop waits for the next event instead of spinning.
//   - Receiver, paced like a real line. The line offers its next byte (SerialLine::offer);
//     while RBR is free (DR clear) the event "next character can be received" is armed for the
//     latest of the instant offered, one character time after the previous byte entered RBR,
//     and the moment RBR was last read. The byte enters RBR at that instant. A line that cannot
//     hold bytes pushes them (push_received) and causes an overrun when DR is set.
//   - Modem inputs are sampled when they can matter: at reads of MSR, at writes of IER and MCR,
//     and when the line says they changed while the modem status interrupt is enabled.
//   - One recompute() after every change derives IIR from IER and the status and drives the IRQ
//     output: INTRPT gated by OUT2, as a PC card wires it. A driver that forgets OUT2 gets no
//     interrupts. Each event is armed or cancelled where what it depends on changes.
// Every change of rate, frame or break is reported to the line (settings_changed), and so is
// every change of the modem outputs (modem_outputs_changed).
//
// Loop mode (MCR bit 4) follows the datasheet: the serial output is held marking and fed back
// to the receiver, the modem outputs are held inactive and looped to the modem inputs (RTS->CTS,
// DTR->DSR, OUT1->RI, OUT2->DCD). With the OUT2 pin inactive, a PC card's IRQ line stays quiet.
#pragma once

#include <cstdint>

#include "pc/io_bus.hpp"
#include "pc/scheduler.hpp"
#include "pc/serial_line.hpp"
#include "pc/time.hpp"

namespace pc {

// Errors a pushing line reports with a byte.
struct LineErrors {
  bool parity = false;
  bool framing = false;
  bool break_detected = false;
};

class Uart8250 final : public IoDevice, private LineReceiver {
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

  // `pic` may be null (a card whose IRQ goes nowhere); `irq` is its input on the 8259A. Its
  // events go into `scheduler`, which must run them (Scheduler::run_due) as the clock moves.
  Uart8250(const Clock& clock, Scheduler& scheduler, InterruptSink* pic, int irq);
  ~Uart8250() override;
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  // IoDevice. The machine runs what is due before each access (a boundary); on its own, the
  // UART's user runs the scheduler first.
  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;

  // What stands behind the card; it is told the current settings and modem outputs at once.
  void attach(SerialLine* line);
  SerialLine* line() const { return line_; }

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
  // LineReceiver: what the line behind the card tells it.
  void byte_offered(Instant from) override;
  void modem_inputs_changed() override;
  void line_gone() override;
  void transmit_ready() override;

  bool loop() const { return (mcr_ & mcr_loop) != 0; }
  bool thr_empty() const { return !thr_full_; }
  // The receiver takes bytes from its line: RBR free, a line behind it, not looped back.
  bool receiver_listens() const { return !data_ready_ && line_ != nullptr && !loop(); }
  // The modem status interrupt can follow the line's inputs.
  bool modem_watched() const { return (ier_ & ier_edssi) != 0 && line_ != nullptr && !loop(); }
  Instant now();  // the clock, never behind an instant already seen
  void recompute();
  void schedule_receiver();  // arms or cancels can_receive_ after a change of its inputs
  void update_settings();
  void update_modem_outputs();
  void update_modem_inputs();
  void run_transmitter(Instant now);
  void start_shift(std::uint8_t byte, Instant at);
  void receive_from_line(Instant now);
  Instant receive_at() const;
  void enter_rbr(std::uint8_t byte, Instant at, LineErrors errors);

  const Clock& clock_;
  Scheduler& scheduler_;
  InterruptSink* pic_;
  int irq_;
  SerialLine* line_ = nullptr;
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
  bool held_ = false;  // the byte in the shift register waits for the line to take it
  std::uint8_t tsr_ = 0;
  Instant shift_done_at_{};
  bool thre_interrupt_ = false;  // cleared by writing THR or by reading IIR while it shows it
  Event shift_done_;             // armed for shift_done_at_ while shifting

  // Receiver.
  Instant rx_ready_at_{};                    // a character time after the previous byte entered RBR
  Instant rx_free_since_{};                  // when RBR was last read
  Instant line_offers_at_ = Instant::max();  // the line's next byte, as it offered it
  bool taking_ = false;                      // inside the line's take_received
  Event can_receive_;                        // armed for receive_at() while the receiver listens

  LineSettings settings_{};
  Duration char_time_{};
  ModemOutputs reported_outputs_{};
  bool irq_output_ = false;
};

}  // namespace pc
