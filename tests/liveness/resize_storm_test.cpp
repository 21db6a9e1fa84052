// Resizing during a flood: a table of sizes from far too small to far too big, then a storm of
// 1,000 random sizes, with the line pouring bytes in at 115200 bit/s all along. dorva must not
// crash, must draw nothing outside the console's 80 x 25 cells (and the notice row below them),
// and must show the whole screen again as soon as the terminal is big enough.
#include <gtest/gtest.h>

#include <random>

#include "tests/host/pty_fixture.hpp"
#include "tests/liveness/line_flood.hpp"
#include "tests/liveness/live_session.hpp"

namespace {

using live::eventually;

const std::string dorva = DORVA_EXE;
const std::string status_start = "DORVA 1.00     [Port: 2]    [Baud: 115200]";

// Nothing beyond column 80, and below row 26 nothing at all.
bool drawn_inside_console(const live::Session& s) {
  const auto rows = s.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string row = live::trimmed(rows[i]);
    if (i >= 26 && !row.empty()) return false;
    // Columns, not bytes: the CP437 glyphs are several bytes of UTF-8 each.
    std::size_t columns = 0;
    for (const char c : row) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (columns > 80) return false;
  }
  return true;
}

TEST(ResizeStorm, DuringAFloodNothingCrashesAndTheScreenComesBack) {
  probe::PtyPair device;
  ASSERT_TRUE(device.ok());
  live::Session s(dorva, {{"DORVA_COM1", "none"}, {"DORVA_COM2", device.path()}});
  ASSERT_TRUE(s.shows("[Port: 2]")) << s.screen();
  ASSERT_TRUE(live::set_rate(s, "115200")) << s.screen();
  ASSERT_TRUE(s.shows(status_start)) << s.screen();
  const pid_t pid = s.pid();
  live::LineFlood flood(device.master(), 7);

  struct Size {
    int cols, rows;
    const char* shows;  // text the screen must hold at that size
  };
  const Size sizes[] = {
      {80, 25, "TOLVER"},
      {80, 24, "dorva needs 80 x 25; this terminal is 80 x 24"},
      {40, 10, "dorva needs 80 x 25"},
      {1, 1, ""},
      {300, 100, "TOLVER"},
  };
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
    s.resize(size.cols, size.rows);
    EXPECT_TRUE(s.shows(size.shows)) << s.screen();
    EXPECT_TRUE(drawn_inside_console(s)) << s.screen();
    EXPECT_EQ(s.pid(), pid) << "dorva is gone";
  }

  // The storm: 1,000 sizes, 50 to a tmux call so that they come faster than dorva redraws.
  std::mt19937 random(1000);
  std::uniform_int_distribution<int> cols(1, 300), rows(1, 100);
  for (int batch = 0; batch < 20; ++batch) {
    std::string commands;
    for (int i = 0; i < 50; ++i)
      commands += (i == 0 ? "" : " \\; ") + std::string("resize-window -t 0 -x ") +
                  std::to_string(cols(random)) + " -y " + std::to_string(rows(random));
    s.tmux(commands);
  }
  s.resize(80, 25);
  const auto resized = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] {
    const auto r = s.rows();
    return r.size() == 25 && r[0].rfind(status_start, 0) == 0 &&
           s.screen().find("dorva needs") == std::string::npos;
  })) << s.screen();
  EXPECT_LT(live::seconds_since(resized), 2.0) << "seconds to the full screen";
  EXPECT_EQ(s.pid(), pid) << "dorva is gone";
  flood.stop();

  s.keys("Escape");
  EXPECT_EQ(s.status(), 0);
  const auto [before, after] = s.stty_around();
  EXPECT_EQ(before, after);
}

}  // namespace
