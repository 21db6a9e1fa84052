// The far end of a pty sending as fast as the line takes it: a thread writes a seeded stream of
// random bytes into the master until stopped, and remembers how many it sent and the last ones.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace live {

class LineFlood {
 public:
  static constexpr std::size_t tail_kept = 64;

  LineFlood(int master, std::uint32_t seed)
      : master_(master), thread_([this, seed] { run(seed); }) {}
  ~LineFlood() { stop(); }
  LineFlood(const LineFlood&) = delete;
  LineFlood& operator=(const LineFlood&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t sent() const { return sent_; }
  // The last bytes written, oldest first.
  std::string tail() const {
    std::lock_guard lock(mutex_);
    return tail_;
  }

 private:
  void run(std::uint32_t seed) {
    std::mt19937 random(seed);
    char block[512];
    while (!stop_) {
      for (char& b : block) b = static_cast<char>(random() & 0xFF);
      std::size_t done = 0;
      while (done < sizeof block && !stop_) {
        pollfd p{master_, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = write(master_, block + done, sizeof block - done);
        if (n <= 0) continue;
        std::lock_guard lock(mutex_);
        tail_.append(block + done, static_cast<std::size_t>(n));
        if (tail_.size() > tail_kept) tail_.erase(0, tail_.size() - tail_kept);
        done += static_cast<std::size_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
      }
    }
  }

  int master_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  mutable std::mutex mutex_;
  std::string tail_;
  std::thread thread_;
};

}  // namespace live
