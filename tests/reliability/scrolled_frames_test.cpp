// Frames of a scrolling work window: between two frames the window scrolls by any number of
// rows, with a row left half written or not, and the renderer copies the rows the scroll moved
// in its own grid instead of converting them again. Whatever it copies, the terminal model shows
// the console's cells at every frame.
#include <gtest/gtest.h>

#include <string>

#include "tests/reliability/rendered_system.hpp"
#include "tests/reliability/session_checks.hpp"
#include "tests/support/support.hpp"

namespace dorva::reliability {
namespace {

// Numbered rows of every length up to the window's last column.
std::string lines(int from, int count) {
  std::string out;
  for (int n = from; n < from + count; ++n) {
    std::string row = "L" + std::to_string(n) + " ";
    row.resize(row.size() + static_cast<std::size_t>(n * 37 % 76), static_cast<char>('a' + n % 26));
    out += row + "\r\n";
  }
  return out;
}

TEST(ScrolledFrames, EveryScrollBetweenTwoFramesShowsTheConsole) {
  dorva::test::in_fresh_process([] {
    SessionRecord record;
    {
      RenderedSystem rs(Display::char_printed, /*live_frames=*/false);
      ASSERT_TRUE(rs.ok());
      record.check_output(rs, "start-up");
      // Rows the work window scrolls by between frames: none, a few, all but one, all, more.
      struct Step {
        int scrolls;
        const char* then;  // written after them, before the frame
      } const steps[] = {
          {30, ""},      {1, ""},  {2, "half a row"}, {1, ""},         {5, "x"},   {23, ""},
          {24, "more"},  {25, ""}, {0, "\r"},         {0, "over it"},  {60, ""},   {3, "\a"},
          {1, "\b\bab"}, {0, ""},  {22, "tail"},      {1, "\r\nnext"}, {12, "\r"},
      };
      int n = 1;
      for (const Step& s : steps) {
        rs.offer(lines(n, s.scrolls) + s.then);
        n += s.scrolls;
        rs.frame();
        const std::string context = std::to_string(s.scrolls) + " rows, then \"" + s.then + "\"";
        record.check_output(rs, context);
        record.checkpoint(rs);
      }
    }
    record.expect_clean();
    record.expect_model_matches();
  });
  SKIP_WITHOUT_MODEL();
}

}  // namespace
}  // namespace dorva::reliability
