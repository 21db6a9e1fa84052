// One port, one program: while dorva holds a device, a second dorva on it (by the same path or
// by another name for it) is refused at start, before its screen, with the reason and status 1,
// and the first one's line settings stay as they were. Root is kept out by the flock (TIOCEXCL
// does not stop root); an ordinary user is kept out by TIOCEXCL already at open(). A device that
// picocom or tio holds is refused too, naming the program.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/host/process_fixture.hpp"
#include "tests/host/pty_fixture.hpp"
#include "tests/host/termios2_probe.hpp"
#include "tests/liveness/live_session.hpp"

namespace {

const std::string dorva = DORVA_EXE;

bool same_settings(const probe::Termios2& a, const probe::Termios2& b) {
  return a.ok && b.ok && a.ispeed == b.ispeed && a.ospeed == b.ospeed && a.cflag == b.cflag &&
         a.iflag == b.iflag && a.oflag == b.oflag && a.lflag == b.lflag;
}

struct Contender {
  const char* name;
  bool by_link;    // another name for the same device
  bool as_nobody;  // an unprivileged user, through setpriv
};

TEST(OnePortOneProgram, ASecondDorvaIsRefusedWithoutTouchingTheFirst) {
  probe::PtyPair device;
  ASSERT_TRUE(device.ok());
  // The unprivileged contender may open the device: only the claim keeps it out.
  ASSERT_EQ(chmod(device.path().c_str(), 0666), 0);
  const auto dir =
      std::filesystem::temp_directory_path() / ("dorva-h8-excl-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto link = dir / "ttyUSB-by-id";
  std::filesystem::create_symlink(device.path(), link);

  live::Session first(dorva, {{"DORVA_COM1", "none"}, {"DORVA_COM2", device.path()}});
  ASSERT_TRUE(first.shows("[Port: 2]")) << first.screen();
  const probe::Termios2 settings = probe::read_termios2(device.master());
  ASSERT_TRUE(settings.ok);

  const Contender contenders[] = {
      {"root, same path", false, false},
      {"root, symlink", true, false},
      {"nobody, same path", false, true},
      {"nobody, symlink", true, true},
  };
  for (const Contender& c : contenders) {
    SCOPED_TRACE(c.name);
    const std::string path = c.by_link ? link.string() : device.path();
    std::vector<std::string> args;
    std::string exe = dorva;
    if (c.as_nobody) {
      exe = "/usr/bin/setpriv";
      args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", dorva};
    }
    const auto started = std::chrono::steady_clock::now();
    probe::Child second(exe, args,
                        {{"TERM", "xterm-256color"}, {"DORVA_COM1", "none"}, {"DORVA_COM2", path}});
    EXPECT_EQ(second.wait(5), 1) << second.output();
    EXPECT_LT(live::seconds_since(started), 5.0);
    EXPECT_NE(second.output().find("dorva: COM2 (" + path + "): busy, in use by another program"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("\x1b[?1049h"), std::string::npos) << "the screen was taken";
    EXPECT_TRUE(same_settings(probe::read_termios2(device.master()), settings));
  }
  // Any other program that honours flock is kept out as well, and an ordinary user's program
  // that does not even gets no further than open().
  EXPECT_NE(std::system(("flock -n '" + device.path() + "' true").c_str()), 0);
  EXPECT_NE(std::system(("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c \": < '" +
                         device.path() + "'\" 2>/dev/null")
                            .c_str()),
            0);

  // The first one never noticed.
  ASSERT_EQ(write(device.master(), "ok", 2), 2);
  EXPECT_TRUE(first.shows("ok")) << first.screen();
  first.keys("Escape");
  EXPECT_EQ(first.status(), 0);
  // And once it has ended, the port is free for the next one.
  EXPECT_EQ(std::system(("flock -n '" + device.path() + "' true").c_str()), 0);
  EXPECT_EQ(std::system(("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c \": < '" +
                         device.path() + "'\"")
                            .c_str()),
            0);
  std::filesystem::remove_all(dir);
}

// Whether /proc/locks shows `pid` holding a flock.
bool holds_flock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access;
    long holder = 0;
    fields >> id >> kind >> mode >> access >> holder;
    if (kind == "FLOCK" && holder == pid) return true;
  }
  return false;
}

// The terminal programs run beside dorva take a device without a lock file, by flock (picocom)
// or by flock and TIOCEXCL (tio): refused all the same, naming the program.
TEST(OnePortOneProgram, APortAnotherTerminalProgramHoldsIsRefusedNamingIt) {
  int tried = 0;
  for (const std::string program : {"picocom", "tio"}) {
    SCOPED_TRACE(program);
    const std::string exe = "/usr/bin/" + program;
    if (access(exe.c_str(), X_OK) != 0) continue;
    ++tried;
    probe::PtyPair device;
    ASSERT_TRUE(device.ok());
    probe::Child peer(exe, {device.path()}, {{"TERM", "xterm-256color"}});
    // Whether it has taken the device is read from /proc/locks, not tried with a flock of our
    // own: a probe holding the lock for a moment made the program's own flock fail at start.
    const bool took = live::eventually([&] { return holds_flock(peer.pid()); }, 20);
    peer.read_until("\x01", 0.2);  // what it said, for a failure's message
    ASSERT_TRUE(took) << program << " never took the device; it said: " << peer.output();
    probe::Child second(
        dorva, {},
        {{"TERM", "xterm-256color"}, {"DORVA_COM1", "none"}, {"DORVA_COM2", device.path()}});
    EXPECT_EQ(second.wait(5), 1) << second.output();
    EXPECT_NE(second.output().find("dorva: COM2 (" + device.path() +
                                   "): busy, in use by another program: process " +
                                   std::to_string(peer.pid()) + " (" + program + ") has it open"),
              std::string::npos)
        << second.output();
  }
  if (tried == 0) GTEST_SKIP() << "neither picocom nor tio is installed (scripts/deps test)";
}

}  // namespace
