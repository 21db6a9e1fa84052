#include "host/lines/network_line.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

std::vector<NetworkAddress> resolve(const PortWiring& wiring, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(wiring.port);
  const int rc = getaddrinfo(wiring.host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // Without a configured address AI_ADDRCONFIG hides even the loopback ones: ask again.
    hints.ai_flags = 0;
    if (getaddrinfo(wiring.host.c_str(), service.c_str(), &hints, &found) != 0) {
      error = "cannot find " + wiring.host + " (" + gai_strerror(rc) + ")";
      return {};
    }
  }
  std::vector<NetworkAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    NetworkAddress n;
    n.length = static_cast<socklen_t>(std::min<std::size_t>(a->ai_addrlen, sizeof n.address));
    std::memcpy(&n.address, a->ai_addr, n.length);
    addresses.push_back(n);
  }
  freeaddrinfo(found);
  if (addresses.empty()) error = "no address for " + wiring.host;
  return addresses;
}

NetworkLine::NetworkLine(int com, const PortWiring& wiring, std::vector<NetworkAddress> addresses,
                         const LineContext& context)
    : BufferedLine(context, transmit_capacity),
      com_(com),
      wiring_(wiring),
      rfc2217_(wiring.kind == PortWiring::Kind::rfc2217),
      addresses_(std::move(addresses)),
      clock_(context.clock),
      notices_(context.notices),
      codec_(rfc2217_),
      watch_(context.polls, this,
             [](void* line, short revents) { static_cast<NetworkLine*>(line)->on_ready(revents); }),
      retry_(
          context.scheduler, this,
          [](void* line, pc::Instant now) { static_cast<NetworkLine*>(line)->on_due(now); },
          first_retry, longest_retry),
      command_paid_(context.scheduler, this, [](void* line, pc::Instant) {
        static_cast<NetworkLine*>(line)->update_interest();
      }) {
  connect_next();
}

NetworkLine::~NetworkLine() {
  watch_.stop();
  if (fd_ >= 0) ::close(fd_);
}

void NetworkLine::update_interest() {
  short events = 0;
  if (state_ == State::connecting) {
    events = POLLOUT;
  } else if (state_ == State::connected) {
    if (!tx_.empty()) events |= POLLOUT;
    // Read only with room for what comes, while the server takes what it is owed, and once the
    // commands read are paid for (later, if the rate fell meanwhile).
    const std::optional<pc::Instant> paid =
        command_pace_.held_until(clock_.now(), pace_char_time());
    if (paid)
      command_paid_.arm(*paid);
    else
      command_paid_.cancel();
    if (wants_input() && !tx_.full() && !paid) events |= POLLIN;
  }
  if (fd_ < 0 || events == 0)
    watch_.stop();
  else
    watch_.set(fd_, events);
}

std::string NetworkLine::name() const {
  return port_name(com_) + " (" + wiring_.path + ")";
}

void NetworkLine::connect_next() {
  if (addresses_.empty()) return;
  const NetworkAddress& a = addresses_[next_address_ % addresses_.size()];
  ++next_address_;
  fd_ = ::socket(a.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    fail(errno, "cannot connect");
    return;
  }
  // Keys go out as they are typed, not gathered for a fuller packet.
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) {
    connected_now();
    return;
  }
  if (errno != EINPROGRESS) {
    fail(errno, "cannot connect");
    return;
  }
  state_ = State::connecting;
  retry_.at(clock_.now() + connect_timeout);
  update_interest();
}

void NetworkLine::connected_now() {
  state_ = State::connected;
  retry_.connected(clock_.now());
  command_pace_.reset();
  next_address_ = 0;
  drop_pending();
  // The codec keeps what the UART has: it goes to the far port as soon as the server agrees.
  if (rfc2217_) {
    codec_.start(replies_);
    queue_replies();
  }
  if (told_lost_) notices_.show(name() + ": connection back");
  told_lost_ = false;
  ever_connected_ = true;
  flush();
  update_interest();
}

void NetworkLine::fail(int error_number, const char* what) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const bool was_connected = state_ == State::connected;
  state_ = State::waiting;
  update_interest();
  drop_pending();  // owed to a connection that is gone
  // Another address of the same host is tried at once; after the last, the back-off.
  if (!was_connected && next_address_ < addresses_.size()) {
    connect_next();
    return;
  }
  next_address_ = 0;
  if (was_connected)
    retry_.lost(clock_.now());
  else
    retry_.failed(clock_.now());
  if (told_lost_) return;  // told once, until it is back
  told_lost_ = true;
  const std::string reason =
      error_number != 0 ? std::strerror(error_number) : "closed by the server";
  notices_.show(name() + ": " + (was_connected ? "connection lost" : what) + " (" + reason + "), " +
                (was_connected || ever_connected_ ? "reconnecting" : "trying again"));
}

void NetworkLine::on_due(pc::Instant) {
  if (state_ == State::waiting) {
    connect_next();
  } else if (state_ == State::connecting) {
    fail(ETIMEDOUT, "cannot connect");
  }
}

pc::Duration NetworkLine::pace_char_time() const {
  return (settings_ ? *settings_ : pc::LineSettings{}).char_time();
}

void NetworkLine::settings_changed(const pc::LineSettings& settings) {
  // The far port keeps what the server gave it until the program sets the UART.
  if (note_settings(settings) || !rfc2217_) return;
  if (state_ == State::connected) {
    codec_.settings(settings, replies_);
    queue_replies();
    flush();
  } else {
    std::string nowhere;  // kept for the next connection
    codec_.settings(settings, nowhere);
  }
}

void NetworkLine::modem_outputs_changed(pc::ModemOutputs outputs) {
  if (!rfc2217_) return;
  if (state_ == State::connected) {
    codec_.modem_outputs(outputs, replies_);
    queue_replies();
    flush();
  } else {
    // Kept for the next connection.
    std::string nowhere;
    codec_.modem_outputs(outputs, nowhere);
  }
}

void NetworkLine::transmit(std::uint8_t byte, pc::Instant) {
  clock_.sending();                  // as on a device: what follows a byte sent runs in real time
  if (state_ != State::connected) {  // nothing behind the UART: the byte is lost
    notices_.remind(name());
    return;
  }
  const bool was_empty = tx_.empty();
  if (rfc2217_) {
    TelnetCodec::encode(byte, replies_);
    queue_replies();
  } else {
    tx_.push(byte);
  }
  // A byte behind others waits for POLLOUT; the first goes out now.
  if (was_empty) flush();
  update_interest();
}

void NetworkLine::queue_replies() {
  tx_.append(replies_);
  replies_.clear();
}

void NetworkLine::flush() {
  if (state_ != State::connected) return;
  const int fd = fd_;
  const long n = write_pending([fd](const std::uint8_t* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
  });
  if (n > 0 || tx_.empty()) return;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  fail(n < 0 ? errno : EPIPE, "");
}

std::size_t NetworkLine::decode(std::span<std::uint8_t> bytes) {
  if (!rfc2217_) return bytes.size();
  // Commands are answered and kept out of the data; what is left goes to the UART, in place
  // (never more than was read).
  scratch_.clear();
  codec_.receive(bytes.data(), bytes.size(), scratch_, replies_);
  queue_replies();
  command_pace_.read(bytes.size() - scratch_.size(), clock_.now(), pace_char_time());
  if (codec_.com_port_refused() && !told_refused_) {
    told_refused_ = true;
    notices_.show(name() + ": the server takes no line settings (no RFC 2217); they stay here");
  }
  if (const auto inputs = codec_.modem_inputs(); inputs && *inputs != modem_in_) {
    modem_in_ = *inputs;
    modem_inputs_changed();
  }
  std::copy(scratch_.begin(), scratch_.end(), reinterpret_cast<char*>(bytes.data()));
  return scratch_.size();
}

void NetworkLine::read_socket() {
  const int fd = fd_;
  const std::optional<long> n = receive(
      [this, fd](std::span<std::uint8_t> room) {
        const auto got = ::recv(fd, room.data(), room.size(), 0);
        if (got <= 0) return ReadResult{got, 0};
        return ReadResult{got, decode(room.first(static_cast<std::size_t>(got)))};
      },
      char_time());
  if (!n) return;
  if (*n > 0) {
    flush();  // the negotiation's replies
    return;
  }
  if (*n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  fail(*n == 0 ? 0 : errno, "");
}

bool NetworkLine::resume_reading(bool) {
  update_interest();
  return false;  // nothing for the machine itself: the socket is watched again
}

void NetworkLine::on_ready(short revents) {
  on_ready_at(revents);
  update_interest();
}

void NetworkLine::on_ready_at(short revents) {
  if (state_ == State::connecting) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0 && (revents & (POLLERR | POLLHUP)) == 0) {
      connected_now();
      return;
    }
    fail(error != 0 ? error : ECONNREFUSED, "cannot connect");
    return;
  }
  if (state_ != State::connected) return;
  if (revents & POLLNVAL) {
    fail(EBADF, "");
    return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) read_socket();
  if (state_ == State::connected && (revents & POLLOUT)) flush();
}

}  // namespace host
