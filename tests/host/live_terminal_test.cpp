// The live machine in a real terminal: a demo program in tmux (a private server, 80 x 25), keys
// sent with send-keys, the screen read with capture-pane (-e for colours), and the terminal's
// settings compared before and after the program (stty -g) on a normal end and on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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

}  // namespace
