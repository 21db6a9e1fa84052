// What a device path reaches, to tell a device that came back from another one that took its
// place (a pseudo-terminal's number handed to the next program).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// What a path reached when its device was opened: the device number, whether it is a
// pseudo-terminal, and each symbolic link followed on the way (a link the user remade is a new
// link: another inode, or the same inode changed since).
struct DeviceIdentity {
  struct Link {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Link&) const = default;
  };
  dev_t rdev = 0;
  bool pty = false;
  std::vector<Link> links;
  bool operator==(const DeviceIdentity&) const = default;
};

// The identity of what `path` reaches now; nothing when it reaches nothing.
std::optional<DeviceIdentity> identify_device(const std::string& path);

// Whether a device named by the same path as one that was lost is that device back. A pty goes
// with its far side, and the kernel gives its number to the next pty opened, some other
// program's terminal: the same pty number by the same way is never taken back. Anything else is
// (an adapter plugged in again, or a link that its owner remade, to whatever it points at now).
bool is_device_back(const DeviceIdentity& lost, const DeviceIdentity& found);

// Whether a device number is a pseudo-terminal's terminal side.
bool is_pty_device(dev_t rdev);

}  // namespace host
