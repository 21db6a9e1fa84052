// Speech for the sound tests, made at test time: espeak-ng speaks a few sentences and sox
// resamples them to the rate asked; and SI-SDR, what the measures of speech are told in.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/board/sound_file.hpp"

namespace dorva::test {

inline bool have_speech_tools() {
  return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0;
}

// A voice of espeak-ng's, the words per minute it speaks at, and what it says.
struct Voice {
  const char* name;
  int speed;
  const char* text;
};

inline const Voice default_voice{"en", 150,
                                 "Calling any station on this frequency. The weather here is "
                                 "cloudy, the temperature twelve degrees. Your signal is five and "
                                 "seven."};

// Four voices unlike each other: two women's, a man's, and a fast speaker.
inline const Voice voices[] = {
    {"en-us+f3", 150,
     "Calling any station on this frequency. The weather here is cloudy, the temperature "
     "twelve degrees."},
    {"es+f4", 150,
     "Llamada general en esta frecuencia. Aqui el tiempo esta nublado y hace doce "
     "grados."},
    {"de+m3", 150,
     "Allgemeiner Anruf auf dieser Frequenz. Das Wetter hier ist bewoelkt, zwoelf "
     "Grad."},
    {"en-gb", 230,
     "Calling any station on this frequency. The weather here is cloudy, the "
     "temperature twelve degrees."},
};

// The sentences at `rate`, scaled to `rms`; nothing when espeak-ng or sox cannot make them.
inline std::optional<std::vector<float>> spoken(int rate, double rms = 0.1,
                                                const Voice& voice = default_voice) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("dorva-speech-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(rate) + "-" + voice.name);
  std::filesystem::create_directories(dir);
  const std::string said = (dir / "said.wav").string();
  const std::string out = (dir / "speech.wav").string();
  const std::string command = std::string("espeak-ng -v ") + voice.name + " -s " +
                              std::to_string(voice.speed) + " -w " + said + " '" + voice.text +
                              "' >/dev/null 2>&1 && sox " + said + " -r " + std::to_string(rate) +
                              " -e floating-point -b 32 " + out + " 2>/dev/null";
  const bool made = std::system(command.c_str()) == 0;
  const Sound s = made ? read_sound(out) : Sound{};
  std::filesystem::remove_all(dir);
  if (s.samples.empty() || s.channels != 1) return std::nullopt;
  double power = 0;
  for (const float v : s.samples) power += static_cast<double>(v) * v;
  const double scale = rms / std::sqrt(power / static_cast<double>(s.samples.size()));
  std::vector<float> x = s.samples;
  for (float& v : x) v = static_cast<float>(v * scale);
  return x;
}

// The scale-invariant signal-to-distortion ratio of `y` against `ref` in dB, from sample `from`
// on, at the lag (y behind ref, `first_lag` to `last_lag` samples) where it is best.
inline double si_sdr(const std::vector<float>& ref, const std::vector<float>& y, std::size_t from,
                     std::size_t first_lag, std::size_t last_lag) {
  double best = -1e9;
  for (std::size_t lag = first_lag; lag <= last_lag; ++lag) {
    // With a = <r,y>/<r,r>: |a r|^2 / |y - a r|^2, the residue summed as it is (from the three
    // sums alone it cancels to nothing, or below, where y is r).
    double ry = 0;
    double rr = 0;
    std::size_t i = from;
    for (; i + lag < y.size() && i < ref.size(); ++i) {
      ry += static_cast<double>(ref[i]) * y[i + lag];
      rr += static_cast<double>(ref[i]) * ref[i];
    }
    const std::size_t end = i;
    const double a = ry / rr;
    double residue = 0;
    for (i = from; i < end; ++i) {
      const double e = y[i + lag] - a * ref[i];
      residue += e * e;
    }
    best = std::max(best, 10 * std::log10(a * a * rr / residue));
  }
  return best;
}

}  // namespace dorva::test
