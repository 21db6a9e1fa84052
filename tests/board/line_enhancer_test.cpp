// CW's noise filter, the line enhancer, through the CW lane as the board runs it: keyed CW comes
// out keyed as the CW filter alone passes it (dits as loud as dahs), with and without noise, at
// several speeds, pitches and rates; a weak steady note comes out well above the CW filter alone
// at its own level, on the pitch and off it.
#include "board/line_enhancer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "board/dsp_chain.hpp"
#include "tests/board/tone_measure.hpp"

namespace {

using board::BoardState;
using board::DspChain;
using board::Filter;
using dorva::test::amplitude_at;
using dorva::test::db;

struct Element {
  std::size_t from;
  std::size_t length;
  bool dah;
};

// "CQ TEST" keyed at `wpm` (a dit is 1.2 / wpm seconds), 5 ms raised-cosine edges, amplitude
// 0.25 at `hz`, after 0.3 s of silence.
std::vector<float> keyed(double rate, double wpm, double hz, std::vector<Element>& elements) {
  const double dit = 1.2 / wpm;
  const std::string code = "-.-. --.- - . ... -";
  double t = 0.3;
  for (const char c : code) {
    if (c == ' ') {
      t += 2 * dit;
      continue;
    }
    const double length = c == '-' ? 3 * dit : dit;
    elements.push_back(
        {static_cast<std::size_t>(t * rate), static_cast<std::size_t>(length * rate), c == '-'});
    t += length + dit;
  }
  std::vector<float> x(static_cast<std::size_t>((t + 0.3) * rate), 0.0f);
  const double edge = 0.005 * rate;
  for (const Element& e : elements)
    for (std::size_t i = 0; i < e.length; ++i) {
      const double from_edge =
          std::min<double>(static_cast<double>(i), static_cast<double>(e.length - 1 - i));
      const double envelope =
          from_edge < edge ? 0.5 - 0.5 * std::cos(std::numbers::pi * from_edge / edge) : 1.0;
      const std::size_t at = e.from + i;
      x[at] = static_cast<float>(
          0.25 * envelope * std::sin(2 * std::numbers::pi * hz * static_cast<double>(at) / rate));
    }
  return x;
}

std::vector<float> through(DspChain& chain, std::vector<float> x) {
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  for (std::size_t at = 0; at < x.size(); at += block)
    chain.process(std::span<float>(x).subspan(at, std::min(block, x.size() - at)));
  return x;
}

std::vector<float> through_cw(double rate, bool noise_filtering, const std::vector<float>& x) {
  DspChain chain({rate, 700, board::NoiseMethod::by_mode});
  chain.start_in({0, Filter::cw, noise_filtering});
  return through(chain, x);
}

// Each element's note through CW with noise filtering against the same clean element through CW
// alone, its delay taken off: the mean level of the dits and of the dahs, in dB.
struct KeyedLevels {
  double dits_db;
  double dahs_db;
};

KeyedLevels keyed_levels(double rate, double wpm, double hz, double snr_db) {
  std::vector<Element> elements;
  const std::vector<float> clean = keyed(rate, wpm, hz, elements);
  std::vector<float> in = clean;
  if (snr_db < 100) {
    // The note's power against white noise over the whole band.
    const double rms = 0.25 / std::sqrt(2.0) / std::pow(10.0, snr_db / 20);
    const std::vector<float> noise = dorva::test::white_noise(in.size(), rms, 7);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] += noise[i];
  }
  const std::vector<float> reference = through_cw(rate, false, clean);
  const std::vector<float> out = through_cw(rate, true, in);
  const auto lag = static_cast<std::size_t>(
      DspChain({rate, 700, board::NoiseMethod::by_mode}).noise_delay_samples(Filter::cw));
  double dits = 0, dahs = 0;
  int n_dits = 0, n_dahs = 0;
  for (const Element& e : elements) {
    const std::span<const float> r(reference.data() + e.from, e.length);
    const std::span<const float> o(out.data() + e.from + lag, e.length);
    const double level = amplitude_at(o, rate, hz) / amplitude_at(r, rate, hz);
    (e.dah ? dahs : dits) += level;
    ++(e.dah ? n_dahs : n_dits);
  }
  return {db(dits / n_dits), db(dahs / n_dahs)};
}

struct KeyedCase {
  double rate;
  double wpm;
  double hz;
  double snr_db;  // 999: no noise
  double most_apart_db;
};

TEST(LineEnhancer, KeyedCwComesOutKeyedAsTheCwFilterPassesIt) {
  const KeyedCase cases[] = {
      // No noise: the output is the input, edge for edge.
      {48000, 20, 700, 999, 0.5},
      {48000, 35, 700, 999, 0.5},
      {48000, 50, 600, 999, 0.5},
      {48000, 30, 850, 999, 0.5},
      {8000, 20, 700, 999, 0.5},
      {8000, 35, 700, 999, 0.5},
      {8000, 50, 600, 999, 0.5},
      {8000, 30, 850, 999, 0.5},
      // In white noise 10 dB under the note (over the whole band): the edges still open it.
      {48000, 35, 700, 10, 0.5},
      {48000, 50, 600, 10, 0.5},
      {8000, 35, 700, 10, 0.5},
      {8000, 30, 850, 10, 0.5},
  };
  for (const KeyedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.wpm) + " wpm at " +
                 std::to_string(c.hz) + " Hz, SNR " + std::to_string(c.snr_db));
    const KeyedLevels l = keyed_levels(c.rate, c.wpm, c.hz, c.snr_db);
    EXPECT_LT(std::abs(l.dits_db - l.dahs_db), c.most_apart_db);
    EXPECT_NEAR(l.dahs_db, 0.0, c.snr_db > 100 ? 0.2 : 0.75);
  }
}

// Clean keyed CW fed in blocks of random lengths (1 to 300 samples, as a device's callbacks or a
// file's reads may come) comes out of CW with noise filtering as it comes out of CW alone, sample
// for sample, the noise filter's delay later: the keying is the input's.
TEST(LineEnhancer, CleanKeyedCwInBlocksOfAnyLengthIsTheCwFilterAloneDelayed) {
  for (const double rate : {8000.0, 48000.0}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    std::vector<Element> elements;
    const std::vector<float> x = keyed(rate, 40, 730, elements);
    const std::vector<float> alone = through_cw(rate, false, x);
    DspChain chain({rate, 700, board::NoiseMethod::by_mode});
    chain.start_in({0, Filter::cw, true});
    std::vector<float> out = x;
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> length(1, 300);
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t n = std::min(length(rng), out.size() - at);
      chain.process(std::span<float>(out).subspan(at, n));
      at += n;
    }
    const auto lag = static_cast<std::size_t>(chain.noise_delay_samples(Filter::cw));
    ASSERT_GT(lag, 0u);
    double worst = 0;
    for (std::size_t i = 0; i + lag < out.size(); ++i)
      worst = std::max(worst, static_cast<double>(std::abs(out[i + lag] - alone[i])));
    EXPECT_LT(worst, 1e-6);
  }
}

// A steady note at 0 dB SNR in white noise over the whole band, through CW with and without noise
// filtering: its SNR with it at least 6 dB over the CW filter alone, its level within 1 dB.
TEST(LineEnhancer, AWeakNoteStandsSixDecibelsOverTheCwFilterAlone) {
  const std::pair<double, double> cases[] = {{48000, 700}, {8000, 700}, {48000, 800}, {8000, 620}};
  for (const auto& [rate, hz] : cases) {
    SCOPED_TRACE(std::to_string(rate) + " Hz, note at " + std::to_string(hz));
    const auto n = static_cast<std::size_t>(rate * 6);
    constexpr double amplitude = 0.25;
    std::vector<float> in = dorva::test::tone(rate, hz, n, amplitude);
    const std::vector<float> noise = dorva::test::white_noise(n, amplitude / std::sqrt(2.0), 3);
    for (std::size_t i = 0; i < n; ++i) in[i] += noise[i];
    const auto from = static_cast<std::size_t>(rate * 2);  // settled, the note found
    const auto snr = [&](const std::vector<float>& out, double& level_db) {
      const std::span<const float> tail(out.data() + from, n - from);
      const double a = amplitude_at(tail, rate, hz);
      const double total = dorva::test::rms(tail);
      level_db = db(a / amplitude);
      return 10 * std::log10((a * a / 2) / (total * total - a * a / 2));
    };
    double level_off = 0, level_on = 0;
    const double off = snr(through_cw(rate, false, in), level_off);
    const double on = snr(through_cw(rate, true, in), level_on);
    EXPECT_GE(on - off, 6.0);
    EXPECT_NEAR(level_on, level_off, 1.0);
  }
}

// The note is found anywhere in the CW band and held through a gap; the search stays in the band.
TEST(LineEnhancer, FollowsTheNoteWithinTheBandAndHoldsItThroughAGap) {
  constexpr double rate = 8000;
  board::LineEnhancer enhancer(rate, 700);
  const std::vector<float> note = dorva::test::tone(rate, 590, static_cast<std::size_t>(rate * 2));
  for (const float x : note) enhancer.process(x);
  EXPECT_NEAR(enhancer.centre_hz(), 590, 2);
  const std::vector<float> noise =
      dorva::test::white_noise(static_cast<std::size_t>(rate), 0.01, 5);
  for (const float x : noise) enhancer.process(x);
  EXPECT_NEAR(enhancer.centre_hz(), 590, 2);
  const std::vector<float> beyond =
      dorva::test::tone(rate, 1200, static_cast<std::size_t>(rate * 2));
  for (const float x : beyond) enhancer.process(x);
  EXPECT_GE(enhancer.centre_hz(), 450);
  EXPECT_LE(enhancer.centre_hz(), 950);
}

}  // namespace
