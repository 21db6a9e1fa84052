// The host's own messages: one line shown below the console where the terminal has room for it
// (a port not wired, a device lost), and lines printed on stderr after the screen is given back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class Notices {
 public:
  void show(std::string line) {
    std::erase(recent_, line);
    if (recent_.size() == recent_kept) recent_.erase(recent_.begin());
    recent_.push_back(line);
    current_ = std::move(line);
    ++version_;
    if (shown_ != nullptr) shown_(owner_);
  }
  // Who is told when a line is shown: the renderer, which draws it at once, even while the
  // program sits still (a log that failed in its own timer).
  void on_show(void* owner, void (*shown)(void* owner)) {
    owner_ = owner;
    shown_ = shown;
  }
  // Shows again the latest line that begins with `about` (a port's name), if there is one: a
  // user typing into a port that is not there is told each time.
  void remind(std::string_view about) {
    for (auto line = recent_.rbegin(); line != recent_.rend(); ++line)
      if (line->starts_with(about)) return show(std::string(*line));
  }
  const std::string& current() const { return current_; }
  std::uint64_t version() const { return version_; }

  void after_exit(std::string line) { after_exit_.push_back(std::move(line)); }
  const std::vector<std::string>& after_exit_lines() const { return after_exit_; }

 private:
  static constexpr std::size_t recent_kept = 8;
  std::vector<std::string> recent_;  // the lines shown last, oldest first
  std::string current_;
  std::uint64_t version_ = 0;
  std::vector<std::string> after_exit_;
  void* owner_ = nullptr;
  void (*shown_)(void*) = nullptr;
};

}  // namespace host
