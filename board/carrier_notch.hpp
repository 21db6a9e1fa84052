// An automatic notch for a steady carrier over speech (a heterodyne on SSB): it finds the
// carrier, takes it out and follows it when it moves.
//
// Every hop (43 ms at 48 kHz, 32 ms at 8 kHz) a Hann-windowed spectrum of the last 85 or 64 ms
// (12 or 16 Hz bins) is searched for a tone: a peak 12 dB and more over the median of its
// neighbourhood. A tone found within half a bin of where it was first seen seven analyses running
// is steady: a voice's harmonics move with its pitch and seldom stay so near so long. Its
// frequency, refined between bins and averaged over the analyses, sets two cascaded second-order
// notches 30 Hz wide, which take it down 40 dB and more even a hertz or two out; speech loses only
// that narrow band. Once notched, the carrier is held at a lower prominence (6 dB), since loud
// speech near it lifts its neighbourhood. A carrier that moves is found again at its new frequency
// and the notch moves there (its coefficients only: the state stays, so the carrier is not let
// through afresh); one that goes is let go after half a second, fading from the notch to the sound
// as it is over 10 ms.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace board {

class CarrierNotch {
 public:
  explicit CarrierNotch(double sample_rate_hz);
  ~CarrierNotch();
  CarrierNotch(const CarrierNotch&) = delete;
  CarrierNotch& operator=(const CarrierNotch&) = delete;

  double process(double x);
  // The frequency notched, 0 when none.
  double notched_hz() const { return current_.hz; }

 private:
  struct Biquad {
    double b1 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;  // b0 = b2 = gain folded into a notch
    double gain = 1;
    double process(double x);
  };
  struct Notch {
    double hz = 0;  // 0: passes everything
    std::array<Biquad, 2> stages;
    double process(double x);
  };
  struct Analysis;
  Notch make_notch(double hz) const;
  void analyse();
  void retune(double hz);

  double rate_;
  std::size_t size_;
  std::size_t hop_;
  std::vector<float> history_;  // the last size_ samples, a ring: the oldest at head_
  std::size_t head_ = 0;
  std::size_t since_ = 0;
  std::unique_ptr<Analysis> analysis_;
  double candidate_hz_ = 0;
  double anchor_hz_ = 0;  // where the candidate was first seen
  int seen_ = 0;          // analyses running with the candidate there
  int missed_ = 0;        // analyses running without the notched carrier
  Notch current_;
  Notch previous_;
  int fade_left_ = 0;
  int fade_length_;
};

}  // namespace board
