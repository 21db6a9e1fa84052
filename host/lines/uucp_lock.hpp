// The UUCP lock file that other serial programs on the machine honour besides flock and
// TIOCEXCL: LCK..<device name> in the first of /run/lock and /var/lock that exists and is
// writable, holding the owner's PID as ten digits and a newline. The device name is that of the
// device itself, links followed (/dev/serial/by-id/... locks as the ttyUSB it points to).
//
// A lock whose process is alive refuses the device; one whose process is gone (or that holds no
// PID) is stale and removed. The file is written elsewhere and linked into place, so that nobody
// reads it half-written. The lock goes with its object, on every way out that unwinds. Where no
// lock directory can be written (an unprivileged user on some systems), there is no lock file,
// as other programs then have none either.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

class UucpLock {
 public:
  struct Result {
    std::unique_ptr<UucpLock> lock;  // nullptr: no lock taken (held by another, or nowhere to go)
    pid_t owner = 0;                 // the live process that holds the device, if any
    std::string file;                // the lock file looked at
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
  explicit UucpLock(std::string file) : file_(std::move(file)) {}
  std::string file_;
};

}  // namespace host
