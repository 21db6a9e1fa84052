/*
 * Whole vectors go first and a scalar loop takes the remainder, so n may be any length, zero
 * included.
 */
#include "board/dot_product.hpp"

#include <cstring>

#if defined(__x86_64__) && defined(__linux__)
#define DORVA_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DORVA_LANE_CLONES
#endif

namespace board {

namespace {
using lanes = float __attribute__((vector_size(32)));
}

DORVA_LANE_CLONES float dot_product(const float* a, const float* b, std::size_t n) {
  lanes acc0{};
  lanes acc1{};
  std::size_t i = 0;
  // With n = 130, eight rounds cover 128 elements and the tail adds the last two.
  for (; i + 16 <= n; i += 16) {
    lanes a0;
    lanes b0;
    lanes a1;
    lanes b1;
    // memcpy loads from any float address: LineEnhancer's history pointer moves one float per
    // sample, so it is rarely aligned to 32 bytes.
    std::memcpy(&a0, a + i, sizeof a0);
    std::memcpy(&b0, b + i, sizeof b0);
    std::memcpy(&a1, a + i + 8, sizeof a1);
    std::memcpy(&b1, b + i + 8, sizeof b1);
    acc0 += a0 * b0;
    acc1 += a1 * b1;
  }
  acc0 += acc1;
  float sum = 0;
  for (int k = 0; k < 8; ++k) sum += acc0[k];
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

DORVA_LANE_CLONES void add_scaled(float* w, const float* u, float g, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    lanes wv;
    lanes uv;
    std::memcpy(&wv, w + i, sizeof wv);
    std::memcpy(&uv, u + i, sizeof uv);
    wv += g * uv;
    // The vector is a copy, so the result must be stored back.
    std::memcpy(w + i, &wv, sizeof wv);
  }
  for (; i < n; ++i) w[i] += g * u[i];
}

}  // namespace board
