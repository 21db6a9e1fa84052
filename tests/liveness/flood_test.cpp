// A long flood at the fastest rate (115200 bit/s, DEC/HEX: one row per byte, the most work per
// byte): memory stays flat after the warm-up, every byte reaches the screen in order (the final
// rows are the stream's last bytes), and keys act at once when it stops. It runs for
// DORVA_SOAK_SECONDS (60 for the full soak; 10 unless told).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/host/pty_fixture.hpp"
#include "tests/liveness/line_flood.hpp"
#include "tests/liveness/live_session.hpp"

namespace {

using live::eventually;

const std::string dorva = DORVA_EXE;

double soak_seconds() {
  const char* value = std::getenv("DORVA_SOAK_SECONDS");
  const double seconds = value != nullptr ? std::atof(value) : 0;
  return seconds > 0 ? seconds : 10;
}

std::string dec_hex_row(unsigned char byte) {
  char row[16];
  std::snprintf(row, sizeof row, "%3i dec  %2x h", byte, byte);
  return row;
}

// Rows 2 to 24 of a DEC/HEX screen name the last 23 bytes shown; the cursor's row 25 is empty.
bool screen_ends_with(const live::Session& s, const std::string& tail) {
  const auto rows = s.rows();
  if (rows.size() < 25 || tail.size() < 23) return false;
  for (std::size_t i = 0; i < 23; ++i)
    if (live::trimmed(rows[1 + i]) !=
        dec_hex_row(static_cast<unsigned char>(tail[tail.size() - 23 + i])))
      return false;
  return live::trimmed(rows[24]).empty();
}

TEST(Flood, FastestRateForALongTimeShowsEveryByteInFlatMemory) {
  probe::PtyPair device;
  ASSERT_TRUE(device.ok());
  live::Session s(dorva, {{"DORVA_COM1", "none"}, {"DORVA_COM2", device.path()}});
  ASSERT_TRUE(s.shows("[Port: 2]")) << s.screen();
  ASSERT_TRUE(live::set_rate(s, "115200")) << s.screen();
  s.keys("F5");
  ASSERT_TRUE(s.shows("[Baud: 115200]   [DEC/HEX]")) << s.screen();
  const live::ProcessView process = s.process();

  const double seconds = soak_seconds();
  live::LineFlood flood(device.master(), 20261223);
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(3.0, seconds / 4)));
  const long warm_rss = process.rss_kib();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long peak_rss = warm_rss;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peak_rss = std::max(peak_rss, process.rss_kib());
  }
  flood.stop();
  // A spin or a leak would show up here; the normal growth is a few KiB at most.
  EXPECT_LE(peak_rss - warm_rss, 1024) << "KiB grown after the warm-up";
  // At 11,520 bytes a second the line paced it: that many, give or take the start and the
  // kernel's and the host's buffers.
  EXPECT_GT(flood.sent(), static_cast<std::uint64_t>(seconds * 11520 * 0.8));

  // What was still buffered drains; the screen then ends with the stream's last bytes.
  const std::string tail = flood.tail();
  EXPECT_TRUE(eventually([&] { return screen_ends_with(s, tail); }, 15)) << s.screen();
  // Keys act at once.
  const auto pressed = std::chrono::steady_clock::now();
  s.keys("F5");
  EXPECT_TRUE(s.shows("[ CHAR  ]", 5)) << s.screen();
  EXPECT_LT(live::seconds_since(pressed), 2.0);
  s.keys("Escape");
  EXPECT_EQ(s.status(), 0);
}

}  // namespace
