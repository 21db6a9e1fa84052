// The termios line on a pty pair: what the UART is programmed with, read back from the far end;
// exclusive opening; the bounded reader; a device lost while in use.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/lines/device_line.hpp"
#include "host/lines/line_context.hpp"
#include "host/lines/loopback_line.hpp"
#include "host/lines/serial_device.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/live_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "pty_fixture.hpp"
#include "termios2_probe.hpp"
#include "tests/support/line_settings.hpp"

namespace {

using pc::Parity;
using pc::StopBits;

using dorva::test::line_settings;

std::unique_ptr<host::SerialDevice> open_or_fail(const std::string& path) {
  host::OpenFailure failure;
  auto device = host::SerialDevice::open(path, failure);
  EXPECT_TRUE(device) << host::describe_open_failure("COM1", path, failure);
  return device;
}

TEST(SerialDevice, ProgrammedSettingsReadBackFromTheFarEnd) {
  struct Case {
    const char* name;
    pc::LineSettings settings;
    std::uint32_t rate;
    tcflag_t size;
    tcflag_t parity;  // PARENB | PARODD | CMSPAR as expected
    bool two_stop;
    speed_t constant;  // what other tools (stty -F) see; B0 for a rate with none: BOTHER
  };
  const Case cases[] = {
      {"19200 8N1", line_settings(6), 19200, CS8, 0, false, B19200},
      {"45 bit/s exact", line_settings(2560), 45, CS8, 0, false, B0},
      {"100 bit/s exact", line_settings(1152), 100, CS8, 0, false, B0},
      {"110 bit/s from divisor 1047", line_settings(1047), 110, CS8, 0, false, B110},
      {"115200 7E1", line_settings(1, 7, Parity::even), 115200, CS7, PARENB, false, B115200},
      {"9600 8O2", line_settings(12, 8, Parity::odd, StopBits::two), 9600, CS8, PARENB | PARODD,
       true, B9600},
      {"mark parity", line_settings(12, 7, Parity::mark), 9600, CS7, PARENB | PARODD | CMSPAR,
       false, B9600},
      {"space parity", line_settings(12, 7, Parity::space), 9600, CS7, PARENB | CMSPAR, false,
       B9600},
      {"5 data bits, 1.5 stop", line_settings(12, 5, Parity::none, StopBits::one_and_half), 9600,
       CS5, 0, true, B9600},
      {"57600 after an exact rate", line_settings(2), 57600, CS8, 0, false, B57600},
  };
  probe::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto device = open_or_fail(pty.path());
  ASSERT_TRUE(device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(device->apply(c.settings));
    // Linux answers TCGETS2 on the master with the terminal side's settings.
    const probe::Termios2 t = probe::read_termios2(pty.master());
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.ospeed, c.rate);
    EXPECT_EQ(t.ispeed, c.rate);
    // The standard constant wherever the rate has one, as stty reads it; BOTHER only otherwise.
    EXPECT_EQ(t.bother, c.constant == B0);
    if (c.constant != B0) {
      termios seen{};
      ASSERT_EQ(tcgetattr(pty.master(), &seen), 0);
      EXPECT_EQ(cfgetospeed(&seen), c.constant);
      EXPECT_EQ(cfgetispeed(&seen), c.constant);
    }
    // A Linux pty keeps CS8 and clears PARENB whatever it is asked (pty_set_termios); the rest
    // of the frame reaches it. raw_frame's data bits and parity are checked on their own below.
    EXPECT_EQ(t.cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR));
    EXPECT_EQ((t.cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ(t.cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.iflag & (IXON | IXOFF | ICRNL | INLCR), 0u);
    EXPECT_EQ(t.oflag & OPOST, 0u);
    EXPECT_EQ(t.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (termios asked for)");
    const termios t = host::raw_frame(termios{}, c.settings);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
  }
  // Break on and off, modem lines on a pty (which has none): no error either way.
  pc::LineSettings with_break = line_settings(6);
  with_break.break_on = true;
  EXPECT_FALSE(device->apply(with_break));
  EXPECT_FALSE(device->apply(line_settings(6)));
  EXPECT_FALSE(device->set_modem_outputs({true, true, false, true}));
}

TEST(SerialDevice, ClaimedExclusivelyAndPutBackOnRelease) {
  probe::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.master(), &before), 0);
  {
    auto first = open_or_fail(pty.path());
    ASSERT_TRUE(first);
    host::OpenFailure failure;
    EXPECT_FALSE(host::SerialDevice::open(pty.path(), failure));
    EXPECT_EQ(failure.kind, host::OpenError::busy);
    ASSERT_FALSE(first->apply(line_settings(2560)));
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_TRUE(open_or_fail(pty.path()));  // free again
}

TEST(SerialDevice, OpenFailuresNameThePortThePathAndTheReason) {
  struct Case {
    const char* path;
    host::OpenError kind;
    const char* reason;
  };
  const Case cases[] = {
      {"/nonexistent/ttyX", host::OpenError::missing, "no such device"},
      {"/dev/null", host::OpenError::not_a_terminal, "not a terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    host::OpenFailure failure;
    EXPECT_FALSE(host::SerialDevice::open(c.path, failure));
    EXPECT_EQ(failure.kind, c.kind);
    const std::string line = host::describe_open_failure("COM2", c.path, failure);
    EXPECT_EQ(line.rfind(std::string("COM2 (") + c.path + "): ", 0), 0u) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
  }
}

// A device that is dorva's own terminal would take its keyboard: refused before it is opened.
TEST(SerialDevice, DorvasOwnTerminalIsNotAPort) {
  probe::PtyPair own;
  ASSERT_TRUE(own.ok());
  const int terminal = ::open(own.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  const int saved_input = dup(STDIN_FILENO);
  ASSERT_GE(saved_input, 0);
  ASSERT_EQ(dup2(terminal, STDIN_FILENO), STDIN_FILENO);  // the terminal dorva runs on
  const auto link =
      std::filesystem::temp_directory_path() / ("dorva-own-terminal-" + std::to_string(getpid()));
  std::filesystem::create_symlink(own.path(), link);
  std::vector<std::string> paths{own.path(), link.string()};
  if (access("/dev/tty", F_OK) == 0) paths.push_back("/dev/tty");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    host::OpenFailure failure;
    EXPECT_FALSE(host::SerialDevice::open(path, failure));
    EXPECT_EQ(failure.kind, host::OpenError::own_terminal);
    EXPECT_EQ(host::describe_open_failure("COM2", path, failure),
              "COM2 (" + path + "): the terminal dorva itself runs on, not a serial line");
  }
  dup2(saved_input, STDIN_FILENO);
  close(saved_input);
  close(terminal);
  std::filesystem::remove(link);
  EXPECT_TRUE(open_or_fail(own.path())) << "someone else's terminal again";
}

TEST(DeviceIdentity, OnlyAPtyNumberReachedTheSameWayIsNotTheDeviceBack) {
  using host::DeviceIdentity;
  const dev_t pts3 = makedev(136, 3), pts9 = makedev(136, 9), usb0 = makedev(188, 0),
              usb1 = makedev(188, 1);
  const DeviceIdentity::Link link{1, 100, 5}, remade{1, 101, 7}, touched{1, 100, 8};
  struct Case {
    const char* name;
    DeviceIdentity lost, found;
    bool back;
  };
  const Case cases[] = {
      {"an adapter plugged in again", {usb0, false, {}}, {usb0, false, {}}, true},
      {"an adapter's link to the next number",
       {usb0, false, {link}},
       {usb1, false, {remade}},
       true},
      {"a pty's number by its own path", {pts3, true, {}}, {pts3, true, {}}, false},
      {"a pty's number through the same link", {pts3, true, {link}}, {pts3, true, {link}}, false},
      {"a link remade to a pty at that number", {pts3, true, {link}}, {pts3, true, {remade}}, true},
      {"a link changed in place", {pts3, true, {link}}, {pts3, true, {touched}}, true},
      {"a link re-pointed to another pty", {pts3, true, {link}}, {pts9, true, {remade}}, true},
      {"a link re-pointed to an adapter", {pts3, true, {link}}, {usb0, false, {remade}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::is_device_back(c.lost, c.found), c.back);
  }
  for (const auto& [rdev, pty] : {std::pair{makedev(136, 0), true},
                                  {makedev(143, 1048575), true},
                                  {makedev(3, 0), true},
                                  {makedev(4, 64), false},
                                  {makedev(188, 0), false},
                                  {makedev(5, 0), false}}) {
    SCOPED_TRACE(std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    EXPECT_EQ(host::is_pty_device(rdev), pty);
  }
}

// A pty behind a link, lost: the next pty the kernel opens takes its number, and is some other
// program's terminal: never reopened through the same link, left as it was. The link remade by
// its owner (to that very pty, or another) is the device back.
TEST(DeviceIdentity, APtyNumberReusedIsRefusedALinkRemadeIsBack) {
  const auto link =
      std::filesystem::temp_directory_path() / ("dorva-reused-pty-" + std::to_string(getpid()));
  auto lost_pty = std::make_unique<probe::PtyPair>();
  ASSERT_TRUE(lost_pty->ok());
  std::filesystem::create_symlink(lost_pty->path(), link);
  const std::string number = lost_pty->path();
  host::DeviceIdentity lost;
  {
    auto device = open_or_fail(link.string());
    ASSERT_TRUE(device);
    lost = device->identity();
  }
  EXPECT_TRUE(lost.pty);
  EXPECT_EQ(lost.links.size(), 1u);
  lost_pty.reset();
  // Ptys until one has the number freed (another program on the machine may take it first).
  std::vector<std::unique_ptr<probe::PtyPair>> others;
  while (others.size() < 64 && (others.empty() || others.back()->path() != number))
    others.push_back(std::make_unique<probe::PtyPair>());
  ASSERT_EQ(others.back()->path(), number);
  const probe::PtyPair& reused = *others.back();
  termios before{};
  ASSERT_EQ(tcgetattr(reused.master(), &before), 0);
  host::OpenFailure failure;
  const host::OpenOptions again{.lost = &lost};
  for (const std::string& path : {link.string(), number}) {
    SCOPED_TRACE(path);
    host::DeviceIdentity by_path = lost;
    if (path == number) by_path.links.clear();  // lost by its own /dev/pts name
    EXPECT_FALSE(host::SerialDevice::open(path, failure, {.lost = &by_path}));
    EXPECT_EQ(failure.kind, host::OpenError::reused);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(reused.master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "another program's terminal was changed";
  EXPECT_NE(after.c_lflag & ECHO, 0u);

  // Remade by its owner: to the pty at that number, then to another one.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(number, link);
  auto back = host::SerialDevice::open(link.string(), failure, again);
  EXPECT_TRUE(back) << host::describe_open_failure("COM2", link.string(), failure);
  back.reset();
  probe::PtyPair another;
  ASSERT_TRUE(another.ok());
  std::filesystem::remove(link);
  std::filesystem::create_symlink(another.path(), link);
  EXPECT_TRUE(host::SerialDevice::open(link.string(), failure, again));
  std::filesystem::remove(link);
}

// A device refused for its permissions: who owns it and its mode, and the fix that applies to
// it. Joining dialout (or uucp) is offered only where the device belongs to that group.
TEST(SerialDevice, PermissionDeniedSaysWhoOwnsTheDeviceAndTheFixThatApplies) {
  struct Case {
    const char* name;
    host::DeviceAccess access;
    std::string says;
  };
  const std::string path = "/dev/ttyUSB0";
  const std::string prefix = "COM1 (/dev/ttyUSB0): permission denied: ";
  const Case cases[] = {
      {"root:root 0600",
       {"root", "root", 0600},
       "owned by root:root, mode 0600 (only root may open it; to let yourself in until the device "
       "is made again: sudo chown $USER /dev/ttyUSB0)"},
      {"root:dialout 0660",
       {"root", "dialout", 0660},
       "owned by root:dialout, mode 0660 (add yourself to the dialout group: sudo usermod -aG "
       "dialout $USER, then log in again)"},
      {"root:uucp 0660",
       {"root", "uucp", 0660},
       "owned by root:uucp, mode 0660 (add yourself to the uucp group: sudo usermod -aG uucp "
       "$USER, then log in again)"},
      {"root:dialout 0600",
       {"root", "dialout", 0600},
       "owned by root:dialout, mode 0600 (the dialout group may not use it: sudo chmod g+rw "
       "/dev/ttyUSB0)"},
      {"root:plugdev 0660",
       {"root", "plugdev", 0660},
       "owned by root:plugdev, mode 0660 (add yourself to the plugdev group: sudo usermod -aG "
       "plugdev $USER, then log in again)"},
      {"alice:tty 0620 (another user's terminal)",
       {"alice", "tty", 0620},
       "owned by alice:tty, mode 0620 (only alice may open it; to let yourself in until the device "
       "is made again: sudo chown $USER /dev/ttyUSB0)"},
      {"root:root 0000",
       {"root", "root", 0},
       "owned by root:root, mode 0000 (only root may open it; to let yourself in until the device "
       "is made again: sudo chown $USER /dev/ttyUSB0 && sudo chmod u+rw /dev/ttyUSB0)"},
      {"0666 and still refused",
       {"root", "root", 0666},
       "owned by root:root, mode 0666 (everyone may use it by its mode: something else refuses it, "
       "such as a nodev mount)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::OpenFailure failure{host::OpenError::permission, EACCES};
    failure.access = c.access;
    EXPECT_EQ(host::describe_open_failure("COM1", path, failure), prefix + c.says);
  }
  // Nothing known of the device (a directory on the way may not be searched): the plain reason.
  EXPECT_EQ(host::describe_open_failure("COM1", path, {host::OpenError::permission, EACCES}),
            "COM1 (/dev/ttyUSB0): permission denied");
}

// What the live machine gives a line: its clock on a host clock the test moves, the one wait,
// the machine's scheduler and the notices.
struct Loop {
  host::ManualHostClock host;
  host::LiveClock clock{host};
  host::PollSet polls{host};
  pc::Scheduler scheduler;
  host::Notices notices;
  Loop() { host.set(host::HostClock::TimePoint{} + std::chrono::hours(1)); }
  host::LineContext context() { return {clock, polls, scheduler, notices}; }
  // One round of the idle wait for `line`: a hold after a read ends when its time has come (the
  // host clock moved there), then what the line watches is waited for, up to `timeout_ms` of
  // real time, and served.
  void serve(const host::DeviceLine& line, int timeout_ms = 100) {
    if (line.receiver().hold().armed()) {
      host.set(line.receiver().hold().due());
      polls.wait(std::chrono::milliseconds(0));
    }
    const host::FdWatch& w = line.watch();
    if (w.fd() < 0) return;
    pollfd p{w.fd(), w.events(), 0};
    poll(&p, 1, timeout_ms);
    polls.wait(std::chrono::milliseconds(0));
  }
};

// The line's reader driven the way the idle wait drives it.
struct LineHarness : Loop {
  probe::PtyPair pty;
  std::unique_ptr<host::DeviceLine> line;

  void make(bool open_now) {
    ASSERT_TRUE(pty.ok());
    std::unique_ptr<host::SerialDevice> device;
    if (open_now) device = open_or_fail(pty.path());
    line = std::make_unique<host::DeviceLine>(1, pty.path(), std::move(device), context());
  }
  void poll_line(int timeout_ms = 100) { serve(*line, timeout_ms); }
};

TEST(DeviceLine, BoundedReaderHoldsTheRestInTheKernelAndLosesNothing) {
  LineHarness h;
  h.make(true);
  h.line->settings_changed(line_settings(1));
  std::string sent;
  for (int i = 0; i < 12000; ++i) sent += static_cast<char>('a' + i % 26);
  std::size_t written = 0;
  std::string received;
  bool saw_full = false;
  for (int round = 0; round < 20000 && received.size() < sent.size(); ++round) {
    if (written < sent.size()) {
      const auto n = write(h.pty.master(), sent.data() + written, sent.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    h.poll_line(10);
    EXPECT_LE(h.line->buffered(), host::DeviceLine::receive_capacity);
    if (h.line->buffered() == host::DeviceLine::receive_capacity) {
      saw_full = true;
      // Full: the device is neither read nor polled until the UART takes a byte.
      EXPECT_EQ(h.line->watch().fd(), -1);
    }
    // The UART takes a few bytes per round, slower than they come.
    for (int k = 0; k < 200; ++k) {
      auto byte = h.line->take_received(h.clock.now());
      if (!byte) break;
      received += static_cast<char>(*byte);
    }
  }
  EXPECT_TRUE(saw_full);
  EXPECT_EQ(received, sent);
}

// After a read the device is not watched for a while: what the sender writes meanwhile stays in
// the kernel and comes with the next read, one wake-up for several of its writes. Reads that
// follow one another hold longer (a burst), one after a quiet spell only a frame interval.
TEST(DeviceLine, ReadsOfABurstComeAtMostOncePerHold) {
  LineHarness h;
  h.make(true);
  h.line->settings_changed(line_settings(1));
  ASSERT_EQ(write(h.pty.master(), "abc", 3), 3);
  for (int i = 0; i < 10 && h.line->buffered() < 3; ++i) h.poll_line();
  ASSERT_EQ(h.line->buffered(), 3u);
  const host::HostTimer& hold = h.line->receiver().hold();
  ASSERT_TRUE(hold.armed());
  const auto first_hold = hold.due();
  EXPECT_LE(first_hold - h.host.now(), host::PacedReceiver::sparse_hold);
  EXPECT_EQ(h.line->watch().events() & POLLIN, 0) << "watched for input while holding";
  EXPECT_EQ(h.line->watch().fd(), -1);
  // Three writes during the hold: one read after it takes them all.
  for (const char* piece : {"def", "ghi", "jkl"}) ASSERT_EQ(write(h.pty.master(), piece, 3), 3);
  for (int i = 0; i < 10 && h.line->buffered() < 12; ++i) h.poll_line();
  EXPECT_EQ(h.line->buffered(), 12u);
  EXPECT_GE(h.host.now(), first_hold);
  // That read came within the burst gap of the first: the hold is the burst's.
  ASSERT_TRUE(hold.armed());
  EXPECT_GT(hold.due() - h.host.now(), host::PacedReceiver::sparse_hold);
  // It may end early, at any wake after a sparse hold (a frame's): one wake-up serves both.
  EXPECT_LE(hold.earliest() - h.host.now(), host::PacedReceiver::sparse_hold);
  std::string received;
  while (auto byte = h.line->take_received(h.clock.now())) received += static_cast<char>(*byte);
  EXPECT_EQ(received, "abcdefghijkl");
}

// At the hold's end the line reads at once, in the wait where its timer fires, without a poll to
// tell it first: a burst's wake is one poll() and one read(). When nothing came meanwhile the
// read finds nothing (a raw tty reads 0 bytes, which is no hang-up) and the line watches again.
TEST(DeviceLine, AtTheHoldsEndWhatCameIsReadWithoutAPollAndNothingIsNoLoss) {
  LineHarness h;
  h.make(true);
  h.line->settings_changed(line_settings(1));
  const int fd = h.line->watch().fd();
  ASSERT_GE(fd, 0);
  const host::HostTimer& hold = h.line->receiver().hold();
  auto waiting_in_kernel = [fd] {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
  };
  auto wait_in_kernel = [&](int bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waiting_in_kernel() < bytes && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return waiting_in_kernel() >= bytes;
  };

  ASSERT_EQ(write(h.pty.master(), "abc", 3), 3);
  for (int i = 0; i < 10 && h.line->buffered() < 3; ++i) h.poll_line();
  ASSERT_EQ(h.line->buffered(), 3u);
  ASSERT_TRUE(hold.armed());
  ASSERT_EQ(write(h.pty.master(), "def", 3), 3);
  ASSERT_TRUE(wait_in_kernel(3));
  h.host.set(hold.due());
  EXPECT_TRUE(h.polls.wait(std::chrono::milliseconds(0))) << "the bytes read are the machine's";
  EXPECT_EQ(h.line->buffered(), 6u);
  EXPECT_TRUE(hold.armed()) << "a read begins the next hold";

  // The next hold ends with nothing sent meanwhile.
  h.host.set(hold.due());
  EXPECT_FALSE(h.polls.wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(h.line->dead()) << h.notices.current();
  EXPECT_EQ(h.line->watch().fd(), fd);
  EXPECT_NE(h.line->watch().events() & POLLIN, 0);
  std::string received;
  while (auto byte = h.line->take_received(h.clock.now())) received += static_cast<char>(*byte);
  EXPECT_EQ(received, "abcdef");
}

TEST(DeviceLine, TransmitsToTheFarEnd) {
  LineHarness h;
  h.make(true);
  h.line->settings_changed(line_settings(6));
  for (char c : std::string("N+\x1b")) h.line->transmit(static_cast<std::uint8_t>(c), {});
  std::string got;
  for (int i = 0; i < 50 && got.size() < 3; ++i) {
    pollfd p{h.pty.master(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    const auto n = read(h.pty.master(), buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "N+\x1b");
}

TEST(DeviceLine, DeviceLostInUseLeavesADeadLineThatIsNotPolled) {
  LineHarness h;
  h.make(true);
  h.line->settings_changed(line_settings(6));
  h.pty.close_master();  // the adapter is unplugged
  for (int i = 0; i < 10 && !h.line->dead(); ++i) h.poll_line();
  ASSERT_TRUE(h.line->dead());
  EXPECT_EQ(h.line->watch().fd(), -1);  // nothing left for poll() to report over and over
  EXPECT_NE(h.notices.current().find("device lost"), std::string::npos) << h.notices.current();
  // The UART goes on using the line: nothing arrives, what it sends is dropped, nothing breaks.
  h.line->transmit('x', {});
  h.line->settings_changed(line_settings(12));
  h.line->modem_outputs_changed({true, true, false, true});
  EXPECT_FALSE(h.line->take_received(h.clock.now()));
  EXPECT_FALSE(h.line->receiver().next_due());
  // Named by its /dev/pts path, a pty is not looked for again: the kernel gives its number to the
  // next pty opened, which is some other program's terminal.
  EXPECT_FALSE(h.line->next_retry());
  EXPECT_NE(h.notices.current().find("does not come back"), std::string::npos)
      << h.notices.current();
  probe::PtyPair next;  // likely the very number just freed
  h.scheduler.run_due(h.clock.now() + host::DeviceLine::retry_interval * 2);
  EXPECT_FALSE(h.line->open());
}

// Unplugged, then plugged in again at the same name: the line looks for it only at its retry
// deadlines (no spin, nothing in poll()), and when it is back gives it what the UART has.
TEST(DeviceLine, LostDeviceIsLookedForAtItsIntervalAndGetsTheSettingsBack) {
  const auto link =
      std::filesystem::temp_directory_path() / ("dorva-h8-line-" + std::to_string(getpid()));
  auto pty = std::make_unique<probe::PtyPair>();
  ASSERT_TRUE(pty->ok());
  std::filesystem::create_symlink(pty->path(), link);
  Loop loop;
  host::LiveClock& clock = loop.clock;
  host::Notices& notices = loop.notices;
  host::DeviceLine line(2, link.string(), open_or_fail(link.string()), loop.context());
  line.settings_changed({});
  line.settings_changed(line_settings(24));  // 4800 bit/s

  pty.reset();
  std::filesystem::remove(link);
  for (int i = 0; i < 10 && !line.dead(); ++i) loop.serve(line);
  ASSERT_TRUE(line.dead());
  EXPECT_EQ(line.watch().fd(), -1);
  ASSERT_TRUE(line.next_retry());
  const pc::Instant first = *line.next_retry();
  EXPECT_LE(first - clock.now(), host::DeviceLine::retry_interval);
  loop.scheduler.run_due(first - pc::Duration{1});  // not due: not even tried
  EXPECT_EQ(line.next_retry(), first);
  loop.scheduler.run_due(first);  // tried, still missing: the next try one interval on
  EXPECT_TRUE(line.dead());
  ASSERT_TRUE(line.next_retry());
  EXPECT_EQ(*line.next_retry(), first + host::DeviceLine::retry_interval);

  pty = std::make_unique<probe::PtyPair>();
  ASSERT_TRUE(pty->ok());
  std::filesystem::create_symlink(pty->path(), link);
  loop.scheduler.run_due(*line.next_retry());
  EXPECT_TRUE(line.open());
  EXPECT_FALSE(line.dead());
  EXPECT_FALSE(line.next_retry());
  EXPECT_NE(notices.current().find("device back"), std::string::npos) << notices.current();
  const probe::Termios2 t = probe::read_termios2(pty->master());
  EXPECT_EQ(t.ospeed, 4800u);
  EXPECT_EQ(t.ispeed, 4800u);
  std::filesystem::remove(link);
}

// Bytes the kernel kept while the process was held up are due one at a time from the last take
// on, not all at once from when they were read: the UART paces them from then, as a quiet line.
TEST(DeviceLine, BytesHeldUpByTheHostAreDueFromTheLastTake) {
  LineHarness h;
  h.make(true);
  h.line->settings_changed(line_settings(1));
  ASSERT_EQ(write(h.pty.master(), "abc", 3), 3);
  for (int i = 0; i < 10 && h.line->buffered() < 3; ++i) h.poll_line();
  ASSERT_EQ(h.line->buffered(), 3u);
  const pc::Instant read_at = *h.line->receiver().next_due();
  const pc::Instant late = read_at + std::chrono::seconds(1);
  EXPECT_EQ(h.line->take_received(late), 'a');
  EXPECT_EQ(h.line->receiver().next_due(), late);
  EXPECT_EQ(h.line->take_received(late + std::chrono::microseconds(87)), 'b');
  EXPECT_EQ(h.line->receiver().next_due(), late + std::chrono::microseconds(87));
}

TEST(DeviceLine, DefaultDeviceOpenedOnlyWhenFirstProgrammed) {
  LineHarness h;
  h.make(false);
  h.line->settings_changed({});  // the power-on state, reported when the UART is attached
  EXPECT_FALSE(h.line->open());
  {
    // Not claimed yet: another program may have it.
    auto other = open_or_fail(h.pty.path());
    EXPECT_TRUE(other);
  }
  h.line->settings_changed(line_settings(6));
  EXPECT_TRUE(h.line->open());
  EXPECT_EQ(probe::read_termios2(h.pty.master()).ospeed, 19200u);

  Loop loop;
  host::Notices& notices = loop.notices;
  host::LiveClock& clock = loop.clock;
  host::DeviceLine missing(1, "/nonexistent/ttyS0", nullptr, loop.context());
  missing.settings_changed({});
  EXPECT_TRUE(notices.after_exit_lines().empty());
  missing.settings_changed(line_settings(6));
  EXPECT_FALSE(missing.open());
  ASSERT_EQ(notices.after_exit_lines().size(), 1u);
  const std::string& line = notices.after_exit_lines()[0];
  EXPECT_NE(line.find("COM1 (/nonexistent/ttyS0)"), std::string::npos) << line;
  EXPECT_NE(line.find("DORVA_COM1"), std::string::npos) << line;
  missing.transmit('x', {});
  EXPECT_FALSE(missing.take_received(clock.now()));
}

TEST(LoopbackLine, ByteComesBackOneCharacterTimeLater) {
  host::LoopbackLine line;
  line.settings_changed(line_settings(12));  // 9600 8N1: 10 bits, 1.0416 ms
  const pc::Instant sent_at{std::chrono::milliseconds(5)};
  line.transmit('A', sent_at);
  const pc::Instant due = sent_at + line_settings(12).char_time();
  EXPECT_EQ(line.next_receive_due(), due);
  EXPECT_FALSE(line.take_received(due - pc::Duration{1}));
  EXPECT_EQ(line.take_received(due), 'A');
  EXPECT_FALSE(line.take_received(due));
}

}  // namespace
