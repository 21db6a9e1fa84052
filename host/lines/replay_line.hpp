// A line that plays a log back (replay:FILE): what the far end sent in a recorded session comes
// to the UART again, at its recorded pace, so the session's screens can be seen again.
//
// A stamped log's received records arrive at their times from the replay's start (the line's
// making, when the session starts), scaled by --replay-speed; a raw log's bytes one after
// another, one a character time at the rate the UART is programmed for, from a character time
// after it is first programmed, that time scaled the same way. An arrival is a scheduler event
// on the machine's clock, and what arrives goes through the receive path every line shares
// (buffered_line.hpp, as a device line's reads do): into its room, offered from the instant it
// arrived, taken by the UART one byte per character time as ever. What does not fit waits here
// until the receiver has room again, so bytes due faster than the line's rate carries them wait
// their turn, as on the wire. What the user types goes nowhere (said once, as a notice), and so
// does the program's programming, but for the raw log's pace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/lines/buffered_line.hpp"
#include "host/lines/line_context.hpp"
#include "host/ports/replay_script.hpp"
#include "pc/scheduler.hpp"
#include "pc/serial_line.hpp"

namespace host {

class ReplayLine final : public BufferedLine {
 public:
  static constexpr double min_speed = 0.1, max_speed = 100;

  ReplayLine(int com, std::string path, ReplayScript script, double speed,
             const LineContext& context);

  void transmit(std::uint8_t byte, pc::Instant at) override;
  void settings_changed(const pc::LineSettings& settings) override;
  std::optional<std::uint8_t> take_received(pc::Instant now) override;

  bool ended() const { return ended_; }  // every byte was taken

 private:
  void arrive(pc::Instant now);
  // What has arrived into the receiver's room, as much as it takes; true when some went in.
  bool push();
  bool resume_reading(bool) override { return push(); }
  void arm_next();
  pc::Duration scaled(pc::Duration d) const;
  std::string name() const;
  const std::string& raw_bytes() const;  // a raw log's

  int com_;
  std::string path_;
  ReplayScript script_;
  double speed_;
  const pc::Clock& clock_;
  Notices& notices_;
  pc::Instant start_;
  std::size_t next_chunk_ = 0;  // the next chunk to arrive
  std::size_t next_raw_ = 0;    // a raw log: its next byte to arrive
  pc::Instant raw_due_{};       // and when
  std::string held_;            // arrived, and not yet in the receiver
  std::size_t pushed_ = 0;      // of held_
  bool started_ = false;        // a raw log: the UART was programmed
  pc::Duration char_time_{0};
  bool told_typing_ = false;
  bool ended_ = false;
  pc::Event due_;
};

}  // namespace host
