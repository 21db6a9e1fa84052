// Line bytes into the whole system on a virtual PC, in both display formats, with the operator's
// keys mixed in (function keys, typed characters, the rate entry), time passing in between.
//
// The input is a list of steps: a step's first byte chooses what happens (a burst from the far
// end, a key, a typed character, a pause) and the bytes after it say which. After every step:
//   - the cursor is inside the active window, and that window is the work window;
//   - row 1 is the status row for the settings in force, black on light grey: nothing but the
//     status-row code writes outside the work window;
//   - both ring indices are slots of the ring;
//   - no byte was dropped while fewer bytes than the ring holds had come in since it was last
//     seen empty;
//   - the line has carried no more bytes than keys were typed (nothing the far end sends makes
//     the system answer).
// At the end ESC ends the program, which leaves the sign-off line on a white-on-black screen.
#include <cstdint>
#include <string>

#include "core/main_loop.hpp"
#include "core/settings.hpp"
#include "fuzz/fuzz_support.hpp"
#include "pc/console.hpp"
#include "pc/keys.hpp"
#include "serial/receive_ring.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

using dorva::fuzz::Input;

struct NamedKey {
  pc::Key key;
  pc::Mod mod;
};

// Function keys weigh most: they are what changes the system's state.
constexpr NamedKey keys[] = {
    {pc::Key::f1, pc::Mod::none},    {pc::Key::f2, pc::Mod::none},
    {pc::Key::f3, pc::Mod::none},    {pc::Key::f4, pc::Mod::none},
    {pc::Key::f5, pc::Mod::none},    {pc::Key::f1, pc::Mod::ctrl},
    {pc::Key::f6, pc::Mod::none},    {pc::Key::f9, pc::Mod::none},
    {pc::Key::f10, pc::Mod::none},   {pc::Key::f11, pc::Mod::none},
    {pc::Key::up, pc::Mod::none},    {pc::Key::home, pc::Mod::none},
    {pc::Key::enter, pc::Mod::none}, {pc::Key::backspace, pc::Mod::none},
    {pc::Key::tab, pc::Mod::none},   {pc::Key::f2, pc::Mod::alt},
};

struct Run {
  pc::VirtualPc& pc;
  std::size_t keys_typed = 0;
  std::size_t offered[2] = {0, 0};
  std::size_t taken_at_last_empty = 0;
  std::uint32_t dropped_at_last_empty = 0;

  std::size_t taken() const {
    return offered[0] - pc.line(1).pending() + offered[1] - pc.line(2).pending();
  }

  void check() {
    const pc::Console& c = pc.console();
    const pc::Rect work{1, 2, 80, 25};
    FUZZ_CHECK(c.active_window() == work, pc.screen_dump());
    FUZZ_CHECK(c.cursor_col() >= work.left && c.cursor_col() <= work.right &&
                   c.cursor_row() >= work.top && c.cursor_row() <= work.bottom,
               pc.screen_dump());
    FUZZ_CHECK(pc.row_trimmed(1) == dorva::fuzz::expected_status_row(),
               "expected \"" + dorva::fuzz::expected_status_row() + "\"\n" + pc.screen_dump());
    for (int col = 1; col <= 80; ++col) FUZZ_CHECK(pc.attr_at(col, 1) == 0x70, pc.screen_dump());
    FUZZ_CHECK(dorva::buffer_in >= 0 && dorva::buffer_in < dorva::ring_size,
               std::to_string(dorva::buffer_in));
    FUZZ_CHECK(dorva::buffer_out >= 0 && dorva::buffer_out < dorva::ring_size,
               std::to_string(dorva::buffer_out));
    const std::size_t since_empty = taken() - taken_at_last_empty;
    if (since_empty < static_cast<std::size_t>(dorva::ring_size))
      FUZZ_CHECK(dorva::rx_dropped == dropped_at_last_empty,
                 std::to_string(dorva::rx_dropped - dropped_at_last_empty) + " dropped of " +
                     std::to_string(since_empty));
    if (dorva::buffer_in == dorva::buffer_out) {
      taken_at_last_empty = taken();
      dropped_at_last_empty = dorva::rx_dropped;
    }
    const std::size_t sent = pc.line(1).sent().size() + pc.line(2).sent().size();
    FUZZ_CHECK(sent <= keys_typed,
               std::to_string(sent) + " bytes sent for " + std::to_string(keys_typed) + " keys");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dorva::fuzz::reset_system_state();
  pc::VirtualPc pc;
  pc.start([] { dorva::main(); });
  pc.run_until_idle();
  Run run{pc};
  run.check();

  Input in(data, size);
  for (int steps = 0; !in.empty() && steps < 256 && !pc.finished(); ++steps) {
    const std::uint8_t op = in.byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {  // a burst from the far end, on the port in use
        const int port = dorva::SERIALPORT;
        const std::string burst = in.bytes(1 + in.byte() % 64u);
        run.offered[port - 1] += burst.size();
        pc.line(port).inject(burst);
        break;
      }
      case 4: {  // a long burst: as much as the ring holds, or more
        const int port = dorva::SERIALPORT;
        const std::string pattern = in.bytes(1 + in.byte() % 8u);
        std::string burst;
        const std::size_t length = 1500 + static_cast<std::size_t>(in.byte()) * 4;
        while (!pattern.empty() && burst.size() < length) burst += pattern;
        run.offered[port - 1] += burst.size();
        pc.line(port).inject(burst);
        break;
      }
      case 5: {  // a named key
        const NamedKey& k = keys[in.byte() % std::size(keys)];
        pc.press(k.key, k.mod);
        ++run.keys_typed;
        break;
      }
      case 6: {  // a typed character (digits for the rate entry, letters, anything but ESC)
        std::uint8_t c = in.byte();
        if (c == 0x1B) c = '0';
        pc.key_code(pc::bios_code_for_char(c));
        ++run.keys_typed;
        break;
      }
      case 7:  // time passes
        pc.run_for(std::chrono::milliseconds(in.byte() * 8));
        break;
    }
    pc.run_until_idle();
    if (!pc.finished()) run.check();
  }

  // ESC ends the program (a first one may only end a rate entry).
  for (int tries = 0; tries < 3 && !pc.finished(); ++tries) {
    pc.press(pc::Key::esc);
    ++run.keys_typed;
    pc.run_until_idle();
  }
  FUZZ_CHECK(pc.finished(), pc.screen_dump());
  FUZZ_CHECK(pc.row_trimmed(1) == "--... ...-- DORVA.exe terminated.", pc.screen_dump());
  FUZZ_CHECK(pc.attr_at(1, 1) == 0x0F && pc.attr_at(80, 25) == 0x0F, pc.screen_dump());
  const std::string sent = pc.line(dorva::SERIALPORT).sent_bytes();
  FUZZ_CHECK(!sent.empty() && sent.back() == '\x1b', "the last byte sent was not ESC");
  return 0;
}
