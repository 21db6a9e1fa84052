// A whole virtual PC for tests and simulations: the machine on a virtual clock, a scripted far
// end on each UART, a scripted keyboard, screen read-back, and a program run as a coroutine.
//
// The program (a function that uses only the run-time calls) runs on its own stack, but never at
// the same time as the test: control passes back and forth like a baton, so every run is one
// deterministic thread of events. Control comes back to the test when the program returns, when
// the machine has nothing at all scheduled (it waits for a key that no script will type, say),
// or when run_for's time is up. Destroying a VirtualPc whose program has not returned unwinds
// the program with MachineHalt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keys.hpp"
#include "pc/machine.hpp"
#include "pc/serial_line.hpp"
#include "pc/time.hpp"

namespace pc {

class Console;

// The far end of a line, played by a test: records what the UART sends and when, and offers
// bytes to it, at once or from a chosen instant (SerialLine::offer). It holds them until the UART
// takes them.
class ScriptedLine final : public SerialLine {
 public:
  // `clock` says what "now" is for inject(); without one, now is time 0.
  explicit ScriptedLine(const Clock* clock = nullptr) : clock_(clock) {}

  struct Sent {
    std::uint8_t byte;
    Instant at;
    LineSettings settings;  // what the UART was programmed with when the byte left
  };

  void inject(std::string_view bytes);  // available from now on
  void inject_at(Instant at, std::string_view bytes);
  void inject_byte(std::uint8_t byte);
  // Bytes offered in order, one every `spacing` from `first` on (a peer sending at a pace).
  void inject_paced(Instant first, Duration spacing, std::string_view bytes);

  const std::vector<Sent>& sent() const { return sent_; }
  std::string sent_bytes() const;  // the bytes alone
  void clear_sent() { sent_.clear(); }

  const LineSettings& settings() const { return settings_; }
  const std::vector<LineSettings>& settings_history() const { return history_; }
  ModemOutputs modem_outputs() const { return modem_; }
  std::size_t pending() const;                 // bytes offered and not yet taken by the UART
  void set_modem_inputs(ModemInputs inputs) {  // CTS, DSR, RI, DCD
    inputs_ = inputs;
    modem_inputs_changed();
  }
  // When the next byte offered is there; nothing while none is.
  std::optional<Instant> next_receive_due() const;
  // A far end that takes nothing more for now (full), and then does again.
  void set_full(bool full) {
    full_ = full;
    if (!full_) transmit_resumed();
  }

  // SerialLine
  void transmit(std::uint8_t byte, Instant at) override;
  void settings_changed(const LineSettings& settings) override;
  void modem_outputs_changed(ModemOutputs outputs) override { modem_ = outputs; }
  ModemInputs modem_inputs() const override { return inputs_; }
  std::optional<std::uint8_t> take_received(Instant now) override;
  bool transmit_full() const override { return full_; }

 private:
  struct Offered {
    Instant at;
    std::uint8_t byte;
  };
  Instant now() const { return clock_ != nullptr ? clock_->now() : Instant{}; }

  const Clock* clock_;
  std::vector<Offered> offered_;  // in order of `at`; taken ones before next_
  std::size_t next_ = 0;
  std::vector<Sent> sent_;
  LineSettings settings_{};
  std::vector<LineSettings> history_;
  ModemOutputs modem_{};
  ModemInputs inputs_{};
  bool full_ = false;
};

class VirtualPc {
 public:
  enum class Stop { returned, starved, time_up };

  // A fresh machine at time 0, a ScriptedLine on COM1 and on COM2 (each has the power-on
  // settings as the first entry of its history). The machine is the active one while the
  // VirtualPc lives, so a test may also call the run-time functions from its own thread; a wait
  // there moves the clock, and one with nothing scheduled throws std::logic_error. While its
  // program runs (run_*), each VirtualPc's machine is the active one; for calls from the test
  // thread the newest one is, so build several only nested in one another.
  VirtualPc();
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  Machine& machine();
  VirtualClock& clock();
  Console& console();
  ScriptedLine& line(int com);
  Instant now() const;

  // The keyboard script: keys enter the BIOS queue in order as it has room, each at or after its
  // instant (a typist who never overfills the 15-key queue).
  void press(Key key, Mod mod = Mod::none);
  void press_at(Instant at, Key key, Mod mod = Mod::none);
  void type(std::string_view text);  // characters as typed on a US keyboard (CP437 bytes)
  void type_at(Instant at, std::string_view text);
  void key_code(std::uint16_t bios_code);  // a raw BIOS code, e.g. 0x0000 for Ctrl-Break
  std::size_t keys_pending() const;        // scripted keys not yet in the BIOS queue

  // The program. start() only prepares it; run_* hands it control.
  void start(std::function<void()> program);
  Stop run_until_idle();  // until it returns or nothing at all is scheduled
  // Until it returns or `d` of machine time has passed; time passes to the end even when
  // nothing is scheduled (time_up).
  Stop run_for(Duration d);
  bool finished() const;

  // Screen read-back, 1-based positions.
  std::string row_text(int row) const;     // 80 glyphs as UTF-8, trailing blanks kept
  std::string row_trimmed(int row) const;  // the same without trailing blanks
  std::uint8_t char_at(int col, int row) const;
  std::uint8_t attr_at(int col, int row) const;  // background << 4 | foreground
  int cursor_col() const;
  int cursor_row() const;
  std::uint64_t bells() const;
  std::string screen_dump() const;  // all 25 rows, numbered: for failure messages

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
