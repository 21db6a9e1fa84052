// The receive ring between the receive interrupt handler (producer) and the display (consumer).
//
// The handler alone writes `buffer_in` and the slot it names; the display alone writes
// `buffer_out`, after reading the slot it names. Each index is a single 16-bit store, so neither
// side needs a lock or masked interrupts. The ring is empty when the indices are equal; it holds
// at most 2047 bytes, and a byte that arrives when 2047 wait is dropped (and counted) so that the
// bytes already waiting are kept.
#pragma once

#include <cstdint>

namespace dorva {

constexpr std::int16_t ring_size = 2048;

extern std::int8_t com_buffer[ring_size];
extern std::int16_t buffer_in;    // slot the handler writes next
extern std::int16_t buffer_out;   // slot the display reads next
extern std::uint32_t rx_dropped;  // bytes received while the ring was full

// The index after `index`: slot 2047 is followed by slot 0.
constexpr std::int16_t ring_next(std::int16_t index) {
  return index == ring_size - 1 ? std::int16_t{0} : static_cast<std::int16_t>(index + 1);
}

// The receive interrupt handler: installed by initserialport, never called by the system itself.
void newserialint();

// Empties the ring (both indices to 0). Runs with interrupts enabled: a byte stored before
// `buffer_in` is reset is dropped, one stored after it stays.
void clear_serial_queue();

}  // namespace dorva
