/*
 * Output goes to a hidden temporary in the target's folder, which a rename puts in the target's
 * place once it is synced and closed. The constructor opens it and registers its path in a
 * process-wide buffer that the signal handler reads; commit() or give_up() unregisters it. Callers
 * check fd(), write to it, then call commit().
 */
#include "host/dorva_board/replacing_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace host {

namespace {

// The temporary being written, for the signal handler to remove (one at a time per program).
char pending_path[4096];

// Restores the default action before raising the signal again, so the process still ends by that
// signal.
extern "C" void remove_pending_and_die(int signal_number) {
  if (pending_path[0] != '\0') ::unlink(pending_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void watch(const std::string& path) {
  if (path.size() >= sizeof pending_path) return;
  std::memcpy(pending_path, path.c_str(), path.size() + 1);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, remove_pending_and_die);
  // Past the file size limit a write fails (and is reported) instead of killing the program.
  ::signal(SIGXFSZ, SIG_IGN);
}

void unwatch() {
  // Handlers come off before the path they read is cleared.
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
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
  // For "a/out.bin" this is "a/.out.bin.", then eight random characters; sharing the folder keeps
  // the rename within one directory.
  const std::string base = folder_of(target_) + "/." + name_of(target_) + ".";
  std::random_device random;
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string candidate = base;
    for (int i = 0; i < 8; ++i) candidate += letters[random() % (sizeof letters - 1)];
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = candidate;
      watch(temporary_);
    } else if (errno != EEXIST) {
      // Only a name already taken is worth another attempt.
      error_ = std::strerror(errno);
      return;
    }
  }
  if (fd_ < 0) error_ = "no free temporary name beside it";
}

ReplacingOutput::~ReplacingOutput() {
  give_up();
}

void ReplacingOutput::give_up() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    unwatch();
  }
}

bool ReplacingOutput::commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  // Cleared before close(), so that give_up() after a failure cannot close the same number twice.
  fd_ = -1;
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
  // Emptied so that the destructor has nothing to unlink.
  temporary_.clear();
  unwatch();
  return true;
}

}  // namespace host
