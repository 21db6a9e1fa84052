#include "host/ports/uucp_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace host {

namespace {

bool writable_directory(const std::string& dir) {
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

// The PID in a lock's text: blanks, a decimal number, then the end or a blank (some programs
// write their name and user after it). 0 for anything else, a number beyond pid_t's range
// included: cast, it would wrap to some other process's PID (4294967297 to 1, init).
pid_t pid_from_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const std::size_t first_digit = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > std::numeric_limits<pid_t>::max()) return 0;
  }
  if (i == first_digit) return 0;
  if (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) return 0;
  return static_cast<pid_t>(value);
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
  return pid_from_text({text, static_cast<std::size_t>(n)});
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

// The lock files this process made and holds, by inode (each kept open by its lock, so that no
// other file takes its number). A lock of our own PID is one of them (the other port's, on the
// same device) or was left by an earlier process that had our number.
struct MadeLock {
  dev_t dev;
  ino_t ino;
  bool operator==(const MadeLock&) const = default;
};

std::vector<MadeLock>& made_here() {
  static auto* locks = new std::vector<MadeLock>;  // never destroyed: a lock may outlive main()
  return *locks;
}

bool is_made_here(const struct stat& st) {
  const std::vector<MadeLock>& locks = made_here();
  return std::find(locks.begin(), locks.end(), MadeLock{st.st_dev, st.st_ino}) != locks.end();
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
// The name of the temporary file, empty (and `problem` set) when none could be written; `fd` is
// left open on it.
std::string write_temporary(const std::string& dir, int& fd, std::string& problem) {
  std::string name = dir + "/LTMP.XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    problem = "cannot write a lock file in " + dir + ": " + reason(errno);
    return {};
  }
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  // Readable by every program that honours the lock, as the lock file itself.
  const bool written =
      fchmod(fd, 0644) == 0 && ::write(fd, text, static_cast<std::size_t>(length)) == length;
  if (written) return name;
  const int error = errno;
  ::close(fd);
  fd = -1;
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
  struct stat opened {};
  const bool ours = owner == getpid() && fstat(fd, &opened) == 0 && is_made_here(opened);
  if (ours || (owner != getpid() && alive(owner))) {
    ::close(fd);
    result.owner = owner;
    return false;
  }
  // Stale. It is removed under a flock of that very file, and only while its name
  // still names it: of several programs that found it stale at once, one removes it, and none
  // removes the lock that the first then makes in its place.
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
  int made = -1;
  const std::string temporary = write_temporary(dir, made, result.problem);
  if (temporary.empty()) return result;
  // link() either makes the lock or finds one there. A stale one is removed and the link tried
  // again; a name that fills up again at every attempt is someone else's race, and refuses.
  bool may_try = true;
  for (int attempt = 0; attempt < 8 && may_try; ++attempt) {
    if (link(temporary.c_str(), result.file.c_str()) == 0) {
      result.lock.reset(new UucpLock(result.file, made));
      made = -1;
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
  if (made >= 0) ::close(made);
  return result;
}

UucpLock::UucpLock(std::string file, int fd) : file_(std::move(file)), fd_(fd) {
  struct stat made {};
  fstat(fd_, &made);
  made_ = {made.st_dev, made.st_ino};
  made_here().push_back({made_.dev, made_.ino});
}

UucpLock::~UucpLock() {
  std::vector<MadeLock>& locks = made_here();
  locks.erase(std::find(locks.begin(), locks.end(), MadeLock{made_.dev, made_.ino}));
  // Only the file this object made: a stale-lock cleaner may have taken its name in between,
  // and another lock of ours may stand there now.
  struct stat named {};
  if (lstat(file_.c_str(), &named) == 0 && named.st_dev == made_.dev && named.st_ino == made_.ino)
    unlink(file_.c_str());
  ::close(fd_);
}

}  // namespace host
