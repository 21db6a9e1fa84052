#include "host/ports/device_holder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace host {

namespace {

bool all_digits(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether the open file behind /proc/PID/fd/N is the device. Only links into /dev are looked at
// closer: a stat() through the link to anything else (a socket, a file on a network or FUSE
// mount) could wait on whatever serves it.
bool is_the_device(const std::string& fd_link, dev_t rdev, struct stat& st) {
  char target[16];
  const auto n = ::readlink(fd_link.c_str(), target, sizeof target);
  if (n < 5 || std::string_view(target, 5) != "/dev/") return false;
  return ::stat(fd_link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

// The device node the process has open, if it has the device open at all.
std::optional<struct stat> node_open(const std::string& process, dev_t rdev) {
  const std::string fds = process + "/fd";
  struct stat st {};
  for (const std::string& fd : directory_entries(fds))
    if (is_the_device(fds + "/" + fd, rdev, st)) return st;
  return std::nullopt;
}

// Whether /proc/locks shows `pid` holding a flock on the node: of several processes that have a
// device open (a terminal program and, say, the program serving the far end of a pty), the one
// that took it is the one to name.
bool holds_flock(const std::string& proc, pid_t pid, const struct stat& node) {
  std::FILE* locks = std::fopen((proc + "/locks").c_str(), "re");
  if (locks == nullptr) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    int holder = 0;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*[^:]: %15s %*s %*s %d %x:%x:%lu", kind, &holder, &major_number,
                    &minor_number, &inode) == 5)
      found = std::string_view(kind) == "FLOCK" && holder == pid &&
              major_number == major(node.st_dev) && minor_number == minor(node.st_dev) &&
              inode == node.st_ino;
  }
  std::fclose(locks);
  return found;
}

}  // namespace

std::vector<std::string> directory_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

std::optional<DeviceHolder> find_device_holder(dev_t rdev, const std::string& proc) {
  if (rdev == 0) return std::nullopt;
  const std::string self = std::to_string(getpid());
  bool self_has_it = false;
  std::optional<pid_t> first;
  for (const std::string& pid : directory_entries(proc)) {
    if (!all_digits(pid)) continue;
    const std::optional<struct stat> node = node_open(proc + "/" + pid, rdev);
    if (!node) continue;
    if (pid == self) {
      self_has_it = true;
      continue;
    }
    const auto number = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
    if (holds_flock(proc, number, *node)) return DeviceHolder{number, command_of(number, proc)};
    if (!first) first = number;
  }
  if (first) return DeviceHolder{*first, command_of(*first, proc)};
  if (self_has_it) return DeviceHolder{getpid(), command_of(getpid(), proc)};
  return std::nullopt;
}

std::string command_of(pid_t pid, const std::string& proc) {
  const std::string file = proc + "/" + std::to_string(pid) + "/comm";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char text[64] = {};
  const auto n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::string name(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace host
