// One write(2) per frame.
//
// curses sends a frame with one write(2) for each line it changes, and every one of them costs a
// system call here and a wake-up of the terminal that reads it. The dorva executable is linked so
// that its calls of write(2) go through `capture_frame_write` first (write_wrap.cpp, the
// linker's --wrap=write): while a FrameBatch is open, whatever goes to the terminal is kept, and
// the batch sends it whole when it closes. Anywhere else (the tests, which link curses as a shared
// library) nothing is collected and curses writes as it always does.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace host {

class FrameBatch {
 public:
  explicit FrameBatch(int fd);
  ~FrameBatch();
  FrameBatch(const FrameBatch&) = delete;
  FrameBatch& operator=(const FrameBatch&) = delete;
};

// The write(2) hook: true when the bytes were taken into the open batch.
bool capture_frame_write(int fd, const void* data, std::size_t size) noexcept;

// From a signal handler about to write to the terminal itself: collect nothing more, so that its
// own write goes straight out.
void abandon_frame() noexcept;

}  // namespace host
