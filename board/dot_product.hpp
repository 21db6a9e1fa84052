// The sound path's inner loops: a dot product of two float arrays and a scaled add, eight lanes
// at a time (GCC and Clang vector types). On x86-64 Linux each is built twice, for AVX2 and for
// the baseline, and the loader picks the one the processor runs. liquid-dsp's dotprod_rrrf, as
// Debian builds it, is its portable scalar version: this is about nine times faster on a band
// filter with AVX2, twice without (bench/dsp_chain_measure.cpp measures both side by side).
#pragma once

#include <cstddef>

namespace board {

float dot_product(const float* a, const float* b, std::size_t n);

// w[i] += g * u[i]
void add_scaled(float* w, const float* u, float g, std::size_t n);

}  // namespace board
