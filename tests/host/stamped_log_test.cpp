// The stamped log: its records as the session's events make them, every byte value's escape,
// the text read back, the file it is written to, and a log read back for a replay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/loop/host_clock.hpp"
#include "host/loop/host_timer.hpp"
#include "host/ports/logged_line.hpp"
#include "host/ports/replay_script.hpp"
#include "host/ports/stamped_format.hpp"
#include "host/ports/stamped_log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using host::stamped::Direction;
using host::stamped::WallTime;

// Central European time, with its summer time, for as long as this lives.
class CentralEuropeanTime {
 public:
  CentralEuropeanTime() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  ~CentralEuropeanTime() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

WallTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return WallTime(sys_days(year{y} / month{mo} / day{d}).time_since_epoch() + hours(h) +
                  minutes(mi) + seconds(s) + milliseconds(ms));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every byte value as a record shows it, sixteen to a row.
TEST(StampedFormat, EveryByteValueItsEscape) {
  const char* const rows[16] = {
      "\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0a\\x0b\\x0c\\x0d\\x0e\\x0f",
      "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d\\x1e\\x1f",
      " !\"#$%&'()*+,-./",
      "0123456789:;<=>?",
      "@ABCDEFGHIJKLMNO",
      "PQRSTUVWXYZ[\\x5c]^_",
      "`abcdefghijklmno",
      "pqrstuvwxyz{|}~\\x7f",
      "\\x80\\x81\\x82\\x83\\x84\\x85\\x86\\x87\\x88\\x89\\x8a\\x8b\\x8c\\x8d\\x8e\\x8f",
      "\\x90\\x91\\x92\\x93\\x94\\x95\\x96\\x97\\x98\\x99\\x9a\\x9b\\x9c\\x9d\\x9e\\x9f",
      "\\xa0\\xa1\\xa2\\xa3\\xa4\\xa5\\xa6\\xa7\\xa8\\xa9\\xaa\\xab\\xac\\xad\\xae\\xaf",
      "\\xb0\\xb1\\xb2\\xb3\\xb4\\xb5\\xb6\\xb7\\xb8\\xb9\\xba\\xbb\\xbc\\xbd\\xbe\\xbf",
      "\\xc0\\xc1\\xc2\\xc3\\xc4\\xc5\\xc6\\xc7\\xc8\\xc9\\xca\\xcb\\xcc\\xcd\\xce\\xcf",
      "\\xd0\\xd1\\xd2\\xd3\\xd4\\xd5\\xd6\\xd7\\xd8\\xd9\\xda\\xdb\\xdc\\xdd\\xde\\xdf",
      "\\xe0\\xe1\\xe2\\xe3\\xe4\\xe5\\xe6\\xe7\\xe8\\xe9\\xea\\xeb\\xec\\xed\\xee\\xef",
      "\\xf0\\xf1\\xf2\\xf3\\xf4\\xf5\\xf6\\xf7\\xf8\\xf9\\xfa\\xfb\\xfc\\xfd\\xfe\\xff",
  };
  for (int row = 0; row < 16; ++row) {
    std::string shown;
    std::string bytes;
    for (int b = row * 16; b < row * 16 + 16; ++b) {
      host::stamped::escape(shown, static_cast<std::uint8_t>(b));
      bytes.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(shown, rows[row]) << "row " << row;
    // Read back as a sent record (a received LF would end it), the bytes come back.
    long offset = 0;
    std::string error;
    const auto record =
        host::stamped::parse_record("2027-01-05T05:37:21.000 > " + shown, offset, error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->bytes, bytes) << "row " << row;
  }
}

// The session's events, one case each, and the lines they make. A minute into 2027-01-05 in
// Central Europe: 05:37:21.000 local is 04:37:21.000 UTC.
TEST(StampedFormat, RecordsEndWhereTheRulesSay) {
  const CentralEuropeanTime zone;
  struct Event {
    enum { received, sent } kind;
    int com;
    int ms;  // after the session's start
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> lines;  // after the session's first, and the port named
  };
  const std::string x300(300, 'x');
  const Case cases[] = {
      {"a received LF ends a record and is kept in it",
       {{Event::received, 2, 10, "AB\nC"}},
       {"05:37:21.010 < AB\\x0a", "05:37:21.010 < C"}},
      {"a sent LF does not", {{Event::sent, 2, 10, "a\nb"}}, {"05:37:21.010 > a\\x0ab"}},
      {"the direction changes",
       {{Event::sent, 2, 10, "N"}, {Event::received, 2, 20, "ok"}, {Event::sent, 2, 30, "W"}},
       {"05:37:21.010 > N", "05:37:21.020 < ok", "05:37:21.030 > W"}},
      {"100 ms without bytes ends a record, 99 ms does not",
       {{Event::received, 2, 10, "a"},
        {Event::received, 2, 109, "b"},
        {Event::received, 2, 209, "c"}},
       {"05:37:21.010 < ab", "05:37:21.209 < c"}},
      {"256 bytes end a record",
       {{Event::received, 2, 10, x300}},
       {"05:37:21.010 < " + x300.substr(0, 256), "05:37:21.010 < " + x300.substr(0, 44)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::stamped::RecordWriter writer;
    writer.name_port(2, "/dev/ttyUSB0");
    const WallTime start = utc(2027, 1, 5, 4, 37, 21);
    std::string text;
    writer.session(text, start);
    for (const Event& e : c.events) {
      const WallTime t = start + milliseconds(e.ms);
      for (char b : e.bytes)
        writer.bytes(text, e.com, e.kind == Event::sent ? Direction::sent : Direction::received,
                     static_cast<std::uint8_t>(b), t);
    }
    writer.finish(text);
    std::vector<std::string> expected = {"2027-01-05T05:37:21.000+01:00 # session",
                                         "2027-01-05T05:37:21.010 # port 2 /dev/ttyUSB0"};
    for (const std::string& line : c.lines) expected.push_back("2027-01-05T" + line);
    EXPECT_EQ(lines_of(text), expected) << text;
    EXPECT_EQ(text.back(), '\n');
  }
}

// The rate is noted once the UART's programming is done (the divisor's two bytes make a rate in
// between), and only when it changed; the other port is named when it is programmed (F3), with
// its rate; a time earlier than one written is written as that.
TEST(StampedFormat, PortAndRateNotes) {
  const CentralEuropeanTime zone;
  host::stamped::RecordWriter writer;
  writer.name_port(1, "/dev/ttyS0");
  writer.name_port(2, "simulated board");
  const WallTime start = utc(2027, 1, 5, 4, 37, 21);
  const auto at = [&](int ms) { return start + milliseconds(ms); };
  std::string text;
  writer.session(text, start);
  writer.rate(text, 2, 19200, at(5));  // the start: port 2 at 19200
  writer.bytes(text, 2, Direction::received, 'a', at(10));
  writer.rate(text, 2, 1, at(500));  // F2 to 45 bit/s: the low byte of the divisor first
  writer.rate(text, 2, 45, at(500));
  writer.bytes(text, 2, Direction::received, 'b', at(600));
  writer.rate(text, 2, 45, at(700));  // F2 with a rate not in the table: set up again as it was
  writer.bytes(text, 2, Direction::received, 'c', at(710));
  writer.rate(text, 1, 45, at(900));                     // F3
  writer.bytes(text, 1, Direction::sent, 'N', at(800));  // stamped no earlier than the note
  writer.finish(text);
  EXPECT_EQ(lines_of(text), (std::vector<std::string>{
                                "2027-01-05T05:37:21.000+01:00 # session",
                                "2027-01-05T05:37:21.005 # port 2 simulated board",
                                "2027-01-05T05:37:21.005 # rate 19200",
                                "2027-01-05T05:37:21.010 < a",
                                "2027-01-05T05:37:21.500 # rate 45",
                                "2027-01-05T05:37:21.600 < b",
                                "2027-01-05T05:37:21.710 < c",
                                "2027-01-05T05:37:21.900 # port 1 /dev/ttyS0",
                                "2027-01-05T05:37:21.900 # rate 45",
                                "2027-01-05T05:37:21.900 > N",
                            }))
      << text;
}

// When summer time ends the local time goes back an hour: the record after it gives the new
// offset, and the times read back as UTC go on forward.
TEST(StampedFormat, AChangedOffsetIsGivenAgainAndUtcNeverGoesBack) {
  const CentralEuropeanTime zone;
  host::stamped::RecordWriter writer;
  writer.name_port(2, "/dev/ttyUSB0");
  const WallTime start = utc(2026, 10, 25, 0, 59, 59, 800);  // 02:59:59.800 summer time
  std::string text;
  writer.session(text, start);
  writer.bytes(text, 2, Direction::received, 'a', start + milliseconds(100));
  writer.bytes(text, 2, Direction::received, 'b', start + milliseconds(300));  // 02:00:00.100
  writer.finish(text);
  const auto lines = lines_of(text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2026-10-25T02:59:59.800+02:00 # session",
                       "2026-10-25T02:59:59.900 # port 2 /dev/ttyUSB0",
                       "2026-10-25T02:59:59.900 < a",
                       "2026-10-25T02:00:00.100+01:00 < b",
                   }));
  long offset = 0;
  std::string error;
  std::vector<std::int64_t> times;
  for (const std::string& line : lines) {
    const auto record = host::stamped::parse_record(line, offset, error);
    ASSERT_TRUE(record) << line << ": " << error;
    times.push_back(record->utc_ms);
  }
  const std::int64_t start_ms = duration_cast<milliseconds>(start.time_since_epoch()).count();
  EXPECT_EQ(times,
            (std::vector<std::int64_t>{start_ms, start_ms + 100, start_ms + 100, start_ms + 300}));
}

TEST(StampedFormat, LinesThatAreNoRecordSayWhy) {
  struct Case {
    std::string line, error;
  };
  const Case cases[] = {
      {"", "no time YYYY-MM-DDTHH:MM:SS.mmm at its start"},
      {"2027-01-05 05:37:21.000 < a", "no time"},
      {"2027-13-05T05:37:21.000 < a", "no time"},
      {"2027-01-05T05:37:21.00 < a", "no time"},
      {"2027-01-05T05:37:21.000+1:00 < a", "an offset from UTC that is not +HH:MM"},
      {"2027-01-05T05:37:21.000 a", "no direction (< > or #) between blanks"},
      {"2027-01-05T05:37:21.000 <a", "no direction"},
      {"2027-01-05T05:37:21.000 ! a", "no direction"},
      {"2027-01-05T05:37:21.000 < \\x4", "a \\ at column 27 not followed by xHH"},
      {"2027-01-05T05:37:21.000 < \\n", "a \\ at column 27 not followed by xHH"},
      {"2027-01-05T05:37:21.000 < a\tb", "the byte 9 at column 28 as itself"},
      {"2027-01-05T05:37:21.000 < \xe9", "the byte 233 at column 27 as itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    long offset = 0;
    std::string error;
    EXPECT_FALSE(host::stamped::parse_record(c.line, offset, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  long offset = 0;
  std::string error;
  const auto record =
      host::stamped::parse_record("2027-01-05T05:37:21.123+01:00 # session", offset, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(offset, 3600);
  EXPECT_EQ(
      record->utc_ms,
      duration_cast<milliseconds>(utc(2027, 1, 5, 4, 37, 21, 123).time_since_epoch()).count());
  EXPECT_EQ(record->direction, Direction::note);
  EXPECT_EQ(record->bytes, "session");
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/dorva-stamped-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The file: the session's first record at once, the rest gathered and written within a second,
// a record in hand closed at that write, so that the file is whole lines whenever it is written.
TEST(StampedLog, WrittenWithinASecondInWholeLines) {
  const CentralEuropeanTime zone;
  TempDir dir;
  const fs::path path = dir.path() / "session.txt";
  host::ManualHostClock clock;
  host::TimerQueue timers(clock);
  std::string error;
  auto log = host::StampedLog::open(path.string(), error);
  ASSERT_TRUE(log) << error;
  log->name_port(2, "loopback");
  log->attach(timers, nullptr, utc(2027, 1, 5, 4, 37, 21), pc::Instant{});
  log->rate(2, 19200, pc::Instant{std::chrono::milliseconds(2)});
  for (char b : std::string("ATT 0 dB"))
    log->received(2, static_cast<std::uint8_t>(b), pc::Instant{std::chrono::milliseconds(40)});
  ASSERT_TRUE(log->flush_due());
  timers.fire(clock.now() + std::chrono::milliseconds(999));
  EXPECT_EQ(read_file(path), "");
  timers.fire(clock.now() + std::chrono::seconds(1));
  EXPECT_EQ(read_file(path),
            "2027-01-05T05:37:21.000+01:00 # session\n"
            "2027-01-05T05:37:21.002 # port 2 loopback\n"
            "2027-01-05T05:37:21.002 # rate 19200\n"
            "2027-01-05T05:37:21.040 < ATT 0 dB\n");
  log->sent(2, 'N', pc::Instant{std::chrono::milliseconds(1500)});
  log.reset();  // the end writes what is left
  EXPECT_TRUE(read_file(path).ends_with("\n2027-01-05T05:37:22.500 > N\n")) << read_file(path);
}

TEST(StampedLog, AFullDiskIsToldAtTheFirstWrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  host::ManualHostClock clock;
  host::TimerQueue timers(clock);
  host::Notices notices;
  std::string error;
  auto log = host::StampedLog::open("/dev/full", error);
  ASSERT_TRUE(log) << error;
  log->attach(timers, &notices, utc(2027, 1, 5, 4, 37, 21), pc::Instant{});
  log->received(2, 'a', pc::Instant{});
  log->flush();
  EXPECT_TRUE(log->stopped());
  EXPECT_NE(notices.current().find("log /dev/full: No space left on device; the log stopped"),
            std::string::npos)
      << notices.current();
}

// A far end that sends what the test gives it, in chunks, and keeps what it is sent.
class FarEnd final : public pc::SerialLine {
 public:
  void send(std::string_view bytes) {
    const bool was_empty = waiting_.empty();
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    if (was_empty && !waiting_.empty()) offer(pc::Instant{});
  }
  bool waiting() const { return !waiting_.empty(); }
  void transmit(std::uint8_t, pc::Instant) override {}
  void settings_changed(const pc::LineSettings&) override {}
  std::optional<std::uint8_t> take_received(pc::Instant) override {
    if (waiting_.empty()) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(waiting_.front());
    waiting_.pop_front();
    if (waiting_.empty()) offer_none();
    return byte;
  }

 private:
  std::deque<char> waiting_;
};

// Model-based: a mebibyte of random bytes in random chunks after random gaps, taken at random
// paces, with keys sent and the rate changed in between, the log written out by its timer as it
// goes. Both logs of the same session: the stamped log's received records, concatenated, are
// the raw log byte for byte; its sent records the keys; it is text, one record a line; its
// times never go back.
TEST(StampedLog, AMebibyteFloodReadsBackAsTheRawLog) {
  TempDir dir;
  const fs::path raw_path = dir.path() / "raw.log", stamped_path = dir.path() / "stamped.txt";
  host::ManualHostClock host_clock;
  host::TimerQueue timers(host_clock);
  std::string error;
  auto raw = host::SessionLog::open(raw_path.string(), error);
  ASSERT_TRUE(raw) << error;
  auto stamped = host::StampedLog::open(stamped_path.string(), error);
  ASSERT_TRUE(stamped) << error;
  raw->attach(timers, nullptr);
  stamped->name_port(2, "/dev/ttyUSB0");
  stamped->attach(timers, nullptr, std::chrono::system_clock::now(), pc::Instant{});
  FarEnd far;
  pc::VirtualClock clock;
  host::LoggedLine line(far, {raw.get(), stamped.get()}, 2, clock);
  line.settings_changed({.divisor = 1, .data_bits = 8});  // the power-on report

  std::mt19937 random(20270105);
  std::string flood, keys;
  const auto step = [&](pc::Duration d) {
    clock.advance(d);
    host_clock.advance(std::chrono::duration_cast<host::HostClock::Duration>(d));
    timers.fire(host_clock.now());
  };
  while (flood.size() < (1u << 20) || far.waiting()) {
    if (flood.size() < (1u << 20) && random() % 4 == 0) {
      std::string chunk(1 + random() % 4096, '\0');
      for (char& b : chunk) b = static_cast<char>(random());
      far.send(chunk);
      flood += chunk;
    }
    switch (random() % 16) {
      case 0:
        step(std::chrono::milliseconds(random() % 300));  // a gap
        break;
      case 1: {
        const auto key = static_cast<std::uint8_t>(random());
        line.transmit(key, clock.now());
        keys.push_back(static_cast<char>(key));
        break;
      }
      case 2:
        line.settings_changed(
            {.divisor = static_cast<std::uint16_t>(1 + random() % 12), .data_bits = 8});
        break;
      default:  // the UART takes some, each at its own pace
        for (unsigned n = random() % 64; n > 0; --n) {
          step(std::chrono::microseconds(random() % 1000));
          (void)line.take_received(clock.now());
        }
    }
  }
  raw->flush();
  stamped->flush();

  const std::string raw_text = read_file(raw_path);
  EXPECT_EQ(raw_text.size(), flood.size());
  EXPECT_TRUE(raw_text == flood) << "the raw log";
  const std::string text = read_file(stamped_path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::string received, sent;
  long offset = 0;
  std::int64_t last = 0;
  std::size_t number = 0;
  for (const std::string& record_line : lines_of(text)) {
    ++number;
    const auto record = host::stamped::parse_record(record_line, offset, error);
    ASSERT_TRUE(record) << "line " << number << ": " << error;
    ASSERT_GE(record->utc_ms, last) << "line " << number << " goes back";
    last = record->utc_ms;
    if (record->direction == Direction::received) received += record->bytes;
    if (record->direction == Direction::sent) sent += record->bytes;
  }
  EXPECT_EQ(received.size(), raw_text.size());
  EXPECT_TRUE(received == raw_text) << "the received records against the raw log";
  EXPECT_EQ(sent, keys);
  std::printf("flood: %zu bytes, %zu records, %zu bytes of stamped log\n", flood.size(), number,
              text.size());
}

// A stamped log read back: the received records at their times from their session's start, a
// second session where the first ended; a raw log as it is.
TEST(ReplayScript, ReceivedRecordsAtTheirTimesSessionAfterSession) {
  const std::string text =
      "2027-01-05T05:37:21.000+01:00 # session\n"
      "2027-01-05T05:37:21.005 # port 2 /dev/ttyUSB0\n"
      "2027-01-05T05:37:21.100 < ab\n"
      "2027-01-05T05:37:21.150 > x\n"
      "2027-01-05T05:37:22.000 < c\\x0a\n"
      "2027-01-05T07:00:00.000+01:00 # session\n"
      "2027-01-05T07:00:00.200 < \\x5cd";  // the last line without its LF
  std::string error;
  const auto script = host::read_replay(text, error);
  ASSERT_TRUE(script) << error;
  EXPECT_TRUE(script->stamped);
  ASSERT_EQ(script->chunks.size(), 3u);
  EXPECT_EQ(script->chunks[0].at, milliseconds(100));
  EXPECT_EQ(script->chunks[0].bytes, "ab");
  EXPECT_EQ(script->chunks[1].at, milliseconds(1000));
  EXPECT_EQ(script->chunks[1].bytes, "c\n");
  EXPECT_EQ(script->chunks[2].at, milliseconds(1200));
  EXPECT_EQ(script->chunks[2].bytes, "\\d");

  const auto raw = host::read_replay("ATT 0 dB\r\n\x01\xff", error);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->stamped);
  ASSERT_EQ(raw->chunks.size(), 1u);
  EXPECT_EQ(raw->chunks[0].bytes, "ATT 0 dB\r\n\x01\xff");
}

TEST(ReplayScript, WhatCannotBePlayedSaysWhy) {
  std::string error;
  EXPECT_FALSE(host::read_replay(
      "2027-01-05T05:37:21.000+01:00 # session\n2027-01-05T05:37:21.100 < ab\ngarbage\n", error));
  EXPECT_EQ(error, "line 3 is no record: no time YYYY-MM-DDTHH:MM:SS.mmm at its start");

  EXPECT_FALSE(host::load_replay("/nonexistent/s.log", error));
  EXPECT_EQ(error, "cannot replay /nonexistent/s.log: No such file or directory");

  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(host::load_replay(fifo.string(), error));
  EXPECT_EQ(error, "cannot replay " + fifo.string() + ": not a regular file");

  const fs::path file = dir.path() / "s.log";
  std::ofstream(file) << "2027-01-05T05:37:21.000+01:00 # session\n2027-01-05T05:37:21.100 <";
  EXPECT_FALSE(host::load_replay(file.string(), error));
  EXPECT_EQ(error, "cannot replay " + file.string() +
                       ": line 2 is no record: no direction (< > or #) between blanks after the "
                       "time");
}

}  // namespace
