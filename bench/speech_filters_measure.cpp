// Three speech noise filters side by side, on the same file and in the same SSB path: the board's
// own spectral subtraction, libspeexdsp's preprocessor (its noise suppression alone) and
// webrtc-audio-processing's noise suppressor. bench/dsp_measure.py runs it on the speech it makes
// and measures the outputs as it measures dorva-board's.
//
//   bench_speech_filters METHOD IN OUT   METHOD: none spectral speex2 speex5 speex10 speex2_15
//   webrtc
//
// IN goes through METHOD's noise filter and then the SSB band filter into OUT (32-bit float WAV,
// IN's rate). Prints one JSON object: the noise filter's CPU as a share of one core, and its frame.
#include <sndfile.h>
#include <speex/speex_preprocess.h>
#include <time.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/band_filter.hpp"
#include "board/speech_denoiser.hpp"

namespace {

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A noise filter over frames of `frame` samples, in place.
struct FrameFilter {
  std::size_t frame = 1;
  std::function<void(float*)> run;
  std::shared_ptr<void> keep;
};

FrameFilter spectral(int rate) {
  auto d = std::make_shared<board::SpeechDenoiser>(rate);
  return {1, [d](float* x) { *x = d->process(*x); }, d};
}

FrameFilter speex(int rate, double frame_s, int suppress_db) {
  const auto n = static_cast<int>(std::lround(rate * frame_s));
  SpeexPreprocessState* st = speex_preprocess_state_init(n, rate);
  int on = 1;
  int off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress_db);
  auto pcm = std::make_shared<std::vector<spx_int16_t>>(static_cast<std::size_t>(n));
  std::shared_ptr<void> keep(
      st, [](void* p) { speex_preprocess_state_destroy(static_cast<SpeexPreprocessState*>(p)); });
  return {static_cast<std::size_t>(n),
          [st, pcm](float* x) {
            for (std::size_t i = 0; i < pcm->size(); ++i)
              (*pcm)[i] = static_cast<spx_int16_t>(
                  std::lround(std::clamp(x[i], -1.0f, 32767.0f / 32768) * 32768));
            speex_preprocess_run(st, pcm->data());
            for (std::size_t i = 0; i < pcm->size(); ++i) x[i] = (*pcm)[i] / 32768.0f;
          },
          keep};
}

FrameFilter webrtc_ns(int rate) {
  std::shared_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm->noise_suppression()->Enable(true);
  const auto n = static_cast<std::size_t>(rate / 100);
  const webrtc::StreamConfig config(rate, 1);
  return {n,
          [apm, config](float* x) {
            float* channels[] = {x};
            apm->ProcessStream(channels, config, config, channels);
          },
          apm};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_speech_filters METHOD IN OUT\n");
    return 2;
  }
  const std::string method = argv[1];
  SF_INFO info{};
  SNDFILE* in = sf_open(argv[2], SFM_READ, &info);
  if (!in || info.channels != 1) {
    std::fprintf(stderr, "%s: a mono sound file, please\n", argv[2]);
    return 1;
  }
  std::vector<float> x(static_cast<std::size_t>(info.frames));
  sf_readf_float(in, x.data(), info.frames);
  sf_close(in);
  const int rate = info.samplerate;
  FrameFilter f;
  if (method == "spectral") f = spectral(rate);
  // The frames and the floor the board uses (2.5 ms, -25 dB), longer frames, libspeexdsp's
  // own floor (-15 dB).
  if (method == "speex2") f = speex(rate, 0.0025, -25);
  if (method == "speex5") f = speex(rate, 0.005, -25);
  if (method == "speex10") f = speex(rate, 0.010, -25);
  if (method == "speex2_15") f = speex(rate, 0.0025, -15);
  if (method == "webrtc") f = webrtc_ns(rate);
  const double start = thread_seconds();
  if (f.run)
    for (std::size_t at = 0; at + f.frame <= x.size(); at += f.frame) f.run(x.data() + at);
  const double cpu = 100 * (thread_seconds() - start) / (static_cast<double>(x.size()) / rate);
  board::BandFilter ssb(board::Filter::ssb, rate, 700);
  for (float& v : x) v = static_cast<float>(ssb.process(v));
  SF_INFO out_info{};
  out_info.samplerate = rate;
  out_info.channels = 1;
  out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(argv[3], SFM_WRITE, &out_info);
  if (!out) {
    std::fprintf(stderr, "%s: %s\n", argv[3], sf_strerror(nullptr));
    return 1;
  }
  sf_writef_float(out, x.data(), static_cast<sf_count_t>(x.size()));
  sf_close(out);
  std::printf("{\"cpu_percent\": %.3f, \"frame_ms\": %.2f}\n", cpu,
              f.run ? 1000.0 * static_cast<double>(f.frame) / rate : 0.0);
  return 0;
}
