// The screen: the status row (screen row 1, black on light grey) and the work window (rows 2 to
// 25, white on blue) where everything else is written.
#pragma once

namespace dorva {

// Draws both windows from scratch; leaves the work window active, empty, cursor top-left,
// white on blue.
void setwindows();

}  // namespace dorva
