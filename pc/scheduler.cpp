#include "pc/scheduler.hpp"

#include <algorithm>

namespace pc {

Event::~Event() {
  cancel();
}

void Event::arm(Instant at) {
  scheduler_->arm(*this, at);
}

void Event::cancel() {
  if (armed_) scheduler_->cancel(*this);
}

void Scheduler::arm(Event& event, Instant at) {
  const bool was_earliest = event.armed_ && event.at_ == next_;
  if (!event.armed_) {
    armed_.push_back(&event);
    event.armed_ = true;
  }
  event.at_ = at;
  event.order_ = armed_count_++;
  if (at < next_) {
    next_ = at;
  } else if (was_earliest) {
    find_next();  // it may have been the only one that early
  }
}

void Scheduler::cancel(Event& event) {
  std::erase(armed_, &event);
  event.armed_ = false;
  if (event.at_ == next_) find_next();
}

void Scheduler::find_next() {
  next_ = Instant::max();
  for (const Event* e : armed_) next_ = std::min(next_, e->at_);
}

void Scheduler::run(Instant now) {
  // Only what was armed before this pass began runs in it.
  const std::uint64_t armed_before = armed_count_;
  for (;;) {
    Event* due = nullptr;
    for (Event* e : armed_) {
      if (e->at_ > now || e->order_ >= armed_before) continue;
      if (due == nullptr || e->at_ < due->at_ || (e->at_ == due->at_ && e->order_ < due->order_))
        due = e;
    }
    if (due == nullptr) break;
    std::erase(armed_, due);
    due->armed_ = false;
    due->action_(due->owner_, now);
  }
  find_next();
}

}  // namespace pc
