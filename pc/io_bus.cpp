/*
 * Keeps the mapped port ranges in a list, with a table of blocks that says which range lies in
 * each. map() and unmap() rebuild that table after every change, because its entries are positions
 * in the list.
 */
#include "pc/io_bus.hpp"

#include <algorithm>
#include <cassert>

namespace pc {

void IoBus::map(std::uint16_t first, std::uint16_t count, IoDevice& device) {
  assert(count > 0);
  for ([[maybe_unused]] const Range& r : ranges_) {
    // Ranges may touch but not overlap; this is checked only where assertions are compiled in.
    assert(first + count <= r.first || r.first + r.count <= first);
  }
  ranges_.push_back({first, count, &device});
  index_blocks();
}

void IoBus::unmap(IoDevice& device) {
  std::erase_if(ranges_, [&](const Range& r) { return r.device == &device; });
  index_blocks();
}

void IoBus::index_blocks() {
  blocks_.fill(no_range);
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const Range& r = ranges_[i];
    // The 1 taken off gives the range's last port: 0x3F8 with count 8 ends at 0x3FF, not 0x400.
    const unsigned last = (unsigned{r.first} + r.count - 1u) >> block_shift;
    for (unsigned b = unsigned{r.first} >> block_shift; b <= last && b < blocks_.size(); ++b) {
      // More ranges than a slot can name are searched too.
      const bool free = blocks_[b] == no_range && i + 1 < several_ranges;
      blocks_[b] = free ? static_cast<std::uint8_t>(i + 1) : several_ranges;
    }
  }
}

const IoBus::Range* IoBus::search(std::uint16_t port) const {
  for (const Range& r : ranges_) {
    if (port >= r.first && port - r.first < r.count) return &r;
  }
  return nullptr;
}

bool IoBus::mapped(std::uint16_t port) const {
  return find(port) != nullptr;
}

}  // namespace pc
