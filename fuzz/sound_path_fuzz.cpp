// Sound of any kind through the board's sound path, with its state changed between blocks: every
// sample out is a number, within 64 times full scale (the input is taken as silence beyond 16
// times, and nothing in the path may run away from what goes in), and while the board has stayed
// at thru, 0 dB, noise filtering off, the sound comes out as it went in.
//
// The input: a byte picks the rate (8 or 48 kHz), the noise method and whether the chain is told
// the live blocks; then blocks, each a byte for a command (most leave the state alone), a byte
// for its length (whole frames when the chain takes them so), and four bytes for each sample, a
// float as it lies: not a number, infinite and huge among them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "board/dsp_chain.hpp"
#include "board/filter_board.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

float as_sound(float x) {
  return std::isfinite(x) && std::abs(x) <= 16.0f ? x : 0.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dorva::fuzz::Input in(data, size);
  const std::uint8_t setup = in.byte();
  const double rate = setup & 1 ? 48000 : 8000;
  const board::NoiseMethod methods[] = {board::NoiseMethod::by_mode,
                                        board::NoiseMethod::line_enhancer,
                                        board::NoiseMethod::spectral, board::NoiseMethod::speex};
  const board::NoiseMethod method = methods[(setup >> 1) & 3];
  const bool live = (setup & 8) != 0;
  const int fade = board::DspChain::fade_samples_for(rate);
  board::DspChain chain({rate, 700, method, live ? fade : 0});
  board::FilterBoard board;
  static const char commands[] = {'+', '-', 'W', 'S', 'N', 'T'};
  bool untouched = true;  // thru, 0 dB, noise filtering off all along
  std::vector<float> block;
  while (!in.empty()) {
    const std::uint8_t command = in.byte();
    if (command < sizeof commands) {
      board.receive(static_cast<std::uint8_t>(commands[command]));
      chain.set_state(board.state());
      if (board.state() != board::BoardState{}) untouched = false;
    }
    const std::size_t length =
        live ? static_cast<std::size_t>(fade) * (1 + in.byte() % 4) : 1 + in.byte() % 200;
    block.assign(length, 0.0f);
    for (float& v : block) {
      const std::uint32_t bits =
          static_cast<std::uint32_t>(in.byte()) | static_cast<std::uint32_t>(in.byte()) << 8 |
          static_cast<std::uint32_t>(in.byte()) << 16 | static_cast<std::uint32_t>(in.byte()) << 24;
      std::memcpy(&v, &bits, sizeof v);
    }
    const std::vector<float> sent = block;
    chain.process(block);
    for (std::size_t i = 0; i < block.size(); ++i) {
      FUZZ_CHECK(std::isfinite(block[i]) && std::abs(block[i]) <= 64.0f,
                 "sample " + std::to_string(i) + " out " + std::to_string(block[i]));
      if (untouched)
        FUZZ_CHECK(block[i] == as_sound(sent[i]), "thru changed sample " + std::to_string(i) +
                                                      ": " + std::to_string(sent[i]) + " -> " +
                                                      std::to_string(block[i]));
    }
  }
  return 0;
}
