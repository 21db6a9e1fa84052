// Bookkeeping for the hostile-bytes scenarios: every piece of terminal output is checked against
// the allowlist as it comes, console states are kept at chosen points of the stream, and after the
// terminal is given back the stream is replayed into the independent model and compared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console.hpp"
#include "tests/reliability/pyte_replay.hpp"
#include "tests/reliability/rendered_system.hpp"

namespace dorva::reliability {

// At the end of a test whose scenario compared with the model: skipped when there was none.
#define SKIP_WITHOUT_MODEL()                                                            \
  do {                                                                                  \
    if (const std::string why = ::dorva::reliability::pyte_unavailable(); !why.empty()) \
      GTEST_SKIP() << "the comparison with the terminal model needs " << why;           \
  } while (false)

class SessionRecord {
 public:
  // Checks what the terminal received since the last call; `context` names what caused it.
  void check_output(RenderedSystem& rs, std::string_view context);
  // Keeps the console as it is now, to compare with the model at this point of the stream.
  void checkpoint(RenderedSystem& rs);
  // Keeps whatever output there is too (a long run that replays nothing).
  void keep_stream(bool keep) { keep_ = keep; }

  const std::vector<std::string>& faults() const { return faults_; }
  const std::string& stream() const { return stream_; }
  std::size_t pieces_checked() const { return pieces_; }
  std::size_t bytes_checked() const { return bytes_; }

  // GoogleTest expectations: no fault; the model matches every checkpoint (with `ascii`, in the
  // ASCII stand-ins). Without pyte the comparison is left out: the test then ends with
  // SKIP_WITHOUT_MODEL, so that it is reported as skipped.
  void expect_clean() const;
  void expect_model_matches(bool ascii = false) const;

 private:
  struct Checkpoint {
    std::size_t offset;
    pc::Console console;
  };
  bool keep_ = true;
  std::string stream_;
  std::size_t stream_size_ = 0;
  std::vector<Checkpoint> checkpoints_;
  std::vector<std::string> faults_;
  std::size_t pieces_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace dorva::reliability
