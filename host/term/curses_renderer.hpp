// Shows the console on the user's terminal: each frame is the console's cells placed by the
// layout (screen_layout.hpp), with the host's notices, diffed against what the terminal shows
// (frame_diff.hpp) and sent in one write (frame_output.hpp). When a frame goes out is all
// FramePacer's: the renderer tells it the machine's moments (running, a wait, the timer) and
// draws when it says so, never one frame per byte.
//
// A frame is built only when something changed (the console's version, the notices, the bell).
// Its rows are the console's cells converted to the terminal's; a row whose cells are those it
// was converted from last is kept as it is, and a row the window's scrolling moved up is copied
// from where it was in the grid. Which cells differ on the terminal is the diff's alone.
//
// A notice (a port not wired, a device lost or back, a log that failed) is always on the screen:
// in the spare rows under the console where they hold it, for as long as it is current;
// otherwise over the bottom rows for a few seconds, and again each time it is told again, the
// console's own cells back after. Where terminfo names a status line (a window title) it also
// goes there, after the port in use. A terminal smaller than the console is told the size needed
// the same way, once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

  // Frames are paced on `clock`, the host's one (on the virtual PC, its time), and leave through
  // the screen's output. With `polls` (the live machine's, on the same clock), frames are held on
  // its timers and go out from its wait (frame_output.hpp); without, each is written whole as it
  // is drawn.
  CursesRenderer(CursesScreen& screen, Notices& notices, const HostClock& clock,
                 PollSet* polls = nullptr);
  ~CursesRenderer() override;
  CursesRenderer(const CursesRenderer&) = delete;
  CursesRenderer& operator=(const CursesRenderer&) = delete;
  // `now` is the machine's time, which tells how long a wait is; frames are paced by the host's
  // own clock, since a machine catching up with its line runs ahead through its time.
  void present(const pc::Console& console, pc::Instant now, bool waiting) override;
  void present_before_wait(const pc::Console& console, pc::Instant now,
                           std::optional<pc::Instant> until) override;
  // Where the terminal has a title: what it names, the port in use and what stands behind it
  // ("COM2 /dev/ttyUSB0"), asked at each frame.
  void name_port_in_use(std::function<std::string()> port) { port_in_use_ = std::move(port); }
  // Draw everything again at the next frame (the terminal was resized or taken back).
  void invalidate() { valid_ = false; }

  // With a host that fires timers in its idle wait (the live machine's), a frame that would
  // follow the last one too closely is held back at a wait and drawn when its interval is up.
  // Without (the default), a wait always gets its frame at once.
  void hold_frames_for_timer(bool on) { pacer_.hold_at_waits(on); }
  // Before the terminal is given back: the frame still on its way goes out, and one refused
  // meanwhile after it.
  void settle();

 private:
  using TimePoint = HostClock::TimePoint;
  // The host timer: the frame held back, the end of a notice (or the size needed) over the
  // bottom rows, and a notice told while the program sits still.
  std::optional<TimePoint> timer_due() const;
  bool on_timer();
  bool on_timer_at();
  void rearm();
  void drained();
  // Whether a frame was drawn (or refused by the terminal).
  bool present_at(const pc::Console& console, pc::Instant now, bool waiting);
  bool up_to_date(const pc::Console& console) const;
  void draw_frame(const pc::Console& console, TimePoint now);
  void build(const pc::Console& console, TimePoint now);
  void build_console_rows(const pc::Console& console, bool all);
  void put_line(int term_row, const std::string& text, Pen pen);
  void build_too_small();
  int overlays_due() const;  // 1: the notice, 2: the size needed
  std::string title(const std::string& notice) const;
  void time_notices(const std::vector<std::string>& lines, TimePoint now);
  void put_notices(const std::vector<std::string>& lines);

  CursesScreen& screen_;
  Notices& notices_;
  std::array<char32_t, 256> glyphs_{};
  std::array<Pen, 256> pens_{};
  FramePacer pacer_;
  const HostClock& clock_;
  std::optional<HostTimer> timer_;
  FrameOutput& output_;  // the screen's
  // Something to draw came while the last frame was still going out: drawn once it is out.
  bool refused_ = false;
  TerminalState terminal_;
  Frame next_;
  std::string bytes_;
  Layout layout_{};
  bool valid_ = false;
  pc::Instant machine_now_{};             // the machine's time when last told
  const pc::Console* console_ = nullptr;  // the console last shown
  std::function<std::string()> port_in_use_;
  std::optional<TimePoint> notice_until_;  // the notice over the console's rows until then
  std::optional<TimePoint> hint_until_;    // the size needed over them until then
  std::pair<int, int> hinted_size_{};      // the size last said (rows, columns)
  int overlays_shown_ = 0;                 // overlays_due() as last drawn
  // What the last frame showed: a frame with nothing new is not built.
  std::uint64_t console_version_ = 0;
  std::uint64_t notice_version_ = 0;
  std::uint64_t bells_ = 0;
  // Per console row, the cells its grid row was converted from (valid: the grid row shows them):
  // a row is converted again only when its cells differ.
  struct BuiltRow {
    std::array<pc::Cell, pc::Console::columns> cells{};
    bool valid = false;
  };
  std::array<BuiltRow, pc::Console::rows> built_{};
  std::uint64_t scrolls_seen_ = 0;
};

}  // namespace host
