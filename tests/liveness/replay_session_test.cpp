// dorva playing a stamped log back in a real terminal: the records come at their recorded
// times, never sooner, a key typed is answered by the notice that it goes nowhere, and ESC
// still quits.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/liveness/live_session.hpp"

namespace {

const std::string dorva = DORVA_EXE;

TEST(ReplaySession, RecordsComeAtTheirTimesAndTypingGoesNowhere) {
  // A short name: the notices name the file, and must fit the 80 columns.
  const auto dir = std::filesystem::path("/tmp") / ("dr-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "s.txt";
  std::ofstream(log) << "2027-01-05T05:37:21.000+01:00 # session\n"
                        "2027-01-05T05:37:21.002 # port 2 /dev/ttyUSB0\n"
                        "2027-01-05T05:37:21.500 < first answer\\x0d\\x0a\n"
                        "2027-01-05T05:37:21.600 > N\n"
                        "2027-01-05T05:37:23.500 < second answer, two seconds on\\x0d\\x0a\n";
  {
    live::Session s(dorva, {{"DORVA_COM1", "none"}, {"DORVA_COM2", "replay:" + log.string()}});
    ASSERT_TRUE(s.shows("first answer")) << s.screen();
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(s.screen().find("second answer"), std::string::npos) << "came early";
    s.keys("x", true);
    EXPECT_TRUE(s.shows("typing goes nowhere in a replay")) << s.screen();
    ASSERT_TRUE(s.shows("second answer, two seconds on")) << s.screen();
    // Recorded two seconds apart; the screen is read every 20 ms or so.
    EXPECT_GE(live::seconds_since(first), 1.8);
    EXPECT_TRUE(s.shows("the replay ended")) << s.screen();
    s.keys("Escape");
    EXPECT_EQ(s.status(), 0) << s.screen();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
