// Terminal input to BIOS key codes: a pure function of what keypad mode reads.
//
// Keypad mode (keypad_decoder.hpp) turns the terminal's escape sequences into curses' key codes
// by terminfo: KEY_F(n), KEY_UP, ... and, for the modified cursor keys that terminfo names only as
// extended capabilities (kUP5 = Ctrl-Up, kLFT3 = Alt-Left, ...), codes that curses assigns at run
// time; those come in an ExtendedKeys table that the screen builds from terminfo
// (curses_screen.cpp). Function keys beyond F12 are the modified F1-F12 as ncurses numbers them:
// F13-F24 Shift, F25-F36 Ctrl, F37-F48 Ctrl+Shift, F49-F60 Alt.
//
// What the usual terminals give for Ctrl-F1:
// - xterm (TERM=xterm, xterm-256color): ESC [ 1 ; 5 P, terminfo kf25: Ctrl-F1 arrives.
// - tmux (TERM=tmux-256color): the same sequence and kf25; with TERM=screen inside tmux the
//   screen entry has no kf25, so the sequence is unknown and skipped (set TERM=tmux-256color).
// - GNU screen (TERM=screen, screen-256color): passes the outer terminal's sequence on, which its
//   terminfo does not name; the key is skipped. Bind it in .screenrc or use TERM=xterm-256color.
// - Linux console (TERM=linux): the default keymap sends the same as plain F1 (ESC [ [ A), so
//   Ctrl-F1 reads as F1; only a keymap change (loadkeys) can tell them apart.
//
// - rxvt-unicode (TERM=rxvt-unicode): ESC [ 1 1 ^, which its terminfo does not name (it stops
//   at kf20); keypad mode hands the bytes over as text and the decoder reads rxvt's Ctrl form
//   itself (ESC [ n ^ is Ctrl with the VT key numbers of F1-F12 and the editing keys). Its
//   Shift-F1..F10 send what the entry names F11..F20, so they read as F11, F12, Shift-F1...
// - vt220 (TERM=vt220): the entry has no kf5, khome or kend (the keyboard has Find/Select, not
//   Home/End) and no Ctrl-F1.
//
// An ESC followed at once, in the same burst of input (the key source waits its ESC delay for the
// next byte), by a key that starts no sequence is Alt with that key (the terminal's
// meta-sends-escape), never ESC: the BIOS's Alt code where the PC keyboard has one (Alt+letter,
// Alt+digit, Alt+-, Alt+=, Alt+Space; Alt+Enter, Alt+Backspace, Alt+Tab and Alt+punctuation as the
// enhanced keyboard gives them, which bioskey(0) then passes over), otherwise nothing. An ESC alone
// is ESC, and so is the first of two. An escape sequence that terminfo does not know (ESC [ ...
// final byte, ESC O x) is skipped whole rather than typed as text. When a burst ends inside such
// a sequence (its bytes arriving a few milliseconds apart, after a read took what had come), the
// key source holds the unfinished tail (unfinished_sequence_start) for the next burst, for up to an
// ESC delay.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "pc/keys.hpp"

namespace host {

// One event of keypad mode: a character, or a key code (curses' KEY_* numbering).
struct TermInput {
  bool is_key_code = false;
  std::uint32_t value = 0;  // Unicode code point, or a KEY_* code

  static TermInput character(char32_t c) { return {false, static_cast<std::uint32_t>(c)}; }
  static TermInput key(int code) { return {true, static_cast<std::uint32_t>(code)}; }
};

struct NamedKey {
  pc::Key key;
  pc::Mod mod;
};

using ExtendedKeys = std::map<int, NamedKey>;  // run-time key code -> key

// The BIOS codes for one burst of input, in order. Input with no BIOS code is left out.
std::vector<std::uint16_t> decode_keys(std::span<const TermInput> burst,
                                       const ExtendedKeys& extended = {});

// Where an escape sequence that keypad mode did not know begins at the end of `burst` without its
// final byte yet (ESC [ and parameter bytes, with an Alt's ESC before them): its index, or
// burst.size() when the burst ends whole. When `more_follows` (the read stopped before the
// terminal's input did), a trailing ESC or ESC O is unfinished too: the next byte decides it.
std::size_t unfinished_sequence_start(std::span<const TermInput> burst, bool more_follows);

}  // namespace host
