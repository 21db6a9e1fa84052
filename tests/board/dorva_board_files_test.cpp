// dorva-board --filter never loses a file: an output that is the input is refused, a run that
// fails leaves what was there, a short input is still filtered, a bad value is told.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/board/board_process.hpp"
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
      // One line, the failure's own: the input was not found short for being left unread.
      EXPECT_EQ(r.err.rfind(std::string("dorva-board: ") + c.out + ": ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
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

mode_t mode_of(const std::string& path) {
  struct stat s {};
  ::lstat(path.c_str(), &s);
  return s.st_mode;
}

// Replacing an output keeps what it was: a private file stays private, a new one takes the
// umask's mode, a file's owner and group stay (where this user may give them: as root), and a
// symbolic link stays a link, the file it leads to replaced with its own mode.
TEST_F(DorvaBoardFiles, ReplacingAnOutputKeepsItsModeOwnerAndLinks) {
  ASSERT_TRUE(dorva::test::write_sound(path("in.wav"),
                                       tone_sound(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5)));
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* what;
    const char* out;   // the name given
    const char* file;  // the file that holds the sound after
    mode_t mode;       // the file's mode before (0: none)
    bool linked;       // `out` a symbolic link to `file`
  };
  const Case cases[] = {
      {"a private file", "private.wav", "private.wav", 0600, false},
      {"a group's file", "group.wav", "group.wav", 0640, false},
      {"a new file", "new.wav", "new.wav", 0, false},
      {"a link to a private file", "link.wav", "target.wav", 0600, true},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode != 0) {
      std::ofstream(path(c.file)) << "the old output";
      ASSERT_EQ(::chmod(path(c.file).c_str(), c.mode), 0);
      if (root) {
        ASSERT_EQ(::chown(path(c.file).c_str(), 4321, 4321), 0);
      }
    }
    if (c.linked) {
      ASSERT_EQ(::symlink(c.file, path(c.out).c_str()), 0);
    }
    const auto r = board(std::string("--filter in.wav ") + c.out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dorva::test::read_sound(path(c.out)).samples.size(), 4000u);
    EXPECT_EQ(mode_of(path(c.file)) & 07777, c.mode != 0 ? c.mode : (0666 & ~mask));
    EXPECT_TRUE(S_ISREG(mode_of(path(c.file))));
    if (c.linked) {
      EXPECT_TRUE(S_ISLNK(mode_of(path(c.out))));
    }
    if (root && c.mode != 0) {
      struct stat s {};
      ::stat(path(c.file).c_str(), &s);
      EXPECT_EQ(s.st_uid, 4321u);
      EXPECT_EQ(s.st_gid, 4321u);
    }
  }
  // Nothing left beside them.
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.wav", "private.wav", "group.wav", "new.wav",
                                                   "link.wav", "target.wav"}));
}

// What cannot be replaced without loss is refused with one line, exit 1, and left as it was: a
// file with another hard link (a new file would split them), a link to nothing, a folder.
TEST_F(DorvaBoardFiles, AnOutputThatCannotBeReplacedWholeIsRefusedWithOneLine) {
  ASSERT_TRUE(dorva::test::write_sound(path("in.wav"),
                                       tone_sound(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5)));
  std::ofstream(path("linked.wav")) << "the old output";
  ASSERT_EQ(::link(path("linked.wav").c_str(), path("other.wav").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere.wav", path("dangling.wav").c_str()), 0);
  fs::create_directory(path("folder.wav"));
  const std::pair<const char*, const char*> cases[] = {
      {"linked.wav",
       "cannot write the sound file (it has 1 other hard link, which a new file in its place "
       "would leave with the old sound: not written)"},
      {"dangling.wav",
       "cannot write the sound file (a symbolic link that leads nowhere: not written)"},
      {"folder.wav", "cannot write the sound file (a folder)"},
  };
  const auto names = names_in(dir_);
  for (const auto& [out, why] : cases) {
    SCOPED_TRACE(out);
    const auto r = board(std::string("--filter in.wav ") + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("dorva-board: ") + out + ": " + why + "\n");
    EXPECT_EQ(names_in(dir_), names);
  }
  EXPECT_EQ(bytes_of(path("linked.wav")), "the old output");
  EXPECT_EQ(bytes_of(path("other.wav")), "the old output");
  EXPECT_TRUE(S_ISLNK(mode_of(path("dangling.wav"))));
}

// A FIFO is written to as it is (a whole WAV file comes out of it), not replaced by a file; a
// device that fails the write (/dev/full) is told in one line, the failure's own.
TEST_F(DorvaBoardFiles, AFifoOrADeviceIsWrittenToAsItIs) {
  ASSERT_TRUE(dorva::test::write_sound(path("in.wav"),
                                       tone_sound(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5)));
  ASSERT_EQ(::mkfifo(path("fifo.wav").c_str(), 0600), 0);
  // The reader opens it without waiting for a writer and reads until the writer closes it, or
  // gives up after 30 s (when the program made a file of its own instead).
  std::string heard;
  std::thread reader([&] {
    const int fd = ::open(path("fifo.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool written = false;
    char buf[4096];
    while (fd >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        heard.append(buf, static_cast<std::size_t>(got));
        written = true;
      } else if (got == 0 && written) {
        break;  // the writer has closed it
      }
    }
    if (fd >= 0) ::close(fd);
  });
  const auto r = board("--filter in.wav fifo.wav");
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISFIFO(mode_of(path("fifo.wav"))));
  std::ofstream(path("heard.wav"), std::ios::binary) << heard;
  EXPECT_EQ(dorva::test::read_sound(path("heard.wav")).samples.size(), 4000u);

  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
  const auto full = board("--filter in.wav /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "dorva-board: /dev/full: cannot write all of the sound (No space left on device)\n");
}

// A signal that ends the program while it writes (any that can be caught, those a user sends
// and SIGPIPE and SIGALRM alike) leaves the old output as it was and no temporary beside it.
TEST_F(DorvaBoardFiles, ASignalMidWriteLeavesNoTemporary) {
  ASSERT_TRUE(dorva::test::write_sound(
      path("long.wav"), tone_sound(48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 120.0)));
  for (const int sig : {SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGQUIT, SIGVTALRM}) {
    SCOPED_TRACE(::strsignal(sig));
    std::ofstream(path("out.wav")) << "the old output";
    const auto names = names_in(dir_);
    dorva::test::BoardProcess p({"--filter", path("long.wav"), path("out.wav")});
    // Until the temporary is there (it is made before the first block is written).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      for (const auto& name : names_in(dir_)) writing = writing || name.rfind(".out.wav.", 0) == 0;
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writing) << "no temporary appeared";
    p.send(sig);
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(10)), 128 + sig);
    EXPECT_EQ(names_in(dir_), names);
    EXPECT_EQ(bytes_of(path("out.wav")), "the old output");
  }
}

}  // namespace
