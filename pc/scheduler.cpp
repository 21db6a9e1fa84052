#include "pc/scheduler.hpp"

#include <algorithm>

namespace pc {

Event::~Event() {
  cancel();
}

void Scheduler::remove(Event& event) {
  if (queue_.back() == &event) {
    queue_.pop_back();
  } else {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &event));
  }
  event.armed_ = false;
}

Scheduler::Scheduler() {
  queue_.reserve(8);  // a machine's handful, so that arming never allocates
}

void Scheduler::arm(Event& event, Instant at) {
  if (event.armed_) remove(event);
  event.at_ = at;
  event.order_ = armed_count_++;
  event.armed_ = true;
  // After (nearer the end than) everything due later; before what is due at the same instant or
  // earlier, which was armed before it.
  const auto not_later = [at](const Event* e) { return e->at_ <= at; };
  queue_.insert(std::find_if(queue_.begin(), queue_.end(), not_later), &event);
  next_ = queue_.back()->at_;
}

void Scheduler::cancel(Event& event) {
  remove(event);
  next_ = queue_.empty() ? Instant::max() : queue_.back()->at_;
}

void Scheduler::run(Instant now) {
  // Only what was armed before this pass began runs in it.
  const std::uint64_t armed_before = armed_count_;
  while (!queue_.empty()) {
    Event* due = queue_.back();
    if (due->at_ > now) break;
    if (due->order_ >= armed_before) {
      run_behind(now, armed_before);
      break;
    }
    queue_.pop_back();
    due->armed_ = false;
    due->action_(due->owner_, now);
  }
  next_ = queue_.empty() ? Instant::max() : queue_.back()->at_;
}

void Scheduler::run_behind(Instant now, std::uint64_t armed_before) {
  // The earliest event is one armed in this pass: what is due behind it still runs.
  for (;;) {
    Event* due = nullptr;
    for (std::size_t i = queue_.size(); i > 0; --i) {
      Event* e = queue_[i - 1];
      if (e->at_ > now) break;
      if (e->order_ < armed_before) {
        due = e;
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        break;
      }
    }
    if (due == nullptr) return;
    due->armed_ = false;
    due->action_(due->owner_, now);
  }
}

}  // namespace pc
