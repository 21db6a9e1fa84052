/*
 * Tracks both levels sample by sample and scales the filtered sound by a smoothed gain that never
 * exceeds 1.
 */
#include "board/level_guard.hpp"

#include <cmath>

namespace board {

namespace {

constexpr double level_seconds = 0.005;
constexpr double release_seconds = 0.02;

}  // namespace

LevelGuard::LevelGuard(double sample_rate_hz)
    : level_coeff_(std::exp(-1 / (level_seconds * sample_rate_hz))),
      release_coeff_(std::exp(-1 / (release_seconds * sample_rate_hz))) {}

double LevelGuard::apply(double reference, double filtered) {
  reference_level_ = level_coeff_ * reference_level_ + (1 - level_coeff_) * reference * reference;
  filtered_level_ = level_coeff_ * filtered_level_ + (1 - level_coeff_) * filtered * filtered;
  // The strict comparison also avoids dividing zero by zero in silence. A filtered level four
  // times the reference gives 0.5.
  const double wanted =
      filtered_level_ > reference_level_ ? std::sqrt(reference_level_ / filtered_level_) : 1.0;
  gain_ = wanted < gain_ ? wanted : wanted + release_coeff_ * (gain_ - wanted);
  return gain_ * filtered;
}

}  // namespace board
