/*
 * Reads the steady clock, which setting the wall time never moves.
 */
#include "host/loop/host_clock.hpp"

namespace host {

HostClock::TimePoint SteadyHostClock::now() const {
  return std::chrono::steady_clock::now();
}

}  // namespace host
