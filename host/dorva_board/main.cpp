// dorva-board: the filter board as a program of its own, for dorva or any serial terminal, and,
// with sound, the CW/SSB filter itself.
//
//   dorva-board [--link PATH] [DEVICE]       serves the board's line, client after client until
//                                            a signal stops it: on a new pseudo-terminal (its
//                                            path printed on one line, PATH a link to it) or on
//                                            DEVICE
//   dorva-board --audio [DEVICE]             that, and filters live sound from a capture
//                                            device to a playback device
//   dorva-board --audio-in IN --audio-out OUT [DEVICE]
//                                            that, and filters the file IN at its real-time pace
//   dorva-board --filter IN OUT [--commands BYTES]
//                                            filters IN offline with the board set by BYTES
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board/band_filter.hpp"
#include "dorva_version.hpp"
#include "host/dorva_board/audio_file.hpp"
#include "host/dorva_board/audio_live.hpp"
#include "host/dorva_board/audio_state.hpp"
#include "host/dorva_board/replacing_output.hpp"
#include "host/dorva_board/serve_loop.hpp"

namespace {

// The pitch limits and default are written out by hand, so they have to follow the board's
// constants. main() passes data() to fputs(), which works because the view covers a whole string
// literal ending in a null.
constexpr std::string_view usage_text =
    "Usage: dorva-board [OPTIONS] [DEVICE]\n"
    "       dorva-board --filter IN OUT [--commands BYTES] [--cw-pitch HZ]\n"
    "\n"
    "The CW/SSB filter board on a serial line at 19200 bit/s, 8N1. With no DEVICE it\n"
    "opens a pseudo-terminal and prints the path to connect to, e.g.\n"
    "DORVA_COM2=/dev/pts/N dorva; with DEVICE it serves on that serial device.\n"
    "It serves client after client (a terminal that quits, ser2net closing the device\n"
    "after a connection), the board keeping its state, until SIGTERM, SIGINT (Ctrl-C),\n"
    "SIGHUP or SIGQUIT stops it; its standard input is not read.\n"
    "Commands: + - (attenuation, 0 to 45 dB in 3 dB steps), W S N (thru, SSB 2kHz,\n"
    "CW 500Hz filter), T (noise filtering); each is answered with one status line.\n"
    "\n"
    "  --link PATH        also make PATH a symbolic link to the pseudo-terminal, a name\n"
    "                     that stays the same from run to run; removed at the end.\n"
    "                     Anything at PATH is refused, but for a link of one's own\n"
    "                     to a pseudo-terminal that is gone\n"
    "\n"
    "Sound (the board's filter acting on it):\n"
    "  --audio            filter live sound from the capture to the playback device\n"
    "  --capture DEV      capture device: its number or (part of) its name\n"
    "  --playback DEV     playback device, the same way (default devices otherwise)\n"
    "  --audio-in IN      play the sound file IN through the filter at its real-time\n"
    "                     pace, while the line is served; ends when IN has played\n"
    "                     (or when a signal stops it)\n"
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

// An optional tells an option that was not given from one given empty: --commands "" still counts
// as given and is refused without --filter. For capture and playback, empty means the default
// device, so --capture "" is the same as leaving it out.
struct Options {
  std::optional<std::string> device;
  std::optional<std::string> link;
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

// Not derived from std::exception, so main() catches it by a handler of its own and exits with 2
// and a hint at --help, where other errors exit with 1.
struct UsageError {
  std::string message;
};

double parse_pitch(const std::string& text) {
  char* end = nullptr;
  // strtod() sets errno on overflow but does not clear it on success, so a value left from before
  // would refuse a good number.
  errno = 0;
  const double hz = std::strtod(text.c_str(), &end);
  // Refuses an empty text, "700Hz" (end stops at the H) and "1e999" (errno is ERANGE).
  if (end == text.c_str() || *end != '\0' || errno != 0)
    throw UsageError{"--cw-pitch " + text + ": not a number of hertz"};
  // strtod() reads "nan" as a number without setting errno; "inf" passes here too and falls to the
  // range check.
  if (std::isnan(hz)) throw UsageError{"--cw-pitch " + text + ": not a number of hertz"};
  if (!(hz >= board::min_cw_pitch_hz && hz <= board::max_cw_pitch_hz))
    throw UsageError{"--cw-pitch " + text + ": the CW filter is made for 450 to 2500 Hz"};
  return hz;
}

// Works in two passes: the loop collects the values, and the checks on what goes together follow
// it, so options may come in any order. An option given twice keeps its last value; a second
// DEVICE is refused.
Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  // The option's value, named as the usage names it when it is missing.
  const auto value = [&](std::string_view option, std::string_view names) -> std::string {
    // Takes the next argument as it stands and moves i past it, so the loop does not see it:
    // --link -x makes "-x" the path.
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
    } else if (arg == "--link") {
      o.link = value(arg, "PATH");
    } else if (arg == "--audio-in") {
      o.audio_in = value(arg, "IN");
    } else if (arg == "--audio-out") {
      o.audio_out = value(arg, "OUT");
    } else if (arg == "--filter") {
      // Two calls take two arguments, so filter_in and filter_out are set together; run() relies
      // on that.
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
      // A lone "-" does not get here, for the size test leaves it to be taken as DEVICE.
      throw UsageError{std::string(arg) + ": unknown option"};
    } else if (!o.device) {
      o.device = std::string(arg);
    } else {
      throw UsageError{std::string(arg) + ": only one DEVICE"};
    }
  }
  // True for either half of the pair, so that a lone --audio-in or --audio-out reaches the check
  // below that asks for both.
  const bool file_form = o.audio_in || o.audio_out;
  if (o.filter_in && (o.audio || file_form || o.device || o.link))
    throw UsageError{"--filter works alone: no line, no other sound"};
  if (o.link && o.device) throw UsageError{"--link names the pseudo-terminal: no DEVICE with it"};
  if (o.commands && !o.filter_in) throw UsageError{"--commands goes with --filter"};
  if (file_form && !(o.audio_in && o.audio_out))
    throw UsageError{"--audio-in and --audio-out go together"};
  if (o.audio && file_form) throw UsageError{"--audio or --audio-in/--audio-out, not both"};
  // This also refuses --capture with --filter, as --filter has already ruled out --audio.
  if ((!o.capture.empty() || !o.playback.empty()) && !o.audio)
    throw UsageError{"--capture and --playback go with --audio"};
  return o;
}

// Returns the exit status or, when serve() was stopped by a signal, that signal's number negated,
// which main() acts on.
int run(const Options& o) {
  const auto& in = o.filter_in ? o.filter_in : o.audio_in;
  const auto& out = o.filter_in ? o.filter_out : o.audio_out;
  if (in && out) {
    if (const std::string why = host::refuse_output_that_is_input(*in, *out); !why.empty()) {
      std::fprintf(stderr, "dorva-board: %s\n", why.c_str());
      return 2;
    }
  }
  if (o.filter_in) {
    return host::filter_file({*o.filter_in, *o.filter_out, o.cw_pitch_hz, o.noise_method},
                             o.commands.value_or(""), stdout);
  }
  host::ServeJob serve{o.device, o.link, std::nullopt};
  host::SharedBoardState shared;
  // Declared after shared, so it is destroyed first: its callback reads shared in another thread
  // until the stream has stopped.
  std::unique_ptr<host::LiveAudio> live;
  if (o.audio) {
    std::string error;
    // Sound is started before the line is served, so a missing device ends the program here with
    // 1. From then on the callback filters with shared's power-up state until another state is
    // published.
    live = host::LiveAudio::start({o.capture, o.playback, o.cw_pitch_hz, o.noise_method}, shared,
                                  error);
    if (!live) {
      std::fprintf(stderr, "dorva-board: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "dorva-board: %s\n", live->describe().c_str());
  }
  if (o.audio_in) {
    serve.file = host::FileFilterJob{*o.audio_in, *o.audio_out, o.cw_pitch_hz, o.noise_method};
    if (const std::string why = host::check_file_job(*serve.file); !why.empty()) {
      std::fprintf(stderr, "dorva-board: %s\n", why.c_str());
      return 1;
    }
  }
  // live stays in scope during the call, so the sound runs as long as the line is served and stops
  // on return.
  return host::serve(serve, shared);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Looked for ahead of parse(), so that --help or --version works even beside a wrong option;
    // --bogus --help prints the help and exits with 0. The first of the two wins.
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
    const int status = run(parse(argc, argv));
    if (status < 0) {
      // Stopped by a signal: end by it, with its default action, now that all is put back.
      std::fflush(nullptr);
      // By now run() has returned and its objects are destroyed. A status of -15 becomes signal 15
      // (SIGTERM), and whoever started the program sees it killed by that signal instead of
      // exiting with a number. Such an end skips exit()'s flushing, hence the fflush() before it.
      std::signal(-status, SIG_DFL);
      std::raise(-status);
    }
    return status;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "dorva-board: %s\nTry 'dorva-board --help'.\n", e.message.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorva-board: %s\n", e.what());
    return 1;
  }
}
