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

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "board/dsp_chain.hpp"
#include "host/dorva_board/audio_state.hpp"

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

// --audio-in / --audio-out: job.in at its real-time pace, block by block, each block with the
// state `state` holds as it starts. Returns the exit status when job.in has been played to its
// end (job.out is then complete) or `stop` is set.
int play_file_paced(const FileFilterJob& job, const SharedBoardState& state,
                    const std::atomic<bool>& stop);

// Checks that job.in can be read and job.out written, so that a mistake is told before the line
// is opened; the empty string when both can.
std::string check_file_job(const FileFilterJob& job);

}  // namespace host
