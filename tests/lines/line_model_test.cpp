// Every kind of line carries every byte, both ways, under any chunking and any pace: the model of
// line_model.hpp against a device on a pty, a raw TCP socket, an RFC 2217 server that mixes
// telnet commands into its data, and loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/lines/device_line.hpp"
#include "host/lines/loopback_line.hpp"
#include "host/lines/network_line.hpp"
#include "host/ports/port_wiring.hpp"
#include "tests/host/pty_fixture.hpp"
#include "tests/lines/line_model.hpp"
#include "tests/network/loopback_listener.hpp"

namespace {

using line_model::Far;
using line_model::Machine;

long write_some(int fd, const std::uint8_t* data, std::size_t n) {
  const auto w = ::write(fd, data, n);
  return w > 0 ? w : 0;
}

void read_all(int fd, std::string& got) {
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// A serial device: the line on a pty's terminal side, the far end on its master.
class PtyFar final : public Far {
 public:
  explicit PtyFar(Machine& m) {
    EXPECT_TRUE(pty_.ok());
    host::OpenFailure failure;
    auto device = host::SerialDevice::open(pty_.path(), failure);
    EXPECT_NE(device, nullptr) << failure.detail;
    line_ = std::make_unique<host::DeviceLine>(2, pty_.path(), std::move(device), m.context);
  }
  pc::SerialLine& line() override { return *line_; }
  std::size_t write(const std::uint8_t* data, std::size_t n) override {
    return static_cast<std::size_t>(write_some(pty_.master(), data, n));
  }
  void read(std::string& got) override { read_all(pty_.master(), got); }

 private:
  probe::PtyPair pty_;
  std::unique_ptr<host::DeviceLine> line_;
};

// The server's side of telnet, as much as the model needs: its data with 0xFF doubled and a
// command (NOP, or an offer of the COM-PORT-OPTION) now and then; what it reads, with the
// client's commands and subnegotiations taken out.
class TelnetServerSide {
 public:
  static std::string encode(const std::string& data, std::mt19937& random) {
    std::string wire = "\xFF\xFB\x2C";  // WILL COM-PORT-OPTION
    for (char c : data) {
      if (random() % 97 == 0) wire += "\xFF\xF1";  // NOP
      wire.push_back(c);
      if (static_cast<unsigned char>(c) == 0xFF) wire.push_back(c);
    }
    return wire;
  }
  void decode(const std::string& wire, std::string& data) {
    for (char ch : wire) {
      const auto c = static_cast<unsigned char>(ch);
      switch (state_) {
        case State::data:
          if (c == 0xFF)
            state_ = State::iac;
          else
            data.push_back(ch);
          break;
        case State::iac:
          if (c == 0xFF) {
            data.push_back(ch);
            state_ = State::data;
          } else if (c == 0xFA) {
            state_ = State::sb;
          } else if (c >= 0xFB) {
            state_ = State::option;
          } else {
            state_ = State::data;
          }
          break;
        case State::option:
          state_ = State::data;
          break;
        case State::sb:
          if (c == 0xFF) state_ = State::sb_iac;
          break;
        case State::sb_iac:
          state_ = c == 0xF0 ? State::data : State::sb;
          break;
      }
    }
  }

 private:
  enum class State { data, iac, option, sb, sb_iac } state_ = State::data;
};

// A network port: the line connects to a listener of the test's on 127.0.0.1.
class SocketFar final : public Far {
 public:
  SocketFar(Machine& m, bool rfc2217) : rfc2217_(rfc2217) {
    std::uint16_t port = 0;
    listener_ = test_net::loopback_listener(1, port);
    EXPECT_GE(listener_, 0);
    // A small window from the start, so that a server that stops reading soon stops the line.
    const int small_buffer = 8192;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
    const std::string url =
        std::string(rfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port);
    const auto spec = host::parse_port_spec(url);
    std::string error;
    auto addresses = host::resolve(spec.wiring, error);
    EXPECT_FALSE(addresses.empty()) << error;
    line_ = std::make_unique<host::NetworkLine>(2, spec.wiring, std::move(addresses), m.context);
  }
  ~SocketFar() override {
    if (server_ >= 0) close(server_);
    if (listener_ >= 0) close(listener_);
  }
  // The stream the server sends: the data as the wire carries it.
  void set_stream(const std::string& data, std::uint32_t seed) {
    std::mt19937 random(seed);
    wire_ = rfc2217_ ? TelnetServerSide::encode(data, random) : data;
    data_size_ = data.size();
  }
  pc::SerialLine& line() override { return *line_; }
  // The line's own socket, found as the one whose peer is the server's end: with a small send
  // buffer there, a server that stops reading fills the line's queue soon, not after megabytes.
  void shrink_client_send_buffer() {
    sockaddr_storage server{}, peer{};
    socklen_t server_length = sizeof server;
    getsockname(server_, reinterpret_cast<sockaddr*>(&server), &server_length);
    for (int fd = 3; fd < 1024; ++fd) {
      socklen_t length = sizeof peer;
      if (fd == server_ || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        continue;
      if (length == server_length && std::memcmp(&peer, &server, length) == 0) {
        const int small_buffer = 4096;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small_buffer, sizeof small_buffer);
        return;
      }
    }
    ADD_FAILURE() << "the line's socket was not found";
  }
  bool ready() override {
    if (server_ < 0) {
      server_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (server_ < 0) return false;
      shrink_client_send_buffer();
    }
    // The wire runs ahead of the data handed to write(): the model counts data bytes.
    while (wired_ < wire_.size()) {
      const long n =
          write_some(server_, reinterpret_cast<const std::uint8_t*>(wire_.data()) + wired_,
                     wire_.size() - wired_ < allowed_ ? wire_.size() - wired_ : allowed_);
      if (n <= 0) break;
      wired_ += static_cast<std::size_t>(n);
      allowed_ -= static_cast<std::size_t>(n);
    }
    return line_->connected();
  }
  std::size_t write(const std::uint8_t*, std::size_t n) override {
    // The server writes `n` more bytes of its wire (commands and escapes included), as the
    // kernel takes them; the data's own count is what the UART takes in the end.
    allowed_ += n;
    data_written_ += n;
    if (data_written_ >= data_size_) allowed_ = wire_.size();  // the commands' bytes too
    ready();
    return n;
  }
  void read(std::string& got) override {
    if (server_ < 0) return;
    std::string wire;
    read_all(server_, wire);
    if (rfc2217_)
      telnet_.decode(wire, got);
    else
      got += wire;
  }

 private:
  bool rfc2217_;
  int listener_ = -1;
  int server_ = -1;
  std::string wire_;
  std::size_t wired_ = 0;
  std::size_t allowed_ = 0;
  std::size_t data_size_ = 0, data_written_ = 0;
  TelnetServerSide telnet_;
  std::unique_ptr<host::NetworkLine> line_;
};

// Loopback: the far end is the UART itself, so what it sends is what it must take.
class LoopbackFar final : public Far {
 public:
  pc::SerialLine& line() override { return line_; }
  std::size_t write(const std::uint8_t*, std::size_t) override { return 0; }
  void read(std::string&) override {}
  bool loops_back() const override { return true; }

 private:
  host::LoopbackLine line_;
};

enum class Kind { device, socket, rfc2217 };

struct Case {
  Kind kind;
  std::size_t bytes;
  std::uint32_t seed;
};

class EveryLineCarriesEveryByte : public ::testing::TestWithParam<Case> {};

TEST_P(EveryLineCarriesEveryByte, BothWaysUnderRandomChunksGapsTakesAndRates) {
  const Case c = GetParam();
  Machine m;
  std::mt19937 random(c.seed);
  const std::string in = line_model::random_bytes(random, c.bytes);
  const std::string out = line_model::random_bytes(random, c.bytes);
  std::unique_ptr<Far> far;
  if (c.kind == Kind::device) {
    far = std::make_unique<PtyFar>(m);
  } else {
    auto socket = std::make_unique<SocketFar>(m, c.kind == Kind::rfc2217);
    socket->set_stream(in, c.seed);
    far = std::move(socket);
  }
  const line_model::Figures f = line_model::run(m, *far, in, out, c.seed);
  RecordProperty("steps", std::to_string(f.steps));
  std::printf("received %zu, sent %zu, steps %zu, chunks %zu, full waits %zu, rate changes %zu\n",
              f.received, f.sent, f.steps, f.chunks, f.full_waits, f.rate_changes);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EveryLineCarriesEveryByte,
    ::testing::Values(Case{Kind::device, 1 << 20, 1}, Case{Kind::device, 200'000, 2},
                      Case{Kind::socket, 1 << 20, 3}, Case{Kind::socket, 200'000, 4},
                      Case{Kind::rfc2217, 1 << 20, 5}, Case{Kind::rfc2217, 200'000, 6}),
    [](const auto& param_info) {
      const char* kind = param_info.param.kind == Kind::device   ? "Device"
                         : param_info.param.kind == Kind::socket ? "Socket"
                                                                 : "Rfc2217";
      return std::string(kind) + "Seed" + std::to_string(param_info.param.seed);
    });

TEST(LoopbackCarriesEveryByte, WhatTheUartSendsComesBackWhateverItsPace) {
  for (const std::uint32_t seed : {7u, 8u}) {
    SCOPED_TRACE(seed);
    Machine m;
    std::mt19937 random(seed);
    const std::string out = line_model::random_bytes(random, 50'000);
    LoopbackFar far;
    const line_model::Figures f = line_model::run(m, far, "", out, seed);
    EXPECT_EQ(f.received, out.size());
  }
}

}  // namespace
