// The captured terminal stream replayed into pyte (Debian's python3-pyte), a terminal model
// that shares no code with curses or the renderer, and its screen compared with the console.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pc/console.hpp"

namespace dorva::reliability {

struct ModelScreen {
  std::vector<std::u32string> rows;  // exactly `cols` characters each
  int cursor_col = 0;                // 0-based
  int cursor_row = 0;
};

// Why pyte cannot be used here (empty when it can). DORVA_PYTE_PYTHON names another
// interpreter to run it with.
std::string pyte_unavailable();

// The model's screen after the stream's first `offsets[i]` bytes, for each i (increasing).
std::optional<std::vector<ModelScreen>> replay_in_pyte(const std::string& stream,
                                                       const std::vector<std::size_t>& offsets,
                                                       int rows = 25, int cols = 80);

// What a terminal showing `console` 1:1 must show: each cell's CP437 glyph (0x00 as a blank),
// or with `ascii` (a locale that is not UTF-8) each cell's ASCII stand-in.
std::vector<std::u32string> console_glyphs(const pc::Console& console, bool ascii = false);

// Empty when the model shows the console's glyphs and cursor; otherwise the differing rows.
std::string screen_difference(const ModelScreen& model, const pc::Console& console,
                              bool ascii = false);

}  // namespace dorva::reliability
