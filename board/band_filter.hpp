// The board's three band filters, made for little delay: elliptic IIR band-passes, run as
// cascades of second-order sections in double precision.
//
//   THRU  the input itself: flat at every frequency, no delay
//   SSB   the speech band: -6 dB at 300 Hz and 2,700 Hz
//   CW    500 Hz wide around the CW pitch (700 Hz by default): -6 dB at pitch -/+ 250 Hz
//
// Each is designed by liquid-dsp (ripple 0.3 dB, stopband 65 dB) at the lowest even order that
// puts 62 dB and more 300 Hz outside each -6 dB edge; the prototype's edges are moved until the
// -6 dB points fall where they are asked for. The delay at the band's centre is half a
// millisecond (SSB) to three (CW), against 7.25 ms for a linear-phase FIR of the same edges;
// the phase is not linear, which the ear does not hear in speech or in a tone.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "board/filter_board.hpp"

namespace board {

struct BandEdges {
  double low_hz;   // -6 dB
  double high_hz;  // -6 dB
};

// The sample rates and CW pitches a design is made for.
constexpr double min_sample_rate_hz = 8000;
constexpr double max_sample_rate_hz = 192000;
constexpr double min_cw_pitch_hz = 450;
constexpr double max_cw_pitch_hz = 2500;
constexpr double default_cw_pitch_hz = 700;

// What is wrong with the sample rate and pitch for a design, or empty when nothing is.
std::string check_band_design(double sample_rate_hz, double cw_pitch_hz);

// The -6 dB edges of SSB or CW.
BandEdges band_edges(Filter filter, double cw_pitch_hz);

// The frequency the delay is told at: SSB 1500 Hz, CW the pitch, THRU 1 kHz.
double band_centre_hz(Filter filter, double cw_pitch_hz);

class BandFilter {
 public:
  BandFilter(Filter filter, double sample_rate_hz, double cw_pitch_hz);

  double process(double x);
  void reset();

  // The response at `hz`, from the sections' coefficients.
  std::complex<double> response(double hz) const;
  // The group delay at the band's centre, in seconds (THRU: 0).
  double centre_delay_s() const;
  int order() const { return static_cast<int>(sections_.size()) * 2; }

 private:
  struct Section {
    double b0, b1, b2, a1, a2;  // a0 = 1
    double s1 = 0, s2 = 0;      // transposed direct form II state
  };
  Filter filter_;
  double rate_;
  double centre_hz_;
  std::vector<Section> sections_;  // none for THRU
};

}  // namespace board
