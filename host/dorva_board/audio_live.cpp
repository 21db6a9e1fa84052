/*
 * Runs live sound through PortAudio: start() finds two devices, settles a rate and channel counts
 * both take, builds the filter chain and opens a stream whose callback filters block by block. All
 * the stream needs sits in one Stream on the heap, whose address PortAudio hands to the callback.
 * The board's state comes in through the caller's SharedBoardState, of which only the address is
 * kept, so it must outlive the LiveAudio. Failures in start() set `error` and return null, and
 * Stream's destructor undoes what was done by then.
 */
#include "host/dorva_board/audio_live.hpp"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/dsp_chain.hpp"

namespace host {

namespace {

constexpr double preferred_rate_hz = 48000;
// Asked of each device: one block (2.5 ms) each way, so that with the filters' delay (at most
// 2.6 ms at a band's centre, and 5 ms more for the speech noise filter) the sound is at most
// 10 ms late with noise filtering off and 20 ms with it on. A device that cannot go that low
// takes its own nearest; describe() tells what it got.
constexpr double suggested_latency_s = 0.0025;

// The sound back-ends print their probing (cards that are not there) on stderr; it says nothing
// to the user, so stderr is shut for the while.
class QuietStderr {
 public:
  // Works on descriptor 2 itself rather than on stdio, so that what C libraries write there
  // directly is dropped too. When /dev/null cannot be opened, stderr simply stays as it was.
  QuietStderr() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 2);
      ::close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

std::string device_list(bool capture) {
  std::string list;
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if ((capture ? d->maxInputChannels : d->maxOutputChannels) < 1) continue;
    list += "\n  " + std::to_string(i) + ": " + d->name;
  }
  // Each entry begins with its own newline, so the list follows the caller's colon directly;
  // without entries the message ends in "devices: none".
  return list.empty() ? " none" : list;
}

// The device `wanted` names (number, whole name, or the one name that contains it).
PaDeviceIndex find_device(const std::string& wanted, bool capture, std::string& error) {
  const char* what = capture ? "capture" : "playback";
  if (wanted.empty()) {
    const PaDeviceIndex d = capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (d == paNoDevice) error = std::string("no sound device: no default ") + what + " device";
    return d;
  }
  const auto usable = [&](PaDeviceIndex i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    return (capture ? d->maxInputChannels : d->maxOutputChannels) >= 1;
  };
  char* end = nullptr;
  const long number = std::strtol(wanted.c_str(), &end, 10);
  // The number must reach to the string's end: "2" is index 2, while "2i2 USB" stops at the i and
  // is looked up as a name, as is an index out of range or without channels in this direction.
  if (end != wanted.c_str() && *end == '\0' && number >= 0 && number < Pa_GetDeviceCount() &&
      usable(static_cast<PaDeviceIndex>(number)))
    return static_cast<PaDeviceIndex>(number);
  std::vector<PaDeviceIndex> partial;
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    if (!usable(i)) continue;
    const std::string name = Pa_GetDeviceInfo(i)->name;
    // A whole name wins at once, so "USB" finds the device of that name even where "USB Audio" is
    // there too and would make the part ambiguous.
    if (name == wanted) return i;
    if (name.find(wanted) != std::string::npos) partial.push_back(i);
  }
  if (partial.size() == 1) return partial.front();
  error = std::string("no ") + what + " device " + (partial.empty() ? "named " : "only named ") +
          "\"" + wanted + "\"; " + what + " devices:" + device_list(capture);
  return paNoDevice;
}

PaStreamParameters parameters(PaDeviceIndex device, int channels, bool capture) {
  const PaDeviceInfo* d = Pa_GetDeviceInfo(device);
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = channels;
  p.sampleFormat = paFloat32;
  // A device whose low latency is 8 ms is still asked for 2.5 ms, one with 1 ms is asked for 1 ms.
  p.suggestedLatency = std::min(suggested_latency_s,
                                capture ? d->defaultLowInputLatency : d->defaultLowOutputLatency);
  return p;
}

}  // namespace

struct LiveAudio::Stream {
  PaStream* stream = nullptr;
  bool initialised = false;
  std::unique_ptr<board::DspChain> chain;
  const SharedBoardState* state = nullptr;
  int in_channels = 1;
  int out_channels = 1;
  std::vector<float> mono;
  std::string capture_name;
  std::string playback_name;
  double rate = 0;

  ~Stream() {
    if (stream) {
      // The callback uses the members of this struct, so the stream is stopped and closed here,
      // before they are destroyed.
      Pa_StopStream(stream);
      Pa_CloseStream(stream);
    }
    if (initialised) Pa_Terminate();
  }

  static int callback(const void* input, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto& s = *static_cast<Stream*>(user);
    // mono was sized once in start() and is not grown here; were 128 frames asked with 120 in
    // mono, 120 would be filtered and the last 8 filled with silence below.
    const auto n = static_cast<std::size_t>(std::min<unsigned long>(frames, s.mono.size()));
    const auto* in = static_cast<const float*>(input);
    // Samples are interleaved: with two channels, frame 3 begins at in[6], and its second channel
    // is skipped. Without input the block is silence.
    for (std::size_t i = 0; i < n; ++i)
      s.mono[i] = in ? in[i * static_cast<std::size_t>(s.in_channels)] : 0.0f;
    s.chain->set_state(s.state->load());
    s.chain->process({s.mono.data(), n});
    auto* out = static_cast<float*>(output);
    const auto oc = static_cast<std::size_t>(s.out_channels);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < oc; ++c) out[i * oc + c] = s.mono[i];
    for (std::size_t i = n * oc; i < frames * oc; ++i) out[i] = 0.0f;
    return paContinue;
  }
};

LiveAudio::LiveAudio(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
// Defaulted here, where Stream is a complete type, as unique_ptr needs to delete it.
LiveAudio::~LiveAudio() = default;

std::unique_ptr<LiveAudio> LiveAudio::start(const LiveAudioJob& job, const SharedBoardState& state,
                                            std::string& error) {
  auto s = std::make_unique<Stream>();
  {
    QuietStderr quiet;
    const PaError rc = Pa_Initialize();
    if (rc != paNoError) {
      error = std::string("no sound device: ") + Pa_GetErrorText(rc);
      return nullptr;
    }
  }
  s->initialised = true;
  if (Pa_GetDeviceCount() <= 0) {
    error = "no sound device: PortAudio finds no capture or playback device";
    return nullptr;
  }
  const PaDeviceIndex capture = find_device(job.capture, true, error);
  if (capture == paNoDevice) return nullptr;
  const PaDeviceIndex playback = find_device(job.playback, false, error);
  if (playback == paNoDevice) return nullptr;

  // Mono where the devices take it, two channels otherwise; 48 kHz, or the capture device's own.
  double rate = preferred_rate_hz;
  PaStreamParameters in{};
  PaStreamParameters out{};
  bool found = false;
  // The first match wins: at 48000 Hz the capture and playback channels are tried as 1 and 1, 1
  // and 2, 2 and 1, 2 and 2, then again at the capture device's rate. The loops run on after it
  // and overwrite in and out, which is why both are built anew below.
  for (const double r : {preferred_rate_hz, Pa_GetDeviceInfo(capture)->defaultSampleRate}) {
    for (const int ic : {1, 2}) {
      for (const int oc : {1, 2}) {
        in = parameters(capture, ic, true);
        out = parameters(playback, oc, false);
        if (!found && Pa_IsFormatSupported(&in, &out, r) == paFormatIsSupported) {
          found = true;
          rate = r;
          s->in_channels = ic;
          s->out_channels = oc;
        }
      }
    }
  }
  if (!found) {
    error =
        "the capture and playback devices take no common mono or stereo format at 48000 Hz "
        "or the capture device's own rate";
    return nullptr;
  }
  if (const std::string why = board::check_band_design(rate, job.cw_pitch_hz); !why.empty()) {
    error = why;
    return nullptr;
  }
  in = parameters(capture, s->in_channels, true);
  out = parameters(playback, s->out_channels, false);
  // The callback is handed blocks of one fade each, which the speech filter takes as they come.
  s->chain = std::make_unique<board::DspChain>(board::ChainSettings{
      rate, job.cw_pitch_hz, job.noise_method, board::DspChain::fade_samples_for(rate)});
  s->state = &state;
  const auto block = static_cast<unsigned long>(s->chain->fade_samples());
  // Sized before the stream starts, as the callback may run from then on in another thread.
  s->mono.assign(block, 0.0f);
  s->capture_name = Pa_GetDeviceInfo(capture)->name;
  s->playback_name = Pa_GetDeviceInfo(playback)->name;
  s->rate = rate;
  // The Stream's address stays good when the unique_ptr moves into the LiveAudio, as only the
  // pointer moves.
  PaError rc =
      Pa_OpenStream(&s->stream, &in, &out, rate, block, paClipOff, &Stream::callback, s.get());
  if (rc == paNoError) rc = Pa_StartStream(s->stream);
  if (rc != paNoError) {
    error =
        "audio stream " + s->capture_name + " -> " + s->playback_name + ": " + Pa_GetErrorText(rc);
    return nullptr;
  }
  return std::unique_ptr<LiveAudio>(new LiveAudio(std::move(s)));
}

std::string LiveAudio::describe() const {
  const PaStreamInfo* info = Pa_GetStreamInfo(stream_->stream);
  const double filters_ms = 1000.0 * stream_->chain->most_delay_s();
  const double block_ms = 1000.0 * stream_->chain->fade_samples() / stream_->rate;
  // PortAudio's latencies include the blocks the callback is handed on either side.
  const double in_ms = info ? 1000.0 * info->inputLatency : 0.0;
  const double out_ms = info ? 1000.0 * info->outputLatency : 0.0;
  char line[512];
  // snprintf cuts the line at 511 characters, so long device names shorten it rather than overrun
  // it.
  std::snprintf(line, sizeof line,
                "audio %s -> %s at %.0f Hz, blocks of %.1f ms: latency %.1f ms (capture %.1f, "
                "playback %.1f, filters up to %.1f)",
                stream_->capture_name.c_str(), stream_->playback_name.c_str(), stream_->rate,
                block_ms, in_ms + out_ms + filters_ms, in_ms, out_ms, filters_ms);
  return line;
}

}  // namespace host
