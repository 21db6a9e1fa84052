// The I/O bus: which device, at which offset, answers a port, for ranges that share a block of
// eight ports, cross one, or leave part of one free; and what is left once a card is taken out.
#include "pc/io_bus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Answers every read with its tag and the offset it was given, and records writes.
class TaggedDevice final : public pc::IoDevice {
 public:
  explicit TaggedDevice(std::uint8_t tag) : tag_(tag) {}
  std::uint8_t io_read(std::uint16_t offset) override {
    return static_cast<std::uint8_t>(tag_ | offset);
  }
  void io_write(std::uint16_t offset, std::uint8_t value) override {
    writes.push_back({offset, value});
  }
  struct Write {
    std::uint16_t offset;
    std::uint8_t value;
    friend bool operator==(const Write&, const Write&) = default;
  };
  std::vector<Write> writes;

 private:
  std::uint8_t tag_;
};

TEST(IoBus, EachPortReachesItsDeviceAtItsOffset) {
  pc::IoBus bus;
  TaggedDevice pic(0x10), narrow(0x20), across(0x40), com(0x80);
  bus.map(0x20, 2, pic);     // part of the block 0x20-0x27
  bus.map(0x23, 3, narrow);  // the same block, after a gap
  bus.map(0x2E, 4, across);  // 0x2E-0x31: two blocks
  bus.map(0x2F8, 8, com);    // one whole block
  struct Case {
    std::uint16_t port;
    std::uint8_t value;
  };
  const Case cases[] = {
      {0x1F, 0xFF}, {0x20, 0x10},  {0x21, 0x11},  {0x22, 0xFF},  {0x23, 0x20},  {0x25, 0x22},
      {0x26, 0xFF}, {0x2D, 0xFF},  {0x2E, 0x40},  {0x2F, 0x41},  {0x30, 0x42},  {0x31, 0x43},
      {0x32, 0xFF}, {0x2F7, 0xFF}, {0x2F8, 0x80}, {0x2FF, 0x87}, {0x300, 0xFF}, {0xFFFF, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bus.read(c.port), c.value) << "port 0x" << std::hex << c.port;
    EXPECT_EQ(bus.mapped(c.port), c.value != pc::IoBus::floating)
        << "port 0x" << std::hex << c.port;
  }
  bus.write(0x31, 0x5A);
  bus.write(0x22, 0x01);  // nobody there: swallowed
  EXPECT_EQ(across.writes, (std::vector<TaggedDevice::Write>{{3, 0x5A}}));
  EXPECT_TRUE(pic.writes.empty());
  EXPECT_TRUE(narrow.writes.empty());
}

TEST(IoBus, AnUnmappedCardLeavesItsPortsFloatingAndItsNeighboursInPlace) {
  pc::IoBus bus;
  TaggedDevice first(0x10), second(0x20), last(0x40);
  bus.map(0x20, 2, first);
  bus.map(0x23, 3, second);
  bus.map(0xFFF8, 8, last);  // the top block
  bus.unmap(first);
  EXPECT_EQ(bus.read(0x20), pc::IoBus::floating);
  EXPECT_EQ(bus.read(0x23), 0x20) << "the other card of the block keeps its ports";
  EXPECT_EQ(bus.read(0xFFFF), 0x47);
  bus.unmap(second);
  EXPECT_FALSE(bus.mapped(0x23));
  bus.map(0x20, 8, first);  // the freed block, taken whole
  EXPECT_EQ(bus.read(0x27), 0x17);
}

}  // namespace
