// A serial device that goes away while dorva runs and comes back at the same path: a pty behind a
// symlink (as /dev/serial/by-id names an adapter) whose master is closed and the link removed,
// then a new pty linked at the same name; and a socat link pair, killed and started again.
// dorva must stay responsive and idle while the device is gone, open it again on its own, give
// it the line settings the UART has, and leave no descriptor or memory behind per cycle. A far
// end that stops reading must not hold dorva up.
#include <asm/termbits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/host/pty_fixture.hpp"
#include "tests/host/termios2_probe.hpp"
#include "tests/liveness/live_session.hpp"

namespace {

using live::eventually;
using live::Session;

const std::string dorva = DORVA_EXE;
constexpr std::size_t notice_row = 25;  // the row below the console, in a 26-row terminal

// A pty whose terminal side is reached through `link`, as a by-id name reaches an adapter.
class LinkedPty {
 public:
  explicit LinkedPty(std::filesystem::path link) : link_(std::move(link)) { plug(); }
  void plug() {
    pty_ = std::make_unique<probe::PtyPair>();
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(pty_->path(), link_);
  }
  void unplug() {
    pty_.reset();  // the master closes: the terminal side hangs up
    std::filesystem::remove(link_);
  }
  int master() const { return pty_->master(); }
  std::string read_all() const {
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(master(), buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

 private:
  std::filesystem::path link_;
  std::unique_ptr<probe::PtyPair> pty_;
};

// The device as dorva left it for the rate and frame the UART has: raw, 8N1, exact speed.
void expect_line_settings(int fd, unsigned rate) {
  const probe::Termios2 t = probe::read_termios2(fd);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.ospeed, rate);
  EXPECT_EQ(t.ispeed, rate);
  EXPECT_EQ(t.cflag & CSIZE, static_cast<unsigned>(CS8));
  EXPECT_EQ(t.cflag & (CLOCAL | CREAD), static_cast<unsigned>(CLOCAL | CREAD));
  EXPECT_EQ(t.cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.oflag & OPOST, 0u);
  EXPECT_EQ(t.iflag & (IXON | IXOFF | ICRNL), 0u);
}

// No one holds `path`: a flock can be taken on it and the terminal is not exclusive.
bool lock_free(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int exclusive = 1;
  const bool free =
      flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0;
  close(fd);
  return free;
}

class DeviceReturn : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dorva-h8-dev-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<Session> start(const std::string& path) {
    auto s = std::make_unique<Session>(
        dorva, live::Env{{"DORVA_COM1", "none"}, {"DORVA_COM2", path}}, 80, 26);
    EXPECT_TRUE(s->shows("[Port: 2]")) << s->screen();
    return s;
  }
  static void set_rate(const Session& s, const std::string& rate) {
    ASSERT_TRUE(live::set_rate(s, rate)) << s.screen();
  }
  static bool notice(const Session& s, const std::string& text) {
    return eventually([&] { return s.row(notice_row).find(text) != std::string::npos; });
  }

  std::filesystem::path dir_;
};

TEST_F(DeviceReturn, LostDeviceIsReopenedAtItsPathWithTheUartsSettings) {
  LinkedPty device(dir_ / "by-id-adapter");
  auto s = start((dir_ / "by-id-adapter").string());
  set_rate(*s, "4800");
  expect_line_settings(device.master(), 4800);

  device.unplug();
  ASSERT_TRUE(notice(*s, "device lost")) << s->screen();
  const live::ProcessView process = s->process();
  const long before = process.cpu_ticks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(process.cpu_ticks() - before, 20) << "CPU ticks in one second without the device";
  // Keys and the screen keep working while it is gone.
  s->keys("F5");
  EXPECT_TRUE(s->shows("[DEC/HEX]")) << s->screen();

  device.plug();
  ASSERT_TRUE(notice(*s, "device back")) << s->screen();
  expect_line_settings(device.master(), 4800);
  // Both ways through the new device.
  ASSERT_EQ(write(device.master(), "A", 1), 1);
  EXPECT_TRUE(s->shows(" 65 dec  41 h")) << s->screen();
  s->keys("x", true);
  std::string sent;
  EXPECT_TRUE(eventually([&] { return (sent += device.read_all()) == "x"; })) << sent;

  s->keys("Escape");
  EXPECT_EQ(s->status(), 0);
}

TEST_F(DeviceReturn, TwentyUnplugReplugCyclesLeaveNoDescriptorOrMemoryBehind) {
  LinkedPty device(dir_ / "adapter");
  auto s = start((dir_ / "adapter").string());
  const live::ProcessView process = s->process();
  auto cycle = [&] {
    device.unplug();
    ASSERT_TRUE(notice(*s, "device lost")) << s->screen();
    device.plug();
    ASSERT_TRUE(notice(*s, "device back")) << s->screen();
  };
  cycle();  // warm-up: first-use allocations and pages
  const auto fds = process.open_fds();
  const long rss = process.rss_kib();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    cycle();
    if (HasFatalFailure()) return;
  }
  // Descriptor numbers are reused; what they point at is the device's new pty each time.
  EXPECT_EQ(process.open_fds().size(), fds.size());
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LE(process.rss_kib() - rss, 256) << "KiB grown in 20 cycles";
#else
  // AddressSanitizer's allocator keeps freed blocks and their shadow mapped, so the resident size
  // grows with every allocation, leaked or not; a leak is LeakSanitizer's, at the exit below.
  (void)rss;
#endif
  expect_line_settings(device.master(), 19200);
  s->keys("Escape");
  EXPECT_EQ(s->status(), 0);
}

// The pty behind a link goes (its far side closes) and the link stays; the kernel gives its
// number to the next pty opened, another program's terminal: dorva never takes that one, nor
// sends it a key. When the link's owner remakes the link, the device is back.
TEST_F(DeviceReturn, APtyNumberReusedIsNotTakenALinkRemadeIs) {
  const auto link = dir_ / "pty-link";
  auto lost = std::make_unique<probe::PtyPair>();
  ASSERT_TRUE(lost->ok());
  const std::string number = lost->path();
  std::filesystem::create_symlink(number, link);
  auto s = start(link.string());
  lost.reset();
  ASSERT_TRUE(notice(*s, "device lost")) << s->screen();
  // Ptys until one has the number freed (another program on the machine may take it first).
  std::vector<std::unique_ptr<probe::PtyPair>> others;
  while (others.size() < 64 && (others.empty() || others.back()->path() != number))
    others.push_back(std::make_unique<probe::PtyPair>());
  // The kernel gives a new pty the lowest number free: one taken meanwhile by another program
  // (a test running beside this one) cannot be had back, and then there is nothing to check.
  if (others.back()->path() != number)
    GTEST_SKIP() << number << " was taken by another program before this test could reuse it";
  const int reused = others.back()->master();
  const probe::Termios2 before = probe::read_termios2(reused);
  ASSERT_TRUE(before.ok);
  s->keys("x", true);
  // Over a second, four of dorva's looks at the path: the other terminal is never taken.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(s->row(notice_row).find("device back"), std::string::npos) << s->screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const probe::Termios2 after = probe::read_termios2(reused);
  EXPECT_EQ(after.lflag, before.lflag) << "the other program's terminal was changed";
  EXPECT_EQ(after.iflag, before.iflag);
  char got[16];
  EXPECT_LT(read(reused, got, sizeof got), 0) << "a key reached the other program's terminal";

  std::filesystem::remove(link);
  std::filesystem::create_symlink(number, link);  // remade by its owner
  ASSERT_TRUE(notice(*s, "device back")) << s->screen();
  s->keys("y", true);
  std::string sent;
  EXPECT_TRUE(eventually([&] {
    char buf[64];
    for (ssize_t n; (n = read(reused, buf, sizeof buf)) > 0;)
      sent.append(buf, static_cast<std::size_t>(n));
    return sent == "y";
  })) << sent;
  s->keys("Escape");
  EXPECT_EQ(s->status(), 0);
}

// A null-modem pair from socat: dorva on one end, the test on the other; socat killed (both
// links vanish) and started again (both come back).
class SocatLink {
 public:
  SocatLink(std::filesystem::path dorva_end, std::filesystem::path far_end)
      : dorva_end_(std::move(dorva_end)), far_end_(std::move(far_end)) {}
  ~SocatLink() { stop(); }
  bool start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string a = "PTY,rawer,link=" + dorva_end_.string();
      const std::string b = "PTY,rawer,link=" + far_end_.string();
      execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!eventually([&] { return exists(dorva_end_) && exists(far_end_); })) return false;
    // socat makes its links before it has finished with the terminals: on a busy machine a
    // program opening the link at once can still find it held.
    if (!eventually([&] { return lock_free(dorva_end_.string()); })) return false;
    far_ = open(far_end_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return far_ >= 0;
  }
  void stop() {
    if (far_ >= 0) close(far_);
    far_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  int far() const { return far_; }

 private:
  std::filesystem::path dorva_end_, far_end_;
  pid_t pid_ = -1;
  int far_ = -1;
};

TEST_F(DeviceReturn, SocatLinkRemovedAndCreatedAgain) {
  if (live::run("command -v socat").empty()) GTEST_SKIP() << "socat not installed";
  SocatLink link(dir_ / "ttyV0", dir_ / "ttyV1");
  ASSERT_TRUE(link.start());
  auto s = start((dir_ / "ttyV0").string());
  set_rate(*s, "1200");

  link.stop();
  ASSERT_TRUE(notice(*s, "device lost")) << s->screen();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ttyV0"));
  ASSERT_TRUE(link.start());
  ASSERT_TRUE(notice(*s, "device back")) << s->screen();
  {
    // Read back from the device itself (root is not kept out by TIOCEXCL).
    const int fd = open((dir_ / "ttyV0").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    expect_line_settings(fd, 1200);
    close(fd);
  }
  ASSERT_EQ(write(link.far(), "hi", 2), 2);
  EXPECT_TRUE(s->shows("hi")) << s->screen();
  s->keys("Escape");
  EXPECT_EQ(s->status(), 0);
}

TEST_F(DeviceReturn, FarEndThatStopsReadingNeverHoldsDorvaUp) {
  probe::PtyPair device;
  ASSERT_TRUE(device.ok());
  auto s = start(device.path());
  set_rate(*s, "115200");
  {
    // Fill what the pty can hold towards the far end, which never reads (through a second
    // opening of dorva's device: root is not kept out): every write dorva makes now finds the
    // line full.
    const int side = open(device.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(side, 0);
    const std::string block(4096, 'z');
    while (write(side, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    close(side);
  }
  // Each key sent takes the system 2 ms; these keep it sending for over half a second.
  for (int i = 0; i < 3; ++i) s->keys(std::string(100, 'k'), true);
  // Still answering keys: the help text comes up.
  s->keys("F1");
  EXPECT_TRUE(s->shows("F2      - Change baudrate")) << s->screen();
  s->keys("Escape");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(s->status(10), 0) << s->screen();
  EXPECT_LT(live::seconds_since(asked), 5.0) << "seconds from ESC to the end";
  const auto [before, after] = s->stty_around();
  EXPECT_EQ(before, after);
  EXPECT_TRUE(lock_free(device.path()));
}

}  // namespace
