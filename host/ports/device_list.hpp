// `dorva --list`: the serial devices of this machine, from sysfs, with what identifies them (the
// /dev/serial/by-id link, the driver, a USB adapter's vendor and product) and whether some
// process has one open or holds its lock file. Nothing is opened: a list must not toggle DTR on
// a board that is listening.
#pragma once

#include <string>
#include <vector>

namespace host {

struct SerialDeviceInfo {
  std::string path;       // "/dev/ttyUSB0"
  std::string by_id;      // "/dev/serial/by-id/usb-FTDI_...", empty when there is none
  std::string driver;     // "ftdi_sio", "serial"
  std::string usb;        // "0403:6001 FTDI FT232R USB UART", empty when not USB
  std::string in_use_by;  // "process 1234 (minicom)", "process 1234 (minicom, lock file)"
};

struct SystemRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
  std::vector<std::string> lock_directories;  // empty: UucpLock's
};

std::vector<SerialDeviceInfo> list_serial_devices(const SystemRoots& roots = {});

// One line a device, appended to `out`; "no serial devices found" when there are none. The exit
// status.
int print_serial_devices(std::string& out, const SystemRoots& roots = {});

}  // namespace host
