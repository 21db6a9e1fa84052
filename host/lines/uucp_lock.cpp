#include "host/lines/uucp_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

bool writable_directory(const std::string& dir) {
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

pid_t read_pid(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  char text[32] = {};
  const auto n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  const auto is_text = [&] {
    for (int i = 0; i < n; ++i)
      if (text[i] != ' ' && text[i] != '\n' && (text[i] < '0' || text[i] > '9')) return false;
    return true;
  };
  if (n == sizeof(int) && !is_text()) {
    int binary = 0;  // the old binary form: the PID as a machine int
    std::memcpy(&binary, text, sizeof binary);
    return binary;
  }
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

bool alive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

std::vector<std::string> UucpLock::default_directories() {
  return {"/run/lock", "/var/lock"};
}

std::string UucpLock::lock_name(const std::string& device_path) {
  std::string path = device_path;
  if (char* real = realpath(device_path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  const auto slash = path.rfind('/');
  return "LCK.." + (slash == std::string::npos ? path : path.substr(slash + 1));
}

pid_t UucpLock::live_owner(const std::string& file) {
  const pid_t pid = read_pid(file);
  return alive(pid) ? pid : 0;
}

UucpLock::Result UucpLock::take(const std::string& device_path,
                                const std::vector<std::string>& directories) {
  Result result;
  std::string dir;
  for (const std::string& d : directories) {
    if (writable_directory(d)) {
      dir = d;
      break;
    }
  }
  if (dir.empty()) return result;
  result.file = dir + "/" + lock_name(device_path);
  const pid_t self = getpid();

  // Written whole under a name of its own, then linked to the lock's name: link() either makes
  // the lock or finds one there.
  const std::string temporary = dir + "/LTMP." + std::to_string(self);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return result;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(self));
  const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  if (!written) {
    unlink(temporary.c_str());
    return result;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (link(temporary.c_str(), result.file.c_str()) == 0) {
      result.lock.reset(new UucpLock(result.file));
      break;
    }
    if (errno != EEXIST) break;  // a lock cannot go there: go on without one
    const pid_t owner = read_pid(result.file);
    if (owner != self && alive(owner)) {
      result.owner = owner;
      break;
    }
    unlink(result.file.c_str());  // stale, or an earlier one of ours
  }
  unlink(temporary.c_str());
  return result;
}

UucpLock::~UucpLock() {
  // Only a lock that is still ours: a stale-lock cleaner may have taken it in between.
  if (read_pid(file_) == getpid()) unlink(file_.c_str());
}

}  // namespace host
