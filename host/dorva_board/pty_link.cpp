#include "host/dorva_board/pty_link.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace host {

namespace {

std::optional<std::string> link_target(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// Why what stands at `path` is not to be replaced; empty for this user's link to a
// pseudo-terminal that is gone.
std::string keep_reason(const std::string& path, const struct stat& found) {
  if (!S_ISLNK(found.st_mode)) return "already exists and is not a link: not replaced";
  const auto target = link_target(path);
  if (found.st_uid != ::geteuid() || !target || !target->starts_with("/dev/pts/"))
    return "already exists: not replaced";
  struct stat pts {};
  if (::stat(target->c_str(), &pts) == 0 || errno != ENOENT)
    return "already exists, a link to " + *target + ", which is there: not replaced";
  return {};
}

}  // namespace

std::unique_ptr<PtyLink> PtyLink::make(const std::string& path, const std::string& target,
                                       std::string& error) {
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    struct stat found {};
    if (errno != EEXIST || ::lstat(path.c_str(), &found) != 0) {
      error = path + ": " + std::strerror(errno);
      return nullptr;
    }
    if (std::string why = keep_reason(path, found); !why.empty()) {
      error = path + ": " + why;
      return nullptr;
    }
    // A stale link of ours: replaced, and if something else got there first, that is refused.
    if (::unlink(path.c_str()) != 0 || ::symlink(target.c_str(), path.c_str()) != 0) {
      error = path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  struct stat made {};
  if (::lstat(path.c_str(), &made) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<PtyLink>(new PtyLink(path, target, made));
}

PtyLink::PtyLink(std::string path, std::string target, const struct stat& made)
    : path_(std::move(path)), target_(std::move(target)), made_(made) {}

PtyLink::~PtyLink() {
  struct stat now {};
  // The same file (a new one may get the number of one removed, not its change time) with the
  // same target.
  if (::lstat(path_.c_str(), &now) != 0 || !S_ISLNK(now.st_mode) || now.st_dev != made_.st_dev ||
      now.st_ino != made_.st_ino || now.st_ctim.tv_sec != made_.st_ctim.tv_sec ||
      now.st_ctim.tv_nsec != made_.st_ctim.tv_nsec || link_target(path_) != target_)
    return;  // no longer ours
  ::unlink(path_.c_str());
}

}  // namespace host
