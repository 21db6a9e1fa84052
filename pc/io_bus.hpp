// The PC's I/O address space: byte-wide reads and writes routed to whatever card decodes the
// address. Devices map a contiguous range of ports and see offsets into it. A port that no device
// decodes reads 0xFF (the floating data bus pulled high) and swallows writes, as on a PC with no
// card at that address.
#pragma once

#include <array>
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

  std::uint8_t read(std::uint16_t port) {
    const Range* r = find(port);
    if (r == nullptr) return floating;
    return r->device->io_read(static_cast<std::uint16_t>(port - r->first));
  }
  void write(std::uint16_t port, std::uint8_t value) {
    const Range* r = find(port);
    if (r == nullptr) return;
    r->device->io_write(static_cast<std::uint16_t>(port - r->first), value);
  }

  bool mapped(std::uint16_t port) const;

 private:
  struct Range {
    std::uint16_t first;
    std::uint16_t count;
    IoDevice* device;
  };
  // Ports are looked up by blocks of eight: each block names the one range that touches it, or
  // none, or says that several do and the ranges are searched.
  static constexpr unsigned block_shift = 3;
  static constexpr std::uint8_t no_range = 0, several_ranges = 0xFF;
  const Range* find(std::uint16_t port) const {
    const std::uint8_t slot = blocks_[port >> block_shift];
    if (slot == no_range) return nullptr;
    if (slot == several_ranges) return search(port);
    const Range& r = ranges_[slot - 1u];
    return port >= r.first && port - r.first < r.count ? &r : nullptr;
  }
  const Range* search(std::uint16_t port) const;
  void index_blocks();
  std::vector<Range> ranges_;
  std::array<std::uint8_t, (0x10000 >> block_shift)> blocks_{};  // 1 + index into ranges_
};

}  // namespace pc
