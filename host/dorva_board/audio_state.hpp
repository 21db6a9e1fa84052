// The board's state handed from the line to the sound path: to PortAudio's callback, in a thread
// of its own, through one atomic word, so that neither waits for the other (the file player,
// in the line's own wait, reads it the same way).
#pragma once

#include <atomic>
#include <cstdint>

#include "board/filter_board.hpp"

namespace host {

class SharedBoardState {
 public:
  void publish(const board::BoardState& state) {
    const auto word = static_cast<std::uint32_t>(state.attenuation_db & 0xFF) |
                      static_cast<std::uint32_t>(state.filter) << 8 |
                      (state.noise_filtering ? 1u : 0u) << 16;
    word_.store(word, std::memory_order_release);
  }
  board::BoardState load() const {
    const std::uint32_t word = word_.load(std::memory_order_acquire);
    board::BoardState s;
    s.attenuation_db = static_cast<int>(word & 0xFF);
    s.filter = static_cast<board::Filter>((word >> 8) & 0xFF);
    s.noise_filtering = ((word >> 16) & 1u) != 0;
    return s;
  }

 private:
  std::atomic<std::uint32_t> word_{0};  // 0 dB, THRU, noise filtering off: the power-up state
};

}  // namespace host
