// The formatter behind cprintf, its compile-time argument checks, and the key scanner behind
// cscanf, driven without a machine.
#include "pc/runtime/format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

using pc::format_string;

// A format literal as a template argument, so that whether a call compiles can be asked.
template <std::size_t N>
struct Literal {
  // The array is public so that the class is a structural type, which a template parameter of
  // class type must be. N counts the terminating zero, so text can be passed on as an ordinary C
  // string.
  char text[N];
  // Implicit, so that a bare "%lu" in the angle brackets converts to a Literal; N is deduced from
  // the array.
  consteval Literal(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit
};

// True when printf_string's consteval constructor accepts the format for these arguments, that
// is when cprintf(format, args...) compiles.
template <Literal F, class... Args>
concept printf_compiles = requires {
  typename std::bool_constant<(pc::printf_string<Args...>(F.text), true)>;
};
// The same question for cscanf. Ptrs are the types of the variables, not pointers to them. The
// comma expression discards the built format and yields true, so the type is valid whenever
// construction is a constant expression; when the constructor refuses the format, the requirement
// is unmet and the concept is false instead of the build failing.
template <Literal F, class... Ptrs>
concept cscanf_compiles = requires {
  typename std::bool_constant<(pc::scanf_string<Ptrs...>(F.text), true)>;
};

// These assertions run while the file compiles, so a format wrongly accepted or refused stops the
// build before a test can run.
static_assert(printf_compiles<"%lu", std::uint32_t>);
static_assert(printf_compiles<"[Port: %i] [Baud: %lu]", std::int16_t, std::uint32_t>);
static_assert(printf_compiles<"%i %u %x %c", int, std::uint16_t, std::uint8_t, char>);
// A char array counts as a string as well as a pointer does.
static_assert(printf_compiles<"%s|%s", const char*, char[4]>);
static_assert(printf_compiles<"100%%">);
static_assert(!printf_compiles<"%lu", std::uint16_t>, "a 16-bit value is too narrow for %lu");
static_assert(!printf_compiles<"%u", std::uint32_t>, "a 32-bit value is too wide for a DOS int");
static_assert(!printf_compiles<"%ld", std::int64_t>);
static_assert(!printf_compiles<"%i", bool>);
static_assert(!printf_compiles<"%i", double>);
static_assert(!printf_compiles<"%i", const char*>);
static_assert(!printf_compiles<"%s", int>);
static_assert(!printf_compiles<"%i %i", int>, "too few arguments");
static_assert(!printf_compiles<"100%%", int>, "too many arguments");
static_assert(!printf_compiles<"%f", double>, "unsupported conversion");
static_assert(!printf_compiles<"%", int>);
static_assert(!printf_compiles<"%lc", int>);
static_assert(cscanf_compiles<"%lu", std::uint32_t>);
static_assert(cscanf_compiles<"%i %u", std::int16_t, std::uint16_t>);
// A plain int is accepted for both the short and the long signed conversion. The 32-bit unsigned
// one is stricter: below, it refuses std::int32_t, which has the right size but the wrong sign.
static_assert(cscanf_compiles<"%d %ld", int, int>);
static_assert(!cscanf_compiles<"%lu", std::uint16_t>, "%lu must never write past a variable");
static_assert(!cscanf_compiles<"%lu", std::uint64_t>);
static_assert(!cscanf_compiles<"%lu", std::int32_t>);
static_assert(!cscanf_compiles<"%u", std::uint32_t>);
static_assert(!cscanf_compiles<"x%lu", std::uint32_t>, "literal text is not supported");
static_assert(!cscanf_compiles<"%lu", std::uint32_t, std::uint32_t>);

TEST(Format, Conversions) {
  // Named variables fix the argument types. A bare literal would arrive as an int and miss the
  // paths for narrower and wider types.
  const std::int16_t minus23 = -23;
  const std::int16_t int16_min = -32768;
  const std::uint16_t u16_max = 0xFFFF;
  const std::uint32_t baud = 115200;
  const std::uint32_t u32_max = 0xFFFFFFFFu;
  const std::int32_t int32_min = INT32_MIN;
  const std::uint8_t rx = 0xAB;
  struct Case {
    std::string got;
    std::string want;
  };
  // Every string is formatted while this array is built, before the first comparison. Integers
  // without an l are reduced to 16 bits: -23 under %u gives 65536 - 23 = 65513, and 40000 under %i
  // gives 40000 - 65536 = -25536. Under %c the same -23 is 0xFFE9, of which 0xE9 is put out. A
  // zero prints no digits at precision 0 and gets no 0x prefix from the # flag.
  const Case cases[] = {
      {format_string("plain text"), "plain text"},
      {format_string("%i|%d", 42, -7), "42|-7"},
      {format_string("%3i|%3i|%3i", 5, 255, 1000), "  5|255|1000"},
      {format_string("%-5i|%05i|%+i|% i", 42, -42, 42, 42), "42   |-0042|+42| 42"},
      {format_string("%.3i|%6.3i|%.0i|", 7, -7, 0), "007|  -007||"},
      {format_string("%2x|%2X|%x|%#x|%#x", 10, 0xAB, 0xBEEF, 255, 0), " a|AB|beef|0xff|0"},
      {format_string("%02x", rx), "ab"},
      {format_string("%u", minus23), "65513"},  // a DOS int is 16 bits
      {format_string("%x", minus23), "ffe9"},
      {format_string("%i", int16_min), "-32768"},
      {format_string("%u", u16_max), "65535"},
      {format_string("%i", 40000), "-25536"},  // a plain int is taken as a DOS int
      // The received-byte row, and fields of widths 9 and 5 between literal runs.
      {format_string("%3i dec  %2x h", 0, 0), "  0 dec   0 h"},
      {format_string("%3i dec  %2x h", 255, 255), "255 dec  ff h"},
      {format_string("<%9u|%X", u16_max, 0xBEEF), "<    65535|BEEF"},
      {format_string("%5d|", minus23), "  -23|"},
      {format_string("Baudrate selected %lu>>", baud), "Baudrate selected 115200>>"},
      {format_string("%lu|%lx|%lX", u32_max, u32_max, baud), "4294967295|ffffffff|1C200"},
      {format_string("%li|%ld", int32_min, std::int32_t{-1}), "-2147483648|-1"},
      {format_string("%8lu|%-8lu|", baud, baud), "  115200|115200  |"},
      {format_string("%s|%-5s|%5s|%.2s", "abc", "ab", "ab", "abc"), "abc|ab   |   ab|ab"},
      {format_string("%s", static_cast<const char*>(nullptr)), "(null)"},
      {format_string("%c%c%c", 'A', rx, minus23), "A\xAB\xE9"},  // the low byte
      {format_string("%3c|%-3c|", 'x', 'y'), "  x|y  |"},
      {format_string("100%% %i%%", 5), "100% 5%"},
      {format_string("\n\r\a"), "\n\r\a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Plain integer fields ("%i", "%3i", "%2x"), planned and read, against the C library's printf
// of the same value as a DOS int: every digit count, the sign, the blanks, widths up to 9.
TEST(Format, PlainIntegerFieldsMatchPrintfOfADosInt) {
  class Collect final : public pc::ByteSink {
   public:
    void put(std::uint8_t b) override { bytes += static_cast<char>(b); }
    std::string bytes;
  };
  // Neighbours on both sides of a new digit, decimal (99, 100) and hexadecimal (255, 256), and of
  // the 16-bit sign change (32767, 32768). The last three exceed 16 bits: 0x1FFFF is cut to
  // 0xFFFF, which is -1 under %i and 65535 under %u.
  const std::uint32_t values[] = {
      0,    1,    9,    10,   15,    16,    99,    100,   255,     256,         999,
      1000, 4095, 4096, 9999, 10000, 32767, 32768, 65535, 0x1FFFF, 0xFFFFFFFFu, 0xFFFF8000u};
  for (const char conversion : {'i', 'd', 'u', 'x', 'X'}) {
    // Width 0 stands for a field with no width written in it.
    for (const int width : {0, 1, 2, 3, 5, 9}) {
      const std::string field =
          "%" + (width == 0 ? std::string() : std::to_string(width)) + std::string(1, conversion);
      // A field alone, and between literal runs as the received-byte row has it.
      for (const std::string& format : {field, field + " dec  " + field + " h"}) {
        // The plan depends on the format alone, so one plan serves all the values below.
        const pc::format_detail::FormatPlan plan = pc::format_detail::plan_of(format);
        // A plan with a count of zero ends the test here, since the planned half of the comparison
        // needs one that holds something.
        ASSERT_NE(plan.count, 0u) << format;
        for (const std::uint32_t v : values) {
          SCOPED_TRACE(format + " of " + std::to_string(v));
          const auto dos_int = static_cast<std::uint16_t>(v);
          char want[64];
          const std::string c_format = format;  // the same conversions, given C's types below
          // The C library needs the value already cut to 16 bits, then widened with its sign for
          // %i and %d and without it for the others. Two arguments are always passed; C ignores
          // the second when the format has one field.
          if (conversion == 'i' || conversion == 'd') {
            std::snprintf(want, sizeof want, c_format.c_str(),
                          int{static_cast<std::int16_t>(dos_int)},
                          int{static_cast<std::int16_t>(dos_int)});
          } else {
            std::snprintf(want, sizeof want, c_format.c_str(), unsigned{dos_int},
                          unsigned{dos_int});
          }
          // The formatter gets the uncut 32-bit value, so cutting it to a DOS int is part of what
          // is tested.
          const std::array<pc::FormatArg, 2> args{{{v, nullptr}, {v, nullptr}}};
          Collect planned, read;
          // The result is the number of bytes put out. strlen can supply the expected count
          // because integer fields never contain a zero byte.
          EXPECT_EQ(pc::format_to(planned, format, plan, args),
                    static_cast<int>(std::strlen(want)));
          EXPECT_EQ(planned.bytes, want);
          // The overload without a plan reads the format itself and must give the same bytes and
          // count.
          EXPECT_EQ(pc::format_to(read, format, args), static_cast<int>(std::strlen(want)));
          EXPECT_EQ(read.bytes, want);
        }
      }
    }
  }
}

TEST(Format, ZeroFromPercentCIsAByteAndCounted) {
  class Collect final : public pc::ByteSink {
   public:
    void put(std::uint8_t b) override { bytes += static_cast<char>(b); }
    std::string bytes;
  } sink;
  const pc::FormatArg zero{0, nullptr};
  EXPECT_EQ(pc::format_to(sink, "[%c]", {&zero, 1}), 3);
  // The length is given because a string built from the literal alone would stop at the zero byte.
  EXPECT_EQ(sink.bytes, std::string("[\0]", 3));
}

// Keys as a typist delivers them, and the echo as the console would receive it.
class Script final : public pc::KeySource {
 public:
  explicit Script(std::deque<std::uint16_t> keys) : keys_(std::move(keys)) {}
  std::uint16_t next_key() override {
    // Running dry means the scanner read past the key that should have ended the entry.
    if (keys_.empty()) throw std::runtime_error("scanner read past the end of the script");
    const std::uint16_t k = keys_.front();
    keys_.pop_front();
    return k;
  }
  // Lets a test check that the ending key was consumed and not left in the queue.
  std::size_t left() const { return keys_.size(); }

 private:
  std::deque<std::uint16_t> keys_;
};

class Echo final : public pc::ByteSink {
 public:
  void put(std::uint8_t b) override { bytes += static_cast<char>(b); }
  std::string bytes;
};

// The cast through an unsigned byte keeps characters above 0x7F from being sign-extended into the
// high byte, which stays zero here: these keys carry a character and no scan code.
std::deque<std::uint16_t> chars(std::string_view s) {
  std::deque<std::uint16_t> keys;
  for (const char c : s) keys.push_back(static_cast<std::uint8_t>(c));
  return keys;
}

TEST(Scan, SixteenBitAndPrefixedConversions) {
  struct Case {
    const char* typed;
    int want_fields;
    std::int16_t want_i;
  };
  // %i takes the base from the prefix: 0x1F is 31 and 017 is octal 15. In 09 the zero selects
  // octal, so the 9 ends the entry and 0 is stored. 70000 wraps to 70000 - 65536 = 4464. A sign
  // without digits stores nothing.
  const Case cases[] = {
      {"123\r", 1, 123}, {"-5\r", 1, -5},      {"0x1F\r", 1, 31}, {"017\r", 1, 15},
      {"0\r", 1, 0},     {"70000\r", 1, 4464}, {"+\r", 0, 99},    {"09\r", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Script keys(chars(c.typed));
    Echo echo;
    // 99 is the result of no typed number here, so finding it afterwards shows that nothing was
    // stored.
    std::int16_t value = 99;
    // The tag beside the pointer tells the scanner what to store, so it has to agree with the type
    // of the variable.
    const std::array<pc::ScanArg, 1> args{pc::ScanArg{&value, pc::format_detail::ScanStore::int16}};
    EXPECT_EQ(pc::scan_keys(keys, echo, "%i", args), c.want_fields);
    EXPECT_EQ(value, c.want_i);
  }
}

TEST(Scan, TwoFieldsStopAtTheFirstMissingNumber) {
  // The blank ends 12 and the comma ends 34, each consumed. The third field then meets x, finds no
  // digit and fails, which leaves c at 7 and the count at 2.
  Script keys(chars("12 34,x"));
  Echo echo;
  std::uint16_t a = 0, b = 0;
  std::uint32_t c = 7;
  const std::array<pc::ScanArg, 3> args{pc::ScanArg{&a, pc::format_detail::ScanStore::uint16},
                                        pc::ScanArg{&b, pc::format_detail::ScanStore::uint16},
                                        pc::ScanArg{&c, pc::format_detail::ScanStore::uint32}};
  EXPECT_EQ(pc::scan_keys(keys, echo, "%u %u %lu", args), 2);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  EXPECT_EQ(c, 7u);
  EXPECT_EQ(echo.bytes, "12 34,x");
  // Had the comma been held back, it would have ended the third field and x would still be queued.
  EXPECT_EQ(keys.left(), 0u);
}

}  // namespace
