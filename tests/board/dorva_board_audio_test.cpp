// dorva-board's sound as a user meets it: --filter on files, --audio-in/--audio-out paced while
// the line is served, --audio on live devices (where the machine has them), --help, --version.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/board/board_process.hpp"
#include "tests/board/board_sound_fixture.hpp"
#include "tests/board/sound_file.hpp"
#include "tests/board/tone_measure.hpp"
#include "tests/support/process_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dorva::test::amplitude_at;
using dorva::test::BoardProcess;
using dorva::test::db;
using dorva::test::Sound;

using Result = dorva::test::BoardResult;
using DorvaBoardSound = dorva::test::BoardSoundTest;

// Two tones, 700 Hz (the CW pitch) and 2 kHz (in SSB's band, far out of CW's), on every channel.
Sound two_tones(int rate, int channels, int format, double seconds) {
  Sound s{rate, channels, format, {}};
  const auto n = static_cast<std::size_t>(rate * seconds);
  const auto a = dorva::test::tone(rate, 700, n, 0.3);
  const auto b = dorva::test::tone(rate, 2000, n, 0.3);
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) s.samples.push_back(a[i] + b[i]);
  return s;
}

// The level of `hz` in dB against the input tones' 0.3, over samples [from, to) of a channel.
double level(const std::vector<float>& ch, int rate, double hz, std::size_t from, std::size_t to) {
  return db(amplitude_at(std::span<const float>(ch).subspan(from, to - from), rate, hz) / 0.3);
}

TEST_F(DorvaBoardSound, FilterAppliesTheCommandsToEveryChannelAndPrintsTheLastStatus) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    int in_format;
    const char* out_name;
    const char* commands;
    const char* status;
    double at_700;
    double at_2000_at_most;  // or the level, when the 2 kHz tone passes
    bool passes_2000;
  };
  const Case cases[] = {
      {"CW, 6 dB, stereo WAV", 8000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "N++",
       "ATT 6 dB, CW 500Hz, NOISE OFF", -6, -60, false},
      {"SSB to FLAC", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", "s",
       "ATT 0 dB, SSB 2kHz, NOISE OFF", 0, 0, true},
      {"no commands: THRU", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "",
       "ATT 0 dB, THRU, NOISE OFF", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        dorva::test::write_sound(path("in.wav"), two_tones(c.rate, c.channels, c.in_format, 1.0)));
    const Result r = board("--filter " + path("in.wav") + " " + path(c.out_name) + " --commands '" +
                           c.commands + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.status) + "\n");
    const Sound out = dorva::test::read_sound(path(c.out_name));
    ASSERT_EQ(out.rate, c.rate);
    ASSERT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK,
              std::string(c.out_name).ends_with(".flac") ? SF_FORMAT_FLAC : SF_FORMAT_WAV);
    const auto n = static_cast<std::size_t>(c.rate);
    ASSERT_EQ(out.samples.size(), n * static_cast<std::size_t>(c.channels));
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto s = out.channel(ch);
      const std::size_t from = n / 4;
      EXPECT_NEAR(level(s, c.rate, 700, from, n), c.at_700, 0.2);
      if (c.passes_2000)
        EXPECT_NEAR(level(s, c.rate, 2000, from, n), c.at_2000_at_most, 0.2);
      else
        EXPECT_LT(level(s, c.rate, 2000, from, n), c.at_2000_at_most);
    }
  }
}

TEST_F(DorvaBoardSound, BadFilesAndOptionsAreToldWithoutALine) {
  ASSERT_TRUE(dorva::test::write_sound(path("in.wav"),
                                       two_tones(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.1)));
  {
    std::ofstream noise(path("noise.wav"), std::ios::binary);
    noise << "this is no sound file at all, whatever its name says";
  }
  ASSERT_TRUE(dorva::test::write_sound(path("slow.wav"),
                                       two_tones(4000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.1)));
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"--filter " + path("none.wav") + " " + path("o.wav"), 1,
       path("none.wav") +
           ": cannot read the sound file (libsndfile: System error : No such file or directory."},
      {"--filter " + path("noise.wav") + " " + path("o.wav"), 1,
       path("noise.wav") + ": not a sound file that can be read (libsndfile: "},
      {"--filter " + path("in.wav") + " " + path("no/such/dir/o.wav"), 1,
       path("no/such/dir/o.wav") + ": cannot write the sound file (No such file or directory)"},
      {"--filter " + path("in.wav") + " " + path("o.mp3"), 1, "written as .wav or .flac"},
      {"--filter " + path("slow.wav") + " " + path("o.wav"), 1, "from 8000 to 192000 Hz"},
      {"--audio-in " + path("none.wav") + " --audio-out " + path("o.wav"), 1, "none.wav: "},
      {"--audio-in " + path("in.wav"), 2, "--audio-in and --audio-out go together"},
      {"--commands N", 2, "--commands goes with --filter"},
      {"--filter " + path("in.wav"), 2, "--filter needs IN and OUT\nTry 'dorva-board --help'.\n"},
      {"--filter", 2, "--filter needs IN and OUT"},
      {"--audio-in", 2, "--audio-in needs IN"},
      {"--cw-pitch", 2, "--cw-pitch needs HZ"},
      {"--cw-pitch 100 --filter " + path("in.wav") + " " + path("o.wav"), 2, "450 to 2500 Hz"},
      {"--cw-pitch x", 2, "not a number"},
      {"--cw-pitch nan", 2, "--cw-pitch nan: not a number of hertz"},
      {"--cw-pitch -nan", 2, "--cw-pitch -nan: not a number of hertz"},
      {"--cw-pitch inf", 2, "450 to 2500 Hz"},
      {"--noise-method wiener", 2, "--noise-method wiener: auto, lms, spectral or speex"},
      {"--capture 0", 2, "go with --audio"},
      {"--link " + path("l") + " /dev/null", 2, "--link names the pseudo-terminal: no DEVICE"},
      {"--link", 2, "--link needs PATH"},
      {"--bogus", 2, "dorva-board: --bogus: unknown option\nTry 'dorva-board --help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = board(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // no pty path: nothing was served
  }
}

TEST_F(DorvaBoardSound, HelpAndVersion) {
  const Result help = board("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--link", "--audio", "--capture", "--playback", "--audio-in", "--audio-out", "--filter",
        "--commands", "--cw-pitch", "--noise-method", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // Each option's text stays in its own rows: no row of the table ends a sentence half-way when
  // the next row is another option's.
  std::vector<std::string> rows;
  for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1)
    rows.push_back(help.out.substr(at, end - at));
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    if (!rows[r].starts_with("  -")) continue;
    const bool continued = rows[r + 1].starts_with("     ");
    if (continued) continue;
    const std::string last = rows[r].substr(rows[r].find_last_of(' ') + 1);
    for (const char* dangling : {"the", "by", "a", "of", "to", "with", "and", "or", "through"})
      EXPECT_NE(last, dangling) << "runs on into the next option: " << rows[r];
  }
  // The manual page documents every option the usage names.
  const std::string manual = dorva::test::read_file(DORVA_SOURCE_DIR "/docs/dorva-board.1");
  for (const char* option :
       {"link", "audio", "capture", "playback", "audio\\-in", "audio\\-out", "filter", "commands",
        "cw\\-pitch", "noise\\-method", "help", "version"})
    EXPECT_NE(manual.find(std::string("\\-\\-") + option), std::string::npos) << option;
  const Result version = board("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "dorva-board " DORVA_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

std::string answer(int fd) {
  std::string got;
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline && !got.ends_with("\r\n")) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The file plays at its own pace; an N sent on the line halfway through acts from that moment.
TEST_F(DorvaBoardSound, AudioInPlaysAtItsPaceAndTheLineActsFromThatMoment) {
  constexpr int rate = 8000;
  ASSERT_TRUE(dorva::test::write_sound(path("in.wav"),
                                       two_tones(rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2.0)));
  const auto started = Clock::now();
  BoardProcess b({"--audio-in", path("in.wav"), "--audio-out", path("out.wav")});
  const auto pty = b.line(false);
  ASSERT_TRUE(pty && pty->starts_with("/dev/pts/"));
  const int fd = ::open(pty->c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_until(started + 1000ms);
  ASSERT_EQ(::write(fd, "N", 1), 1);
  const auto sent = Clock::now() - started;
  EXPECT_EQ(answer(fd), "ATT 0 dB, CW 500Hz, NOISE OFF\r\n");
  EXPECT_EQ(b.wait_exit(5s), std::optional<int>(0));
  const auto took = Clock::now() - started;
  ::close(fd);
  EXPECT_GE(took, 2000ms);  // real time: two seconds of sound take two seconds
  const Sound out = dorva::test::read_sound(path("out.wav"));
  ASSERT_EQ(out.samples.size(), static_cast<std::size_t>(2 * rate));
  // Before the N (less the start-up and a margin) 2 kHz passes; after it (with a margin) not.
  const double sent_s = std::chrono::duration<double>(sent).count();
  const auto before = static_cast<std::size_t>(rate * (sent_s - 0.3));
  const auto after = static_cast<std::size_t>(rate * (sent_s + 0.1));
  ASSERT_GT(before, static_cast<std::size_t>(rate / 4));
  ASSERT_LT(after, static_cast<std::size_t>(2 * rate - rate / 4));
  EXPECT_NEAR(level(out.samples, rate, 2000, 0, before), 0, 0.3);
  EXPECT_LT(level(out.samples, rate, 2000, after, out.samples.size()), -60);
  EXPECT_NEAR(level(out.samples, rate, 700, after, out.samples.size()), 0, 0.3);
}

// The live form, once the stream runs (its description came on stderr): the line is served
// beside it and a command acts.
void check_live_line(BoardProcess& b, const std::string& described) {
  EXPECT_NE(described.find("latency"), std::string::npos) << described;
  const auto pty = b.line(false);
  ASSERT_TRUE(pty && pty->starts_with("/dev/pts/")) << (pty ? *pty : "no path");
  const int fd = ::open(pty->c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "T", 1), 1);
  EXPECT_EQ(answer(fd), "ATT 0 dB, THRU, NOISE ON\r\n");
  // The stream runs with noise filtering on while the line is served beside it: the status asked
  // now comes back with that state.
  ASSERT_EQ(::write(fd, "S", 1), 1);
  const std::string status = answer(fd);
  EXPECT_NE(status.find("NOISE ON\r\n"), std::string::npos) << status;
  ::close(fd);
  // The client gone, it serves on until it is told to stop.
  EXPECT_EQ(b.wait_exit(200ms), std::nullopt);
  b.signal(SIGTERM);
  EXPECT_EQ(b.wait_exit(5s), std::optional<int>(128 + SIGTERM));
}

// The default devices: where the machine has none, a clear message and exit 1 (and the live
// check is reported as skipped); where it has them, the live path runs on them.
TEST(DorvaBoardLive, DefaultDevicesOrAClearErrorWhereThereAreNone) {
  BoardProcess b({"--audio"});
  const auto first = b.line(true, 10s);
  ASSERT_TRUE(first) << "neither an error nor a stream";
  if (first->find("no sound device") != std::string::npos) {
    EXPECT_EQ(*first,
              "dorva-board: no sound device: PortAudio finds no capture or playback device");
    EXPECT_EQ(b.wait_exit(5s), std::optional<int>(1));
    EXPECT_EQ(b.line(false, 100ms), std::nullopt);  // no line was served
    GTEST_SKIP() << "this machine has no sound device: " << *first;
  }
  check_live_line(b, *first);
}

// ALSA's null device (a plugin: capture gives silence, playback discards) stands in for a sound
// card: the whole live path runs, PortAudio's stream, its callbacks and the line beside them.
TEST(DorvaBoardLive, RunsOnAlsasNullDevice) {
  const fs::path home =
      fs::temp_directory_path() / ("dorva-board-alsa-" + std::to_string(::getpid()));
  fs::create_directories(home);
  std::ofstream(home / ".asoundrc") << "pcm.dorva_null {\n  type null\n}\n";
  BoardProcess b({"--audio", "--capture", "dorva_null", "--playback", "dorva_null"},
                 {"HOME=" + home.string()});
  const auto first = b.line(true, 10s);
  fs::remove_all(home);
  if (!first || first->find("latency") == std::string::npos)
    GTEST_SKIP() << "PortAudio does not list ALSA's null device here: " << first.value_or("");
  check_live_line(b, *first);
}

}  // namespace
