// What a line owes its fd (a serial device, a socket): the bytes the UART sent that the fd has
// not taken yet, in order, in one contiguous run, so that each POLLOUT is answered by one write()
// of all of it and the fd takes what it can.
//
// Full is a limit the UART sees (SerialLine::transmit_full): at `capacity` the line says so, the
// UART holds its next byte and the program waits in its transmitter wait, so a device or server
// that stops taking bytes holds the keys back instead of losing them. What a line adds of its own
// (a telnet reply, an escaped 0xFF) is always taken, past the limit if need be: the UART's byte
// that filled the queue is never refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace host {

class TransmitQueue {
 public:
  explicit TransmitQueue(std::size_t capacity) : capacity_(capacity) {}

  bool empty() const { return begin_ == bytes_.size(); }
  std::size_t size() const { return bytes_.size() - begin_; }
  bool full() const { return size() >= capacity_; }
  std::size_t capacity() const { return capacity_; }

  void push(std::uint8_t byte) { bytes_.push_back(byte); }
  void append(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void clear();

  // What is owed, oldest first.
  std::span<const std::uint8_t> pending() const { return {bytes_.data() + begin_, size()}; }

  // One write of all that is owed: `write(data, size)` returns what the fd took, or -1 with errno
  // set. Returns what it returned; what the fd did not take stays, in order.
  template <class Write>
  long write_once(Write&& write) {
    if (empty()) return 0;
    const long n = static_cast<long>(write(bytes_.data() + begin_, size()));
    if (n > 0) consumed(static_cast<std::size_t>(n));
    return n;
  }

 private:
  void consumed(std::size_t n);

  std::size_t capacity_;
  std::vector<std::uint8_t> bytes_;
  std::size_t begin_ = 0;
};

}  // namespace host
