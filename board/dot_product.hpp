// The line enhancer's inner loops: a dot product of two float arrays and a scaled add, eight
// lanes at a time (GCC and Clang vector types). On x86-64 Linux each is built twice, for AVX2 and
// for the baseline, and the loader picks the one the processor runs. liquid-dsp's dotprod_rrrf,
// as Debian builds it, is its portable scalar version (the first round measured this about nine
// times faster with AVX2 on a 700-tap FIR, twice without).
#pragma once

#include <cstddef>

namespace board {

float dot_product(const float* a, const float* b, std::size_t n);

// w[i] += g * u[i]
void add_scaled(float* w, const float* u, float g, std::size_t n);

}  // namespace board
