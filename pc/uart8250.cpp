#include "pc/uart8250.hpp"

#include <algorithm>

namespace pc {
namespace {

LineSettings decode(std::uint8_t lcr, std::uint8_t dll, std::uint8_t dlm) {
  LineSettings s;
  s.divisor = static_cast<std::uint16_t>(dlm << 8 | dll);
  s.data_bits = static_cast<std::uint8_t>(5 + (lcr & 0x03));
  // One stop bit; with bit 2, two, except for 5-bit characters, which get one and a half.
  if ((lcr & Uart8250::lcr_stop2) == 0) {
    s.stop_bits = StopBits::one;
  } else {
    s.stop_bits = s.data_bits == 5 ? StopBits::one_and_half : StopBits::two;
  }
  if ((lcr & Uart8250::lcr_pen) == 0) {
    s.parity = Parity::none;
  } else if ((lcr & Uart8250::lcr_stick) != 0) {
    // Stick parity: the parity bit is the inverse of EPS (EPS clear sends a 1, mark).
    s.parity = (lcr & Uart8250::lcr_eps) != 0 ? Parity::space : Parity::mark;
  } else {
    s.parity = (lcr & Uart8250::lcr_eps) != 0 ? Parity::even : Parity::odd;
  }
  s.break_on = (lcr & Uart8250::lcr_break) != 0;
  return s;
}

}  // namespace

Uart8250::Uart8250(const Clock& clock, Scheduler& scheduler, InterruptSink* pic, int irq)
    : clock_(clock),
      scheduler_(scheduler),
      pic_(pic),
      irq_(irq),
      now_(clock.now()),
      shift_done_(
          scheduler, this,
          [](void* uart, Instant now) { static_cast<Uart8250*>(uart)->run_transmitter(now); }),
      rx_ready_at_(now_),
      rx_free_since_(now_),
      can_receive_(scheduler, this, [](void* uart, Instant now) {
        static_cast<Uart8250*>(uart)->receive_from_line(now);
      }) {
  settings_ = decode(lcr_, dll_, dlm_);
  char_time_ = settings_.char_time();
}

Uart8250::~Uart8250() {
  if (line_ != nullptr) line_->connect(nullptr);
}

void Uart8250::attach(SerialLine* line) {
  if (line_ != nullptr) line_->connect(nullptr);
  line_ = line;
  line_offers_at_ = Instant::max();
  if (line_ != nullptr) {
    line_->connect(this);  // what the line has to offer, it offers now
    line_->settings_changed(settings_);
    reported_outputs_ = modem_outputs();
    line_->modem_outputs_changed(reported_outputs_);
  }
  if (held_) {  // a byte held for the line before goes to the one behind the card now
    held_ = false;
    start_shift(tsr_, now());
  }
  update_modem_inputs();
  schedule_receiver();
  recompute();
}

ModemOutputs Uart8250::modem_outputs() const {
  if (loop()) return {};  // held inactive in loop mode
  return {(mcr_ & mcr_dtr) != 0, (mcr_ & mcr_rts) != 0, (mcr_ & mcr_out1) != 0,
          (mcr_ & mcr_out2) != 0};
}

std::uint8_t Uart8250::line_status() const {
  std::uint8_t v = lsr_errors_;
  if (data_ready_) v |= lsr_dr;
  if (thr_empty()) v |= lsr_thre;
  if (thr_empty() && !shifting_) v |= lsr_temt;
  return v;
}

// --- Time ---

Instant Uart8250::now() {
  const Instant t = clock_.now();
  if (t > now_) now_ = t;
  return now_;
}

void Uart8250::run_transmitter(Instant now) {
  if (now > now_) now_ = now;
  // Each character time that ended by `now` is handled at its own instant.
  while (shifting_ && shift_done_at_ <= now) {
    const Instant done = shift_done_at_;
    shifting_ = false;
    if (loop()) enter_rbr(tsr_, done, {});
    if (thr_full_) {
      thr_full_ = false;
      thre_interrupt_ = true;
      start_shift(thr_, done);
    }
  }
  if (!shifting_) shift_done_.cancel();  // armed again on the way, for an instant now past
  recompute();
}

void Uart8250::start_shift(std::uint8_t byte, Instant at) {
  tsr_ = byte;
  shifting_ = true;
  if (line_ != nullptr && !loop() && line_->transmit_full()) {
    // The line cannot take it yet: the byte waits here, and so does the transmitter.
    held_ = true;
    shift_done_at_ = Instant::max();
    shift_done_.cancel();
    return;
  }
  shift_done_at_ = at + char_time_;
  shift_done_.arm(shift_done_at_);
  if (line_ != nullptr && !loop()) line_->transmit(byte, at);
}

void Uart8250::transmit_ready() {
  if (!held_ || (line_ != nullptr && line_->transmit_full())) return;
  held_ = false;
  start_shift(tsr_, now());
  recompute();
}

Instant Uart8250::receive_at() const {
  // The byte enters when it is there, the receiver is free and the previous byte's character
  // time is over, whichever comes last.
  return std::max(line_offers_at_, std::max(rx_ready_at_, rx_free_since_));
}

void Uart8250::receive_from_line(Instant now) {
  if (now > now_) now_ = now;
  const Instant at = receive_at();
  line_offers_at_ = Instant::max();  // the line offers its next byte as it hands this one over
  taking_ = true;
  const std::optional<std::uint8_t> byte = line_->take_received(now);
  taking_ = false;
  if (byte) {
    enter_rbr(*byte, std::min(at, now), {});
  } else {
    schedule_receiver();  // for what the line offers now, if anything
  }
  recompute();
}

void Uart8250::byte_offered(Instant from) {
  line_offers_at_ = from;
  if (!taking_) schedule_receiver();
}

void Uart8250::line_gone() {
  line_ = nullptr;
  if (held_) {  // nothing behind the card: the byte goes out into nothing
    held_ = false;
    start_shift(tsr_, now());
  }
  line_offers_at_ = Instant::max();
  can_receive_.cancel();
  update_modem_inputs();
  recompute();
}

void Uart8250::modem_inputs_changed() {
  // Otherwise they are sampled when MSR is read.
  if (modem_watched()) update_modem_inputs();
}

void Uart8250::enter_rbr(std::uint8_t byte, Instant at, LineErrors errors) {
  if (data_ready_) lsr_errors_ |= lsr_oe;  // the unread byte is lost
  if (errors.parity) lsr_errors_ |= lsr_pe;
  if (errors.framing) lsr_errors_ |= lsr_fe;
  if (errors.break_detected) lsr_errors_ |= lsr_bi;
  rbr_ = byte;
  data_ready_ = true;
  rx_ready_at_ = at + char_time_;
  can_receive_.cancel();  // until RBR is read
}

void Uart8250::push_received(std::uint8_t byte, LineErrors errors) {
  enter_rbr(byte, now(), errors);
  recompute();
}

// --- Registers ---

std::uint8_t Uart8250::io_read(std::uint16_t offset) {
  now();
  const bool dlab = (lcr_ & lcr_dlab) != 0;
  std::uint8_t v = 0;
  switch (offset) {
    case rbr:
      if (dlab) return dll_;
      v = rbr_;
      if (data_ready_) {
        data_ready_ = false;
        rx_free_since_ = now_;
        schedule_receiver();
      }
      break;
    case ier:
      return dlab ? dlm_ : ier_;
    case iir:
      v = iir_;
      // Reading IIR while it names the THRE interrupt clears that interrupt.
      if (v == iir_thr_empty) thre_interrupt_ = false;
      break;
    case lcr:
      return lcr_;
    case mcr:
      return mcr_;
    case lsr:
      v = line_status();
      lsr_errors_ = 0;
      // THRE clear: nothing the program can see here changes before the shift register empties.
      if ((v & lsr_thre) == 0) scheduler_.note_poll();
      break;
    case msr:
      update_modem_inputs();
      v = static_cast<std::uint8_t>(msr_inputs_ | msr_deltas_);
      msr_deltas_ = 0;
      break;
    case scr:
      return scr_;
    default:
      return IoBus::floating;
  }
  recompute();
  return v;
}

void Uart8250::io_write(std::uint16_t offset, std::uint8_t value) {
  now();
  const bool dlab = (lcr_ & lcr_dlab) != 0;
  switch (offset) {
    case thr:
      if (dlab) {
        dll_ = value;
        update_settings();
        break;
      }
      thr_ = value;  // a byte still waiting in THR is overwritten
      thr_full_ = true;
      thre_interrupt_ = false;
      if (!shifting_) {
        thr_full_ = false;
        thre_interrupt_ = true;
        start_shift(thr_, now_);
      }
      break;
    case ier:
      if (dlab) {
        dlm_ = value;
        update_settings();
        break;
      }
      ier_ = value & 0x0F;
      update_modem_inputs();
      // Enabling the THRE interrupt while THR is empty raises it at once.
      if ((ier_ & ier_etbei) != 0 && thr_empty()) thre_interrupt_ = true;
      break;
    case iir:
      break;  // the 8250 has no FIFO control register here
    case lcr:
      lcr_ = value;
      update_settings();
      break;
    case mcr:
      mcr_ = value & 0x1F;
      update_modem_outputs();
      update_modem_inputs();
      schedule_receiver();  // loop mode takes the receiver off the line, or gives it back
      break;
    case lsr:
    case msr:
      break;  // status registers: writes have no defined effect
    case scr:
      scr_ = value;
      break;
    default:
      return;
  }
  recompute();
}

void Uart8250::update_settings() {
  const LineSettings s = decode(lcr_, dll_, dlm_);
  if (s == settings_) return;
  settings_ = s;
  char_time_ = settings_.char_time();
  if (line_ != nullptr) line_->settings_changed(settings_);
}

void Uart8250::update_modem_outputs() {
  const ModemOutputs outputs = modem_outputs();
  if (outputs == reported_outputs_) return;
  reported_outputs_ = outputs;
  if (line_ != nullptr) line_->modem_outputs_changed(outputs);
}

void Uart8250::update_modem_inputs() {
  ModemInputs in;
  if (loop()) {
    in = {(mcr_ & mcr_rts) != 0, (mcr_ & mcr_dtr) != 0, (mcr_ & mcr_out1) != 0,
          (mcr_ & mcr_out2) != 0};
  } else if (line_ != nullptr) {
    in = line_->modem_inputs();
  }
  std::uint8_t bits = 0;
  if (in.cts) bits |= msr_cts;
  if (in.dsr) bits |= msr_dsr;
  if (in.ri) bits |= msr_ri;
  if (in.dcd) bits |= msr_dcd;
  const std::uint8_t changed = bits ^ msr_inputs_;
  if (changed == 0) return;
  if ((changed & msr_cts) != 0) msr_deltas_ |= msr_dcts;
  if ((changed & msr_dsr) != 0) msr_deltas_ |= msr_ddsr;
  if ((changed & msr_dcd) != 0) msr_deltas_ |= msr_ddcd;
  // TERI: only the trailing edge of the ring indicator counts.
  if ((msr_inputs_ & msr_ri) != 0 && (bits & msr_ri) == 0) msr_deltas_ |= msr_teri;
  msr_inputs_ = bits;
  recompute();
}

void Uart8250::schedule_receiver() {
  if (!receiver_listens() || line_offers_at_ == Instant::max()) {
    can_receive_.cancel();
  } else if (const Instant at = receive_at(); !can_receive_.armed() || can_receive_.at() != at) {
    can_receive_.arm(at);
  }
}

void Uart8250::recompute() {
  if ((ier_ & ier_elsi) != 0 && lsr_errors_ != 0) {
    iir_ = iir_line_status;
  } else if ((ier_ & ier_erbfi) != 0 && data_ready_) {
    iir_ = iir_received_data;
  } else if ((ier_ & ier_etbei) != 0 && thre_interrupt_) {
    iir_ = iir_thr_empty;
  } else if ((ier_ & ier_edssi) != 0 && msr_deltas_ != 0) {
    iir_ = iir_modem_status;
  } else {
    iir_ = iir_none;
  }
  // INTRPT reaches the PC's IRQ line only through the OUT2 pin, which loop mode holds inactive.
  const bool out2_pin = (mcr_ & mcr_out2) != 0 && !loop();
  const bool level = iir_ != iir_none && out2_pin;
  if (level == irq_output_) return;
  irq_output_ = level;
  if (pic_ != nullptr) pic_->set_irq(irq_, level);
}

}  // namespace pc
