#include "host/dorva/live_machine.hpp"

#include <unistd.h>

#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/simulated_board.hpp"
#include "host/dorva/command_line.hpp"
#include "host/term/curses_renderer.hpp"
#include "host/term/curses_screen.hpp"
#include "host/lines/device_line.hpp"
#include "host/term/key_source.hpp"
#include "host/loop/live_clock.hpp"
#include "host/lines/loopback_line.hpp"
#include "host/lines/network_line.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "host/dorva/port_setup.hpp"
#include "host/dorva/port_title.hpp"
#include "host/lines/port_wiring.hpp"
#include "host/lines/serial_device.hpp"
#include "host/lines/session_log.hpp"
#include "host/loop/signals.hpp"
#include "pc/console.hpp"
#include "pc/machine.hpp"

namespace host {

namespace {

// Text for standard output or error, through stdio's buffers like every other writer there.
void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// What the signal guard saw about the terminal, acted on at the next boundary after the signal
// pipe was drained: SIGWINCH becomes a redraw; SIGTSTP gives the terminal back, stops, and takes
// it again on SIGCONT; a SIGCONT after a stop nobody could catch (SIGSTOP) repaints.
class TerminalWatch {
 public:
  TerminalWatch(pc::Machine& machine, SignalGuard& signals, CursesScreen& screen,
                CursesRenderer& renderer)
      : signals_(signals),
        screen_(screen),
        renderer_(renderer),
        news_(machine.scheduler(), this,
              [](void* watch, pc::Instant) { static_cast<TerminalWatch*>(watch)->act(); }) {
    signals_.on_news(&news_);
    news_.arm(pc::Instant::min());  // what came before the watch began
  }
  ~TerminalWatch() { signals_.on_news(nullptr); }
  TerminalWatch(const TerminalWatch&) = delete;
  TerminalWatch& operator=(const TerminalWatch&) = delete;

 private:
  void act() {
    bool redraw = false;
    if (signals_.take_suspend()) {
      screen_.suspend();
      signals_.stop_now();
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

  SignalGuard& signals_;
  CursesScreen& screen_;
  CursesRenderer& renderer_;
  pc::Event news_;
};

// The renderer as the machine's presenter for as long as this lives.
class Presenting {
 public:
  Presenting(pc::Machine& machine, pc::Presenter& presenter) : machine_(machine) {
    machine_.set_presenter(&presenter);
  }
  ~Presenting() { machine_.set_presenter(nullptr); }
  Presenting(const Presenting&) = delete;
  Presenting& operator=(const Presenting&) = delete;

 private:
  pc::Machine& machine_;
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
    rows.push_back(std::move(text));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

struct Outcome {
  bool finished = false;
  bool terminal_hung_up = false;
  std::vector<std::string> screen;
};

int run(void (*program)(), const CommandLine& options) {
  std::string why;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    put(stderr, "dorva: standard input and output must be a terminal\n");
    return 1;
  }
  if (!terminal_known(why)) {
    put(stderr, "dorva: " + why + "\n");
    return 1;
  }
  Wiring wiring;
  if (std::string err; const int status = wire_ports(options, wiring, err)) {
    put(stderr, err);
    return status;
  }
  std::unique_ptr<SessionLog> log;  // outlives the notices it may write to: see the end
  if (options.log) {
    std::string error;
    log = SessionLog::open(*options.log, error);
    if (!log) {
      put(stderr, "dorva: " + error + "\n");
      return 1;
    }
  }

  Notices notices;
  LiveClock clock;
  SignalGuard signals;
  PollSet polls;
  const PollSet::Entry signal_watch = polls.add(signals);
  PollSet::Entry log_timer;
  if (log) {
    log->set_notices(&notices);
    log_timer = polls.add_timer(*log);
  }
  PollIdler idler(clock, polls, signals);
  Outcome outcome;
  {
    // Declared in the order they are needed; each registration below is undone by its handle,
    // in reverse order, at the end of this block.
    pc::Machine machine(clock, idler);
    idler.set_machine(machine);
    std::array<std::unique_ptr<pc::SerialLine>, 2> lines;
    std::vector<PollSet::Entry> line_watches;
    std::array<std::unique_ptr<LoggedLine>, 2> logged;
    std::vector<std::unique_ptr<pc::AttachedLine>> attached;
    for (int com = 1; com <= 2; ++com) {
      const auto i = static_cast<std::size_t>(com - 1);
      const PortWiring& port = wiring.ports[i];
      switch (port.kind) {
        case PortWiring::Kind::none:
          machine.remove_uart(com);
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
          line->retry_in(machine.scheduler());
          line_watches.push_back(polls.add(*line));
          line_watches.push_back(polls.add_timer(*line));
          lines[i] = std::move(line);
          break;
        }
        case PortWiring::Kind::rfc2217:
        case PortWiring::Kind::socket: {
          auto line = std::make_unique<NetworkLine>(com, port, std::move(wiring.addresses[i]),
                                                    clock, notices);
          line->retry_in(machine.scheduler());
          line_watches.push_back(polls.add(*line));
          lines[i] = std::move(line);
          break;
        }
      }
      // The session log takes each byte where it enters the UART.
      if (log) logged[i] = std::make_unique<LoggedLine>(*lines[i], *log);
      attached.push_back(std::make_unique<pc::AttachedLine>(
          machine, com, logged[i] ? static_cast<pc::SerialLine&>(*logged[i]) : *lines[i]));
    }

    CursesScreen screen;  // given back at the end of this block, before the lines close
    const auto host_now = [] { return std::chrono::steady_clock::now(); };
    CursesRenderer renderer(screen, notices, host_now);
    renderer.name_port_in_use([&machine, title = PortTitle(wiring.ports)] { return title(machine); });
    KeySource keys(machine, screen.extended_keys(), [&] { renderer.invalidate(); }, host_now);
    TerminalWatch terminal_watch(machine, signals, screen, renderer);
    const PollSet::Entry key_watch = polls.add(keys);
    const PollSet::Entry key_timer = polls.add_timer(keys);
    const PollSet::Entry frame_timer = polls.add_timer(renderer);
    renderer.hold_frames_for_timer(true);
    {
      const Presenting presenting(machine, renderer);
      pc::ActiveMachine active(machine);
      try {
        program();
        outcome.finished = true;
      } catch (const pc::MachineHalt&) {
        // Stopped from outside: unwound, nothing more to show.
        outcome.terminal_hung_up = keys.hung_up();
      }
    }
    if (outcome.finished) {
      renderer.present(machine.console(), clock.now(), true);
      outcome.screen = screen_text(machine.console(), screen.unicode());
    }
  }

  if (log) {
    log_timer = {};
    log->flush();
    log->set_notices(nullptr);  // the notices go before the log
  }

  for (const std::string& row : outcome.screen) put(stdout, row + '\n');
  std::fflush(stdout);
  for (const std::string& line : notices.after_exit_lines()) put(stderr, line + '\n');
  if (const int sig = signals.stop_signal(); sig != 0 && !outcome.finished) return -sig;
  if (outcome.terminal_hung_up) {
    put(stderr, "dorva: the terminal went away\n");
    return 1;
  }
  return 0;
}

}  // namespace

int run_live(int argc, char** argv, void (*program)()) {
  CommandLine options;
  std::string out;
  std::string err;
  if (auto status = answer_command_line(argc, argv, options, out, err)) {
    put(stdout, out);
    put(stderr, err);
    return *status;
  }
  // The user's character set (LC_CTYPE: whether the terminal takes UTF-8, for curses and the
  // frames) and the language of the C library's messages (strerror). Nothing here formats
  // numbers, dates or money, so the other categories stay "C" and their tables are not loaded.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  int status = 0;
  try {
    status = run(program, options);
  } catch (const std::exception& error) {
    put(stderr, std::string("dorva: ") + error.what() + '\n');
    return 2;
  }
  if (status < 0) {
    // Stopped by a signal: end by it, with its default action, now that all is put back.
    std::fflush(nullptr);
    std::signal(-status, SIG_DFL);
    std::raise(-status);
    return 128 - status;
  }
  return status;
}

}  // namespace host
