// Sound files for dorva-board, through libsndfile: the offline form (--filter) and the form
// that plays a recording at its own pace while the line is served (--audio-in / --audio-out).
//
// Any file libsndfile reads is taken as input; the output is WAV or FLAC by its name's ending,
// at the input's rate, channels and sample format where that format can hold it (PCM_24 FLAC for
// float input). Every channel goes through a sound path of its own, all set alike. --filter
// writes a temporary file beside its output and renames it into place only when whole
// (host/replacing_output.hpp); the paced form keeps its output's header up to date instead, so
// that what has played is a whole file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "board/dsp_chain.hpp"
#include "board/filter_board.hpp"

namespace host {

struct FileFilterJob {
  std::string in;
  std::string out;
  double cw_pitch_hz;
  board::NoiseMethod noise_method = board::NoiseMethod::by_mode;
};

// --filter: applies `commands` to a fresh board in order, filters the whole of job.in into
// job.out as fast as it can and prints the board's last status line on `status`. Returns the
// exit status; a file that cannot be read or written is told on stderr.
int filter_file(const FileFilterJob& job, std::string_view commands, std::FILE* status);

// --audio-in / --audio-out: job.in filtered into job.out block by block, each block with the
// board's state as it is then; the pace is the caller's (file_player.hpp).
class PacedFile {
 public:
  // Opens both files; null when they cannot be (told on stderr).
  static std::unique_ptr<PacedFile> open(const FileFilterJob& job);
  ~PacedFile();
  PacedFile(const PacedFile&) = delete;
  PacedFile& operator=(const PacedFile&) = delete;

  std::size_t block_frames() const;
  double rate() const;  // frames per second
  // Filters the next block with `state`; false at the input's end or when writing failed.
  bool play_block(const board::BoardState& state);
  // Closes both files; the exit status (a failure told on stderr).
  int finish();

 private:
  struct Files;
  explicit PacedFile(std::unique_ptr<Files> files);
  std::unique_ptr<Files> files_;
};

// Checks that job.in can be read and job.out written, so that a mistake is told before the line
// is opened; the empty string when both can.
std::string check_file_job(const FileFilterJob& job);

}  // namespace host
