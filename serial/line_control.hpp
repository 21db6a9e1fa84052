// `initserial`: the image of the UART's line control register, one stored byte, seen two ways.
// `serial_initial_char()` is the whole byte; `serial_initial_bits()` gives its fields, from the
// lowest bit up: wordlen (0-1), stopbits (2), parity (3-5), brk (6), divlatch (7). Each field
// reads and writes its bits of the stored byte in place, with a mask and a shift, so the layout
// is the register's and not whatever a compiler would pick for a bit-field.
#pragma once

#include <cstdint>

namespace dorva {

extern std::uint8_t initserial;

// One field of a byte: `width` bits from bit `shift`. Assigning keeps the low `width` bits of
// the value and leaves the byte's other bits as they are.
template <unsigned shift, unsigned width>
class ByteField {
 public:
  static constexpr std::uint8_t mask = static_cast<std::uint8_t>(((1u << width) - 1u) << shift);

  constexpr explicit ByteField(std::uint8_t& byte) : byte_(byte) {}

  constexpr operator unsigned() const { return static_cast<unsigned>(byte_ & mask) >> shift; }
  constexpr ByteField& operator=(int value) {
    const unsigned bits = (static_cast<unsigned>(value) << shift) & mask;
    byte_ = static_cast<std::uint8_t>((byte_ & ~unsigned{mask}) | bits);
    return *this;
  }
  // A field assigned from another field copies the value, not the reference.
  constexpr ByteField& operator=(const ByteField& other) {
    return *this = static_cast<int>(static_cast<unsigned>(other));
  }
  constexpr ByteField(const ByteField&) = default;

 private:
  std::uint8_t& byte_;
};

struct LineControlBits {
  constexpr explicit LineControlBits(std::uint8_t& byte)
      : wordlen(byte), stopbits(byte), parity(byte), brk(byte), divlatch(byte) {}

  ByteField<0, 2> wordlen;   // data bits - 5
  ByteField<2, 1> stopbits;  // stop bits - 1
  ByteField<3, 3> parity;    // 000 none, 001 odd, 011 even
  ByteField<6, 1> brk;       // send break
  ByteField<7, 1> divlatch;  // +0 and +1 address the divisor latch
};

inline std::uint8_t& serial_initial_char() {
  return initserial;
}
inline LineControlBits serial_initial_bits() {
  return LineControlBits(initserial);
}

}  // namespace dorva
