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

// White noise, or white noise through the SSB band filter (speech-band noise, 300 to 2,700 Hz).
std::vector<float> noise(int rate, std::size_t n, bool speech_band, double rms, unsigned seed) {
  std::vector<float> x = dorva::test::white_noise(n, 1.0, seed);
  if (speech_band) {
    board::BandFilter band(Filter::ssb, rate, 700);
    for (float& v : x) v = static_cast<float>(band.process(v));
  }
  const double scale = rms / dorva::test::rms(x);
  for (float& v : x) v = static_cast<float>(v * scale);
  return x;
}

TEST(SpeechNoiseFilter, CleanSpeechStaysAndNoisySpeechComesOutCleaner) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  struct Case {
    const char* what;
    bool speech_band;
    double snr_db;
    double least_gain_db;  // SI-SDR gained over SSB alone (bench/dsp measures 4 to 5.5 dB)
  };
  const Case cases[] = {{"white noise at 5 dB SNR", false, 5, 3.0},
                        {"speech-band noise at 10 dB SNR", true, 10, 3.0}};
  for (const int rate : {8000, 48000}) {
    SCOPED_TRACE(rate);
    const auto speech = dorva::test::spoken(rate);
    ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
    const auto from = static_cast<std::size_t>(rate / 2);
    // The speech filter's delay, give or take a sample (SSB's own is in the reference too).
    const auto d = static_cast<std::size_t>(
        DspChain({static_cast<double>(rate), 700}).noise_delay_samples(Filter::ssb));
    const std::vector<float> ref = through(rate, false, *speech);
    const std::vector<float> clean = through(rate, true, *speech);
    EXPECT_GE(dorva::test::si_sdr(ref, clean, from, d - 1, d + 1), 20.0);
    EXPECT_NEAR(dorva::test::db(dorva::test::rms(clean) / dorva::test::rms(ref)), 0.0, 1.0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::vector<float> n =
          noise(rate, speech->size(), c.speech_band, 0.1 / std::pow(10, c.snr_db / 20), 11);
      std::vector<float> noisy(n.size());
      for (std::size_t i = 0; i < n.size(); ++i) noisy[i] = (*speech)[i] + n[i];
      const double off = dorva::test::si_sdr(ref, through(rate, false, noisy), from, 0, 1);
      const double on = dorva::test::si_sdr(ref, through(rate, true, noisy), from, d - 1, d + 1);
      EXPECT_GE(on - off, c.least_gain_db) << "off " << off << " dB, on " << on << " dB";
    }
  }
}

}  // namespace
