// The text-console run time: windows, colours, formatted output and input on the 80 x 25 console.
// Positions are 1-based. Output follows the console's byte rules (bell, backspace, line feed,
// carriage return, a glyph for every other byte, wrap and scroll inside the active window).
//
// cprintf and cscanf check every argument against its conversion when the program is compiled,
// with the widths of the DOS run time: "%i", "%d", "%x", "%c" take integers of at most 16 bits
// (or a plain int holding such a value), "%li", "%lu", "%lx" take 32-bit integers; cscanf's
// "%lu" takes a pointer to a 32-bit unsigned integer, "%u" and "%i" pointers to 16-bit ones.
// The key that ends a cscanf entry is consumed by it, not held back for the next read.
// See pc/runtime/format.hpp.
#pragma once

#include "pc/runtime/format.hpp"

void window(int left, int top, int right, int bottom);
void textcolor(int color);
void textbackground(int color);
void clrscr();
int putch(int c);

// template <class... Args> int cprintf(pc::printf_string<Args...> format, const Args&... args);
// template <class... Args> int cscanf(pc::scanf_string<Args...> format, Args*... args);
// are defined in pc/runtime/format.hpp.
