#include "host/telnet/telnet_codec.hpp"

namespace host {

using namespace telnet;

void TelnetCodec::reset() {
  state_ = State::data;
  sb_size_ = 0;
  sb_overflow_ = false;
  local_.fill(Side::no);
  remote_.fill(Side::no);
  refused_local_.fill(false);
  refused_remote_.fill(false);
  answered_local_.fill(0);
  answered_remote_.fill(0);
  com_port_refused_ = false;
  sent_.reset();
  sent_modem_.reset();
  flow_sent_ = false;
  modem_.reset();
}

void TelnetCodec::start(std::string& out) {
  reset();
  auto offer = [&](std::uint8_t command, std::uint8_t option) {
    (command == will ? local_ : remote_)[option] = Side::asked;
    out += {static_cast<char>(iac), static_cast<char>(command), static_cast<char>(option)};
  };
  offer(will, binary);
  offer(do_, binary);
  offer(will, suppress_go_ahead);
  offer(do_, suppress_go_ahead);
  if (rfc2217_) offer(will, com_port);
}

bool TelnetCodec::accept_local(std::uint8_t option) const {
  return option == binary || option == suppress_go_ahead || (rfc2217_ && option == com_port);
}

bool TelnetCodec::accept_remote(std::uint8_t option) const {
  return option == binary || option == suppress_go_ahead || option == echo ||
         (rfc2217_ && option == com_port);
}

void TelnetCodec::negotiate(std::uint8_t command, std::uint8_t option, std::string& out) {
  auto reply = [&](std::uint8_t answer) {
    out += {static_cast<char>(iac), static_cast<char>(answer), static_cast<char>(option)};
  };
  const bool about_us = command == do_ || command == dont;
  Side& side = about_us ? local_[option] : remote_[option];
  bool& refused = about_us ? refused_local_[option] : refused_remote_[option];
  std::uint8_t& answered = about_us ? answered_local_[option] : answered_remote_[option];
  const bool enable = command == do_ || command == will;
  // A state already in force is not answered (RFC 1143). A server that keeps turning an option
  // on and off is looping: past its first few changes, it is neither answered nor let turn the
  // option on, and what it turns off stays off.
  if (side == (enable ? Side::yes : Side::no)) return;
  const bool answer = side == (enable ? Side::no : Side::yes);
  const bool looping = answered == max_answered_changes;
  const bool accepted =
      !enable || side == Side::asked || (about_us ? accept_local(option) : accept_remote(option));
  if (!accepted) {
    if (!refused) reply(about_us ? wont : dont);
    refused = true;
    return;
  }
  if (answer && looping && enable) return;
  if (answer && !looping) {
    reply(enable ? (about_us ? will : do_) : (about_us ? wont : dont));
    ++answered;
  }
  side = enable ? Side::yes : Side::no;
  if (about_us && option == com_port) {
    com_port_refused_ = !enable;
    // Agreed again within a connection, the far port still has what it was given.
    if (enable) flush_settings(out);
  }
}

void TelnetCodec::receive(const std::uint8_t* bytes, std::size_t n, std::string& data,
                          std::string& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case State::data:
        if (b == iac)
          state_ = State::iac;
        else
          data.push_back(static_cast<char>(b));
        break;
      case State::iac:
        state_ = State::data;
        if (b == iac) {
          data.push_back(static_cast<char>(b));
        } else if (b >= will && b <= dont) {
          command_ = b;
          state_ = State::option;
        } else if (b == sb) {
          state_ = State::sb_option;
        }
        // Any other command (NOP, data mark, break, go ahead, a stray SE) means nothing here.
        break;
      case State::option:
        negotiate(command_, b, out);
        state_ = State::data;
        break;
      case State::sb_option:
        sb_option_ = b;
        sb_size_ = 0;
        sb_overflow_ = false;
        state_ = b == iac ? State::sb_iac : State::sb_data;
        break;
      case State::sb_data:
        if (b == iac) {
          state_ = State::sb_iac;
        } else if (sb_size_ < sb_.size()) {
          sb_[sb_size_++] = b;
        } else {
          sb_overflow_ = true;
        }
        break;
      case State::sb_iac:
        if (b == se) {
          subnegotiation_end();
          state_ = State::data;
        } else if (b == iac) {
          if (sb_size_ < sb_.size())
            sb_[sb_size_++] = b;
          else
            sb_overflow_ = true;
          state_ = State::sb_data;
        } else {
          // IAC and a command inside a subnegotiation: the subnegotiation is broken off there,
          // and the command is read as one.
          state_ = State::iac;
          --i;
        }
        break;
    }
  }
}

void TelnetCodec::subnegotiation_end() {
  if (sb_option_ != com_port || sb_overflow_ || sb_size_ == 0) return;
  const std::uint8_t command = sb_[0];
  if (command == server_offset + notify_modemstate && sb_size_ == 2) {
    // The modem state byte has the layout of the 8250's modem status register.
    const std::uint8_t m = sb_[1];
    modem_ = pc::ModemInputs{.cts = (m & 0x10) != 0,
                             .dsr = (m & 0x20) != 0,
                             .ri = (m & 0x40) != 0,
                             .dcd = (m & 0x80) != 0};
    ++modem_notifications_;
  }
  // The server's answers to SET-BAUDRATE and the rest, and its line state: nothing waits for
  // them, and the line's errors are not carried (the server's UART has them, not ours).
}

void TelnetCodec::send_command(std::uint8_t command, const std::uint8_t* value, std::size_t n,
                               std::string& out) {
  out += {static_cast<char>(iac), static_cast<char>(sb), static_cast<char>(com_port),
          static_cast<char>(command)};
  for (std::size_t i = 0; i < n; ++i) encode(value[i], out);
  out += {static_cast<char>(iac), static_cast<char>(se)};
}

void TelnetCodec::send_control(std::uint8_t value, std::string& out) {
  send_command(set_control, &value, 1, out);
}

namespace {

std::uint8_t parity_code(pc::Parity parity) {
  switch (parity) {
    case pc::Parity::none:
      return 1;
    case pc::Parity::odd:
      return 2;
    case pc::Parity::even:
      return 3;
    case pc::Parity::mark:
      return 4;
    case pc::Parity::space:
      return 5;
  }
  return 1;
}

std::uint8_t stop_code(pc::StopBits stop) {
  switch (stop) {
    case pc::StopBits::one:
      return 1;
    case pc::StopBits::two:
      return 2;
    case pc::StopBits::one_and_half:
      return 3;
  }
  return 1;
}

}  // namespace

void TelnetCodec::flush_settings(std::string& out) {
  if (!rfc2217_ || !com_port_agreed()) return;
  if (!flow_sent_) {
    send_control(1, out);  // no flow control: the 8250 has none of its own
    flow_sent_ = true;
  }
  if (wanted_) {
    const pc::LineSettings& w = *wanted_;
    const pc::LineSettings* s = sent_ ? &*sent_ : nullptr;
    if (!s || s->bits_per_second() != w.bits_per_second()) {
      const std::uint32_t rate = w.bits_per_second();
      const std::uint8_t value[4] = {
          static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
          static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
      send_command(set_baudrate, value, 4, out);
    }
    if (!s || s->data_bits != w.data_bits) send_command(set_datasize, &w.data_bits, 1, out);
    if (!s || s->parity != w.parity) {
      const std::uint8_t code = parity_code(w.parity);
      send_command(set_parity, &code, 1, out);
    }
    if (!s || s->stop_bits != w.stop_bits) {
      const std::uint8_t code = stop_code(w.stop_bits);
      send_command(set_stopsize, &code, 1, out);
    }
    if (!s || s->break_on != w.break_on) send_control(w.break_on ? 5 : 6, out);
    sent_ = w;
  }
  if (wanted_modem_) {
    const pc::ModemOutputs& w = *wanted_modem_;
    if (!sent_modem_ || sent_modem_->dtr != w.dtr) send_control(w.dtr ? 8 : 9, out);
    if (!sent_modem_ || sent_modem_->rts != w.rts) send_control(w.rts ? 11 : 12, out);
    sent_modem_ = w;
  }
}

void TelnetCodec::settings(const pc::LineSettings& settings, std::string& out) {
  wanted_ = settings;
  flush_settings(out);
}

void TelnetCodec::modem_outputs(pc::ModemOutputs outputs, std::string& out) {
  wanted_modem_ = outputs;
  flush_settings(out);
}

}  // namespace host
