#include "host/lines/transmit_queue.hpp"

#include <algorithm>

namespace host {

void TransmitQueue::clear() {
  bytes_.clear();
  begin_ = 0;
}

void TransmitQueue::consumed(std::size_t n) {
  begin_ += std::min(n, size());
  if (begin_ == bytes_.size()) {
    clear();
  } else if (begin_ >= capacity_) {
    // Moved down once a queue's worth is gone, so the run stays bounded and contiguous.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
}

}  // namespace host
