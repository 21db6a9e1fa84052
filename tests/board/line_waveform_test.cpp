// What a UART receiver makes of the board's 19200 bit/s 8N1 frames at its own settings.
#include "board/line_waveform.hpp"
#include "tests/support/line_settings.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

using dorva::test::line_settings;

std::vector<std::uint8_t> drain(board::LineWaveform& w, const pc::LineSettings& rx) {
  std::vector<std::uint8_t> out;
  const pc::Instant far_future = pc::Instant{} + 3600s;
  while (auto r = w.take(rx, far_future)) out.push_back(r->byte);
  return out;
}

TEST(LineWaveform, SameSettingsReadEveryByteOneFrameApart) {
  board::LineWaveform w;
  const pc::Instant t0 = pc::Instant{} + 1ms;
  for (const int b : {0x00, 0x55, 0xFF, 0x4E}) w.send(static_cast<std::uint8_t>(b), t0);
  const pc::LineSettings rx = line_settings(6);
  std::vector<std::uint8_t> got;
  std::vector<pc::Instant> at;
  while (auto r = w.take(rx, t0 + 1s)) {
    got.push_back(r->byte);
    at.push_back(r->at);
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x00, 0x55, 0xFF, 0x4E}));
  ASSERT_EQ(at.size(), 4u);
  // Each byte is there at its stop bit's middle, 9.5 bits after its start.
  EXPECT_EQ(at[0], t0 + board::LineWaveform::sample_offset(rx, 9));
  for (std::size_t i = 1; i < at.size(); ++i)
    EXPECT_EQ(at[i] - at[i - 1], board::LineWaveform::frame_time());
  EXPECT_EQ(w.frames(), 0u);  // nothing kept once read
}

TEST(LineWaveform, NothingIsTakenBeforeItIsThere) {
  board::LineWaveform w;
  w.send('A', pc::Instant{});
  const pc::LineSettings rx = line_settings(6);
  const pc::Instant due = w.peek(rx)->at;
  EXPECT_FALSE(w.take(rx, due - 1ns).has_value());
  const auto r = w.take(rx, due);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->byte, 'A');
}

TEST(LineWaveform, OtherSettingsReadWhatARealReceiverWould) {
  // Worked by hand from the bit times (19200 bit/s: 52.08 us a bit).
  struct Case {
    const char* name;
    std::uint8_t sent;
    pc::LineSettings rx;
    std::vector<std::uint8_t> read;
  };
  const std::vector<Case> cases = {
      // 38400: the sender's nine space bits cover the whole receiver frame, stop bit included.
      {"0x00 at 38400", 0x00, line_settings(3), {0x00}},
      // 38400: the receiver's first data bit still falls in the sender's start bit.
      {"0xFF at 38400", 0xFF, line_settings(3), {0xFE}},
      // 115200: one sender bit is six receiver bits; the frame splits into two characters.
      {"0x0F at 115200", 0x0F, line_settings(1), {0xE0, 0x00}},
      // 150 bit/s: the start bit's middle comes long after the frame: no character at all.
      {"0x00 at 150", 0x00, line_settings(768), {}},
      // Same rate, longer frame: a receiver checks only the first stop bit, so 8N2 reads 8N1.
      {"0x4E at 19200 8N2", 0x4E, line_settings(6, 8, pc::Parity::none, pc::StopBits::two), {0x4E}},
      // Same rate, 7 bits: bit 7 falls on the stop bit's sample (a framing error), the rest reads.
      {"0xCE at 19200 7N1", 0xCE, line_settings(6, 7), {0x4E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board::LineWaveform w;
    w.send(c.sent, pc::Instant{});
    EXPECT_EQ(drain(w, c.rx), c.read);
  }
}

TEST(LineWaveform, FramesQueueBehindEachOther) {
  board::LineWaveform w;
  const pc::Instant first = w.send('a', pc::Instant{});
  const pc::Instant second = w.send('b', pc::Instant{});
  EXPECT_EQ(second - first, board::LineWaveform::frame_time());
}

}  // namespace
