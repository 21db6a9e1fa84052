// The command line and the SPECs that name what stands behind a port.
#include "host/dorva/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::PortWiring;
using Kind = host::PortWiring::Kind;

// Each row runs through parse_port_spec on its own, and host and port are compared on every row,
// so kinds without a network address are held to an empty host and port 0.
TEST(PortSpec, EachFormItsWiring) {
  struct Case {
    std::string spec;
    Kind kind;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", Kind::device, "", 0},
      {"ttyS3", Kind::device, "", 0},
      {"none", Kind::none, "", 0},
      {"loopback", Kind::loopback, "", 0},
      {"sim", Kind::sim, "", 0},
      {"rfc2217://localhost:2217", Kind::rfc2217, "localhost", 2217},
      {"rfc2217://127.0.0.1:1", Kind::rfc2217, "127.0.0.1", 1},
      {"socket://radio-shack.lan:65535", Kind::socket, "radio-shack.lan", 65535},
      {"rfc2217://[::1]:4000", Kind::rfc2217, "::1", 4000},
      {"socket://[fe80::1%eth0]:7", Kind::socket, "fe80::1%eth0", 7},
      {"replay:session.txt", Kind::replay, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto r = host::parse_port_spec(c.spec);
    // The wiring is looked at only once the error is empty; a failure here ends the whole test,
    // leaving later rows unchecked.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.wiring.kind, c.kind);
    EXPECT_EQ(r.wiring.host, c.host);
    EXPECT_EQ(r.wiring.port, c.port);
    // Set for a device the SPEC spells out; the default device further down has the same kind but
    // leaves this false.
    EXPECT_EQ(r.wiring.named, c.kind == Kind::device);
    // Device and network wirings keep the whole SPEC as their path, prefix included, whereas
    // replay keeps just what follows "replay:".
    if (c.kind == Kind::device || r.wiring.network()) {
      EXPECT_EQ(r.wiring.path, c.spec);
    }
    if (c.kind == Kind::replay) {
      EXPECT_EQ(r.wiring.path, "session.txt");
    }
  }
}

TEST(PortSpec, MalformedSpecsSayWhatIsWrong) {
  struct Case {
    std::string spec, error;
  };
  // 0 and 65536 lie just outside the port range. Everything after the colon has to be the number,
  // so 22x and 2217/ fail rather than being read as 22 and 2217. Without brackets, ::1:80 leaves
  // unclear which colon starts the port.
  const Case cases[] = {
      {"", "an empty port"},
      {"telnet://host:23", "unknown kind of port \"telnet://\""},
      {"rfc2217://host", "a port number after the host is missing"},
      {"rfc2217://:2217", "the host is missing"},
      {"rfc2217://host:0", "\"0\" is not a port number (1 to 65535)"},
      {"rfc2217://host:65536", "\"65536\" is not a port number"},
      {"rfc2217://host:22x", "\"22x\" is not a port number"},
      {"rfc2217://host:2217/", "\"2217/\" is not a port number"},
      {"socket://host:", "\"\" is not a port number"},
      {"socket://::1:80", "an IPv6 address goes in brackets"},
      {"socket://[::1:80", "without its closing ]"},
      {"socket://[nohex]:80", "[nohex] is not an IPv6 address"},
      {"socket://[::1]80", "a port number after the host is missing"},
      {"socket://ho st:80", "\"ho st\" is not a host name or address"},
      {"replay:", "replay: needs a FILE (replay:FILE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto r = host::parse_port_spec(c.spec);
    // A substring is enough, so the message may carry more text around the part given here.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

// Ports count from 1 but the ttyS devices from 0, so port 2 falls back to /dev/ttyS1.
TEST(PortSpec, AnUnsetOrEmptyVariableMeansTheDefaultDevice) {
  // The cast gives both list elements one type; a bare nullptr beside a string literal would not
  // compile here. Null is what getenv returns for an unset variable.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const auto r = host::parse_port_wiring(2, value);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.wiring.kind, Kind::device);
    EXPECT_EQ(r.wiring.path, "/dev/ttyS1");
    EXPECT_FALSE(r.wiring.named);
  }
}

// Takes the arguments by value in order to put the program name in front, as in a real argv. No
// null pointer closes the array, so parsing has to stop at argc.
host::CommandLineResult parse(std::vector<const char*> args) {
  args.insert(args.begin(), "dorva");
  return host::parse_command_line(static_cast<int>(args.size()), args.data());
}

// A bare port fills ports[1], which is port 2, and leaves port 1 unset. Values are accepted both
// as the next argument and after an equals sign.
TEST(CommandLine, OptionsAndTheBarePort) {
  {
    const auto r = parse({"/dev/ttyUSB0"});
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.line.ports[0]);
    ASSERT_TRUE(r.line.ports[1]);
    EXPECT_EQ(r.line.ports[1]->path, "/dev/ttyUSB0");
  }
  {
    const auto r =
        parse({"--com1", "sim", "--com2=rfc2217://[::1]:2000", "--log", "s.log", "--list"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.line.ports[0]->kind, Kind::sim);
    EXPECT_EQ(r.line.ports[1]->kind, Kind::rfc2217);
    EXPECT_EQ(r.line.log, "s.log");
    EXPECT_TRUE(r.line.list);
    EXPECT_FALSE(r.line.help);
  }
  {
    const auto r = parse({"--log-stamped", "s.txt", "--com1=replay:old.txt", "--replay-speed=2.5"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.line.log_stamped, "s.txt");
    EXPECT_FALSE(r.line.log);
    EXPECT_EQ(r.line.ports[0]->kind, Kind::replay);
    EXPECT_EQ(r.line.replay_speed, 2.5);
    EXPECT_EQ(parse({}).line.replay_speed, 1);
  }
  {
    // After "--" a leading dash no longer marks an option, so -odd-name is taken as the bare port.
    const auto r = parse({"--log=x", "--", "-odd-name"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.line.ports[1]->path, "-odd-name");
  }
  EXPECT_TRUE(parse({"-h"}).line.help);
  EXPECT_TRUE(parse({"ignored", "--help"}).line.help);
  EXPECT_TRUE(parse({"--version"}).line.version);
  EXPECT_FALSE(parse({}).line.ports[1]);
}

TEST(CommandLine, BadInputSaysWhatIsWrong) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  };
  // A bare port counts as port 2, hence its clash with --com2. Speeds 0.09 and 100.5 fall just
  // outside the limits, while 1e1 would be 10 and within them, yet is refused for its exponent
  // form.
  const Case cases[] = {
      {{"-b", "9600", "--device", "/dev/ttyUSB0"}, "unknown option -b"},
      {{"--device=/dev/ttyUSB0"}, "unknown option --device=/dev/ttyUSB0"},
      {{"--com1"}, "--com1 needs a SPEC"},
      {{"--com2=sim", "--com1"}, "--com1 needs a SPEC"},
      {{"--log"}, "--log needs a FILE"},
      {{"--log="}, "--log needs a file name"},
      {{"--com2", "bogus://x:1"}, "--com2: unknown kind of port"},
      {{"--com1", "sim", "--com1", "none"}, "port 1 is named twice"},
      {{"--com2", "sim", "/dev/ttyUSB0"}, "port 2 is named twice"},
      {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, "one bare port only"},
      {{"rfc2217://host"}, "rfc2217://host: a port number after the host is missing"},
      {{"--log-stamped"}, "--log-stamped needs a FILE"},
      {{"--log-stamped="}, "--log-stamped needs a file name"},
      {{"--replay-speed"}, "--replay-speed needs a number"},
      {{"--replay-speed", "0.09"}, "--replay-speed: \"0.09\" is not a number from 0.1 to 100"},
      {{"--replay-speed=100.5"}, "\"100.5\" is not a number from 0.1 to 100"},
      {{"--replay-speed=-1"}, "\"-1\" is not a number"},
      {{"--replay-speed=1e1"}, "\"1e1\" is not a number"},
      {{"--replay-speed=nan"}, "\"nan\" is not a number"},
      {{"--replay-speed=."}, "\".\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto r = parse(c.args);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

}  // namespace
