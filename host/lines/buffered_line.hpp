// What every line on a host fd (a serial device, a socket) shares: one receive path and one
// transmit queue, so that no line computes room, offers or takes on its own.
//
// Receiving: the line asks receive() to read; the read goes into the paced receiver's room, all
// of it, and never more: what does not fit stays in the kernel, where the sender is held back
// (by the pty, the tty's flow or TCP). What came is offered to the UART from here and taken from
// here at the line's pace (paced_receiver.hpp). While the room is full or a hold runs, the line
// does not read: it asks wants_input() when it sets its fd's interest, and resume_reading() is
// called when that may have changed (the hold's end, room again after the UART took a byte).
//
// Sending: what the UART sends goes into the transmit queue (transmit_queue.hpp), written with
// one write per POLLOUT of all that is owed. While it is full the UART holds its byte
// (transmit_full) and the program waits; after a write that made room the UART is told
// (wrote()).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "host/lines/line_context.hpp"
#include "host/lines/paced_receiver.hpp"
#include "host/lines/transmit_queue.hpp"
#include "pc/serial_line.hpp"

namespace host {

// What one read brought: `got` as read() or recv() returned it (bytes read, 0 at the end, -1 with
// errno set), and `data` the bytes of it for the UART, at the start of the room (a telnet line
// keeps its commands out: data <= got).
struct ReadResult {
  long got = 0;
  std::size_t data = 0;
};

class BufferedLine : public pc::SerialLine {
 public:
  std::optional<std::uint8_t> take_received(pc::Instant now) override {
    const std::optional<std::uint8_t> byte = rx_.take(now);
    if (byte) offer(rx_.next_due());
    return byte;
  }
  bool transmit_full() const final { return tx_.full(); }

  const PacedReceiver& receiver() const { return rx_; }
  const TransmitQueue& transmit_queue() const { return tx_; }
  std::size_t buffered() const { return rx_.size(); }

 protected:
  BufferedLine(const LineContext& context, std::size_t transmit_capacity);

  // One read, when there is room: `read(room)` reads at most room.size() bytes into it and says
  // what came (ReadResult). Nothing when the room is full: then no read is made.
  template <class Read>
  std::optional<long> receive(Read&& read, std::optional<pc::Duration> char_time) {
    const std::span<std::uint8_t> room = rx_.room();
    if (room.empty()) return std::nullopt;
    const ReadResult result = read(room);
    if (result.got > 0) {
      const bool was_empty = rx_.size() == 0;
      rx_.received(result.data, char_time);
      if (was_empty && result.data > 0) offer(rx_.next_due());
    }
    return result.got;
  }
  // Whether the line reads its fd now: room, and no hold.
  bool wants_input() const { return rx_.reading(); }
  // What is in hand goes (the device or the connection is gone): nothing more is offered.
  void drop_received() {
    rx_.clear();
    offer_none();
  }

  // One write of what is owed (TransmitQueue::write_once); the UART is told when it made room.
  template <class Write>
  long write_pending(Write&& write) {
    const bool was_full = tx_.full();
    const long n = tx_.write_once(write);
    if (was_full && !tx_.full()) transmit_resumed();
    return n;
  }
  // What is owed is dropped with the fd it was owed to; a UART held by it goes on.
  void drop_pending() {
    const bool was_full = tx_.full();
    tx_.clear();
    if (was_full) transmit_resumed();
  }

  // The UART reports its power-on state when the line is attached; that is not programming.
  // Keeps what the UART is set to; true for that first report.
  bool note_settings(const pc::LineSettings& settings) {
    const bool power_on = !power_on_;
    if (power_on) power_on_ = settings;
    settings_ = settings;
    return power_on;
  }
  // The UART's character time as last reported, for the pacing of what arrives; nothing before.
  std::optional<pc::Duration> char_time() const {
    if (!settings_) return std::nullopt;
    return settings_->char_time();
  }

  // Reading may go on (the hold is over, or there is room again): the line sets its fd's
  // interest, and at a hold's end may read at once; true when bytes came in for the machine.
  virtual bool resume_reading(bool hold_over) = 0;

  PacedReceiver rx_;
  TransmitQueue tx_;
  std::optional<pc::LineSettings> power_on_;  // what the UART reported when attached
  std::optional<pc::LineSettings> settings_;  // what it is set to now
};

}  // namespace host
