// The board's three band filters as linear-phase FIR filters of one length, so that they all
// delay the sound alike and a switch between them can fade from one output to the other.
//
//   THRU  a pure delay of the filters' group delay: flat at every frequency
//   SSB   the speech band: -6 dB at 300 Hz and 2,700 Hz
//   CW    500 Hz wide around the CW pitch (700 Hz by default): -6 dB at pitch -/+ 250 Hz
//
// Each band filter is a Kaiser-windowed design, the difference of two low-passes: flat within a
// few hundredths of a dB in its passband, its -6 dB points in the middle of 300 Hz wide
// transition bands, and more than 60 dB down beyond them. The length follows from the sample rate
// (the transition is the same in hertz at every rate).
#pragma once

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

// The number of taps every filter has at this sample rate (odd, so the delay is whole samples).
int band_filter_length(double sample_rate_hz);

// The taps of `filter` at this rate (THRU: a unit impulse in the middle).
std::vector<float> design_band_filter(Filter filter, double sample_rate_hz, double cw_pitch_hz);

}  // namespace board
