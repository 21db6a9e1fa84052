// Linked into the dorva executable only, with the linker's --wrap=write: every write(2) the
// program's own code and its static libraries (curses among them) make arrives here first.
#include <sys/types.h>

#include <cstddef>

#include "host/frame_output.hpp"

extern "C" ssize_t __real_write(int fd, const void* data, std::size_t size);

extern "C" ssize_t __wrap_write(int fd, const void* data, std::size_t size) {
  if (host::capture_frame_write(fd, data, size)) return static_cast<ssize_t>(size);
  return __real_write(fd, data, size);
}
