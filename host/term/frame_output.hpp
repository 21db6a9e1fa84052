// A frame leaves for the terminal in one write(2): the renderer gathers its bytes first. A
// terminal that is full is waited for (briefly: a terminal that stops reading for a second loses
// the rest of that frame, as it would lose any output); a terminal that is gone loses it.
#pragma once

#include <string_view>

namespace host {

// True when every byte was written.
bool send_frame(int fd, std::string_view bytes);

}  // namespace host
