// The terminal's entry as key strings for the key decoder: every k* capability of terminfo,
// standard and extended (kf1..kf63, kcuu1, kUP5, kpADD, ...), that stands for a key of the PC
// keyboard, with that key's codes.
//
// - kf13..kf63 are the modified F1-F12 as ncurses numbers them, in blocks of 12: Shift, Ctrl,
//   Ctrl+Shift, Alt, Alt+Shift (xterm's entries and those written like them). An entry whose kf13
//   is the VT220's F13 (ESC [ 25 ~: rxvt's, the Linux console's, PuTTY's) numbers them as those
//   terminals send them: kf11 and kf12 are F11 and F12, kf13..kf20 Shift-F3..F10.
// - The extended names of the modified cursor and editing keys (kUP5 Ctrl-Up, kLFT3 Alt-Left) end
//   in xterm's modifier parameter (generic_key.hpp).
// - The keypad's operators (kpADD, ...) type their characters; NumLock's (kpNUM: PuTTY's ESC O P,
// which
//   is xterm's F1) types nothing.
// - A key this keyboard lacks (kfnd, kclr, kmous, ...) is left to the generic reading, which
//   gives its string's key (st's ked, ESC [ 1 ; 5 F, is xterm's Ctrl-End) or skips it whole; only
//   a string in no CSI or SS3 shape is kept, as a key that types nothing. (kmous, ESC [ M or
//   ESC [ <, is only the start of a mouse report, which the generic reading skips whole.)
// Strings that the generic reading gives as the same key are left out: they would only cost a
// look-up.
#pragma once

#include <string>
#include <vector>

#include "host/term/key_decoder.hpp"

namespace host {

struct Capability {
  std::string name;   // terminfo's name: "kf1", "kUP5"
  std::string value;  // the string, as the terminal sends it
};

std::vector<KeyString> key_table(const std::vector<Capability>& caps);

}  // namespace host
