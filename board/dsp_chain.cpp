#include "board/dsp_chain.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace board {

namespace {

constexpr double fade_seconds = 0.0025;
constexpr std::array<Filter, 3> all_filters = {Filter::thru, Filter::ssb, Filter::cw};

std::size_t index_of(Filter filter) {
  return static_cast<std::size_t>(filter);
}

}  // namespace

void Ramp::set_target(float target) {
  if (target == to_) return;
  from_ = current_;
  to_ = target;
  position_ = 0;
}

float Ramp::next() {
  if (position_ >= length_) return current_ = to_;
  ++position_;
  const double phase = std::numbers::pi * position_ / length_;
  const double s = 0.5 - 0.5 * std::cos(phase);
  current_ = from_ + static_cast<float>(s) * (to_ - from_);
  return current_;
}

// One band filter: without noise filtering (dry) and with it (wet), and the dry output delayed
// as the lane's noise filter delays, for the guard to compare with.
struct DspChain::Lane {
  Lane(Filter filter, const ChainSettings& s, NoiseMethod lane_method, int lane_delay)
      : dry(filter, s.sample_rate_hz, s.cw_pitch_hz),
        notched(filter != Filter::cw &&
                (lane_method == NoiseMethod::spectral || lane_method == NoiseMethod::speex)),
        wet(dry),
        method(lane_method),
        guard(s.sample_rate_hz),
        dry_line(static_cast<std::size_t>(std::max(lane_delay, 1)), 0.0),
        delay(lane_delay),
        band_delay(static_cast<int>(std::lround(dry.centre_delay_s() * s.sample_rate_hz))) {}

  BandFilter dry;
  bool notched;  // a speech lane: its noise filter's output goes through the carrier notch
  BandFilter wet;
  NoiseMethod method;
  LevelGuard guard;
  std::vector<double> dry_line;
  std::size_t dry_at = 0;
  int delay;
  int band_delay;      // the band filter's, at the band's centre
  double dry_out = 0;  // this sample's outputs
  double wet_out = 0;
};

namespace {

// Taken as silence: not a number, infinite, or far beyond anything a sound card or a sound file
// holds (a sample of 1e30 would swamp every filter's state for good).
float as_sound(float x) {
  return std::isfinite(x) && std::abs(x) <= 16.0f ? x : 0.0f;
}

constexpr int slide_per_sample = 20;  // a slide of d samples takes 20 d
constexpr int history_margin = 2;

}  // namespace

int DspChain::fade_samples_for(double sample_rate_hz) {
  return std::max(1, static_cast<int>(std::lround(sample_rate_hz * fade_seconds)));
}

DspChain::DspChain(const ChainSettings& settings)
    : settings_(settings),
      fade_samples_(fade_samples_for(settings.sample_rate_hz)),
      gain_(1.0f, fade_samples_),
      mix_(1.0f, fade_samples_) {
  if (const std::string why = check_band_design(settings.sample_rate_hz, settings.cw_pitch_hz);
      !why.empty())
    throw std::invalid_argument(why);
  const int frame = SpeexDenoiser::frame_samples(settings.sample_rate_hz);
  const bool whole_frames = settings.block_samples > 0 && settings.block_samples % frame == 0;
  int most = 0;
  for (const Filter f : all_filters) {
    NoiseMethod m = settings.noise_method;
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
      if (!speex_) speex_ = std::make_unique<SpeexDenoiser>(settings.sample_rate_hz, whole_frames);
      delay = speex_->delay();
    }
    // A carrier is noise to speech, but on CW it is the signal.
    if ((m == NoiseMethod::spectral || m == NoiseMethod::speex) && f != Filter::cw && !notch_)
      notch_ = std::make_unique<CarrierNotch>(settings.sample_rate_hz);
    lanes_[index_of(f)] = std::make_unique<Lane>(f, settings, m, delay);
    most = std::max(most, delay + lanes_[index_of(f)]->band_delay);
  }
  for (auto& h : history_) h.assign(static_cast<std::size_t>(most + history_margin + 1), 0.0);
  block_in_.reserve(static_cast<std::size_t>(std::max(settings.block_samples, 0)));
  speex_out_.reserve(block_in_.capacity());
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
  wanted_ = {state.filter, state.noise_filtering};
}

void DspChain::start_in(const BoardState& state) {
  gain_.jump_to(attenuation_gain(state.attenuation_db));
  wanted_ = from_ = to_ = {state.filter, state.noise_filtering};
  phase_ = Phase::idle;
  mix_.jump_to(1.0f);
  aligned_ = false;
  out_delay_ = way_delay(to_);
}

int DspChain::way_delay(Way w) const {
  const Lane& lane = *lanes_[index_of(w.filter)];
  return (w.noise ? lane.delay : 0) + (aligned_ ? lane.band_delay : 0);
}

void DspChain::lane_outputs(Lane& lane, double x) {
  lane.dry_out = lane.dry.process(x);
  lane.wet_out = lane.wet.process(lane.notched ? notched_out_
                                               : noise_out_[static_cast<std::size_t>(lane.method)]);
  double reference = lane.dry_out;
  if (lane.delay > 0) {
    std::swap(reference, lane.dry_line[lane.dry_at]);  // the dry output of `delay` ago
    lane.dry_at = (lane.dry_at + 1) % lane.dry_line.size();
  }
  lane.wet_out = lane.guard.apply(reference, lane.wet_out);
}

// The way's output `at_delay` samples ago; between samples through a first-order allpass, whose
// gain is one at every frequency (an interpolating filter loses the highest tones of the band
// half-way between samples), and which needs no sample yet to come, so it holds down to no delay.
// Exact at a whole number of samples.
double DspChain::way_output(Way w, double at_delay) {
  const std::size_t k = way_index(w);
  const std::vector<double>& h = history_[k];
  const std::size_t n = h.size();
  const auto ago = [&](std::size_t i) { return h[(history_at_ + n - i) % n]; };
  const double whole = std::floor(at_delay);
  const auto i = static_cast<std::size_t>(whole);
  const double fraction = at_delay - whole;
  double y;
  if (fraction < 1e-9) {
    y = ago(i);
  } else {
    // A way not read the sample before starts from its previous sample as it was.
    if (allpass_read_at_[k] + 1 != samples_) allpass_out_[k] = ago(i + 1);
    const double eta = (1 - fraction) / (1 + fraction);
    y = eta * ago(i) + ago(i + 1) - eta * allpass_out_[k];
  }
  allpass_out_[k] = y;
  allpass_read_at_[k] = samples_;
  return y;
}

void DspChain::start_slide(double to) {
  slide_from_ = out_delay_;
  slide_to_ = to;
  slide_length_ = static_cast<int>(std::ceil(std::abs(to - out_delay_) * slide_per_sample));
  slide_at_ = 0;
}

double DspChain::next_output() {
  // A switch to another way: slide to the larger delay, fade, slide to the new way's own.
  if (phase_ == Phase::idle && wanted_ != to_) {
    from_ = to_;
    to_ = wanted_;
    phase_ = Phase::slide_to_both;
    // Between ways whose noise filters delay alike the band filters' own delays (2 ms apart at
    // most) fade at once, as they always have.
    aligned_ = false;
    aligned_ = way_delay(from_) != way_delay(to_);  // the noise filters' delays alone
    out_delay_ = way_delay(from_);                  // at rest the way playing is read as it comes
    start_slide(std::max(way_delay(from_), way_delay(to_)));
  }
  if (phase_ == Phase::slide_to_both || phase_ == Phase::slide_to_own) {
    if (slide_at_ < slide_length_) {
      ++slide_at_;
      const double s = 0.5 - 0.5 * std::cos(std::numbers::pi * slide_at_ / slide_length_);
      out_delay_ = slide_from_ + s * (slide_to_ - slide_from_);
    }
    if (slide_at_ >= slide_length_) {
      out_delay_ = slide_to_;
      if (phase_ == Phase::slide_to_both) {
        phase_ = Phase::fade;
        mix_ = Ramp(0.0f, fade_samples_);
        mix_.set_target(1.0f);
      } else {
        phase_ = Phase::idle;
      }
    }
  }
  const Way playing = phase_ == Phase::slide_to_both ? from_ : to_;
  double y = way_output(playing, out_delay_ - way_delay(playing));
  if (phase_ == Phase::fade) {
    const double b = mix_.next();
    y = b * y + (1 - b) * way_output(from_, out_delay_ - way_delay(from_));
    if (!mix_.moving()) {
      phase_ = Phase::slide_to_own;
      start_slide(way_delay(to_));
      if (slide_length_ == 0) phase_ = Phase::idle;  // nothing to slide: over now
    }
  }
  return y;
}

void DspChain::process(std::span<float> block) {
  block_in_.assign(block.begin(), block.end());
  for (float& v : block_in_) v = as_sound(v);
  if (speex_) {
    speex_out_.resize(block_in_.size());
    speex_->run(block_in_, speex_out_);
  }
  for (std::size_t i = 0; i < block.size(); ++i) {
    const float sample = block_in_[i];
    const double x = sample;
    if (enhancer_)
      noise_out_[static_cast<std::size_t>(NoiseMethod::line_enhancer)] = enhancer_->process(sample);
    if (spectral_)
      noise_out_[static_cast<std::size_t>(NoiseMethod::spectral)] = spectral_->process(sample);
    if (speex_) noise_out_[static_cast<std::size_t>(NoiseMethod::speex)] = speex_out_[i];
    // The notch follows the speech filter the lanes use (there is one at most), and listens to
    // the input itself.
    if (notch_) {
      const auto m = static_cast<std::size_t>(speex_ ? NoiseMethod::speex : NoiseMethod::spectral);
      notched_out_ = notch_->process(x, noise_out_[m]);
    }
    history_at_ = (history_at_ + 1) % history_[0].size();
    ++samples_;
    for (const Filter f : all_filters) {
      Lane& lane = *lanes_[index_of(f)];
      lane_outputs(lane, x);
      history_[way_index({f, false})][history_at_] = lane.dry_out;
      history_[way_index({f, true})][history_at_] = lane.wet_out;
    }
    block[i] = static_cast<float>(gain_.next() * next_output());
  }
}

}  // namespace board
