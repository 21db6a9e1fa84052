// An output file that replaces its target whole or not at all: written to a temporary file made
// exclusively beside the target (never through a link), flushed to the disk and renamed over the
// target only when complete. Until then the target, if there is one, is as it was; an output
// given up (or the program stopped by SIGINT, SIGTERM or SIGHUP) leaves no temporary behind.
#pragma once

#include <string>

namespace host {

// When `out` names the same file as `in` (the same device and inode: also through a hard link or
// a symlink), the one-line refusal; otherwise empty.
std::string refuse_output_that_is_input(const std::string& in, const std::string& out);

class ReplacingOutput {
 public:
  // Creates the temporary beside `target`; fd() < 0 and error() set when it cannot.
  explicit ReplacingOutput(std::string target);
  ~ReplacingOutput();  // gives the temporary up unless committed
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  int fd() const { return fd_; }
  const std::string& error() const { return error_; }
  // Flushes, closes and renames the temporary over the target; false with error() set.
  bool commit();

 private:
  void give_up();

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  std::string error_;
};

}  // namespace host
