// The telnet side of a network serial port, with the COM-PORT-OPTION (RFC 2217): a pure state
// machine, no sockets. Bytes from the server go in and come out as the line's data, the replies
// the negotiation needs, and the far port's modem state; the UART's settings go in and come out
// as the commands that set the far port.
//
// Data passes both ways unchanged in binary mode (0xFF doubled out and undoubled in, CR as it
// is); dorva asks for binary both ways at the start and never leaves it, whatever the server
// answers. Negotiation follows the rule that keeps two ends from looping (only a change of state
// is answered), and an option refused is refused once: a server that repeats itself gets no
// more than one answer for each change it asks for, and a server that keeps turning an option
// on and off gets answers for its first few changes and then none (the option then stays off
// once it is turned off).
// The settings go to the far port once a connection; the option agreed again gets only what
// changed since. What arrives inside a subnegotiation is kept
// only for the COM-PORT-OPTION and only as far as its longest command; the rest is skipped up to
// IAC SE. Nothing of the negotiation ever reaches the data.
//
// Settings are sent once the server has agreed to the COM-PORT-OPTION (DO COM-PORT-OPTION), all
// of them then, and afterwards each one as it changes; no answer is waited for, so a server that
// ignores them (ser2net on a pty) never holds the line up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pc/serial_line.hpp"

namespace host {

namespace telnet {
constexpr std::uint8_t se = 240, nop = 241, sb = 250, will = 251, wont = 252, do_ = 253, dont = 254,
                       iac = 255;
constexpr std::uint8_t binary = 0, echo = 1, suppress_go_ahead = 3, com_port = 44;
// COM-PORT-OPTION commands, client to server; the server's answers add 100.
constexpr std::uint8_t set_baudrate = 1, set_datasize = 2, set_parity = 3, set_stopsize = 4,
                       set_control = 5, notify_linestate = 6, notify_modemstate = 7;
constexpr std::uint8_t server_offset = 100;
}  // namespace telnet

class TelnetCodec {
 public:
  // rfc2217: offer the COM-PORT-OPTION and send settings; false: plain telnet in binary mode.
  explicit TelnetCodec(bool rfc2217 = true) : rfc2217_(rfc2217) { reset(); }

  // A new connection: the negotiation starts afresh and every setting is owed again. The opening
  // offers go to `out`.
  void start(std::string& out);

  // Bytes from the server. Data goes to `data`, replies to `out`.
  void receive(const std::uint8_t* bytes, std::size_t n, std::string& data, std::string& out);

  // One byte of data for the server.
  static void encode(std::uint8_t byte, std::string& out) {
    out.push_back(static_cast<char>(byte));
    if (byte == telnet::iac) out.push_back(static_cast<char>(byte));
  }

  // What the UART is programmed with now; what the server must hear of it goes to `out`.
  void settings(const pc::LineSettings& settings, std::string& out);
  void modem_outputs(pc::ModemOutputs outputs, std::string& out);

  bool com_port_agreed() const { return local_[telnet::com_port] == Side::yes; }
  bool com_port_refused() const { return com_port_refused_; }
  // The far port's CTS, DSR, RI and DCD as last notified; nothing until a notification came.
  std::optional<pc::ModemInputs> modem_inputs() const { return modem_; }
  std::uint64_t modem_notifications() const { return modem_notifications_; }

 private:
  enum class Side : std::uint8_t { no, yes, asked };
  enum class State : std::uint8_t { data, iac, option, sb_option, sb_data, sb_iac };

  void reset();
  void negotiate(std::uint8_t command, std::uint8_t option, std::string& out);
  void subnegotiation_end();
  void flush_settings(std::string& out);
  void send_command(std::uint8_t command, const std::uint8_t* value, std::size_t n,
                    std::string& out);
  void send_control(std::uint8_t value, std::string& out);
  bool accept_local(std::uint8_t option) const;
  bool accept_remote(std::uint8_t option) const;

  static constexpr std::size_t sb_capacity = 8;  // the longest command kept: 4-byte rate + its 1
  // Changes of one option answered on one connection: a server past them is looping.
  static constexpr std::uint8_t max_answered_changes = 8;

  bool rfc2217_;
  State state_ = State::data;
  std::uint8_t command_ = 0;  // WILL/WONT/DO/DONT waiting for its option
  std::uint8_t sb_option_ = 0;
  std::array<std::uint8_t, sb_capacity> sb_{};
  std::size_t sb_size_ = 0;
  bool sb_overflow_ = false;

  std::array<Side, 256> local_{};   // what we do (WILL / WONT)
  std::array<Side, 256> remote_{};  // what the server does (DO / DONT)
  std::array<bool, 256> refused_local_{};
  std::array<bool, 256> refused_remote_{};
  std::array<std::uint8_t, 256> answered_local_{};
  std::array<std::uint8_t, 256> answered_remote_{};
  bool com_port_refused_ = false;

  std::optional<pc::LineSettings> wanted_;
  std::optional<pc::ModemOutputs> wanted_modem_;
  std::optional<pc::LineSettings> sent_;
  std::optional<pc::ModemOutputs> sent_modem_;
  bool flow_sent_ = false;

  std::optional<pc::ModemInputs> modem_;
  std::uint64_t modem_notifications_ = 0;
};

}  // namespace host
