// The BIOS keyboard buffer: the queue of 16-bit key codes (scan code << 8 | character) that
// interrupt 0x16 serves. As on a PC it holds 15 keys; a key that finds it full is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "pc/scheduler.hpp"

namespace pc {

class BiosKeyboard {
 public:
  static constexpr std::size_t capacity = 15;

  // False when the queue is full: the key is lost (the machine sounds the bell).
  bool push(std::uint16_t code);
  // Functions 0x01 and 0x00: both skip keys that only the enhanced functions deliver (F11, F12,
  // Alt-Enter and the other Alt forms of the enhanced keyboard).
  std::optional<std::uint16_t> peek();
  std::optional<std::uint16_t> pop();

  // Armed for the next boundary when a key leaves a full queue: the event of whoever holds keys
  // back for want of room (nullptr: nobody).
  void on_room(Event* event) { room_ = event; }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == capacity; }

 private:
  void drop_enhanced_only();
  std::array<std::uint16_t, capacity> codes_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  Event* room_ = nullptr;
};

}  // namespace pc
