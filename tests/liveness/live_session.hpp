// dorva in a terminal of its own for the liveness tests: a private tmux server (its own socket,
// killed by that socket) whose one pane runs dorva from a small shell script that records the
// terminal's settings around it and prints its exit status. Keys go in with send-keys, the screen
// comes back with capture-pane; the process itself is watched through /proc (CPU time, open file
// descriptors, resident memory).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process_text.hpp"

namespace live {

using Env = std::vector<std::pair<std::string, std::string>>;

using dorva::test::read_file;
using dorva::test::run;

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Polls `condition` every 20 ms; false when it has not held within `seconds`.
inline bool eventually(const std::function<bool()>& condition, double seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What /proc says about a running process.
struct ProcessView {
  pid_t pid;

  // User + system CPU time in clock ticks (100 a second): a spinning loop uses ~100 a second.
  long cpu_ticks() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t at = stat.rfind(')');
    long values[13] = {};
    for (int i = 0; i < 13 && at != std::string::npos; ++i) {
      at = stat.find(' ', at + 1);
      if (i >= 11 && at != std::string::npos)
        values[i] = std::strtol(stat.c_str() + at + 1, nullptr, 10);
    }
    return values[11] + values[12];
  }
  char state() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t at = stat.rfind(')');
    return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
  }
  std::vector<std::string> open_fds() const {
    std::vector<std::string> fds;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code e;
      fds.push_back(entry.path().filename().string() + " -> " +
                    std::filesystem::read_symlink(entry.path(), e).string());
    }
    return fds;
  }
  long rss_kib() const {
    std::stringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
  }
};

class Session {
 public:
  // Starts `program` (dorva unless told otherwise) in a cols x rows pane, with TERM and the
  // variables in `env` set for it only.
  Session(const std::string& program, const Env& env, int cols = 80, int rows = 25,
          const std::string& term = "xterm-256color") {
    static int serial = 0;
    const std::string tag = "dorva-h8-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    dir_ = std::filesystem::temp_directory_path() / tag;
    socket_ = tag;
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "tmux.conf") << "set -g default-terminal tmux-256color\n"
                                         "set -g status off\n"
                                         "set -g escape-time 0\n";
    std::ofstream script(dir_ / "run.sh");
    script << "ulimit -c 0\n"
           << "export TERM='" << term << "'\n";
    for (const auto& [name, value] : env) script << "export " << name << "='" << value << "'\n";
    script << "stty -g > '" << (dir_ / "before").string() << "'\n"
           << "'" << program << "'\n"
           << "echo \"rc=$?\"\n"
           << "stty -g > '" << (dir_ / "after").string() << "'\n"
           << "sleep 600\n";
    script.close();
    tmux("-f '" + (dir_ / "tmux.conf").string() + "' new-session -d -x " + std::to_string(cols) +
         " -y " + std::to_string(rows) + " \"LANG=C.UTF-8 LC_ALL=C.UTF-8 sh '" +
         (dir_ / "run.sh").string() + "'\"");
  }
  ~Session() {
    tmux("kill-server");
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  std::string tmux(const std::string& args) const {
    return run("tmux -L " + socket_ + " " + args + " 2>&1");
  }
  std::string screen(bool colours = false) const {
    return tmux(std::string("capture-pane -p") + (colours ? " -e" : "") + " -t 0");
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    std::stringstream s(screen());
    std::string line;
    while (std::getline(s, line)) out.push_back(line);
    return out;
  }
  std::string row(std::size_t index) const {
    const auto all = rows();
    return index < all.size() ? all[index] : std::string();
  }
  bool shows(const std::string& text, double seconds = 5) const {
    return eventually([&] { return screen().find(text) != std::string::npos; }, seconds);
  }
  std::string pane(const std::string& format) const {
    return trimmed(tmux("display -p -t 0 '" + format + "'"));
  }
  // Keys by tmux name ("F2", "Escape", "C-c") or, with literal, as text.
  void keys(const std::string& names, bool literal = false) const {
    tmux(std::string("send-keys -t 0 ") + (literal ? "-l " : "") + names);
  }
  void resize(int cols, int rows) const {
    tmux("resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

  // The program's pid (the shell's child), -1 while it is not running.
  pid_t pid() const {
    const std::string shell = pane("#{pane_pid}");
    if (shell.empty()) return -1;
    const std::string children = read_file("/proc/" + shell + "/task/" + shell + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
  }
  ProcessView process() const { return {pid()}; }

  // The exit status the shell printed, once the program has ended.
  std::optional<int> status(double seconds = 5) const {
    std::optional<int> rc;
    eventually(
        [&] {
          const std::string s = screen();
          const std::size_t at = s.rfind("rc=");
          if (at == std::string::npos || at + 3 >= s.size() || !std::isdigit(s[at + 3]))
            return false;
          rc = std::atoi(s.c_str() + at + 3);
          return true;
        },
        seconds);
    return rc;
  }
  // stty -g before the program and after it, once the shell has written both.
  std::pair<std::string, std::string> stty_around() const {
    eventually([&] { return !read_file(dir_ / "after").empty(); });
    return {read_file(dir_ / "before"), read_file(dir_ / "after")};
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
};

// F2, the rate, Enter, as an operator changes the rate; true once the status row shows it.
inline bool set_rate(const Session& s, const std::string& rate) {
  s.keys("F2");
  if (!s.shows("Enter baudrate:")) return false;
  s.keys(rate, true);
  s.keys("Enter");
  return s.shows("[Baud: " + rate + "]");
}

}  // namespace live
