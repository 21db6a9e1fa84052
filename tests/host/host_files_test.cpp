// The host's own files: UUCP lock files, the session log, and the device list read from a
// sysfs tree made for the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/lines/loopback_line.hpp"
#include "host/lines/serial_device.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/host_timer.hpp"
#include "host/ports/device_list.hpp"
#include "host/ports/logged_line.hpp"
#include "host/ports/session_log.hpp"
#include "host/ports/stamped_log.hpp"
#include "host/ports/uucp_lock.hpp"
#include "pty_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Locals go in reverse order, so a lock or log declared after the directory is gone before its
// files are removed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the name it chose over the six X's, so this must be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/dorva-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  // remove_all deletes a symbolic link itself and not what it points to, so links left by a test
  // cost nothing outside the directory.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as the empty string, so only a comparison with non-empty text
// also shows that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // An existing file is cut to nothing first. The stream is a temporary, closed at the end of the
  // statement, so the text is in the file before the caller goes on.
  std::ofstream(p, std::ios::binary) << text;
}

// A process that is alive until the guard goes, by the command name "lock-holder".
class LiveProcess {
 public:
  // The child names itself, sends one byte through the pipe and then sleeps; the parent returns
  // only when that byte has come, so a test can rely on both the pid and the name.
  LiveProcess() {
    int named[2];
    if (pipe(named) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // This is the name that /proc shows as the process's comm, which the busy message is
      // expected to quote. Linux keeps 15 characters of it, and this one has 11.
      prctl(PR_SET_NAME, "lock-holder");
      // The empty literal still holds its terminating zero, which is the one byte sent.
      if (write(named[1], "", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char done;
    // With the parent's own write end closed, a child that dies before it writes gives end of file
    // here instead of a read that never returns.
    close(named[1]);
    if (read(named[0], &done, 1) != 1) pid_ = -1;  // the name is set once this returns
    close(named[0]);
  }
  ~LiveProcess() {
    kill(pid_, SIGKILL);
    // Reaping matters: a killed child that nobody waits for stays a zombie, and its pid still
    // counts as existing.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Gives a pid that belonged to a real process and no longer does. Without the waitpid the child
// would remain a zombie, and a lock with its number could still look live.
pid_t dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The text form of a lock: the number right-aligned in ten columns, then a newline. Pid 4242 gives
// six spaces, "4242" and "\n", 11 characters; the buffer has room for these and the terminating
// zero.
std::string pid_text(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// The old form is the bare bytes of the int in the machine's own order. The length is passed
// explicitly because a small pid has zero bytes in it, which would end a C string early.
std::string binary_pid(pid_t pid) {
  const int value = static_cast<int>(pid);
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST(UucpLock, TakenHeldStaleAndReleased) {
  TempDir dir;
  const std::vector<std::string> dirs{"/nonexistent/lock", dir.path().string()};
  const fs::path file = dir.path() / "LCK..ttyUSB7";
  {
    auto r = host::UucpLock::take("/dev/ttyUSB7", dirs);
    ASSERT_TRUE(r.lock);
    EXPECT_EQ(r.lock->file(), file.string());
    EXPECT_EQ(read_file(file), pid_text(getpid()));
  }
  EXPECT_FALSE(fs::exists(file)) << "released with its object";

  LiveProcess other;
  struct Case {
    const char* name;
    std::string content;
    bool refused;
  };
  const Case cases[] = {
      {"a live process's lock refuses", pid_text(other.pid()), true},
      {"a live process's lock in the old binary form refuses", binary_pid(other.pid()), true},
      {"a dead process's lock is stale", pid_text(dead_pid()), false},
      {"an empty lock is stale", "", false},
      {"a lock of no number is stale", "garbage\n", false},
      // A number pid_t cannot hold would wrap (4294967297 to process 1, init, always alive).
      {"a number past any PID is stale", "4294967297\n", false},
      {"a number just past pid_t is stale", "2147483648\n", false},
      {"no PID at or below zero", "         0\n", false},
      {"a negative number is stale", "        -7\n", false},
      {"a live PID run into junk is no PID", std::to_string(other.pid()) + "x\n", false},
      // Programs that write more after the PID, separated by a blank (the program, the user).
      {"a live PID followed by its program and user refuses",
       std::to_string(other.pid()) + " minicom root\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.content);
    auto r = host::UucpLock::take("/dev/ttyUSB7", dirs);
    EXPECT_EQ(r.lock == nullptr, c.refused);
    EXPECT_EQ(r.owner, c.refused ? other.pid() : 0);
    EXPECT_EQ(read_file(file), c.refused ? c.content : pid_text(getpid()));
    r.lock.reset();
    fs::remove(file);
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "no temporary file left behind";
}

// Both ports of one dorva on one device: the lock holds dorva's own PID, and the port that did
// not make it is refused as held by this very process and leaves the lock where it is. Only the
// object that made a lock removes it. A lock of our PID that this process did not make was left
// by an earlier process that had the same number: stale.
TEST(UucpLock, OurOwnPidIsOursOnlyWhereThisProcessMadeTheLock) {
  TempDir dir;
  const std::vector<std::string> dirs{dir.path().string()};
  const fs::path file = dir.path() / "LCK..ttyS0";
  auto first = host::UucpLock::take("/dev/ttyS0", dirs);
  ASSERT_TRUE(first.lock) << first.problem;
  {
    auto second = host::UucpLock::take("/dev/ttyS0", dirs);
    EXPECT_FALSE(second.lock);
    EXPECT_EQ(second.owner, getpid());
    EXPECT_TRUE(second.problem.empty()) << second.problem;
  }
  EXPECT_EQ(read_file(file), pid_text(getpid())) << "the other port's lock was removed";

  // Its file removed behind its back and another lock of ours made there: not the first's to
  // remove.
  fs::remove(file);
  auto remade = host::UucpLock::take("/dev/ttyS0", dirs);
  ASSERT_TRUE(remade.lock) << remade.problem;
  first.lock.reset();
  EXPECT_EQ(read_file(file), pid_text(getpid())) << "removed by an object that did not make it";
  remade.lock.reset();
  EXPECT_FALSE(fs::exists(file));

  write_file(file, pid_text(getpid()));
  auto after_a_namesake = host::UucpLock::take("/dev/ttyS0", dirs);
  EXPECT_TRUE(after_a_namesake.lock) << after_a_namesake.problem;
  after_a_namesake.lock.reset();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(UucpLock, NamesTheDeviceALinkPointsTo) {
  TempDir dir;
  write_file(dir.path() / "ttyACM3", "");
  fs::create_symlink(dir.path() / "ttyACM3", dir.path() / "usb-Board_1234-if00");
  // The lock is named after the link's target, so programs that reach one device by different
  // paths meet at the same lock file.
  EXPECT_EQ(host::UucpLock::lock_name((dir.path() / "usb-Board_1234-if00").string()),
            "LCK..ttyACM3");
  EXPECT_EQ(host::UucpLock::lock_name("/dev/ttyUSB0"), "LCK..ttyUSB0");
  // Nowhere to write a lock: none taken, nothing refused.
  auto r = host::UucpLock::take("/dev/ttyUSB0", {"/nonexistent/lock"});
  EXPECT_FALSE(r.lock);
  // Owner 0 tells this case from a refusal by a live process, which also gives no lock but reports
  // the pid.
  EXPECT_EQ(r.owner, 0);
}

// Another user plants links and files at the names a lock's temporary file could take: none is
// followed or written, what they point at stays as it was, and the lock is still taken.
TEST(UucpLock, NamesPlantedInTheLockDirectoryAreNeitherFollowedNorWritten) {
  // The files that must stay untouched live in a second directory, so the count of what is left in
  // the lock directory covers the planted names alone.
  TempDir dir, elsewhere;
  const std::vector<std::string> dirs{dir.path().string()};
  const fs::path file = dir.path() / "LCK..ttyUSB7";
  const fs::path precious = elsewhere.path() / "precious";
  const fs::path hard = elsewhere.path() / "hard";
  const fs::path nowhere = elsewhere.path() / "made-through-a-link";
  // The names an attacker can tell in advance: the temporary's of every scheme dorva has used.
  std::vector<fs::path> names{dir.path() / ("LTMP." + std::to_string(getpid()))};
  // With the pid's name above, this makes five names, and each case plants its kind of entry at
  // all of them.
  for (const char* suffix : {"XXXXXX", "000000", "aaaaaa", "AAAAAA"})
    names.push_back(dir.path() / (std::string("LTMP.") + suffix));
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas can capture nothing, so each gets all the paths and
    // leaves those it does not use unnamed.
    void (*plant)(const fs::path& at, const fs::path& precious, const fs::path& hard,
                  const fs::path& nowhere);
  };
  const Case cases[] = {
      {"a link to someone's file", [](const fs::path& at, const fs::path& p, const fs::path&,
                                      const fs::path&) { fs::create_symlink(p, at); }},
      {"a dangling link", [](const fs::path& at, const fs::path&, const fs::path&,
                             const fs::path& n) { fs::create_symlink(n, at); }},
      {"a hard link to someone's file", [](const fs::path& at, const fs::path&, const fs::path& h,
                                           const fs::path&) { fs::create_hard_link(h, at); }},
      {"a regular file", [](const fs::path& at, const fs::path&, const fs::path&,
                            const fs::path&) { write_file(at, "someone's\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written anew for each case, so a case that damaged them does not make the
    // next one fail too.
    write_file(precious, "root's secret\n");
    write_file(hard, "root's other secret\n");
    for (const fs::path& at : names) c.plant(at, precious, hard, nowhere);
    {
      auto r = host::UucpLock::take("/dev/ttyUSB7", dirs);
      ASSERT_TRUE(r.lock) << r.problem;
      EXPECT_EQ(read_file(file), pid_text(getpid()));
      // A planted hard link would show here: the file itself and its five planted names make a
      // count of 6. A temporary left linked to the lock would make it 2.
      EXPECT_EQ(fs::hard_link_count(file), 1u) << "the lock is a file of its own";
    }
    EXPECT_EQ(read_file(precious), "root's secret\n");
    EXPECT_EQ(read_file(hard), "root's other secret\n");
    // symlink_status looks at the name itself. A file here would mean that something was created
    // through the dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    // What was planted is all that is left.
    std::size_t left = 0;
    // The lock was released at the end of the block above, so its file must not be among the
    // entries. The search finds an entry that was added, and the count below finds a planted one
    // that was removed.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      ++left;
      EXPECT_NE(std::find(names.begin(), names.end(), entry.path()), names.end()) << entry.path();
    }
    EXPECT_EQ(left, names.size());
    for (const fs::path& at : names) fs::remove(at);
  }
}

// A lock that is not a regular file, or a stale lock that cannot be removed, refuses the device
// with what is in the way: there is no running without the lock.
TEST(UucpLock, WhatStandsInTheWayRefusesWithTheReason) {
  TempDir dir;
  const std::vector<std::string> dirs{dir.path().string()};
  const fs::path file = dir.path() / "LCK..ttyUSB7";
  LiveProcess other;
  struct Case {
    const char* name;
    void (*plant)(const fs::path& at, pid_t live);
    const char* problem;
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& at, pid_t) { fs::create_directory(at); },
       "is a directory, not a lock file: remove it to use the device"},
      {"a link to a live process's lock",
       [](const fs::path& at, pid_t live) {
         // The link's target is a valid lock of a live process. Were the link followed, the result
         // would be an owner's pid and not the complaint about a symbolic link.
         write_file(at.string() + ".real", pid_text(live));
         fs::create_symlink(at.string() + ".real", at);
       },
       "is a symbolic link, not a lock file: remove it to use the device"},
      {"a FIFO", [](const fs::path& at, pid_t) { mkfifo(at.c_str(), 0644); },
       "is a FIFO, not a lock file: remove it to use the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(file, other.pid());
    auto r = host::UucpLock::take("/dev/ttyUSB7", dirs);
    EXPECT_FALSE(r.lock);
    // The result must say that the device is refused, not that the caller may go on without a
    // lock.
    EXPECT_FALSE(r.unlocked());
    EXPECT_EQ(r.problem, file.string() + " " + c.problem);
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "left as it was found";
    // This removes an empty directory, a link or a FIFO alike, and of a link only the link; its
    // target goes in the next line, which does nothing in the other cases.
    fs::remove(file);
    fs::remove(file.string() + ".real");
  }
}

// Two programs that find the same stale lock at the same moment: one of them gets the device,
// never both (one removing the lock the other has just made in the stale one's place).
TEST(UucpLock, OfTwoThatFindTheSameStaleLockOnlyOneTakesIt) {
  TempDir dir;
  const fs::path file = dir.path() / "LCK..ttyUSB7";
  const std::string stale = pid_text(dead_pid());
  int both = 0, neither = 0;
  // Whether the two takers overlap is up to the scheduler, so one round proves little; many rounds
  // give the overlap many chances.
  for (int round = 0; round < 1000; ++round) {
    write_file(file, stale);
    // Each child sends a one-letter answer through results. Nothing is ever written to release:
    // closing its write end is the signal to finish.
    int results[2], release[2];
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t takers[2];
    for (pid_t& taker : takers) {
      taker = fork();
      if (taker == 0) {
        close(results[0]);
        // A child that kept its copy of this write end would never see end of file in its own read
        // below.
        close(release[1]);
        auto r = host::UucpLock::take("/dev/ttyUSB7", {dir.path().string()});
        // 'L' is a lock taken, 'o' a refusal that names a live owner, '?' neither of these; the
        // parent counts only the 'L's.
        const char got = r.lock ? 'L' : r.owner != 0 ? 'o' : '?';
        if (write(results[1], &got, 1) != 1) _exit(1);
        char end;
        // The winner has to stay alive here. If it ended early, its lock would become stale and
        // the other could rightly take it, which would count as both.
        if (read(release[0], &end, 1) < 0) _exit(1);  // held until both have answered
        // _exit runs no destructors, so the child's copy of dir does not delete the directory
        // under the parent. The winner's lock file stays too, and the parent removes it at the end
        // of the round.
        _exit(0);
      }
    }
    // With this end closed, a child that dies without an answer ends the read loop below instead
    // of blocking it.
    close(results[1]);
    close(release[0]);
    int locked = 0;
    char got;
    for (int answers = 0; answers < 2 && read(results[0], &got, 1) == 1; ++answers)
      locked += got == 'L';
    // Both children wait for this end of file, so it has to come before the waitpid calls.
    close(release[1]);
    close(results[0]);
    for (pid_t taker : takers) waitpid(taker, nullptr, 0);
    both += locked == 2;
    neither += locked == 0;
    fs::remove(file);
  }
  EXPECT_EQ(both, 0) << "rounds in which both took the lock";
  EXPECT_EQ(neither, 0) << "rounds in which neither did";
}

TEST(UucpLock, AStaleLockThatCannotBeRemovedRefuses) {
  // Root is needed to make a file that the child, under another user id, does not own, and to
  // change to that id.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to leave a lock that another user cannot remove";
  TempDir dir;
  // A lock directory as /run/lock is: everyone may write, only a file's owner may remove it.
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  const fs::path file = dir.path() / "LCK..ttyUSB7";
  const std::string stale = pid_text(dead_pid());
  write_file(file, stale);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // The group ids go first, because a process that has given up root as its user may no longer
    // change them.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    auto r = host::UucpLock::take("/dev/ttyUSB7", {dir.path().string()});
    const std::string said = r.problem;
    if (write(pipe_fds[1], said.data(), said.size()) < 0) _exit(4);
    // Exit status 0 stands for the expected refusal, without lock or owner; 1 is a lock taken, 2
    // an owner named, and 3 and 4 are failures of the set-up. A failed expectation in the child
    // would not reach the parent's test result, so it reports this way.
    _exit(r.lock ? 1 : r.owner != 0 ? 2 : 0);
  }
  close(pipe_fds[1]);
  std::string said;
  char buf[256];
  // The text may come in pieces, so it is read to end of file, which needs the parent's write end
  // closed above.
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said,
            "the stale lock file " + file.string() + " cannot be removed: Operation not permitted");
  EXPECT_EQ(read_file(file), stale);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path(), file) << "no temporary file left behind";
}

// The lock file comes first: a device whose lock a live process holds is never opened (its
// DTR is not touched), and the refusal names the process and its program.
TEST(UucpLock, ASerialDeviceWhoseLockALiveProcessHoldsIsBusyAndNotOpened) {
  const std::string lock_dir = host::UucpLock::default_directories().front();
  if (access(lock_dir.c_str(), W_OK) != 0) GTEST_SKIP() << lock_dir << " is not writable";
  probe::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const fs::path file = fs::path(lock_dir) / host::UucpLock::lock_name(pty.path());
  LiveProcess other;
  write_file(file, pid_text(other.pid()));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, pty.path().c_str(), IN_OPEN), 0);
  host::OpenFailure failure;
  EXPECT_FALSE(host::SerialDevice::open(pty.path(), failure));
  EXPECT_EQ(failure.kind, host::OpenError::busy);
  EXPECT_EQ(failure.holder, other.pid());
  EXPECT_EQ(host::describe_open_failure("COM2", pty.path(), failure),
            "COM2 (" + pty.path() + "): busy, in use by another program: process " +
                std::to_string(other.pid()) + " (lock-holder) holds its lock file");
  char event[sizeof(inotify_event) + 256];
  EXPECT_LT(read(watch, event, sizeof event), 0) << "the device was opened";
  close(watch);
  fs::remove(file);
  auto device = host::SerialDevice::open(pty.path(), failure);
  ASSERT_TRUE(device);
  EXPECT_EQ(read_file(file), pid_text(getpid())) << "the device's own lock";
  device.reset();
  EXPECT_FALSE(fs::exists(file));
}

// Port 1 asked for the device port 2 has: refused as this dorva's own, before it is opened where
// there is a lock file (once, a lock of our PID was taken for stale and removed by the refused
// port), and by the device's own claim where there is none.
TEST(UucpLock, ADeviceTheOtherPortHoldsIsRefusedAndKeepsItsLock) {
  TempDir dir;
  for (const std::string& lock_dir : {dir.path().string(), std::string("/nonexistent/lock")}) {
    SCOPED_TRACE(lock_dir);
    probe::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const host::OpenOptions options{.lock_directories = {lock_dir}};
    const fs::path file = fs::path(lock_dir) / host::UucpLock::lock_name(pty.path());
    host::OpenFailure failure;
    auto port2 = host::SerialDevice::open(pty.path(), failure, options);
    ASSERT_TRUE(port2) << host::describe_open_failure("COM2", pty.path(), failure);
    EXPECT_FALSE(host::SerialDevice::open(pty.path(), failure, options));
    EXPECT_EQ(failure.kind, host::OpenError::busy);
    EXPECT_EQ(host::describe_open_failure("COM1", pty.path(), failure),
              "COM1 (" + pty.path() + "): busy: the other port of this dorva has it");
    if (lock_dir == dir.path()) {
      EXPECT_EQ(read_file(file), pid_text(getpid())) << "port 2's lock";
    }
    port2.reset();
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(SessionLog, EveryByteAppendedAndFlushedWithinASecond) {
  TempDir dir;
  const fs::path path = dir.path() / "session.log";
  // The text already there shows that opening the log appends and does not cut the file.
  write_file(path, "before\n");
  std::string error;
  auto log = host::SessionLog::open(path.string(), error);
  ASSERT_TRUE(log) << error;
  host::ManualHostClock clock;
  // Time is the manual clock's and the timers fire only when called, so the one-second limit is
  // checked to the millisecond without waiting.
  host::TimerQueue timers(clock);
  log->attach(timers, nullptr);
  // With nothing held there is no time to flush at; the first byte appended sets one.
  EXPECT_FALSE(log->flush_due());
  std::string all;
  // Every byte value goes in, zero and line ends among them, so any translation on the way to the
  // file would show.
  for (int b = 0; b < 256; ++b) {
    log->append(static_cast<std::uint8_t>(b));
    all.push_back(static_cast<char>(b));
  }
  ASSERT_TRUE(log->flush_due());
  EXPECT_EQ(*log->flush_due() - clock.now(), std::chrono::seconds(1));
  timers.fire(clock.now() + std::chrono::milliseconds(999));
  EXPECT_EQ(read_file(path), "before\n") << "held until the timer";
  timers.fire(clock.now() + std::chrono::seconds(1));
  EXPECT_EQ(read_file(path), "before\n" + all);
  EXPECT_FALSE(log->flush_due());
  log->append('z');
  log.reset();  // the end flushes
  EXPECT_EQ(read_file(path), "before\n" + all + "z");
}

// A steady stream keeps something gathered at every moment: the write is timed from the first
// byte gathered, not from the latest, or a stream that never pauses is never written.
TEST(SessionLog, ASteadyStreamIsWrittenWithinASecondOfEachByte) {
  TempDir dir;
  const fs::path path = dir.path() / "steady.log";
  host::ManualHostClock clock;
  host::TimerQueue timers(clock);  // outlives the log, which cancels its timer at the end
  std::string error;
  auto log = host::SessionLog::open(path.string(), error);
  ASSERT_TRUE(log) << error;
  log->attach(timers, nullptr);
  std::string sent;
  std::vector<host::HostClock::TimePoint> when;
  for (int i = 0; i < 300; ++i) {  // a byte every 10 ms for 3 s
    log->append(static_cast<std::uint8_t>('a' + i % 26));
    sent.push_back(static_cast<char>('a' + i % 26));
    when.push_back(clock.now());
    clock.advance(std::chrono::milliseconds(10));
    timers.fire(clock.now());
    std::size_t due = 0;  // the bytes gathered a second ago or more
    while (due < when.size() && clock.now() - when[due] >= host::SessionLog::flush_interval) ++due;
    const std::string written = read_file(path);
    ASSERT_GE(written.size(), due) << "after " << (i + 1) * 10 << " ms";
    ASSERT_EQ(written, sent.substr(0, written.size()));
  }
}

// The log's name is opened as the kernel's protected_symlinks rule has it, whether or not the
// kernel applies it: in a sticky directory that everyone may write, a link is followed only when
// it is the user's own or the directory owner's, so nobody can point another user's log at a
// file that user may write. A link in a directory of the user's own is followed as ever.
TEST(SessionLog, ALinkOfAnotherUsersInASharedDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "a link owned by another user needs root to make";
  constexpr uid_t other = 54321;
  struct Case {
    const char* what;
    mode_t dir_mode;
    uid_t dir_owner, link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky shared directory", 01777, 0, other, false},
      {"the user's own link there", 01777, 0, 0, true},
      {"the directory owner's link there", 01777, other, other, true},
      {"another user's link in a directory not sticky", 0777, 0, other, true},
      {"another user's link in a sticky directory others cannot write", 01755, 0, other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool stamped : {false, true}) {
      SCOPED_TRACE(stamped ? "--log-stamped" : "--log");
      TempDir dir;
      const fs::path target = dir.path() / "root-only";
      write_file(target, "secret\n");
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      const fs::path shared = dir.path() / "shared";
      ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
      ASSERT_EQ(chmod(shared.c_str(), c.dir_mode), 0);
      ASSERT_EQ(chown(shared.c_str(), c.dir_owner, c.dir_owner), 0);
      const fs::path link = shared / "session.log";
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
      ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
      std::string error;
      bool opened = false;
      if (stamped) {
        auto log = host::StampedLog::open(link.string(), error);
        opened = log != nullptr;
      } else if (auto log = host::SessionLog::open(link.string(), error)) {
        opened = true;
        log->append('x');
      }
      EXPECT_EQ(opened, c.followed) << error;
      if (c.followed) continue;
      EXPECT_EQ(error, "cannot open the log " + link.string() + ": a link of another user's (uid " +
                           std::to_string(other) + ") in the shared directory " + shared.string() +
                           ", not followed");
      EXPECT_EQ(read_file(target), "secret\n");
    }
  }
}

TEST(SessionLog, AFullDiskStopsTheLogAndTellsOnce) {
  // Linux lets /dev/full be opened and fails each write with "No space left on device", so the
  // error comes up in the flush and not in the open.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string error;
  auto log = host::SessionLog::open("/dev/full", error);
  ASSERT_TRUE(log) << error;
  host::Notices notices;
  host::ManualHostClock clock;
  host::TimerQueue timers(clock);
  log->attach(timers, &notices);
  log->append('a');
  log->flush();
  EXPECT_TRUE(log->stopped());
  EXPECT_NE(notices.current().find("log /dev/full: No space left on device; the log stopped"),
            std::string::npos)
      << notices.current();
  // The version is kept to show that more bytes and another flush on a stopped log raise no second
  // notice.
  const auto version = notices.version();
  log->append('b');
  log->flush();
  EXPECT_EQ(notices.version(), version);
  EXPECT_EQ(notices.after_exit_lines().size(), 1u);
}

TEST(SessionLog, AFileThatCannotBeOpenedSaysWhy) {
  std::string error;
  EXPECT_FALSE(host::SessionLog::open("/nonexistent/dir/s.log", error));
  EXPECT_EQ(error, "cannot open the log /nonexistent/dir/s.log: No such file or directory");
}

// The log never waits: a FIFO nobody reads is refused at once (the open does not wait for a
// reader), and one whose reader stops reading ends the log at the first write that cannot go
// out, instead of holding the program up.
TEST(SessionLog, AFifoNeverHoldsTheProgramUp) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  // By POSIX, opening a FIFO for writing alone waits for a reader, unless the open is
  // non-blocking; then it fails at once.
  EXPECT_FALSE(host::SessionLog::open(fifo.string(), error));
  EXPECT_EQ(error, "cannot open the log " + fifo.string() + ": a FIFO that nothing reads");

  // The reading end is opened non-blocking too: this same thread opens the writer later, so a
  // blocking open would wait for ever.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto log = host::SessionLog::open(fifo.string(), error);
  ASSERT_TRUE(log) << error;
  host::Notices notices;
  host::ManualHostClock clock;
  host::TimerQueue timers(clock);
  log->attach(timers, &notices);
  // Far more than a pipe holds, and the reader takes none of it.
  for (std::size_t i = 0; i < 4 * host::SessionLog::buffer_capacity; ++i) log->append('x');
  log->flush();
  EXPECT_TRUE(log->stopped());
  EXPECT_NE(notices.current().find("its reader does not keep up; the log stopped there"),
            std::string::npos)
      << notices.current();
  EXPECT_EQ(notices.after_exit_lines().size(), 1u);
  ::close(reader);
}

TEST(SessionLog, ALogDeletedWhileInUseIsToldOnce) {
  TempDir dir;
  const fs::path path = dir.path() / "s.log";
  std::string error;
  auto log = host::SessionLog::open(path.string(), error);
  ASSERT_TRUE(log) << error;
  host::Notices notices;
  host::ManualHostClock clock;
  host::TimerQueue timers(clock);
  log->attach(timers, &notices);
  log->append('a');
  log->flush();
  EXPECT_FALSE(log->stopped());
  // On Linux a deleted file that is still open goes on taking writes without an error, so a failed
  // write cannot reveal this; the log has to notice the missing name in another way.
  fs::remove(path);
  // The first round may stop the log; the others check that a stopped log says nothing more.
  for (int i = 0; i < 3; ++i) {
    log->append('b');
    log->flush();
  }
  EXPECT_TRUE(log->stopped());
  EXPECT_NE(notices.current().find("deleted while in use; the log stopped there"),
            std::string::npos)
      << notices.current();
  EXPECT_EQ(notices.version(), 1u) << "told once";
  EXPECT_FALSE(fs::exists(path)) << "nothing made again in its place";
}

TEST(SessionLog, ALoggedLineLogsWhatTheUartTakesAndPassesTheRest) {
  TempDir dir;
  std::string error;
  auto log = host::SessionLog::open((dir.path() / "s.log").string(), error);
  ASSERT_TRUE(log);
  host::LoopbackLine loop;
  pc::VirtualClock machine_clock;
  host::LoggedLine line(loop, {log.get(), nullptr}, 2, machine_clock);
  pc::LineSettings settings{.divisor = 1, .data_bits = 8};
  line.settings_changed(settings);
  line.modem_outputs_changed({.dtr = true, .rts = true});
  EXPECT_TRUE(line.modem_inputs().cts) << "loopback's RTS to CTS, through the log";
  // As the UART: it hears the offers of the line behind the log.
  struct Uart final : pc::LineReceiver {
    pc::Instant offered = pc::Instant::max();
    void byte_offered(pc::Instant from) override { offered = from; }
    void modem_inputs_changed() override {}
    void line_gone() override {}
  } uart;
  line.connect(&uart);
  line.transmit(0xFF, pc::Instant{});
  line.transmit('\r', pc::Instant{});
  ASSERT_NE(uart.offered, pc::Instant::max());
  const pc::Instant later = uart.offered + std::chrono::seconds(1);
  EXPECT_EQ(line.take_received(later), 0xFF);
  EXPECT_EQ(line.take_received(later), '\r');
  EXPECT_FALSE(line.take_received(later));
  EXPECT_EQ(uart.offered, pc::Instant::max()) << "nothing more offered";
  line.connect(nullptr);
  log->flush();
  EXPECT_EQ(read_file(dir.path() / "s.log"), "\xFF\r");
}

TEST(DeviceList, SysfsTreeToOneLineADevice) {
  TempDir root;
  const fs::path sys = root.path() / "sys", dev = root.path() / "dev", locks = root.path() / "lock";
  // A USB adapter: interface with its driver, the USB device above it with its ids.
  const fs::path usb = sys / "devices/pci0/usb1/1-1";
  const fs::path tty_usb = usb / "1-1:1.0/ttyUSB0";
  // The values end in a newline, as sysfs gives them; the expected line has them without it.
  write_file(usb / "idVendor", "0403\n");
  write_file(usb / "idProduct", "6001\n");
  write_file(usb / "manufacturer", "FTDI\n");
  write_file(usb / "product", "FT232R USB UART\n");
  write_file(usb / "serial", "A6008isP\n");
  fs::create_directories(tty_usb);
  fs::create_directories(sys / "bus/usb-serial/drivers/ftdi_sio");
  // The driver's name is the last part of this link's target, here ftdi_sio.
  fs::create_symlink(sys / "bus/usb-serial/drivers/ftdi_sio", tty_usb / "driver");
  // A PC's port: the serial core's port device under the platform driver's.
  const fs::path pnp = sys / "devices/pnp0/00:00";
  fs::create_directories(pnp / "00:00:0/00:00:0.0");
  fs::create_directories(sys / "bus/pnp/drivers/serial");
  fs::create_directories(sys / "bus/serial-base/drivers/port");
  fs::create_symlink(sys / "bus/pnp/drivers/serial", pnp / "driver");
  // The nearest driver link says "port", yet the expected output says "serial": the search has to
  // pass the serial core's own driver and go on up to the platform's.
  fs::create_symlink(sys / "bus/serial-base/drivers/port", pnp / "00:00:0/00:00:0.0/driver");
  const fs::path classes = sys / "class/tty";
  fs::create_directories(classes / "ttyUSB0");
  // The search for the USB ids starts where this link leads and climbs from ttyUSB0 past the
  // interface to 1-1, where the id files are.
  fs::create_symlink(tty_usb, classes / "ttyUSB0/device");
  write_file(classes / "ttyS0/type", "4\n");
  fs::create_symlink(pnp / "00:00:0/00:00:0.0", classes / "ttyS0/device");
  write_file(classes / "ttyS1/type", "0\n");  // no UART there
  // ttyS1 shares ttyS0's device, so only its type of 0 can be what keeps it out of the list.
  fs::create_symlink(pnp / "00:00:0/00:00:0.0", classes / "ttyS1/device");
  fs::create_directories(classes / "tty1");  // a virtual terminal: no device
  fs::create_directories(dev / "serial/by-id");
  // The relative target counts from the link's own directory, so two levels up is dev and the
  // result dev/ttyUSB0. That file is never made here, so the match must not depend on its
  // existence.
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00");
  LiveProcess other;
  write_file(locks / "LCK..ttyUSB0", pid_text(other.pid()));
  // The process really calls itself lock-holder. The name minicom in the output shows that it was
  // read under the given proc root and not from the real /proc.
  write_file(root.path() / "proc" / std::to_string(other.pid()) / "comm", "minicom\n");

  const host::SystemRoots roots{
      sys.string(), dev.string(), (root.path() / "proc").string(), {locks.string()}};
  std::string out;
  EXPECT_EQ(host::print_serial_devices(out, roots), 0);
  EXPECT_EQ(out, dev.string() + "/ttyS0  driver serial  free\n" + dev.string() + "/ttyUSB0  " +
                     dev.string() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00 -> " +
                     dev.string() +
                     "/ttyUSB0  driver ftdi_sio  USB 0403:6001 FTDI FT232R USB UART serial "
                     "A6008isP  in use by process " +
                     std::to_string(other.pid()) + " (minicom, lock file)\n");

  std::string none;
  // A sys root that does not exist is no failure: the result is still 0, with a line that says
  // nothing was found.
  EXPECT_EQ(host::print_serial_devices(none, {(root.path() / "empty").string(),
                                              dev.string(),
                                              (root.path() / "proc").string(),
                                              {locks.string()}}),
            0);
  EXPECT_EQ(none, "no serial devices found\n");
}

TEST(DeviceList, AnOpenDeviceIsInUseByItsProcess) {
  // The real /proc: this process holds a pty open, which /proc shows as its fd.
  probe::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
  const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  TempDir root;
  const fs::path classes = root.path() / "sys/class/tty";
  // The class entry takes the pty's last path part and the device root its parent directory, so
  // that the two join to the real path: /dev/pts/3 would give "3" under /dev/pts.
  const std::string name = fs::path(pty.path()).filename();
  fs::create_directories(root.path() / "sys/devices/x");
  fs::create_directories(classes / name);
  fs::create_symlink(root.path() / "sys/devices/x", classes / name / "device");
  std::string out;
  // The lock directory named here is never made, so the process can only be found through its open
  // descriptors.
  host::print_serial_devices(out, {(root.path() / "sys").string(),
                                   fs::path(pty.path()).parent_path().string(),
                                   "/proc",
                                   {(root.path() / "lock").string()}});
  // Closed only after the listing, which needs the descriptor still open to find it.
  close(fd);
  EXPECT_NE(out.find("in use by process " + std::to_string(getpid())), std::string::npos) << out;
}

}  // namespace
