// Noise filtering on speech, as a ham on SSB hears it: clean speech comes through as it was
// (SI-SDR 25 dB and more, the level within 1 dB), and speech in white or speech-band noise comes
// out cleaner than through SSB alone. Speech from espeak-ng, resampled to each rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "board/dsp_chain.hpp"
#include "board/speex_denoiser.hpp"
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
  // At 20 dB SNR in the band the quiet parts are 30 dB under the loudest: still filtered, not let
  // through as clean speech is.
  const Case cases[] = {{"white noise at 5 dB SNR", false, 5, 3.0},
                        {"speech-band noise at 10 dB SNR", true, 10, 3.0},
                        {"speech-band noise at 20 dB SNR", true, 20, 1.5}};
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
    EXPECT_GE(dorva::test::si_sdr(ref, clean, from, d - 1, d + 1), 25.0);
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

// libspeexdsp's output mixed with its input: clean speech mostly let through as it came (the
// women's voices, whose quietest parts can lie 35 dB under their loudest, three quarters of the
// time) at every level once a second has been heard, speech in noise from 20 dB SNR down (in
// the band or over it all) filtered all the way, every frame.
TEST(SpeechNoiseFilter, OnlyCleanSpeechIsLetThroughUnfiltered) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  struct Case {
    double rms;
    bool speech_band;
    double snr_db;  // infinite: no noise
    double least_share;
    double most_share;
  };
  constexpr double clean = std::numeric_limits<double>::infinity();
  const Case cases[] = {{0.1, false, clean, 0.6, 1.0}, {1e-4, false, clean, 0.6, 1.0},
                        {0.1, true, 20, 0.0, 0.0},     {0.1, false, 20, 0.0, 0.0},
                        {0.1, false, 5, 0.0, 0.0},     {1e-4, true, 20, 0.0, 0.0}};
  for (const int rate : {8000, 48000}) {
    for (const auto& voice : dorva::test::voices) {
      const auto speech = dorva::test::spoken(rate, 1.0, voice);
      ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
      for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(rate) + " " + voice.name + " rms " + std::to_string(c.rms) +
                     " snr " + std::to_string(c.snr_db) + (c.speech_band ? " in the band" : ""));
        std::vector<float> x = *speech;
        const std::vector<float> n =
            std::isinf(c.snr_db)
                ? std::vector<float>(x.size(), 0.0f)
                : noise(rate, x.size(), c.speech_band, c.rms / std::pow(10, c.snr_db / 20), 13);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(x[i] * c.rms + n[i]);
        board::SpeexDenoiser speex(rate, true);
        const auto frame = static_cast<std::size_t>(speex.frame_samples());
        std::vector<float> out(frame);
        double least = 1;
        double most = 0;
        double sum = 0;
        int frames = 0;
        for (std::size_t at = 0; at + frame <= x.size(); at += frame) {
          speex.run(std::span<const float>(x).subspan(at, frame), out);
          if (at < static_cast<std::size_t>(1.5 * rate)) continue;
          least = std::min(least, static_cast<double>(speex.dry_share()));
          most = std::max(most, static_cast<double>(speex.dry_share()));
          sum += speex.dry_share();
          ++frames;
        }
        ASSERT_GT(frames, 0);
        EXPECT_GE(sum / frames, c.least_share);
        EXPECT_LE(most, c.most_share);
        if (c.most_share == 0) {
          EXPECT_EQ(least, 0.0);
        }
      }
    }
  }
}

// Noise that comes after clean speech: the second of clean speech before it lets the speech
// through unfiltered, and the noise is filtered as soon as that second has gone by (from 1.2 s
// after it starts, as much as when it is there from the first).
TEST(SpeechNoiseFilter, NoiseAfterCleanSpeechIsFilteredWithinASecond) {
  if (!dorva::test::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  for (const int rate : {8000, 48000}) {
    SCOPED_TRACE(rate);
    const auto speech = dorva::test::spoken(rate);
    ASSERT_TRUE(speech) << "espeak-ng and sox made no speech";
    std::vector<float> s = *speech;
    s.insert(s.end(), speech->begin(), speech->end());
    const auto start = static_cast<std::size_t>(2 * rate);
    const auto from = start + static_cast<std::size_t>(1.2 * rate);
    ASSERT_LT(from + static_cast<std::size_t>(rate), s.size());
    const auto d = static_cast<std::size_t>(
        DspChain({static_cast<double>(rate), 700}).noise_delay_samples(Filter::ssb));
    const std::vector<float> n = noise(rate, s.size(), false, 0.1 / std::pow(10, 5.0 / 20), 12);
    std::vector<float> late = s;
    std::vector<float> always = s;
    for (std::size_t i = 0; i < s.size(); ++i) {
      always[i] += n[i];
      if (i >= start) late[i] += n[i];
    }
    const std::vector<float> ref = through(rate, false, s);
    const double off = dorva::test::si_sdr(ref, through(rate, false, late), from, 0, 1);
    const double on = dorva::test::si_sdr(ref, through(rate, true, late), from, d - 1, d + 1);
    const double from_first =
        dorva::test::si_sdr(ref, through(rate, true, always), from, d - 1, d + 1);
    EXPECT_GE(on - off, 3.0) << "off " << off << " dB, on " << on << " dB";
    EXPECT_NEAR(on, from_first, 0.5);
  }
}

}  // namespace
