// The BIOS keyboard buffer as a ring of 15 codes: the BIOS keeps 16 slots and one stays free to
// tell a full ring from an empty one, so the 16th key is refused with the bell.
#include "pc/keyboard.hpp"

#include "pc/keys.hpp"

namespace pc {

bool BiosKeyboard::push(std::uint16_t code) {
  if (full()) return false;
  codes_[(head_ + count_) % capacity] = code;
  ++count_;
  return true;
}

// Functions 0x00/0x01 throw away F11/F12 codes at the head of the buffer before they look at it,
// so those keys never reach a program that uses only the original functions.
void BiosKeyboard::drop_enhanced_only() {
  if (count_ == capacity && room_ != nullptr && enhanced_only(codes_[head_]))
    room_->arm(Instant::min());
  while (count_ > 0 && enhanced_only(codes_[head_])) {
    head_ = (head_ + 1) % capacity;
    --count_;
  }
}

std::optional<std::uint16_t> BiosKeyboard::peek() {
  drop_enhanced_only();
  if (count_ == 0) return std::nullopt;
  return codes_[head_];
}

std::optional<std::uint16_t> BiosKeyboard::pop() {
  drop_enhanced_only();
  if (count_ == 0) return std::nullopt;
  const std::uint16_t code = codes_[head_];
  if (count_ == capacity && room_ != nullptr) room_->arm(Instant::min());
  head_ = (head_ + 1) % capacity;
  --count_;
  return code;
}

}  // namespace pc
