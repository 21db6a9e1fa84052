// What the fuzz targets share: reading an input as a stream of small decisions, failing loudly
// when an invariant breaks (abort: libFuzzer keeps the input, the corpus replay fails), and
// putting the system's program-wide state back to its start-up values between inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dorva::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::size_t left() const { return size_ - at_; }
  // The next byte, or 0 once the input is used up.
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  std::string bytes(std::size_t n) {
    std::string s;
    while (n-- > 0 && !empty()) s += static_cast<char>(data_[at_++]);
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Prints what broke and aborts.
[[noreturn]] void invariant_broken(const char* what, const std::string& detail, const char* file,
                                   int line);

// The system's program-wide variables as a fresh start has them (the targets run many inputs in
// one process, where a real start would begin with a fresh program).
void reset_system_state();

// The status row as the system must show it for the current settings.
std::string expected_status_row();

}  // namespace dorva::fuzz

#define FUZZ_CHECK(cond, detail)                                                       \
  do {                                                                                 \
    if (!(cond)) ::dorva::fuzz::invariant_broken(#cond, (detail), __FILE__, __LINE__); \
  } while (0)
