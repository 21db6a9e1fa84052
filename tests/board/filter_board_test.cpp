// The board's firmware: command transcripts, byte in, status lines out.
#include "board/filter_board.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Feeds command bytes straight to a FilterBoard and compares the status lines it returns with
// expected text, with no serial line or timing between. run collects only the replies that came,
// so a silent byte leaves no gap in the list. A transcript case starts on a fresh board; within a
// case, the state built by earlier bytes shows in later replies.
struct Transcript {
  const char* name;
  std::string_view input;
  std::vector<std::string> replies;  // one per command byte, in order
};

std::vector<std::string> run(board::FilterBoard& fb, std::string_view input) {
  std::vector<std::string> out;
  for (const char c : input) {
    // char may be signed, so the cast makes 0xC3 reach receive as 195 and not as a negative
    // number.
    if (auto reply = fb.receive(static_cast<std::uint8_t>(c))) out.push_back(*reply);
  }
  return out;
}

TEST(FilterBoard, PowersUpAtZeroDbPassThroughNoiseFilteringOff) {
  board::FilterBoard fb;
  EXPECT_EQ(fb.state(), (board::BoardState{0, board::Filter::thru, false}));
}

TEST(FilterBoard, AnswersEachCommandWithTheWholeState) {
  // The last case gives its length explicitly, because a string_view made from the literal alone
  // would end before the zero byte.
  const std::vector<Transcript> cases = {
      {"filters",
       "SNW",
       {"ATT 0 dB, SSB 2kHz, NOISE OFF\r\n", "ATT 0 dB, CW 500Hz, NOISE OFF\r\n",
        "ATT 0 dB, THRU, NOISE OFF\r\n"}},
      {"noise toggles", "TT", {"ATT 0 dB, THRU, NOISE ON\r\n", "ATT 0 dB, THRU, NOISE OFF\r\n"}},
      {"steps",
       "++-",
       {"ATT 3 dB, THRU, NOISE OFF\r\n", "ATT 6 dB, THRU, NOISE OFF\r\n",
        "ATT 3 dB, THRU, NOISE OFF\r\n"}},
      {"lower limit answers unchanged", "-", {"ATT 0 dB, THRU, NOISE OFF\r\n"}},
      {"lower case acts",
       "snt+",
       {"ATT 0 dB, SSB 2kHz, NOISE OFF\r\n", "ATT 0 dB, CW 500Hz, NOISE OFF\r\n",
        "ATT 0 dB, CW 500Hz, NOISE ON\r\n", "ATT 3 dB, CW 500Hz, NOISE ON\r\n"}},
      {"the state carries across commands",
       "N+T",
       {"ATT 0 dB, CW 500Hz, NOISE OFF\r\n", "ATT 3 dB, CW 500Hz, NOISE OFF\r\n",
        "ATT 3 dB, CW 500Hz, NOISE ON\r\n"}},
      // Other bytes, the PC's function keys among them (F9 is sent as 0xC3), and the
      // high-bit twins of command letters ('N' | 0x80) get no answer.
      {"other bytes are silent", std::string_view("A\r\n\x1b =x\xc3\xce\xd4\x00", 12), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board::FilterBoard fb;
    EXPECT_EQ(run(fb, c.input), c.replies);
  }
}

TEST(FilterBoard, AttenuationStopsAtTheUpperLimit) {
  board::FilterBoard fb;
  // With the 45 dB limit and 3 dB step seen in the replies, this is 15 presses from 0 dB.
  const int steps =
      board::FilterBoard::max_attenuation_db / board::FilterBoard::attenuation_step_db;
  std::vector<std::string> replies = run(fb, std::string(static_cast<std::size_t>(steps), '+'));
  // Stops the test here if replies are missing, since back() on an empty vector is undefined.
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(steps));
  EXPECT_EQ(replies.back(), "ATT 45 dB, THRU, NOISE OFF\r\n");
  // At the limit: answered, unchanged.
  EXPECT_EQ(run(fb, "+"), std::vector<std::string>{"ATT 45 dB, THRU, NOISE OFF\r\n"});
  // Shows that the press at the limit was not counted: a hidden 48 dB would step down to 45, not
  // 42.
  EXPECT_EQ(run(fb, "-"), std::vector<std::string>{"ATT 42 dB, THRU, NOISE OFF\r\n"});
}

}  // namespace
