// The board's sound path in process: responses measured by sending tones through it.
#include "board/dsp_chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/board/tone_measure.hpp"

namespace {

using board::BoardState;
using board::DspChain;
using board::Filter;
using dorva::test::amplitude_at;
using dorva::test::db;

// Runs `input` through `chain` in blocks of its fade length.
std::vector<float> run(DspChain& chain, std::vector<float> input) {
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  for (std::size_t at = 0; at < input.size(); at += block)
    chain.process(std::span<float>(input).subspan(at, std::min(block, input.size() - at)));
  return input;
}

// The gain in dB of `chain` at `hz`, measured on a settled tone.
double gain_db(DspChain& chain, double hz) {
  const double rate = chain.settings().sample_rate_hz;
  const auto n = static_cast<std::size_t>(rate * 0.5);
  const auto settle = static_cast<std::size_t>(rate * 0.2);
  const std::vector<float> in = dorva::test::tone(rate, hz, n + settle);
  const std::vector<float> out = run(chain, in);
  const std::span<const float> tail(out.data() + settle, n);
  return db(amplitude_at(tail, rate, hz) / 0.5);
}

struct ResponseCase {
  Filter filter;
  double pitch;
  double hz;
  double min_db;
  double max_db;
};

TEST(DspChain, BandResponsesAtBothRates) {
  const ResponseCase cases[] = {
      // THRU: flat from 100 Hz to 3.5 kHz.
      {Filter::thru, 700, 100, -0.1, 0.1},
      {Filter::thru, 700, 1000, -0.1, 0.1},
      {Filter::thru, 700, 3500, -0.1, 0.1},
      // SSB: passband, the -6 dB edges within 50 Hz, the stopband 300 Hz beyond.
      {Filter::ssb, 700, 500, -0.25, 0.25},
      {Filter::ssb, 700, 1500, -0.25, 0.25},
      {Filter::ssb, 700, 2500, -0.25, 0.25},
      {Filter::ssb, 700, 250, -99, -6},
      {Filter::ssb, 700, 350, -6, 0.25},
      {Filter::ssb, 700, 2650, -6, 0.25},
      {Filter::ssb, 700, 2750, -99, -6},
      {Filter::ssb, 700, 3000, -200, -60},
      {Filter::ssb, 700, 3400, -200, -60},
      {Filter::ssb, 700, 20, -200, -30},
      // CW at 700 Hz: the pitch passes, -6 dB 250 Hz either side (+/- 12.5 Hz), 60 dB down
      // 300 Hz beyond.
      {Filter::cw, 700, 700, -0.25, 0.25},
      {Filter::cw, 700, 437.5, -99, -6},
      {Filter::cw, 700, 462.5, -6, 0.25},
      {Filter::cw, 700, 937.5, -6, 0.25},
      {Filter::cw, 700, 962.5, -99, -6},
      {Filter::cw, 700, 150, -200, -60},
      {Filter::cw, 700, 1250, -200, -60},
      {Filter::cw, 700, 2000, -200, -60},
      // Another pitch moves the band with it.
      {Filter::cw, 1000, 1000, -0.25, 0.25},
      {Filter::cw, 1000, 700, -99, -6},
      {Filter::cw, 1000, 450, -200, -60},
      {Filter::cw, 1000, 1550, -200, -60},
  };
  for (const double rate : {8000.0, 48000.0}) {
    for (const ResponseCase& c : cases) {
      SCOPED_TRACE(std::to_string(rate) + " Hz rate, filter " +
                   std::to_string(static_cast<int>(c.filter)) + " pitch " +
                   std::to_string(c.pitch) + ", tone " + std::to_string(c.hz));
      DspChain chain({rate, c.pitch});
      BoardState s;
      s.filter = c.filter;
      chain.set_state(s);
      const double g = gain_db(chain, c.hz);
      EXPECT_GE(g, c.min_db);
      EXPECT_LE(g, c.max_db);
    }
  }
}

// THRU without noise filtering is the input itself; every filter's delay at its band's centre is
// at most 5 ms, so that with the audio's blocks either side the sound is at most 10 ms late
// (20 ms with noise filtering).
TEST(DspChain, ThruIsTheInputAndEveryFilterIsQuick) {
  for (const double rate : {8000.0, 48000.0}) {
    SCOPED_TRACE(rate);
    DspChain chain({rate, 700});
    std::vector<float> in = dorva::test::white_noise(4000, 0.3, 7);
    const std::vector<float> out = run(chain, in);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << i;
    const double blocks_s = 2.0 * chain.fade_samples() / rate;
    for (const Filter f : {Filter::thru, Filter::ssb, Filter::cw}) {
      EXPECT_LE(chain.delay_s({0, f, false}), 0.005);
      EXPECT_LE(chain.delay_s({0, f, false}) + blocks_s, 0.010);
      EXPECT_LE(chain.delay_s({0, f, true}) + blocks_s, 0.020);
    }
  }
}

// The delay told is the delay there is: the group delay at the band's centre, from the phase of
// two tones 10 Hz apart either side of it.
TEST(DspChain, TheDelayToldIsTheGroupDelayAtTheCentre) {
  constexpr double rate = 48000;
  const auto phase = [&](Filter f, double hz) {
    DspChain chain({rate, 700});
    chain.start_in({0, f, false});
    const auto n = static_cast<std::size_t>(rate);
    const std::vector<float> out = run(chain, dorva::test::tone(rate, hz, n));
    double re = 0;
    double im = 0;
    for (std::size_t i = n / 2; i < n; ++i) {
      const double ph = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
      re += out[i] * std::sin(ph);
      im += out[i] * std::cos(ph);
    }
    return std::atan2(im, re);
  };
  for (const Filter f : {Filter::ssb, Filter::cw}) {
    SCOPED_TRACE(static_cast<int>(f));
    const double hz = board::band_centre_hz(f, 700);
    const double turn = std::remainder(phase(f, hz + 5) - phase(f, hz - 5), 2 * std::numbers::pi);
    const double group_delay_s = -turn / (2 * std::numbers::pi * 10);
    DspChain chain({rate, 700});
    EXPECT_NEAR(chain.delay_s({0, f, false}), group_delay_s, 0.0001);
  }
}

// Started in a state (the offline form: the commands come before the sound), the very first
// samples are filtered: an impulse at the start gives the filter's own response, with no fade
// from THRU in it (which would let DC and the low stopband through).
TEST(DspChain, StartsInAStateWithoutAFade) {
  for (const Filter f : {Filter::ssb, Filter::cw}) {
    SCOPED_TRACE(static_cast<int>(f));
    std::vector<float> in(4000, 0.0f);
    in[0] = 1.0f;
    DspChain plain({48000, 700});
    plain.start_in({0, f, false});
    const std::vector<float> h = run(plain, in);
    double dc = 0;
    for (const float v : h) dc += v;
    EXPECT_LT(std::abs(dc), 1e-3);  // SSB and CW are 60 dB down and more at 0 Hz
    // The attenuation too is there from the first sample.
    DspChain attenuated({48000, 700});
    attenuated.start_in({6, f, false});
    const std::vector<float> h6 = run(attenuated, in);
    const float g = DspChain::attenuation_gain(6);
    for (std::size_t i = 0; i < h.size(); ++i) ASSERT_NEAR(h6[i], g * h[i], 1e-7) << i;
  }
}

TEST(DspChain, AttenuationStepsAreThreeDecibelsToFortyFive) {
  board::FilterBoard board;
  double previous = 0;
  for (int step = 1; step <= 16; ++step) {
    board.receive('+');
    DspChain chain({8000, 700});
    chain.set_state(board.state());
    const double g = gain_db(chain, 1000);
    SCOPED_TRACE(step);
    EXPECT_NEAR(previous - g, step <= 15 ? 3.0 : 0.0, 0.01);  // the 16th stays at 45 dB
    previous = g;
  }
  EXPECT_NEAR(previous, -45.0, 0.01);
}

// A change at a block boundary: complete by the end of that block, and no click. The click
// measure is the energy above 8 kHz (the tone is at 1 kHz) over the change, against the tone:
// a switch without a ramp is shown to fail it.
TEST(DspChain, ChangesActWithinOneBlockWithoutAClick) {
  struct Change {
    const char* name;
    BoardState to;
    double expected_db;  // at 1 kHz after the change
    bool at_most;        // expected_db is a ceiling (1 kHz lies outside the CW band)
  };
  BoardState att;
  att.attenuation_db = 6;
  BoardState ssb;
  ssb.filter = Filter::ssb;
  BoardState cw;
  cw.filter = Filter::cw;
  BoardState all{9, Filter::ssb, true};
  const Change changes[] = {{"6 dB", att, -6, false},
                            {"SSB", ssb, 0, false},
                            {"CW", cw, -6, true},
                            {"all", all, -9, false}};
  constexpr double rate = 48000;
  const auto high_band = [](std::span<const float> s) {
    // A fourth difference: 1 kHz is 61 dB down in it, a step is not.
    std::vector<float> d;
    for (std::size_t i = 4; i < s.size(); ++i)
      d.push_back(s[i] - 4 * s[i - 1] + 6 * s[i - 2] - 4 * s[i - 3] + s[i - 4]);
    return dorva::test::rms(d);
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // The line enhancer keeps a steady tone (the speech filter would take it for noise).
    DspChain chain({rate, 700, board::NoiseMethod::line_enhancer});
    const std::size_t block = 120;      // 2.5 ms, as the live audio's blocks
    const std::size_t at = 40 * block;  // well after the filters have filled
    std::vector<float> signal = dorva::test::tone(rate, 1000, at + 40 * block);
    for (std::size_t b = 0; b < signal.size(); b += block) {
      if (b == at) chain.set_state(c.to);
      chain.process(std::span<float>(signal).subspan(b, block));
    }
    // Complete within the block: the block after it is at the new level (1 kHz is outside the
    // CW filter's -6 dB edge).
    const std::span<const float> after(signal.data() + at + block, 20 * block);
    const double level = db(amplitude_at(after, rate, 1000) / 0.5);
    if (c.at_most)
      EXPECT_LT(level, c.expected_db);
    else
      EXPECT_NEAR(level, c.expected_db, 0.3);
    // No click: the change's high band stays 40 dB under the tone.
    const std::span<const float> over(signal.data() + at - block, 3 * block);
    EXPECT_LT(db(high_band(over) / (0.5 / std::sqrt(2.0))), -40.0);
  }
  // The measure catches a click: the same tone with its level stepped 6 dB down at once.
  std::vector<float> stepped = dorva::test::tone(rate, 1000, 360);
  for (std::size_t i = 185; i < stepped.size(); ++i) stepped[i] *= 0.5f;
  EXPECT_GT(db(high_band(stepped) / (0.5 / std::sqrt(2.0))), -40.0);
}

// Spectral subtraction leaves clean speech as it is: a voiced sound (harmonics to 3 kHz of a
// pitch wandering about 150 Hz, syllables four times a second) comes out as it went in, one frame
// later.
TEST(DspChain, SpectralNoiseFilteringLeavesCleanSpeechAlone) {
  constexpr double rate = 48000;
  DspChain chain({rate, 700, board::NoiseMethod::spectral});
  chain.start_in({0, Filter::thru, true});
  const auto n = static_cast<std::size_t>(rate * 3);
  std::vector<float> in(n, 0.0f);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * std::numbers::pi * (150 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t)) / rate;
    for (int h = 1; h * 180 <= 3000; ++h)
      in[i] += static_cast<float>(0.1 / h * std::sin(h * phase));
  }
  for (std::size_t i = 0; i < n; ++i)
    in[i] *= static_cast<float>(
        0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * static_cast<double>(i) / rate));
  const std::vector<float> out = run(chain, in);
  const auto d = static_cast<std::size_t>(chain.noise_delay_samples(Filter::thru));
  double signal = 0;
  double error = 0;
  for (std::size_t i = static_cast<std::size_t>(rate); i < n; ++i) {
    signal += static_cast<double>(in[i - d]) * in[i - d];
    error += (out[i] - in[i - d]) * static_cast<double>(out[i] - in[i - d]);
  }
  EXPECT_GT(10 * std::log10(signal / error), 30.0);
}

TEST(DspChain, RefusesRatesAndPitchesItHasNoDesignFor) {
  EXPECT_THROW(DspChain({4000, 700}), std::invalid_argument);
  EXPECT_THROW(DspChain({48000, 300}), std::invalid_argument);
  EXPECT_THROW(DspChain({48000, 3000}), std::invalid_argument);
  EXPECT_NO_THROW(DspChain({44100, 450}));
}

}  // namespace
