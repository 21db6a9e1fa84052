#include "host/ports/replay_script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/ports/stamped_format.hpp"

namespace host {

namespace {

std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::optional<ReplayScript> read_replay(std::string_view text, std::string& error) {
  ReplayScript script;
  long offset = 0;
  std::string why;
  if (text.empty() || !stamped::parse_record(first_line(text), offset, why)) {
    script.chunks.push_back({pc::Duration{0}, std::string(text)});
    return script;
  }
  script.stamped = true;
  offset = 0;
  std::int64_t session_start = 0;  // the session's first record, UTC milliseconds
  std::int64_t session_base = 0;   // where the session begins in the replay, milliseconds
  std::int64_t last = 0;           // the latest time of the replay so far, milliseconds
  bool first = true;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto record = stamped::parse_record(line, offset, why);
    if (!record) {
      error = "line " + std::to_string(number) + " is no record: " + why;
      return std::nullopt;
    }
    const bool session =
        record->direction == stamped::Direction::note && record->bytes == stamped::session_note;
    if (first || session) {
      session_start = record->utc_ms;
      session_base = last;
      first = false;
    }
    // A time set back by hand is taken as the time before it: the replay never goes back.
    last = std::max(last, session_base + record->utc_ms - session_start);
    if (record->direction != stamped::Direction::received || record->bytes.empty()) continue;
    script.chunks.push_back({std::chrono::milliseconds(last), std::move(record->bytes)});
  }
  return script;
}

std::optional<ReplayScript> load_replay(const std::string& path, std::string& error) {
  const std::string cannot = "cannot replay " + path + ": ";
  // Read only, never waited for: a FIFO is refused below, not read from.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = cannot + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  struct stat st {};
  const char* refused = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    refused = "not a regular file";
  else if (static_cast<std::uint64_t>(st.st_size) > ReplayScript::max_file_bytes)
    refused = "larger than 256 MiB";
  if (refused == nullptr) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const auto n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        refused = std::strerror(errno);
        break;
      }
      if (n == 0) break;  // shorter than it was when looked at
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
  }
  ::close(fd);
  if (refused != nullptr) {
    error = cannot + refused;
    return std::nullopt;
  }
  auto script = read_replay(text, error);
  if (!script) error = cannot + error;
  return script;
}

}  // namespace host
