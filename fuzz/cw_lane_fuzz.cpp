// Sound through the CW lane with its noise filter (the line enhancer) as the board runs it:
// whatever the samples (silence, full-scale steps, a note, noise: 16-bit values from the input),
// whatever the blocks they come in, the output is finite, held to the level the CW filter alone
// allows (the guard: never more than a few times the largest input), and the same for every way
// of cutting the sound into blocks as for one block.
//
// The first byte picks the rate and whether the blocks are cut at random; each pair after it is
// one sample, and where cutting, every 64th pair's low byte is the next block's length.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board/dsp_chain.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

std::vector<float> through(double rate, std::vector<float> x,
                           const std::vector<std::size_t>& cuts) {
  board::DspChain chain({rate, 700, board::NoiseMethod::by_mode});
  chain.start_in({0, board::Filter::cw, true});
  std::size_t at = 0;
  for (std::size_t i = 0; at < x.size(); ++i) {
    const std::size_t n = std::min(cuts.empty() ? x.size() : cuts[i % cuts.size()], x.size() - at);
    chain.process(std::span<float>(x).subspan(at, n));
    at += n;
  }
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dorva::fuzz::Input in(data, size);
  const std::uint8_t how = in.byte();
  const double rate = (how & 1) ? 48000 : 8000;
  std::vector<float> x;
  std::vector<std::size_t> cuts;
  double top = 0;
  while (in.left() >= 2 && x.size() < 48000) {
    const auto lo = in.byte();
    const auto hi = in.byte();
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    x.push_back(static_cast<float>(value / 32768.0));
    top = std::max(top, std::abs(static_cast<double>(x.back())));
    if ((how & 2) && x.size() % 64 == 0) cuts.push_back(1 + lo % 200);
  }
  // Long enough for the enhancer to find and follow a note: the input repeated.
  const std::size_t once = x.size();
  while (once > 0 && x.size() < static_cast<std::size_t>(rate / 4)) x.push_back(x[x.size() - once]);

  const std::vector<float> whole = through(rate, x, {});
  for (const float y : whole) {
    FUZZ_CHECK(std::isfinite(y), "a sample out is not finite");
    FUZZ_CHECK(std::abs(y) <= 8 * top + 1e-6, "louder than the input allows: " + std::to_string(y));
  }
  if (!cuts.empty()) {
    const std::vector<float> cut = through(rate, x, cuts);
    for (std::size_t i = 0; i < whole.size(); ++i)
      FUZZ_CHECK(cut[i] == whole[i], "cut into blocks, sample " + std::to_string(i) + " differs");
  }
  return 0;
}
