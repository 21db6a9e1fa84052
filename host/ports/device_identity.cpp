#include "host/ports/device_identity.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

namespace host {

namespace {

std::int64_t changed_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

}  // namespace

bool is_pty_device(dev_t rdev) {
  // Unix98 pty terminal sides (/dev/pts/N) have majors 136 to 143; the old BSD ones (ttyp0) 3.
  const unsigned m = major(rdev);
  return (m >= 136 && m <= 143) || m == 3;
}

std::optional<DeviceIdentity> identify_device(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  DeviceIdentity identity;
  identity.rdev = S_ISCHR(st.st_mode) ? st.st_rdev : 0;
  identity.pty = identity.rdev != 0 && is_pty_device(identity.rdev);
  // The links of the path itself, one after another, as stat() followed them.
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    identity.links.push_back({link.st_dev, link.st_ino, changed_ns(link)});
    char target[PATH_MAX];
    const auto n = readlink(at.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) break;
    std::string next(target, static_cast<std::size_t>(n));
    if (next.front() != '/') {
      const auto slash = at.rfind('/');
      next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
    }
    at = std::move(next);
  }
  return identity;
}

bool is_device_back(const DeviceIdentity& lost, const DeviceIdentity& found) {
  if (!lost.pty) return true;
  return found.rdev != lost.rdev || found.links != lost.links;
}

}  // namespace host
