#include "host/dorva_board/pty_pair.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace host {

namespace {
// Copies errno before close() can overwrite it.
[[noreturn]] void fail(int fd, const char* what) {
  const int err = errno;
  if (fd >= 0) ::close(fd);
  throw std::system_error(err, std::generic_category(), what);
}
}  // namespace

PtyMaster::PtyMaster() {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(fd, "posix_openpt");
  if (::grantpt(fd) != 0) fail(fd, "grantpt");
  if (::unlockpt(fd) != 0) fail(fd, "unlockpt");
  char name[128];
  if (::ptsname_r(fd, name, sizeof name) != 0) fail(fd, "ptsname");
  const int held = ::ioctl(fd, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (held < 0) fail(fd, "TIOCGPTPEER");
  fd_ = fd;
  held_ = held;
  slave_path_ = name;
}

PtyMaster::~PtyMaster() {
  if (held_ >= 0) ::close(held_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace host
