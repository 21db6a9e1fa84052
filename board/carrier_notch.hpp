// An automatic notch for steady carriers over speech (a heterodyne on SSB): it finds up to two,
// takes them out and follows them when they move.
//
// It looks at the sound as it comes in (not at the speech filter's output, which takes a steady
// tone down on its own and would hide it), and notches the sound it is given to filter. Every hop
// (43 ms at 48 kHz, 32 ms at 8 kHz) a Hann-windowed spectrum of the last 85 or 64 ms (12 or
// 16 Hz bins) is searched for tones: peaks 12 dB and more over the median of their
// neighbourhood. A tone found again each analysis within 0.4 of a bin of where it was last (a
// drift of 50 Hz a second and more is followed) and within 3 dB of the level it had first is a
// candidate; 0.3 s of analyses running (7 at 48 kHz, 10 at 8 kHz) make it a carrier. A voice's
// harmonics move with its pitch and its level with every syllable: they seldom pass. A carrier's
// frequency, refined between bins and followed from analysis to analysis, sets two cascaded
// second-order notches 30 Hz wide, which take it down 40 dB and more even a hertz or two out;
// speech loses only that narrow band. Once notched, a carrier is looked for where it is, at a lower
// prominence (6 dB), since loud speech near it lifts its neighbourhood, and at no more than 6 dB
// over its level (a voice's harmonic passing by is louder; silence around it leaves it as loud).
// One that moves is followed: its drift is learnt, and between analyses the notch glides with it
// (the notch's coefficients move, its state stays, so the carrier is not let through afresh). One
// that goes is let go after half a second, fading from the notch to the sound as it is over 10 ms.
// A third carrier takes the place of a notched one that has gone missing.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace board {

class CarrierNotch {
 public:
  static constexpr std::size_t most_carriers = 2;

  explicit CarrierNotch(double sample_rate_hz);
  ~CarrierNotch();
  CarrierNotch(const CarrierNotch&) = delete;
  CarrierNotch& operator=(const CarrierNotch&) = delete;

  // `heard` is the input as it comes, which the carriers are looked for in; `sound` is what is
  // notched and returned.
  double process(double heard, double sound);
  double process(double x) { return process(x, x); }
  // The frequencies notched, 0 where none; the first when one is wanted.
  std::array<double, most_carriers> notched() const;
  double notched_hz() const;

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
  struct Slot {  // one carrier notched, and the notch it left as it fades out
    Notch current;
    Notch previous;
    int fade_left = 0;
    int missed = 0;  // analyses running without it
    double level_db = 0;
    double drift_hz = 0;  // per analysis
  };
  struct Candidate {
    double hz = 0;        // where it was found last
    double level_db = 0;  // when first found
    int seen = 0;
  };
  struct Peak {
    std::size_t bin;
    double hz;
    double level_db;
    double prominence_db;
  };
  struct Analysis;
  Notch make_notch(double hz) const;
  void analyse();
  double prominence_db(std::size_t bin) const;
  Peak peak_at(std::size_t bin) const;
  void retune(Slot& slot, double hz) const;
  int steady_analyses_;

  double rate_;
  double bin_hz_;
  std::size_t size_;
  std::size_t hop_;
  std::vector<float> history_;  // the last size_ samples heard, a ring: the oldest at head_
  std::size_t head_ = 0;
  std::size_t since_ = 0;
  std::unique_ptr<Analysis> analysis_;
  std::vector<Candidate> candidates_;
  std::array<Slot, most_carriers> slots_;
  int fade_length_;
};

}  // namespace board
