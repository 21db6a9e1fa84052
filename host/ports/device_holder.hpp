// Which process holds a device: the one program a busy port's refusal and `dorva --list` name.
// A UUCP lock file names its owner; a device taken by flock or TIOCEXCL (as most terminal
// programs take it) says nothing of its holder, so the processes' open files are looked at
// instead: /proc/PID/fd, each link to a device node checked for the device's number. Only what
// /proc shows this user is seen (everyone's to root, one's own to others).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace host {

struct DeviceHolder {
  pid_t pid = 0;
  std::string command;  // "picocom" as /proc/PID/comm has it; empty when it cannot be read
};

// A process with the character device `rdev` open: one holding a flock on it before any other,
// another process before this one (this one has it only where its other port does).
std::optional<DeviceHolder> find_device_holder(dev_t rdev, const std::string& proc = "/proc");

// The names in a directory but "." and ".."; none when it cannot be read (/proc's processes and
// their fds, sysfs' classes, /dev/serial/by-id).
std::vector<std::string> directory_entries(const std::string& dir);

// A process's command name as /proc shows it ("minicom"), empty when it cannot be read.
std::string command_of(pid_t pid, const std::string& proc = "/proc");

}  // namespace host
