// --log-stamped FILE: the session as a text a user reads back, one timed record a line, both
// directions, the port and rate notes (stamped_format.hpp has the format). Written as --log is
// (session_log.hpp): gathered, written at the latest a second later and at every way out, never
// waited for, a failure told at once, and a record in hand closed whenever the file is written.
//
// Times are the machine's instants (when the UART took a byte, when one left it, when the port
// was programmed) placed on the wall clock as it was read once at the start: machine time moves
// with the host's monotonic clock, so the times never go back when the system's clock is set,
// and a byte is stamped when the UART saw it, on the same time line the replay uses.
#pragma once

#include <memory>
#include <string>

#include "host/ports/session_log.hpp"
#include "host/ports/stamped_format.hpp"
#include "pc/time.hpp"

namespace host {

class StampedLog final {
 public:
  static std::unique_ptr<StampedLog> open(const std::string& path, std::string& error);
  ~StampedLog();
  StampedLog(const StampedLog&) = delete;
  StampedLog& operator=(const StampedLog&) = delete;

  void name_port(int com, std::string name) { records_.name_port(com, std::move(name)); }
  // As SessionLog::attach; `at_zero` is the wall-clock time of the machine's instant zero. The
  // session's first record is written for `start`.
  void attach(TimerQueue& timers, Notices* notices, stamped::WallTime at_zero, pc::Instant start);
  void detach() { file_->detach(); }

  void received(int com, std::uint8_t byte, pc::Instant at) {
    add(com, stamped::Direction::received, byte, at);
  }
  void sent(int com, std::uint8_t byte, pc::Instant at) {
    add(com, stamped::Direction::sent, byte, at);
  }
  void rate(int com, std::uint32_t bits_per_second, pc::Instant at);
  void flush() { file_->flush(); }
  bool stopped() const { return file_->stopped(); }
  const SessionLog& file() const { return *file_; }
  std::optional<HostTimer::TimePoint> flush_due() const { return file_->flush_due(); }

 private:
  explicit StampedLog(std::unique_ptr<SessionLog> file);
  stamped::WallTime wall(pc::Instant at) const {
    return at_zero_ +
           std::chrono::duration_cast<stamped::WallTime::duration>(at.time_since_epoch());
  }
  void add(int com, stamped::Direction direction, std::uint8_t byte, pc::Instant at) {
    file_->append_with(
        [&](std::string& out) { records_.bytes(out, com, direction, byte, wall(at)); });
  }

  std::unique_ptr<SessionLog> file_;
  stamped::RecordWriter records_;
  stamped::WallTime at_zero_{};
};

}  // namespace host
