// The automatic notch as an SSB listener meets it, through the sound path with noise filtering
// on: a voice alone is never taken for a carrier; a carrier 10 dB under speech is held down,
// one that starts during speech or jumps is 30 dB down within half a second, one that drifts is
// followed, two at once are both taken out; and the speech stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "board/carrier_notch.hpp"
#include "board/dsp_chain.hpp"
#include "tests/board/speech_sound.hpp"
#include "tests/board/tone_measure.hpp"

namespace {

using board::DspChain;
using board::Filter;

struct Run {
  std::vector<float> out;
  double engaged_share = 0;  // of blocks with a notch engaged
};

Run through(double rate, const board::BoardState& state, std::vector<float> x) {
  DspChain chain({rate, 700});
  chain.start_in(state);
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  std::size_t engaged = 0;
  std::size_t blocks = 0;
  for (std::size_t at = 0; at < x.size(); at += block, ++blocks) {
    chain.process(std::span<float>(x).subspan(at, std::min(block, x.size() - at)));
    engaged += chain.notched_hz() > 0;
  }
  return {x, static_cast<double>(engaged) / static_cast<double>(blocks)};
}

// `seconds` of the voice's speech, said again as often as it takes.
std::vector<float> speech_for(int rate, const dorva::test::Voice& voice, double seconds) {
  const auto s = dorva::test::spoken(rate, 0.1, voice);
  if (!s) return {};
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (*s)[i % s->size()];
  return x;
}

// The carrier's level against `amplitude` in each 100 ms window from `from_s` on, at the
// frequency `hz_at` gives for the window's middle.
std::vector<double> windows_db(const std::vector<float>& y, int rate, double amplitude,
                               double from_s, const std::function<double(double)>& hz_at) {
  std::vector<double> levels;
  const auto w = static_cast<std::size_t>(rate / 10);
  for (auto at = static_cast<std::size_t>(from_s * rate); at + w <= y.size(); at += w) {
    const std::span<const float> part(y.data() + at, w);
    const double mid_s = (static_cast<double>(at) + static_cast<double>(w) / 2) / rate;
    levels.push_back(
        dorva::test::db(dorva::test::amplitude_at(part, rate, hz_at(mid_s)) / amplitude));
  }
  return levels;
}

// The share of windows where the carrier is heard: above `db` and 3 dB over what the speech
// alone has at that frequency there (its own sound near the carrier is not the carrier).
double share_heard(const std::vector<double>& levels, const std::vector<double>& speech_levels,
                   double db) {
  std::size_t heard = 0;
  for (std::size_t i = 0; i < levels.size(); ++i)
    heard += levels[i] > db && levels[i] > speech_levels[i] + 3;
  return static_cast<double>(heard) / static_cast<double>(levels.size());
}

TEST(CarrierNotch, AVoiceAloneIsNeverTakenForACarrier) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  for (const int rate : {8000, 48000}) {
    for (const auto& voice : dorva::test::voices) {
      SCOPED_TRACE(std::to_string(rate) + " " + voice.name);
      const std::vector<float> s = speech_for(rate, voice, 4);
      ASSERT_FALSE(s.empty()) << "espeak-ng and sox made no speech";
      for (const Filter f : {Filter::ssb, Filter::thru})
        EXPECT_EQ(through(rate, {0, f, true}, s).engaged_share, 0.0);
    }
  }
}

TEST(CarrierNotch, CarriersUnderSpeechAreTakenOutAndFollowed) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  // 10 dB under the speech (RMS 0.1).
  const double amplitude = 0.1 * std::numbers::sqrt2 * std::pow(10.0, -10.0 / 20);
  struct Case {
    const char* what;
    std::function<double(double)> hz_at;  // the carrier's frequency at a time, 0: none yet
    double from_s;                        // held down from here on
    std::vector<std::function<double(double)>> measured;  // the carriers looked at there
  };
  const auto fixed = [](double hz) { return [hz](double) { return hz; }; };
  const auto drift = [](double t) { return 800 + 50 * t; };
  const Case cases[] = {
      {"steady", fixed(1000), 1.0, {fixed(1000)}},
      {"starting mid-speech", [](double t) { return t < 2 ? 0.0 : 1300.0; }, 2.5, {fixed(1300)}},
      {"jumping", [](double t) { return t < 3 ? 900.0 : 1700.0; }, 3.5, {fixed(1700)}},
      {"drifting 50 Hz a second", drift, 1.5, {drift}},
      {"two", fixed(900), 1.0, {fixed(900), fixed(2100)}},
  };
  for (const int rate : {8000, 48000}) {
    const std::vector<float> s = speech_for(rate, dorva::test::voices[0], 6);
    ASSERT_FALSE(s.empty()) << "espeak-ng and sox made no speech";
    const std::vector<float> speech_alone = through(rate, {0, Filter::ssb, false}, s).out;
    const std::vector<float> speech_filtered = through(rate, {0, Filter::ssb, true}, s).out;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(rate) + " " + c.what);
      std::vector<float> in = s;
      double phase = 0;
      for (std::size_t i = 0; i < in.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = c.hz_at(t);
        phase += 2 * std::numbers::pi * hz / rate;
        if (hz > 0) in[i] += static_cast<float>(amplitude * std::sin(phase));
        if (c.measured.size() == 2)
          in[i] += static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 2100 * t));
      }
      const std::vector<float> out = through(rate, {0, Filter::ssb, true}, in).out;
      for (const auto& hz_at : c.measured) {
        const std::vector<double> levels = windows_db(out, rate, amplitude, c.from_s, hz_at);
        const std::vector<double> speech_levels =
            windows_db(speech_filtered, rate, amplitude, c.from_s, hz_at);
        EXPECT_LE(share_heard(levels, speech_levels, -30), 0.07)
            << "at " << hz_at(c.from_s) << " Hz";
      }
      // The speech stays: against itself through SSB alone, the speech filter's delay later.
      const auto d = static_cast<std::size_t>(
          DspChain({static_cast<double>(rate), 700}).noise_delay_samples(Filter::ssb));
      EXPECT_GE(dorva::test::si_sdr(speech_alone, out, static_cast<std::size_t>(c.from_s * rate),
                                    d - 1, d + 1),
                9.0);
    }
  }
}

}  // namespace

namespace {

// The notch alone, on a carrier it can see plainly.
struct NotchRun {
  std::vector<float> out;
  double held_share = 0;  // of blocks after `from`, with a notch engaged
};

NotchRun notch_through(double rate, const std::vector<float>& x, std::size_t from) {
  board::CarrierNotch notch(rate);
  NotchRun r{std::vector<float>(x.size()), 0};
  std::size_t held = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    r.out[i] = static_cast<float>(notch.process(x[i]));
    if (i >= from) held += notch.notched_hz() > 0;
  }
  r.held_share = static_cast<double>(held) / static_cast<double>(x.size() - from);
  return r;
}

// A carrier that drifts 50 Hz a second is followed without letting it through afresh each time
// the notch moves: 45 dB down in every 100 ms after the first second (the drift is learnt over
// it).
TEST(CarrierNotch, ADriftingCarrierIsFollowedWithoutALeak) {
  for (const double rate : {8000.0, 48000.0}) {
    SCOPED_TRACE(rate);
    const auto n = static_cast<std::size_t>(rate * 4);
    std::vector<float> x(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
      phase += 2 * std::numbers::pi * (800 + 50 * static_cast<double>(i) / rate) / rate;
      x[i] = static_cast<float>(0.1 * std::sin(phase));
    }
    const NotchRun r = notch_through(rate, x, static_cast<std::size_t>(rate));
    EXPECT_EQ(r.held_share, 1.0);
    const auto w = static_cast<std::size_t>(rate / 10);
    for (auto at = static_cast<std::size_t>(rate); at + w <= n; at += w)
      EXPECT_LT(dorva::test::db(dorva::test::rms(std::span<const float>(r.out.data() + at, w)) /
                                (0.1 / std::numbers::sqrt2)),
                -45.0)
          << at / w;
  }
}

// Once notched, a carrier stands only 9 dB over the noise around it when the noise rises (found
// at 16 dB, over the 12 a new one needs): it is still the carrier, and stays notched.
TEST(CarrierNotch, ANotchedCarrierIsHeldAtALowerProminence) {
  constexpr double rate = 48000;
  const auto n = static_cast<std::size_t>(rate * 5);
  const auto step = static_cast<std::size_t>(rate * 2);
  std::vector<float> x = dorva::test::tone(rate, 1000, n, 0.1);
  const std::vector<float> quiet = dorva::test::white_noise(n, 0.5, 21);
  const std::vector<float> loud = dorva::test::white_noise(n, 1.1, 22);
  for (std::size_t i = 0; i < n; ++i) x[i] += i < step ? quiet[i] : loud[i];
  EXPECT_EQ(notch_through(rate, x, step).held_share, 1.0);
}

}  // namespace
