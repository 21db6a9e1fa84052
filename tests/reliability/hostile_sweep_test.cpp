// Bytes from the line never reach the user's terminal: whatever a device sends, the terminal
// receives only the renderer's own output (the allowlist of terminal_output.hpp), that output
// draws on an independent terminal model exactly the console's 80 x 25 glyphs, and the device
// gets no answer: the line carries the keys typed and nothing else.
//
// Each scenario runs the whole system on a virtual PC in a process of its own, in one of the
// three ways received bytes are shown.
//
// These are the long sweeps: every byte pair, 10^6 seeded sequences (a tenth in sanitizer
// and debug builds; DORVA_RANDOM_SEQUENCES sets the count) and a seeded sample replayed into the
// model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/reliability/hostile_inputs.hpp"
#include "tests/reliability/rendered_system.hpp"
#include "tests/reliability/session_checks.hpp"
#include "tests/support/support.hpp"

namespace dorva::reliability {
namespace {

class EveryDisplay : public ::testing::TestWithParam<Display> {};

// All 65,536 byte pairs, each shown in a frame of its own.
TEST_P(EveryDisplay, EveryBytePair) {
  dorva::test::in_fresh_process([] {
    SessionRecord record;
    {
      RenderedSystem rs(GetParam(), /*live_frames=*/false);
      ASSERT_TRUE(rs.ok());
      record.check_output(rs, "start-up");
      for (int pair = 0; pair < 65536; ++pair) {
        std::string bytes = byte_string(static_cast<std::uint8_t>(pair >> 8));
        bytes += byte_string(static_cast<std::uint8_t>(pair & 0xFF));
        rs.offer(bytes);
        rs.frame();
        record.check_output(
            rs, "pair " + std::to_string(pair >> 8) + "," + std::to_string(pair & 0xFF));
        if (pair % 4096 == 4095) record.checkpoint(rs);
      }
      expect_line_carries_only(rs, "x");
    }
    record.expect_clean();
    record.expect_model_matches();
  });
  SKIP_WITHOUT_MODEL();
}

INSTANTIATE_TEST_SUITE_P(HostileBytes, EveryDisplay, ::testing::ValuesIn(all_displays),
                         [](const auto& param_info) {
                           return std::string(display_name(param_info.param));
                         });

// --- Seeded random sequences ---

std::size_t sequence_count() {
  if (const char* n = std::getenv("DORVA_RANDOM_SEQUENCES")) return std::strtoull(n, nullptr, 10);
#if defined(RELIABILITY_SANITIZED) || !defined(NDEBUG)
  return 100000;  // sanitizer and debug builds run a tenth of them
#else
  return 1000000;
#endif
}

// 10^6 seeded sequences, each in a frame of its own, every piece of output on the allowlist.
TEST(HostileBytes, MillionSeededSequences) {
  dorva::test::in_fresh_process([] {
    const std::size_t count = sequence_count();
    SessionRecord record;
    record.keep_stream(false);
    {
      RenderedSystem rs(Display::char_printed, /*live_frames=*/false);
      ASSERT_TRUE(rs.ok());
      rs.pc().line(rs.port()).clear_sent();
      std::mt19937_64 rng(0x6d6f7265u);
      for (std::size_t i = 0; i < count; ++i) {
        if (i % 50000 == 49999) next_display(rs, static_cast<int>(i / 50000));
        rs.offer(random_sequence(rng));
        rs.frame();
        record.check_output(rs, "sequence " + std::to_string(i));
      }
      EXPECT_EQ(rs.pc().line(rs.port()).sent_bytes(), "");
    }
    record.expect_clean();
  });
}

// A seeded sample with frames as the live machine makes them, compared with the model often.
TEST(HostileBytes, SeededSampleMatchesModel) {
  dorva::test::in_fresh_process([] {
    SessionRecord record;
    {
      RenderedSystem rs(Display::char_printed, /*live_frames=*/true);
      ASSERT_TRUE(rs.ok());
      std::mt19937_64 rng(0x73616d70u);
      for (int i = 0; i < 8000; ++i) {
        if (i % 1000 == 999) next_display(rs, i / 1000);
        rs.offer(random_sequence(rng));
        record.check_output(rs, "sequence " + std::to_string(i));
        if (i % 200 == 199) record.checkpoint(rs);
      }
      expect_line_carries_only(rs, "T");
    }
    record.expect_clean();
    record.expect_model_matches();
  });
  SKIP_WITHOUT_MODEL();
}

}  // namespace
}  // namespace dorva::reliability
