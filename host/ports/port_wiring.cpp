/*
 * Turns the text that names a port into a PortWiring, or into a message saying what is wrong with
 * it. An unset variable becomes the default device in parse_port_wiring(); other text goes through
 * parse_port_spec(), which tries the fixed words first, then the replay prefix, then a scheme. A
 * known scheme leads on to parse_address(), which fills in host and port once the whole address
 * has passed. Nothing is opened or looked up here, so a result without an error says only that the
 * text was well formed.
 */
#include "host/ports/port_wiring.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace host {

std::string port_name(int com) {
  return "COM" + std::to_string(com);
}
std::string port_variable(int com) {
  return "DORVA_COM" + std::to_string(com);
}
std::string default_device(int com) {
  return "/dev/ttyS" + std::to_string(com - 1);
}

std::string describe_port(const PortWiring& port) {
  switch (port.kind) {
    case PortWiring::Kind::none:
      return "not connected";
    case PortWiring::Kind::loopback:
      return "loopback";
    case PortWiring::Kind::sim:
      return "simulated board";
    case PortWiring::Kind::replay:
      return "replay:" + port.path;
    // For a network line path is the whole SPEC, so the user sees scheme and address as typed.
    case PortWiring::Kind::device:
    case PortWiring::Kind::rfc2217:
    case PortWiring::Kind::socket:
      break;
  }
  return port.path;
}

namespace {

bool host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// "HOST:PORT" after the scheme; the error, or empty with `w` filled in.
std::string parse_address(std::string_view rest, PortWiring& w) {
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return "an IPv6 address without its closing ]";
    host = rest.substr(1, close - 1);
    const std::string text(host);
    in6_addr address{};
    // A link-local address may name its interface after a %, which the lookup takes.
    const std::string bare = text.substr(0, text.find('%'));
    // inet_pton() takes no interface name: of fe80::1%eth0 only fe80::1 is checked, while w.host
    // keeps the %eth0.
    if (inet_pton(AF_INET6, bare.c_str(), &address) != 1)
      return "[" + text + "] is not an IPv6 address";
    rest.remove_prefix(close + 1);
    if (!rest.starts_with(':')) return "a port number after the host is missing (HOST:PORT)";
    port = rest.substr(1);
  } else {
    // The last colon is taken so that a bare ::1:2217 splits into ::1 and 2217, and the loop below
    // can ask for brackets.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos)
      return "a port number after the host is missing (HOST:PORT)";
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.empty()) return "the host is missing (HOST:PORT)";
    for (char c : host) {
      if (c == ':') return "an IPv6 address goes in brackets: [" + std::string(host) + "]";
      if (!host_name_char(c)) return "\"" + std::string(host) + "\" is not a host name or address";
    }
  }
  if (host.empty()) return "the host is missing (HOST:PORT)";
  unsigned value = 0;
  // For an unsigned value from_chars() takes no sign or blank, and it stops at the first character
  // that is no digit, so the end is checked too: 22x stops at x and is refused.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 ||
      value > 65535)
    return "\"" + std::string(port) + "\" is not a port number (1 to 65535)";
  w.host = std::string(host);
  w.port = static_cast<std::uint16_t>(value);
  return {};
}

}  // namespace

PortSpecResult parse_port_spec(std::string_view spec) {
  PortSpecResult r;
  PortWiring& w = r.wiring;
  if (spec.empty()) {
    r.error = "an empty port";
    return r;
  }
  if (spec == "none") {
    w.kind = PortWiring::Kind::none;
    return r;
  }
  if (spec == "loopback") {
    w.kind = PortWiring::Kind::loopback;
    return r;
  }
  if (spec == "sim") {
    w.kind = PortWiring::Kind::sim;
    return r;
  }
  if (spec.starts_with("replay:")) {
    w.kind = PortWiring::Kind::replay;
    w.path = std::string(spec.substr(7));
    if (w.path.empty()) r.error = "replay: needs a FILE (replay:FILE)";
    return r;
  }
  // Set before the scheme is known, since a device and a network line both need it; kind is still
  // device by default.
  w.path = std::string(spec);
  const auto scheme_end = spec.find("://");
  if (scheme_end == std::string_view::npos) {
    w.named = true;  // a device path
    return r;
  }
  const std::string_view scheme = spec.substr(0, scheme_end);
  if (scheme == "rfc2217")
    w.kind = PortWiring::Kind::rfc2217;
  else if (scheme == "socket")
    w.kind = PortWiring::Kind::socket;
  else {
    r.error = "unknown kind of port \"" + std::string(scheme) +
              "://\" (rfc2217:// and socket:// are known)";
    return r;
  }
  if (auto error = parse_address(spec.substr(scheme_end + 3), w); !error.empty())
    r.error = std::string(spec) + ": " + error;
  return r;
}

PortSpecResult parse_port_wiring(int com, const char* value) {
  // This branch leaves named false, which tells the default device from the same path given by the
  // user.
  if (value == nullptr || *value == '\0') {
    PortSpecResult r;
    r.wiring.path = default_device(com);
    return r;
  }
  return parse_port_spec(value);
}

}  // namespace host
