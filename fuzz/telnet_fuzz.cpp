// What a network serial server sends, into the telnet and COM-PORT-OPTION codec: option
// negotiation storms, subnegotiations long, short and without an end, IAC at every boundary,
// with the UART's settings changing and the connection starting over in between. Whatever comes:
//   - no negotiation byte reaches the data: a stream built of known data and known telnet
//     commands gives exactly that data back, 0xFF included, and the last complete modem state
//     notification as the far port's modem inputs;
//   - fed in one piece or a byte at a time, the same data, the same replies, the same state;
//   - what goes back to the server is only well-formed telnet (negotiation, or COM-PORT-OPTION
//     subnegotiations ended by IAC SE), and no more of it than the server sent, beyond the
//     settings: a server cannot make the line's output grow faster than its own.
// Input: a first byte below 0x80 builds a stream step by step (an operation byte and its
// operands); from 0x80 up, the rest is fed as it stands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "host/telnet/telnet_codec.hpp"

namespace {

using namespace host::telnet;
using dorva::fuzz::Input;

// Checks that `out` is nothing but telnet commands a client may send.
void check_well_formed(const std::string& out) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(out[k]); };
  while (i < out.size()) {
    FUZZ_CHECK(at(i) == iac, "reply byte " + std::to_string(i) + " is not IAC");
    FUZZ_CHECK(i + 2 < out.size(), "a reply cut short");
    const std::uint8_t command = at(i + 1);
    if (command >= will && command <= dont) {
      i += 3;
      continue;
    }
    FUZZ_CHECK(command == sb && at(i + 2) == com_port,
               "a reply of command " + std::to_string(command));
    i += 3;
    for (;;) {
      FUZZ_CHECK(i + 1 < out.size(), "a subnegotiation without IAC SE");
      if (at(i) != iac) {
        ++i;
        continue;
      }
      if (at(i + 1) == se) {
        i += 2;
        break;
      }
      FUZZ_CHECK(at(i + 1) == iac, "IAC not doubled in a subnegotiation");
      i += 2;
    }
  }
}

struct Action {
  enum Kind { feed, settings, modem, restart } kind;
  std::string bytes;
  pc::LineSettings line{};
  pc::ModemOutputs outputs{};
};

struct Run {
  std::string data, replies;
  std::optional<pc::ModemInputs> modem;
  bool agreed = false;
};

Run play(const std::vector<Action>& actions, bool byte_by_byte) {
  host::TelnetCodec codec;
  Run run;
  codec.start(run.replies);
  for (const Action& a : actions) {
    switch (a.kind) {
      case Action::feed: {
        const auto* p = reinterpret_cast<const std::uint8_t*>(a.bytes.data());
        if (byte_by_byte) {
          for (std::size_t i = 0; i < a.bytes.size(); ++i)
            codec.receive(p + i, 1, run.data, run.replies);
        } else {
          codec.receive(p, a.bytes.size(), run.data, run.replies);
        }
        break;
      }
      case Action::settings:
        codec.settings(a.line, run.replies);
        break;
      case Action::modem:
        codec.modem_outputs(a.outputs, run.replies);
        break;
      case Action::restart:
        codec.start(run.replies);
        break;
    }
  }
  run.modem = codec.modem_inputs();
  run.agreed = codec.com_port_agreed();
  return run;
}

pc::LineSettings settings_from(Input& in) {
  pc::LineSettings s;
  s.divisor = static_cast<std::uint16_t>((in.byte() << 8) | in.byte());
  const std::uint8_t frame = in.byte();
  s.data_bits = static_cast<std::uint8_t>(5 + (frame & 3));
  s.parity = static_cast<pc::Parity>((frame >> 2) % 5);
  s.stop_bits = static_cast<pc::StopBits>((frame >> 5) % 3);
  s.break_on = (frame & 0x80) != 0;
  return s;
}

std::size_t received_size(const std::vector<Action>& actions) {
  std::size_t n = 0;
  for (const Action& a : actions)
    if (a.kind == Action::feed) n += a.bytes.size();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const bool raw = in.byte() >= 0x80;
  std::vector<Action> actions;
  std::string expected;
  std::optional<pc::ModemInputs> expected_modem;
  std::size_t calls = 0;
  auto put = [&](std::initializer_list<int> bytes) {
    if (actions.empty() || actions.back().kind != Action::feed)
      actions.push_back({Action::feed, {}, {}, {}});
    for (int b : bytes) actions.back().bytes.push_back(static_cast<char>(b));
  };
  if (raw) {
    actions.push_back({Action::feed, in.bytes(in.left()), {}, {}});
  } else {
    while (!in.empty()) {
      switch (in.byte() % 8) {
        case 0:
        case 1: {  // data, a run of it
          const std::size_t n = 1 + in.byte() % 16;
          for (std::size_t k = 0; k < n && !in.empty(); ++k) {
            const std::uint8_t b = in.byte();
            expected.push_back(static_cast<char>(b));
            if (b == iac)
              put({iac, iac});
            else
              put({b});
          }
          break;
        }
        case 2:  // negotiation
          put({iac, will + in.byte() % 4, in.byte()});
          break;
        case 3: {  // a command that carries no option (never SB, never IAC)
          const std::uint8_t c = static_cast<std::uint8_t>(se + in.byte() % 10);
          put({iac, c});
          break;
        }
        case 4: {  // a whole subnegotiation, of any option, up to 24 bytes long
          const std::uint8_t option = in.byte() & 1 ? com_port : in.byte();
          const std::size_t n = in.byte() % 25;
          std::string payload = in.bytes(n);
          put({iac, sb, option});
          if (option == iac) put({iac});
          for (char c : payload) {
            put({static_cast<std::uint8_t>(c)});
            if (static_cast<std::uint8_t>(c) == iac) put({iac});
          }
          put({iac, se});
          if (option == com_port && payload.size() == 2 &&
              static_cast<std::uint8_t>(payload[0]) == server_offset + notify_modemstate) {
            const auto m = static_cast<std::uint8_t>(payload[1]);
            expected_modem = pc::ModemInputs{.cts = (m & 0x10) != 0,
                                             .dsr = (m & 0x20) != 0,
                                             .ri = (m & 0x40) != 0,
                                             .dcd = (m & 0x80) != 0};
          }
          break;
        }
        case 5:
          actions.push_back({Action::settings, {}, settings_from(in), {}});
          ++calls;
          break;
        case 6: {
          const std::uint8_t m = in.byte();
          actions.push_back({Action::modem, {}, {}, {(m & 1) != 0, (m & 2) != 0}});
          ++calls;
          break;
        }
        case 7:
          // A new connection: the modem state is the new server's to tell.
          actions.push_back({Action::restart, {}, {}, {}});
          expected_modem.reset();
          ++calls;
          break;
      }
    }
  }

  const Run whole = play(actions, false);
  const Run split = play(actions, true);
  FUZZ_CHECK(whole.data == split.data, "data differs when fed a byte at a time");
  FUZZ_CHECK(whole.replies == split.replies, "replies differ when fed a byte at a time");
  FUZZ_CHECK(whole.modem == split.modem, "modem state differs when fed a byte at a time");
  FUZZ_CHECK(whole.agreed == split.agreed, "agreement differs when fed a byte at a time");
  check_well_formed(whole.replies);
  const std::size_t received = received_size(actions);
  FUZZ_CHECK(whole.data.size() <= received, "more data than bytes received");
  // The opening offers and each call's commands (a full set of settings at most, which a
  // connection gets once), and for each request received at most one answer of its own size:
  // turning options on and off costs a server what it costs dorva, and a looping one soon gets
  // nothing at all.
  const std::size_t bound = 115 * (calls + 1) + received;
  FUZZ_CHECK(whole.replies.size() <= bound, std::to_string(whole.replies.size()) + " reply bytes");
  if (!raw) {
    FUZZ_CHECK(whole.data == expected, "data is not what was sent as data");
    FUZZ_CHECK(whole.modem == expected_modem, "modem state is not the last one notified");
  }
  return 0;
}
