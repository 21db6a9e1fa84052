// What the renderer may send to the user's terminal, checked byte by byte.
//
// The renderer's output is curses' output for the cells it draws: text, cursor movement, erasing,
// scrolling, colours and the few modes the screen set-up uses. `first_disallowed` walks a byte
// stream with a small terminal parser and reports the first piece that is none of these: any
// OSC, DCS, APC, PM or SOS string, a C1 control in either form (8-bit or UTF-8), a control byte
// other than BEL, BS, HT, LF and CR, a CSI whose final byte or parameters could make the terminal
// answer or change state beyond the screen (device status and attribute requests, window reports,
// DECRQM, ...), a character-set switch to anything but ASCII, a reset, invalid UTF-8, or a
// character that does not take exactly one column. dorva's own window title (OSC 2, or the OSC 0
// of an entry's status line, ended by BEL) is let through when it is one of `own_titles`, and
// so are the modes that make Meta send ESC (1036, 1039: set, reset, saved and restored).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorva::reliability {

struct OutputFault {
  std::size_t offset = 0;  // where the piece starts in the stream
  std::string what;        // what it is, with the bytes in hex
};

std::optional<OutputFault> first_disallowed(std::string_view bytes,
                                            const std::vector<std::string>& own_titles = {});

// The bytes as printable text for failure messages: "\x1b[?25h" and the like.
std::string escaped(std::string_view bytes);

}  // namespace dorva::reliability
