// dorva whole, in tmux, on an rfc2217:// port whose server sends telnet commands and no data, as
// fast as dorva takes them: a subnegotiation that never ends, IAC NOP and nothing else, options
// turned on and off. Commands are read at the line's pace, as data is, and a request is answered
// only while it changes something: dorva stays near idle, keeps answering its keys, and sends
// the server little.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "host/telnet/telnet_codec.hpp"
#include "tests/liveness/live_session.hpp"
#include "tests/network/loopback_listener.hpp"

namespace {

using live::Session;
using namespace host::telnet;

std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int v : bytes) s.push_back(static_cast<char>(v));
  return s;
}

struct Attack {
  const char* name;
  std::string opening;  // sent once on each connection
  std::string unit;     // then sent again and again
};

// A server on 127.0.0.1 that plays one attack at every client, as fast as the client takes it,
// and counts what comes back. Its thread ends with it.
class HostileServer {
 public:
  explicit HostileServer(Attack attack) : attack_(std::move(attack)) {
    listener_ = test_net::loopback_listener(4, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  bool ok() const { return port_ > 0; }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t answered() const { return answered_; }

 private:
  void serve() {
    std::string block;
    while (block.size() < 64 * 1024) block += attack_.unit;
    int client = -1;
    std::string pending;
    std::size_t at = 0;
    while (!stop_) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {client, POLLIN | POLLOUT, 0}};
      if (poll(fds, client >= 0 ? 2 : 1, 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int next = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (next >= 0) {
          if (client >= 0) close(client);
          client = next;
          pending = attack_.opening + block;
          at = 0;
        }
        continue;
      }
      if (client < 0) continue;
      char buf[4096];
      for (ssize_t n; (n = recv(client, buf, sizeof buf, 0)) > 0;)
        answered_ += static_cast<std::uint64_t>(n);
      if (fds[1].revents & (POLLHUP | POLLERR)) {
        close(client);
        client = -1;
        continue;
      }
      if (fds[1].revents & POLLOUT) {
        const ssize_t n = send(client, pending.data() + at, pending.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
          sent_ += static_cast<std::uint64_t>(n);
          at += static_cast<std::size_t>(n);
          if (at == pending.size()) pending = block, at = 0;
        }
      }
    }
    if (client >= 0) close(client);
  }

  Attack attack_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0}, answered_{0};
};

void PrintTo(const Attack& attack, std::ostream* os) {
  *os << attack.name;
}

class HostileServerTest : public ::testing::TestWithParam<Attack> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dorva-hostile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string wrapper(const std::string& args) const {
    const auto path = dir_ / "dorva-with-args.sh";
    std::ofstream(path) << "#!/bin/sh\nexec '" << DORVA_EXE << "' " << args << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_P(HostileServerTest, CommandsWithoutDataLeaveDorvaIdleAndResponsive) {
  HostileServer server(GetParam());
  ASSERT_TRUE(server.ok());
  Session s(wrapper("--com1 none " + server.url()), {}, 80, 26);
  ASSERT_TRUE(s.shows("[Port: 2]")) << s.screen();
  // The attack is under way: past what one read takes, and past the socket buffers.
  ASSERT_TRUE(live::eventually([&] { return server.sent() > 256 * 1024; }))
      << server.sent() << " bytes sent";
  const live::ProcessView dorva = s.process();
  ASSERT_GT(dorva.pid, 0);

  // Over a few seconds of it, keys still answered: CPU near idle (a core spun is 100 ticks a
  // second; 5 % of one is 5).
  const long ticks = dorva.cpu_ticks();
  const auto start = std::chrono::steady_clock::now();
  int round = 0;
  while (live::seconds_since(start) < 3) {
    s.keys("F5");
    const char* mode = ++round % 2 == 1 ? "[DEC/HEX]" : "[ CHAR  ]";
    ASSERT_TRUE(s.shows(mode, 2)) << "no answer to F5 within 2 s: " << s.screen();
  }
  const double seconds = live::seconds_since(start);
  const double percent = static_cast<double>(dorva.cpu_ticks() - ticks) / seconds;
  EXPECT_LE(percent, 5.0) << "dorva used " << percent << " % of a core";
  // What dorva sent back is its opening, the settings once and an answer to each change the
  // server asked for until it was plainly a loop: no more whatever the server sends.
  EXPECT_LT(server.answered(), 4096u) << server.sent() << " bytes sent";

  s.keys("Escape");
  EXPECT_EQ(s.status(), 0) << s.screen();
}

const Attack attacks[] = {
    {"UnendedSubnegotiation", b({iac, sb, com_port, 107}), "no end in sight "},
    {"NopOnly", "", b({iac, nop})},
    {"Toggles", "", b({iac, will, binary,
                       iac, wont, binary,
                       iac, do_,  binary,
                       iac, dont, binary,
                       iac, do_,  com_port,
                       iac, dont, com_port,
                       iac, will, echo,
                       iac, wont, echo,
                       iac, will, suppress_go_ahead,
                       iac, wont, suppress_go_ahead})},
};

INSTANTIATE_TEST_SUITE_P(Attacks, HostileServerTest, ::testing::ValuesIn(attacks),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
