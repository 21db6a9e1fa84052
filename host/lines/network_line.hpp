// A UART's line on a network serial port: a telnet connection with the COM-PORT-OPTION
// (rfc2217://HOST:PORT, see TelnetCodec), or raw TCP (socket://HOST:PORT, bytes only).
//
// It is one more source on the live machine's single poll(): the socket is non-blocking, a
// connect in progress is watched for POLLOUT, and nothing here ever waits. The address is
// looked up once, before the screen is taken; every connect after that goes to it.
//
// A connection that fails or drops is a lost device: the UART keeps running on a quiet line
// (what it sends goes nowhere) and the user is told; the line tries again after a back-off that
// starts at `first_retry` and doubles up to `longest_retry` (reconnect.hpp), so a server that is
// back is reached within that, and one that accepts and drops at once is not hammered. Once
// connected, the UART's rate, frame, break, DTR and RTS go to the far port again (rfc2217), and the
// UART notices nothing but a pause in what arrived.
//
// Reception is paced as a device's is, through the lines' one receive path (buffered_line.hpp):
// one recv() of at most the room there is, decoded in place, held in a bounded buffer, the clock
// set back to when its oldest byte came in, the UART takes it a byte per character time, and the
// socket is left unread for a while after each read. While the buffer is full, or the server is
// not taking what we owe it, the socket is not read, so the server is held back by TCP instead
// of dorva's memory growing or a byte being lost. What the UART sends waits in the one transmit
// queue until the server takes it; while that is full the UART holds its byte. Telnet
// commands, which the UART never takes, are read at the same pace (command_pace.hpp): a server
// that sends nothing else is read a buffer at a time, a character time for each byte.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lines/buffered_line.hpp"
#include "host/lines/line_context.hpp"
#include "host/lines/reconnect.hpp"
#include "host/ports/port_wiring.hpp"
#include "host/telnet/command_pace.hpp"
#include "host/telnet/telnet_codec.hpp"
#include "pc/serial_line.hpp"

namespace host {

struct NetworkAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// The addresses of `wiring`'s HOST and PORT (a name is looked up, blocking: call it before the
// screen is taken); empty and `error` when there are none.
std::vector<NetworkAddress> resolve(const PortWiring& wiring, std::string& error);

class NetworkLine final : public BufferedLine {
 public:
  static constexpr std::size_t receive_capacity = PacedReceiver::capacity;
  static constexpr std::size_t transmit_capacity = 64 * 1024;
  static constexpr pc::Duration first_retry = std::chrono::milliseconds(100);
  static constexpr pc::Duration longest_retry = std::chrono::seconds(1);
  static constexpr pc::Duration connect_timeout = std::chrono::seconds(3);

  // Registers its socket, its hold and its retries with `context`, and starts connecting at once.
  NetworkLine(int com, const PortWiring& wiring, std::vector<NetworkAddress> addresses,
              const LineContext& context);
  ~NetworkLine() override;
  NetworkLine(const NetworkLine&) = delete;
  NetworkLine& operator=(const NetworkLine&) = delete;

  // SerialLine
  void transmit(std::uint8_t byte, pc::Instant at) override;
  void settings_changed(const pc::LineSettings& settings) override;
  void modem_outputs_changed(pc::ModemOutputs outputs) override;
  pc::ModemInputs modem_inputs() const override { return modem_in_; }

  bool connected() const { return state_ == State::connected; }
  // When the next connect is tried (or a connect in progress given up), if one is due.
  std::optional<pc::Instant> next_retry() const { return retry_.due(); }

 private:
  enum class State { waiting, connecting, connected };

  void on_ready(short revents);
  void on_ready_at(short revents);
  void on_due(pc::Instant now);
  void update_interest();
  void connect_next();
  void connected_now();
  void fail(int error_number, const char* what);
  bool resume_reading(bool hold_over) override;
  void read_socket();
  void flush();
  void queue_replies();  // what the codec made for the server joins the transmit queue
  // The bytes read, in place: what is for the UART moves to the front; returns how many.
  std::size_t decode(std::span<std::uint8_t> bytes);
  pc::Duration pace_char_time() const;  // the commands' pace: the UART's, or its power-on rate
  std::string name() const;

  int com_;
  PortWiring wiring_;
  bool rfc2217_;
  std::vector<NetworkAddress> addresses_;
  std::size_t next_address_ = 0;
  LiveClock& clock_;
  Notices& notices_;
  TelnetCodec codec_;

  State state_ = State::waiting;
  int fd_ = -1;
  bool ever_connected_ = false;
  bool told_lost_ = false;

  bool told_refused_ = false;
  pc::ModemInputs modem_in_{};

  std::string scratch_;  // what the codec makes: data for the UART, replies for the server
  std::string replies_;
  FdWatch watch_;
  Reconnect retry_;
  CommandPace command_pace_;
  pc::Event command_paid_;  // reading goes on when the commands read are paid for
};

}  // namespace host
