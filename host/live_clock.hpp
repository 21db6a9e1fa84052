// The live machine's clock: the host's monotonic clock, counted from power-on.
#pragma once

#include <chrono>

#include "pc/time.hpp"

namespace host {

class LiveClock final : public pc::Clock {
 public:
  pc::Instant now() const override {
    return pc::Instant{
        std::chrono::duration_cast<pc::Duration>(std::chrono::steady_clock::now() - start_)};
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace host
