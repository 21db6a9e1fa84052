// Type-safe cprintf and cscanf with the argument widths of the DOS C run time.
//
// How it works: the format string is a `printf_string<Args...>` (or `scanf_string<Ptrs...>`)
// whose consteval constructor parses it while the program is compiled and checks every
// conversion against the type of its argument, so a mismatch, a missing or a surplus argument
// does not compile. The arguments are then passed, type-erased, to one non-template formatter
// that produces bytes into a ByteSink; cprintf's sink is the console, which applies its output
// rules to each byte. cscanf reads keys from a KeySource and echoes them to a ByteSink.
//
// Widths, as on DOS where int is 16 bits and long 32:
//   "%d" "%i" "%u" "%x" "%X" "%c"   integers of at most 16 bits, or a plain int (taken as 16 bits)
//   "%ld" "%li" "%lu" "%lx" "%lX"   32-bit integers (std::int32_t, std::uint32_t)
//   "%s"                            const char*
//   "%%"                            a percent sign
// with the flags "-+ 0#", a width and a precision as printf has them. "%c" writes the low byte of
// its argument, so (std::int16_t)-23 writes 0xE9 and 0 writes a 0x00 byte.
//
// cscanf takes "%lu" (std::uint32_t*), "%ld"/"%li" (std::int32_t*), "%u" (std::uint16_t*) and
// "%d"/"%i" (std::int16_t* or int*), separated by optional white space; "%i" reads a 0x prefix
// as hexadecimal and a leading 0 as octal, as C's scanf does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pc {

// Where formatted bytes go (the console, a string in tests).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void put(std::uint8_t byte) = 0;
  // Several bytes in order, as put would take them one by one; the formatter hands over what
  // one call produces in pieces like this, so a sink may take them without a call per byte.
  virtual void write(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) put(b);
  }
};

// Where cscanf's keys come from: the next BIOS key code (scan << 8 | character), waiting for it.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual std::uint16_t next_key() = 0;
};

namespace format_detail {

// What an argument may stand for: a bit set, since a plain int is both a DOS int and 32 bits wide
// here.
enum : unsigned {
  accepts_short = 1u << 0,   // %d %i %u %x %X %c
  accepts_long = 1u << 1,    // %ld %li %lu %lx %lX
  accepts_string = 1u << 2,  // %s
};

template <class T>
constexpr unsigned printf_arg_kind() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    return accepts_string;
  } else if constexpr (std::is_integral_v<D> && !std::is_same_v<D, bool>) {
    unsigned kind = 0;
    if (sizeof(D) <= 2 || std::is_same_v<D, int>) kind |= accepts_short;
    if (sizeof(D) == 4) kind |= accepts_long;
    return kind;
  } else {
    return 0;
  }
}

// One parsed printf conversion.
struct Conversion {
  bool left = false;   // '-'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  bool zero = false;   // '0'
  bool alt = false;    // '#'
  int width = 0;
  int precision = -1;    // none
  bool is_long = false;  // 'l'
  char conversion = 0;   // d i u x X c s %
};

// What the compile-time check finds wrong with a format.
enum class FormatError : std::uint8_t {
  none,
  unsupported_conversion,
  argument_type_mismatch,
  too_few_arguments,
  too_many_arguments,
};

// Reached only while compiling a bad format: the name of the function is the error message.
void format_error_unknown_or_unsupported_conversion();
void format_error_argument_type_does_not_match_conversion();
void format_error_too_few_arguments();
void format_error_too_many_arguments();

constexpr void report(FormatError error) {
  switch (error) {
    case FormatError::none:
      break;
    case FormatError::unsupported_conversion:
      format_error_unknown_or_unsupported_conversion();
      break;
    case FormatError::argument_type_mismatch:
      format_error_argument_type_does_not_match_conversion();
      break;
    case FormatError::too_few_arguments:
      format_error_too_few_arguments();
      break;
    case FormatError::too_many_arguments:
      format_error_too_many_arguments();
      break;
  }
}

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

inline constexpr std::size_t bad_conversion = static_cast<std::size_t>(-1);

// Parses the conversion whose '%' is at `pos`; returns the position after it, or bad_conversion.
constexpr std::size_t parse_printf_conversion(std::string_view f, std::size_t pos,
                                              Conversion& conv) {
  conv = Conversion{};
  std::size_t i = pos + 1;
  for (; i < f.size(); ++i) {
    const char c = f[i];
    if (c == '-')
      conv.left = true;
    else if (c == '+')
      conv.plus = true;
    else if (c == ' ')
      conv.space = true;
    else if (c == '0')
      conv.zero = true;
    else if (c == '#')
      conv.alt = true;
    else
      break;
  }
  while (i < f.size() && is_digit(f[i])) conv.width = conv.width * 10 + (f[i++] - '0');
  if (i < f.size() && f[i] == '.') {
    ++i;
    conv.precision = 0;
    while (i < f.size() && is_digit(f[i])) conv.precision = conv.precision * 10 + (f[i++] - '0');
  }
  if (i < f.size() && f[i] == 'l') {
    conv.is_long = true;
    ++i;
  }
  if (i >= f.size()) return bad_conversion;
  conv.conversion = f[i];
  switch (conv.conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
      break;
    case 'c':
    case 's':
    case '%':
      if (conv.is_long) return bad_conversion;
      break;
    default:
      return bad_conversion;
  }
  return i + 1;
}

constexpr unsigned printf_needs(const Conversion& conv) {
  if (conv.conversion == 's') return accepts_string;
  return conv.is_long ? accepts_long : accepts_short;
}

// kinds: printf_arg_kind of each argument in order.
constexpr FormatError check_printf(std::string_view f, const unsigned* kinds, std::size_t count) {
  std::size_t arg = 0;
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    Conversion conv;
    i = parse_printf_conversion(f, i, conv);
    if (i == bad_conversion) return FormatError::unsupported_conversion;
    if (conv.conversion == '%') continue;
    if (arg >= count) return FormatError::too_few_arguments;
    if ((kinds[arg] & printf_needs(conv)) == 0) return FormatError::argument_type_mismatch;
    ++arg;
  }
  return arg == count ? FormatError::none : FormatError::too_many_arguments;
}

// cscanf: what the pointee of each argument is.
enum class ScanStore : std::uint8_t { none, int16, uint16, int32, uint32, plain_int };

template <class T>
constexpr ScanStore scan_store() {
  if constexpr (std::is_same_v<T, int>)
    return ScanStore::plain_int;  // for %d and %ld alike
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return ScanStore::uint32;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return ScanStore::int32;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return ScanStore::uint16;
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return ScanStore::int16;
  else
    return ScanStore::none;
}

constexpr bool scan_space(char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Parses the cscanf conversion whose '%' is at `pos` into its letter ('d' 'i' 'u') and length;
// returns the position after it, or bad_conversion.
constexpr std::size_t parse_scanf_conversion(std::string_view f, std::size_t pos, char& conversion,
                                             bool& is_long) {
  std::size_t i = pos + 1;
  is_long = false;
  if (i < f.size() && f[i] == 'l') {
    is_long = true;
    ++i;
  }
  if (i >= f.size()) return bad_conversion;
  conversion = f[i];
  if (conversion != 'd' && conversion != 'i' && conversion != 'u') return bad_conversion;
  return i + 1;
}

constexpr bool scan_matches(char conversion, bool is_long, ScanStore store) {
  if (is_long) {
    return conversion == 'u' ? store == ScanStore::uint32
                             : store == ScanStore::int32 || store == ScanStore::plain_int;
  }
  return conversion == 'u' ? store == ScanStore::uint16
                           : store == ScanStore::int16 || store == ScanStore::plain_int;
}

constexpr FormatError check_scanf(std::string_view f, const ScanStore* stores, std::size_t count) {
  std::size_t arg = 0;
  for (std::size_t i = 0; i < f.size();) {
    if (scan_space(f[i])) {
      ++i;
      continue;
    }
    // Literal characters to match are not supported: only conversions and white space.
    if (f[i] != '%') return FormatError::unsupported_conversion;
    char conversion = 0;
    bool is_long = false;
    i = parse_scanf_conversion(f, i, conversion, is_long);
    if (i == bad_conversion) return FormatError::unsupported_conversion;
    if (arg >= count) return FormatError::too_few_arguments;
    if (!scan_matches(conversion, is_long, stores[arg])) return FormatError::argument_type_mismatch;
    ++arg;
  }
  return arg == count ? FormatError::none : FormatError::too_many_arguments;
}

// What a format is, as far as a sink may take a short cut: plain text (written as it stands), a
// lone "%c" (one byte), or anything else (the formatter proper).
enum class FormatShape : std::uint8_t { text, one_char, general };

constexpr FormatShape shape_of(std::string_view f) {
  if (f == "%c") return FormatShape::one_char;
  return f.find('%') == std::string_view::npos ? FormatShape::text : FormatShape::general;
}

// A format taken apart when the program is compiled, so that the formatter need not read it
// again on every call: up to four steps, each a literal run of the format or a plain integer
// field ("%i", "%3i", "%2x": no flags, no precision, a width of at most 9). A format with any
// other conversion, more than four steps or longer than 127 bytes has no plan (no steps) and is
// read as it stands.
struct FormatStep {
  std::uint8_t offset = 0;  // a literal run: where it starts in the format, and its length
  std::uint8_t length = 0;
  char conversion = 0;  // an integer field: its letter, and its width
  std::uint8_t width = 0;
};

struct FormatPlan {
  std::array<FormatStep, 4> steps{};
  std::uint8_t count = 0;
};

// What a planned format can produce, and a little more, for the blanks of its last field: at
// most 127 bytes of literal text and four fields of at most nine characters.
inline constexpr std::size_t planned_output_room = 127 + 4 * 9 + 8;

constexpr FormatPlan plan_of(std::string_view f) {
  if (f.size() > 127) return {};
  FormatPlan plan;
  for (std::size_t i = 0; i < f.size();) {
    if (plan.count == plan.steps.size()) return {};
    FormatStep& step = plan.steps[plan.count++];
    if (f[i] != '%') {
      std::size_t end = i + 1;
      while (end < f.size() && f[end] != '%') ++end;
      step.offset = static_cast<std::uint8_t>(i);
      step.length = static_cast<std::uint8_t>(end - i);
      i = end;
      continue;
    }
    Conversion conv;
    i = parse_printf_conversion(f, i, conv);
    const bool plain = i != bad_conversion && !conv.left && !conv.plus && !conv.space &&
                       !conv.zero && !conv.alt && !conv.is_long && conv.precision < 0 &&
                       conv.width <= 9 && conv.conversion != 'c' && conv.conversion != 's' &&
                       conv.conversion != '%';
    if (!plain) return {};
    step.conversion = conv.conversion;
    step.width = static_cast<std::uint8_t>(conv.width);
  }
  return plan;
}

// The verdicts for a format and argument types, for the constructors below and for tests.
template <class... Args>
constexpr FormatError printf_verdict(std::string_view f) {
  constexpr std::array<unsigned, sizeof...(Args)> kinds{printf_arg_kind<Args>()...};
  return check_printf(f, kinds.data(), kinds.size());
}

template <class... Ptrs>
constexpr FormatError scanf_verdict(std::string_view f) {
  constexpr std::array<ScanStore, sizeof...(Ptrs)> stores{scan_store<Ptrs>()...};
  return check_scanf(f, stores.data(), stores.size());
}

}  // namespace format_detail

// A printf format checked against Args when the program is compiled.
template <class... Args>
class printf_string {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval printf_string(const S& s)  // NOLINT: implicit, as a literal is passed
      : format_(s),
        shape_(format_detail::shape_of(format_)),
        plan_(format_detail::plan_of(format_)) {
    format_detail::report(format_detail::printf_verdict<Args...>(format_));
  }
  constexpr std::string_view get() const { return format_; }
  constexpr format_detail::FormatShape shape() const { return shape_; }
  constexpr const format_detail::FormatPlan& plan() const { return plan_; }

 private:
  std::string_view format_;
  format_detail::FormatShape shape_;
  format_detail::FormatPlan plan_;
};

// A cscanf format checked against the pointees of its arguments.
template <class... Ptrs>
class scanf_string {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval scanf_string(const S& s) : format_(s) {  // NOLINT: implicit, as a literal is passed
    format_detail::report(format_detail::scanf_verdict<Ptrs...>(format_));
  }
  constexpr std::string_view get() const { return format_; }

 private:
  std::string_view format_;
};

// A type-erased argument: an integer's bits (two's complement) or a string.
struct FormatArg {
  std::uint32_t bits = 0;
  const char* str = nullptr;
};

template <class T>
FormatArg make_format_arg(const T& value) {
  if constexpr (format_detail::printf_arg_kind<T>() == format_detail::accepts_string) {
    return FormatArg{0, value};
  } else {
    return FormatArg{static_cast<std::uint32_t>(value), nullptr};
  }
}

struct ScanArg {
  void* target = nullptr;
  format_detail::ScanStore store = format_detail::ScanStore::none;
};

// The formatter and the scanner proper (pc/runtime/format.cpp). The format must have passed the
// checks above. format_to returns the number of bytes produced; scan_keys the number of fields
// stored.
int format_to(ByteSink& sink, std::string_view format, std::span<const FormatArg> args);
// The same by the format's plan (made from that format); a format without one is read.
int format_to(ByteSink& sink, std::string_view format, const format_detail::FormatPlan& plan,
              std::span<const FormatArg> args);
int scan_keys(KeySource& keys, ByteSink& echo, std::string_view format,
              std::span<const ScanArg> args);

// Formatting into a string, for messages and tests.
template <class... Args>
std::string format_string(printf_string<std::type_identity_t<Args>...> format,
                          const Args&... args) {
  class StringSink final : public ByteSink {
   public:
    void put(std::uint8_t byte) override { out.push_back(static_cast<char>(byte)); }
    std::string out;
  } sink;
  const std::array<FormatArg, sizeof...(Args)> erased{make_format_arg(args)...};
  format_to(sink, format.get(), format.plan(), erased);
  return std::move(sink.out);
}

namespace conio_detail {
// The console side of cprintf and cscanf (pc/runtime/conio.cpp): they act on the active
// machine's console and keyboard, each call an instruction boundary.
int vcprintf(std::string_view format, std::span<const FormatArg> args,
             format_detail::FormatShape shape, const format_detail::FormatPlan& plan);
int vcscanf(std::string_view format, std::span<const ScanArg> args);
}  // namespace conio_detail

}  // namespace pc

// Formatted output to the active window, byte by byte through the console's output rules.
// Returns the number of bytes written.
template <class... Args>
int cprintf(pc::printf_string<std::type_identity_t<Args>...> format, const Args&... args) {
  const std::array<pc::FormatArg, sizeof...(Args)> erased{pc::make_format_arg(args)...};
  return pc::conio_detail::vcprintf(format.get(), erased, format.shape(), format.plan());
}

// Formatted keyboard input, echoed to the active window. Each number may be preceded by white
// space (0x09-0x0D, blank) and a sign; the first key that is not a digit ends it and is consumed,
// echoed unless it has no character code. Returns the number of fields stored.
template <class... Ptrs>
int cscanf(pc::scanf_string<std::type_identity_t<Ptrs>...> format, Ptrs*... args) {
  const std::array<pc::ScanArg, sizeof...(Ptrs)> erased{
      pc::ScanArg{static_cast<void*>(args), pc::format_detail::scan_store<Ptrs>()}...};
  return pc::conio_detail::vcscanf(format.get(), erased);
}
