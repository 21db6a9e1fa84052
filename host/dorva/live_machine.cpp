#include "host/dorva/live_machine.hpp"

#include <sys/stat.h>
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

#include "host/dorva/command_line.hpp"
#include "host/dorva/port_lines.hpp"
#include "host/dorva/port_setup.hpp"
#include "host/dorva/port_title.hpp"
#include "host/lines/line_context.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/live_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "host/loop/signals.hpp"
#include "host/ports/logged_line.hpp"
#include "host/ports/session_log.hpp"
#include "host/ports/stamped_log.hpp"
#include "host/term/curses_renderer.hpp"
#include "host/term/curses_screen.hpp"
#include "host/term/frame_output.hpp"
#include "host/term/key_source.hpp"
#include "pc/console.hpp"
#include "pc/machine.hpp"

namespace host {

namespace {

// Text for standard output or error, through stdio's buffers like every other writer there.
void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// What the signal guard saw about the terminal, acted on at the next boundary after the signal
// pipe was drained: SIGWINCH becomes a redraw; SIGTSTP gives the terminal back and stops. A
// SIGCONT (after that stop, or after a SIGSTOP nobody could catch) takes the terminal again and
// repaints, when dorva is in the foreground; continued in the background, it gives the terminal
// back instead (keypad mode off, the shell's screen) and draws nothing until it is brought back.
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
    bool continued = false;
    if (signals_.take_suspend()) {
      give_back();
      signals_.stop_now();
      continued = true;
    }
    if (signals_.take_continued() || continued) {
      if (screen_.foreground()) {
        screen_.take();
        renderer_.invalidate();
      } else {
        give_back();
      }
    }
    if (signals_.take_resize()) {
      screen_.resize_from_terminal();
      renderer_.invalidate();
    }
  }

  void give_back() {
    if (!screen_.taken()) return;
    renderer_.settle();  // the frame on its way goes before the terminal is given back
    screen_.give_back();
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
};

// The terminal must be one (stdin and stdout) that terminfo knows; else one line on stderr.
bool terminal_usable() {
  std::string why;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    put(stderr, "dorva: standard input and output must be a terminal\n");
    return false;
  }
  if (!terminal_known(why)) {
    put(stderr, "dorva: " + why + "\n");
    return false;
  }
  return true;
}

// The logs --log and --log-stamped name, opened before the screen is taken; false (and why, on
// stderr) when one cannot be. Neither may be the other (two logs in one file would garble
// each other), nor a file a port replays (an input is never written).
struct Logs {
  std::unique_ptr<SessionLog> raw;
  std::unique_ptr<StampedLog> stamped;
  LineLogs lines() const { return {raw.get(), stamped.get()}; }
};

// Two names of one file (links followed); false when either is not there.
bool one_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool open_logs(const CommandLine& options, const Wiring& wiring, Logs& logs) {
  // Looked at before either is opened: a log to replay is never opened for writing.
  for (const auto& log : {options.log, options.log_stamped})
    for (const PortWiring& port : wiring.ports)
      if (log && port.kind == PortWiring::Kind::replay && one_file(*log, port.path)) {
        put(stderr, "dorva: the log " + *log + " is the file replay:" + port.path + " plays\n");
        return false;
      }
  std::string error;
  if (options.log && !(logs.raw = SessionLog::open(*options.log, error))) {
    put(stderr, "dorva: " + error + "\n");
    return false;
  }
  if (options.log && options.log_stamped && one_file(*options.log, *options.log_stamped)) {
    put(stderr, "dorva: --log and --log-stamped name one file, " + *options.log + "\n");
    return false;
  }
  if (options.log_stamped && !(logs.stamped = StampedLog::open(*options.log_stamped, error))) {
    put(stderr, "dorva: " + error + "\n");
    return false;
  }
  return true;
}

// The wall-clock time of the machine's instant zero, the start of `clock`'s time line: the
// system's clock read once, the monotonic clock from then on.
stamped::WallTime wall_at_zero(const LiveClock& clock) {
  const auto since_zero = clock.host().now() - clock.to_host(pc::Instant{});
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(since_zero);
}

// What the run is made on, before the machine: the clocks, the one wait, the notices, the
// signals and the log.
struct Live {
  LiveClock& clock;
  PollSet& polls;
  Notices& notices;
  PollIdler& idler;
  SignalGuard& signals;
  LineLogs logs;
};

// The program on the machine, its ports wired and the screen taken, until it returns or is
// stopped; every part registers itself with the loop as it is made, in the order it is needed,
// and is undone in reverse order at the end.
Outcome run_machine(void (*program)(), Wiring& wiring, const Live& live) {
  Outcome outcome;
  pc::Machine machine(live.clock, live.idler);
  live.idler.set_machine(machine);
  const PortLines lines(machine, wiring,
                        {live.clock, live.polls, machine.scheduler(), live.notices}, live.logs);
  CursesScreen screen(&live.polls);  // given back at the end, before the lines close
  CursesRenderer renderer(screen, live.notices, live.polls.clock(), &live.polls);
  renderer.name_port_in_use([&machine, title = PortTitle(wiring.ports)] { return title(machine); });
  const KeySource keys(machine, live.polls, screen.key_decoder());
  TerminalWatch terminal_watch(machine, live.signals, screen, renderer);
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
    renderer.present(machine.console(), live.clock.now(), true);
    std::string text;
    for (const std::string& row : screen_text(machine.console(), screen.unicode()))
      text += row + '\n';
    screen.say_at_end(std::move(text));
  }
  renderer.settle();
  return outcome;
}

// After the screen is given back (with what the program left on it): the notices kept for the
// end, and the exit status.
int finish(const Outcome& outcome, const Notices& notices, const SignalGuard& signals,
           PollSet& polls) {
  std::string text;
  for (const std::string& line : notices.after_exit_lines()) text += line + '\n';
  if (outcome.terminal_hung_up) text += "dorva: the terminal went away\n";
  if (!text.empty()) {
    // On the terminal, the lines wait for it no longer than the screen's give-back did: one
    // that does not read cannot hold the end. Anywhere else, stderr takes them as it will.
    bool sent = false;
    if (isatty(STDERR_FILENO) && !outcome.terminal_hung_up) {
      try {
        FrameOutput err(STDERR_FILENO, &polls);
        err.send(text);
        err.settle();
        sent = true;
      } catch (const std::exception&) {
        // Not to be opened again (the screen's was): the lines matter more than the wait.
      }
    }
    if (!sent) put(stderr, text);
  }
  if (const int sig = signals.stop_signal(); sig != 0 && !outcome.finished) return -sig;
  return outcome.terminal_hung_up ? 1 : 0;
}

int run(void (*program)(), const CommandLine& options) {
  if (!terminal_usable()) return 1;
  Wiring wiring;
  if (std::string err; const int status = wire_ports(options, wiring, err)) {
    put(stderr, err);
    return status;
  }
  Logs logs;  // outlive the notices they may write to: see the end
  if (!open_logs(options, wiring, logs)) return 1;

  Notices notices;
  const SteadyHostClock host_clock;  // the one source of real time
  PollSet polls(host_clock);
  LiveClock clock(polls.clock());  // the loop's time, read once a wake
  SignalGuard signals(polls);
  if (logs.raw) logs.raw->attach(polls.timers(), &notices);
  if (logs.stamped)
    logs.stamped->attach(polls.timers(), &notices, wall_at_zero(clock), clock.now());
  PollIdler idler(clock, polls, signals);
  const Outcome outcome =
      run_machine(program, wiring, {clock, polls, notices, idler, signals, logs.lines()});
  // The notices go before the logs.
  if (logs.raw) {
    logs.raw->flush();
    logs.raw->detach();
  }
  if (logs.stamped) {
    logs.stamped->flush();
    logs.stamped->detach();
  }
  return finish(outcome, notices, signals, polls);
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
    // Something the machine could not get or do: a failure of the run, not of the command line
    // (2 was said and returned above).
    put(stderr, std::string("dorva: ") + error.what() + '\n');
    return 1;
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
