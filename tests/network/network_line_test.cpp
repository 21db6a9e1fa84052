// The network line against a real ser2net with a pty behind it: every byte value both ways, the
// UART's settings read back on the far pty, a server that goes away and comes back, and a
// server that is not there yet. The line runs on a poll loop of its own here, as the live
// machine's would drive it.
#include "host/network_line.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "ser2net_fixture.hpp"
#include "tests/host/termios2_probe.hpp"

namespace {

using net::eventually;
using net::Ser2net;

pc::LineSettings frame(std::uint32_t rate, std::uint8_t data_bits = 8,
                       pc::Parity parity = pc::Parity::none,
                       pc::StopBits stop = pc::StopBits::one) {
  return {.divisor = static_cast<std::uint16_t>(115200 / rate),
          .data_bits = data_bits,
          .parity = parity,
          .stop_bits = stop};
}

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// The line and what drives it: one poll over its socket, its pump at the machine's time.
struct Driven {
  host::LiveClock clock;
  host::Notices notices;
  host::PollSet polls;
  std::unique_ptr<host::NetworkLine> line;
  host::PollSet::Entry watch;

  explicit Driven(const std::string& url) {
    auto spec = host::parse_port_spec(url);
    std::string error;
    auto addresses = host::resolve(spec.wiring, error);
    EXPECT_FALSE(addresses.empty()) << error;
    line =
        std::make_unique<host::NetworkLine>(2, spec.wiring, std::move(addresses), clock, notices);
    watch = polls.add(*line);
  }

  void step() {
    polls.wait(std::chrono::milliseconds(5));
    clock.catch_up_to(clock.real_now());
    line->pump(clock.now());
  }
  bool until(const std::function<bool()>& condition, double seconds = 5) {
    return eventually(
        [&] {
          step();
          return condition();
        },
        seconds);
  }
  std::string receive(std::size_t n, double seconds = 5) {
    std::string got;
    until(
        [&] {
          while (auto b = line->take_received(clock.real_now()))
            got.push_back(static_cast<char>(*b));
          return got.size() >= n;
        },
        seconds);
    return got;
  }
};

class NetworkLine : public ::testing::TestWithParam<Ser2net::Mode> {
 protected:
  void SetUp() override {
    if (!Ser2net::available()) GTEST_SKIP() << "ser2net is not installed (scripts/deps test)";
  }
};

TEST_P(NetworkLine, EveryByteValueBothWays) {
  Ser2net server(GetParam());
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.start());
  Driven d(server.url());
  d.line->settings_changed(frame(115200));
  ASSERT_TRUE(d.until([&] { return d.line->connected(); })) << d.notices.current();

  const std::string bytes = all_bytes() + "\r\n\r\0\xFF\xFF\r" + std::string(1, '\0');
  for (char c : bytes) d.line->transmit(static_cast<std::uint8_t>(c), d.clock.now());
  std::string far;
  EXPECT_TRUE(d.until([&] { return (far += server.read_available()).size() >= bytes.size(); }));
  EXPECT_EQ(far, bytes);

  ASSERT_EQ(write(server.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(d.receive(bytes.size()), bytes) << "no negotiation byte among the data";
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkLine,
                         ::testing::Values(Ser2net::Mode::rfc2217, Ser2net::Mode::raw),
                         [](const auto& param_info) {
                           return param_info.param == Ser2net::Mode::rfc2217 ? "Rfc2217" : "Raw";
                         });

class Rfc2217Line : public NetworkLine {};

TEST_F(Rfc2217Line, TheUartsSettingsReachTheFarPort) {
  Ser2net server(Ser2net::Mode::rfc2217);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.start());
  Driven d(server.url());
  ASSERT_TRUE(d.until([&] { return d.line->connected(); })) << d.notices.current();
  struct Case {
    pc::LineSettings settings;
    unsigned rate, cflag;
  };
  // A pty keeps the rate, the stop bits and the parity's sense (PARODD), but always reads back 8
  // data bits without parity (the kernel forces CS8 and clears PARENB on a pty): what it keeps
  // is what is checked here; the commands for the rest are the codec's tests.
  const Case cases[] = {
      {frame(45), 45, 0},
      {frame(4800, 7, pc::Parity::mark, pc::StopBits::two), 4800, PARODD | CSTOPB},
      {frame(1200, 8, pc::Parity::space), 1200, 0},
      {frame(19200, 6, pc::Parity::even, pc::StopBits::two), 19200, CSTOPB},
      {frame(115200, 5, pc::Parity::odd), 115200, PARODD},
  };
  constexpr unsigned frame_bits = PARODD | CSTOPB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    d.line->settings_changed(c.settings);
    probe::Termios2 t;
    EXPECT_TRUE(d.until([&] {
      t = probe::read_termios2(server.master());
      return t.ospeed == c.rate && (t.cflag & frame_bits) == c.cflag;
    })) << "ospeed "
        << t.ospeed << " cflag " << std::oct << (t.cflag & frame_bits);
    EXPECT_EQ(t.ispeed, c.rate);
  }
}

TEST_F(Rfc2217Line, AServerThatComesBackIsReconnectedWithTheSettingsAgain) {
  Ser2net server(Ser2net::Mode::rfc2217);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.start());
  Driven d(server.url());
  d.line->settings_changed(frame(4800));
  ASSERT_TRUE(d.until([&] { return probe::read_termios2(server.master()).ospeed == 4800; }));

  server.stop();
  ASSERT_TRUE(d.until([&] { return !d.line->connected(); }));
  EXPECT_NE(d.notices.current().find("COM2 (" + server.url() + "): connection lost"),
            std::string::npos)
      << d.notices.current();
  // Some time down, long enough for the back-off to reach its longest.
  d.until([] { return false; }, 3);
  EXPECT_FALSE(d.line->connected());
  EXPECT_EQ(d.line->take_received(d.clock.real_now()), std::nullopt);

  ASSERT_TRUE(server.start());
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(d.until([&] { return d.line->connected(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::milliseconds(1500));
  EXPECT_NE(d.notices.current().find("connection back"), std::string::npos);
  // The server opened the pty at its own 9600: the UART's 4800 went to it again.
  EXPECT_TRUE(d.until([&] { return probe::read_termios2(server.master()).ospeed == 4800; }));
  // Both ways, and nothing else arrived meanwhile.
  d.line->transmit('k', d.clock.now());
  std::string far;
  EXPECT_TRUE(d.until([&] { return (far += server.read_available()) == "k"; })) << far;
  ASSERT_EQ(write(server.master(), "ok", 2), 2);
  EXPECT_EQ(d.receive(2), "ok");
}

TEST_F(Rfc2217Line, NoServerYetIsToldOnceAndNeverBlocks) {
  Ser2net server(Ser2net::Mode::rfc2217);
  ASSERT_TRUE(server.ok());
  Driven d(server.url());
  d.line->settings_changed(frame(2400));
  d.step();
  EXPECT_FALSE(d.line->connected());
  EXPECT_NE(d.notices.current().find("cannot connect (Connection refused), trying again"),
            std::string::npos)
      << d.notices.current();
  const auto told = d.notices.version();
  d.until([] { return false; }, 1);
  EXPECT_EQ(d.notices.version(), told) << "told once, not at every attempt";
  // Bytes sent meanwhile go nowhere and hold nothing up.
  for (int i = 0; i < 100000; ++i) d.line->transmit('x', d.clock.now());
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(d.until([&] { return d.line->connected(); }, 2));
  EXPECT_TRUE(d.until([&] { return probe::read_termios2(server.master()).ospeed == 2400; }));
  EXPECT_EQ(server.read_available(), "");
}

}  // namespace
