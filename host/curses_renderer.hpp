// Shows the console on the terminal: a diff of the cells that changed since the last frame.
//
// Rows whose change counter (Console::row_version) has not moved are skipped without looking at
// their cells; in a changed row only the cells that differ from what was drawn are drawn again,
// each as one explicit one-column character in its colour pair, and curses sends only what
// changed on the terminal. Frames are coalesced to at most one every 16 ms, whether the machine
// runs or waits: at the line rate the program waits between any two bytes, and a frame per wait
// would be a frame per byte. A change that finds the last frame too recent is held back, and
// next_due() tells the machine when to draw it, so the last picture of a burst comes at most
// 16 ms late and an idle machine draws nothing. The first frame waits for the program's first
// wait, so that it shows the whole start-up screen at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "host/curses_screen.hpp"
#include "host/notices.hpp"
#include "host/screen_layout.hpp"
#include "pc/console.hpp"
#include "pc/host_hooks.hpp"

namespace host {

class CursesRenderer final : public pc::Presenter {
 public:
  static constexpr pc::Duration frame_interval = std::chrono::milliseconds(16);

  CursesRenderer(CursesScreen& screen, const Notices& notices);
  void present(const pc::Console& console, pc::Instant now, bool waiting) override;
  std::optional<pc::Instant> next_due() const override;
  // Draw everything again at the next frame (the terminal was resized).
  void invalidate() { valid_ = false; }

 private:
  bool changed(const pc::Console& console) const;
  void draw(const pc::Console& console);
  void draw_cell(int term_row, int term_col, const pc::Cell& cell);
  void draw_text_row(int term_row, const std::string& text, bool reverse);

  CursesScreen& screen_;
  const Notices& notices_;
  Layout layout_{};
  bool valid_ = false;
  bool drawn_once_ = false;
  pc::Instant last_frame_{};
  std::optional<pc::Instant> held_back_until_;  // a frame held back by the cap is due then
  std::uint64_t console_version_ = 0;
  std::uint64_t notice_version_ = 0;
  std::uint64_t bells_ = 0;
  std::array<std::uint64_t, pc::Console::rows> row_versions_{};
  std::array<pc::Cell, pc::Console::rows * pc::Console::columns> drawn_{};
};

}  // namespace host
