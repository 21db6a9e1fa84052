// The UUCP lock file that other serial programs on the machine honour besides flock and
// TIOCEXCL: LCK..<device name> in the first of /run/lock and /var/lock that exists and is
// writable, holding the owner's PID as ten digits and a newline. The device name is that of the
// device itself, links followed (/dev/serial/by-id/... locks as the ttyUSB it points to).
//
// A lock whose process is alive refuses the device; one whose process is gone (or that holds no
// PID: junk, or a number no PID can be) is stale and replaced. A lock of this very process's PID
// refuses the device when this process made it (its other port holds the device: `owner` is our
// PID), and is stale otherwise (left by an earlier process with our number). Only the object
// that made a lock removes it. The lock directory is writable by everyone: the file is written
// under a fresh name of its own, made exclusively (never a name someone else made, never through
// a link), then linked into place, so that nobody reads it half-written. Whatever stands in the
// way of a lock that is not a regular file, or a stale lock that cannot be removed, refuses the
// device with the reason: a device is never used unlocked without a word. Where no lock directory
// can be written (an unprivileged user on some systems), there is no lock file, as other programs
// then have none either. The lock goes with its object, on every way out that unwinds.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

class UucpLock {
 public:
  struct Result {
    std::unique_ptr<UucpLock> lock;  // nullptr: no lock taken (see owner and problem)
    pid_t owner = 0;                 // the live process that holds the device, if any
    std::string problem;             // why no lock could be made when no live process holds it
    std::string file;                // the lock file looked at
    // Neither a lock nor a reason to refuse: there is nowhere to put one.
    bool unlocked() const { return !lock && owner == 0 && problem.empty(); }
  };

  static std::vector<std::string> default_directories();         // /run/lock, /var/lock
  static std::string lock_name(const std::string& device_path);  // "LCK..ttyUSB0"

  static Result take(const std::string& device_path,
                     const std::vector<std::string>& directories = default_directories());
  // The live process named in `file`, 0 when there is none.
  static pid_t live_owner(const std::string& file);

  ~UucpLock();
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;
  const std::string& file() const { return file_; }

 private:
  UucpLock(std::string file, int fd);
  std::string file_;
  int fd_;  // the file made, kept open: its inode is not another file's while we hold it
  struct {
    dev_t dev;
    ino_t ino;
  } made_{};
};

}  // namespace host
