/*
 * Runs the given program on a machine joined to the real terminal and to up to two serial lines,
 * and turns how it ended into an exit status. Control goes from run_live, which settles the
 * command line, to run, which checks the terminal, wires the ports, builds the machine and calls
 * the program inside it. The clock, notices and poll set are shared by the pieces, so they are
 * built before the machine and outlive it. Text for the user is printed before the curses screen
 * opens or after it closes.
 */
#include "host/live_machine.hpp"

#include <unistd.h>

#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "board/simulated_board.hpp"
#include "host/curses_renderer.hpp"
#include "host/curses_screen.hpp"
#include "host/command_line.hpp"
#include "host/device_line.hpp"
#include "host/key_source.hpp"
#include "host/live_clock.hpp"
#include "host/loopback_line.hpp"
#include "host/notices.hpp"
#include "host/network_line.hpp"
#include "host/poll_set.hpp"
#include "host/port_setup.hpp"
#include "host/port_wiring.hpp"
#include "host/serial_device.hpp"
#include "host/session_log.hpp"
#include "host/signals.hpp"
#include "host/usage.hpp"
#include "pc/console.hpp"
#include "pc/machine.hpp"

namespace host {

namespace {

// What the signal guard saw about the terminal, acted on at the next boundary: SIGWINCH becomes
// a redraw; SIGTSTP gives the terminal back, stops, and takes it again on SIGCONT; a SIGCONT
// after a stop nobody could catch (SIGSTOP) repaints.
class TerminalWatch final : public pc::Peripheral {
 public:
  TerminalWatch(SignalGuard& signals, CursesScreen& screen, CursesRenderer& renderer)
      : signals_(signals), screen_(screen), renderer_(renderer) {}
  const pc::Instant* pump_schedule() const override { return signals_.news_schedule(); }
  void pump(pc::Instant) override {
    signals_.news_seen();
    bool redraw = false;
    if (signals_.take_suspend()) {
      screen_.suspend();
      signals_.stop_now();
      // The screen was suspended just above, so it must be resumed even if take_continued reports
      // nothing.
      redraw = true;
    }
    if (signals_.take_continued() || redraw) {
      screen_.resume();
      renderer_.invalidate();
    }
    if (signals_.take_resize()) {
      screen_.resize_from_terminal();
      renderer_.invalidate();
    }
  }

 private:
  // Borrowed: run declares all three before this object, so they outlive it.
  SignalGuard& signals_;
  CursesScreen& screen_;
  CursesRenderer& renderer_;
};

// What the program left on the screen, down to its last row with text: printed after the end.
std::vector<std::string> screen_text(const pc::Console& console, bool unicode) {
  std::vector<std::string> rows;
  for (int row = 1; row <= pc::Console::rows; ++row) {
    std::string text;
    if (unicode) {
      text = console.row_utf8(row);
    } else {
      for (int col = 1; col <= pc::Console::columns; ++col)
        text += ascii_stand_in(console.cell(col, row).ch);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Blank rows are kept here and only those at the end dropped below: text on rows 1 and 3 alone
    // gives three strings, the middle one empty.
    rows.push_back(std::move(text));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Filled while the machine and screen exist, read once both are gone. The screen rows are taken
// only when finished is true.
struct Outcome {
  bool finished = false;
  bool terminal_hung_up = false;
  std::vector<std::string> screen;
};

// Returns minus the signal number when a signal stopped the program before it finished, otherwise
// the exit status.
int run(void (*program)(), const CommandLine& options) {
  std::string why;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::cerr << "dorva: standard input and output must be a terminal\n";
    return 1;
  }
  if (!terminal_known(why)) {
    std::cerr << "dorva: " << why << "\n";
    return 1;
  }
  Wiring wiring;
  if (const int status = wire_ports(options, wiring, std::cerr); status != 0) return status;
  std::unique_ptr<SessionLog> log;
  if (options.log) {
    std::string error;
    log = SessionLog::open(*options.log, error);
    if (!log) {
      std::cerr << "dorva: " << error << "\n";
      return 1;
    }
  }

  // Locals go in reverse order, so the lines and the idler are destroyed before the polls, clock
  // and notices they were given.
  Notices notices;
  LiveClock clock;
  SignalGuard signals;
  PollSet polls;
  polls.add(signals);
  if (log) {
    log->set_notices(&notices);
    polls.add_timer(*log);
  }
  // Lines outlive the machine that points at them.
  std::array<std::unique_ptr<pc::SerialLine>, 2> lines;
  // Wrappers around the lines above, declared after them so that they are destroyed first.
  std::array<std::unique_ptr<LoggedLine>, 2> logged;
  // Not owners: they remember which lines must be taken off the machine and the poll set at the
  // end.
  std::vector<DeviceLine*> device_lines;
  std::vector<NetworkLine*> network_lines;
  PollIdler idler(clock, polls, signals);
  Outcome outcome;
  {
    pc::Machine machine(clock, idler);
    // The machine needs the idler to be built, so the idler learns of its machine only now.
    idler.set_machine(machine);
    for (int com = 1; com <= 2; ++com) {
      const auto i = static_cast<std::size_t>(com - 1);
      const PortWiring& port = wiring.ports[i];
      switch (port.kind) {
        case PortWiring::Kind::none:
          machine.remove_uart(com);
          // Skips the attaching below: there is no line here, and the log wrapper would
          // dereference a null pointer.
          continue;
        case PortWiring::Kind::loopback:
          lines[i] = std::make_unique<LoopbackLine>();
          break;
        case PortWiring::Kind::sim:
          lines[i] = std::make_unique<board::SimulatedBoard>();
          break;
        case PortWiring::Kind::device: {
          auto line = std::make_unique<DeviceLine>(
              com, port.path, std::move(wiring.named_devices[i]), clock, notices);
          polls.add(*line);
          machine.add_peripheral(*line);
          // Taken before the move below, which leaves the local pointer empty.
          device_lines.push_back(line.get());
          lines[i] = std::move(line);
          break;
        }
        case PortWiring::Kind::rfc2217:
        case PortWiring::Kind::socket: {
          auto line = std::make_unique<NetworkLine>(com, port, std::move(wiring.addresses[i]),
                                                    clock, notices);
          polls.add(*line);
          machine.add_peripheral(*line);
          network_lines.push_back(line.get());
          lines[i] = std::move(line);
          break;
        }
      }
      if (log) logged[i] = std::make_unique<LoggedLine>(*lines[i], *log);
      machine.attach_line(com, logged[i] ? logged[i].get() : lines[i].get());
    }
    BusyPoller busy(clock, polls, signals, machine);
    machine.add_peripheral(busy);

    CursesScreen screen;
    CursesRenderer renderer(screen, notices);
    KeySource keys(
        machine, screen.extended_keys(), [&] { renderer.invalidate(); }, [&] { screen.beep(); });
    TerminalWatch terminal_watch(signals, screen, renderer);
    machine.add_peripheral(keys);
    machine.add_peripheral(terminal_watch);
    polls.add(keys);
    polls.add_timer(keys);
    polls.add_timer(renderer);
    renderer.hold_frames_for_timer(true);
    machine.set_presenter(&renderer);
    {
      // Covers the program's run alone: it ends before the last frame is drawn and the peripherals
      // come off.
      pc::ActiveMachine active(machine);
      try {
        program();
        outcome.finished = true;
      } catch (const pc::MachineHalt&) {
        // Stopped from outside: unwound, nothing more to show.
        outcome.terminal_hung_up = keys.hung_up();
      }
    }
    // Done while the console and the screen still exist; a halted program leaves no text to print.
    if (outcome.finished) {
      renderer.present(machine.console(), clock.now(), true);
      outcome.screen = screen_text(machine.console(), screen.unicode());
    }
    machine.set_presenter(nullptr);
    // The poll set outlives this block, so it must let go of the renderer and keys before they are
    // destroyed.
    polls.remove_timer(renderer);
    polls.remove_timer(keys);
    polls.remove(keys);
    machine.remove_peripheral(terminal_watch);
    machine.remove_peripheral(keys);
    machine.remove_peripheral(busy);
    for (DeviceLine* line : device_lines) machine.remove_peripheral(*line);
    for (NetworkLine* line : network_lines) machine.remove_peripheral(*line);
    for (int com = 1; com <= 2; ++com)
      if (machine.has_uart(com)) machine.attach_line(com, nullptr);
  }  // the screen is given back here
  for (DeviceLine* line : device_lines) polls.remove(*line);
  for (NetworkLine* line : network_lines) polls.remove(*line);
  if (log) {
    polls.remove_timer(*log);
    log->flush();
    log->set_notices(nullptr);  // the notices go before the log
  }

  for (const std::string& row : outcome.screen) std::cout << row << '\n';
  // Flushed so that the screen's rows come out ahead of the notices, which go to another stream.
  std::cout.flush();
  for (const std::string& line : notices.after_exit_lines()) std::cerr << line << '\n';
  // A signal that came once the program had finished does not change the result; SIGTERM (15)
  // before that gives -15.
  if (const int sig = signals.stop_signal(); sig != 0 && !outcome.finished) return -sig;
  if (outcome.terminal_hung_up) {
    std::cerr << "dorva: the terminal went away\n";
    return 1;
  }
  return 0;
}

}  // namespace

int run_live(int argc, char** argv, void (*program)()) {
  CommandLine options;
  if (auto status = answer_command_line(argc, argv, options, std::cout, std::cerr)) return *status;
  // Curses takes its character handling from the locale, so this comes before run opens the
  // screen.
  std::setlocale(LC_ALL, "");
  int status = 0;
  try {
    status = run(program, options);
  } catch (const std::exception& error) {
    std::cerr << "dorva: " << error.what() << '\n';
    // The stack of run has unwound by now, so the message was written after the curses screen was
    // destroyed.
    return 2;
  }
  if (status < 0) {
    // Stopped by a signal: end by it, with its default action, now that all is put back.
    std::fflush(nullptr);
    std::signal(-status, SIG_DFL);
    std::raise(-status);
    // Reached only if the raise did not end the process: status -15 gives 128 + 15 = 143, the
    // shell's convention.
    return 128 - status;
  }
  return status;
}

}  // namespace host
