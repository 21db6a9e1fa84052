/*
 * Runs each sample through three band-filter lanes at once and mixes their outputs into one, in
 * place. The noise stages and the carrier notch are shared: they run once per sample, ahead of the
 * lanes, and each lane picks up the result for its own method. A lane filters both the raw input
 * and the noise-filtered one and blends the two by the noise mix; the band mix then fades between
 * lanes. set_state() only moves targets, which process() approaches sample by sample.
 */
#include "board/dsp_chain.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace board {

namespace {

constexpr double fade_seconds = 0.0025;
constexpr std::array<Filter, 3> all_filters = {Filter::thru, Filter::ssb, Filter::cw};

// The enumerators' values index lanes_ and the three outputs in process(), so they must stay
// within 0 to 2.
std::size_t index_of(Filter filter) {
  return static_cast<std::size_t>(filter);
}

}  // namespace

void Ramp::set_target(float target) {
  // Compared with the target, not the current value: setting the same state again during a fade
  // does not restart it.
  if (target == to_) return;
  // A new target in mid-fade starts from the value reached, so the output does not jump, and takes
  // the full length again.
  from_ = current_;
  to_ = target;
  position_ = 0;
}

float Ramp::next() {
  if (position_ >= length_) return current_ = to_;
  ++position_;
  // Half a cosine, flat at both ends: at 48 kHz the length is 120, so position 60 gives s = 0.5,
  // and a fade from 1 to 0.1 stands at 0.55.
  const double phase = std::numbers::pi * position_ / length_;
  const double s = 0.5 - 0.5 * std::cos(phase);
  current_ = from_ + static_cast<float>(s) * (to_ - from_);
  return current_;
}

// One band filter's way: without noise filtering (dry) and with it (wet), and the dry output
// delayed as the lane's noise filter delays, for the guard to compare with.
struct DspChain::Lane {
  Lane(Filter filter, const ChainSettings& s, NoiseMethod lane_method, int lane_delay)
      : dry(filter, s.sample_rate_hz, s.cw_pitch_hz),
        notched(filter != Filter::cw &&
                (lane_method == NoiseMethod::spectral || lane_method == NoiseMethod::speex)),
        wet(dry),
        method(lane_method),
        guard(s.sample_rate_hz),
        dry_line(static_cast<std::size_t>(std::max(lane_delay, 1)), 0.0),
        delay(lane_delay) {}

  BandFilter dry;
  bool notched;  // a speech lane: its noise filter's output goes through the carrier notch
  // Copied from dry, which must therefore be declared before it: the same design, run with its own
  // state.
  BandFilter wet;
  NoiseMethod method;
  LevelGuard guard;
  std::vector<double> dry_line;
  std::size_t dry_at = 0;
  int delay;
};

DspChain::DspChain(const ChainSettings& settings)
    : settings_(settings),
      fade_samples_(
          std::max(1, static_cast<int>(std::lround(settings.sample_rate_hz * fade_seconds)))),
      gain_(1.0f, fade_samples_),
      noise_mix_(0.0f, fade_samples_),
      band_mix_(1.0f, fade_samples_) {
  if (const std::string why = check_band_design(settings.sample_rate_hz, settings.cw_pitch_hz);
      !why.empty())
    throw std::invalid_argument(why);
  for (const Filter f : all_filters) {
    NoiseMethod m = settings.noise_method;
    // Settled here for each lane, so that Lane::method names the stage whose noise_out_ entry the
    // lane reads.
    if (m == NoiseMethod::by_mode)
      m = f == Filter::cw ? NoiseMethod::line_enhancer : NoiseMethod::speex;
    int delay = 0;
    if (m == NoiseMethod::line_enhancer) {
      if (!enhancer_)
        enhancer_ = std::make_unique<LineEnhancer>(settings.sample_rate_hz, settings.cw_pitch_hz);
      delay = enhancer_->delay();
    } else if (m == NoiseMethod::spectral) {
      if (!spectral_) spectral_ = std::make_unique<SpeechDenoiser>(settings.sample_rate_hz);
      delay = spectral_->delay();
    } else if (m == NoiseMethod::speex) {
      if (!speex_) speex_ = std::make_unique<SpeexDenoiser>(settings.sample_rate_hz);
      delay = speex_->delay();
    }
    // A carrier is noise to speech, but on CW it is the signal.
    if ((m == NoiseMethod::spectral || m == NoiseMethod::speex) && f != Filter::cw && !notch_)
      notch_ = std::make_unique<CarrierNotch>(settings.sample_rate_hz);
    lanes_[index_of(f)] = std::make_unique<Lane>(f, settings, m, delay);
  }
}

DspChain::~DspChain() = default;

NoiseMethod DspChain::noise_method(Filter filter) const {
  return lanes_[index_of(filter)]->method;
}

int DspChain::noise_delay_samples(Filter filter) const {
  return lanes_[index_of(filter)]->delay;
}

double DspChain::delay_s(const BoardState& state) const {
  const Lane& lane = *lanes_[index_of(state.filter)];
  return lane.dry.centre_delay_s() +
         (state.noise_filtering ? lane.delay / settings_.sample_rate_hz : 0.0);
}

double DspChain::most_delay_s() const {
  double most = 0;
  for (const Filter f : all_filters)
    for (const bool noise : {false, true}) most = std::max(most, delay_s({0, f, noise}));
  return most;
}

float DspChain::attenuation_gain(int attenuation_db) {
  return static_cast<float>(std::pow(10.0, -attenuation_db / 20.0));
}

void DspChain::set_state(const BoardState& state) {
  gain_.set_target(attenuation_gain(state.attenuation_db));
  noise_mix_.set_target(state.noise_filtering ? 1.0f : 0.0f);
  wanted_filter_ = state.filter;
}

void DspChain::start_in(const BoardState& state) {
  gain_.jump_to(attenuation_gain(state.attenuation_db));
  noise_mix_.jump_to(state.noise_filtering ? 1.0f : 0.0f);
  // With all three alike, process() finds no band change pending and does not fade.
  wanted_filter_ = from_filter_ = to_filter_ = state.filter;
  band_mix_.jump_to(1.0f);
}

double DspChain::lane_output(Lane& lane, double x, double mix) {
  const double dry = lane.dry.process(x);
  const double wet = lane.wet.process(
      lane.notched ? notched_out_ : noise_out_[static_cast<std::size_t>(lane.method)]);
  double reference = dry;
  if (lane.delay > 0) {
    std::swap(reference, lane.dry_line[lane.dry_at]);  // the dry output of `delay` ago
    // The line is exactly `delay` long: with 3, what one call stores comes back three calls later.
    lane.dry_at = (lane.dry_at + 1) % lane.dry_line.size();
  }
  const double guarded = lane.guard.apply(reference, wet);
  // The dry side is not delayed, so at mix 0 the noise filter adds no delay; during a fade the two
  // sides lie that far apart.
  return dry + mix * (guarded - dry);
}

void DspChain::process(std::span<float> block) {
  for (float& sample : block) {
    // A band change waits for the running fade to end, as only two lanes can be mixed; of several
    // made meanwhile, the last counts.
    if (!band_mix_.moving() && wanted_filter_ != to_filter_) {
      from_filter_ = to_filter_;
      to_filter_ = wanted_filter_;
      band_mix_ = Ramp(0.0f, fade_samples_);
      band_mix_.set_target(1.0f);
    }
    const double x = sample;
    if (enhancer_)
      noise_out_[static_cast<std::size_t>(NoiseMethod::line_enhancer)] = enhancer_->process(sample);
    if (spectral_)
      noise_out_[static_cast<std::size_t>(NoiseMethod::spectral)] = spectral_->process(sample);
    if (speex_) noise_out_[static_cast<std::size_t>(NoiseMethod::speex)] = speex_->process(sample);
    // The notch follows the speech filter the lanes use (there is one at most).
    if (notch_) {
      const auto m = static_cast<std::size_t>(speex_ ? NoiseMethod::speex : NoiseMethod::spectral);
      notched_out_ = notch_->process(noise_out_[m]);
    }
    const double mix = noise_mix_.next();
    std::array<double, 3> out{};
    // Lanes not heard run too, which keeps their filter states and dry lines current; otherwise a
    // switch would fade in stale sound.
    for (const Filter f : all_filters) out[index_of(f)] = lane_output(*lanes_[index_of(f)], x, mix);
    const double b = band_mix_.next();
    const double y = b * out[index_of(to_filter_)] + (1 - b) * out[index_of(from_filter_)];
    // The gain comes last, so attenuation does not alter the levels that the noise stages and
    // guards work on.
    sample = static_cast<float>(gain_.next() * y);
  }
}

}  // namespace board
