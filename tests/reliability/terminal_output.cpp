// A terminal parser that accepts only the renderer's own repertoire (see terminal_output.hpp).
// It needs a UTF-8 LC_CTYPE for the column widths (wcwidth); the terminal capture sets one.
#include "tests/reliability/terminal_output.hpp"

#include <algorithm>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace dorva::reliability {

namespace {

constexpr unsigned char esc = 0x1B;

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::vector<long> parameters(std::string_view text) {
  std::vector<long> values{0};
  for (char c : text) {
    if (c == ';')
      values.push_back(0);
    else
      values.back() = values.back() * 10 + (c - '0');
  }
  return values;
}

// CSI sequences: the erase, move, scroll, colour and mode requests that curses makes for a
// screen like this one. Everything that asks the terminal to answer (DSR 'n', DA 'c', window
// reports 't' other than the title stack of the alternate screen, DECRQM '$p') is refused.
bool csi_allowed(char marker, std::string_view params, std::string_view intermediates,
                 char final_byte) {
  if (!intermediates.empty()) return false;
  for (char c : params)
    if (!(c == ';' || (c >= '0' && c <= '9'))) return false;
  const std::vector<long> p = parameters(params);
  if (marker == '?') {
    static const std::set<long> modes{1, 7, 12, 25, 1049};
    static const std::set<long> meta_modes{1036, 1039};  // Meta and Alt send ESC
    if (final_byte == 's' || final_byte == 'r')
      return !p.empty() &&
             std::all_of(p.begin(), p.end(), [](long m) { return meta_modes.count(m) == 1; });
    if (final_byte != 'h' && final_byte != 'l') return false;
    for (long m : p)
      if (modes.count(m) == 0 && meta_modes.count(m) == 0) return false;
    return true;
  }
  if (marker != 0) return false;
  static const std::string plain = "@ABCDEFGHJKLMPSTXbdmr";
  if (plain.find(final_byte) != std::string::npos) return true;
  // Insert mode (smir/rmir).
  if ((final_byte == 'h' || final_byte == 'l') && p.size() == 1 && p[0] == 4) return true;
  // The alternate screen's title stack: 22;0;0 t saves, 23;0;0 t restores; no report.
  if (final_byte == 't') return !p.empty() && (p[0] == 22 || p[0] == 23);
  return false;
}

// One UTF-8 character starting at `at`: its length, or 0 when the bytes are not valid UTF-8.
std::size_t utf8_length(std::string_view s, std::size_t at, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t n = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

namespace {

// dorva's own title at `at`: its length, or 0.
std::size_t own_title(std::string_view s, std::size_t at, const std::vector<std::string>& titles) {
  for (const char* osc : {"\x1b]2;", "\x1b]0;"})
    for (const std::string& t : titles) {
      const std::string whole = osc + t + "\x07";
      if (s.substr(at, whole.size()) == whole) return whole.size();
    }
  return 0;
}

}  // namespace

std::optional<OutputFault> first_disallowed(std::string_view s,
                                            const std::vector<std::string>& own_titles) {
  std::size_t i = 0;
  auto fault = [&](std::size_t start, std::size_t end, const std::string& what) {
    return OutputFault{start, what + " [" + hex(s.substr(start, end - start)) + "]"};
  };
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    if (b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = utf8_length(s, i, cp);
      if (n == 0) return fault(i, i + 1, "not UTF-8 (a raw byte or a C1 control)");
      if (cp < 0xA0) return fault(i, i + n, "C1 control in UTF-8");
      if (wcwidth(static_cast<wchar_t>(cp)) != 1)
        return fault(i, i + n, "a character that does not take one column");
      i += n;
      continue;
    }
    if (b != esc) return fault(i, i + 1, "control byte");
    if (i + 1 >= s.size()) return fault(i, i + 1, "ESC at the end of the stream");
    const char next = s[i + 1];
    const std::size_t start = i;
    if (next == '[') {
      std::size_t j = i + 2;
      char marker = 0;
      if (j < s.size() && s[j] >= 0x3C && s[j] <= 0x3F) marker = s[j++];
      const std::size_t p0 = j;
      while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F) ++j;
      const std::size_t i0 = j;
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
      if (j >= s.size() || s[j] < 0x40 || s[j] > 0x7E)
        return fault(start, std::min(j + 1, s.size()), "unterminated or malformed CSI");
      if (!csi_allowed(marker, s.substr(p0, i0 - p0), s.substr(i0, j - i0), s[j]))
        return fault(start, j + 1, "CSI not on the allowlist");
      i = j + 1;
      continue;
    }
    switch (next) {
      case '(':
        if (i + 2 < s.size() && s[i + 2] == 'B') {
          i += 3;
          continue;
        }
        return fault(start, std::min(i + 3, s.size()), "character set other than ASCII");
      case '7':  // save and restore the cursor
      case '8':
      case '=':  // keypad modes
      case '>':
      case 'M':  // reverse index
      case 'D':  // index
        i += 2;
        continue;
      case ']':
        if (const std::size_t n = own_title(s, i, own_titles); n > 0) {
          i += n;
          continue;
        }
        return fault(start, i + 2, "OSC string");
      case 'P':
        return fault(start, i + 2, "DCS string");
      case '_':
        return fault(start, i + 2, "APC string");
      case '^':
        return fault(start, i + 2, "PM string");
      case 'X':
        return fault(start, i + 2, "SOS string");
      default:
        return fault(start, i + 2, "escape sequence not on the allowlist");
    }
  }
  return std::nullopt;
}

std::string escaped(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 0x0F];
    }
  }
  return out;
}

}  // namespace dorva::reliability
