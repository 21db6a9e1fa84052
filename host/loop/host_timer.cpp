#include "host/loop/host_timer.hpp"

#include <algorithm>

namespace host {

void HostTimer::arm(TimePoint earliest, TimePoint due) {
  if (armed_) queue_->remove(*this);
  due_ = due;
  earliest_ = std::min(earliest, due);
  order_ = queue_->armed_count_++;
  armed_ = true;
  queue_->insert(*this);
}

const HostClock& HostTimer::clock() const {
  return queue_->clock();
}

void HostTimer::cancel() {
  if (!armed_) return;
  queue_->remove(*this);
  queue_->recompute();
}

std::optional<TimerQueue::TimePoint> TimerQueue::next() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.back()->due_;
}

void TimerQueue::insert(HostTimer& timer) {
  // After (nearer the end than) everything due later; before what is due at the same time.
  std::size_t i = queue_.size();
  while (i > 0 && queue_[i - 1]->due_ <= timer.due_) --i;
  queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(i), &timer);
  earliest_ = std::min(earliest_, timer.earliest_);
}

void TimerQueue::remove(HostTimer& timer) {
  if (queue_.back() == &timer) {
    queue_.pop_back();
  } else {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &timer));
  }
  timer.armed_ = false;
}

void TimerQueue::recompute() {
  earliest_ = TimePoint::max();
  for (const HostTimer* t : queue_) earliest_ = std::min(earliest_, t->earliest_);
}

bool TimerQueue::run(TimePoint now) {
  // The earliest due first; then any that may fire early. Only what was armed before this pass.
  const std::uint64_t armed_before = armed_count_;
  bool for_machine = false;
  for (;;) {
    HostTimer* due = nullptr;
    for (std::size_t i = queue_.size(); i > 0; --i) {
      HostTimer* t = queue_[i - 1];
      if (t->earliest_ <= now && t->order_ < armed_before) {
        due = t;
        break;
      }
    }
    if (due == nullptr) break;
    remove(*due);
    recompute();
    for_machine = due->action_(due->owner_) || for_machine;
  }
  recompute();
  return for_machine;
}

}  // namespace host
