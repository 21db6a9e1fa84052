// dorva-board's one wait: the board's line served (on a new pseudo-terminal or on a serial
// device), a sound file played at its pace beside it, and the signals that stop the program, all
// on one host clock. The line is served client after client until a signal says stop (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT), whatever the clients do; with a file, also until it has played. The
// live sound (--audio) runs in PortAudio's thread beside this, on the same SharedBoardState.
#pragma once

#include <optional>
#include <string>

#include "host/dorva_board/audio_file.hpp"
#include "host/dorva_board/audio_state.hpp"

namespace host {

struct ServeJob {
  std::optional<std::string> device;  // none: a new pseudo-terminal
  std::optional<std::string> link;    // --link: a symbolic link to the pseudo-terminal
  std::optional<FileFilterJob> file;  // --audio-in / --audio-out
};

// Serves until told to stop; the exit status, or minus the signal that stopped it (with the link
// removed and the files closed by then).
int serve(const ServeJob& job, SharedBoardState& shared);

}  // namespace host
