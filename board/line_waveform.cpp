#include "board/line_waveform.hpp"

#include <algorithm>

namespace board {

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

// Bit `k` of the sender's frame: 0 the start bit (space), 1..8 the data bits, 9 the stop bit.
bool frame_bit(std::uint8_t byte, int k) {
  if (k == 0) return false;
  if (k >= 9) return true;
  return ((static_cast<unsigned>(byte) >> static_cast<unsigned>(k - 1)) & 1u) != 0;
}

}  // namespace

pc::Duration LineWaveform::sample_offset(const pc::LineSettings& rx, int k) {
  // The middle of bit k lies (k + 1/2) bit times after the edge; one bit is divisor / 115200 s.
  const std::int64_t divisor = rx.effective_divisor();
  return pc::Duration{(2 * k + 1) * divisor * ns_per_s / (2 * 115200)};
}

pc::Duration LineWaveform::bit_boundary(int k) {
  return pc::Duration{k * ns_per_s / bits_per_second};
}

pc::Instant LineWaveform::send(std::uint8_t byte, pc::Instant earliest) {
  // A frame never starts where the receiver has already looked for a start bit.
  pc::Instant start = std::max(earliest, scan_);
  if (!frames_.empty()) start = std::max(start, frames_.back().start + frame_time());
  frames_.push_back({start, byte});
  return start;
}

bool LineWaveform::level(pc::Instant t) const {
  // The last frame that starts at or before t.
  auto it = std::upper_bound(frames_.begin(), frames_.end(), t,
                             [](pc::Instant v, const Frame& f) { return v < f.start; });
  if (it == frames_.begin()) return true;
  const Frame& f = *std::prev(it);
  const pc::Duration into = t - f.start;
  if (into >= frame_time()) return true;  // idle after it
  int k = static_cast<int>(into.count() * bits_per_second / ns_per_s);
  while (k + 1 <= bits_per_frame && bit_boundary(k + 1) <= into) ++k;
  while (k > 0 && bit_boundary(k) > into) --k;
  return frame_bit(f.byte, k);
}

std::optional<pc::Instant> LineWaveform::next_falling_edge(pc::Instant from) const {
  auto it = std::upper_bound(frames_.begin(), frames_.end(), from,
                             [](pc::Instant v, const Frame& f) { return v < f.start; });
  if (it != frames_.begin()) --it;  // the frame in progress at `from` may still hold an edge
  for (; it != frames_.end(); ++it) {
    // Before a start bit the line is at mark: idle or the previous frame's stop bit.
    for (int k = 0; k <= 8; ++k) {
      const bool before = k == 0 ? true : frame_bit(it->byte, k - 1);
      if (!before || frame_bit(it->byte, k)) continue;
      const pc::Instant edge = it->start + bit_boundary(k);
      if (edge >= from) return edge;
    }
  }
  return std::nullopt;
}

std::optional<LineWaveform::Received> LineWaveform::decode(const pc::LineSettings& rx,
                                                           pc::Instant from) const {
  const int data_bits = std::clamp<int>(rx.data_bits, 5, 8);
  const int stop_index = 1 + data_bits + (rx.parity == pc::Parity::none ? 0 : 1);
  while (auto edge = next_falling_edge(from)) {
    const pc::Instant start_sample = *edge + sample_offset(rx, 0);
    if (level(start_sample)) {  // a glitch, not a start bit: hunt on from its middle
      from = start_sample;
      continue;
    }
    unsigned value = 0;
    for (int k = 1; k <= data_bits; ++k) {
      if (level(*edge + sample_offset(rx, k))) value |= 1u << (k - 1);
    }
    // Parity and stop bit are sampled too; a UART hands the data over even with a parity or
    // framing error, so only their timing matters here.
    return Received{static_cast<std::uint8_t>(value), *edge + sample_offset(rx, stop_index)};
  }
  return std::nullopt;
}

std::optional<LineWaveform::Received> LineWaveform::peek(const pc::LineSettings& rx) const {
  return decode(rx, scan_);
}

std::optional<LineWaveform::Received> LineWaveform::take(const pc::LineSettings& rx,
                                                         pc::Instant now) {
  auto next = decode(rx, scan_);
  if (!next || next->at > now) return std::nullopt;
  scan_ = next->at;
  prune(rx);
  return next;
}

void LineWaveform::prune(const pc::LineSettings& rx) {
  if (!decode(rx, scan_)) {
    frames_.clear();  // nothing left that this receiver could ever read
    return;
  }
  while (!frames_.empty() && frames_.front().start + frame_time() <= scan_) frames_.pop_front();
}

}  // namespace board
