// Code points as UTF-8, the encoding the renderer writes glyphs in (pc/utf8.hpp's, the one copy).
#pragma once

#include <string>
#include <string_view>

#include "pc/utf8.hpp"

namespace host {

using pc::append_utf8;

inline std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace host
