/*
 * Feeds a captured stream to a Python script in a child process and parses the text it prints into
 * one screen per requested offset. The stream travels in a temporary file and the offsets as
 * arguments; the reply lists a screen's rows, its cursor and a closing "--". screen_difference
 * then sets a screen against glyphs worked out from the console's cells, so the expected side owes
 * nothing to the captured bytes.
 */
#include "tests/reliability/pyte_replay.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/term/screen_layout.hpp"
#include "host/term/utf8.hpp"
#include "pc/keys.hpp"

namespace dorva::reliability {

namespace {

using host::utf8;

// The lead byte alone sets the length and the first bits. For E2 98 BA, n is 3 and cp goes 0x2,
// 0x98, 0x263A.
std::u32string from_utf8(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    // The bound on i + k keeps a character cut off at the end from reading past the string.
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    out += static_cast<char32_t>(cp);
    i += n;
  }
  return out;
}

std::string run_command(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe has been read to its end, so the child is not left blocked on output. pclose gives a
  // wait status rather than a bare exit code, hence callers test it only against 0.
  status = pclose(p);
  return out;
}

}  // namespace

std::string pyte_python() {
  const char* chosen = std::getenv("DORVA_PYTE_PYTHON");
  // A variable that is set but empty counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen : RELIABILITY_PYTHON;
}

std::string pyte_unavailable() {
  int status = 0;
  run_command(pyte_python() + " -c 'import pyte' 2>/dev/null", status);
  if (status != 0)
    return "python3-pyte is not installed for " + pyte_python() +
           " (apt-get install -y python3-pyte)";
  return {};
}

std::optional<std::vector<ModelScreen>> replay_in_pyte(const std::string& stream,
                                                       const std::vector<std::size_t>& offsets,
                                                       int rows, int cols) {
  char path[] = "/tmp/dorva-capture-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  {
    // The inner scope closes the file, and so flushes it, before the script opens it.
    std::ofstream f(path, std::ios::binary);
    f.write(stream.data(), static_cast<std::streamsize>(stream.size()));
  }
  std::string command = pyte_python() + " " + PYTE_SCREEN_SCRIPT + " " + path + " " +
                        std::to_string(rows) + " " + std::to_string(cols);
  for (std::size_t o : offsets) command += " " + std::to_string(o);
  int status = 0;
  const std::string out = run_command(command, status);
  // Removed before the status is looked at, so a failed run leaves no file behind.
  std::remove(path);
  if (status != 0) return std::nullopt;

  std::vector<ModelScreen> screens;
  ModelScreen current;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (line == "--") {
      screens.push_back(std::move(current));
      current = {};
    } else if (line.rfind("cursor ", 0) == 0 && static_cast<int>(current.rows.size()) == rows) {
      // Only after `rows` lines does "cursor " announce the cursor; before that, a screen row
      // starting with the word stays text.
      std::sscanf(line.c_str(), "cursor %d %d", &current.cursor_col, &current.cursor_row);
    } else {
      current.rows.push_back(from_utf8(line));
    }
  }
  // Callers pair screens with offsets by index, so a reply with too few or too many screens is a
  // failure.
  if (screens.size() != offsets.size()) return std::nullopt;
  return screens;
}

std::vector<std::u32string> console_glyphs(const pc::Console& console, bool ascii) {
  std::vector<std::u32string> rows;
  for (int row = 1; row <= pc::Console::rows; ++row) {
    std::u32string text;
    for (int col = 1; col <= pc::Console::columns; ++col) {
      const std::uint8_t code = console.cell(col, row).ch;
      if (ascii)
        text += static_cast<char32_t>(host::ascii_stand_in(code));
      else
        text += code == 0 ? U' ' : pc::cp437_to_unicode(code);
    }
    rows.push_back(std::move(text));
  }
  return rows;
}

std::string screen_difference(const ModelScreen& model, const pc::Console& console, bool ascii) {
  const std::vector<std::u32string> expected = console_glyphs(console, ascii);
  std::string diff;
  for (std::size_t r = 0; r < expected.size(); ++r) {
    // A row the model lacks compares as empty text and is reported as a difference.
    const std::u32string got = r < model.rows.size() ? model.rows[r] : std::u32string();
    if (got != expected[r])
      diff += "row " + std::to_string(r + 1) + "\n  console: " + utf8(expected[r]) +
              "\n  pyte:    " + utf8(got) + "\n";
  }
  // The model counts from 0 and the console from 1: model 0,0 matches console 1,1.
  if (model.cursor_col + 1 != console.cursor_col() || model.cursor_row + 1 != console.cursor_row())
    diff += "cursor: console " + std::to_string(console.cursor_col()) + "," +
            std::to_string(console.cursor_row()) + " pyte " + std::to_string(model.cursor_col + 1) +
            "," + std::to_string(model.cursor_row + 1) + "\n";
  return diff;
}

}  // namespace dorva::reliability
