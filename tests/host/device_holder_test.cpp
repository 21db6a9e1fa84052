// A busy port names the process that holds it, however that process took it: by a UUCP lock
// file, by flock, or by TIOCEXCL (as most terminal programs take a device), and `dorva --list`
// names the same process.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/lines/serial_device.hpp"
#include "host/ports/device_list.hpp"
#include "host/ports/uucp_lock.hpp"
#include "pty_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

enum class How { lock_file, flock, tiocexcl, plain };

// Root is not kept out by TIOCEXCL: there, the holder and the program refused run as nobody, who
// may read the holder's /proc entry as its own.
void become_nobody() {
  if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(3);
  prctl(PR_SET_DUMPABLE, 1);  // a changed user leaves /proc/PID/fd to root otherwise
}

// A process by the command name "port-holder" that holds the device until the guard goes.
class PortHolder {
 public:
  PortHolder(How how, const std::string& device, const fs::path& lock_file, bool as_nobody) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      prctl(PR_SET_NAME, how == How::plain ? "port-reader" : "port-holder");
      if (as_nobody) become_nobody();
      bool held = false;
      if (how == How::lock_file) {
        if (std::FILE* f = std::fopen(lock_file.c_str(), "wx")) {
          held = std::fprintf(f, "%10d\n", static_cast<int>(getpid())) == 11;
          held = std::fclose(f) == 0 && held;
        }
      } else {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
        held = fd >= 0 && (how == How::plain   ? true
                           : how == How::flock ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                               : ioctl(fd, TIOCEXCL) == 0);
      }
      const char answer = held ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char answer = 'n';
    held_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~PortHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// What opening the device says, from this process or from one run as nobody.
std::string refusal(const std::string& device, const std::string& lock_dir, bool as_nobody) {
  const host::OpenOptions options{.lock_directories = {lock_dir}};
  if (!as_nobody) {
    host::OpenFailure failure;
    if (host::SerialDevice::open(device, failure, options)) return "opened";
    return host::describe_open_failure("COM2", device, failure);
  }
  int said[2];
  if (pipe(said) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(said[0]);
    become_nobody();
    host::OpenFailure failure;
    const std::string text = host::SerialDevice::open(device, failure, options)
                                 ? "opened"
                                 : host::describe_open_failure("COM2", device, failure);
    _exit(write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(said[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(said[0]);
  waitpid(child, nullptr, 0);
  return text;
}

TEST(BusyPort, TheRefusalAndTheListNameTheHolderWhateverItsLock) {
  struct Case {
    const char* name;
    How how;
    const char* says;
  };
  const Case cases[] = {
      {"a lock file", How::lock_file, "holds its lock file"},
      {"flock", How::flock, "has it open"},
      {"TIOCEXCL", How::tiocexcl, "has it open"},
  };
  char dir_name[] = "/tmp/dorva-holder-XXXXXX";
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  const fs::path dir = dir_name;
  const fs::path locks = dir / "lock";
  fs::create_directories(locks);
  ASSERT_EQ(chmod(locks.c_str(), 01777), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(chmod(pty.path().c_str(), 0666), 0);
    const bool as_nobody = c.how == How::tiocexcl && geteuid() == 0;
    const fs::path lock_file = locks / host::UucpLock::lock_name(pty.path());
    // Without a lock file, only the device's own claim refuses it.
    const std::string lock_dir = c.how == How::lock_file ? locks.string() : "/nonexistent/lock";
    PortHolder holder(c.how, pty.path(), lock_file, as_nobody);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(refusal(pty.path(), lock_dir, as_nobody),
              "COM2 (" + pty.path() + "): busy, in use by another program: process " +
                  std::to_string(holder.pid()) + " (port-holder) " + c.says);

    // The list, from a sysfs tree that has the pty as a device: the same process.
    const fs::path sys = dir / "sys";
    const std::string name = fs::path(pty.path()).filename();
    fs::create_directories(sys / "devices/x");
    fs::create_directories(sys / "class/tty" / name);
    fs::create_symlink(sys / "devices/x", sys / "class/tty" / name / "device");
    std::string out;
    host::print_serial_devices(
        out,
        {sys.string(), fs::path(pty.path()).parent_path().string(), "/proc", {locks.string()}});
    EXPECT_NE(out.find("in use by process " + std::to_string(holder.pid()) + " (port-holder"),
              std::string::npos)
        << out;
    fs::remove_all(sys);
    fs::remove(lock_file);
  }
  fs::remove_all(dir);
}

// A device that another process merely has open (the far end's server of a pty, a monitor)
// and a terminal program has taken by flock: the refusal names the one that took it.
TEST(BusyPort, OfTwoProcessesWithTheDeviceOpenTheOneWithItsFlockIsNamed) {
  probe::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PortHolder reader(How::plain, pty.path(), {}, false);
  ASSERT_TRUE(reader.held());
  PortHolder holder(How::flock, pty.path(), {}, false);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(refusal(pty.path(), "/nonexistent/lock", false),
            "COM2 (" + pty.path() + "): busy, in use by another program: process " +
                std::to_string(holder.pid()) + " (port-holder) has it open");
}

}  // namespace
