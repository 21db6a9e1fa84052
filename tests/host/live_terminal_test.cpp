// The live machine in a real terminal: a demo program in tmux (a private server, 80 x 25), keys
// sent with send-keys, the screen read with capture-pane (-e for colours), and the terminal's
// settings compared before and after the program (stty -g) on a normal end and on SIGTERM; then
// a table of every way out, for three terminal types, with a serial device held; and a stop from
// outside (SIGTSTP) and SIGCONT.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "pty_fixture.hpp"
#include "tests/support/process_text.hpp"

namespace {

using dorva::test::read_file;
using dorva::test::run;

bool eventually(const std::function<bool()>& condition, double seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return true;
}

// One tmux server of our own, with the demo started from a shell that records the terminal's
// settings around it and prints its exit status.
class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dorva-h4-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    static int serial = 0;
    socket_ = "dorva-h4-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    dir_ += "-" + std::to_string(serial);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "tmux.conf") << "set -g default-terminal tmux-256color\n"
                                         "set -g status off\n";
    std::ofstream(dir_ / "run.sh") << "stty -g > '" << (dir_ / "before").string() << "'\n"
                                   << "'" << DEMO_EXE << "'\n"
                                   << "echo \"rc=$?\"\n"
                                   << "stty -g > '" << (dir_ / "after").string() << "'\n"
                                   << "sleep 600\n";
    tmux("-f '" + (dir_ / "tmux.conf").string() + "' new-session -d -x 80 -y 25 " +
         "\"LANG=C.UTF-8 LC_ALL=C.UTF-8 sh '" + (dir_ / "run.sh").string() + "'\"");
    ASSERT_TRUE(eventually([&] { return screen().find("DEMO status row") != std::string::npos; }))
        << screen();
  }
  void TearDown() override {
    tmux("kill-server");
    std::filesystem::remove_all(dir_);
  }

  std::string tmux(const std::string& args) {
    return run(std::string(TMUX_EXE) + " -L " + socket_ + " " + args + " 2>&1");
  }
  std::string screen(bool colours = false) {
    return tmux(std::string("capture-pane -p") + (colours ? " -e" : "") + " -t 0");
  }
  std::string row(int index) {
    std::stringstream s(screen());
    std::string line;
    for (int i = 0; i <= index && std::getline(s, line); ++i) {
    }
    return line;
  }
  bool shows(const std::string& text) {
    return eventually([&] { return screen().find(text) != std::string::npos; });
  }
  std::string cursor() {
    std::string c = tmux("display -p -t 0 '#{cursor_x},#{cursor_y}'");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
  }
  pid_t demo_pid() {
    const std::string shell = tmux("display -p -t 0 '#{pane_pid}'");
    const std::string children = read_file("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                                           std::to_string(std::stoi(shell)) + "/children");
    return children.empty() ? -1 : std::stoi(children);
  }
  void expect_terminal_restored() {
    ASSERT_TRUE(eventually([&] {
      return std::filesystem::exists(dir_ / "after") && !read_file(dir_ / "after").empty();
    }));
    EXPECT_EQ(read_file(dir_ / "before"), read_file(dir_ / "after"));
    EXPECT_EQ(screen().find("DEMO status row"), std::string::npos)
        << "still on the alternate screen:\n"
        << screen();
  }

  std::filesystem::path dir_;
  std::string socket_;
};

TEST_F(Tmux, GlyphsColoursCursorAndKeys) {
  // CP437 glyphs, one column each: 0x01 0x7F 0xC9 0xCD 0xBB, 0x00 as a blank, 0xB1.
  EXPECT_EQ(row(1).rfind("☺⌂╔═╗ ▒", 0), 0u) << screen();
  const std::string coloured = screen(true);
  EXPECT_NE(coloured.find("\x1b[30m\x1b[47mDEMO status row"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[97m\x1b[44m"), std::string::npos) << coloured;  // white on blue
  EXPECT_NE(coloured.find("\x1b[93myellow"), std::string::npos) << coloured;    // yellow
  EXPECT_EQ(cursor(), "0,3");

  struct Key {
    const char* name;
    const char* code;
  };
  const Key keys[] = {{"F1", "3b00"},    {"C-F1", "5e00"}, {"S-F1", "5400"},   {"M-F1", "6800"},
                      {"Enter", "1c0d"}, {"C-j", "240a"},  {"BSpace", "0e08"}, {"a", "1e61"},
                      {"M-x", "2d00"},   {"Up", "4800"},   {"C-c", "2e03"}};
  std::string typed;
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    tmux(std::string("send-keys -t 0 ") + k.name);
    typed += std::string(k.code) + " ";
    EXPECT_TRUE(eventually([&] { return (row(3) + " ").rfind(typed, 0) == 0; }))
        << screen();  // capture trims blanks
  }
  EXPECT_EQ(cursor(), std::to_string(typed.size()) + ",3");
}

TEST_F(Tmux, SmallTerminalsGetTheStatusRowAndASizeHintOrANotice) {
  tmux("resize-window -t 0 -x 30 -y 8");
  EXPECT_TRUE(shows("dorva needs 80 x 25;")) << screen();
  EXPECT_TRUE(shows("30 x 8")) << screen();
  EXPECT_EQ(screen().find("DEMO"), std::string::npos);

  tmux("resize-window -t 0 -x 60 -y 15");
  EXPECT_TRUE(shows("dorva needs 80 x 25; this terminal is 60 x 15")) << screen();
  EXPECT_EQ(row(0).rfind("DEMO status row", 0), 0u) << screen();
  EXPECT_NE(screen().find("yellow"), std::string::npos) << screen();  // the cursor's part

  tmux("resize-window -t 0 -x 80 -y 25");
  EXPECT_TRUE(eventually([&] { return screen().find("dorva needs") == std::string::npos; }));
  EXPECT_EQ(row(1).rfind("☺⌂╔═╗ ▒", 0), 0u) << screen();
}

TEST_F(Tmux, TerminalRestoredAndClosingLineShownAfterANormalEnd) {
  tmux("send-keys -t 0 Escape");
  EXPECT_TRUE(shows("rc=0")) << screen();
  expect_terminal_restored();
  EXPECT_EQ(row(0), "demo closed");
}

TEST_F(Tmux, TerminalRestoredAfterSigterm) {
  const pid_t pid = demo_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(shows("rc=143")) << screen();  // ended by the signal, after putting all back
  expect_terminal_restored();
}

// Every way out, with a serial device held (DORVA_COM2 on a pty): the terminal as it was (stty
// -g, main screen, cursor shown, attributes reset), the exit status telling the truth, the
// device's lock and exclusive claim gone.
struct WayOut {
  const char* name;
  int signal;       // sent from outside; 0: a key instead
  const char* key;  // tmux key name
  int status;       // as the shell reports it
};

void PrintTo(const WayOut& way, std::ostream* os) {
  *os << way.name;
}

constexpr WayOut ways_out[] = {
    {"Escape", 0, "Escape", 0},         {"SIGTERM", SIGTERM, nullptr, 143},
    {"SIGINT", SIGINT, nullptr, 130},   {"SIGHUP", SIGHUP, nullptr, 129},
    {"SIGQUIT", SIGQUIT, nullptr, 131}, {"SIGABRT", SIGABRT, nullptr, 134},
    {"SIGSEGV", SIGSEGV, nullptr, 139}, {"failure", 0, "X", 1},
};
constexpr const char* terminal_types[] = {"xterm-256color", "linux", "vt100"};

class Restore : public ::testing::TestWithParam<std::tuple<WayOut, const char*>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.ok());
    static int serial = 0;
    socket_ = "dorva-h8-restore-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    dir_ = std::filesystem::temp_directory_path() / socket_;
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "tmux.conf") << "set -g default-terminal tmux-256color\n"
                                         "set -g status off\n";
  }
  void TearDown() override {
    tmux("kill-server");
    std::filesystem::remove_all(dir_);
  }
  // Starts `command` (the demo, with its environment set) from a shell that records stty -g
  // before and after it and prints its status.
  void start(const std::string& term, const std::string& command) {
    std::ofstream(dir_ / "run.sh")
        << "ulimit -c 0\n"
        << "export TERM=" << term << " DORVA_COM1=none DORVA_COM2='" << device_.path() << "'\n"
        << "stty -g > '" << (dir_ / "before").string() << "'\n"
        << command << "\n"
        << "echo \"rc=$?\"\n"
        << "stty -g > '" << (dir_ / "after").string() << "'\n"
        << "sleep 600\n";
    tmux("-f '" + (dir_ / "tmux.conf").string() + "' new-session -d -x 80 -y 25 " +
         "\"LANG=C.UTF-8 LC_ALL=C.UTF-8 sh '" + (dir_ / "run.sh").string() + "'\"");
    ASSERT_TRUE(shows("DEMO status row")) << screen();
  }
  std::string tmux(const std::string& args) {
    return run(std::string(TMUX_EXE) + " -L " + socket_ + " " + args + " 2>&1");
  }
  std::string screen(bool colours = false) {
    return tmux(std::string("capture-pane -p") + (colours ? " -e" : "") + " -t 0");
  }
  bool shows(const std::string& text, double seconds = 5) {
    return eventually([&] { return screen().find(text) != std::string::npos; }, seconds);
  }
  std::string pane(const std::string& format) {
    std::string v = tmux("display -p -t 0 '" + format + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  // The newest process under the pane's shell: the demo (or what runs it).
  pid_t program_pid() {
    std::string pid = pane("#{pane_pid}");
    for (;;) {
      const std::string children = read_file("/proc/" + pid + "/task/" + pid + "/children");
      if (children.empty()) break;
      pid = std::to_string(std::stoi(children));
    }
    return static_cast<pid_t>(std::stoi(pid));
  }
  std::string shell_pid() { return pane("#{pane_pid}"); }
  void expect_terminal_as_before() {
    ASSERT_TRUE(eventually([&] { return !read_file(dir_ / "after").empty(); }));
    EXPECT_EQ(read_file(dir_ / "before"), read_file(dir_ / "after"));
    EXPECT_EQ(pane("#{alternate_on}"), "0");
    EXPECT_EQ(pane("#{cursor_flag}"), "1");
    // The shell's line after the program carries no colour or attribute left behind (tmux may
    // spell the default out: reset, default foreground, default background).
    std::stringstream rows(screen(true));
    std::string row;
    bool found = false;
    while (std::getline(rows, row)) {
      if (row.find("rc=") == std::string::npos) continue;
      found = true;
      for (const char* neutral : {"\x1b[0m", "\x1b[m", "\x1b[39m", "\x1b[49m"})
        for (std::size_t at; (at = row.find(neutral)) != std::string::npos;)
          row.erase(at, std::strlen(neutral));
      EXPECT_EQ(row.rfind("rc=", 0), 0u) << "attributes left on: " << row;
    }
    EXPECT_TRUE(found) << screen();
  }
  // Nobody holds the device: a flock can be taken and the terminal is not exclusive.
  void expect_device_free() {
    const int fd = open(device_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int exclusive = 1;
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(fd);
  }

  probe::PtyPair device_;
  std::filesystem::path dir_;
  std::string socket_;
};

TEST_P(Restore, EveryWayOutPutsTheTerminalBack) {
  const auto& [way, term] = GetParam();
  start(term, std::string("'") + DEMO_EXE + "'");
  // The device is claimed while the demo runs.
  {
    const int fd = open(device_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
  if (way.signal != 0) {
    ASSERT_EQ(kill(program_pid(), way.signal), 0);
  } else {
    tmux(std::string("send-keys -t 0 ") + way.key);
  }
  EXPECT_TRUE(shows("rc=" + std::to_string(way.status))) << screen();
  expect_terminal_as_before();
  expect_device_free();
  if (way.signal == 0 && way.status == 0) {
    EXPECT_TRUE(shows("demo closed")) << screen();
  }
  if (way.status == 2) {
    EXPECT_TRUE(shows("dorva: demo failed on purpose")) << screen();
  }
}

std::string way_and_terminal(const ::testing::TestParamInfo<Restore::ParamType>& param) {
  std::string name = std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(WaysAndTerminals, Restore,
                         ::testing::Combine(::testing::ValuesIn(ways_out),
                                            ::testing::ValuesIn(terminal_types)),
                         way_and_terminal);

// A stop from outside gives the terminal back while stopped, and SIGCONT takes it again as it
// was (raw, the alternate screen, keypad mode, the cursor, the scrolling region) and redraws. The
// demo runs in a process group of its own, in the foreground, under a parent that waits only for
// its end: a group without a parent in the session ignores SIGTSTP.
TEST_F(Restore, StopFromOutsideLeavesTheTerminalCookedAndContinueRedraws) {
  start("xterm-256color", std::string("python3 -c '") +
                              "import os, signal, sys\n"
                              "pid = os.fork()\n"
                              "if pid == 0:\n"
                              "    os.setpgid(0, 0)\n"
                              "    signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
                              "    os.tcsetpgrp(0, os.getpid())\n"
                              "    signal.signal(signal.SIGTTOU, signal.SIG_DFL)\n"
                              "    os.execv(sys.argv[1], sys.argv[1:])\n"
                              "status = os.waitpid(pid, 0)[1]\n"
                              "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
                              "os.tcsetpgrp(0, os.getpgrp())\n"
                              "sys.exit(os.waitstatus_to_exitcode(status))\n"
                              "' '" +
                              DEMO_EXE + "'");
  const pid_t demo = program_pid();
  const std::string tty = pane("#{pane_tty}");
  const std::string modes_format =
      "alternate #{alternate_on} keypad #{keypad_flag} cursor keys #{keypad_cursor_flag} "
      "cursor #{cursor_flag} region #{scroll_region_upper}-#{scroll_region_lower} "
      "insert #{insert_flag} wrap #{wrap_flag} origin #{origin_flag}";
  const std::string modes = pane(modes_format);
  const std::string settings = run("stty -g -F " + tty);
  ASSERT_EQ(kill(demo, SIGTSTP), 0);
  ASSERT_TRUE(eventually([&] {
    const std::string stat = read_file("/proc/" + std::to_string(demo) + "/stat");
    return stat.find(") T ") != std::string::npos;
  })) << "not stopped";
  EXPECT_EQ(run("stty -g -F " + tty), read_file(dir_ / "before"));
  EXPECT_EQ(pane("#{alternate_on}"), "0");

  ASSERT_EQ(kill(demo, SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return pane("#{alternate_on}") == "1"; }));
  EXPECT_TRUE(shows("☺⌂╔═╗ ▒")) << screen();
  EXPECT_TRUE(shows("DEMO status row")) << screen();
  EXPECT_NE(run("stty -g -F " + tty), read_file(dir_ / "before")) << "raw again";
  EXPECT_EQ(run("stty -g -F " + tty), settings);
  EXPECT_TRUE(eventually([&] { return pane(modes_format) == modes; }))
      << pane(modes_format) << "\nbefore the stop:\n"
      << modes;
  // Keys reach it again, and it still ends cleanly.
  tmux("send-keys -t 0 a");
  EXPECT_TRUE(shows("1e61")) << screen();
  tmux("send-keys -t 0 Escape");
  EXPECT_TRUE(shows("rc=0")) << screen();
  expect_terminal_as_before();
  expect_device_free();
}

}  // namespace
