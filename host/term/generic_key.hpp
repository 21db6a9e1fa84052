// Escape sequences in the forms every xterm-like terminal sends for its keys, read without its
// terminfo entry: a terminal multiplexer passing another terminal's keys on (GNU screen sends
// xterm's ESC [ 1 ; 5 P for Ctrl-F1 under TERM=screen), or an entry that leaves a key out (st's
// has no Shift-Tab), still gives the key.
//
// - SS3: ESC O A..D (cursor keys), H F (Home, End), P..S (F1-F4), with an optional modifier digit
//   before the final as older xterms send it (ESC O 5 P); the application keypad's ESC O j..y
//   (* + , - . / 0-9), M (Enter) and X (=); rxvt's Ctrl-arrows ESC O a..d.
// - CSI: ESC [ A..D, H, F; xterm's ESC [ 1 ; m A..D/H/F/P..S and ESC [ n ; m ~ with the VT's
//   key numbers (2 Insert, 3 Delete, 5 PgUp, 6 PgDn, 1 and 7 Home, 4 and 8 End, 11..24 F1-F12);
//   ESC [ Z (Shift-Tab); rxvt's ESC [ n $ (Shift), ^ (Ctrl), @ (Ctrl+Shift) and ESC [ a..d
//   (Shift-arrows); the Linux console's ESC [ [ A..E (F1-F5).
//   The VT numbers 25..34 are the VT220's F13-F20, which rxvt and the Linux console send for
//   Shift-F3..F10 (their Shift-F1 and F2 send F11 and F12's own strings).
// - xterm's modifier m is 1 + the bits Shift 1, Alt 2, Ctrl 4, Meta 8 (Meta read as Alt); the
//   PC keeps one: Ctrl, else Alt, else Shift.
// Anything else in the shape of a CSI or SS3 sequence is a sequence that is no key (a mouse report
// in X10's ESC [ M b x y, urxvt's or SGR's form, a focus event, a pasted bracket, a key this
// keyboard lacks): skipped whole.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/term/key_decoder.hpp"

namespace host {

struct GenericKey {
  enum class Read {
    key,          // `length` bytes, which are `codes` (none for a sequence that is no key)
    unfinished,   // the bytes run out inside a sequence
    no_sequence,  // ESC and a byte that begins no CSI or SS3 sequence (Alt with a key)
  };
  Read read = Read::no_sequence;
  std::size_t length = 0;
  KeyCodes codes;
};

// The sequence at the front of `bytes`, which begin with ESC.
GenericKey generic_key(std::string_view bytes);

}  // namespace host
