// A steady flood with --log: the far end sends at exactly the line's rate (11,520 bytes a second
// at 115200 bit/s 8N1), DEC/HEX, for 90 s (nine times DORVA_SOAK_SECONDS where that is less than
// 10). A sender that keeps pace with the line leaves the program no slack: whatever it loses once
// stays queued in the kernel and in its receive buffer from then on. The cost must stay flat all
// the same: CPU per 10 s window, the largest at most 3x the median, and each well under a quarter
// second.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/host/pty_fixture.hpp"
#include "tests/liveness/live_session.hpp"

namespace {

const std::string dorva = DORVA_EXE;

double flood_seconds() {
  const char* value = std::getenv("DORVA_SOAK_SECONDS");
  const double seconds = value != nullptr ? std::atof(value) : 0;
  return 9 * (seconds > 0 && seconds < 10 ? seconds : 10);
}

// Writes `rate` bytes a second into the master, on schedule: behind, it catches up at once.
class PacedSender {
 public:
  PacedSender(int master, int rate) : master_(master), rate_(rate), thread_([this] { run(); }) {}
  ~PacedSender() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t sent() const { return sent_; }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    char block[4096];
    for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>('0' + i % 64);
    while (!stop_) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto due = static_cast<std::uint64_t>(elapsed * rate_);
      while (sent_ < due && !stop_) {
        pollfd p{master_, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const std::size_t want = std::min<std::uint64_t>(due - sent_, sizeof block);
        const ssize_t n = write(master_, block, want);
        if (n > 0) sent_ += static_cast<std::uint64_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the sender's own pace
    }
  }

  int master_;
  int rate_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

TEST(LoggedFlood, ASenderAtTheLineRateCostsTheSameFromStartToEnd) {
  probe::PtyPair device;
  ASSERT_TRUE(device.ok());
  const auto dir =
      std::filesystem::temp_directory_path() / ("dorva-logged-flood-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto wrapper = dir / "dorva-with-log";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << dorva << "' --log '"
                         << (dir / "session.log").string() << "'\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  {
    live::Session s(wrapper.string(), {{"DORVA_COM1", "none"}, {"DORVA_COM2", device.path()}});
    ASSERT_TRUE(s.shows("[Port: 2]")) << s.screen();
    ASSERT_TRUE(live::set_rate(s, "115200")) << s.screen();
    s.keys("F5");
    ASSERT_TRUE(s.shows("[Baud: 115200]   [DEC/HEX]")) << s.screen();
    const live::ProcessView process = s.process();

    PacedSender sender(device.master(), 11520);
    const int windows = static_cast<int>(flood_seconds() / 10);
    std::vector<long> ticks;
    long last = process.cpu_ticks();
    auto window_end = std::chrono::steady_clock::now();
    for (int w = 0; w < windows; ++w) {
      window_end += std::chrono::seconds(10);
      std::this_thread::sleep_until(window_end);  // the measuring window itself, not a wait
      const long now = process.cpu_ticks();
      ticks.push_back(now - last);
      last = now;
    }
    std::vector<long> sorted = ticks;
    std::sort(sorted.begin(), sorted.end());
    const long median = sorted[sorted.size() / 2];
    std::string all;
    for (long t : ticks) all += std::to_string(t) + " ";
    // Ticks are hundredths of a second: below five the ratio is the counter's granularity.
    EXPECT_LE(sorted.back(), std::max(3 * median, 5L)) << "CPU ticks per 10 s: " << all;
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    // The cost itself only where the program is built for speed, not under the sanitizers.
    EXPECT_LE(sorted.back(), 25) << "CPU ticks per 10 s: " << all;
#endif
    std::printf("CPU ticks per 10 s: %s\n", all.c_str());
    EXPECT_GT(sender.sent(), static_cast<std::uint64_t>(windows * 10 * 11520 * 0.95));
    s.keys("Escape");
    EXPECT_EQ(s.status(), 0) << s.screen();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
