// A line that plays a log back (replay:FILE): what the far end sent in a recorded session comes
// to the UART again, at its recorded pace, so the session's screens can be seen again.
//
// A stamped log's received records arrive at their times from the replay's start (the line's
// making, when the session starts), scaled by --replay-speed; a raw log's bytes one after
// another, one a character time at the rate the UART is programmed for, from a character time
// after it is first programmed, that time scaled the same way. The line knows when each byte
// arrives and offers its next byte with that instant ahead of time, on the machine's clock, as
// the simulated board does, so the UART's own event takes it then; the UART takes one byte per
// character time as ever, so bytes due faster than the line's rate carries them wait their turn
// in the line, as they would on the wire. What the user types goes nowhere (said once, as a
// notice), and so does the program's programming, but for the raw log's pace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/loop/notices.hpp"
#include "host/ports/replay_script.hpp"
#include "pc/serial_line.hpp"

namespace host {

class ReplayLine final : public pc::SerialLine {
 public:
  static constexpr double min_speed = 0.1, max_speed = 100;

  ReplayLine(int com, std::string path, ReplayScript script, double speed, const pc::Clock& clock,
             Notices& notices);

  void transmit(std::uint8_t byte, pc::Instant at) override;
  void settings_changed(const pc::LineSettings& settings) override;
  std::optional<std::uint8_t> take_received(pc::Instant now) override;

  bool ended() const { return ended_; }  // every byte was taken

 private:
  // When the next byte is there; nothing while none is (all taken, or a raw log not started).
  std::optional<pc::Instant> next_due() const;
  pc::Duration scaled(pc::Duration d) const;
  std::string name() const;

  int com_;
  std::string path_;
  ReplayScript script_;
  double speed_;
  const pc::Clock& clock_;
  Notices& notices_;
  pc::Instant start_;
  std::size_t chunk_ = 0;     // the next byte's chunk
  std::size_t in_chunk_ = 0;  // and where in it
  bool reported_ = false;     // the UART's power-on state was reported
  bool started_ = false;      // a raw log: the UART was programmed
  pc::Instant raw_due_{};     // a raw log: when its next byte is there
  pc::Duration char_time_{0};
  bool told_typing_ = false;
  bool ended_ = false;
};

}  // namespace host
