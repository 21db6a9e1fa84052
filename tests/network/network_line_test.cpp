// The network line against a real ser2net with a pty behind it: every byte value both ways, the
// UART's settings read back on the far pty, a server that goes away and comes back, and a
// server that is not there yet. The line runs on a poll loop of its own here, as the live
// machine's would drive it.
#include "host/lines/network_line.hpp"

#include "host/lines/line_context.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "ser2net_fixture.hpp"
#include "tests/host/termios2_probe.hpp"
#include "tests/network/loopback_listener.hpp"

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

// The line and what drives it, as the live machine does: the one wait over its socket and its
// hold, then the machine's scheduler (its connects and back-off) at the machine's time.
struct Driven {
  host::SteadyHostClock host;
  host::LiveClock clock{host};
  host::PollSet polls{host};
  pc::Scheduler scheduler;
  host::Notices notices;
  std::unique_ptr<host::NetworkLine> line;

  explicit Driven(const std::string& url) {
    auto spec = host::parse_port_spec(url);
    std::string error;
    auto addresses = host::resolve(spec.wiring, error);
    EXPECT_FALSE(addresses.empty()) << error;
    line = std::make_unique<host::NetworkLine>(2, spec.wiring, std::move(addresses),
                                               host::LineContext{clock, polls, scheduler, notices});
    // As a UART does when the line is attached: its power-on state, which is no programming.
    line->settings_changed(pc::LineSettings{});
  }

  void step() {
    polls.wait(std::chrono::milliseconds(5));
    clock.reach(clock.real_now());
    scheduler.run_due(clock.now());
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
  // Until the program sets the UART, the far port keeps the server's own rate.
  d.until([] { return false; }, 0.3);
  EXPECT_EQ(probe::read_termios2(server.master()).ospeed, 9600u);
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
  // Down until the back-off has reached its longest: the next connect a whole longest wait away
  // (not the end of a connect in progress, which is further).
  const auto at_longest = [&] {
    const std::optional<pc::Instant> next = d.line->next_retry();
    if (!next) return false;
    const pc::Duration wait = *next - d.clock.now();
    return wait > host::NetworkLine::longest_retry * 9 / 10 &&
           wait <= host::NetworkLine::longest_retry;
  };
  ASSERT_TRUE(d.until(at_longest, 10));
  EXPECT_FALSE(d.line->connected());
  EXPECT_EQ(d.line->take_received(d.clock.real_now()), std::nullopt);

  ASSERT_TRUE(server.start());
  ASSERT_TRUE(d.until([&] { return d.line->connected(); }));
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
  // Until three attempts have failed: the next connect 400 ms away.
  ASSERT_TRUE(d.until([&] {
    const std::optional<pc::Instant> next = d.line->next_retry();
    return next && *next - d.clock.now() > std::chrono::milliseconds(300) &&
           *next - d.clock.now() <= host::NetworkLine::longest_retry;
  }));
  EXPECT_EQ(d.notices.version(), told) << "told once, not at every attempt";
  // Bytes sent meanwhile go nowhere and hold nothing up.
  for (int i = 0; i < 100000; ++i) d.line->transmit('x', d.clock.now());
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(d.until([&] { return d.line->connected(); }, 2));
  EXPECT_TRUE(d.until([&] { return probe::read_termios2(server.master()).ospeed == 2400; }));
  EXPECT_EQ(server.read_available(), "");
}

}  // namespace

namespace {

// A telnet server played by the test: it listens on 127.0.0.1, takes one client, and sends what
// the test says, byte for byte.
class ScriptedServer {
 public:
  ScriptedServer() { listener_ = test_net::loopback_listener(1, port_); }
  ~ScriptedServer() {
    if (client_ >= 0) close(client_);
    close(listener_);
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  bool accept_client(double seconds = 5) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    client_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return client_ >= 0;
  }
  // Closes the connection of the client taken, which may connect again.
  void drop_client() {
    if (client_ >= 0) close(client_);
    client_ = -1;
    got_.clear();
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string received() {
    char buf[4096];
    for (ssize_t n; (n = recv(client_, buf, sizeof buf, 0)) > 0;)
      got_.append(buf, static_cast<std::size_t>(n));
    return got_;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
  std::string got_;
};

std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int v : bytes) s.push_back(static_cast<char>(v));
  return s;
}

TEST(NetworkLineScripted, AStormOfNegotiationNeverReachesTheDataAndModemStateDoes) {
  using namespace host::telnet;
  ScriptedServer server;
  Driven d(server.url());
  struct Uart final : pc::LineReceiver {
    int modem_changes = 0;
    void byte_offered(pc::Instant) override {}
    void modem_inputs_changed() override { ++modem_changes; }
    void line_gone() override {}
  } uart;
  d.line->connect(&uart);
  d.line->settings_changed(frame(115200));
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(d.until([&] { return d.line->connected(); }));

  std::string storm;
  for (int i = 0; i < 200; ++i)
    storm += b({iac, do_, com_port, iac, dont, com_port, iac, will, 99});
  server.send(storm + "a" + b({iac, sb, com_port, 107, 0xB0, iac, se}) + b({iac, iac}) + "\r" +
              b({iac, sb, 24, 1, 2, 3}));  // the last one never ends
  EXPECT_EQ(d.receive(3), b({'a', 0xFF, '\r'}));
  EXPECT_EQ(d.line->modem_inputs(),
            (pc::ModemInputs{.cts = true, .dsr = true, .ri = false, .dcd = true}));
  EXPECT_EQ(uart.modem_changes, 1);
  // The storm ended with DONT COM-PORT-OPTION: the user learns the settings stay here.
  EXPECT_NE(d.notices.current().find("the server takes no line settings"), std::string::npos)
      << d.notices.current();
  // What follows the unended subnegotiation is its content, not data.
  server.send("lost");
  d.until([] { return false; }, 0.2);
  EXPECT_EQ(d.line->take_received(d.clock.real_now()), std::nullopt);

  // The server never answers a setting: the line's data still goes out.
  d.line->settings_changed(frame(300));
  d.line->transmit('z', d.clock.now());
  std::string got;
  EXPECT_TRUE(d.until([&] { return (got = server.received()).find('z') != std::string::npos; }));
  d.line->connect(nullptr);
}

// Commands are read at the line's pace after a first burst, as if they took the wire: data
// behind 20 KB of IAC NOP at 115200 bit/s comes once the line would have carried them (about
// 16 KB past the burst, 1.4 s), not at once, and reading goes on by itself after each hold.
TEST(NetworkLineScripted, CommandsWithoutDataAreReadAtTheLinesPace) {
  using namespace host::telnet;
  ScriptedServer server;
  Driven d(server.url());
  d.line->settings_changed(frame(115200));
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(d.until([&] { return d.line->connected(); }));
  std::string nops;
  while (nops.size() < 20 * 1024) nops += b({iac, nop});
  const auto start = std::chrono::steady_clock::now();
  server.send(nops + "ok");
  EXPECT_EQ(d.receive(2, 5), "ok");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Past the burst and one read more, at 11,520 B/s.
  EXPECT_GT(seconds, (20.0 * 1024 - 2 * host::CommandPace::burst) / 11520);
}

TEST(NetworkLineScripted, AServerThatStopsReadingHoldsNothingUp) {
  ScriptedServer server;
  Driven d(server.url());
  ASSERT_TRUE(server.accept_client());
  ASSERT_TRUE(d.until([&] { return d.line->connected(); }));
  // Far more than the socket buffers hold: what does not fit is dropped, as on a stalled line,
  // and no call waits for the server (one that did would hang here until the test's timeout).
  for (int i = 0; i < 1'000'000; ++i) d.line->transmit('x', d.clock.now());
  d.step();
  EXPECT_TRUE(d.line->connected());
  const std::string got = server.received();
  EXPECT_GT(got.size(), 0u);
  EXPECT_EQ(got.find_first_not_of('x', got.find('x')), std::string::npos)
      << "only data after the offers";
}

// A server that accepts, sends a byte and drops: a connection that brought data but did not hold
// is one more failure, so the wait before the next connect grows (100, 200, 400 ms) instead of
// staying at the first for ever. The waits are read off the line's next attempt, not timed; the
// back-off's own instants are Reconnect's test.
TEST(NetworkLineScripted, AServerThatSendsAByteAndDropsIsTriedLessAndLessOften) {
  ScriptedServer server;
  Driven d(server.url());
  std::vector<pc::Duration> waits;
  for (int connection = 0; connection < 3; ++connection) {
    SCOPED_TRACE(connection);
    ASSERT_TRUE(d.until([&] { return server.accept_client(0); }));
    ASSERT_TRUE(d.until([&] { return d.line->connected(); }));
    // The line's offers read first: a close with them unread would reset the connection, and
    // the byte could be lost before the line takes it.
    ASSERT_TRUE(d.until([&] { return !server.received().empty(); }));
    server.send("x");
    ASSERT_EQ(d.receive(1), "x");
    server.drop_client();
    ASSERT_TRUE(d.until([&] { return !d.line->connected(); }));
    ASSERT_TRUE(d.line->next_retry());
    waits.push_back(*d.line->next_retry() - d.clock.now());
  }
  EXPECT_GT(waits[1], waits[0] * 3 / 2);
  EXPECT_GT(waits[2], waits[1] * 3 / 2);
  EXPECT_NE(d.notices.current().find("connection lost"), std::string::npos) << d.notices.current();
}

}  // namespace
