/*
 * Writes session events as lines of text and reads such lines back. Bytes and rate changes reach
 * RecordWriter, which keeps at most one record open, puts port and rate notes ahead of the bytes
 * they apply to, and has Stamper render each time. A UTC offset is written only when it differs
 * from the last one, so parse_record() must be given the lines in file order, with the same offset
 * variable throughout.
 */
#include "host/ports/stamped_format.hpp"

#include <ctime>

namespace host::stamped {

namespace {

// Rounds down, where / rounds toward zero: -1 ms falls in second -1, not 0, which leaves 999 ms as
// the rest.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that a leap day comes last and shifts no other month. For
  // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468
  // gives 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void two_digits(std::string& out, long value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// The number of `n` digits at `text[at]`; nothing when one is not a digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::size_t time_length = 23;  // YYYY-MM-DDTHH:MM:SS.mmm

}  // namespace

void Stamper::load(std::int64_t second) {
  const auto t = static_cast<std::time_t>(second);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(text_, sizeof text_, "%Y-%m-%dT%H:%M:%S", &local);
  offset_ = local.tm_gmtoff;
  second_ = second;
}

long Stamper::offset_at(WallTime t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  if (const std::int64_t second = floor_div(ms, 1000); second != second_) load(second);
  return offset_;
}

void Stamper::append(std::string& out, WallTime t, bool with_offset) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  if (const std::int64_t second = floor_div(ms, 1000); second != second_) load(second);
  out.append(text_, 19);
  // second_ is now the second t falls in, rounded down, so this is 0 to 999 even before 1970.
  const long milli = static_cast<long>(ms - second_ * 1000);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + milli / 100));
  two_digits(out, milli % 100);
  if (!with_offset) return;
  out.push_back(offset_ < 0 ? '-' : '+');
  // The sign is already written, so the digits come from the magnitude: -12600 gives 210 minutes
  // and -03:30.
  const long minutes = (offset_ < 0 ? -offset_ : offset_) / 60;
  two_digits(out, minutes / 60);
  out.push_back(':');
  two_digits(out, minutes % 60);
}

void RecordWriter::name_port(int com, std::string name) {
  names_[static_cast<std::size_t>(com - 1)] = std::move(name);
}

// A clock set back repeats the latest time until it catches up, which also keeps the gap since the
// last byte from going negative.
WallTime RecordWriter::monotone(WallTime t) {
  if (t < last_) t = last_;
  last_ = t;
  return t;
}

void RecordWriter::stamp(std::string& out, WallTime t, Direction direction) {
  const long offset = stamper_.offset_at(t);
  // offset_ is empty before the first record, so that one carries its offset; later, a change from
  // 3600 to 7200 puts +02:00 on the next record.
  const bool with_offset = !offset_ || *offset_ != offset;
  offset_ = offset;
  stamper_.append(out, t, with_offset);
  const char tail[3] = {' ', static_cast<char>(direction), ' '};
  out.append(tail, sizeof tail);
}

void RecordWriter::note(std::string& out, WallTime t, std::string_view text) {
  close_record(out);
  stamp(out, t, Direction::note);
  for (char c : text) escape(out, static_cast<std::uint8_t>(c));
  out.push_back('\n');
}

void RecordWriter::session(std::string& out, WallTime t) {
  note(out, monotone(t), session_note);
}

void RecordWriter::to_port(std::string& out, int com, WallTime t) {
  const std::string& name = names_[static_cast<std::size_t>(com - 1)];
  note(out, t, "port " + std::to_string(com) + (name.empty() ? "" : " " + name));
  com_ = com;
  noted_rate_.reset();  // the new port's rate is noted too
  // rates_ remembers what each port was programmed to, so returning to a port notes its rate again
  // without a new rate() call.
  rate_pending_ = true;
  rate_time_ = t;
}

void RecordWriter::note_rate(std::string& out) {
  rate_pending_ = false;
  if (com_ == 0) return;
  const std::optional<std::uint32_t>& rate = rates_[static_cast<std::size_t>(com_ - 1)];
  // Several programmings in a row leave one note, for the last value; if that equals the rate
  // already noted, nothing is written and an open record goes on.
  if (!rate || rate == noted_rate_) return;
  note(out, rate_time_, "rate " + std::to_string(*rate));
  noted_rate_ = rate;
}

void RecordWriter::rate(std::string& out, int com, std::uint32_t bits_per_second, WallTime t) {
  t = monotone(t);
  if (com != com_) {
    note_rate(out);  // the old port's last programming, before the switch
    to_port(out, com, t);
  }
  // Noted once the programming is done: the divisor's two bytes make a rate in between.
  rates_[static_cast<std::size_t>(com - 1)] = bits_per_second;
  rate_time_ = t;
  rate_pending_ = true;
}

void RecordWriter::start_bytes(std::string& out, int com, Direction direction, std::uint8_t byte,
                               WallTime t) {
  t = monotone(t);
  if (com != com_) {
    // note_rate() works on com_, so the old port's rate must go out before to_port() changes it.
    note_rate(out);
    to_port(out, com, t);
  }
  note_rate(out);
  // The gap runs from the previous byte, not from the record's start: exactly 100 ms closes the
  // record, 99 ms does not.
  if (open_ && (direction != direction_ || t - last_byte_ >= record_gap)) close_record(out);
  if (!open_) {
    stamp(out, t, direction);
    open_ = true;
    direction_ = direction;
    count_ = 0;
  }
  escape(out, byte);
  last_byte_ = t;
  // bytes() has the same ending rule inline, and the two must change together. The count is of
  // bytes, not of the characters their escapes take.
  if (++count_ == record_bytes || (direction == Direction::received && byte == '\n'))
    close_record(out);
}

void RecordWriter::finish(std::string& out) {
  close_record(out);
  note_rate(out);
}

std::optional<Record> parse_record(std::string_view line, long& offset_seconds,
                                   std::string& error) {
  // Both helpers check the length first, so a line cut short fails a test below instead of being
  // read past its end.
  const auto at = [&](std::size_t i, char c) { return i < line.size() && line[i] == c; };
  const auto field = [&](std::size_t i, std::size_t n) -> std::optional<int> {
    return i + n <= line.size() ? digits(line, i, n) : std::nullopt;
  };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2),
             minute = field(14, 2), second = field(17, 2), milli = field(20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !milli || !at(4, '-') ||
      !at(7, '-') || !at(10, 'T') || !at(13, ':') || !at(16, ':') || !at(19, '.') || *month < 1 ||
      *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    error = "no time YYYY-MM-DDTHH:MM:SS.mmm at its start";
    return std::nullopt;
  }
  std::size_t i = time_length;
  if (at(i, '+') || at(i, '-')) {
    const auto hours = field(i + 1, 2), minutes = field(i + 4, 2);
    if (!hours || !minutes || !at(i + 3, ':') || *hours > 23 || *minutes > 59) {
      error = "an offset from UTC that is not +HH:MM or -HH:MM";
      return std::nullopt;
    }
    offset_seconds = (line[i] == '-' ? -1 : 1) * (*hours * 3600L + *minutes * 60L);
    i += 6;
  }
  if (!at(i, ' ') || !(at(i + 1, '<') || at(i + 1, '>') || at(i + 1, '#')) || !at(i + 2, ' ')) {
    error = "no direction (< > or #) between blanks after the time";
    return std::nullopt;
  }
  Record record;
  record.direction = static_cast<Direction>(line[i + 1]);
  const std::int64_t local_seconds =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
      *hour * 3600 + *minute * 60 + *second;
  // 1970-01-01T01:00:00.250+01:00 has 3600 local seconds, less 3600 of offset, which gives 250.
  record.utc_ms = (local_seconds - offset_seconds) * 1000 + *milli;
  for (i += 3; i < line.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(line[i]);
    if (c == '\\') {
      // The length check covers both digits: \x0a becomes 0 << 4 | 10, the byte 10. Upper-case
      // digits are read too, though escape() writes lower case.
      const int high = i + 3 < line.size() && at(i + 1, 'x') ? hex_digit(line[i + 2]) : -1;
      const int low = high >= 0 ? hex_digit(line[i + 3]) : -1;
      if (low < 0) {
        error = "a \\ at column " + std::to_string(i + 1) + " not followed by xHH";
        return std::nullopt;
      }
      record.bytes.push_back(static_cast<char>(high << 4 | low));
      i += 3;
    } else if (c < 0x20 || c >= 0x7F) {
      error = "the byte " + std::to_string(c) + " at column " + std::to_string(i + 1) +
              " as itself (only printable ASCII is)";
      return std::nullopt;
    } else {
      record.bytes.push_back(static_cast<char>(c));
    }
  }
  return record;
}

}  // namespace host::stamped
