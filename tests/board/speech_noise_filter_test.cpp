// Noise filtering on speech, as a ham on SSB hears it: clean speech comes through as it was
// (SI-SDR 20 dB and more, the level within 1 dB), and speech in white or speech-band noise comes
// out cleaner than through SSB alone. Speech from espeak-ng, resampled to each rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "board/dsp_chain.hpp"
#include "tests/board/speech_sound.hpp"
#include "tests/board/tone_measure.hpp"

namespace {

using board::DspChain;
using board::Filter;

std::vector<float> through(double rate, bool noise_filtering, std::vector<float> x) {
  DspChain chain({rate, 700});
  chain.start_in({0, Filter::ssb, noise_filtering});
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  for (std::size_t at = 0; at < x.size(); at += block)
    chain.process(std::span<float>(x).subspan(at, std::min(block, x.size() - at)));
  return x;
}

// White noise, or noise limited to 300 to 3,000 Hz (a sum of random-phase tones 5 Hz apart).
std::vector<float> noise(int rate, std::size_t n, bool speech_band, double rms, unsigned seed) {
  if (!speech_band) return dorva::test::white_noise(n, rms, seed);
  std::vector<double> x(n, 0.0);
  unsigned state = seed;
  for (double hz = 300; hz <= 3000; hz += 5) {
    state = state * 1103515245u + 12345u;
    const double phase = 2 * std::numbers::pi * (state >> 8) / double(1u << 24);
    for (std::size_t i = 0; i < n; ++i)
      x[i] += std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate + phase);
  }
  double p = 0;
  for (const double v : x) p += v * v;
  const double scale = rms / std::sqrt(p / static_cast<double>(n));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(x[i] * scale);
  return out;
}

TEST(SpeechNoiseFilter, CleanSpeechStaysAndNoisySpeechComesOutCleaner) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  struct Case {
    const char* what;
    bool speech_band;
    double snr_db;
    double least_gain_db;  // SI-SDR gained over SSB alone (bench/dsp measures 4 to 5.5 dB)
  };
  const Case cases[] = {{"white noise at 5 dB SNR", false, 5, 2.5},
                        {"speech-band noise at 10 dB SNR", true, 10, 2.5}};
  for (const int rate : {8000, 48000}) {
    SCOPED_TRACE(rate);
    const auto speech = dorva::test::spoken(rate);
    ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
    const auto from = static_cast<std::size_t>(rate / 2);
    const auto lag = static_cast<std::size_t>(rate / 100);
    const std::vector<float> ref = through(rate, false, *speech);
    const std::vector<float> clean = through(rate, true, *speech);
    EXPECT_GE(dorva::test::si_sdr(ref, clean, from, lag), 20.0);
    EXPECT_NEAR(dorva::test::db(dorva::test::rms(clean) / dorva::test::rms(ref)), 0.0, 1.0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::vector<float> n =
          noise(rate, speech->size(), c.speech_band, 0.1 / std::pow(10, c.snr_db / 20), 11);
      std::vector<float> noisy(n.size());
      for (std::size_t i = 0; i < n.size(); ++i) noisy[i] = (*speech)[i] + n[i];
      const double off = dorva::test::si_sdr(ref, through(rate, false, noisy), from, lag);
      const double on = dorva::test::si_sdr(ref, through(rate, true, noisy), from, lag);
      EXPECT_GE(on - off, c.least_gain_db) << "off " << off << " dB, on " << on << " dB";
    }
  }
}

}  // namespace
