#include "host/dorva_board/replacing_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace host {

namespace {

// The temporary being written, for the signal handler to remove (one at a time per program).
char pending_path[4096];

// Every signal whose default is to end the program (SIGKILL and SIGSTOP cannot be caught);
// SIGXFSZ is ignored instead, so that a write past the file size limit fails and is told.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT,
};
struct sigaction saved[NSIG];
bool handled[NSIG];

extern "C" void remove_pending_and_die(int signal_number) {
  if (pending_path[0] != '\0') ::unlink(pending_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // delivered as the handler returns: the program ends by it
}

void catch_signal(int s) {
  struct sigaction now {};
  if (::sigaction(s, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;  // kept ignored
  struct sigaction act {};
  act.sa_handler = remove_pending_and_die;
  ::sigfillset(&act.sa_mask);
  if (::sigaction(s, &act, &saved[s]) == 0) handled[s] = true;
}

void watch(const std::string& path) {
  if (path.size() >= sizeof pending_path) return;
  std::memcpy(pending_path, path.c_str(), path.size() + 1);
  for (const int s : ending_signals) catch_signal(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catch_signal(s);
  ::signal(SIGXFSZ, SIG_IGN);
}

void unwatch() {
  for (int s = 1; s < NSIG; ++s)
    if (handled[s]) {
      ::sigaction(s, &saved[s], nullptr);
      handled[s] = false;
    }
  pending_path[0] = '\0';
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // "out.bin" gives ".", "/out.bin" gives "/", "a/b/out.bin" gives "a/b".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string refuse_output_that_is_input(const std::string& in, const std::string& out) {
  struct stat a {};
  struct stat b {};
  if (::stat(in.c_str(), &a) != 0 || ::stat(out.c_str(), &b) != 0) return {};
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return {};
  return out + ": is the input " + in + ": not written";
}

ReplacingOutput::ReplacingOutput(std::string target) : target_(std::move(target)) {
  struct stat was {};
  if (::lstat(target_.c_str(), &was) != 0) {
    if (errno != ENOENT) {
      error_ = std::strerror(errno);
      return;
    }
    open_temporary(target_, nullptr);  // a new file: the mode the umask gives
    return;
  }
  if (S_ISLNK(was.st_mode)) {
    char* end = ::realpath(target_.c_str(), nullptr);
    if (end == nullptr) {
      error_ = errno == ENOENT
                   ? "a symbolic link that leads nowhere: not written"
                   : std::string("its link cannot be followed: ") + std::strerror(errno);
      return;
    }
    target_ = end;
    std::free(end);
    if (::stat(target_.c_str(), &was) != 0) {
      error_ = std::strerror(errno);
      return;
    }
  }
  if (S_ISFIFO(was.st_mode) || S_ISCHR(was.st_mode) || S_ISBLK(was.st_mode)) {
    // The sound is made in a spool with no name (a sound file's header is written last, which
    // a FIFO cannot take back), then copied to it whole.
    through_ = true;
    stream_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (stream_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    fd_ = ::open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) error_ = std::string("no spool for it: ") + std::strerror(errno);
    return;
  }
  if (!S_ISREG(was.st_mode)) {
    error_ = S_ISDIR(was.st_mode) ? "a folder" : "not a file, a FIFO or a device";
    return;
  }
  if (was.st_nlink > 1) {
    const auto others = static_cast<unsigned long long>(was.st_nlink - 1);
    error_ = "it has " + std::to_string(others) + " other hard link" + (others == 1 ? "" : "s") +
             ", which a new file in its place would leave with the old sound: not written";
    return;
  }
  open_temporary(target_, &was);
}

// The temporary, made exclusively beside `beside`; with the mode, owner and group of `was` when
// it replaces a file.
void ReplacingOutput::open_temporary(const std::string& beside, const struct stat* was) {
  const std::string base = folder_of(beside) + "/." + name_of(beside) + ".";
  std::random_device random;
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The ending signals are held off from before the temporary exists until its handlers are
  // in place: one that comes in between is taken then, and removes it.
  sigset_t ending{};
  sigset_t before{};
  ::sigemptyset(&ending);
  for (const int s : ending_signals) ::sigaddset(&ending, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ::sigaddset(&ending, s);
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string candidate = base;
    for (int i = 0; i < 8; ++i) candidate += letters[random() % (sizeof letters - 1)];
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          was ? 0600 : 0666);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = candidate;
      watch(temporary_);
    } else if (errno != EEXIST) {
      error_ = std::strerror(errno);
      break;
    }
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!error_.empty()) return;
  if (fd_ < 0) {
    error_ = "no free temporary name beside it";
    return;
  }
  if (!was) return;
  // The owner and group where this user may give them (root, or a group it is in); the group's
  // permissions only to the same group, set-id bits only with both kept.
  bool owner_kept = ::fchown(fd_, was->st_uid, was->st_gid) == 0;
  bool group_kept = owner_kept;
  if (!owner_kept) {
    group_kept = ::fchown(fd_, static_cast<uid_t>(-1), was->st_gid) == 0;
    struct stat now {};
    if (::fstat(fd_, &now) == 0) {
      owner_kept = now.st_uid == was->st_uid;
      group_kept = now.st_gid == was->st_gid;
    }
  }
  mode_t mode = was->st_mode & 07777;
  if (!group_kept) mode &= ~static_cast<mode_t>(S_IRWXG);
  if (!owner_kept || !group_kept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (::fchmod(fd_, mode) != 0) {
    error_ = std::string("its mode cannot be kept: ") + std::strerror(errno);
    give_up();
  }
}

ReplacingOutput::~ReplacingOutput() {
  give_up();
}

bool ReplacingOutput::copy_to_stream(int spool) {
  char buf[65536];
  bool ok = ::lseek(spool, 0, SEEK_SET) == 0;
  while (ok) {
    const ssize_t got = ::read(spool, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t at = 0; ok && at < got;) {
      const ssize_t put = ::write(stream_, buf + at, static_cast<std::size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      at += put > 0 ? put : 0;
    }
  }
  if (!ok) error_ = std::string("cannot write all of the sound (") + std::strerror(errno) + ")";
  if (::close(stream_) != 0 && ok) {
    error_ = std::strerror(errno);
    ok = false;
  }
  stream_ = -1;
  return ok;
}

void ReplacingOutput::give_up() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (stream_ >= 0) ::close(stream_);
  stream_ = -1;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    unwatch();
  }
}

bool ReplacingOutput::commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  if (through_) {
    const bool copied = copy_to_stream(fd);
    ::close(fd);
    return copied;
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_errno = errno;
  if (::close(fd) != 0 || !synced) {
    error_ = std::strerror(synced ? errno : sync_errno);
    give_up();
    return false;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error_ = std::strerror(errno);
    give_up();
    return false;
  }
  temporary_.clear();
  unwatch();
  return true;
}

}  // namespace host
