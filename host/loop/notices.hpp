// The host's own messages: one line shown below the console where the terminal has room for it
// (a port not wired, a device lost), and lines printed on stderr after the screen is given back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class Notices {
 public:
  void show(std::string line) {
    current_ = std::move(line);
    ++version_;
  }
  const std::string& current() const { return current_; }
  std::uint64_t version() const { return version_; }

  void after_exit(std::string line) { after_exit_.push_back(std::move(line)); }
  const std::vector<std::string>& after_exit_lines() const { return after_exit_; }

 private:
  std::string current_;
  std::uint64_t version_ = 0;
  std::vector<std::string> after_exit_;
};

}  // namespace host
