// The file player on the loop's clock: each block is filtered when its last sample would have
// arrived, none before; a late wake plays every block due; the input's end closes the output and
// ends the wait it comes in. A manual clock, so nothing sleeps.
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "host/dorva_board/audio_file.hpp"
#include "host/dorva_board/file_player.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/host_timer.hpp"
#include "tests/board/sound_file.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(FilePlayer, PlaysEachBlockAtItsInstantOnTheLoopsClock) {
  const fs::path dir = fs::temp_directory_path() / ("file-player-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.wav").string();
  const std::string out = (dir / "out.wav").string();
  constexpr int rate = 8000;
  constexpr int frames = 200;  // ten blocks of 2.5 ms
  dorva::test::Sound tone{rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}};
  tone.samples.assign(frames, 0.25f);
  ASSERT_TRUE(dorva::test::write_sound(in, tone));

  host::ManualHostClock clock;
  clock.advance(1h);
  const auto start = clock.now();
  host::TimerQueue timers(clock);
  const auto file = host::PacedFile::open({in, out, 700, board::NoiseMethod::by_mode});
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->block_frames(), 20u);
  host::SharedBoardState state;
  host::FilePlayer player(timers, *file, state);
  const auto played = [&] { return dorva::test::read_sound(out).samples.size(); };

  struct Step {
    std::chrono::microseconds at;  // after the start
    std::size_t frames_out;
    bool ends_the_wait;
  };
  const Step steps[] = {
      {0us, 0, false},        // the first block's last sample has not come yet
      {2499us, 0, false},     //
      {2500us, 20, false},    // the first block
      {3000us, 20, false},    //
      {12500us, 100, false},  // a late wake: blocks 2 to 5 at once
      {30000us, 200, true},   // the rest and the end
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    clock.set(start + s.at);
    EXPECT_EQ(timers.fire(clock.now()), s.ends_the_wait);
    EXPECT_EQ(played(), s.frames_out);
  }
  EXPECT_TRUE(player.done());
  EXPECT_EQ(player.status(), 0);
  EXPECT_EQ(timers.next(), std::nullopt);  // nothing more to wake for
  fs::remove_all(dir);
}

// Whatever the wakes (on time, late by up to 40 ms, bunched), the output is the same sound: every
// block of the input filtered once, in order, none lost or doubled. The board's state is one the
// filters work hard in (CW, noise filtering on, 6 dB), so a block filtered twice or skipped shows.
TEST(FilePlayer, TheOutputIsTheSameWhateverTheWakes) {
  const fs::path dir = fs::temp_directory_path() / ("file-player-w-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.wav").string();
  constexpr int rate = 8000;
  dorva::test::Sound noise{rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}};
  std::mt19937 random(27);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  for (int i = 0; i < rate / 2; ++i) noise.samples.push_back(level(random));
  ASSERT_TRUE(dorva::test::write_sound(in, noise));
  board::BoardState state;
  state.filter = board::Filter::cw;
  state.noise_filtering = true;
  state.attenuation_db = 6;

  // Plays the file with wakes `gap` apart at most (0: at each block's instant).
  const auto play = [&](int schedule, std::chrono::microseconds gap) {
    const std::string out = (dir / ("out" + std::to_string(schedule) + ".wav")).string();
    host::ManualHostClock clock;
    host::TimerQueue timers(clock);
    const auto file = host::PacedFile::open({in, out, 700, board::NoiseMethod::by_mode});
    EXPECT_NE(file, nullptr);
    host::SharedBoardState shared;
    shared.publish(state);
    host::FilePlayer player(timers, *file, shared);
    std::uniform_int_distribution<long> late(0, gap.count());
    for (int wakes = 0; !player.done() && wakes < 100'000; ++wakes) {
      clock.set(*timers.next() + std::chrono::microseconds(late(random)));
      timers.fire(clock.now());
    }
    EXPECT_TRUE(player.done());
    return dorva::test::read_sound(out).samples;
  };
  const auto on_time = play(0, 0us);
  ASSERT_EQ(on_time.size(), noise.samples.size());
  for (int schedule = 1; schedule <= 6; ++schedule) {
    SCOPED_TRACE(schedule);
    EXPECT_TRUE(play(schedule, std::chrono::microseconds(schedule * 7000)) == on_time);
  }
  fs::remove_all(dir);
}

}  // namespace
