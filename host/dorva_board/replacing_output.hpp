// An output file that replaces its target whole or not at all: written to a temporary file made
// exclusively beside the target (never through a link), flushed to the disk and renamed over the
// target only when complete. Until then the target, if there is one, is as it was; an output
// given up, or the program ended by any signal it can catch, leaves no temporary behind.
//
// What the target was is kept: a file's mode, and its owner and group where this user may give
// them (the temporary is private until then). A symbolic link is followed, and the file it leads
// to is replaced beside itself, the link left as it is. A FIFO or a device is written to as it
// is, not replaced: the sound is made in a spool with no name (in TMPDIR, else /tmp) and copied
// to it whole at the end. A file with other hard links is refused (a new file in its place would
// split them, and writing into it would lose it if the run failed), as is a link that leads
// nowhere and anything else that is not a file.
#pragma once

#include <sys/stat.h>

#include <string>

namespace host {

// When `out` names the same file as `in` (the same device and inode: also through a hard link or
// a symlink), the one-line refusal; otherwise empty.
std::string refuse_output_that_is_input(const std::string& in, const std::string& out);

class ReplacingOutput {
 public:
  // Opens the temporary beside `target` (or the FIFO or device and a spool for it); fd() < 0
  // and error() set when it cannot.
  explicit ReplacingOutput(std::string target);
  ~ReplacingOutput();  // gives the temporary up unless committed
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  int fd() const { return fd_; }
  // Why it cannot be written, in words that follow "cannot write the sound file".
  const std::string& error() const { return error_; }
  // Written to the target as it is (a FIFO or a device), not replaced.
  bool writes_through() const { return through_; }
  // Flushes, closes and renames the temporary over the target (or copies the spool to the FIFO
  // or device); false with error() set.
  bool commit();

 private:
  void open_temporary(const std::string& beside, const struct stat* was);
  void give_up();
  bool copy_to_stream(int spool);

  std::string target_;  // the file the temporary is renamed over: a link's end
  std::string temporary_;
  int fd_ = -1;
  bool through_ = false;
  int stream_ = -1;  // the FIFO or device written through
  std::string error_;
};

}  // namespace host
