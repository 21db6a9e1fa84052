#include "tests/reliability/session_checks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/reliability/pyte_replay.hpp"
#include "tests/reliability/terminal_output.hpp"

namespace dorva::reliability {

namespace {

// The terminal stream of a failed comparison, in a file for replaying by hand.
std::string keep_for_inspection(const std::string& stream) {
  char path[] = "/tmp/dorva-terminal-stream-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "(nowhere)";
  close(fd);
  // The temporary stream closes at the end of this statement, so the file is complete when its
  // path is returned.
  std::ofstream(path, std::ios::binary)
      .write(stream.data(), static_cast<std::streamsize>(stream.size()));
  return path;
}

}  // namespace

void SessionRecord::check_output(RenderedSystem& rs, std::string_view context) {
  const std::string piece = rs.take();
  ++pieces_;
  bytes_ += piece.size();
  // A sequence may straddle two pieces only if curses split one write; it never does within a
  // frame, and every piece here is one or more whole frames.
  // The window title the renderer gives xterm (no port named here), the one OSC it may send.
  static const std::vector<std::string> own_titles = {"dorva"};
  if (auto fault = first_disallowed(piece, own_titles); fault && faults_.size() < 20) {
    const std::size_t from = fault->offset < 16 ? 0 : fault->offset - 16;
    faults_.push_back(std::string(context) + ": " + fault->what + " at byte " +
                      std::to_string(stream_size_ + fault->offset) + ", around \"" +
                      escaped(std::string_view(piece).substr(from, 48)) + "\"");
  }
  if (keep_) stream_ += piece;
  stream_size_ += piece.size();
}

void SessionRecord::checkpoint(RenderedSystem& rs) {
  // Takes pending output first, so that the offset covers all the terminal received up to this
  // console state.
  check_output(rs, "before a checkpoint");
  checkpoints_.push_back({stream_size_, rs.console()});
}

void SessionRecord::expect_clean() const {
  EXPECT_GT(bytes_, 0u) << "the renderer wrote nothing: the capture is not wired";
  std::string all;
  for (const std::string& f : faults_) all += f + "\n";
  EXPECT_TRUE(faults_.empty()) << "terminal output off the allowlist:\n" << all;
}

void SessionRecord::expect_model_matches(bool ascii) const {
  if (!pyte_unavailable().empty()) return;  // the test reports itself skipped

  ASSERT_TRUE(keep_) << "the stream was not kept";
  ASSERT_FALSE(checkpoints_.empty());
  std::vector<std::size_t> offsets;
  for (const Checkpoint& c : checkpoints_) offsets.push_back(c.offset);
  const auto screens = replay_in_pyte(stream_, offsets);
  ASSERT_TRUE(screens.has_value()) << "pyte did not replay the stream";
  int reported = 0;
  std::string kept;
  // Stops after three differing checkpoints; the stream is saved once, at the first.
  for (std::size_t i = 0; i < checkpoints_.size() && reported < 3; ++i) {
    const std::string diff = screen_difference((*screens)[i], checkpoints_[i].console, ascii);
    if (diff.empty()) continue;
    if (kept.empty()) kept = keep_for_inspection(stream_);
    ++reported;
    ADD_FAILURE() << "checkpoint " << i << " (stream byte " << checkpoints_[i].offset
                  << "): the model's screen differs from the console (stream kept in " << kept
                  << ")\n"
                  << diff;
  }
}

}  // namespace dorva::reliability
