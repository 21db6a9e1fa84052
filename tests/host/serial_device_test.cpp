// The termios line on a pty pair: what the UART is programmed with, read back from the far end;
// exclusive opening; the bounded reader; a device lost while in use.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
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
  };
  const Case cases[] = {
      {"19200 8N1", line_settings(6), 19200, CS8, 0, false},
      {"45 bit/s exact", line_settings(2560), 45, CS8, 0, false},
      {"100 bit/s exact", line_settings(1152), 100, CS8, 0, false},
      {"110 bit/s from divisor 1047", line_settings(1047), 110, CS8, 0, false},
      {"115200 7E1", line_settings(1, 7, Parity::even), 115200, CS7, PARENB, false},
      {"9600 8O2", line_settings(12, 8, Parity::odd, StopBits::two), 9600, CS8, PARENB | PARODD,
       true},
      {"mark parity", line_settings(12, 7, Parity::mark), 9600, CS7, PARENB | PARODD | CMSPAR,
       false},
      {"space parity", line_settings(12, 7, Parity::space), 9600, CS7, PARENB | CMSPAR, false},
      {"5 data bits, 1.5 stop", line_settings(12, 5, Parity::none, StopBits::one_and_half), 9600,
       CS5, 0, true},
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
