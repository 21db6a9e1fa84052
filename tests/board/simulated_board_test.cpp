// The simulated board as a line: what the UART hears back, when, and what a mismatch does.
#include "board/simulated_board.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs a SimulatedBoard from the UART's side, on instants the tests make up, so nothing waits in
// real time. settings_changed programs the line, transmit sends a command, next_receive_due tells
// when a reply byte is there and take_received fetches it. Settings matter in both directions: a
// command sent at the wrong ones is not acted on, and a reply is read at those in force when it is
// taken. uart builds such settings, 8N1 without break unless told otherwise.
pc::LineSettings uart(std::uint16_t divisor, std::uint8_t data_bits = 8,
                      pc::Parity parity = pc::Parity::none, pc::StopBits stop = pc::StopBits::one,
                      bool break_on = false) {
  pc::LineSettings s;
  s.divisor = divisor;
  s.data_bits = data_bits;
  s.parity = parity;
  s.stop_bits = stop;
  s.break_on = break_on;
  return s;
}

const pc::Instant t0 = pc::Instant{} + 5ms;
// An hour has room for nearly seven million characters at 19200 8N1, far more than the replies
// taken here, so no byte is held back as not yet due.
const pc::Instant much_later = pc::Instant{} + 3600s;

// Everything the UART could take, taken long after it arrived.
std::string take_all(board::SimulatedBoard& b, pc::Instant now = much_later) {
  // The loop ends at the first empty answer, which may mean that the line is clear or that the
  // next byte is still on its way at now.
  std::string out;
  while (auto byte = b.take_received(now)) out.push_back(static_cast<char>(*byte));
  return out;
}

TEST(SimulatedBoard, AnswersAtTheCharacterTimeAfterTheCommand) {
  board::SimulatedBoard b;
  const pc::LineSettings settings = board::SimulatedBoard::board_settings();
  b.settings_changed(settings);
  EXPECT_FALSE(b.next_receive_due().has_value());

  b.transmit('N', t0);
  const pc::Duration ct = settings.char_time();
  std::string got;
  // The due time is asked for again after each byte, and the loop ends when there is none.
  // Counting starts at 1 because the first byte is complete one character time after the command:
  // 10 bits at 19200, about 0.52 ms. The 31st and last comes after about 16 ms.
  for (int i = 1; auto due = b.next_receive_due(); ++i) {
    ASSERT_EQ(*due, t0 + i * ct) << "byte " << i;
    // An early look must return nothing and also leave the byte in place, as the next take expects
    // it.
    EXPECT_FALSE(b.take_received(*due - 1ns).has_value()) << "byte " << i << " early";
    const auto byte = b.take_received(*due);
    ASSERT_TRUE(byte.has_value());
    got.push_back(static_cast<char>(*byte));
  }
  EXPECT_EQ(got, "ATT 0 dB, CW 500Hz, NOISE OFF\r\n");
  EXPECT_TRUE(b.idle());
}

TEST(SimulatedBoard, HoldsRepliesUntilTheUartTakesThem) {
  board::SimulatedBoard b;
  b.settings_changed(board::SimulatedBoard::board_settings());
  // Three commands in quick succession; the UART looks only long after.
  b.transmit('+', t0);
  // The first reply has 27 characters and takes about 14 ms, so the commands at 2 and 6 ms arrive
  // while it is still going out. Their replies must queue behind it, whole and in order; x adds
  // nothing.
  b.transmit('S', t0 + 2ms);
  b.transmit('x', t0 + 4ms);
  b.transmit('T', t0 + 6ms);
  EXPECT_EQ(take_all(b),
            "ATT 3 dB, THRU, NOISE OFF\r\n"
            "ATT 3 dB, SSB 2kHz, NOISE OFF\r\n"
            "ATT 3 dB, SSB 2kHz, NOISE ON\r\n");
}

TEST(SimulatedBoard, AtOtherSettingsItNeitherActsNorAnswers) {
  // Being readable is not enough: a receiver that checks only the first stop bit would read 8N2 as
  // 8N1, yet the board must ignore it too.
  const std::vector<std::pair<const char*, pc::LineSettings>> cases = {
      {"power-on UART", pc::LineSettings{}},
      {"9600 8N1", uart(12)},
      {"115200 8N1", uart(1)},
      {"19200 7N1", uart(6, 7)},
      {"19200 8E1", uart(6, 8, pc::Parity::even)},
      {"19200 8N2", uart(6, 8, pc::Parity::none, pc::StopBits::two)},
      {"19200 8N1 in break", uart(6, 8, pc::Parity::none, pc::StopBits::one, true)},
  };
  for (const auto& [name, settings] : cases) {
    SCOPED_TRACE(name);
    board::SimulatedBoard b;
    b.settings_changed(settings);
    b.transmit('T', t0);
    EXPECT_FALSE(b.next_receive_due().has_value());
    EXPECT_EQ(take_all(b), "");
    // T would have turned noise filtering on, so this tells a command that was ignored from one
    // that was obeyed without an answer.
    EXPECT_FALSE(b.filter().state().noise_filtering);

    // Programmed right again, the board works from where it was.
    b.settings_changed(board::SimulatedBoard::board_settings());
    // W selects the filter already in force at power-on, so the reply shows a state the ignored T
    // left untouched.
    b.transmit('W', t0 + 10ms);
    EXPECT_EQ(take_all(b), "ATT 0 dB, THRU, NOISE OFF\r\n");
  }
}

TEST(SimulatedBoard, AReplyReadAtOtherSettingsArrivesGarbled) {
  const std::string reply = "ATT 0 dB, CW 500Hz, NOISE OFF\r\n";
  const std::vector<std::pair<const char*, pc::LineSettings>> cases = {
      {"9600 8N1", uart(12)},
      {"38400 8N1", uart(3)},
      {"115200 8N1", uart(1)},
      {"19200 8E1", uart(6, 8, pc::Parity::even)},
      {"19200 8O1", uart(6, 8, pc::Parity::odd)},
  };
  for (const auto& [name, settings] : cases) {
    SCOPED_TRACE(name);
    board::SimulatedBoard b;
    b.settings_changed(board::SimulatedBoard::board_settings());
    b.transmit('N', t0);
    // The UART is reprogrammed while the answer is on its way.
    const auto first = b.take_received(much_later);
    // Compared as an optional, so a missing byte fails the test without being dereferenced.
    ASSERT_EQ(first, std::optional<std::uint8_t>('A'));
    b.settings_changed(settings);
    const std::string rest = take_all(b);
    // The A is already taken, so the comparison starts at the reply's second character.
    EXPECT_NE(rest, reply.substr(1));
    EXPECT_EQ(rest.find("CW 500Hz"), std::string::npos) << rest;
    EXPECT_TRUE(b.idle());  // and the line is clear afterwards
  }
}

TEST(SimulatedBoard, AFloodOfCommandsIsBoundedByTheOutputBuffer) {
  board::SimulatedBoard b;
  b.settings_changed(board::SimulatedBoard::board_settings());
  // All 2000 commands fall within 2 ms, less than four character times, so replies pile up far
  // faster than the line can carry them.
  for (int i = 0; i < 2000; ++i) b.transmit('W', t0 + i * 1us);
  const std::string out = take_all(b);
  const std::string line = "ATT 0 dB, THRU, NOISE OFF\r\n";
  EXPECT_LE(out.size(), board::SimulatedBoard::max_pending_reply_bytes);
  // At most 27 bytes, one status line, may stay unused, so a board that stopped answering much
  // sooner would fail.
  EXPECT_GT(out.size(), board::SimulatedBoard::max_pending_reply_bytes - line.size() - 1);
  // Dropped commands go unanswered as a whole: the output is whole status lines.
  ASSERT_EQ(out.size() % line.size(), 0u);
  for (std::size_t i = 0; i < out.size(); i += line.size())
    ASSERT_EQ(out.substr(i, line.size()), line);
}

}  // namespace
