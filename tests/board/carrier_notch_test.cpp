// The automatic notch as an SSB listener meets it: a steady carrier as loud as the speech (a
// heterodyne) is taken 40 dB down within half a second with noise filtering on, and again when it
// moves; the speech stays (SI-SDR 10 dB and more against the speech through SSB alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "board/dsp_chain.hpp"
#include "tests/board/speech_sound.hpp"
#include "tests/board/tone_measure.hpp"

namespace {

using board::DspChain;
using board::Filter;

std::vector<float> through(double rate, const board::BoardState& state, std::vector<float> x) {
  DspChain chain({rate, 700});
  chain.start_in(state);
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  for (std::size_t at = 0; at < x.size(); at += block)
    chain.process(std::span<float>(x).subspan(at, std::min(block, x.size() - at)));
  return x;
}

TEST(CarrierNotch, ASteadyCarrierOverSpeechIsTakenOutAndFollowedWhenItMoves) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  for (const int rate : {8000, 48000}) {
    SCOPED_TRACE(rate);
    const auto speech = dorva::test::spoken(rate);
    ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
    const std::size_t n = speech->size();
    const std::size_t moved = n / 2;
    // As loud as the speech: 1 kHz, then 1.7 kHz from half way.
    const double amplitude = 0.1 * std::sqrt(2.0);
    std::vector<float> carrier(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double hz = i < moved ? 1000 : 1700;
      carrier[i] = static_cast<float>(
          amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    std::vector<float> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = (*speech)[i] + carrier[i];
    const std::vector<float> out = through(rate, {0, Filter::ssb, true}, in);
    const std::vector<float> speech_alone = through(rate, {0, Filter::ssb, false}, *speech);
    const auto half_s = static_cast<std::size_t>(rate / 2);
    const auto carrier_db = [&](std::size_t from, std::size_t to, double hz) {
      const std::span<const float> part(out.data() + from, to - from);
      return dorva::test::db(dorva::test::amplitude_at(part, rate, hz) / amplitude);
    };
    EXPECT_LT(carrier_db(half_s, moved, 1000), -40.0);
    EXPECT_LT(carrier_db(moved + half_s, n, 1700), -40.0);
    // The speech against itself through SSB alone, the speech filter's delay later, while the
    // carrier is steady.
    const std::vector<float> first_half(out.begin(),
                                        out.begin() + static_cast<std::ptrdiff_t>(moved));
    const auto d = static_cast<std::size_t>(
        DspChain({static_cast<double>(rate), 700}).noise_delay_samples(Filter::ssb));
    const double sdr = dorva::test::si_sdr(speech_alone, first_half, half_s, d - 1, d + 1);
    EXPECT_GE(sdr, 10.0);
  }
}

}  // namespace
