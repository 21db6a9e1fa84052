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
                         LiveClock& clock, Notices& notices)
    : com_(com),
      wiring_(wiring),
      rfc2217_(wiring.kind == PortWiring::Kind::rfc2217),
      addresses_(std::move(addresses)),
      clock_(clock),
      notices_(notices),
      codec_(rfc2217_) {
  connect_next();
}

NetworkLine::~NetworkLine() {
  if (fd_ >= 0) ::close(fd_);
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
  due_at(clock_.now() + connect_timeout);
}

void NetworkLine::retry_in(pc::Scheduler& scheduler) {
  due_event_.emplace(scheduler, this, [](void* line, pc::Instant now) {
    static_cast<NetworkLine*>(line)->pump(now);
  });
  due_at(due_);
}

void NetworkLine::due_at(pc::Instant at) {
  due_ = at;
  if (!due_event_) return;
  if (at == pc::Instant::max())
    due_event_->cancel();
  else
    due_event_->arm(at);
}

void NetworkLine::connected_now() {
  state_ = State::connected;
  due_at(pc::Instant::max());
  backoff_ = first_retry;
  next_address_ = 0;
  tx_.clear();
  tx_begin_ = 0;
  command_pace_.reset();
  // The codec keeps what the UART has: it goes to the far port as soon as the server agrees.
  if (rfc2217_) codec_.start(tx_);
  if (told_lost_) notices_.show(name() + ": connection back");
  told_lost_ = false;
  ever_connected_ = true;
  flush();
}

void NetworkLine::fail(int error_number, const char* what) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const bool was_connected = state_ == State::connected;
  state_ = State::waiting;
  tx_.clear();
  tx_begin_ = 0;
  // Another address of the same host is tried at once; after the last, the back-off.
  if (!was_connected && next_address_ < addresses_.size()) {
    connect_next();
    return;
  }
  next_address_ = 0;
  due_at(clock_.now() + backoff_);
  backoff_ = std::min<pc::Duration>(backoff_ * 2, longest_retry);
  if (told_lost_) return;  // told once, until it is back
  told_lost_ = true;
  const std::string reason =
      error_number != 0 ? std::strerror(error_number) : "closed by the server";
  notices_.show(name() + ": " + (was_connected ? "connection lost" : what) + " (" + reason + "), " +
                (was_connected || ever_connected_ ? "reconnecting" : "trying again"));
}

void NetworkLine::pump(pc::Instant now) {
  if (now < due_) return;
  if (state_ == State::waiting) {
    connect_next();
  } else if (state_ == State::connecting) {
    fail(ETIMEDOUT, "cannot connect");
  } else {
    // Reading goes on once the commands read are paid for (later, if the rate fell meanwhile).
    due_at(command_pace_.held_until(now, char_time()).value_or(pc::Instant::max()));
  }
}

std::optional<pc::Instant> NetworkLine::next_due() const {
  if (due_ == pc::Instant::max()) return std::nullopt;
  return due_;
}

void NetworkLine::settings_changed(const pc::LineSettings& settings) {
  // The UART reports its power-on state when the line is attached; that is not programming, and
  // the far port keeps what the server gave it until the program sets the UART.
  if (!settings_) {
    settings_ = settings;
    return;
  }
  settings_ = settings;
  if (!rfc2217_) return;
  if (state_ == State::connected) {
    codec_.settings(settings, tx_);
    flush();
  } else {
    std::string nowhere;  // kept for the next connection
    codec_.settings(settings, nowhere);
  }
}

void NetworkLine::modem_outputs_changed(pc::ModemOutputs outputs) {
  if (!rfc2217_) return;
  if (state_ == State::connected) {
    codec_.modem_outputs(outputs, tx_);
    flush();
  } else {
    // Kept for the next connection.
    std::string nowhere;
    codec_.modem_outputs(outputs, nowhere);
  }
}

void NetworkLine::transmit(std::uint8_t byte, pc::Instant) {
  clock_.sending();  // as on a device: what follows a byte sent runs in real time
  if (state_ != State::connected) return;  // nothing behind the UART: the byte is lost
  if (tx_.size() - tx_begin_ >= transmit_capacity) return;  // a server that stopped reading
  if (rfc2217_)
    TelnetCodec::encode(byte, tx_);
  else
    tx_.push_back(static_cast<char>(byte));
  flush();
}

void NetworkLine::flush() {
  while (state_ == State::connected && tx_begin_ < tx_.size()) {
    const auto n = ::send(fd_, tx_.data() + tx_begin_, tx_.size() - tx_begin_, MSG_NOSIGNAL);
    if (n > 0) {
      tx_begin_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    fail(n < 0 ? errno : EPIPE, "");
    return;
  }
  if (tx_begin_ == tx_.size()) {
    tx_.clear();
    tx_begin_ = 0;
  } else if (tx_begin_ > transmit_capacity) {
    tx_.erase(0, tx_begin_);
    tx_begin_ = 0;
  }
}

void NetworkLine::received(const std::uint8_t* bytes, std::size_t n) {
  if (rx_begin_ == rx_.size()) {
    rx_.clear();
    rx_begin_ = 0;
  } else if (rx_begin_ >= receive_capacity) {
    rx_.erase(0, rx_begin_);
    rx_begin_ = 0;
  }
  const std::size_t before = rx_.size() - rx_begin_;
  if (rfc2217_) {
    codec_.receive(bytes, n, rx_, tx_);
    const std::size_t data = rx_.size() - rx_begin_ - before;
    command_pace_.read(n - data, clock_.now(), char_time());
    if (codec_.com_port_refused() && !told_refused_) {
      told_refused_ = true;
      notices_.show(name() + ": the server takes no line settings (no RFC 2217); they stay here");
    }
    if (const auto inputs = codec_.modem_inputs(); inputs && *inputs != modem_in_) {
      modem_in_ = *inputs;
      modem_inputs_changed();
    }
  } else {
    rx_.append(reinterpret_cast<const char*>(bytes), n);
  }
  const auto waiting = static_cast<std::int64_t>(rx_.size() - rx_begin_);
  if (waiting == static_cast<std::int64_t>(before)) return;
  // Paced as a device's bytes are: the oldest one still waiting came in one character time for
  // each byte after it earlier.
  pc::Instant from = clock_.now();
  if (settings_) {
    from = clock_.chunk_arrived(waiting, settings_->char_time());
  }
  if (before == 0) {
    rx_arrived_ = from;
    offer_front();
  }
}

void NetworkLine::offer_front() {
  if (const std::optional<pc::Instant> due = next_receive_due())
    offer(*due);
  else
    offer_none();
}

void NetworkLine::read_socket() {
  std::array<std::uint8_t, receive_capacity> buffer;
  const std::size_t room = receive_capacity - (rx_.size() - rx_begin_);
  if (room == 0) return;
  const auto n = ::recv(fd_, buffer.data(), room, 0);
  if (n > 0) {
    received(buffer.data(), static_cast<std::size_t>(n));
    flush();  // the negotiation's replies
    if (const auto held = command_pace_.held_until(clock_.now(), char_time())) due_at(*held);
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  fail(n == 0 ? 0 : errno, "");
}

std::optional<std::uint8_t> NetworkLine::take_received(pc::Instant now) {
  if (rx_begin_ >= rx_.size()) return std::nullopt;
  last_taken_ = now;
  const auto byte = static_cast<std::uint8_t>(rx_[rx_begin_++]);
  offer_front();
  return byte;
}

std::optional<pc::Instant> NetworkLine::next_receive_due() const {
  if (rx_begin_ >= rx_.size()) return std::nullopt;
  return std::max(rx_arrived_, last_taken_);
}

pc::Duration NetworkLine::char_time() const {
  return (settings_ ? *settings_ : pc::LineSettings{}).char_time();
}

int NetworkLine::watch_fd() const {
  return watch_events() == 0 ? -1 : fd_;
}

short NetworkLine::watch_events() const {
  if (fd_ < 0) return 0;
  if (state_ == State::connecting) return POLLOUT;
  short events = 0;
  const bool owing = tx_begin_ < tx_.size();
  if (owing) events |= POLLOUT;
  // Read only with room for what comes, while the server takes what it is owed, and once the
  // commands read are paid for.
  if (rx_.size() - rx_begin_ < receive_capacity && tx_.size() - tx_begin_ < transmit_capacity &&
      !command_pace_.held_until(clock_.now(), char_time()))
    events |= POLLIN;
  return events;
}

void NetworkLine::on_ready(short revents) {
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
