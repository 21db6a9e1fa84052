// Shows the console on the user's terminal: each frame is the console's cells placed by the
// layout (screen_layout.hpp), with the host's notices, diffed against what the terminal shows
// (frame_diff.hpp) and sent in one write (frame_output.hpp). Frames are paced by FramePacer on
// the host's clock: one whenever the program is about to sit still, and through a burst one when
// it is due, never one per byte.
//
// At the line rate the program waits between any two bytes, but only a character time: a wait
// that ends within a frame interval is part of the burst and gets a frame only when one is due.
// When the line goes quiet the wait has no near end, and the frame comes at once; or, when the
// last frame went out less than a frame interval ago (a burst that arrives in chunks), it is
// held back and drawn from the idle wait when the interval is up (a host timer), unless the
// machine runs again first. Through a burst a frame due with the text in the middle of its row
// waits for the row's end (FramePacer), at the machine's boundaries or at the next chunk of the
// line, so that frames fall between rows.
//
// A frame converts only the console rows that changed, and a row the window's scrolling moved
// up is copied from where it was in the grid.
//
// A notice (a port not wired, a device lost or back) goes where the terminal has room for it:
// its status line (or window title) where terminfo names one, a spare row under the console, the
// hint row of a small terminal; otherwise it is shown over the bottom row for a few seconds,
// and the row then shows the console's own cells again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/loop/host_timer.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "host/term/curses_screen.hpp"
#include "host/term/frame_diff.hpp"
#include "host/term/frame_output.hpp"
#include "host/term/frame_pacer.hpp"
#include "host/term/screen_layout.hpp"
#include "pc/console.hpp"
#include "pc/host_hooks.hpp"

namespace host {

class CursesRenderer final : public pc::Presenter {
 public:
  // How long a notice stays over the bottom row.
  static constexpr std::chrono::seconds notice_time{3};

  // With `polls` (the live machine's), frames are held on its timers and leave through its wait
  // (frame_output.hpp); without, each is written whole as it is drawn.
  CursesRenderer(CursesScreen& screen, const Notices& notices, PollSet* polls = nullptr);
  // `now` is the machine's time, which tells how long a wait is; frames are paced by the host's
  // own clock, since a machine catching up with its line runs ahead through its time.
  void present(const pc::Console& console, pc::Instant now, bool waiting) override;
  void present_before_wait(const pc::Console& console, pc::Instant now,
                           std::optional<pc::Instant> until) override;
  // Draw everything again at the next frame (the terminal was resized or taken back).
  void invalidate() { valid_ = false; }

  // With a host that fires timers in its idle wait (the live machine's), a frame that would
  // follow the last one too closely is held back at a wait and drawn when its interval is up.
  // Without (the default), a wait always gets its frame at once.
  void hold_frames_for_timer(bool on) { hold_frames_ = on; }
  // Before the terminal is given back: the frame still on its way goes out, and one refused
  // meanwhile after it.
  void settle();

 private:
  using TimePoint = HostClock::TimePoint;
  // The host timer: the frame held back, and the end of a notice over the bottom row.
  std::optional<TimePoint> timer_due() const;
  bool on_timer();
  bool on_timer_at();
  void rearm();
  void drained();
  void present_at(const pc::Console& console, pc::Instant now, bool waiting);
  void present_before_wait_at(const pc::Console& console, pc::Instant now,
                              std::optional<pc::Instant> until);
  bool up_to_date(const pc::Console& console) const;
  void forget_held();
  void draw_frame(const pc::Console& console, TimePoint now);
  void build(const pc::Console& console, TimePoint now);
  void build_console_rows(const pc::Console& console, bool all);
  void put_line(int term_row, const std::string& text, Pen pen);
  void build_too_small();

  CursesScreen& screen_;
  const Notices& notices_;
  SteadyHostClock steady_;  // without a poll set
  const HostClock& clock_;
  std::optional<HostTimer> timer_;
  FrameOutput output_;
  bool refused_ = false;  // a frame was not drawn while the last was still going out
  std::array<char32_t, 256> glyphs_{};
  std::array<Pen, 256> pens_{};
  FramePacer pacer_;
  TerminalState terminal_;
  Frame next_;
  std::string bytes_;
  Layout layout_{};
  bool valid_ = false;
  bool hold_frames_ = false;
  pc::Instant last_frame_machine_{};      // the machine's time at the last frame
  pc::Instant machine_now_{};             // the machine's time when last told
  const pc::Console* console_ = nullptr;  // the console last shown
  bool held_ = false;                     // a frame held back at a wait
  bool due_seen_ = false;                 // the host's clock found the next frame due
  std::uint64_t version_at_wake_ = 0;     // the console's version when a held frame fell due
  // The machine's time at which a frame due began to wait for the end of the row.
  std::optional<pc::Instant> row_wait_from_;
  // No look at the host's clock at a running boundary before this machine time.
  pc::Instant next_look_{};
  static constexpr pc::Duration look_gap = std::chrono::milliseconds(1);
  std::optional<TimePoint> overlay_until_;
  bool overlay_shown_ = false;
  std::uint64_t console_version_ = 0;
  std::uint64_t notice_version_ = 0;
  std::uint64_t bells_ = 0;
  std::array<std::uint64_t, pc::Console::rows> row_versions_{};
  // Per console row, the cells its grid row was converted from (valid: the grid row shows them).
  struct BuiltRow {
    std::array<pc::Cell, pc::Console::columns> cells{};
    bool valid = false;
  };
  std::array<BuiltRow, pc::Console::rows> built_{};
  std::uint64_t scrolls_seen_ = 0;
};

}  // namespace host
