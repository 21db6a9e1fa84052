// dorva-board: the filter board as a program of its own, for dorva or any serial terminal, and,
// with sound, the CW/SSB filter itself.
//
//   dorva-board [DEVICE]                     serves the board's line: on a new pseudo-terminal
//                                            (its path printed on one line) or on DEVICE
//   dorva-board --audio [DEVICE]             that, and filters live sound from a capture
//                                            device to a playback device
//   dorva-board --audio-in IN --audio-out OUT [DEVICE]
//                                            that, and filters the file IN at its real-time pace
//   dorva-board --filter IN OUT [--commands BYTES]
//                                            filters IN offline with the board set by BYTES
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "board/band_filter.hpp"
#include "dorva_version.hpp"
#include "host/dorva_board/audio_file.hpp"
#include "host/dorva_board/audio_live.hpp"
#include "host/dorva_board/audio_state.hpp"
#include "host/dorva_board/pty_board_server.hpp"
#include "host/dorva_board/pty_line_settings.hpp"
#include "host/dorva_board/pty_pair.hpp"
#include "host/dorva_board/replacing_output.hpp"

namespace {

constexpr std::uint32_t board_rate = 19200;

// Printed through data() as a C string, so it has to stay a whole null-terminated literal. The
// pitch limits are written out here and in parse_pitch's message; both need changing along with
// the constants in board.
constexpr std::string_view usage_text =
    "Usage: dorva-board [OPTIONS] [DEVICE]\n"
    "       dorva-board --filter IN OUT [--commands BYTES] [--cw-pitch HZ]\n"
    "\n"
    "The CW/SSB filter board on a serial line at 19200 bit/s, 8N1. With no DEVICE it\n"
    "opens a pseudo-terminal and prints the path to connect to, e.g.\n"
    "DORVA_COM2=/dev/pts/N dorva; with DEVICE it serves on that serial device.\n"
    "Commands: + - (attenuation, 0 to 45 dB in 3 dB steps), W S N (thru, SSB 2kHz,\n"
    "CW 500Hz filter), T (noise filtering); each is answered with one status line.\n"
    "\n"
    "Sound (the board's filter acting on it):\n"
    "  --audio            filter live sound from the capture to the playback device\n"
    "  --capture DEV      capture device: its number or (part of) its name\n"
    "  --playback DEV     playback device, the same way (default devices otherwise)\n"
    "  --audio-in IN      play the sound file IN through the filter at its real-time\n"
    "                     pace, while the line is served; ends when IN has played\n"
    "  --audio-out OUT    with --audio-in: the filtered sound goes to OUT (.wav or .flac)\n"
    "  --filter IN OUT    filter the sound file IN into OUT as fast as possible and\n"
    "                     print the board's last status line (no line is served)\n"
    "  --commands BYTES   with --filter: the command bytes that set the board first\n"
    "                     (e.g. \"NT++\")\n"
    "  --cw-pitch HZ      centre of the CW filter (450 to 2500, default 700)\n"
    "  --noise-method M   noise filtering: auto (the default: the line enhancer on\n"
    "                     CW, speech noise suppression with a carrier notch on SSB\n"
    "                     and THRU), or on every filter lms (line enhancer),\n"
    "                     spectral (spectral subtraction) or speex (libspeexdsp)\n"
    "\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "\n"
    "More in man dorva-board.\n";

// The optionals tell an option that was not given from one given an empty value. For capture and
// playback the empty string itself means not given, which LiveAudio::start takes as the default
// device.
struct Options {
  std::optional<std::string> device;
  bool audio = false;
  std::string capture;
  std::string playback;
  std::optional<std::string> audio_in;
  std::optional<std::string> audio_out;
  std::optional<std::string> filter_in;
  std::optional<std::string> filter_out;
  std::optional<std::string> commands;
  double cw_pitch_hz = board::default_cw_pitch_hz;
  board::NoiseMethod noise_method = board::NoiseMethod::by_mode;
};

// Not derived from std::exception, so that main can tell a mistake on the command line (exit
// status 2 and a pointer to --help) from a failure while running (status 1).
struct UsageError {
  std::string message;
};

double parse_pitch(const std::string& text) {
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an old value would look
  // like an error.
  errno = 0;
  const double hz = std::strtod(text.c_str(), &end);
  // Refuses empty text, anything left over after the number ("700Hz" stops at the H) and values
  // out of double's range such as "1e999".
  if (end == text.c_str() || *end != '\0' || errno != 0)
    throw UsageError{"--cw-pitch " + text + ": not a number of hertz"};
  // strtod accepts "nan"; it is caught here so that the message says it is no number, not that it
  // is out of range.
  if (std::isnan(hz)) throw UsageError{"--cw-pitch " + text + ": not a number of hertz"};
  // Both limits are allowed: 450 and 2500 pass, 449.9 does not. "inf" gets through strtod without
  // an error and is stopped here.
  if (!(hz >= board::min_cw_pitch_hz && hz <= board::max_cw_pitch_hz))
    throw UsageError{"--cw-pitch " + text + ": the CW filter is made for 450 to 2500 Hz"};
  return hz;
}

// Goes through the arguments once from left to right, then checks which of them may stand
// together. The checks come after the loop so that the order of the options makes no difference.
// An option given twice keeps its last value, while a second DEVICE is an error.
Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  // The option's value, named as the usage names it when it is missing.
  const auto value = [&](std::string_view option, std::string_view names) -> std::string {
    // Moves the loop's own i past the value. The next argument is taken as it stands, even with a
    // leading '-', since "-" is itself a command that --commands must be able to pass on.
    if (i + 1 >= argc) throw UsageError{std::string(option) + " needs " + std::string(names)};
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--audio") {
      o.audio = true;
    } else if (arg == "--capture") {
      o.capture = value(arg, "DEV");
    } else if (arg == "--playback") {
      o.playback = value(arg, "DEV");
    } else if (arg == "--audio-in") {
      o.audio_in = value(arg, "IN");
    } else if (arg == "--audio-out") {
      o.audio_out = value(arg, "OUT");
    } else if (arg == "--filter") {
      // Each call takes one argument, so these two lines must stay in this order. With only IN
      // given, the second call throws and names both.
      o.filter_in = value(arg, "IN and OUT");
      o.filter_out = value(arg, "IN and OUT");
    } else if (arg == "--commands") {
      o.commands = value(arg, "BYTES");
    } else if (arg == "--cw-pitch") {
      o.cw_pitch_hz = parse_pitch(value(arg, "HZ"));
    } else if (arg == "--noise-method") {
      const std::string method = value(arg, "M (auto, lms, spectral or speex)");
      if (method == "auto")
        o.noise_method = board::NoiseMethod::by_mode;
      else if (method == "lms")
        o.noise_method = board::NoiseMethod::line_enhancer;
      else if (method == "spectral")
        o.noise_method = board::NoiseMethod::spectral;
      else if (method == "speex")
        o.noise_method = board::NoiseMethod::speex;
      else
        throw UsageError{"--noise-method " + method + ": auto, lms, spectral or speex"};
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short to get here and counts as DEVICE.
      throw UsageError{std::string(arg) + ": unknown option"};
    } else if (!o.device) {
      o.device = std::string(arg);
    } else {
      throw UsageError{std::string(arg) + ": only one DEVICE"};
    }
  }
  // True when either of the two is given; the check further down then insists on both, so run()
  // may use audio_out whenever audio_in is set.
  const bool file_form = o.audio_in || o.audio_out;
  if (o.filter_in && (o.audio || file_form || o.device))
    throw UsageError{"--filter works alone: no line, no other sound"};
  if (o.commands && !o.filter_in) throw UsageError{"--commands goes with --filter"};
  if (file_form && !(o.audio_in && o.audio_out))
    throw UsageError{"--audio-in and --audio-out go together"};
  if (o.audio && file_form) throw UsageError{"--audio or --audio-in/--audio-out, not both"};
  if ((!o.capture.empty() || !o.playback.empty()) && !o.audio)
    throw UsageError{"--capture and --playback go with --audio"};
  return o;
}

int serve_pty(const host::BoardStateListener& listener) {
  host::PtyMaster pty;
  // The terminal side starts raw at the board's settings, so a far side that sets nothing talks
  // with the board at once and never echoes the board's answers back to it.
  if (const auto err = host::set_raw_8n1(pty.fd(), board_rate)) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", pty.slave_path().c_str(), err.message().c_str());
    return 1;
  }
  // Printed only once the terminal is set up, since whoever reads the path may connect at once.
  // The flush is needed because stdout is fully buffered on a pipe and serve_board then keeps this
  // thread busy.
  std::printf("%s\n", pty.slave_path().c_str());
  std::fflush(stdout);
  return host::serve_board(pty.fd(), host::FarSide::pty_master, listener);
}

int serve_device(const char* path, const host::BoardStateListener& listener) {
  // O_NOCTTY keeps the serial line from becoming the program's controlling terminal, and
  // O_NONBLOCK keeps open() from waiting for a carrier. The descriptor is still non-blocking when
  // serve_board gets it. It belongs to this function, which closes it on each way out after the
  // open.
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  // Comes before the line settings, so that an ordinary file named by mistake is told as such.
  if (!::isatty(fd)) {
    std::fprintf(stderr, "dorva-board: %s: not a terminal device\n", path);
    ::close(fd);
    return 1;
  }
  if (const auto err = host::set_raw_8n1(fd, board_rate)) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", path, err.message().c_str());
    ::close(fd);
    return 1;
  }
  const int status = host::serve_board(fd, host::FarSide::device, listener);
  ::close(fd);
  return status;
}

int serve_line(const Options& o, const host::BoardStateListener& listener) {
  return o.device ? serve_device(o.device->c_str(), listener) : serve_pty(listener);
}

// Picks one of four forms: offline filter, live sound, paced file or the bare line. It relies on
// parse() having refused mixtures, so the order of the tests only matters for --filter, which must
// return before a line is opened.
int run(const Options& o) {
  const auto& in = o.filter_in ? o.filter_in : o.audio_in;
  const auto& out = o.filter_in ? o.filter_out : o.audio_out;
  if (in && out) {
    // Has to come before either file form starts, because writing OUT would destroy the recording
    // if both names lead to the same file. The status is 2, as for other command line mistakes.
    if (const std::string why = host::refuse_output_that_is_input(*in, *out); !why.empty()) {
      std::fprintf(stderr, "dorva-board: %s\n", why.c_str());
      return 2;
    }
  }
  if (o.filter_in) {
    return host::filter_file({*o.filter_in, *o.filter_out, o.cw_pitch_hz, o.noise_method},
                             o.commands.value_or(""), stdout);
  }
  // Declared ahead of the live stream and the player thread, which both read it from threads of
  // their own; it has to outlive them.
  host::SharedBoardState shared;
  const host::BoardStateListener listener = [&shared](const board::BoardState& s) {
    shared.publish(s);
  };
  if (o.audio) {
    std::string error;
    // Held in a local so that sound runs for as long as serve_line does; leaving the block stops
    // the stream while shared still exists.
    const auto live = host::LiveAudio::start({o.capture, o.playback, o.cw_pitch_hz, o.noise_method},
                                             shared, error);
    if (!live) {
      std::fprintf(stderr, "dorva-board: %s\n", error.c_str());
      return 1;
    }
    // Goes to stderr because stdout carries the pseudo-terminal's path, which a script may read.
    std::fprintf(stderr, "dorva-board: %s\n", live->describe().c_str());
    return serve_line(o, listener);
  }
  if (o.audio_in) {
    const host::FileFilterJob job{*o.audio_in, *o.audio_out, o.cw_pitch_hz, o.noise_method};
    // Done before the thread starts, so that a bad file ends the program without a line having
    // been opened.
    if (const std::string why = host::check_file_job(job); !why.empty()) {
      std::fprintf(stderr, "dorva-board: %s\n", why.c_str());
      return 1;
    }
    static std::atomic<bool> stop{false};
    // The file sets the program's length: when it has played, OUT is complete and the program
    // ends, line and all.
    std::thread player([job, &shared] {
      const int status = host::play_file_paced(job, shared, stop);
      // _exit runs no destructors and flushes no stdio buffers, so they are written out first. It
      // ends the whole process from this thread, even while the main thread is still in
      // serve_line.
      std::fflush(nullptr);
      ::_exit(status);
    });
    serve_line(o, listener);
    player.join();  // the far side went away first: the file still plays to its end
    // The exit status comes from the player thread's _exit, not from here.
    return 0;
  }
  return serve_line(o, listener);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Looked for ahead of parse(), so that help and version are printed even when other arguments
    // are wrong.
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        std::fputs(usage_text.data(), stdout);
        return 0;
      }
      if (arg == "--version") {
        std::printf("dorva-board %s\n", dorva_version);
        return 0;
      }
    }
    return run(parse(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "dorva-board: %s\nTry 'dorva-board --help'.\n", e.message.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorva-board: %s\n", e.what());
    return 1;
  }
}
