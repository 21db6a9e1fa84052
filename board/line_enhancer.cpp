#include "board/line_enhancer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace board {

namespace {

constexpr double two_pi = 2 * std::numbers::pi;
// The wide signal: a fourth-order Butterworth low-pass at the CW band's half width.
constexpr std::array<double, 2> butterworth_q = {0.54119610, 1.30656296};
// The steady note's smoother: -3 dB at 18 Hz either side of the note.
constexpr double narrow_hz = 18;
constexpr double innovation_seconds = 0.001;
constexpr double block_seconds = 0.01;
constexpr int blocks_per_stretch = 12;
// The smoother stays at its narrowest until the innovation's power is open_from times the noise's
// level (the least 10 ms mean of the sides, about a quarter of the wide band's noise mean) and
// opens all the way at open_at. A partial opening in noise alone lets the wide band's noise in for
// the smoother's whole memory, so the knee sits above what noise alone reaches.
constexpr double open_from = 16;
constexpr double open_at = 64;
constexpr double middle_hz = 100;
// The frequency-locked loop: the turn over 1 ms averaged over 20 ms, the centre moved towards it
// with a time constant of 0.25 s (a jitter of a hertz or less on a weak note); it moves while the
// wide signal is half like itself 4 ms on (a note about as strong as the noise in the band).
constexpr double turn_lag_seconds = 0.001;
constexpr double likeness_lag_seconds = 0.004;
constexpr double turn_seconds = 0.02;
constexpr double loop_seconds = 0.25;
constexpr double note_likeness = 0.5;
// Under any sound a file or a device can carry: digital silence counts as no noise at all.
constexpr double least_power = 1e-40;
// The output is this late, so that the smoother is open when a keying edge comes out (the wide
// low-pass and the innovation's average take about 3 ms to see one); an opening is held twice
// as long, so that it covers the edge that set it off.
constexpr double lookahead_seconds = 0.003;
constexpr int hold_lookaheads = 2;

}  // namespace

std::complex<double> LineEnhancer::Section::run(std::complex<double> x) {
  const std::complex<double> y = b0 * x + z1;
  z1 = b1 * x - a1 * y + z2;
  z2 = b2 * x - a2 * y;
  return y;
}

LineEnhancer::LineEnhancer(double sample_rate_hz, double pitch_hz, double half_width_hz)
    : rate_(sample_rate_hz),
      low_hz_(pitch_hz - half_width_hz),
      high_hz_(pitch_hz + half_width_hz),
      centre_hz_(pitch_hz),
      narrowest_step_(1 - std::exp(-two_pi * narrow_hz / sample_rate_hz)),
      innovation_coeff_(std::exp(-1 / (innovation_seconds * sample_rate_hz))),
      block_samples_(std::max(1, static_cast<int>(std::lround(block_seconds * sample_rate_hz)))),
      late_(
          static_cast<std::size_t>(std::max(1L, std::lround(lookahead_seconds * sample_rate_hz)))),
      hold_samples_(static_cast<int>(hold_lookaheads * late_.size())),
      wide_line_(static_cast<std::size_t>(
                     std::max(2L, std::lround(likeness_lag_seconds * sample_rate_hz))),
                 0.0),
      near_lag_(
          static_cast<std::size_t>(std::max(1L, std::lround(turn_lag_seconds * sample_rate_hz)))),
      turn_coeff_(std::exp(-1 / (turn_seconds * sample_rate_hz))),
      loop_gain_(1 / (loop_seconds * sample_rate_hz)) {
  const double k = std::tan(std::numbers::pi * half_width_hz / sample_rate_hz);
  for (const double q : butterworth_q) {
    const double norm = 1 / (1 + k / q + k * k);
    const double b0 = k * k * norm;
    wide_.push_back({b0, 2 * b0, b0, 2 * (k * k - 1) * norm, (1 - k / q + k * k) * norm});
  }
  const double m = std::tan(std::numbers::pi * middle_hz / sample_rate_hz);
  const double q = std::numbers::sqrt2 / 2;
  const double norm = 1 / (1 + m / q + m * m);
  middle_ = {m * m * norm, 2 * m * m * norm, m * m * norm, 2 * (m * m - 1) * norm,
             (1 - m / q + m * m) * norm};
  stretch_least_.fill(0);
}

float LineEnhancer::process(float x) {
  // Down to the baseband around the note, twice over so that the note's amplitude is kept.
  const std::complex<double> mixer = std::polar(1.0, phase_);
  std::complex<double> wide = 2.0 * static_cast<double>(x) * std::conj(mixer);
  for (Section& s : wide_) wide = s.run(wide);

  // The innovation: what the narrowest smoothing has not yet followed. On a steady note it is the
  // wide band's noise; at a key going down or up it stays large until the narrow smoothing has
  // caught the new level, that is, through the whole of the keying's edge.
  const std::complex<double> innovation = wide - narrow_;
  narrow_ += narrowest_step_ * innovation;
  const double e2 = std::norm(innovation);
  innovation_power_ = innovation_coeff_ * innovation_power_ + (1 - innovation_coeff_) * e2;
  // The noise's level: the least 10 ms mean power of the wide band's sides (beyond +/- 100 Hz
  // of the note, where a note, steady or keyed, puts little) over the last few stretches; means
  // of whole blocks, so that a gap between elements shows its own level, not a tail of the edge.
  const std::complex<double> side = wide - middle_.run(wide);
  side_sum_ += std::norm(side);
  if (++block_filled_ == block_samples_) {
    const double mean = side_sum_ / block_samples_;
    double& least = stretch_least_[stretch_];
    least = stretch_blocks_ == 0 ? mean : std::min(least, mean);
    if (++stretch_blocks_ == blocks_per_stretch) {
      stretch_blocks_ = 0;
      stretch_ = (stretch_ + 1) % stretch_least_.size();
    }
    side_sum_ = 0;
    block_filled_ = 0;
  }
  noise_power_ =
      std::max(least_power, *std::min_element(stretch_least_.begin(), stretch_least_.end()));

  // Narrow while the innovation is the noise's, open when it stands far over it.
  const double over =
      std::clamp((innovation_power_ / noise_power_ - open_from) / (open_at - open_from), 0.0, 1.0);
  step_ = narrowest_step_ + (1 - narrowest_step_) * over * over;
  smoothed_ += step_ * (wide - smoothed_);

  // Follow the note while there is one: the wide signal stays like itself over 4 ms (noise across
  // +/- 250 Hz has forgotten itself by then), and its turn over 1 ms is how far off the centre
  // it is (up to +/- 500 Hz without ambiguity).
  const std::size_t span = wide_line_.size();
  const std::complex<double> back_near = wide_line_[(wide_at_ + span - near_lag_) % span];
  const std::complex<double> back_far = wide_line_[wide_at_];
  turn_ = turn_coeff_ * turn_ + (1 - turn_coeff_) * wide * std::conj(back_near);
  likeness_ = turn_coeff_ * likeness_ + (1 - turn_coeff_) * wide * std::conj(back_far);
  wide_power_ = turn_coeff_ * wide_power_ + (1 - turn_coeff_) * std::norm(wide);
  wide_line_[wide_at_] = wide;
  wide_at_ = (wide_at_ + 1) % span;
  if (std::abs(likeness_) > note_likeness * wide_power_ && std::abs(turn_) > 0) {
    const double off_hz = std::arg(turn_) * rate_ / (two_pi * static_cast<double>(near_lag_));
    centre_hz_ = std::clamp(centre_hz_ + loop_gain_ * off_hz, low_hz_, high_hz_);
  }

  // Open, the input as it was (the keying exactly as the CW filter alone passes it); narrow, the
  // smoothed note as it was, at the oscillator's phase of then: on a steady note the two agree in
  // phase and level, so the move between them is smooth, and neither runs ahead of the other.
  const double open_now = (step_ - narrowest_step_) / (1 - narrowest_step_);
  if (open_now >= open_) {
    open_ = open_now;
    open_left_ = hold_samples_;
  } else if (open_left_ > 0) {
    --open_left_;
  } else {
    open_ = open_now;
  }
  const double open = open_;
  Late& late = late_[late_at_];
  const auto y =
      static_cast<float>(open * late.input + (1 - open) * std::real(late.smoothed * late.mixer));
  late = {x, mixer, smoothed_};
  late_at_ = (late_at_ + 1) % late_.size();
  phase_ = std::fmod(phase_ + two_pi * centre_hz_ / rate_, two_pi);
  return y;
}

}  // namespace board
