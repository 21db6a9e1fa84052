/*
 * Wires the paced receiver's callback to the derived line's resume_reading().
 */
#include "host/lines/buffered_line.hpp"

namespace host {

BufferedLine::BufferedLine(const LineContext& context, std::size_t transmit_capacity)
    : rx_(context.clock, context.polls.timers(), this,
          [](void* line, bool hold_over) {
            // Pure virtual here: must not fire before the derived line is constructed.
            return static_cast<BufferedLine*>(line)->resume_reading(hold_over);
          }),
      tx_(transmit_capacity) {}

}  // namespace host
