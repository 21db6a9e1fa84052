#include "host/lines/serial_device.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "host/lines/line_speed.hpp"
#include "host/loop/signals.hpp"
#include "host/ports/device_holder.hpp"

namespace host {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

OpenFailure failure_from_errno(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return {OpenError::missing, error_number};
    case EACCES:
    case EPERM:
      return {OpenError::permission, error_number};
    case EBUSY:
    case EWOULDBLOCK:
      return {OpenError::busy, error_number};
    case ENOTTY:
      return {OpenError::not_a_terminal, error_number};
    default:
      return {OpenError::other, error_number};
  }
}

tcflag_t data_bits_flag(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

speed_t nearest_standard_speed(std::uint32_t bits_per_second) {
  static constexpr std::pair<std::uint32_t, speed_t> speeds[] = {
      {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
      {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
      {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
      {57600, B57600}, {115200, B115200}};
  speed_t best = B9600;
  std::uint32_t best_distance = UINT32_MAX;
  for (const auto& [rate, constant] : speeds) {
    const std::uint32_t distance =
        rate > bits_per_second ? rate - bits_per_second : bits_per_second - rate;
    if (distance < best_distance) {
      best = constant;
      best_distance = distance;
    }
  }
  return best;
}

std::string octal_mode(unsigned mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// Who owns the device and how to get in: through the group it belongs to where that group may
// read and write it, otherwise by taking the device over.
std::string permission_fix(std::string_view path, const DeviceAccess& access) {
  const std::string p(path);
  std::string text = ": owned by " + access.owner + ":" + access.group + ", mode " +
                     octal_mode(access.mode) + " (";
  const bool group_may = (access.mode & 060) == 060;
  const bool serial_group = access.group == "dialout" || access.group == "uucp";
  if (serial_group && group_may) {
    text += "add yourself to the " + access.group + " group: sudo usermod -aG " + access.group +
            " $USER, then log in again";
  } else if (serial_group) {
    text += "the " + access.group + " group may not use it: sudo chmod g+rw " + p;
  } else if (group_may && access.group != "root") {
    text += "add yourself to the " + access.group + " group: sudo usermod -aG " + access.group +
            " $USER, then log in again";
  } else if ((access.mode & 06) == 06) {
    text += "everyone may use it by its mode: something else refuses it, such as a nodev mount";
  } else {
    text += "only " + access.owner + " may open it; to let yourself in until the device is made " +
            "again: sudo chown $USER " + p;
    if ((access.mode & 0600) != 0600) text += " && sudo chmod u+rw " + p;
  }
  return text + ")";
}

// What stat() says of the device at `path`, for a refusal; nothing when it cannot be seen.
std::optional<DeviceAccess> access_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  DeviceAccess access;
  const passwd* user = getpwuid(st.st_uid);
  access.owner = user != nullptr ? user->pw_name : std::to_string(st.st_uid);
  const group* grp = getgrgid(st.st_gid);
  access.group = grp != nullptr ? grp->gr_name : std::to_string(st.st_gid);
  access.mode = static_cast<unsigned>(st.st_mode) & 07777u;
  return access;
}

// The controlling terminal's device number from /proc (field 7 of stat), 0 when there is none.
dev_t controlling_terminal() {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024] = {};
  const auto n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  const char* after_name = std::strrchr(text, ')');  // the command name may hold anything
  if (n <= 0 || after_name == nullptr) return 0;
  char state = 0;
  int parent = 0, group = 0, session = 0;
  unsigned tty = 0;
  if (std::sscanf(after_name + 1, " %c %d %d %d %u", &state, &parent, &group, &session, &tty) != 5)
    return 0;
  return makedev((tty >> 8) & 0xfffu, (tty & 0xffu) | ((tty >> 12) & 0xfff00u));
}

// The terminal dorva runs on: /dev/tty (which is whichever that is), the controlling terminal,
// or the terminal on its standard input, output or error.
bool is_own_terminal(dev_t rdev) {
  if (rdev == makedev(5, 0)) return true;
  if (rdev == controlling_terminal()) return true;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (isatty(fd) && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) return true;
  }
  return false;
}

// ": process 1234 (picocom) has it open", or nothing when the holder is not known.
std::string holder_text(const OpenFailure& failure) {
  if (failure.held_by == OpenFailure::Holder::unknown) return {};
  std::string text = ": process " + std::to_string(failure.holder);
  if (!failure.holder_command.empty()) text += " (" + failure.holder_command + ")";
  return text + (failure.held_by == OpenFailure::Holder::lock_file ? " holds its lock file"
                                                                   : " has it open");
}

// Who holds a device that refused to be taken (flock or TIOCEXCL): a process with it open; this
// very one where only its other port has it.
void name_holder(OpenFailure& failure, dev_t rdev) {
  const std::optional<DeviceHolder> holder = find_device_holder(rdev);
  if (!holder) return;
  failure.held_by =
      holder->pid == getpid() ? OpenFailure::Holder::other_port : OpenFailure::Holder::open;
  failure.holder = holder->pid;
  failure.holder_command = holder->command;
}

}  // namespace

std::string describe_open_failure(std::string_view port, std::string_view path,
                                  const OpenFailure& failure) {
  std::string line = std::string(port) + " (" + std::string(path) + "): ";
  switch (failure.kind) {
    case OpenError::missing:
      line += "no such device";
      break;
    case OpenError::permission:
      line += "permission denied";
      if (failure.access) line += permission_fix(path, *failure.access);
      break;
    case OpenError::busy:
      line += failure.held_by == OpenFailure::Holder::other_port
                  ? "busy: the other port of this dorva has it"
                  : "busy, in use by another program" + holder_text(failure);
      break;
    case OpenError::not_a_terminal:
      line += "not a serial device (not a terminal)";
      break;
    case OpenError::own_terminal:
      line += "the terminal dorva itself runs on, not a serial line";
      break;
    case OpenError::lock:
      line += failure.detail;
      break;
    case OpenError::reused:
      line += "a new pseudo-terminal at a lost one's number, another program's terminal";
      break;
    case OpenError::other:
      line += std::strerror(failure.error_number);
      break;
  }
  return line;
}

termios raw_frame(const termios& base, const pc::LineSettings& settings) {
  termios t = base;
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK);
  t.c_iflag |= IGNBRK;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | data_bits_flag(settings.data_bits);
  // The 8250's "2 stop bits" is 1.5 at 5 data bits; termios knows only 1 or 2.
  if (settings.stop_bits != pc::StopBits::one) t.c_cflag |= CSTOPB;
  switch (settings.parity) {
    case pc::Parity::none:
      break;
    case pc::Parity::odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case pc::Parity::even:
      t.c_cflag |= PARENB;
      break;
    case pc::Parity::mark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case pc::Parity::space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return t;
}

namespace {

// What can be said of the path before anything is opened: what it reaches, that it is not
// dorva's own terminal, that a lost pty's number has not gone to someone else. Nothing, or why not.
std::optional<OpenFailure> look_at(const std::string& path, const OpenOptions& options,
                                   DeviceIdentity& identity) {
  std::optional<DeviceIdentity> found = identify_device(path);
  if (!found) return failure_from_errno(errno);
  identity = std::move(*found);
  if (identity.rdev != 0 && is_own_terminal(identity.rdev))
    return OpenFailure{OpenError::own_terminal, 0};
  if (options.lost && !is_device_back(*options.lost, identity))
    return OpenFailure{OpenError::reused, 0};
  return std::nullopt;
}

// The UUCP lock, before the device is opened: held by a live process, or impossible to make,
// the device is refused and stays unopened.
std::optional<OpenFailure> lock_for(const std::string& path, const OpenOptions& options,
                                    std::unique_ptr<UucpLock>& lock) {
  UucpLock::Result taken = UucpLock::take(path, options.lock_directories);
  if (taken.owner != 0) {
    OpenFailure busy{OpenError::busy, EBUSY};
    // A lock of our own PID that we made is our other port's.
    busy.held_by =
        taken.owner == getpid() ? OpenFailure::Holder::other_port : OpenFailure::Holder::lock_file;
    busy.holder = taken.owner;
    busy.holder_command = command_of(taken.owner);
    return busy;
  }
  if (!taken.problem.empty()) {
    OpenFailure refused{OpenError::lock, 0};
    refused.detail = std::move(taken.problem);
    return refused;
  }
  lock = std::move(taken.lock);
  return std::nullopt;
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path, OpenFailure& failure,
                                                 const OpenOptions& options) {
  DeviceIdentity identity;
  auto refused = [&](OpenFailure f) {
    if (f.kind == OpenError::permission) f.access = access_of(path);
    // Our own descriptor is closed by now: what has the device open is its holder.
    if (f.kind == OpenError::busy && f.held_by == OpenFailure::Holder::unknown)
      name_holder(f, identity.rdev);
    failure = std::move(f);
    return nullptr;
  };
  if (auto why = look_at(path, options, identity)) return refused(std::move(*why));
  std::unique_ptr<UucpLock> lock;
  if (auto why = lock_for(path, options, lock)) return refused(std::move(*why));
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refused(failure_from_errno(errno));
  auto give_up = [&](OpenFailure f) {
    ::close(fd);
    return refused(std::move(f));
  };
  // What was opened is what was looked at (the path may have been changed in between).
  struct stat st {};
  if (fstat(fd, &st) != 0) return give_up(failure_from_errno(errno));
  if (!S_ISCHR(st.st_mode) || !isatty(fd)) return give_up({OpenError::not_a_terminal, 0});
  if (st.st_rdev != identity.rdev) return give_up({OpenError::missing, ENODEV});
  // flock keeps out programs that honour it (and root, whom TIOCEXCL does not stop).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return give_up(failure_from_errno(errno));
  termios original{};
  if (tcgetattr(fd, &original) != 0) return give_up(failure_from_errno(errno));
  if (ioctl(fd, TIOCEXCL) != 0) return give_up(failure_from_errno(errno));
  pc::LineSettings power_on{};
  power_on.data_bits = 8;
  termios raw = raw_frame(original, power_on);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int e = errno;
    ioctl(fd, TIOCNXCL);
    return give_up(failure_from_errno(e));
  }
  tcflush(fd, TCIOFLUSH);
  return std::unique_ptr<SerialDevice>(
      new SerialDevice(fd, path, std::move(identity), original, std::move(lock)));
}

SerialDevice::SerialDevice(int fd, std::string path, DeviceIdentity identity,
                           const termios& original, std::unique_ptr<UucpLock> lock)
    : fd_(fd),
      path_(std::move(path)),
      identity_(std::move(identity)),
      original_(original),
      lock_(std::move(lock)) {
  SignalGuard::hold_device(fd_);
}

SerialDevice::~SerialDevice() {
  SignalGuard::release_device(fd_);
  // Best effort on the way out: a lost device fails these, which changes nothing.
  if (break_on_) ioctl(fd_, TIOCCBRK);
  // What the kernel still has queued gets a moment to go out, then is dropped: a far end that
  // stopped reading must not hold up the end (close() would wait for the queue to drain).
  for (int waited_ms = 0; waited_ms < 500; waited_ms += 10) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    usleep(10'000);
  }
  tcflush(fd_, TCOFLUSH);
  tcsetattr(fd_, TCSANOW, &original_);
  ioctl(fd_, TIOCNXCL);
  flock(fd_, LOCK_UN);
  ::close(fd_);
}

std::error_code SerialDevice::apply(const pc::LineSettings& settings) {
  termios before{};
  if (tcgetattr(fd_, &before) != 0) return last_error();
  termios next = raw_frame(before, settings);
  // After an exact rate the speed bits read BOTHER, which tcsetattr refuses: the frame goes with
  // the nearest standard speed (the very rate when it is one), then the exact rate follows.
  const speed_t nearest = nearest_standard_speed(settings.bits_per_second());
  if (cfsetispeed(&next, nearest) != 0 || cfsetospeed(&next, nearest) != 0) return last_error();
  if (tcsetattr(fd_, TCSANOW, &next) != 0) return last_error();
  if (auto error = set_line_speed(fd_, settings.bits_per_second())) {
    tcsetattr(fd_, TCSANOW, &before);  // the frame goes back with the rate it belonged to
    return error;
  }
  return set_break(settings.break_on);
}

std::error_code SerialDevice::set_break(bool on) {
  if (on == break_on_) return {};
  if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return last_error();
  break_on_ = on;
  return {};
}

std::error_code SerialDevice::set_modem_outputs(pc::ModemOutputs outputs) {
  if (!has_modem_lines_) return {};
  int raise = 0, lower = 0;
  (outputs.dtr ? raise : lower) |= TIOCM_DTR;
  (outputs.rts ? raise : lower) |= TIOCM_RTS;
  const std::pair<unsigned long, int> steps[] = {{TIOCMBIS, raise}, {TIOCMBIC, lower}};
  for (auto [request, bits] : steps) {
    if (bits == 0) continue;
    if (ioctl(fd_, request, &bits) != 0) {
      if (errno == ENOTTY || errno == EINVAL) {
        has_modem_lines_ = false;
        return {};
      }
      return last_error();
    }
  }
  return {};
}

}  // namespace host
