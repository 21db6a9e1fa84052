// The speech lanes' promises, each on its own: clean speech of four voices kept in every speech
// mode and at both rates, quiet speech kept, a noise switch without a dropout at any tone, the
// delay told being the delay there is, the guard's instant cut, and one bad sample forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "board/dsp_chain.hpp"
#include "board/level_guard.hpp"
#include "tests/board/speech_sound.hpp"
#include "tests/board/tone_measure.hpp"

namespace {

using board::BoardState;
using board::DspChain;
using board::Filter;

// In blocks of a fade each, the last filled out with silence (the live blocks are all whole).
std::vector<float> through(DspChain& chain, std::vector<float> x) {
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  const std::size_t n = x.size();
  x.resize((n + block - 1) / block * block, 0.0f);
  for (std::size_t at = 0; at < x.size(); at += block)
    chain.process(std::span<float>(x).subspan(at, block));
  x.resize(n);
  return x;
}

std::vector<float> through(double rate, const BoardState& state, std::vector<float> x,
                           int block_samples = 0) {
  DspChain chain({rate, 700, board::NoiseMethod::by_mode, block_samples});
  chain.start_in(state);
  return through(chain, std::move(x));
}

double level_db(const std::vector<float>& ref, const std::vector<float>& y) {
  return dorva::test::db(dorva::test::rms(y) / dorva::test::rms(ref));
}

// Clean speech through the noise filter against the same mode without it: 25 dB SI-SDR and
// more (the women's voices are the hardest: 29.9 to 35 dB, where libspeexdsp alone gave 20.4 to
// 24.5 dB and the input's share is what keeps them), the level within 1 dB; at -60 to -80 dBFS
// too, and with the live blocks.
TEST(SpeechPath, CleanSpeechOfEveryVoiceIsKeptAtEveryLevel) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  struct Case {
    Filter filter;
    double rms;
    int block;  // 0: any (the file form), else the live blocks
    double least_sdr_db;
  };
  const Case cases[] = {
      {Filter::ssb, 0.1, 0, 25},  {Filter::thru, 0.1, 0, 25}, {Filter::ssb, 0.1, 1, 25},
      {Filter::thru, 0.1, 1, 25}, {Filter::ssb, 1e-3, 0, 25}, {Filter::ssb, 3.16e-4, 0, 25},
      {Filter::ssb, 1e-4, 0, 25},
  };
  for (const int rate : {8000, 48000}) {
    for (const auto& voice : dorva::test::voices) {
      const auto speech = dorva::test::spoken(rate, 1.0, voice);
      ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
      for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(rate) + " " + voice.name + " filter " +
                     std::to_string(static_cast<int>(c.filter)) + " rms " + std::to_string(c.rms) +
                     (c.block ? " live blocks" : ""));
        std::vector<float> s = *speech;
        for (float& v : s) v = static_cast<float>(v * c.rms);
        const int block = c.block ? DspChain::fade_samples_for(rate) : 0;
        const std::vector<float> ref = through(rate, {0, c.filter, false}, s, block);
        const std::vector<float> out = through(rate, {0, c.filter, true}, s, block);
        const auto d = static_cast<std::size_t>(
            DspChain({static_cast<double>(rate), 700, board::NoiseMethod::by_mode, block})
                .noise_delay_samples(c.filter));
        EXPECT_GE(dorva::test::si_sdr(ref, out, static_cast<std::size_t>(rate / 2), d - 1, d + 1),
                  c.least_sdr_db);
        EXPECT_NEAR(level_db(ref, out), 0.0, 1.0);
      }
    }
  }
}

// How far a tone dips over a switch: over each period from just before the switch on, its
// level
// against the lesser of what the state before and the state after would each play there, alone
// and settled (the same chains fed the same tone: a speech filter taking the tone for noise, or
// the notch for a carrier, acts alike in them); the deepest, in dB. Where either state alone is
// 60 dB under the tone (outside the band, taken out) there is nothing to dip under, and where one
// is 20 dB under the other the switch is a fade between them (through a residue of its own
// phase); NaN when no period is left.
double switch_dip_db(double rate, board::NoiseMethod method, const BoardState& from,
                     const BoardState& to, double hz) {
  DspChain chain({rate, 700, method});
  DspChain before({rate, 700, method});
  DspChain after({rate, 700, method});
  chain.start_in(from);
  before.start_in(from);
  after.start_in(to);
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  // Switched at 0.15 s: the fade at equal delay is over before the notch could take the tone
  // for a carrier (0.32 s at the soonest), which would fade it through a residue of its own phase.
  const std::size_t at = block * static_cast<std::size_t>(0.15 * rate / static_cast<double>(block));
  const std::size_t n = at + static_cast<std::size_t>(0.25 * rate);
  std::vector<float> x = dorva::test::tone(rate, hz, n);
  std::vector<float> x_before = x;
  std::vector<float> x_after = x;
  for (std::size_t b = 0; b < n; b += block) {
    if (b == at) chain.set_state(to);
    const std::size_t len = std::min(block, n - b);
    chain.process(std::span<float>(x).subspan(b, len));
    before.process(std::span<float>(x_before).subspan(b, len));
    after.process(std::span<float>(x_after).subspan(b, len));
  }
  // The level over a period (or the fewest whole periods that take 8 samples), every half: as
  // the delay slides the pitch moves a little, which the level over whole periods hardly sees.
  const auto w = static_cast<std::size_t>(std::lround(std::ceil(8 * hz / rate) * rate / hz));
  const auto level = [&](const std::vector<float>& y, std::size_t first) {
    return dorva::test::rms(std::span<const float>(y.data() + first, w));
  };
  double deepest = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t first = at - w; first + w <= n; first += w / 2) {
    const double was = level(x_before, first);
    const double will_be = level(x_after, first);
    const double either = std::min(was, will_be);
    if (either < 1e-3 * 0.5 / std::numbers::sqrt2 || std::max(was, will_be) > 10 * either) continue;
    const double d = dorva::test::db(level(x, first) / either);
    if (!(d >= deepest)) deepest = d;
  }
  return deepest;
}

// Switched on or off while a tone plays, at any tone from 300 Hz to 3 kHz: no period of it
// falls more than 6 dB under what both states would play there.
// (Crossfading the undelayed sound with the noise filter's, 5 ms later, cancels every tone near an
// odd number of 100 Hz.)
TEST(SpeechPath, SwitchingNoiseFilteringDropsNoTone) {
  struct Switch {
    const char* what;
    BoardState from;
    BoardState to;
  };
  const Switch switches[] = {
      {"THRU on", {0, Filter::thru, false}, {0, Filter::thru, true}},
      {"THRU off", {0, Filter::thru, true}, {0, Filter::thru, false}},
      {"SSB on", {0, Filter::ssb, false}, {0, Filter::ssb, true}},
      {"SSB off", {0, Filter::ssb, true}, {0, Filter::ssb, false}},
      // CW's line enhancer is 3 ms late; and between lanes whose noise filters' delays differ.
      {"CW on", {0, Filter::cw, false}, {0, Filter::cw, true}},
      {"CW off", {0, Filter::cw, true}, {0, Filter::cw, false}},
      {"SSB on to CW on", {0, Filter::ssb, true}, {0, Filter::cw, true}},
      {"CW on to THRU on", {0, Filter::cw, true}, {0, Filter::thru, true}},
  };
  // libspeexdsp takes a steady tone for noise; spectral subtraction keeps it, with more delay.
  for (const auto method : {board::NoiseMethod::by_mode, board::NoiseMethod::spectral}) {
    for (const double rate : {8000.0, 48000.0}) {
      for (const Switch& s : switches) {
        const bool cw = s.from.filter == Filter::cw || s.to.filter == Filter::cw;
        if (cw && method != board::NoiseMethod::by_mode) continue;  // the same delay each way
        int measured = 0;
        // Every 50 Hz at 8 kHz; at 48 kHz the odd multiples of 100 Hz, where 5 ms between the
        // two ways cancels.
        for (double hz = 300; hz <= 3000; hz += rate > 8000 ? 200 : 50) {
          if (cw && (hz < 500 || hz > 900)) continue;  // outside the CW band either way
          SCOPED_TRACE(std::to_string(static_cast<int>(method)) + " " + std::to_string(rate) + " " +
                       s.what + " at " + std::to_string(hz) + " Hz");
          const double d = switch_dip_db(rate, method, s.from, s.to, hz);
          if (std::isnan(d)) continue;
          ++measured;
          EXPECT_GT(d, -6.0);
        }
        if (method == board::NoiseMethod::spectral) {
          EXPECT_GT(measured, 0) << s.what;
        }
      }
    }
  }
}

// The delay the chain tells with noise filtering on is where the speech is: its own band
// filter's, and the noise filter's on top.
TEST(SpeechPath, TheDelayToldWithNoiseFilteringIsWhereTheSpeechIs) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  for (const int rate : {8000, 48000}) {
    const auto speech = dorva::test::spoken(rate);
    ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
    for (const int block : {0, DspChain::fade_samples_for(rate)}) {
      SCOPED_TRACE(std::to_string(rate) + " block " + std::to_string(block));
      const std::vector<float> input = *speech;
      const std::vector<float> out = through(rate, {0, Filter::thru, true}, *speech, block);
      DspChain chain({static_cast<double>(rate), 700, board::NoiseMethod::by_mode, block});
      const double told = chain.delay_s({0, Filter::thru, true}) * rate;
      // The lag where the output is most like the input.
      std::size_t best = 0;
      double best_sdr = -1e9;
      for (std::size_t lag = 0; lag <= static_cast<std::size_t>(rate / 50); ++lag) {
        const double sdr =
            dorva::test::si_sdr(input, out, static_cast<std::size_t>(rate / 2), lag, lag);
        if (sdr > best_sdr) best_sdr = sdr, best = lag;
      }
      EXPECT_NEAR(static_cast<double>(best), told, 1.0);
      EXPECT_GT(told, 0.0);
    }
  }
}

// The guard cuts at once: a filtered sound that turns 18 dB louder than its reference (a pulse
// every 2 ms) without going past its peak is brought down as its level rises; one that goes past
// the peak is cut to it on that very sample.
TEST(SpeechPath, TheGuardCutsALouderSoundAtOnce) {
  constexpr double rate = 48000;
  const auto n = static_cast<std::size_t>(rate * 0.2);
  const std::size_t jump = n / 2;
  std::vector<float> ref(n, 0.0f);
  for (std::size_t i = 0; i < n; i += 96) ref[i] = 0.5f;
  for (const double loud : {0.4, 2.0}) {
    SCOPED_TRACE(loud);
    board::LevelGuard guard(rate);
    const std::vector<float> square = [&] {
      std::vector<float> v = dorva::test::tone(rate, 440, n, 1.0);
      for (float& x : v) x = static_cast<float>(x >= 0 ? loud : -loud);
      return v;
    }();
    double out_level = 0;
    double ref_level = 0;
    double worst = -1e9;
    const double a = std::exp(-1 / (0.02 * rate));
    const auto settle = static_cast<std::size_t>(rate * 0.002);
    for (std::size_t i = 0; i < n; ++i) {
      const double y = guard.apply(ref[i], i < jump ? ref[i] : square[i]);
      out_level = a * out_level + (1 - a) * y * y;
      ref_level = a * ref_level + (1 - a) * static_cast<double>(ref[i]) * ref[i];
      ASSERT_LE(std::abs(y), 0.5 * 1.0001) << i;
      if (i > jump + settle) {
        worst = std::max(worst, dorva::test::db(out_level / ref_level) / 2);
      }
    }
    // Taken at once, the excess over the window stays near 5-6 dB; a gain that falls over the
    // release time instead lets 10-12 dB through.
    EXPECT_LE(worst, 8.0);
  }
}

// One sample that is no sound (not a number, infinite, or 1e30) leaves nothing behind: a second
// later the output is as it would have been without it, in every mode.
TEST(SpeechPath, OneBadSampleIsForgotten) {
  constexpr double rate = 8000;
  const auto n = static_cast<std::size_t>(rate * 3);
  std::vector<float> x = dorva::test::white_noise(n, 0.05, 5);
  const std::vector<float> t = dorva::test::tone(rate, 700, n, 0.1);
  for (std::size_t i = 0; i < n; ++i) x[i] += t[i];
  for (const board::NoiseMethod m : {board::NoiseMethod::by_mode, board::NoiseMethod::line_enhancer,
                                     board::NoiseMethod::spectral}) {
    for (const BoardState& s : {BoardState{0, Filter::ssb, true}, BoardState{0, Filter::cw, true},
                                BoardState{0, Filter::thru, false}}) {
      for (const float bad : {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 1e30f}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(m)) + " filter " +
                     std::to_string(static_cast<int>(s.filter)) + " bad " + std::to_string(bad));
        DspChain clean_chain({rate, 700, m});
        clean_chain.start_in(s);
        const std::vector<float> clean = through(clean_chain, x);
        std::vector<float> spoilt = x;
        spoilt[static_cast<std::size_t>(rate)] = bad;
        DspChain chain({rate, 700, m});
        chain.start_in(s);
        const std::vector<float> out = through(chain, spoilt);
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
        for (auto i = static_cast<std::size_t>(2 * rate); i < n; ++i)
          ASSERT_NEAR(out[i], clean[i], 1e-3) << i;
      }
    }
  }
}

}  // namespace

namespace {

// The block lengths do not change the sound (the file form reads what comes): the same noisy tone
// through every noise method, switched on and off at the same samples, in blocks of random
// lengths from 1 to 500 and in blocks of one fade, comes out the same to the bit.
TEST(SpeechPath, BlocksOfAnyLengthGiveTheSameSound) {
  constexpr double rate = 8000;
  const auto n = static_cast<std::size_t>(rate * 2);
  std::vector<float> x = dorva::test::white_noise(n, 0.05, 9);
  const std::vector<float> t = dorva::test::tone(rate, 1100, n, 0.3);
  for (std::size_t i = 0; i < n; ++i) x[i] += t[i];
  const std::vector<std::pair<std::size_t, BoardState>> changes = {{4000, {0, Filter::ssb, true}},
                                                                   {9000, {3, Filter::ssb, false}},
                                                                   {12000, {0, Filter::cw, true}}};
  const auto run_in = [&](board::NoiseMethod method, auto&& next_length) {
    DspChain chain({rate, 700, method});
    std::vector<float> y = x;
    std::size_t change = 0;
    for (std::size_t at = 0; at < n;) {
      if (change < changes.size() && changes[change].first == at)
        chain.set_state(changes[change++].second);
      std::size_t len = std::min(next_length(), n - at);
      if (change < changes.size()) len = std::min(len, changes[change].first - at);
      chain.process(std::span<float>(y).subspan(at, len));
      at += len;
    }
    return y;
  };
  for (const auto method : {board::NoiseMethod::by_mode, board::NoiseMethod::line_enhancer,
                            board::NoiseMethod::spectral, board::NoiseMethod::speex}) {
    SCOPED_TRACE(static_cast<int>(method));
    const std::vector<float> fixed = run_in(method, [] { return std::size_t{20}; });
    unsigned seed = 1;
    const std::vector<float> random = run_in(method, [&] {
      seed = seed * 1103515245u + 12345u;
      return std::size_t{1} + (seed >> 16) % 500;
    });
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(random[i], fixed[i]) << i;
  }
}

}  // namespace
