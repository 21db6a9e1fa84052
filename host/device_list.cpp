#include "host/device_list.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/uucp_lock.hpp"

namespace host {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs or /proc attribute, without its newline; empty when unreadable.
std::string first_line(const fs::path& file) {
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
std::string driver_of(const fs::path& device) {
  std::error_code ec;
  const fs::path start = fs::canonical(device, ec);
  if (ec) return {};
  for (fs::path at = start; at.has_relative_path(); at = at.parent_path()) {
    const fs::path link = at / "driver";
    if (!fs::is_symlink(link, ec)) continue;
    const std::string name = fs::read_symlink(link, ec).filename().string();
    const std::string bus = fs::read_symlink(link, ec).parent_path().parent_path().filename();
    if (bus == "serial-base") continue;
    return name;
  }
  return {};
}

// "0403:6001 FTDI FT232R USB UART": the USB device the tty hangs off, if any.
std::string usb_of(const fs::path& device) {
  std::error_code ec;
  const fs::path start = fs::canonical(device, ec);
  if (ec) return {};
  for (fs::path at = start; at.has_relative_path(); at = at.parent_path()) {
    if (!fs::exists(at / "idVendor", ec)) continue;
    std::string text = first_line(at / "idVendor") + ":" + first_line(at / "idProduct");
    for (const char* attribute : {"manufacturer", "product", "serial"}) {
      const std::string value = first_line(at / attribute);
      if (!value.empty()) text += (std::string(attribute) == "serial" ? " serial " : " ") + value;
    }
    return text;
  }
  return {};
}

// A serial-core port with no UART behind it (most of ttyS0..31 on a PC) says so in its type.
bool no_uart_behind(const fs::path& tty_class) {
  std::error_code ec;
  if (!fs::exists(tty_class / "type", ec)) return false;
  return first_line(tty_class / "type") == "0";
}

std::string process_name(const fs::path& proc_dir) {
  return first_line(proc_dir / "comm");
}

// Processes with the device open, as far as /proc shows them (all of them to root).
std::string opened_by(const std::string& proc, const std::string& device) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc, ec)) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) == device)
        return "process " + pid + " (" + process_name(entry.path()) + ")";
    }
  }
  return {};
}

}  // namespace

// Only `dorva --list` lists: cold, kept with the other code a session never runs.
[[gnu::cold]] std::vector<SerialDeviceInfo> list_serial_devices(const SystemRoots& roots) {
  std::error_code ec;
  const fs::path classes = fs::path(roots.sys) / "class" / "tty";
  // by-id links, by the device they point to.
  std::vector<std::pair<std::string, std::string>> by_id;
  const fs::path by_id_dir = fs::path(roots.dev) / "serial" / "by-id";
  for (const auto& link : fs::directory_iterator(by_id_dir, ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(link.path(), link_ec);
    if (!link_ec) by_id.emplace_back(target.filename().string(), link.path().string());
  }
  const std::vector<std::string> lock_dirs =
      roots.lock_directories.empty() ? UucpLock::default_directories() : roots.lock_directories;

  // The ttys with hardware behind them, in the order of their paths (all under roots.dev).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(classes, ec)) {
    std::error_code dev_ec;
    // Virtual terminals and ptys have no device behind them.
    if (!fs::exists(entry.path() / "device", dev_ec)) continue;
    if (no_uart_behind(entry.path())) continue;
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());

  std::vector<SerialDeviceInfo> devices;
  for (const std::string& name : names) {
    const fs::path device = classes / name / "device";
    SerialDeviceInfo info;
    info.path = (fs::path(roots.dev) / name).string();
    // Of several links to one device, the last by name.
    for (const auto& [target, link] : by_id)
      if (target == name && link > info.by_id) info.by_id = link;
    info.driver = driver_of(device);
    info.usb = usb_of(device);
    for (const std::string& dir : lock_dirs) {
      if (const pid_t owner = UucpLock::live_owner(dir + "/LCK.." + name); owner != 0) {
        info.in_use_by = "process " + std::to_string(owner) + " (lock file)";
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
