// Sound files for dorva-board's tests, through libsndfile.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace dorva::test {

// Carries float samples between memory and sound files. write_sound and read_sound share this
// type, so a sound that was read can be written again with the same rate, channels and format.
// libsndfile counts frames, one sample for each channel, while the vector counts single samples.
struct Sound {
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<float> samples;  // interleaved

  // One channel of it.
  std::vector<float> channel(int c) const {
    std::vector<float> out;
    for (std::size_t i = static_cast<std::size_t>(c); i < samples.size();
         i += static_cast<std::size_t>(channels))
      out.push_back(samples[i]);
    return out;
  }
};

inline bool write_sound(const std::string& path, const Sound& s) {
  SF_INFO info{};
  info.samplerate = s.rate;
  info.channels = s.channels;
  info.format = s.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const auto frames = static_cast<sf_count_t>(s.samples.size()) / s.channels;
  const bool ok = sf_writef_float(f, s.samples.data(), frames) == frames;
  // sf_close stands first so that the file is closed even after a short write.
  return sf_close(f) == 0 && ok;
}

inline Sound read_sound(const std::string& path) {
  Sound s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // A file that cannot be opened gives an empty Sound with rate 0.
  if (!f) return s;
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.format = info.format;
  s.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, s.samples.data(), info.frames);
  sf_close(f);
  return s;
}

}  // namespace dorva::test
