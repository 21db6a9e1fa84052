// A real serial device (or a pty) held for one UART. Before anything is opened, the path is
// looked at (what it reaches, and that it is not dorva's own terminal) and the UUCP lock taken: a
// device another program holds through its lock file is never opened, so its DTR is not touched.
// Then it is opened non-blocking without becoming the controlling terminal, taken exclusively
// (flock and TIOCEXCL), and put back as it was found when released. Its termios always follows
// what the UART is programmed with; a setting the device refuses leaves it as it was before,
// never half-configured.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/ports/device_identity.hpp"
#include "host/ports/uucp_lock.hpp"
#include "pc/serial_line.hpp"

namespace host {

enum class OpenError {
  missing,
  permission,
  busy,
  not_a_terminal,
  own_terminal,  // the terminal dorva itself runs on (or /dev/tty)
  lock,          // the lock file cannot be made: `detail` says what is in the way
  reused,        // a lost pty's number, now some other program's terminal
  other
};

// Who may use a device: what stat() says of it, with the names of its owner and group.
struct DeviceAccess {
  std::string owner;  // user name, or the uid as a number
  std::string group;  // group name, or the gid as a number
  unsigned mode = 0;  // permission bits, 0600
};

struct OpenFailure {
  OpenFailure() = default;
  OpenFailure(OpenError k, int e) : kind(k), error_number(e) {}
  // busy: who holds the device, as far as can be told.
  enum class Holder {
    unknown,
    lock_file,   // the process whose UUCP lock file holds the device
    open,        // a process with the device open (taken by flock or TIOCEXCL)
    other_port,  // this very dorva, on its other port
  };

  OpenError kind = OpenError::other;
  int error_number = 0;                // errno of the failing call, 0 for "not a terminal"
  std::optional<DeviceAccess> access;  // for a permission error, when the device could be seen
  Holder held_by = Holder::unknown;
  pid_t holder = 0;            // its PID
  std::string holder_command;  // and its command name, when /proc shows it
  std::string detail;          // lock: why the lock file cannot be made
};

struct OpenOptions {
  std::vector<std::string> lock_directories = UucpLock::default_directories();
  // Opening again after a loss: what was lost, so that a pty's number reused is refused.
  const DeviceIdentity* lost = nullptr;
};

// "COM2 (/dev/ttyUSB0): permission denied: owned by root:dialout, mode 0660 (...)": the port,
// the path, the reason, and for a permission error who owns the device and the fix that applies
// to it (the dialout group only where the device belongs to dialout or uucp); for a busy device
// the process that holds it, by its lock file or its open file ("process 1234 (picocom) has it
// open").
std::string describe_open_failure(std::string_view port, std::string_view path,
                                  const OpenFailure& failure);

class SerialDevice {
 public:
  struct Opened;
  // Opens and claims `path`, in raw mode with the speed it had; nullptr and `failure` on error.
  static std::unique_ptr<SerialDevice> open(const std::string& path, OpenFailure& failure,
                                            const OpenOptions& options = {});
  ~SerialDevice();  // puts the termios found at open back, unlocks and closes
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const DeviceIdentity& identity() const { return identity_; }

  // Frame, rate and break as the UART has them; all or nothing.
  std::error_code apply(const pc::LineSettings& settings);
  // DTR and RTS. A device without modem lines (a pty) answers ENOTTY: no error, and the lines
  // are left alone from then on.
  std::error_code set_modem_outputs(pc::ModemOutputs outputs);
  bool has_modem_lines() const { return has_modem_lines_; }

 private:
  SerialDevice(int fd, std::string path, DeviceIdentity identity, const termios& original,
               std::unique_ptr<UucpLock> lock);
  std::error_code set_break(bool on);

  int fd_;
  std::string path_;
  DeviceIdentity identity_;
  termios original_;
  std::unique_ptr<UucpLock> lock_;  // released after the device is closed
  bool break_on_ = false;
  bool has_modem_lines_ = true;
};

// The termios flags for a frame, raw, without flow control: what apply() sets before the speed.
termios raw_frame(const termios& base, const pc::LineSettings& settings);

}  // namespace host
