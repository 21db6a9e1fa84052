// The system on a virtual PC with its console shown by the live renderer on a captured terminal:
// what line bytes do to the screen, down to the bytes that reach the user's terminal.
//
// With live frames the renderer is the machine's presenter, as on the live machine: a frame
// before every wait and, during a long burst, one every 16 ms of machine time. Without, frames
// come only when the test asks (frame()), so a test can show many console states quickly.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/loop/host_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/term/curses_renderer.hpp"
#include "host/term/curses_screen.hpp"
#include "pc/keys.hpp"
#include "tests/reliability/captured_terminal.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace dorva::reliability {

// How received bytes are shown: CHAR with control characters printed (the start-up state),
// CHAR with them shown as ".", or DEC/HEX.
enum class Display { char_printed, char_dotted, dec_hex };
const char* display_name(Display display);

// The virtual PC's time as the host's: the renderer paces its frames on the machine it shows.
class VirtualHostClock final : public host::HostClock {
 public:
  explicit VirtualHostClock(const pc::VirtualPc& pc) : pc_(pc) {}
  TimePoint now() const override {
    return TimePoint{std::chrono::duration_cast<Duration>(pc_.now().time_since_epoch())};
  }

 private:
  const pc::VirtualPc& pc_;
};

class RenderedSystem {
 public:
  // Starts the system, sets `display` with its own keys (F4, F5) and draws a first frame, on a
  // terminal captured under `locale`.
  RenderedSystem(Display display, bool live_frames, const char* locale = "C.UTF-8");
  ~RenderedSystem();
  RenderedSystem(const RenderedSystem&) = delete;
  RenderedSystem& operator=(const RenderedSystem&) = delete;

  bool ok() const { return terminal_.ok(); }

  // Bytes from the far end on the port in use, then run until the system waits for a key.
  void offer(std::string_view line_bytes);
  void press(pc::Key key, pc::Mod mod = pc::Mod::none);
  void type(std::string_view text);

  // A frame now.
  void frame();
  // The bytes the terminal received since the last take (at first: the set-up and first frame).
  std::string take() { return terminal_.take(); }

  CapturedTerminal& terminal() { return terminal_; }
  pc::VirtualPc& pc() { return pc_; }
  const pc::Console& console() { return pc_.console(); }
  int port() const;  // the port the system uses (1 or 2)

 private:
  void run();

  CapturedTerminal terminal_;  // first in, last out: curses writes to it until it is gone
  std::optional<host::CursesScreen> screen_;
  host::Notices notices_;
  std::optional<host::CursesRenderer> renderer_;
  pc::VirtualPc pc_;
  VirtualHostClock clock_{pc_};
};

}  // namespace dorva::reliability
