// The PC's I/O address space: byte-wide reads and writes routed to whatever card decodes the
// address. Devices map a contiguous range of ports and see offsets into it. A port that no device
// decodes reads 0xFF (the floating data bus pulled high) and swallows writes, as on a PC with no
// card at that address.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

// A device on the I/O bus: it sees offsets from the first port of its range.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::uint8_t io_read(std::uint16_t offset) = 0;
  virtual void io_write(std::uint16_t offset, std::uint8_t value) = 0;
};

// An interrupt request input (the 8259A's IR lines): devices drive it high or low.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void set_irq(int line, bool level) = 0;
};

class IoBus {
 public:
  static constexpr std::uint8_t floating = 0xFF;

  // Ranges must not overlap an existing mapping (asserted).
  void map(std::uint16_t first, std::uint16_t count, IoDevice& device);
  void unmap(IoDevice& device);

  std::uint8_t read(std::uint16_t port);
  void write(std::uint16_t port, std::uint8_t value);

  bool mapped(std::uint16_t port) const;

 private:
  struct Range {
    std::uint16_t first;
    std::uint16_t count;
    IoDevice* device;
  };
  const Range* find(std::uint16_t port) const;
  std::vector<Range> ranges_;  // a handful of cards: a linear scan beats any table
};

}  // namespace pc
