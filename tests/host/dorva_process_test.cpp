// dorva as the user starts it, on a pty: what it refuses at start, --help and --version, and a
// serial device that goes away while it runs.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/lines/serial_device.hpp"
#include "host/ports/uucp_lock.hpp"
#include "process_fixture.hpp"
#include "pty_fixture.hpp"

namespace {

using probe::Child;

const std::string dorva = DORVA_EXE;
const std::string enter_alternate_screen = "\x1b[?1049h";

// Where this process holds a device's lock file as well: the process and its program, named.
std::string held_through_lock_file() {
  if (access(host::UucpLock::default_directories().front().c_str(), W_OK) != 0) return {};
  char command[64] = {};
  if (FILE* f = std::fopen("/proc/self/comm", "r")) {
    if (std::fgets(command, sizeof command, f) == nullptr) command[0] = '\0';
    std::fclose(f);
  }
  command[std::strcspn(command, "\n")] = '\0';
  return ": process " + std::to_string(getpid()) + " (" + command + ") holds its lock file";
}

TEST(DorvaStart, ANamedDeviceThatCannotBeOpenedStopsTheStartBeforeTheScreen) {
  probe::PtyPair held;
  ASSERT_TRUE(held.ok());
  host::OpenFailure failure;
  auto holder = host::SerialDevice::open(held.path(), failure);  // another program has it
  ASSERT_TRUE(holder);
  struct Case {
    std::string value, expected;
  };
  std::vector<Case> cases = {
      {"/nonexistent/ttyX", "dorva: COM1 (/nonexistent/ttyX): no such device"},
      {"/dev/null", "dorva: COM1 (/dev/null): not a serial device (not a terminal)"},
      {held.path(), "dorva: COM1 (" + held.path() + "): busy, in use by another program" +
                        held_through_lock_file()},
      {"/dev/tty", "dorva: COM1 (/dev/tty): the terminal dorva itself runs on, not a serial line"},
  };
  // Something that is not a lock file at the lock's name: refused, never run without the lock.
  probe::PtyPair blocked;
  ASSERT_TRUE(blocked.ok());
  const std::string lock_dir = host::UucpLock::default_directories().front();
  const std::string in_the_way = lock_dir + "/" + host::UucpLock::lock_name(blocked.path());
  const bool locking = access(lock_dir.c_str(), W_OK) == 0 && mkdir(in_the_way.c_str(), 0755) == 0;
  if (locking) {
    cases.push_back({blocked.path(), "dorva: COM1 (" + blocked.path() + "): " + in_the_way +
                                         " is a directory, not a lock file: remove it to use the "
                                         "device (set by DORVA_COM1)\r\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Child child(dorva, {},
                {{"TERM", "xterm-256color"}, {"DORVA_COM1", c.value}, {"DORVA_COM2", "loopback"}});
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(child.output().find(c.expected), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find(enter_alternate_screen), std::string::npos);
  }
  if (locking) rmdir(in_the_way.c_str());
}

// An ordinary user refused a device for its permissions learns who owns it, its mode and the
// fix for that device: the dialout group only where the device belongs to it.
TEST(DorvaStart, PermissionDeniedNamesTheOwnerTheModeAndTheFixThatApplies) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to hand the device to another owner";
  const char* setpriv = "/usr/bin/setpriv";
  if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "needs setpriv, to run dorva as nobody";
  probe::PtyPair device;
  ASSERT_TRUE(device.ok());
  struct Case {
    const char* group;
    mode_t mode;
    std::string says;
    bool dialout_hint;
  };
  const Case cases[] = {
      {"root", 0600, "owned by root:root, mode 0600 (only root may open it", false},
      {"dialout", 0660, "owned by root:dialout, mode 0660 (add yourself to the dialout group",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const group* g = getgrnam(c.group);
    if (g == nullptr) {
      std::printf("no group %s here: case skipped\n", c.group);
      continue;
    }
    ASSERT_EQ(chown(device.path().c_str(), 0, g->gr_gid), 0);
    ASSERT_EQ(chmod(device.path().c_str(), c.mode), 0);
    Child child(
        setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", dorva},
        {{"TERM", "xterm-256color"}, {"DORVA_COM1", "none"}, {"DORVA_COM2", device.path()}});
    EXPECT_EQ(child.wait(), 1) << child.output();
    EXPECT_NE(
        child.output().find("dorva: COM2 (" + device.path() + "): permission denied: " + c.says),
        std::string::npos)
        << child.output();
    EXPECT_EQ(child.output().find("usermod -aG dialout") != std::string::npos, c.dialout_hint)
        << child.output();
    EXPECT_EQ(child.output().find(enter_alternate_screen), std::string::npos);
  }
}

TEST(DorvaStart, RefusesWithoutATerminalBeforeOpeningAnyDevice) {
  // The device is missing too: the terminal is checked first, so it is not the complaint.
  const Child::Env env{{"TERM", "xterm-256color"}, {"DORVA_COM1", "/nonexistent/ttyX"}};
  {
    Child child(dorva, {}, env, 0);
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(child.output().find("dorva: standard input and output must be a terminal"),
              std::string::npos)
        << child.output();
    EXPECT_EQ(child.output().find("COM1"), std::string::npos);
  }
  {
    Child child(dorva, {}, {{"TERM", "no-such-terminal"}, {"DORVA_COM1", "/nonexistent/ttyX"}});
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(child.output().find("dorva: TERM=no-such-terminal names no terminal known"),
              std::string::npos)
        << child.output();
    EXPECT_EQ(child.output().find("COM1"), std::string::npos);
  }
  {
    // Known to terminfo, but with no cursor addressing or clearing: nothing could be shown.
    Child child(dorva, {}, {{"TERM", "dumb"}, {"DORVA_COM1", "/nonexistent/ttyX"}});
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(child.output().find("dorva: TERM=dumb cannot show a full screen"), std::string::npos)
        << child.output();
    EXPECT_EQ(child.output().find("COM1"), std::string::npos);
    EXPECT_EQ(child.output().find(enter_alternate_screen), std::string::npos);
  }
}

TEST(DorvaStart, ABadCommandLineSaysWhatIsWrongInOneLineBeforeTheScreen) {
  struct Case {
    std::vector<std::string> args;
    Child::Env env;
    int status;
    std::string expected;
  };
  const Child::Env term{{"TERM", "xterm-256color"}, {"DORVA_COM1", "none"}, {"DORVA_COM2", "none"}};
  auto with = [&](Child::Env extra) {
    Child::Env env = term;
    for (auto& e : extra) env.push_back(e);
    return env;
  };
  const std::string try_help = "Try 'dorva --help'.\r\n";
  // A FIFO nothing reads: the log's open waits for no reader.
  const std::string fifo = "/tmp/dorva-log-fifo-" + std::to_string(getpid());
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A stamped log cut in the middle of a line, and a file for two logs at once.
  const std::string cut = "/tmp/dorva-cut-log-" + std::to_string(getpid());
  if (FILE* f = std::fopen(cut.c_str(), "w")) {
    std::fputs("2027-01-05T05:37:21.000+01:00 # session\n2027-01-05T05:37:21.1", f);
    std::fclose(f);
  }
  const std::string raw = "/tmp/dorva-raw-log-" + std::to_string(getpid());
  if (FILE* f = std::fopen(raw.c_str(), "w")) {
    std::fputs("ATT 0 dB\r\n", f);
    std::fclose(f);
  }
  const Case cases[] = {
      {{"--bogus"}, term, 2, "dorva: unknown option --bogus\r\n" + try_help},
      {{"-b", "9600", "--device", "/dev/ttyUSB0"},
       term,
       2,
       "dorva: unknown option -b\r\n" + try_help},
      {{"--com1"}, term, 2, "dorva: --com1 needs a SPEC\r\n" + try_help},
      {{"--list", "extra"}, term, 2, "dorva: --list takes no port and no log\r\n" + try_help},
      {{"--log", fifo},
       term,
       1,
       "dorva: cannot open the log " + fifo + ": a FIFO that nothing reads"},
      {{"--com2", "rfc2217://radio"},
       term,
       2,
       "dorva: --com2: rfc2217://radio: a port number after the host is missing (HOST:PORT)"},
      {{},
       with({{"DORVA_COM2", "telnet://radio:23"}}),
       2,
       "dorva: DORVA_COM2: unknown kind of port \"telnet://\""},
      {{"--log", "/nonexistent/dir/s.log"},
       term,
       1,
       "dorva: cannot open the log /nonexistent/dir/s.log: No such file or directory"},
      {{"--com1", "rfc2217://no-such-host.invalid:2217"},
       term,
       1,
       "dorva: COM1 (rfc2217://no-such-host.invalid:2217): cannot find no-such-host.invalid"},
      {{"replay:" + cut},
       term,
       1,
       "dorva: COM2: cannot replay " + cut +
           ": line 2 is no record: no time YYYY-MM-DDTHH:MM:SS.mmm at its start (given on the "
           "command line)"},
      {{"replay:" + fifo}, term, 1, "dorva: COM2: cannot replay " + fifo + ": not a regular file"},
      {{"--log", cut, "--log-stamped", cut},
       term,
       1,
       "dorva: --log and --log-stamped name one file, " + cut},
      {{"--log-stamped", raw, "replay:" + raw},
       term,
       1,
       "dorva: the log " + raw + " is the file replay:" + raw + " plays"},
      {{"--replay-speed", "500"},
       term,
       2,
       "dorva: --replay-speed: \"500\" is not a number from 0.1 to 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Child child(dorva, c.args, c.env);
    EXPECT_EQ(child.wait(10), c.status);
    EXPECT_NE(child.output().find(c.expected), std::string::npos) << child.output();
    // A mistake is one line and where to look, not the usage that would scroll it away.
    EXPECT_EQ(child.output().find("Usage:"), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find("Try 'dorva --help'.") != std::string::npos, c.status == 2)
        << child.output();
    EXPECT_EQ(child.output().find(enter_alternate_screen), std::string::npos);
  }
  unlink(fifo.c_str());
  struct stat replayed {};
  EXPECT_EQ(stat(raw.c_str(), &replayed), 0);
  EXPECT_EQ(replayed.st_size, 10) << "the log to replay was written to";
  unlink(cut.c_str());
  unlink(raw.c_str());
}

// A failure at run time, not in what the user typed, ends with status 1: 2 is the command line's.
// Here no file descriptor is left for the signals' pipe once the terminal is checked.
TEST(DorvaStart, AFailureAtRunTimeIsStatusOneNotTheCommandLines) {
  const std::string prlimit = "/usr/bin/prlimit";
  if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
#ifdef __SANITIZE_ADDRESS__
  // Their run time makes pipes of its own to look at memory, and fails with the program.
  GTEST_SKIP() << "no descriptors to spare under the sanitizers";
#endif
  // Standard input, output and error on the pty, and one more. What the test's runner left open
  // here would take the child's descriptors: closed at its exec.
  for (int fd = 3; fd < 1024; ++fd)
    if (const int flags = fcntl(fd, F_GETFD); flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  Child child(prlimit, {"--nofile=4", dorva},
              {{"TERM", "xterm-256color"}, {"DORVA_COM1", "none"}, {"DORVA_COM2", "loopback"}});
  EXPECT_EQ(child.wait(10), 1) << child.output();
  EXPECT_NE(child.output().find("dorva: "), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("Try 'dorva --help'."), std::string::npos) << child.output();
}

TEST(DorvaStart, HelpEndsWithTheManualAndAReadmeThatExists) {
  Child help(dorva, {"--help"}, {}, 0);
  EXPECT_EQ(help.wait(), 0);
  const std::string out = help.output();
  const std::string marker = "More in man dorva";
  const auto at = out.rfind(marker);
  ASSERT_NE(at, std::string::npos) << out;
  std::string rest = out.substr(at + marker.size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '.')) rest.pop_back();
  // Run from the build tree nothing is installed beside it: the README is named, no path.
  ASSERT_EQ(rest.rfind(" and ", 0), 0u) << rest;
  if (rest != " and the README of dorva's sources") {
    EXPECT_EQ(access(rest.substr(5).c_str(), R_OK), 0) << rest.substr(5) << " does not exist";
  }
  for (const char* text : {"--com1 SPEC", "--com2 SPEC", "--log FILE", "--list",
                           "rfc2217://HOST:PORT", "socket://HOST:PORT"})
    EXPECT_NE(out.find(text), std::string::npos) << text;
}

TEST(DorvaStart, HelpAndVersionTouchNeitherScreenNorDevice) {
  const Child::Env env{{"DORVA_COM1", "/nonexistent/ttyX"}, {"DORVA_COM2", "/nonexistent/ttyY"}};
  Child help(dorva, {"ignored", "--help"}, env, 0);  // no terminal needed
  EXPECT_EQ(help.wait(), 0);
  for (const char* text : {"DORVA_COM1", "DORVA_COM2", "loopback", "sim", "none", "dialout",
                           "F2      - Change baudrate", "CtrlF1  - Info", "README"})
    EXPECT_NE(help.output().find(text), std::string::npos) << text;
  Child version(dorva, {"--version"}, env, 0);
  EXPECT_EQ(version.wait(), 0);
  EXPECT_EQ(version.output().rfind("dorva ", 0), 0u) << version.output();
}

std::string file_text(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

TEST(DorvaRun, TheSessionLogAndTheLockFileOnATerminationSignal) {
  probe::PtyPair line;
  ASSERT_TRUE(line.ok());
  char name[] = "/tmp/dorva-log-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string log = name;
  const std::string stamped = log + ".txt";
  Child child(dorva, {"--com1", "none", "--log", log, "--log-stamped", stamped, line.path()},
              {{"TERM", "xterm-256color"}, {"TZ", "UTC0"}});
  ASSERT_TRUE(child.read_until("[Port: 2]")) << child.output();
  // The device's UUCP lock file holds dorva's PID while it runs, and goes with it.
  const std::string lock_dir = host::UucpLock::default_directories().front();
  const std::string lock = lock_dir + "/" + host::UucpLock::lock_name(line.path());
  const bool locking = access(lock_dir.c_str(), W_OK) == 0;
  if (locking) {
    EXPECT_EQ(host::UucpLock::live_owner(lock), child.pid());
  }
  ASSERT_EQ(write(line.master(), "first", 5), 5);
  const auto sent = std::chrono::steady_clock::now();
  while (file_text(log) != "first" &&
         std::chrono::steady_clock::now() - sent < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(file_text(log), "first");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500));
  const std::size_t before = child.mark();
  ASSERT_EQ(write(line.master(), "\x1b[2J\xff", 5), 5);  // as received, not as displayed
  // Taken by the UART once the screen shows them: "[2J" as text, after the ESC's glyph.
  EXPECT_TRUE(child.read_until_after(before, [](std::string_view out) {
    for (auto at = out.find("[2J"); at != std::string_view::npos; at = out.find("[2J", at + 1))
      if (at > 0 && out[at - 1] != '\x1b') return true;
    return false;
  })) << child.output();
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait(), -SIGTERM);
  EXPECT_EQ(file_text(log), "first\x1b[2J\xff");
  // The stamped log holds the same, as text, with the session, its port and rate before it.
  const std::string text = file_text(stamped);
  const std::vector<std::string> records = {"+00:00 # session\n", " # port 2 " + line.path() + "\n",
                                            " # rate 19200\n", " < first\n", " < \\x1b[2J\\xff\n"};
  for (const std::string& record : records)
    EXPECT_NE(text.find(record), std::string::npos) << record << " in\n" << text;
  if (locking) {
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << lock << " left behind";
  }
  unlink(log.c_str());
  unlink(stamped.c_str());
}

TEST(DorvaRun, DeviceLostMidRunNeitherCrashesNorSpins) {
  probe::PtyPair line;
  ASSERT_TRUE(line.ok());
  // 26 rows: one below the console for the host's notices.
  Child child(dorva, {},
              {{"TERM", "xterm-256color"}, {"DORVA_COM1", "none"}, {"DORVA_COM2", line.path()}}, 26,
              80);
  ASSERT_TRUE(child.read_until("[Port: 2]")) << child.output();
  child.send("N");
  std::string sent;
  for (int i = 0; i < 100 && sent.find('N') == std::string::npos; ++i) {
    char buf[64];
    const auto n = read(line.master(), buf, sizeof buf);
    if (n > 0)
      sent.append(buf, static_cast<std::size_t>(n));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sent, "N");

  line.close_master();  // the adapter is pulled out
  EXPECT_TRUE(child.read_until("device lost")) << child.output();
  const long before = child.cpu_ticks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = child.cpu_ticks() - before;
  EXPECT_LT(used, 10) << "ticks of CPU in one idle second";  // a spinning loop uses ~100

  // Still responsive: the sign-off runs and the closing line stays under the prompt.
  child.send("\x1b");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_NE(child.output().rfind("--... ...-- DORVA.exe terminated."), std::string::npos);
}

// Bytes from the far end of `line` until `last` has come (or two seconds have passed).
std::string line_bytes_until(const probe::PtyPair& line, char last) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.find(last) == std::string::npos && std::chrono::steady_clock::now() < end) {
    char buf[64];
    const auto n = read(line.master(), buf, sizeof buf);
    if (n > 0)
      got.append(buf, static_cast<std::size_t>(n));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got;
}

// A terminal that stops reading holds nothing up: the frame it does not take waits for it, while
// keys and the line go on; once it reads again the program is there as before.
TEST(DorvaRun, ATerminalThatStopsReadingHoldsNoKeyUp) {
  probe::PtyPair line;
  ASSERT_TRUE(line.ok());
  Child child(dorva, {},
              {{"TERM", "xterm-256color"}, {"DORVA_COM1", "none"}, {"DORVA_COM2", line.path()}});
  ASSERT_TRUE(child.read_until("[Port: 2]")) << child.output();
  // Every resize redraws the whole screen (some 2 KiB), a frame at most every 16 ms: three
  // seconds of them are far more than a pty's buffers hold (some 70 KiB), and nobody reads them.
  for (int i = 0; i < 300; ++i) {
    const winsize size{static_cast<unsigned short>(24 + i % 2), 80, 0, 0};
    ioctl(child.terminal(), TIOCSWINSZ, &size);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the pace of the resizes
  }
  child.send("N");
  EXPECT_EQ(line_bytes_until(line, 'N'), "N") << "the key waited for the terminal";
  ASSERT_EQ(write(line.master(), "back", 4), 4);
  EXPECT_TRUE(child.read_until("back", 10)) << "the screen after the terminal read again";
  child.send("\x1b");
  EXPECT_EQ(child.wait(10), 0);
}

// Alt with a key that starts no escape sequence arrives as ESC and that key at once (meta sends
// escape). None of them may end dorva as ESC would: each gives its BIOS Alt code, which for most
// of these only the enhanced keyboard has and the system's bioskey(0) passes over, so nothing
// goes to the line; Alt+Space is a space. Only a real ESC ends the program.
TEST(DorvaRun, AltKeysNeverEndTheProgramOnlyEscDoes) {
  probe::PtyPair line;
  ASSERT_TRUE(line.ok());
  Child child(dorva, {},
              {{"TERM", "xterm-256color"}, {"DORVA_COM1", "none"}, {"DORVA_COM2", line.path()}});
  ASSERT_TRUE(child.read_until("[Port: 2]")) << child.output();
  struct Case {
    const char* name;
    std::string bytes;
    std::string sent;
  };
  const Case cases[] = {
      {"Alt+Enter", "\x1b\r", ""}, {"Alt+Space", "\x1b ", " "}, {"Alt+Backspace", "\x1b\x7f", ""},
      {"Alt+Tab", "\x1b\t", ""},   {"Alt+.", "\x1b.", ""},      {"Alt+/", "\x1b/", ""},
      {"Alt+n", "\x1bn", "\xb1"},  // Alt-N 0x3100: key code 0xB1, transmitted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    child.send(c.bytes);
    // A key of its own behind it, well after the ESC delay: the line shows what the Alt key sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    child.send("z");
    EXPECT_EQ(line_bytes_until(line, 'z'), c.sent + "z");
    ASSERT_FALSE(child.wait(0.05)) << "dorva ended: " << child.output();
  }
  child.send("\x1b");
  EXPECT_EQ(line_bytes_until(line, '\x1b'), "\x1b");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace

// A terminal that hangs up without a SIGHUP reaching dorva (it is not dorva's controlling
// terminal: a session of its own, as under a tracer or some wrappers): dorva ends with status 1
// instead of polling the hung-up terminal for ever.
TEST(DorvaProcess, TerminalThatHangsUpWithoutSighupEndsTheProgram) {
  int master = -1;
  int slave = -1;
  winsize size{25, 80, 0, 0};
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // the pty is no controlling terminal of this new session
    close(master);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    setenv("TERM", "xterm", 1);
    setenv("DORVA_COM1", "none", 1);
    setenv("DORVA_COM2", "none", 1);
    execl(DORVA_EXE, DORVA_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  // The first screen, then the terminal goes.
  std::string drawn;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (drawn.find("DORVA") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) drawn.append(buf, static_cast<std::size_t>(n));
    }
  }
  EXPECT_NE(drawn.find("DORVA"), std::string::npos);
  close(master);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 300 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "dorva still ran 3 s after its terminal hung up";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}
