// The formatter and the key scanner behind cprintf, cscanf and format_string. Formats reaching
// here have been checked against their arguments when the program was compiled, so the argument
// list always fits the conversions.
#include <array>
#include <cstring>
#include <span>

#include "pc/runtime/format.hpp"

namespace pc {

namespace format_detail {
// Never called while running: only a bad format in a constant evaluation reaches them.
void format_error_unknown_or_unsupported_conversion() {}
void format_error_argument_type_does_not_match_conversion() {}
void format_error_too_few_arguments() {}
void format_error_too_many_arguments() {}
}  // namespace format_detail

namespace {

using format_detail::Conversion;

// Counts what the formatter produces and hands it to the sink a buffer at a time, so that one
// call's bytes mostly reach the sink in one piece.
class CountingSink {
 public:
  explicit CountingSink(ByteSink& sink) : sink_(sink) {}
  void put(std::uint8_t byte) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = byte;
  }
  void put_char(char c) { put(static_cast<std::uint8_t>(c)); }
  void repeat(char c, int n) {
    for (int i = 0; i < n; ++i) put_char(c);
  }
  void flush() {
    sink_.write(std::span<const std::uint8_t>(buffer_.data(), used_));
    flushed_ += used_;
    used_ = 0;
  }
  int count() const { return static_cast<int>(flushed_ + used_); }

 private:
  ByteSink& sink_;
  std::array<std::uint8_t, 64> buffer_;
  std::size_t used_ = 0;
  std::size_t flushed_ = 0;
};

void format_integer(CountingSink& out, const Conversion& conv, std::uint32_t bits) {
  // DOS widths: without 'l' the value is a 16-bit int.
  std::uint32_t magnitude = 0;
  bool negative = false;
  const bool is_signed = conv.conversion == 'd' || conv.conversion == 'i';
  if (is_signed) {
    const std::int64_t v = conv.is_long ? std::int64_t{static_cast<std::int32_t>(bits)}
                                        : std::int64_t{static_cast<std::int16_t>(bits & 0xFFFFu)};
    negative = v < 0;
    magnitude = static_cast<std::uint32_t>(negative ? -v : v);
  } else {
    magnitude = conv.is_long ? bits : (bits & 0xFFFFu);
  }

  const bool hex = conv.conversion == 'x' || conv.conversion == 'X';
  const char* digit_chars = conv.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[16];
  int n = 0;
  if (!(magnitude == 0 && conv.precision == 0)) {  // "%.0d" of 0 prints no digit
    // Two loops with constant bases: shifts and multiplications instead of a division per digit.
    if (hex) {
      do {
        digits[n++] = digit_chars[magnitude % 16u];
        magnitude /= 16u;
      } while (magnitude != 0);
    } else {
      do {
        digits[n++] = digit_chars[magnitude % 10u];
        magnitude /= 10u;
      } while (magnitude != 0);
    }
  }

  char prefix[2];
  int prefix_len = 0;
  if (is_signed) {
    if (negative)
      prefix[prefix_len++] = '-';
    else if (conv.plus)
      prefix[prefix_len++] = '+';
    else if (conv.space)
      prefix[prefix_len++] = ' ';
  } else if (hex && conv.alt && n > 0 && !(n == 1 && digits[0] == '0')) {
    prefix[prefix_len++] = '0';
    prefix[prefix_len++] = conv.conversion;
  }

  const int precision_zeros = conv.precision > n ? conv.precision - n : 0;
  const int body = prefix_len + precision_zeros + n;
  const int pad = conv.width > body ? conv.width - body : 0;
  const bool zero_pad = conv.zero && !conv.left && conv.precision < 0;

  if (!conv.left && !zero_pad) out.repeat(' ', pad);
  for (int i = 0; i < prefix_len; ++i) out.put_char(prefix[i]);
  if (zero_pad) out.repeat('0', pad);
  out.repeat('0', precision_zeros);
  while (n > 0) out.put_char(digits[--n]);
  if (conv.left) out.repeat(' ', pad);
}

// A planned format's integer field ("%i", "%3i", "%2x": no flags, no precision, a DOS int, a
// width of at most 9), written at `p`, right-aligned in blanks; returns its end. It takes at most
// nine bytes from `p`: the blanks go down as one block of eight and the sign and digits over them.

[[gnu::always_inline]] inline std::uint8_t* put_plain_integer(std::uint8_t* p, char conversion,
                                                              int width, std::uint32_t bits) {
  std::uint32_t magnitude = bits & 0xFFFFu;
  bool negative = false;
  int digits = 0;
  const bool hex = conversion == 'x' || conversion == 'X';
  if (hex) {
    digits = magnitude < 0x10u ? 1 : magnitude < 0x100u ? 2 : magnitude < 0x1000u ? 3 : 4;
  } else {
    if (conversion != 'u') {
      const auto value = static_cast<std::int16_t>(magnitude);
      negative = value < 0;
      magnitude = static_cast<std::uint32_t>(negative ? -std::int32_t{value} : std::int32_t{value});
    }
    digits = magnitude < 10u      ? 1
             : magnitude < 100u   ? 2
             : magnitude < 1000u  ? 3
             : magnitude < 10000u ? 4
                                  : 5;
  }
  const int length = digits + (negative ? 1 : 0);
  std::memset(p, ' ', 8);  // the most a field of width 9 can need
  if (width > length) p += width - length;
  if (negative) *p++ = '-';
  std::uint8_t* const end = p + digits;
  std::uint8_t* d = end;
  if (hex) {
    const char* digit_chars = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      *--d = static_cast<std::uint8_t>(digit_chars[magnitude % 16u]);
      magnitude /= 16u;
    } while (d != p);
  } else {
    do {
      *--d = static_cast<std::uint8_t>('0' + magnitude % 10u);
      magnitude /= 10u;
    } while (d != p);
  }
  return end;
}

void format_string_arg(CountingSink& out, const Conversion& conv, const char* s) {
  if (s == nullptr) s = "(null)";
  int len = 0;
  while (s[len] != '\0' && (conv.precision < 0 || len < conv.precision)) ++len;
  const int pad = conv.width > len ? conv.width - len : 0;
  if (!conv.left) out.repeat(' ', pad);
  for (int i = 0; i < len; ++i) out.put_char(s[i]);
  if (conv.left) out.repeat(' ', pad);
}

}  // namespace

int format_to(ByteSink& sink, std::string_view format, std::span<const FormatArg> args) {
  CountingSink out(sink);
  std::size_t arg = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out.put_char(format[i++]);
      continue;
    }
    Conversion conv;
    i = format_detail::parse_printf_conversion(format, i, conv);
    switch (conv.conversion) {
      case '%':
        out.put_char('%');
        break;
      case 'c': {
        const int pad = conv.width > 1 ? conv.width - 1 : 0;
        if (!conv.left) out.repeat(' ', pad);
        out.put(static_cast<std::uint8_t>(args[arg++].bits & 0xFFu));
        if (conv.left) out.repeat(' ', pad);
        break;
      }
      case 's':
        format_string_arg(out, conv, args[arg++].str);
        break;
      default:
        format_integer(out, conv, args[arg++].bits);
        break;
    }
  }
  out.flush();
  return out.count();
}

namespace {

// A planned format's bytes written to `out`, which has room for planned_output_room of them;
// returns how many there are.
std::size_t format_planned(std::uint8_t* out, std::string_view format,
                           const format_detail::FormatPlan& plan, std::span<const FormatArg> args) {
  // No room to check: the plan's fields and runs fit planned_output_room by its own limits.
  std::uint8_t* p = out;
  std::size_t arg = 0;
  for (std::size_t i = 0; i < plan.count; ++i) {
    const format_detail::FormatStep& step = plan.steps[i];
    if (step.conversion == 0) {
      std::memcpy(p, format.data() + step.offset, step.length);
      p += step.length;
    } else {
      p = put_plain_integer(p, step.conversion, step.width, args[arg++].bits);
    }
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

int format_to(ByteSink& sink, std::string_view format, const format_detail::FormatPlan& plan,
              std::span<const FormatArg> args) {
  if (plan.count == 0) return format_to(sink, format, args);
  std::array<std::uint8_t, format_detail::planned_output_room> bytes;
  const std::size_t size = format_planned(bytes.data(), format, plan, args);
  sink.write(std::span<const std::uint8_t>(bytes.data(), size));
  return static_cast<int>(size);
}

namespace {

struct ScannedNumber {
  bool stored = false;  // at least one digit came
  std::uint32_t value = 0;
};

int digit_value(std::uint8_t ch, std::uint32_t base) {
  int d = -1;
  if (ch >= '0' && ch <= '9')
    d = ch - '0';
  else if (ch >= 'a' && ch <= 'f')
    d = ch - 'a' + 10;
  else if (ch >= 'A' && ch <= 'F')
    d = ch - 'A' + 10;
  return d >= 0 && static_cast<std::uint32_t>(d) < base ? d : -1;
}

// One number, key by key: white space before it skipped, an optional sign, then digits until the
// first key that is not one. Every key read is echoed except one without a character code, which
// ends the entry silently. The key that ends the entry is consumed.
ScannedNumber scan_number(KeySource& keys, ByteSink& echo, char conversion) {
  std::uint32_t base = conversion == 'i' ? 0 : 10;  // 0: "%i" decides from the first digits
  bool sign_seen = false;
  bool negative = false;
  bool may_take_hex_prefix = false;
  ScannedNumber result;
  for (;;) {
    const auto ch = static_cast<std::uint8_t>(keys.next_key() & 0xFFu);
    if (ch == 0) break;  // function, cursor and Alt keys
    echo.put(ch);
    const bool before_number = !result.stored && !sign_seen;
    if (before_number && format_detail::scan_space(static_cast<char>(ch))) continue;
    if (before_number && (ch == '+' || ch == '-')) {
      sign_seen = true;
      negative = ch == '-';
      continue;
    }
    if (base == 0) {
      // "%i": 0x... is hexadecimal, 0... octal, anything else decimal.
      if (ch == '0') {
        base = 8;
        may_take_hex_prefix = true;
        result.stored = true;
        continue;
      }
      base = 10;
    }
    if (may_take_hex_prefix) {
      may_take_hex_prefix = false;
      if (ch == 'x' || ch == 'X') {
        base = 16;
        continue;
      }
    }
    const int d = digit_value(ch, base);
    if (d < 0) break;
    result.value = result.value * base + static_cast<std::uint32_t>(d);  // modulo 2^32
    result.stored = true;
  }
  if (negative) result.value = 0u - result.value;
  return result;
}

void store(const ScanArg& arg, bool is_long, std::uint32_t value) {
  using format_detail::ScanStore;
  const auto as16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  switch (arg.store) {
    case ScanStore::uint32:
      *static_cast<std::uint32_t*>(arg.target) = value;
      break;
    case ScanStore::int32:
      *static_cast<std::int32_t*>(arg.target) = static_cast<std::int32_t>(value);
      break;
    case ScanStore::uint16:
      *static_cast<std::uint16_t*>(arg.target) = static_cast<std::uint16_t>(value);
      break;
    case ScanStore::int16:
      *static_cast<std::int16_t*>(arg.target) = as16;
      break;
    case ScanStore::plain_int:
      *static_cast<int*>(arg.target) =
          is_long ? static_cast<int>(static_cast<std::int32_t>(value)) : as16;
      break;
    case ScanStore::none:
      break;
  }
}

}  // namespace

int scan_keys(KeySource& keys, ByteSink& echo, std::string_view format,
              std::span<const ScanArg> args) {
  int stored = 0;
  std::size_t arg = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format_detail::scan_space(format[i])) {
      ++i;  // each conversion skips leading white space itself
      continue;
    }
    char conversion = 0;
    bool is_long = false;
    i = format_detail::parse_scanf_conversion(format, i, conversion, is_long);
    const ScannedNumber n = scan_number(keys, echo, conversion);
    if (!n.stored) break;  // no number: nothing more is read
    store(args[arg++], is_long, n.value);
    ++stored;
  }
  return stored;
}

}  // namespace pc
