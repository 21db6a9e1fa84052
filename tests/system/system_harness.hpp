// Running the system on a virtual PC in tests.
//
// SystemOnPc starts dorva::main on a fresh virtual PC and runs it until it waits for a key that
// no script will type; each helper that types keys or offers bytes runs it to that point again.
// BusTrace stands between the I/O bus and one device and records every access, with the state
// of the interrupt flag and whether a hardware-interrupt handler was running, so a test can
// check the order of register accesses the way the hardware sees them.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pc/io_bus.hpp"
#include "pc/keys.hpp"
#include "pc/scheduler.hpp"
#include "tests/support/support.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace dorva::test {

// Colours as the console stores them: background << 4 | foreground.
constexpr std::uint8_t status_colours = 0x70;      // black on light grey
constexpr std::uint8_t work_colours = 0x1F;        // white on blue
constexpr std::uint8_t help_colours = 0x1E;        // yellow on blue
constexpr std::uint8_t after_help_colours = 0x17;  // light grey on blue
constexpr std::uint8_t signoff_colours = 0x0F;     // white on black

constexpr std::string_view banner =
    "Terminal/Control program for CW/SSB Filter on DSP56002EVM 1996 tolver>>";
constexpr std::string_view status_row_at_start =
    "DORVA 1.00     [Port: 2]    [Baud: 19200]   [ CHAR  ]  F1-Help         TOLVER";

class SystemOnPc {
 public:
  // Starts the system unless told not to (a test that first wires a trace or sets a variable).
  explicit SystemOnPc(bool start_now = true);

  void start();
  // Runs until the system waits for a key nothing will type, or it has returned.
  pc::VirtualPc::Stop run();

  void press(pc::Key key, pc::Mod mod = pc::Mod::none);
  void type(std::string_view text);
  void key_code(std::uint16_t bios_code);

  pc::ScriptedLine& line(int com) { return pc.line(com); }

  std::string row(int r) const { return pc.row_trimmed(r); }
  // The row's CP437 codes, trailing blanks cut.
  std::string row_codes(int r) const;
  // True when every cell of columns first..last of row r has this attribute.
  bool row_attr(int r, std::uint8_t attr, int first = 1, int last = 80) const;
  // Rows first..last are blank.
  bool rows_blank(int first, int last) const;

  pc::VirtualPc pc;
};

struct Access {
  std::uint16_t port;
  bool write;
  std::uint8_t value;
  bool interrupts_enabled = true;
  bool in_handler = false;
  friend bool operator==(const Access&, const Access&) = default;
};
void PrintTo(const Access& a, std::ostream* os);

// Writes and reads as a test spells them out; the flags say interrupts on, no handler running.
constexpr Access wr(std::uint16_t port, std::uint8_t value) {
  return {port, true, value};
}
constexpr Access rd(std::uint16_t port, std::uint8_t value) {
  return {port, false, value};
}

using AccessLog = std::vector<Access>;

class BusTrace final : public pc::IoDevice {
 public:
  // Puts itself in front of `device` at ports first..first+count-1, recording into `log`.
  BusTrace(pc::Machine& machine, pc::IoDevice& device, std::uint16_t first, std::uint16_t count,
           AccessLog& log);
  ~BusTrace() override;
  BusTrace(const BusTrace&) = delete;
  BusTrace& operator=(const BusTrace&) = delete;

  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;

  // Called after every write, and after every read, this trace passes on.
  void on_write(std::function<void(const Access&)> hook) { hook_ = std::move(hook); }
  void on_read(std::function<void(const Access&)> hook) { read_hook_ = std::move(hook); }

 private:
  pc::Machine& machine_;
  pc::IoDevice& device_;
  std::uint16_t first_;
  std::uint16_t count_;
  AccessLog& log_;
  std::function<void(const Access&)> hook_;
  std::function<void(const Access&)> read_hook_;
};

// Runs a check at every instruction boundary from start() until it returns true: for a test that
// acts at a point of the program (a key waiting, the drain under way) rather than at an instant.
// Armed for the next boundary each time, it would keep a waiting machine from ever sleeping:
// start it only where the program reaches that point without a wait.
class BoundaryProbe {
 public:
  BoundaryProbe(pc::Machine& machine, std::function<bool()> check);
  void start() { event_.arm(pc::Instant::min()); }
  void start_at(pc::Instant at) { event_.arm(at); }
  bool running() const { return event_.armed(); }

 private:
  std::function<bool()> check_;
  pc::Event event_;
};

// Accesses with the interrupt flags cleared, for comparing with wr()/rd() lists.
std::vector<Access> plain(const std::vector<Access>& accesses);

}  // namespace dorva::test
