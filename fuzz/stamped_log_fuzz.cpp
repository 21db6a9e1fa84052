// The stamped log's writer and reader, both ways. A session's events (bytes received and sent on
// either port, the UART programmed, time moving on, back now and then, across the end of summer
// time) are written as records, and the text is read back:
//   - every line is a record, the text ends with a line's end, and it is ASCII text only;
//   - the received records' bytes, concatenated, are every byte received, in order; the same for
//     those sent; a note names only the session, a port or a rate;
//   - no record of bytes holds more than 256, a received LF only at its end;
//   - the times read back as UTC never go backwards.
// Input: a first byte below 0x80 builds the session event by event (an operation byte and its
// operands); from 0x80 up, the rest is one line for the reader, which either refuses it, saying
// why, or gives a record that, written again, reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "host/ports/stamped_format.hpp"

namespace {

using dorva::fuzz::Input;
using host::stamped::Direction;
using host::stamped::WallTime;

// Central European time, whose summer time ends at 2026-10-25T01:00:00Z, near the start.
const bool zone_set = [] {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return true;
}();

void read_one_line(Input& in) {
  const std::string line = in.bytes(in.left());
  long offset = 0;
  std::string error;
  const auto record = host::stamped::parse_record(line, offset, error);
  FUZZ_CHECK(record || !error.empty(), "refused without a reason");
  if (!record) return;
  // Written again by the writer's escape after the same time and direction (an escaped printable
  // byte, \x41, comes back as itself), the line reads as the same record.
  std::string again = line.substr(0, line.find(' ') + 3);
  for (char c : record->bytes) host::stamped::escape(again, static_cast<std::uint8_t>(c));
  long offset_again = 0;
  const auto same = host::stamped::parse_record(again, offset_again, error);
  FUZZ_CHECK(same, "\"" + again + "\" written from \"" + line + "\" is no record: " + error);
  FUZZ_CHECK(same->bytes == record->bytes && same->utc_ms == record->utc_ms &&
                 same->direction == record->direction && offset_again == offset,
             "\"" + again + "\" reads otherwise than \"" + line + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zone_set;
  Input in(data, size);
  if (size > 0 && data[0] >= 0x80) {
    in.byte();
    read_one_line(in);
    return 0;
  }
  host::stamped::RecordWriter writer;
  writer.name_port(1, "/dev/ttyS0");
  writer.name_port(2, std::string("odd\\name\n\x01", 11));
  WallTime t = WallTime(std::chrono::seconds(1792889940));  // 2026-10-25T00:59:00Z
  std::string text;
  std::string received, sent;
  writer.session(text, t);
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    const int com = (op & 0x10) != 0 ? 1 : 2;
    switch (op & 0x0F) {
      case 0:
      case 1:
      case 2:
      case 3: {  // bytes received
        const std::string bytes = in.bytes(1 + (op >> 5));
        for (char b : bytes)
          writer.bytes(text, com, Direction::received, static_cast<std::uint8_t>(b), t);
        received += bytes;
        break;
      }
      case 4:
      case 5: {  // bytes sent
        const std::string bytes = in.bytes(1 + (op >> 5));
        for (char b : bytes)
          writer.bytes(text, com, Direction::sent, static_cast<std::uint8_t>(b), t);
        sent += bytes;
        break;
      }
      case 6:  // the UART programmed
        writer.rate(text, com, 115200u / (1u + in.byte()), t);
        break;
      case 7:  // time moves a little
        t += std::chrono::microseconds(in.byte() * 1000 + in.byte() * 4);
        break;
      case 8:  // time moves a lot
        t += std::chrono::seconds(in.byte() * 16);
        break;
      case 9:  // back a little: the writer never writes a time earlier than one it wrote
        t -= std::chrono::milliseconds(in.byte());
        break;
      case 10:  // the log is written out
        writer.finish(text);
        break;
      default: {  // a long run at one moment
        const std::uint8_t b = in.byte();
        for (int i = 0; i < 300; ++i) writer.bytes(text, com, Direction::received, b, t);
        received.append(300, static_cast<char>(b));
        break;
      }
    }
  }
  writer.finish(text);

  FUZZ_CHECK(!text.empty() && text.back() == '\n', "the text does not end with a line's end");
  std::string got_received, got_sent;
  long offset = 0;
  std::int64_t last = INT64_MIN;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    for (char c : line)
      FUZZ_CHECK(c >= 0x20 && c < 0x7F, "a byte that is not printable ASCII in \"" + line + "\"");
    std::string error;
    const auto record = host::stamped::parse_record(line, offset, error);
    FUZZ_CHECK(record, "\"" + line + "\" is no record: " + error);
    FUZZ_CHECK(record->utc_ms >= last, "the time went back at \"" + line + "\"");
    last = record->utc_ms;
    switch (record->direction) {
      case Direction::received: {
        FUZZ_CHECK(!record->bytes.empty() && record->bytes.size() <= 256, "a record's size");
        const auto lf = record->bytes.find('\n');
        FUZZ_CHECK(lf == std::string::npos || lf + 1 == record->bytes.size(),
                   "a received LF inside \"" + line + "\"");
        got_received += record->bytes;
        break;
      }
      case Direction::sent:
        FUZZ_CHECK(!record->bytes.empty() && record->bytes.size() <= 256, "a record's size");
        got_sent += record->bytes;
        break;
      case Direction::note:
        FUZZ_CHECK(record->bytes == "session" || record->bytes.starts_with("port ") ||
                       record->bytes.starts_with("rate "),
                   "a note \"" + record->bytes + "\"");
        break;
    }
  }
  FUZZ_CHECK(got_received == received, "the received bytes read back differ");
  FUZZ_CHECK(got_sent == sent, "the sent bytes read back differ");
  return 0;
}
