// A session logged, then played back: the system runs whole on a virtual PC, once with a far end
// that answers at chosen instants and a stamped (or raw) log between it and the UART, once with
// the log replayed behind the UART instead; the same keys are typed at the same moments, and the
// screens are compared row by row at the same moments. Each run is a process of its own, so that
// the system's settings start as at a real start; the live run's screens go to a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/main_loop.hpp"
#include "host/lines/replay_line.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/host_timer.hpp"
#include "host/loop/live_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "host/ports/logged_line.hpp"
#include "host/ports/replay_script.hpp"
#include "host/ports/stamped_format.hpp"
#include "tests/support/support.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/dorva-replay-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

pc::Instant at_ms(double ms) {
  return pc::Instant{
      std::chrono::duration_cast<pc::Duration>(std::chrono::duration<double, std::milli>(ms))};
}

using Screen = std::vector<std::string>;

Screen screen_of(const pc::VirtualPc& pc) {
  Screen rows;
  for (int row = 1; row <= 25; ++row) rows.push_back(pc.row_text(row));
  return rows;
}

// The operator's keys, at their moments (ms from the start).
struct Keys {
  struct Press {
    double ms;
    pc::Key key;  // unless `text` is typed instead
    std::string text;
  };
  std::vector<Press> presses;

  void type_into(pc::VirtualPc& pc, double scale) const {
    for (const Press& p : presses) {
      if (p.text.empty())
        pc.press_at(at_ms(p.ms * scale), p.key);
      else
        pc.type_at(at_ms(p.ms * scale), p.text);
    }
  }
};

// Runs the system, with `keys`, to each moment in turn, and returns the screens there.
std::vector<Screen> run_to(pc::VirtualPc& pc, const Keys& keys, const std::vector<double>& moments,
                           double scale) {
  keys.type_into(pc, scale);
  pc.start([] { dorva::main(); });
  std::vector<Screen> screens;
  for (double ms : moments) {
    pc.run_for(at_ms(ms * scale) - pc.now());
    screens.push_back(screen_of(pc));
  }
  return screens;
}

std::string live_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void save_screens(const fs::path& path, const std::vector<Screen>& screens) {
  std::ofstream out(path);
  for (const Screen& screen : screens)
    for (const std::string& row : screen) out << row << '\n';
}

std::vector<Screen> load_screens(const fs::path& path) {
  std::ifstream in(path);
  std::vector<Screen> screens;
  for (std::string row; std::getline(in, row);) {
    if (screens.empty() || screens.back().size() == 25) screens.emplace_back();
    screens.back().push_back(row);
  }
  return screens;
}

void expect_same_screens(const std::vector<Screen>& live, const std::vector<Screen>& replayed,
                         const std::vector<double>& moments) {
  ASSERT_EQ(live.size(), replayed.size());
  for (std::size_t i = 0; i < live.size(); ++i)
    for (std::size_t row = 0; row < live[i].size(); ++row)
      EXPECT_EQ(replayed[i][row], live[i][row]) << "at " << moments[i] << " ms, row " << row + 1;
}

// The replay of `path` behind COM2 of a fresh PC, with the same keys at the same moments
// (scaled with the speed).
std::vector<Screen> replay(const fs::path& path, double speed, const Keys& keys,
                           const std::vector<double>& moments, host::Notices& notices) {
  std::string error;
  auto script = host::load_replay(path.string(), error);
  EXPECT_TRUE(script) << error;
  if (!script) return {};
  pc::VirtualPc pc;
  pc.machine().attach_line(2, nullptr);
  // The live clock's host time stands still here: the line's arrivals are the machine's events.
  host::ManualHostClock host_clock;
  host::LiveClock live_clock(host_clock);
  host::PollSet polls(host_clock);
  host::ReplayLine line(2, path.string(), std::move(*script), speed,
                        {live_clock, polls, pc.machine().scheduler(), notices});
  const pc::AttachedLine attached(pc.machine(), 2, line);
  return run_to(pc, keys, moments, 1 / speed);
}

TEST(Replay, AStampedSessionShowsTheSameScreensAtTheSameMoments) {
  TempDir dir;
  const fs::path path = dir.path() / "session.txt";
  std::string text300;
  for (int i = 0; text300.size() < 300; ++i)
    text300 += i % 5 == 4 ? std::string("\r\n") : "line " + std::to_string(i) + " of text ";
  text300.resize(300);
  struct FarEnd {
    double ms;
    std::string bytes;
  };
  const std::vector<FarEnd> far_end = {
      {300, "ATT 0 dB, CW 500Hz, NOISE OFF\r\n"},
      {750, "CW 500Hz\r\n"},
      {1500, std::string("\x01\xff\x1b[2J\x00\x7f", 8)},
      {2300, text300},
      {3200, "\x07\x08\tbell\r\n"},
      {3650, "THRU\r\n"},
      {4500, "at 9600\r\n"},
  };
  const Keys keys{{
      {700, pc::Key::esc, "N"},
      {1200, pc::Key::f5, ""},
      {2000, pc::Key::f5, ""},
      {3000, pc::Key::f4, ""},
      {3600, pc::Key::esc, "W"},
      {4000, pc::Key::f2, ""},
      {4000, pc::Key::esc, "9600\r"},
  }};
  const std::vector<double> moments = {250, 600, 1000, 1400, 1900, 2250, 2800, 3150, 3550, 4800};
  const fs::path screens = dir.path() / "live-screens";
  dorva::test::in_fresh_process([&] {
    host::ManualHostClock host_clock;
    host::TimerQueue timers(host_clock);
    pc::VirtualPc pc;
    std::string error;
    auto log = host::StampedLog::open(path.string(), error);
    ASSERT_TRUE(log) << error;
    log->name_port(2, "/dev/ttyUSB0");
    log->attach(timers, nullptr, std::chrono::system_clock::now(), pc::Instant{});
    pc.machine().attach_line(2, nullptr);
    host::LoggedLine logged(pc.line(2), {nullptr, log.get()}, 2, pc.clock());
    const pc::AttachedLine attached(pc.machine(), 2, logged);
    for (const FarEnd& f : far_end) pc.line(2).inject_at(at_ms(f.ms), f.bytes);
    save_screens(screens, run_to(pc, keys, moments, 1));
    EXPECT_EQ(pc.line(2).sent_bytes(), "NW");
    log->flush();
  });
  const std::vector<Screen> live = load_screens(screens);
  ASSERT_EQ(live.size(), moments.size());
  for (const double speed : {1.0, 2.0, 0.5}) {
    SCOPED_TRACE("--replay-speed " + std::to_string(speed));
    dorva::test::in_fresh_process([&] {
      host::Notices notices;
      expect_same_screens(live, replay(path, speed, keys, moments, notices), moments);
      EXPECT_EQ(notices.current(), "COM2 (replay:" + path.string() + "): the replay ended");
    });
  }
}

// A raw log has no times: its bytes come back to back at the line's rate from the start (the
// UART's programming), the time between two bytes scaled by the speed.
TEST(Replay, ARawLogAtTheLinesRate) {
  TempDir dir;
  const fs::path path = dir.path() / "session.log";
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += "reply " + std::to_string(i) + "\r\n";
  const fs::path screens = dir.path() / "live-screens";
  dorva::test::in_fresh_process([&] {
    host::ManualHostClock host_clock;
    host::TimerQueue timers(host_clock);
    pc::VirtualPc pc;
    std::string error;
    auto log = host::SessionLog::open(path.string(), error);
    ASSERT_TRUE(log) << error;
    log->attach(timers, nullptr);
    pc.machine().attach_line(2, nullptr);
    host::LoggedLine logged(pc.line(2), {log.get(), nullptr}, 2, pc.clock());
    const pc::AttachedLine attached(pc.machine(), 2, logged);
    for (std::size_t i = 0; i < bytes.size(); i += 37)  // in chunks, far apart
      pc.line(2).inject_at(at_ms(200.0 * static_cast<double>(i / 37) + 100), bytes.substr(i, 37));
    save_screens(screens, run_to(pc, {}, {3000}, 1));
    log->flush();
  });
  const std::vector<Screen> live = load_screens(screens);
  ASSERT_EQ(live.size(), 1u);
  const Screen& live_end = live.back();
  // At 19200 bit/s 8N1 a byte takes 10/19200 s: the whole log some 180 ms.
  const double all_ms = static_cast<double>(bytes.size()) * 10 / 19200 * 1000;
  for (const double speed : {1.0, 0.5}) {
    SCOPED_TRACE("--replay-speed " + std::to_string(speed));
    dorva::test::in_fresh_process([&] {
      host::Notices notices;
      const auto replayed =
          replay(path, speed, {}, {all_ms * 0.9, all_ms + 5, 3000 * speed}, notices);
      ASSERT_EQ(replayed.size(), 3u);
      EXPECT_NE(replayed[0], live_end) << "not all there yet";
      EXPECT_EQ(replayed[1], live_end) << "all there";
      EXPECT_EQ(replayed[2], live_end);
    });
  }
}

// Hostile bytes through the whole system with both logs on: every byte value alone, then every
// pair of byte values, in DEC/HEX. The stamped log stays text, one record a line, its times
// never go back, and its received records, concatenated, are the raw log, which is every byte.
TEST(Replay, HostileBytesLeaveTheStampedLogTextAndWhole) {
  TempDir dir;
  const fs::path raw_path = dir.path() / "raw.log", stamped_path = dir.path() / "stamped.txt";
  std::string offered;
  for (int b = 0; b < 256; ++b) offered.push_back(static_cast<char>(b));
  for (int pair = 0; pair < 65536; ++pair) {
    offered.push_back(static_cast<char>(pair >> 8));
    offered.push_back(static_cast<char>(pair & 0xFF));
  }
  dorva::test::in_fresh_process([&] {
    host::ManualHostClock host_clock;
    host::TimerQueue timers(host_clock);
    pc::VirtualPc pc;
    std::string error;
    auto raw = host::SessionLog::open(raw_path.string(), error);
    ASSERT_TRUE(raw) << error;
    auto stamped = host::StampedLog::open(stamped_path.string(), error);
    ASSERT_TRUE(stamped) << error;
    stamped->attach(timers, nullptr, std::chrono::system_clock::now(), pc::Instant{});
    pc.machine().attach_line(2, nullptr);
    host::LoggedLine logged(pc.line(2), {raw.get(), stamped.get()}, 2, pc.clock());
    const pc::AttachedLine attached(pc.machine(), 2, logged);
    pc.press_at(at_ms(10), pc::Key::f5);
    pc.line(2).inject_paced(at_ms(100), milliseconds(1), offered.substr(0, 256));
    pc.line(2).inject_at(at_ms(400), offered.substr(256));
    pc.start([] { dorva::main(); });
    while (pc.line(2).pending() > 0) pc.run_for(std::chrono::seconds(1));
    raw->flush();
    stamped->flush();
  });
  const std::string raw = live_read(raw_path);
  EXPECT_EQ(raw.size(), offered.size());
  EXPECT_TRUE(raw == offered) << "the raw log";
  const std::string text = live_read(stamped_path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::string received;
  long offset = 0;
  std::int64_t last = 0;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    for (char c : line) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "line " << number;
    std::string error;
    const auto record = host::stamped::parse_record(line, offset, error);
    ASSERT_TRUE(record) << "line " << number << ": " << error;
    ASSERT_GE(record->utc_ms, last) << "line " << number;
    last = record->utc_ms;
    if (record->direction == host::stamped::Direction::received) received += record->bytes;
  }
  EXPECT_TRUE(received == raw) << "the received records against the raw log";
  std::printf("hostile bytes: %zu bytes, %zu records\n", raw.size(), number);
}

// A record of one byte, alone at its time, is on the screen at once, not at the next event.
TEST(Replay, ARecordOfOneByteShowsAtItsTime) {
  TempDir dir;
  const fs::path path = dir.path() / "one.txt";
  std::ofstream(path) << "2027-01-05T05:37:21.000+01:00 # session\n"
                         "2027-01-05T05:37:21.100 < abc\n"
                         "2027-01-05T05:37:21.500 < Z\n";
  dorva::test::in_fresh_process([&] {
    host::Notices notices;
    const auto screens = replay(path, 1, {}, {300, 700, 3000}, notices);
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[0][2].substr(0, 4), "abc ") << screens[0][2];
    EXPECT_EQ(screens[1][2].substr(0, 4), "abcZ") << screens[1][2];
    EXPECT_EQ(screens[2][2].substr(0, 4), "abcZ") << screens[2][2];
  });
}

// What the user types on a replayed port goes nowhere, and the user is told so once.
TEST(Replay, WhatIsTypedGoesNowhereToldOnce) {
  host::Notices notices;
  host::ManualHostClock host_clock;
  host::LiveClock clock(host_clock);
  host::PollSet polls(host_clock);
  pc::Scheduler scheduler;
  host::ReplayLine line(2, "s.txt", {}, 1, {clock, polls, scheduler, notices});
  line.transmit('a', pc::Instant{});
  line.transmit('b', pc::Instant{});
  EXPECT_EQ(notices.current(), "COM2 (replay:s.txt): typing goes nowhere in a replay");
  EXPECT_EQ(notices.version(), 1u);
}

}  // namespace
