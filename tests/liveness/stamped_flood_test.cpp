// A mebibyte of random bytes at the fastest rate (115200 bit/s 8N1, some 91 s) into dorva with
// --log and --log-stamped both: the raw log holds every byte sent, in order; the stamped log is
// text, one record a line, its received records concatenated are the raw log byte for byte, its
// one sent record the ESC that quits, and its times never go back.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "host/ports/stamped_format.hpp"
#include "tests/host/pty_fixture.hpp"
#include "tests/liveness/live_session.hpp"

namespace {

const std::string dorva = DORVA_EXE;

TEST(StampedFlood, AMebibyteOfRandomBytesReadsBackAsTheRawLog) {
  probe::PtyPair device;
  ASSERT_TRUE(device.ok());
  const auto dir =
      std::filesystem::temp_directory_path() / ("dorva-stamped-flood-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto raw_path = dir / "raw.log", stamped_path = dir / "stamped.txt";
  // The session is given a single program path, so the log options go into a script; exec makes
  // dorva replace the shell under the same PID, and the quotes keep paths with spaces whole.
  const auto wrapper = dir / "dorva-with-logs";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << dorva << "' --log '" << raw_path.string()
                         << "' --log-stamped '" << stamped_path.string() << "'\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  std::string flood(1u << 20, '\0');
  // A fixed seed, so each run sends the same bytes and a failure can be repeated.
  std::mt19937 random(20270105);
  // The cast keeps the low 8 bits of each 32-bit number, so NUL, newline, ESC and bytes above 0x7F
  // all occur in the stream.
  for (char& b : flood) b = static_cast<char>(random());
  {
    live::Session s(wrapper.string(), {{"DORVA_COM1", "none"}, {"DORVA_COM2", device.path()}});
    ASSERT_TRUE(s.shows("[Port: 2]")) << s.screen();
    ASSERT_TRUE(live::set_rate(s, "115200")) << s.screen();
    // Sent from a second thread while this one watches the log grow. No ASSERT may stand between
    // here and the join: it would return with the thread still joinable, which terminates the
    // program.
    std::thread sender([&] {
      std::size_t done = 0;
      while (done < flood.size()) {
        pollfd p{device.master(), POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        // A write may take less than was offered; only what was taken counts, and the next round
        // goes on from there.
        const ssize_t n = write(device.master(), flood.data() + done,
                                std::min<std::size_t>(4096, flood.size() - done));
        if (n > 0) done += static_cast<std::size_t>(n);
      }
    });
    const bool all_logged = live::eventually(
        [&] {
          std::error_code e;
          return std::filesystem::file_size(raw_path, e) >= flood.size();
        },
        200);
    sender.join();
    EXPECT_TRUE(all_logged) << std::filesystem::file_size(raw_path) << " bytes logged";
    // ESC comes after the wait for the raw log, so that quitting does not cut the flood short.
    s.keys("Escape");
    EXPECT_EQ(s.status(), 0) << s.screen();
  }
  const std::string raw = live::read_file(raw_path);
  EXPECT_EQ(raw.size(), flood.size());
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both mebibytes on a mismatch.
  EXPECT_TRUE(raw == flood) << "the raw log differs from what was sent";
  const std::string text = live::read_file(stamped_path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::string received, sent;
  long offset = 0;
  std::int64_t last = 0;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // For "a\nb\n" start goes 0, 2, 4 and the loop ends, with no empty record after the last
    // newline.
    start = end == std::string::npos ? text.size() : end + 1;
    ++number;
    std::string error;
    const auto record = host::stamped::parse_record(line, offset, error);
    ASSERT_TRUE(record) << "line " << number << ": " << error;
    // Equal times pass: many records can share a millisecond.
    ASSERT_GE(record->utc_ms, last) << "line " << number << " goes back";
    last = record->utc_ms;
    // Records of any other direction are checked only for their form and time.
    if (record->direction == host::stamped::Direction::received) received += record->bytes;
    if (record->direction == host::stamped::Direction::sent) sent += record->bytes;
  }
  EXPECT_EQ(received.size(), raw.size());
  EXPECT_TRUE(received == raw) << "the received records differ from the raw log";
  EXPECT_EQ(sent, "\x1b") << "the ESC that quits, sent to the board first";
  std::printf("stamped flood: %zu bytes, %zu records, %zu bytes of stamped log\n", raw.size(),
              number, text.size());
  std::filesystem::remove_all(dir);
}

}  // namespace
