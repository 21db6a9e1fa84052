#include "host/ports/device_list.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "host/ports/device_holder.hpp"
#include "host/ports/uucp_lock.hpp"

namespace host {

namespace {

// Paths as sysfs and /proc give them, taken apart and put together as strings: `dir/name`.
std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// What follows the last '/'.
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// All before the last '/': empty for a bare name, "/" for a name under the root.
std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_symlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Where a symbolic link points; empty when it is none or cannot be read.
std::string link_target(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // maybe cut short: again with more room
  }
}

// The absolute path with every link followed; empty when it does not resolve.
std::string canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string text = resolved;
  std::free(resolved);
  return text;
}

// The first line of a sysfs or /proc attribute, without its newline; empty when unreadable.
std::string first_line(const std::string& file) {
  std::string line;
  std::FILE* in = std::fopen(file.c_str(), "re");
  if (in == nullptr) return line;
  char* text = nullptr;
  std::size_t capacity = 0;
  if (const ssize_t length = ::getline(&text, &capacity, in); length > 0) {
    line.assign(text, static_cast<std::size_t>(length));
    if (line.back() == '\n') line.pop_back();
  }
  std::free(text);
  std::fclose(in);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// The driver of the hardware behind a tty: the first one up its device path that is not the
// serial core's own port and controller devices.
std::string driver_of(const std::string& device) {
  const std::string start = canonical(device);
  if (start.empty()) return {};
  for (std::string at = start; at.size() > 1; at = parent_of(at)) {
    const std::string link = join(at, "driver");
    if (!is_symlink(link)) continue;
    const std::string target = link_target(link);  // ".../bus/<bus>/drivers/<driver>"
    if (last_component(parent_of(parent_of(target))) == "serial-base") continue;
    return std::string(last_component(target));
  }
  return {};
}

// "0403:6001 FTDI FT232R USB UART": the USB device the tty hangs off, if any.
std::string usb_of(const std::string& device) {
  const std::string start = canonical(device);
  if (start.empty()) return {};
  for (std::string at = start; at.size() > 1; at = parent_of(at)) {
    if (!exists(join(at, "idVendor"))) continue;
    std::string text = first_line(join(at, "idVendor")) + ":" + first_line(join(at, "idProduct"));
    for (const char* attribute : {"manufacturer", "product", "serial"}) {
      const std::string value = first_line(join(at, attribute));
      if (!value.empty()) text += (std::string(attribute) == "serial" ? " serial " : " ") + value;
    }
    return text;
  }
  return {};
}

// A serial-core port with no UART behind it (most of ttyS0..31 on a PC) says so in its type.
bool no_uart_behind(const std::string& tty_class) {
  const std::string type = join(tty_class, "type");
  return exists(type) && first_line(type) == "0";
}

// "process 1234 (picocom)": a process with the device open, as far as /proc shows them (all of
// them to root); empty when there is none.
std::string opened_by(const std::string& proc, const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  const std::optional<DeviceHolder> holder = find_device_holder(st.st_rdev, proc);
  if (!holder) return {};
  return "process " + std::to_string(holder->pid) + " (" + holder->command + ")";
}

}  // namespace

// Only `dorva --list` lists: cold, kept with the other code a session never runs.
[[gnu::cold]] std::vector<SerialDeviceInfo> list_serial_devices(const SystemRoots& roots) {
  const std::string classes = join(roots.sys, "class/tty");
  // by-id links, by the device they point to.
  std::vector<std::pair<std::string, std::string>> by_id;
  const std::string by_id_dir = join(roots.dev, "serial/by-id");
  for (const std::string& entry : directory_entries(by_id_dir)) {
    const std::string link = join(by_id_dir, entry);
    const std::string target = link_target(link);
    if (!target.empty()) by_id.emplace_back(last_component(target), link);
  }
  const std::vector<std::string> lock_dirs =
      roots.lock_directories.empty() ? UucpLock::default_directories() : roots.lock_directories;

  // The ttys with hardware behind them, in the order of their paths (all under roots.dev).
  std::vector<std::string> names;
  for (std::string& name : directory_entries(classes)) {
    const std::string tty_class = join(classes, name);
    // Virtual terminals and ptys have no device behind them.
    if (!exists(join(tty_class, "device"))) continue;
    if (no_uart_behind(tty_class)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());

  std::vector<SerialDeviceInfo> devices;
  for (const std::string& name : names) {
    const std::string device = join(join(classes, name), "device");
    SerialDeviceInfo info;
    info.path = join(roots.dev, name);
    // Of several links to one device, the last by name.
    for (const auto& [target, link] : by_id)
      if (target == name && link > info.by_id) info.by_id = link;
    info.driver = driver_of(device);
    info.usb = usb_of(device);
    for (const std::string& dir : lock_dirs) {
      if (const pid_t owner = UucpLock::live_owner(dir + "/LCK.." + name); owner != 0) {
        const std::string command = command_of(owner, roots.proc);
        info.in_use_by = "process " + std::to_string(owner) + " (" +
                         (command.empty() ? "" : command + ", ") + "lock file)";
        break;
      }
    }
    if (info.in_use_by.empty()) info.in_use_by = opened_by(roots.proc, info.path);
    devices.push_back(std::move(info));
  }
  return devices;
}

[[gnu::cold]] int print_serial_devices(std::string& out, const SystemRoots& roots) {
  const std::vector<SerialDeviceInfo> devices = list_serial_devices(roots);
  if (devices.empty()) {
    out += "no serial devices found\n";
    return 0;
  }
  for (const SerialDeviceInfo& d : devices) {
    out += d.path;
    if (!d.by_id.empty()) out += "  " + d.by_id + " -> " + d.path;
    if (!d.driver.empty()) out += "  driver " + d.driver;
    if (!d.usb.empty()) out += "  USB " + d.usb;
    out += "  " + (d.in_use_by.empty() ? std::string("free") : "in use by " + d.in_use_by) + "\n";
  }
  return 0;
}

}  // namespace host
