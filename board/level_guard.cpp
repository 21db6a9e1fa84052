/*
 * Each call moves the running levels, the peak and the gain on by one sample, so both inputs must
 * come in step, once per sample and in order.
 */
#include "board/level_guard.hpp"

#include <algorithm>
#include <cmath>

namespace board {

namespace {

constexpr double level_seconds = 0.02;
constexpr double release_seconds = 0.005;
constexpr double peak_seconds = 0.02;  // the reference's peak falls by 1/e in this time

}  // namespace

LevelGuard::LevelGuard(double sample_rate_hz)
    : level_coeff_(std::exp(-1 / (level_seconds * sample_rate_hz))),
      release_coeff_(std::exp(-1 / (release_seconds * sample_rate_hz))),
      peak_decay_(std::exp(-1 / (peak_seconds * sample_rate_hz))) {}

double LevelGuard::apply(double reference, double filtered) {
  reference_level_ = level_coeff_ * reference_level_ + (1 - level_coeff_) * reference * reference;
  filtered_level_ = level_coeff_ * filtered_level_ + (1 - level_coeff_) * filtered * filtered;
  reference_peak_ = std::max(std::abs(reference), peak_decay_ * reference_peak_);
  // A filtered power four times the reference's gives 0.5; on silence the strict comparison avoids
  // dividing by zero.
  double wanted =
      filtered_level_ > reference_level_ ? std::sqrt(reference_level_ / filtered_level_) : 1.0;
  gain_ = wanted < gain_ ? wanted : wanted + release_coeff_ * (gain_ - wanted);
  // Comes after the release, which may have raised the gain; a zero sample never reaches the
  // division.
  if (gain_ * std::abs(filtered) > reference_peak_) gain_ = reference_peak_ / std::abs(filtered);
  return gain_ * filtered;
}

}  // namespace board
