// Live sound for dorva-board --audio: a capture device through the board's sound path to a
// playback device, through PortAudio (ALSA, PulseAudio, PipeWire or JACK behind it).
//
// The stream runs in PortAudio's own thread; each callback is one block of 2.5 ms, filtered with
// the state the line has left as the block starts. Mono in and out where the devices take it,
// otherwise the first input channel and the same sound on both outputs.
#pragma once

#include <memory>
#include <string>

#include "board/dsp_chain.hpp"
#include "host/dorva_board/audio_state.hpp"

namespace host {

struct LiveAudioJob {
  std::string capture;   // a device's number or (part of) its name; empty: the default
  std::string playback;  // the same
  double cw_pitch_hz;
  board::NoiseMethod noise_method = board::NoiseMethod::by_mode;
};

class LiveAudio {
 public:
  // Opens and starts the stream; null with `error` set (e.g. no sound device) when it cannot.
  static std::unique_ptr<LiveAudio> start(const LiveAudioJob& job, const SharedBoardState& state,
                                          std::string& error);
  ~LiveAudio();
  LiveAudio(const LiveAudio&) = delete;
  LiveAudio& operator=(const LiveAudio&) = delete;

  // One line: the devices, the rate and the latency from capture to playback.
  std::string describe() const;

  struct Stream;

 private:
  explicit LiveAudio(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

}  // namespace host
