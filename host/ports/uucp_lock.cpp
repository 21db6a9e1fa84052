#include "host/ports/uucp_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The PID in an open lock file.
pid_t pid_in(int fd) {
  char text[32] = {};
  const auto n = ::pread(fd, text, sizeof text - 1, 0);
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

// A lock file opened to be read: not through a link, and never waiting on a FIFO left there.
int open_lock(const std::string& file) {
  return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

pid_t read_pid(const std::string& file) {
  const int fd = open_lock(file);
  if (fd < 0) return -1;
  const pid_t pid = pid_in(fd);
  ::close(fd);
  return pid;
}

bool alive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

std::string reason(int error_number) {
  return std::strerror(error_number);
}

const char* kind_of_file(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
  return "not a regular file";
}

// Our PID, written whole under a name nobody else made: mkstemp creates it exclusively and never
// through a link, so what another user plants in the directory is neither followed nor written.
// The name of the temporary file, empty (and `problem` set) when none could be written.
std::string write_temporary(const std::string& dir, std::string& problem) {
  std::string name = dir + "/LTMP.XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    problem = "cannot write a lock file in " + dir + ": " + reason(errno);
    return {};
  }
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  // Readable by every program that honours the lock, as the lock file itself.
  const bool written =
      fchmod(fd, 0644) == 0 && ::write(fd, text, static_cast<std::size_t>(length)) == length;
  const int error = errno;
  ::close(fd);
  if (written) return name;
  unlink(name.c_str());
  problem = "cannot write a lock file in " + dir + ": " + reason(error);
  return {};
}

// One look at what is at the lock's name after link() found something there. True when the
// next attempt may go ahead (the name is free again); otherwise `result` says why not.
bool clear_the_way(UucpLock::Result& result) {
  struct stat st {};
  if (lstat(result.file.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) {
    result.problem = result.file + " is " + kind_of_file(st.st_mode) +
                     ", not a lock file: remove it to use the device";
    return false;
  }
  const int fd = open_lock(result.file);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return true;  // gone, or changed: look again
    result.problem = "the lock file " + result.file + " cannot be read: " + reason(errno);
    return false;
  }
  const pid_t owner = pid_in(fd);
  if (owner != getpid() && alive(owner)) {
    ::close(fd);
    result.owner = owner;
    return false;
  }
  // Stale, or ours. It is removed under a flock of that very file, and only while its name
  // still names it: of several programs that found it stale at once, one removes it, and none
  // removes the lock that the first then makes in its place.
  struct stat opened {};
  struct stat named {};
  bool removed = true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    usleep(1000);  // another program is removing it this moment
  } else if (fstat(fd, &opened) == 0 && lstat(result.file.c_str(), &named) == 0 &&
             named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
    removed = unlink(result.file.c_str()) == 0 || errno == ENOENT;
  }
  const int error = errno;
  ::close(fd);
  if (removed) return true;  // removed, or another program's to remove: look again
  errno = error;
  result.problem = "the stale lock file " + result.file + " cannot be removed: " + reason(errno);
  return false;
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

std::string UucpLock::command_of(pid_t pid, const std::string& proc) {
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
  const std::string temporary = write_temporary(dir, result.problem);
  if (temporary.empty()) return result;
  // link() either makes the lock or finds one there. A stale one is removed and the link tried
  // again; a name that fills up again at every attempt is someone else's race, and refuses.
  bool may_try = true;
  for (int attempt = 0; attempt < 8 && may_try; ++attempt) {
    if (link(temporary.c_str(), result.file.c_str()) == 0) {
      result.lock.reset(new UucpLock(result.file));
      break;
    }
    if (errno != EEXIST) {
      result.problem = "cannot make the lock file " + result.file + ": " + reason(errno);
      break;
    }
    may_try = clear_the_way(result);
  }
  if (!result.lock && result.owner == 0 && result.problem.empty())
    result.problem = "the lock file " + result.file + " comes back each time it is removed";
  unlink(temporary.c_str());
  return result;
}

UucpLock::~UucpLock() {
  // Only a lock that is still ours: a stale-lock cleaner may have taken it in between.
  if (read_pid(file_) == getpid()) unlink(file_.c_str());
}

}  // namespace host
