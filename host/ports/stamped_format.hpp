// The stamped log's text (--log-stamped FILE): one record a line,
//
//   YYYY-MM-DDTHH:MM:SS.mmm D BYTES
//
// the local wall-clock time of the record's first byte to the millisecond, then `<` for bytes
// received, `>` for bytes sent, or `#` for a note of the session's own (its start, the port in
// use, the rate). BYTES shows printable ASCII (0x20 to 0x7E) as itself, and every other byte,
// and the backslash, as \xHH (two lower-case hex digits); a note's text is written the same way.
// The time of the session's first record, and of any record after which the local time's offset
// from UTC changed (summer time), is followed by that offset (+01:00): a reader takes each time
// with the offset given last, so times read as UTC never go backwards.
//
// A record of bytes ends at a received LF (kept in it, as \x0a), when the direction or the port
// changes, when the next byte comes 100 ms or more after the one before, at 256 bytes, and when
// the log is written out (at the latest a second after its first byte). The port is noted when
// the bytes or the programming move to the other port (F3), and the rate whenever the UART of
// the port in use is programmed to another one (F2), once the programming is done.
//
// RecordWriter turns the session's events into that text and parse_record() reads a line back;
// neither touches a file (session_log.hpp writes it, replay_script.hpp reads it).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::stamped {

using WallTime = std::chrono::system_clock::time_point;

enum class Direction : char { received = '<', sent = '>', note = '#' };

inline constexpr std::size_t record_bytes = 256;
inline constexpr std::chrono::milliseconds record_gap{100};
inline constexpr std::string_view session_note = "session";

// `byte` as a record shows it.
inline void escape(std::string& out, std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
    out.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  const char code[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
  out.append(code, sizeof code);
}

// The record's time as local wall-clock time, the offset after it when `with_offset`. The
// local time of the last second asked for is kept: most records fall in the same one.
class Stamper {
 public:
  void append(std::string& out, WallTime t, bool with_offset);
  // The offset of the local time at `t` from UTC, in seconds.
  long offset_at(WallTime t);

 private:
  void load(std::int64_t second);
  std::int64_t second_ = INT64_MIN;
  char text_[20] = {};  // "YYYY-MM-DDTHH:MM:SS"
  long offset_ = 0;
};

class RecordWriter {
 public:
  // How port `com` (1 or 2) is named in its notes: "/dev/ttyUSB0".
  void name_port(int com, std::string name);
  // The session's first record: its start, with the UTC offset.
  void session(std::string& out, WallTime t);
  void bytes(std::string& out, int com, Direction direction, std::uint8_t byte, WallTime t) {
    // Most bytes continue the record in hand: that much inline.
    if (open_ && com == com_ && direction == direction_ && !rate_pending_ && t >= last_ &&
        t - last_byte_ < record_gap) {
      last_ = last_byte_ = t;
      escape(out, byte);
      if (++count_ == record_bytes || (direction == Direction::received && byte == '\n'))
        close_record(out);
      return;
    }
    start_bytes(out, com, direction, byte, t);
  }
  // Port `com`'s UART was programmed for `bits_per_second`.
  void rate(std::string& out, int com, std::uint32_t bits_per_second, WallTime t);
  // Closes the record in hand and writes a note still waiting (the log is written out).
  void finish(std::string& out);

 private:
  void start_bytes(std::string& out, int com, Direction direction, std::uint8_t byte, WallTime t);
  WallTime monotone(WallTime t);
  void note(std::string& out, WallTime t, std::string_view text);
  void stamp(std::string& out, WallTime t, Direction direction);
  void close_record(std::string& out) {
    if (!open_) return;
    out.push_back('\n');
    open_ = false;
  }
  void to_port(std::string& out, int com, WallTime t);
  void note_rate(std::string& out);

  Stamper stamper_;
  std::array<std::string, 2> names_;
  std::optional<long> offset_;  // the offset given last
  WallTime last_{};             // the latest time written: none is earlier
  bool open_ = false;
  Direction direction_ = Direction::received;
  std::size_t count_ = 0;
  WallTime last_byte_{};
  int com_ = 0;  // the port named last; 0 before any
  std::array<std::optional<std::uint32_t>, 2> rates_;
  std::optional<std::uint32_t> noted_rate_;  // of port com_
  bool rate_pending_ = false;                // a rate to note before the next record
  WallTime rate_time_{};
};

struct Record {
  std::int64_t utc_ms = 0;  // milliseconds since 1970-01-01T00:00:00Z
  Direction direction = Direction::note;
  std::string bytes;  // unescaped; a note's text
};

// One line (without its LF) read as a record; `offset_seconds` is the offset given last, and
// is set when the line gives one. Nothing, and why in `error`, when the line is no record.
std::optional<Record> parse_record(std::string_view line, long& offset_seconds, std::string& error);

}  // namespace host::stamped
