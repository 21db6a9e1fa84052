/*
 * Turns reported failures and losses into one scheduler event, delayed by a capped back-off.
 */
#include "host/lines/reconnect.hpp"

#include <algorithm>

namespace host {

Reconnect::Reconnect(pc::Scheduler& scheduler, void* owner, Attempt attempt, pc::Duration first,
                     pc::Duration longest)
    : first_(first), longest_(longest), backoff_(first), event_(scheduler, owner, attempt) {}

void Reconnect::failed(pc::Instant now) {
  event_.arm(now + backoff_);
  // Grows only after arming: 100 ms capped at 1 s waits 100, 200, 400, 800, then 1000 ms.
  backoff_ = std::min(backoff_ * 2, longest_);
}

void Reconnect::lost(pc::Instant now) {
  // Must come before failed(), which arms with `backoff_`.
  if (now - connected_at_ >= short_lived) backoff_ = first_;
  failed(now);
}

std::optional<pc::Instant> Reconnect::due() const {
  if (!event_.armed()) return std::nullopt;
  return event_.at();
}

}  // namespace host
