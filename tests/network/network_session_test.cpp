// dorva whole, in tmux, on a port behind a real ser2net: F2 sets the far pty's rate, the server
// stopped and started again is reconnected with the rate applied again, every byte the far port
// sends is in the session log; and a raw socket:// port, whose settings stay local.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ser2net_fixture.hpp"
#include "tests/host/termios2_probe.hpp"
#include "tests/liveness/live_session.hpp"

namespace {

using live::Session;
using net::Ser2net;

const std::string dorva = DORVA_EXE;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// dorva with a command line, for the pane's script (which runs one program by its path).
std::string wrapper(const std::filesystem::path& dir, const std::string& args) {
  const auto path = dir / "dorva-with-args.sh";
  std::ofstream(path) << "#!/bin/sh\nexec '" << dorva << "' " << args << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

class NetworkSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Ser2net::available()) GTEST_SKIP() << "ser2net is not installed (scripts/deps test)";
    dir_ = std::filesystem::temp_directory_path() / ("dorva-net-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static bool far_rate(const Ser2net& server, unsigned rate) {
    return live::eventually([&] {
      const probe::Termios2 t = probe::read_termios2(server.master());
      return t.ospeed == rate && t.ispeed == rate;
    });
  }

  std::filesystem::path dir_;
};

TEST_F(NetworkSession, F2SetsTheFarPortAndAServerThatComesBackGetsItAgain) {
  Ser2net server(Ser2net::Mode::rfc2217);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.start());
  const auto log = dir_ / "session.log";
  Session s(wrapper(dir_, "--com1 none --log '" + log.string() + "' " + server.url()), {}, 80, 26);
  ASSERT_TRUE(s.shows("[Port: 2]")) << s.screen();

  // Every byte value the far port sends is logged as it came, before the display.
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  ASSERT_EQ(write(server.master(), bytes.data(), bytes.size()), 256);
  EXPECT_TRUE(live::eventually([&] { return read_file(log).size() >= 256; }, 3))
      << read_file(log).size() << " bytes logged";
  EXPECT_EQ(read_file(log), bytes);

  for (const char* rate : {"45", "4800", "115200"}) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(live::set_rate(s, rate)) << s.screen();
    EXPECT_TRUE(far_rate(server, static_cast<unsigned>(std::stoul(rate))));
  }

  server.stop();
  EXPECT_TRUE(s.shows("connection lost")) << s.screen();
  s.keys("F5");  // keys and the screen go on meanwhile
  EXPECT_TRUE(s.shows("[DEC/HEX]")) << s.screen();
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(s.shows("connection back", 3)) << s.screen();
  EXPECT_TRUE(far_rate(server, 115200));
  ASSERT_EQ(write(server.master(), "A", 1), 1);
  EXPECT_TRUE(s.shows(" 65 dec  41 h")) << s.screen();
  s.keys("x", true);
  std::string sent;
  EXPECT_TRUE(live::eventually([&] { return (sent += server.read_available()) == "x"; })) << sent;

  s.keys("Escape");
  EXPECT_EQ(s.status(), 0) << s.screen();
  EXPECT_EQ(read_file(log), bytes + "A");
}

TEST_F(NetworkSession, ARawSocketCarriesBytesAndKeepsTheSettingsLocal) {
  Ser2net server(Ser2net::Mode::raw);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.start());
  Session s(wrapper(dir_, "--com1 none " + server.url()), {}, 80, 26);
  ASSERT_TRUE(s.shows("[Port: 2]")) << s.screen();
  ASSERT_TRUE(live::set_rate(s, "4800")) << s.screen();
  s.keys("F5");
  ASSERT_TRUE(s.shows("[DEC/HEX]")) << s.screen();
  ASSERT_EQ(write(server.master(), "\xFF", 1), 1);
  EXPECT_TRUE(s.shows("255 dec  ff h")) << s.screen();
  s.keys("q", true);
  std::string sent;
  EXPECT_TRUE(live::eventually([&] { return (sent += server.read_available()) == "q"; })) << sent;
  EXPECT_TRUE(far_rate(server, 9600)) << "the rate stays ser2net's own";
  s.keys("Escape");
  EXPECT_EQ(s.status(), 0) << s.screen();
}

}  // namespace
