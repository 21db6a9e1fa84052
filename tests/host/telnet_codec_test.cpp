// The telnet and COM-PORT-OPTION codec: what the server sends, split into data, replies and the
// far port's modem state; what the UART is programmed with, as the commands the server gets.
#include "host/telnet/telnet_codec.hpp"

#include "host/telnet/command_pace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace host::telnet;
using host::TelnetCodec;

// Takes ints so that protocol constants, character literals and values above 0x7F can share one
// list. Bytes go in one at a time, so a 0x00 is kept as data, where building the string from a C
// literal would stop at it.
std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int v : bytes) s.push_back(static_cast<char>(v));
  return s;
}

std::string repeated(const std::string& unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// What one feed() call got out of the codec: bytes for the application, and bytes to go back to
// the server. Both start empty, so nothing from an earlier call shows up in them.
struct Received {
  std::string data, replies;
};

// A codec that has made its opening offers, fed `input` in one piece or byte by byte.
Received feed(TelnetCodec& codec, const std::string& input, bool byte_by_byte) {
  Received r;
  // The size is passed along with this pointer, so NUL bytes in the input reach the codec like any
  // others.
  const auto* p = reinterpret_cast<const std::uint8_t*>(input.data());
  if (byte_by_byte) {
    // One-byte calls put a buffer boundary inside every command and subnegotiation, so the codec
    // has to carry its parsing state from one receive() to the next. Output adds up in the same
    // two strings, which lets the result be compared with that of a single call.
    for (std::size_t i = 0; i < input.size(); ++i) codec.receive(p + i, 1, r.data, r.replies);
  } else {
    codec.receive(p, input.size(), r.data, r.replies);
  }
  return r;
}

// Returns a codec whose offers are already out, with the opening bytes dropped. This matters to
// the expected replies: a DO for something offered here is an agreement and gets no answer, while
// the same DO without the offer would need one.
TelnetCodec started(bool rfc2217 = true) {
  TelnetCodec codec(rfc2217);
  std::string opening;
  codec.start(opening);
  return codec;
}

TEST(TelnetCodec, OpensWithBinaryBothWaysAndTheComPortOption) {
  TelnetCodec codec;
  std::string opening;
  codec.start(opening);
  // The whole string is compared, so the order of the offers is fixed too, not just their
  // presence.
  EXPECT_EQ(opening, b({iac, will, binary, iac, do_, binary, iac, will, suppress_go_ahead, iac, do_,
                        suppress_go_ahead, iac, will, com_port}));
  TelnetCodec plain(false);
  std::string plain_opening;
  plain.start(plain_opening);
  // Searches for the option byte alone, so the option may not appear in the raw-telnet opening
  // under any verb.
  EXPECT_EQ(plain_opening.find(static_cast<char>(com_port)), std::string::npos);
}

TEST(TelnetCodec, ReceivedBytesToDataAndReplies) {
  struct Case {
    const char* name;
    std::string input, data, replies;
  };
  // The replies listed here leave out the opening offers. In the looping cases, 20 on/off pairs
  // make 40 changes, of which the first 8 are answered (4 pairs) and the rest met with silence.
  // The last case shows that the count belongs to one option in one direction: after WILL/WONT
  // echo has used up its answers, an unknown offer still gets DONT, and DO echo still gets WONT.
  const Case cases[] = {
      {"data passes unchanged, CR and NUL included", b({'a', 0x0D, 0x00, 0x0D, 0x0A, 0x80}),
       b({'a', 0x0D, 0x00, 0x0D, 0x0A, 0x80}), ""},
      {"IAC IAC is one 0xFF", b({1, iac, iac, 2, iac, iac, iac, iac}), b({1, 0xFF, 2, 0xFF, 0xFF}),
       ""},
      {"commands without an option mean nothing",
       b({'x', iac, nop, iac, 242, iac, 249, iac, se, 'y'}), "xy", ""},
      {"the answer to an offer is not answered", b({iac, do_, binary, iac, will, binary}), "", ""},
      {"an option we do not do is refused once",
       b({iac, do_, echo, 'a', iac, do_, echo, iac, do_, echo}), "a", b({iac, wont, echo})},
      {"an option the server offers that we take", b({iac, will, echo}), "", b({iac, do_, echo})},
      {"an unknown offer is refused once", b({iac, will, 99, iac, will, 99}), "",
       b({iac, dont, 99})},
      {"a refusal of what we never did is not answered", b({iac, dont, 99, iac, wont, 98}), "", ""},
      {"binary turned off after agreement is confirmed once",
       b({iac, do_, binary, iac, dont, binary, iac, dont, binary}), "", b({iac, wont, binary})},
      {"a subnegotiation is skipped, IAC IAC inside it too",
       b({'a', iac, sb, 24, 1, iac, iac, 2, iac, se, 'b'}), "ab", ""},
      {"a long subnegotiation is skipped to its end",
       b({iac, sb, com_port, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, iac, se, 'z'}), "z", ""},
      {"a subnegotiation without an end takes what follows",
       b({'a', iac, sb, com_port, 107, 'b', 'c', 'd'}), "a", ""},
      {"IAC and a command inside a subnegotiation break it off",
       b({iac, sb, com_port, 107, iac, will, echo, 'q'}), "q", b({iac, do_, echo})},
      {"IAC at the very end waits for its second byte", b({'a', iac}), "a", ""},
      {"a subnegotiation a megabyte long is skipped to its end, kept nowhere",
       b({iac, sb, com_port, 107}) + std::string(1 << 20, 'x') + b({iac, se, 'z'}), "z", ""},
      {"an option the server keeps turning on and off: its first changes answered, then none",
       repeated(b({iac, will, echo, iac, wont, echo}), 20) + b({iac, will, echo}), "",
       repeated(b({iac, do_, echo, iac, dont, echo}), 4)},
      {"ours turned off and on again and again: answered as often, and left off",
       b({iac, do_, binary}) + repeated(b({iac, dont, binary, iac, do_, binary}), 20), "",
       repeated(b({iac, wont, binary, iac, will, binary}), 4)},
      {"toggles of one option leave the others their own answers",
       repeated(b({iac, will, echo, iac, wont, echo}), 20) + b({iac, will, 99, iac, do_, echo}), "",
       repeated(b({iac, do_, echo, iac, dont, echo}), 4) + b({iac, dont, 99, iac, wont, echo})},
  };
  for (const Case& c : cases) {
    // Every case runs whole and split, and must give the same result both ways. Each run needs a
    // new codec, because refusals and answer counts are remembered and would silence replies in
    // the next run.
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (split ? " (byte by byte)" : ""));
      TelnetCodec codec = started();
      const Received r = feed(codec, c.input, split);
      EXPECT_EQ(r.data, c.data);
      EXPECT_EQ(r.replies, c.replies);
    }
  }
}

TEST(TelnetCodec, ModemStateNotificationGivesTheFarPortsInputs) {
  TelnetCodec codec = started();
  // No value at all, rather than all inputs low, until the server has reported the far port's
  // state.
  EXPECT_FALSE(codec.modem_inputs());
  // 0xB0 is 0x80 + 0x20 + 0x10, that is DCD, DSR and CTS; the RI bit, 0x40, is clear, hence .ri =
  // false below.
  feed(codec, b({iac, sb, com_port, 107, 0xB0, iac, se}), true);  // DCD, DSR, CTS
  // Stops the test here if there is no value, since the next check dereferences the optional.
  ASSERT_TRUE(codec.modem_inputs());
  EXPECT_EQ(*codec.modem_inputs(),
            (pc::ModemInputs{.cts = true, .dsr = true, .ri = false, .dcd = true}));
  // 0xFF doubled inside the subnegotiation: every input up.
  feed(codec, b({iac, sb, com_port, 107, iac, iac, iac, se}), false);
  EXPECT_EQ(*codec.modem_inputs(),
            (pc::ModemInputs{.cts = true, .dsr = true, .ri = true, .dcd = true}));
  // Of another option, or broken off: not taken.
  feed(codec, b({iac, sb, 24, 107, 0x00, iac, se, iac, sb, com_port, 107, 0x00, iac, nop}), false);
  // Both messages carried 0x00, which would have dropped every input. DCD still up means neither
  // was taken: the first names option 24, the second ends in IAC NOP instead of IAC SE.
  EXPECT_TRUE(codec.modem_inputs()->dcd);
}

TEST(TelnetCodec, DataOutDoublesIacOnly) {
  std::string out;
  for (int v : {0x00, 0x0D, 0x0A, 0xFE, 0xFF, 0x41})
    TelnetCodec::encode(static_cast<std::uint8_t>(v), out);
  // Six bytes in, seven out: 0xFF is doubled, its neighbour 0xFE is not, and CR gets no NUL after
  // it.
  EXPECT_EQ(out, b({0x00, 0x0D, 0x0A, 0xFE, 0xFF, 0xFF, 0x41}));
}

// The rate is given as a UART divisor of 115200: 1 is 115200 bit/s, 6 is 19200 and 12 is 9600. The
// tests state their expected baud rates from this.
pc::LineSettings line(std::uint16_t divisor, std::uint8_t data_bits, pc::Parity parity,
                      pc::StopBits stop, bool brk = false) {
  return {.divisor = divisor,
          .data_bits = data_bits,
          .parity = parity,
          .stop_bits = stop,
          .break_on = brk};
}

// Builds the expected COM-PORT-OPTION subnegotiation, framed by IAC SB and IAC SE. A 0xFF in the
// value is doubled, as a single one would read as the start of a command: the rate {0, 0, 0, 0xFF}
// takes five bytes on the wire.
std::string command(int cmd, std::initializer_list<int> value) {
  std::string s = b({iac, sb, com_port, cmd});
  for (int v : value) {
    s.push_back(static_cast<char>(v));
    if (v == iac) s.push_back(static_cast<char>(v));
  }
  return s + b({iac, se});
}

TEST(TelnetCodec, SettingsWaitForTheServersAgreementThenAllGo) {
  TelnetCodec codec = started();
  std::string out;
  // Both calls come before the server has agreed, so the codec must remember the values and write
  // nothing to `out`.
  codec.settings(line(6, 8, pc::Parity::none, pc::StopBits::one), out);
  codec.modem_outputs({.dtr = true, .rts = false}, out);
  EXPECT_EQ(out, "") << "nothing before DO COM-PORT-OPTION";
  const Received r = feed(codec, b({iac, do_, com_port}), false);
  EXPECT_TRUE(codec.com_port_agreed());
  // The order is part of the check. The first set_control comes from neither call above; then
  // follow the rate (115200 / 6 = 19200 = 0x4B00), data bits, parity, stop bits, break off, DTR on
  // and RTS off. There is no WILL in front, because the DO answers the offer made in start().
  EXPECT_EQ(r.replies, command(set_control, {1}) + command(set_baudrate, {0, 0, 0x4B, 0x00}) +
                           command(set_datasize, {8}) + command(set_parity, {1}) +
                           command(set_stopsize, {1}) + command(set_control, {6}) +
                           command(set_control, {8}) + command(set_control, {12}));
}

TEST(TelnetCodec, EachChangeSendsOnlyWhatChanged) {
  struct Case {
    const char* name;
    // The complete line state after the step, not just the part that differs from the step before.
    pc::LineSettings settings;
    // Rates are whole numbers with the fraction dropped: 115200 / 451 is 255.4, sent as 255, which
    // is the 0xFF that needs doubling.
    std::string sent;
  };
  // From 19200 8N1, one step after another.
  const Case cases[] = {
      {"45 bit/s, exact", line(2560, 8, pc::Parity::none, pc::StopBits::one),
       command(set_baudrate, {0, 0, 0, 45})},
      {"a rate with 0xFF in it is escaped", line(451, 8, pc::Parity::none, pc::StopBits::one),
       command(set_baudrate, {0, 0, 0, 0xFF})},
      {"115200", line(1, 8, pc::Parity::none, pc::StopBits::one),
       command(set_baudrate, {0, 1, 0xC2, 0x00})},
      {"7 bits, mark parity", line(1, 7, pc::Parity::mark, pc::StopBits::one),
       command(set_datasize, {7}) + command(set_parity, {4})},
      {"space parity", line(1, 7, pc::Parity::space, pc::StopBits::one), command(set_parity, {5})},
      {"odd", line(1, 7, pc::Parity::odd, pc::StopBits::one), command(set_parity, {2})},
      {"even", line(1, 7, pc::Parity::even, pc::StopBits::one), command(set_parity, {3})},
      {"1.5 stop bits at 5 bits", line(1, 5, pc::Parity::even, pc::StopBits::one_and_half),
       command(set_datasize, {5}) + command(set_stopsize, {3})},
      {"2 stop bits", line(1, 6, pc::Parity::even, pc::StopBits::two),
       command(set_datasize, {6}) + command(set_stopsize, {2})},
      {"break on", line(1, 6, pc::Parity::even, pc::StopBits::two, true),
       command(set_control, {5})},
      {"break off", line(1, 6, pc::Parity::even, pc::StopBits::two), command(set_control, {6})},
      {"the same again sends nothing", line(1, 6, pc::Parity::even, pc::StopBits::two), ""},
  };
  // One codec serves all the cases, and each expectation is the difference from the row before it.
  // Moving, adding or removing a row changes what the next one should send.
  TelnetCodec codec = started();
  std::string out;
  codec.settings(line(6, 8, pc::Parity::none, pc::StopBits::one), out);
  // Agreement releases the 19200 8N1 settings; that reply is dropped here so the first case sees
  // only its own change.
  feed(codec, b({iac, do_, com_port}), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent;
    codec.settings(c.settings, sent);
    EXPECT_EQ(sent, c.sent);
  }
  std::string modem;
  codec.modem_outputs({.dtr = true, .rts = true}, modem);
  // Only DTR differs in a way that is sent: RTS stays up and is not repeated, and raising OUT2
  // produces no command. So the two calls give three commands, DTR on, RTS on, then DTR off.
  codec.modem_outputs({.dtr = false, .rts = true, .out2 = true}, modem);
  EXPECT_EQ(modem,
            command(set_control, {8}) + command(set_control, {11}) + command(set_control, {9}));
}

TEST(TelnetCodec, ANewConnectionOwesEverySettingAgain) {
  TelnetCodec codec = started();
  std::string out;
  codec.settings(line(3, 8, pc::Parity::none, pc::StopBits::one), out);
  codec.modem_outputs({.dtr = true, .rts = true}, out);
  const std::string first = feed(codec, b({iac, do_, com_port}), false).replies;
  // Without this, two empty replies would compare equal at the end and the test would prove
  // nothing.
  ASSERT_NE(first, "");
  std::string opening;
  // A second start() on the same codec forgets the agreement and what has been sent, but keeps the
  // line settings and modem outputs. That is why the same DO brings the same full set again, with
  // no new settings() call.
  codec.start(opening);
  EXPECT_FALSE(codec.com_port_agreed());
  EXPECT_EQ(feed(codec, b({iac, do_, com_port}), false).replies, first);
}

TEST(TelnetCodec, ANewConnectionAnswersAServerThatLoopedBefore) {
  TelnetCodec codec = started();
  feed(codec, repeated(b({iac, will, echo, iac, wont, echo}), 20), false);
  // Confirms that the loop really used up the answers for echo; otherwise the reply after start()
  // would not show that the count was reset.
  EXPECT_EQ(feed(codec, b({iac, will, echo}), false).replies, "");
  std::string opening;
  codec.start(opening);
  EXPECT_EQ(feed(codec, b({iac, will, echo}), false).replies, b({iac, do_, echo}));
}

TEST(TelnetCodec, TheComPortOptionAgreedAgainGetsOnlyWhatChanged) {
  TelnetCodec codec = started();
  std::string out;
  codec.settings(line(6, 8, pc::Parity::none, pc::StopBits::one), out);
  ASSERT_NE(feed(codec, b({iac, do_, com_port}), false).replies, "");
  // Each change of the option is confirmed, but no settings follow the WILL: the connection is the
  // same and the server has already been sent the current values.
  EXPECT_EQ(feed(codec, b({iac, dont, com_port, iac, do_, com_port}), false).replies,
            b({iac, wont, com_port, iac, will, com_port}));
  // A change made while the option was off goes once it is on again, alone.
  feed(codec, b({iac, dont, com_port}), false);
  // 115200 / 12 is 9600, or 0x2580. The DO below follows our own WONT, so unlike the first one it
  // needs a WILL, which must go ahead of the rate command.
  codec.settings(line(12, 8, pc::Parity::none, pc::StopBits::one), out);
  EXPECT_EQ(feed(codec, b({iac, do_, com_port}), false).replies,
            b({iac, will, com_port}) + command(set_baudrate, {0, 0, 0x25, 0x80}));
}

TEST(TelnetCodec, AServerThatRefusesTheComPortOptionGetsNoSettings) {
  TelnetCodec codec = started();
  const Received r = feed(codec, b({iac, dont, com_port, 'x'}), false);
  // A refusal is a state of its own, distinct from an answer that has not come yet. The DONT needs
  // no reply, as the option was offered but never in force, and settings given later stay unsent.
  EXPECT_TRUE(codec.com_port_refused());
  EXPECT_EQ(r.data, "x");
  std::string out;
  codec.settings(line(12, 8, pc::Parity::none, pc::StopBits::one), out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(r.replies, "");
  // A raw-telnet codec refuses the option itself.
  TelnetCodec plain = started(false);
  EXPECT_EQ(feed(plain, b({iac, do_, com_port}), false).replies, b({iac, wont, com_port}));
}

// Commands read are paid for at the line's pace after a first burst.
TEST(CommandPace, CommandsAreReadNoFasterThanTheLineCarriesThemAfterABurst) {
  using host::CommandPace;
  // 115200 bit/s here and 300 bit/s below, so a debt priced at the wrong rate would miss by a
  // factor of 384.
  const pc::Duration fast = line(1, 8, pc::Parity::none, pc::StopBits::one).char_time();
  const pc::Duration slow = line(384, 8, pc::Parity::none, pc::StopBits::one).char_time();
  const pc::Instant t0{std::chrono::seconds(1)};
  CommandPace pace;
  EXPECT_FALSE(pace.held_until(t0, fast));
  pace.read(CommandPace::burst, t0, fast);
  EXPECT_FALSE(pace.held_until(t0, fast)) << "the burst is read at once";
  // The burst is used up exactly, so these 10 bytes are the first to be owed, and reading is held
  // for 10 character times. At that very instant the hold is over, as the check after next shows.
  pace.read(10, t0, fast);
  EXPECT_EQ(pace.held_until(t0, fast), t0 + 10 * fast);
  EXPECT_FALSE(pace.held_until(t0 + 10 * fast, fast));
  // A server that sends nothing but commands, read a buffer at a time whenever reading may go
  // on, for 10 s: what is read is what the line carries in that time, and the burst.
  pace.reset();
  std::int64_t read = 0, wakes = 0;
  const pc::Duration span = std::chrono::seconds(10);
  // The loop has no step of its own: `now` stays put while the burst lasts and then jumps to the
  // end of each hold. The ASSERT inside also keeps it from spinning forever, since it fails if no
  // hold comes once more than the burst has been read.
  for (pc::Instant now = t0; now < t0 + span;) {
    pace.read(4096, now, fast);
    read += 4096;
    ++wakes;
    const auto held = pace.held_until(now, fast);
    ASSERT_TRUE(held || read <= CommandPace::burst);
    now = held ? *held : now;
  }
  const std::int64_t carried = span / fast;
  // The extra 4096 is there because a buffer is read whole once reading may go on, so the total
  // can overshoot by up to one buffer.
  EXPECT_LE(read, carried + CommandPace::burst + 4096);
  EXPECT_GE(read, carried);
  EXPECT_LE(wakes, carried / 4096 + 3) << "a wake for each buffer, not for each command";
  // What is owed at a slow rate is paid at a new, faster one as soon as it is set.
  pace.reset();
  // Twice the burst leaves one burst owed. The two checks ask at the same instant with different
  // character times, so the debt has to be priced by the rate passed to held_until(), not fixed as
  // an end time when the bytes were read.
  pace.read(2 * CommandPace::burst, t0, slow);
  EXPECT_EQ(pace.held_until(t0, slow), t0 + CommandPace::burst * slow);
  EXPECT_EQ(pace.held_until(t0, fast), t0 + CommandPace::burst * fast);
}

// A quiet spell pays what was owed and no more: it is no credit for a storm after it.
TEST(CommandPace, AQuietSpellEarnsNoCreditForALaterStorm) {
  using host::CommandPace;
  const pc::Duration char_time = line(12, 8, pc::Parity::none, pc::StopBits::one).char_time();
  const pc::Instant t0{std::chrono::seconds(1)};
  CommandPace pace;
  pace.read(100, t0, char_time);
  const pc::Instant later = t0 + std::chrono::hours(1);
  // If idle time counted as credit, the hour would cover the 1000 bytes past the burst and there
  // would be no hold. Instead they are owed in full, counted from `later`.
  pace.read(CommandPace::burst + 1000, later, char_time);
  EXPECT_EQ(pace.held_until(later, char_time), later + 1000 * char_time)
      << "the storm past the burst is paced from its own start";
}

}  // namespace
