// The live machine's start-up: the PC stand-in on the user's terminal and real serial lines,
// running one program (the system's entry point, or a demo in tests) until it returns.
//
// In this order: --help/--version answered; the terminal checked (stdin and stdout a tty, TERM
// known), before any device is touched; the ports wired from DORVA_COM1/DORVA_COM2, named
// devices opened, before the screen is taken; the screen taken; the program run. Every way out
// gives the terminal back as it was: a normal end prints what the program left on its screen;
// SIGTERM, SIGHUP and SIGINT halt the machine, unwind, restore, and end by that signal.
#pragma once

namespace host {

// Returns the process's exit status: 0, 1 for a failure (at start or while running), 2 for a bad
// command line; or does not return, for a stop by signal.
int run_live(int argc, char** argv, void (*program)());

}  // namespace host
