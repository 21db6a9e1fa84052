// A log read back for a replay (a port wired to replay:FILE), read whole before the screen is
// taken, so that a file that cannot be played is said on the terminal, with the line at fault.
//
// A file whose first line is a stamped record (stamped_format.hpp) is a stamped log: every line
// must be a record, and its received records are played at their times, counted from the first
// record of their session (its session note; the file's first record when it has none). Sessions
// appended to one file follow one another, each where the one before ended. Any other file is a
// raw log (--log), its bytes played back to back at the line's rate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/time.hpp"

namespace host {

struct ReplayScript {
  static constexpr std::size_t max_file_bytes = 256u << 20;

  struct Chunk {
    pc::Duration at;  // from the start of the replay
    std::string bytes;
  };
  bool stamped = false;
  std::vector<Chunk> chunks;  // a raw log: one, at 0
};

// Nothing, and why in `error` ("line 12: ..."), when `text` is a stamped log with a line that is
// no record.
std::optional<ReplayScript> read_replay(std::string_view text, std::string& error);
// The file at `path`, opened for reading only; a regular file, no larger than max_file_bytes.
std::optional<ReplayScript> load_replay(const std::string& path, std::string& error);

}  // namespace host
