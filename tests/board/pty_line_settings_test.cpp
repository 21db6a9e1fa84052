// Reading a terminal's settings in the UART's terms: the conversion, and TCGETS2 on a pty master.
#include "host/dorva_board/pty_line_settings.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how terminal settings turn into UART settings and whether they can be read from the far
// end of a pty. The table test converts hand-made frames and needs no terminal. The fixture opens
// a new pty pair for a test, which sets the terminal side through slave_ and reads it back through
// master_. The last test uses a descriptor that is no terminal.
struct Case {
  const char* name;
  host::TermiosFrame frame;
  std::uint16_t divisor;
  std::uint8_t data_bits;
  pc::Parity parity;
  pc::StopBits stop_bits;
};

TEST(PtyLineSettings, TermiosFramesAsTheUartWouldBeProgrammed) {
  // Exact divisors are 115200 / speed: 9600 gives 12, 45 gives 2560. 19000 gives 6.06 and 20000
  // gives 5.76; rounding to nearest would make both 6, so 7 and 5 are expected instead. 230400
  // would give one half and stays at 1, while speed 0 gives 0.
  const std::vector<Case> cases = {
      {"19200 8N1", {19200, CS8}, 6, 8, pc::Parity::none, pc::StopBits::one},
      {"9600 7E1", {9600, CS7 | PARENB}, 12, 7, pc::Parity::even, pc::StopBits::one},
      {"300 8O2",
       {300, CS8 | PARENB | PARODD | CSTOPB},
       384,
       8,
       pc::Parity::odd,
       pc::StopBits::two},
      {"45 5N1.5", {45, CS5 | CSTOPB}, 2560, 5, pc::Parity::none, pc::StopBits::one_and_half},
      {"mark", {19200, CS8 | PARENB | CMSPAR | PARODD}, 6, 8, pc::Parity::mark, pc::StopBits::one},
      {"space", {19200, CS6 | PARENB | CMSPAR}, 6, 6, pc::Parity::space, pc::StopBits::one},
      // Rates no divisor gives: near 19200 is still not 19200.
      {"19000", {19000, CS8}, 7, 8, pc::Parity::none, pc::StopBits::one},
      {"20000", {20000, CS8}, 5, 8, pc::Parity::none, pc::StopBits::one},
      {"230400", {230400, CS8}, 1, 8, pc::Parity::none, pc::StopBits::one},
      {"hung up", {0, CS8}, 0, 8, pc::Parity::none, pc::StopBits::one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pc::LineSettings s = host::line_settings_from_termios(c.frame);
    EXPECT_EQ(s.divisor, c.divisor);
    EXPECT_EQ(s.data_bits, c.data_bits);
    // CMSPAR makes the parity bit a fixed one: mark with PARODD, space without it.
    EXPECT_EQ(s.parity, c.parity);
    // CSTOPB means one and a half stop bits with five data bits, but two with eight.
    EXPECT_EQ(s.stop_bits, c.stop_bits);
  }
}

class PtyPairTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs.
  void SetUp() override { ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  // -1 marks a descriptor that was not opened, so TearDown leaves it alone; 0 would be a valid
  // one.
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PtyPairTest, TheMasterReadsWhatTheTerminalSideSet) {
  termios t{};
  ASSERT_EQ(::tcgetattr(slave_, &t), 0);
  ::cfmakeraw(&t);
  // Two stop bits and 9600 differ from a fresh Linux pty's one stop bit and 38400, so defaults
  // cannot pass the checks below.
  t.c_cflag |= CSTOPB;
  ASSERT_EQ(::cfsetspeed(&t, B9600), 0);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);

  const auto frame = host::read_termios_frame(master_);
  ASSERT_TRUE(frame.has_value());
  const pc::LineSettings s = host::line_settings_from_termios(*frame);
  EXPECT_EQ(s.bits_per_second(), 9600u);
  EXPECT_EQ(s.stop_bits, pc::StopBits::two);
  // The pty driver holds no data bits or parity of its own: always 8, none.
  EXPECT_EQ(s.data_bits, 8);
}

TEST_F(PtyPairTest, RawAtAnyRateThroughBother) {
  // The call returns an error, which is false on success. 45 has no B constant, so cfsetspeed's
  // usual constants could not express it.
  ASSERT_FALSE(host::set_raw_8n1(slave_, 45));
  const auto frame = host::read_termios_frame(master_);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->speed, 45u);
  EXPECT_EQ(host::line_settings_from_termios(*frame).divisor, 2560);

  termios t{};
  ASSERT_EQ(::tcgetattr(slave_, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
}

TEST(PtyLineSettings, AFailedIoctlReadsAsNothing) {
  // /dev/null opens for reading and writing but is no terminal, so terminal ioctls on it fail.
  const int fd = ::open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(host::read_termios_frame(fd).has_value());
  EXPECT_TRUE(static_cast<bool>(host::set_raw_8n1(fd, 19200)));
  ::close(fd);
}

}  // namespace
