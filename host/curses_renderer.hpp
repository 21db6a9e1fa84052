// Shows the console on the terminal: a diff of the cells that changed since the last frame.
//
// Rows whose change counter (Console::row_version) has not moved are skipped without looking at
// their cells; in a changed row only the cells that differ from what was drawn are drawn again,
// each as one explicit one-column character in its colour pair, and curses sends only what
// changed on the terminal. Frames are coalesced: one whenever the machine is about to sit still,
// and during a burst at most one every 16 ms, never one per byte. At the line rate the program
// waits between any two bytes, but only a character time: a wait that ends within a frame
// interval is part of the burst and gets a frame only when one is due. When the line goes quiet
// the wait has no near end, and the frame comes at once; or, when the last frame went out less
// than a frame interval ago (a burst that arrives in chunks), it is held back and drawn from the
// idle wait when the interval is up (a host timer), unless the machine runs again first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "host/curses_screen.hpp"
#include "host/host_timer.hpp"
#include "host/notices.hpp"
#include "host/screen_layout.hpp"
#include "pc/console.hpp"
#include "pc/host_hooks.hpp"

namespace host {

class CursesRenderer final : public pc::Presenter, public HostTimer {
 public:
  // At most one frame per interval: 16 ms while frames are sparse (a key's echo is not held up),
  // 50 ms once they follow one another through a burst, where a frame shows what a person can
  // see and the terminal is spared the rows that scroll past in between.
  static constexpr pc::Duration frame_interval = std::chrono::milliseconds(16);
  static constexpr pc::Duration burst_frame_interval = std::chrono::milliseconds(50);
  // The first screen goes out as it is drawn: no frame is held back this soon after the first.
  static constexpr pc::Duration start_up = std::chrono::milliseconds(100);

  CursesRenderer(CursesScreen& screen, const Notices& notices);
  // `now` is the machine's time, which tells how long a wait is; frames are paced by the host's
  // own clock, since a machine catching up with its line runs ahead through its time.
  void present(const pc::Console& console, pc::Instant now, bool waiting) override;
  void present_before_wait(const pc::Console& console, pc::Instant now,
                           std::optional<pc::Instant> until) override;
  // Draw everything again at the next frame (the terminal was resized).
  void invalidate() { valid_ = false; }

  // With a host that fires timers in its idle wait (the live machine's), a frame that would
  // follow the last one too closely is held back at a wait and drawn when its interval is up.
  // Without (the default), a wait always gets its frame at once.
  void hold_frames_for_timer(bool on) { hold_frames_ = on; }
  // HostTimer: the frame held back.
  std::optional<TimePoint> timer_due() const override;
  bool on_timer() override;

 private:
  bool up_to_date(const pc::Console& console) const;
  void draw_frame(const pc::Console& console);
  void draw(const pc::Console& console);
  void draw_cell(int term_row, int term_col, const pc::Cell& cell);
  void draw_text_row(int term_row, const std::string& text, bool reverse);

  CursesScreen& screen_;
  const Notices& notices_;
  Layout layout_{};
  bool valid_ = false;
  bool drawn_once_ = false;
  TimePoint last_frame_{};
  TimePoint first_frame_{};
  pc::Duration interval_ = frame_interval;  // the one in force
  pc::Instant last_frame_machine_{};        // the machine's time at the last frame
  pc::Instant machine_now_{};               // the machine's time when last told
  bool hold_frames_ = false;
  const pc::Console* held_ = nullptr;  // the console of a frame held back
  std::uint64_t console_version_ = 0;
  std::uint64_t notice_version_ = 0;
  std::uint64_t bells_ = 0;
  std::array<std::uint64_t, pc::Console::rows> row_versions_{};
  std::array<pc::Cell, pc::Console::rows * pc::Console::columns> drawn_{};
};

}  // namespace host
