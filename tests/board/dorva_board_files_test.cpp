// dorva-board --filter never loses a file: an output that is the input is refused, a run that
// fails leaves what was there, a short input is still filtered, a bad value is told.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/board/board_sound_fixture.hpp"
#include "tests/board/sound_file.hpp"
#include "tests/board/tone_measure.hpp"

namespace {

namespace fs = std::filesystem;
using dorva::test::Sound;
using DorvaBoardFiles = dorva::test::BoardSoundTest;

Sound tone_sound(int rate, int channels, int format, double seconds) {
  Sound s{rate, channels, format, {}};
  const auto n = static_cast<std::size_t>(rate * seconds);
  const auto a = dorva::test::tone(rate, 700, n, 0.3);
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) s.samples.push_back(a[i]);
  return s;
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The output named as the input, through a hard link, through a symlink: one line, exit 2, the
// input as it was and nothing new in the folder.
TEST_F(DorvaBoardFiles, AnOutputThatIsTheInputIsRefusedAndNothingIsTouched) {
  ASSERT_TRUE(dorva::test::write_sound(path("in.wav"),
                                       tone_sound(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5)));
  ASSERT_EQ(::link(path("in.wav").c_str(), path("hard.wav").c_str()), 0);
  ASSERT_EQ(::symlink("in.wav", path("soft.wav").c_str()), 0);
  const std::string before = bytes_of(path("in.wav"));
  const auto names = names_in(dir_);
  for (const std::string out : {"in.wav", "./in.wav", "hard.wav", "soft.wav"}) {
    // Offline, and paced while the line is served (refused before the line is opened).
    for (const std::string& form :
         {"--filter in.wav " + out + " --commands N", "--audio-in in.wav --audio-out " + out}) {
      SCOPED_TRACE(form);
      const auto r = board(form);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "dorva-board: " + out + ": is the input in.wav: not written\n");
      EXPECT_TRUE(bytes_of(path("in.wav")) == before) << "the input was changed";
      EXPECT_EQ(names_in(dir_), names);
    }
  }
}

// A run that fails half way (the file size limit reached) or at the start (64 channels, more
// than FLAC holds) leaves an output that was there as it was, and no partial or temporary file.
TEST_F(DorvaBoardFiles, AFailedRunLeavesTheOldOutputAndNoPartialFile) {
  ASSERT_TRUE(dorva::test::write_sound(path("long.wav"),
                                       tone_sound(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2.0)));
  ASSERT_TRUE(dorva::test::write_sound(
      path("wide.wav"), tone_sound(8000, 64, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.1)));
  struct Case {
    const char* what;
    std::string args;
    std::string prefix;
    const char* out;
  };
  const Case cases[] = {
      {"file size limit", "--filter long.wav out.wav", "ulimit -f 64 &&", "out.wav"},
      {"64 channels to FLAC", "--filter wide.wav out.flac", "", "out.flac"},
  };
  for (const Case& c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existing ? ", over an existing output" : ", new"));
      if (existing) std::ofstream(path(c.out)) << "the old output";
      const auto names = names_in(dir_);
      const auto r = board(c.args, c.prefix);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(std::string("dorva-board: ") + c.out + ": "), std::string::npos)
          << r.err;
      EXPECT_EQ(names_in(dir_), names);  // nothing partial or temporary beside it
      if (existing) {
        EXPECT_EQ(bytes_of(path(c.out)), "the old output");
      }
      fs::remove(path(c.out));
    }
  }
}

// An output that replaces an existing file is whole and where it was asked for.
TEST_F(DorvaBoardFiles, AnExistingOutputIsReplacedWhole) {
  ASSERT_TRUE(dorva::test::write_sound(path("in.wav"),
                                       tone_sound(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5)));
  std::ofstream(path("out.wav")) << "the old output";
  const auto r = board("--filter in.wav out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dorva::test::read_sound(path("out.wav")).samples.size(), 4000u);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.wav", "out.wav"}));
}

// A file cut short (its header counts more than it holds) is filtered as far as it goes, with a
// warning.
TEST_F(DorvaBoardFiles, AShortInputIsFilteredWithAWarning) {
  ASSERT_TRUE(dorva::test::write_sound(path("in.wav"),
                                       tone_sound(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0)));
  const auto full = fs::file_size(path("in.wav"));
  fs::resize_file(path("in.wav"), full - 8000);  // 4000 of its 8000 samples gone
  const auto r = board("--filter in.wav out.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "dorva-board: in.wav: warning: shorter than its header says: filtered as far as it "
            "goes (4000 frames)\n");
  EXPECT_EQ(dorva::test::read_sound(path("out.wav")).samples.size(), 4000u);
}

}  // namespace
