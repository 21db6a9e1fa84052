// A real serial device (or a pty) held for one UART: opened non-blocking without becoming the
// controlling terminal, taken exclusively (flock and TIOCEXCL), and put back as it was found when
// released. Its termios always follows what the UART is programmed with; a setting the device
// refuses leaves it as it was before, never half-configured.
#pragma once

#include <termios.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "host/lines/uucp_lock.hpp"
#include "pc/serial_line.hpp"

namespace host {

enum class OpenError { missing, permission, busy, not_a_terminal, other };

// Who may use a device: what stat() says of it, with the names of its owner and group.
struct DeviceAccess {
  std::string owner;  // user name, or the uid as a number
  std::string group;  // group name, or the gid as a number
  unsigned mode = 0;  // permission bits, 0600
};

struct OpenFailure {
  OpenFailure() = default;
  OpenFailure(OpenError k, int e, int owner = 0) : kind(k), error_number(e), lock_owner(owner) {}

  OpenError kind = OpenError::other;
  int error_number = 0;                // errno of the failing call, 0 for "not a terminal"
  std::optional<DeviceAccess> access;  // for a permission error, when the device could be seen
  int lock_owner = 0;                  // busy: the process whose UUCP lock file holds the device
};

// "COM2 (/dev/ttyUSB0): permission denied: owned by root:dialout, mode 0660 (...)": the port,
// the path, the reason, and for a permission error who owns the device and the fix that applies
// to it (the dialout group only where the device belongs to dialout or uucp).
std::string describe_open_failure(std::string_view port, std::string_view path,
                                  const OpenFailure& failure);

class SerialDevice {
 public:
  struct Opened;
  // Opens and claims `path`, in raw mode with the speed it had; nullptr and `failure` on error.
  static std::unique_ptr<SerialDevice> open(const std::string& path, OpenFailure& failure);
  ~SerialDevice();  // puts the termios found at open back, unlocks and closes
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Frame, rate and break as the UART has them; all or nothing.
  std::error_code apply(const pc::LineSettings& settings);
  // DTR and RTS. A device without modem lines (a pty) answers ENOTTY: no error, and the lines
  // are left alone from then on.
  std::error_code set_modem_outputs(pc::ModemOutputs outputs);
  bool has_modem_lines() const { return has_modem_lines_; }

 private:
  SerialDevice(int fd, std::string path, const termios& original, std::unique_ptr<UucpLock> lock);
  std::error_code set_break(bool on);

  int fd_;
  std::string path_;
  termios original_;
  std::unique_ptr<UucpLock> lock_;  // released after the device is closed
  bool break_on_ = false;
  bool has_modem_lines_ = true;
};

// The termios flags for a frame, raw, without flow control: what apply() sets before the speed.
termios raw_frame(const termios& base, const pc::LineSettings& settings);

}  // namespace host
