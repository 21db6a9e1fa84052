// When a lost line tries its device or server again: one event in the machine's scheduler (so the
// idle wait stays asleep in between) and one back-off, for every line that can be lost.
//
// Each failed attempt waits `first` the first time and twice as long each time after, up to
// `longest` (a device's fixed interval is first == longest). A connection that holds for
// `short_lived` resets the back-off; one that ends sooner counts as one more failure, whatever it
// brought, so a server that accepts and drops at once (or sends a byte and drops) is tried less
// and less often, not ten times a second for ever.
#pragma once

#include <chrono>
#include <optional>

#include "pc/scheduler.hpp"
#include "pc/time.hpp"

namespace host {

class Reconnect {
 public:
  static constexpr pc::Duration short_lived = std::chrono::seconds(1);
  // `attempt` runs (with `owner` and the machine's time) when the next try is due.
  using Attempt = void (*)(void* owner, pc::Instant now);
  Reconnect(pc::Scheduler& scheduler, void* owner, Attempt attempt, pc::Duration first,
            pc::Duration longest);

  // An attempt failed at `now`: the next after the back-off, which grows.
  void failed(pc::Instant now);
  // Connected at `now`; the back-off is reset once the connection proves itself (lost()).
  void connected(pc::Instant now) {
    event_.cancel();
    connected_at_ = now;
  }
  // A connection made at connected() ended at `now`.
  void lost(pc::Instant now);
  // The attempt at `at` whatever the back-off (the end of a connect that takes too long).
  void at(pc::Instant at) { event_.arm(at); }
  void cancel() { event_.cancel(); }
  bool armed() const { return event_.armed(); }
  std::optional<pc::Instant> due() const;

 private:
  pc::Duration first_, longest_, backoff_;
  pc::Instant connected_at_{};
  pc::Event event_;
};

}  // namespace host
