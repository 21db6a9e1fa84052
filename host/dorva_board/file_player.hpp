// --audio-in / --audio-out at the file's own pace, in the program's one wait: block k of the
// input is filtered when its last sample would have arrived from a capture device, started at
// the player's start, with the state the line has left at that instant. One host timer, armed
// for the next block; a wake that comes late plays every block that is due.
#pragma once

#include "host/dorva_board/audio_file.hpp"
#include "host/dorva_board/audio_state.hpp"
#include "host/loop/host_timer.hpp"

namespace host {

class FilePlayer {
 public:
  // Plays `file` from now on, on `timers`' clock.
  FilePlayer(TimerQueue& timers, PacedFile& file, const SharedBoardState& state);
  FilePlayer(const FilePlayer&) = delete;
  FilePlayer& operator=(const FilePlayer&) = delete;

  // The input has played to its end (or writing failed) and the files are closed; the wait the
  // last block was played in ends for it.
  bool done() const { return done_; }
  int status() const { return status_; }

 private:
  bool play_due();
  HostTimer::TimePoint due(std::uint64_t block) const;

  PacedFile& file_;
  const SharedBoardState& state_;
  HostTimer timer_;
  const HostTimer::TimePoint started_;
  std::uint64_t next_ = 0;  // the next block to play
  bool done_ = false;
  int status_ = 0;
};

}  // namespace host
