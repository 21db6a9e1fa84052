#!/usr/bin/env python3
"""End-to-end scenarios: the built dorva in a real terminal (tmux, 80 x 25).

Each scenario starts dorva in a private tmux server (its own socket, killed by that socket),
wired to pseudo-terminal pairs whose other ends the scenario plays, or to dorva-board. It types
with send-keys, reads the screen with capture-pane (-e for colours) and the line from the pty's
master side, and polls for the expected screen instead of sleeping.

    dorva_e2e.py --dorva PATH --board PATH SCENARIO

Exit status: 0 passed, 1 failed, 77 skipped (tmux missing).
"""

import argparse
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
TIMEOUT = 10.0  # seconds for anything to show up; only a failing run waits this long

STATUS_ROW = ("DORVA 1.00     [Port: {port}]    [Baud: {baud}]   [{fmt}]  F1-Help"
              "         TOLVER")
BANNER = "Terminal/Control program for CW/SSB Filter on DSP56002EVM 1996 tolver>>"
CLOSING = "--... ...-- DORVA.exe terminated."


class Failure(Exception):
    pass


def status_row(port=2, baud=19200, fmt=" CHAR  "):
    return STATUS_ROW.format(port=port, baud=baud, fmt=fmt)


# --- The far ends -------------------------------------------------------------------------

class PtyPair:
    """A pty pair: dorva opens the terminal side by its path, the scenario holds the master."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        # The terminal side stays open here too, so the master never reads a hang-up while dorva
        # (re)opens it, and its settings can be read back from either end.
        os.set_blocking(self.master, False)

    def read(self, count, timeout=TIMEOUT):
        """Up to `count` bytes, waiting at most `timeout` for all of them."""
        got = b""
        deadline = time.monotonic() + timeout
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    got += os.read(self.master, count - len(got))
                except BlockingIOError:
                    pass
        return got

    def write(self, data):
        os.write(self.master, data)

    def speed(self):
        """The rate the device really got, through TCGETS2 (exact for any rate)."""
        tcgets2 = 0x802C542A  # _IOR('T', 0x2A, struct termios2), 44 bytes
        raw = fcntl.ioctl(self.slave, tcgets2, bytes(44))
        return struct.unpack_from("I", raw, 40)[0]

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class BoardProgram:
    """dorva-board on a pty of its own."""

    def __init__(self, exe):
        self.proc = subprocess.Popen([exe], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT)
        if not ready:
            raise Failure("dorva-board printed no path")
        self.path = self.proc.stdout.readline().decode().strip()
        if not self.path.startswith("/dev/"):
            raise Failure(f"dorva-board printed {self.path!r}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=TIMEOUT)


# --- The terminal ---------------------------------------------------------------------------

SGR = re.compile(r"\x1b\[([0-9;]*)m")


# ANSI colour numbers in the PC's order: ANSI 4 is blue, the PC's 1; ANSI 1 is red, the PC's 4.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def pc_colour(ansi):
    return ANSI_TO_PC[ansi & 7] | (ansi & 8) if ansi < 16 else ansi


def parse_colours(capture):
    """The rows of a `capture-pane -e`, each a list of (char, fg, bg) with PC colour numbers
    (0..15). Attributes carry over from one row to the next, as tmux writes them."""
    rows = [[]]
    fg = bg = None
    pos = 0
    for m in SGR.finditer(capture + "\x1b[m"):
        for ch in capture[pos:m.start()]:
            if ch == "\n":
                rows.append([])
            else:
                rows[-1].append((ch, fg, bg))
        pos = m.end()
        params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
        i = 0
        while i < len(params):
            p = params[i]
            if p == 0:
                fg = bg = None
            elif 30 <= p <= 37:
                fg = pc_colour(p - 30)
            elif 90 <= p <= 97:
                fg = pc_colour(p - 90 + 8)
            elif 40 <= p <= 47:
                bg = pc_colour(p - 40)
            elif 100 <= p <= 107:
                bg = pc_colour(p - 100 + 8)
            elif p == 39:
                fg = None
            elif p == 49:
                bg = None
            elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                if p == 38:
                    fg = pc_colour(params[i + 2])
                else:
                    bg = pc_colour(params[i + 2])
                i += 2
            i += 1
    return rows


class Terminal:
    """dorva running in a private tmux server at 80 x 25."""

    def __init__(self, dorva, env, name):
        self.socket = f"dorva-e2e-{os.getpid()}-{name}"
        self.conf = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
        term = "tmux-256color" if subprocess.run(
            ["infocmp", "tmux-256color"], capture_output=True).returncode == 0 else "xterm-256color"
        self.conf.write(f"set -g status off\nset -g default-terminal {term}\n"
                        "set -g escape-time 0\nset -g history-limit 0\n")
        self.conf.close()
        wiring = " ".join(f"{k}={v}" for k, v in env.items())
        # After dorva ends, its exit status goes under what it printed, as a shell would show it.
        command = (f"env {wiring} TERM={term} {dorva}; echo \"[exit $?]\"; exec sleep 3600")
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "e2e", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", self.conf.name, *args],
                              capture_output=True, text=True, check=True).stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "e2e", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "e2e", "-l", text)

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", "e2e")
        rows = out.split("\n")[:25]
        return rows + [""] * (25 - len(rows))

    def colour_rows(self):
        rows = parse_colours(self.tmux("capture-pane", "-p", "-e", "-t", "e2e"))[:25]
        return rows + [[]] * (25 - len(rows))

    def wait_for(self, what, test, timeout=TIMEOUT):
        """Polls the screen until test(rows) holds; fails with the last screen otherwise."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if test(rows):
                return rows
            if time.monotonic() > deadline:
                screen = "\n".join(f"{i + 1:2}|{r}" for i, r in enumerate(rows))
                raise Failure(f"waited for {what}; the screen:\n{screen}")
            time.sleep(0.02)

    def wait_row(self, row, text, timeout=TIMEOUT):
        return self.wait_for(f"row {row} = {text!r}",
                             lambda rows: rows[row - 1].rstrip() == text, timeout)

    def wait_text(self, text, timeout=TIMEOUT):
        return self.wait_for(f"{text!r} on screen",
                             lambda rows: any(text in r for r in rows), timeout)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        os.unlink(self.conf.name)


def expect(cond, message):
    if not cond:
        raise Failure(message)


def started(term, port=2, baud=19200):
    term.wait_row(1, status_row(port, baud))
    term.wait_row(2, BANNER)


# --- Scenarios -----------------------------------------------------------------------------

def scenario_startup_screen(ctx):
    """The status row black on light grey, the work window white on blue, the banner."""
    line = ctx.pty()
    term = ctx.dorva({"DORVA_COM1": "none", "DORVA_COM2": line.path})
    started(term)
    rows = term.colour_rows()
    status = [c for c in rows[0] if c[0] != " "]
    expect(status and all((fg, bg) == (0, 7) for _, fg, bg in status),
           f"status row colours: {set((fg, bg) for _, fg, bg in status)}")
    banner = [c for c in rows[1] if c[0] != " "]
    expect(banner and all((fg, bg) == (15, 1) for _, fg, bg in banner),
           f"banner colours: {set((fg, bg) for _, fg, bg in banner)}")
    expect(all(r.strip() == "" for r in term.rows()[2:]), "the work window is not empty")
    expect(line.speed() == 19200, f"the line runs at {line.speed()} bit/s")


def scenario_keys_to_line(ctx):
    """Every key not bound to a command leaves as one byte, in order, and is not shown."""
    line = ctx.pty()
    term = ctx.dorva({"DORVA_COM1": "none", "DORVA_COM2": line.path})
    started(term)
    term.type("aZ1 +-")
    term.keys("Enter", "C-a", "Tab", "BSpace", "F9", "Home", "End", "PageUp", "Up", "F6", "Left")
    term.type("é")
    # F6 and the arrows are bound to nothing and send nothing. F9, Home, End, PgUp send their
    # scan code with bit 7 set; é is CP437 0x82; Backspace is 0x08.
    want = b"aZ1 +-\r\x01\t\x08\xc3\xc7\xcf\xc9\x82"
    got = line.read(len(want))
    expect(got == want, f"the line got {got!r}, want {want!r}")
    expect(line.read(1, timeout=0.3) == b"", "more bytes than keys")
    expect(all(r.strip() == "" for r in term.rows()[2:]), "typed keys were shown")


def scenario_board_replies(ctx):
    """dorva on dorva-board: the answers in CHAR format, then F5 and DEC/HEX rows."""
    board = ctx.board()
    term = ctx.dorva({"DORVA_COM1": "none", "DORVA_COM2": board.path})
    started(term)
    term.type("N")
    term.wait_row(3, "ATT 0 dB, CW 500Hz, NOISE OFF")
    term.type("+")
    term.wait_row(4, "ATT 3 dB, CW 500Hz, NOISE OFF")

    term.keys("F5")
    term.wait_row(1, status_row(fmt="DEC/HEX"))
    expect(all(r.strip() == "" for r in term.rows()[1:]), "F5 left the work window full")
    term.type("t")  # lower case acts too
    reply = "ATT 3 dB, CW 500Hz, NOISE ON\r\n"
    # One row a byte; 30 rows scroll the 24-row work window, which keeps the last 23 and the
    # empty row the cursor stands on.
    want = [f"{b:3} dec  {b:2x} h" for b in reply.encode()][-23:]
    term.wait_row(24, want[-1])
    got = [r.rstrip() for r in term.rows()[1:24]]
    expect(got == want, f"DEC/HEX rows: {got}")

    term.keys("F5")
    term.wait_row(1, status_row())


def scenario_simulated_board(ctx):
    """The first run: DORVA_COM2=sim answers "N" at once."""
    term = ctx.dorva({"DORVA_COM1": "none", "DORVA_COM2": "sim"})
    started(term)
    term.type("NT")
    term.wait_row(3, "ATT 0 dB, CW 500Hz, NOISE OFF")
    term.wait_row(4, "ATT 0 dB, CW 500Hz, NOISE ON")


def scenario_help_and_info(ctx):
    """F1 writes the help text in yellow; Ctrl-F1 the information lines."""
    line = ctx.pty()
    term = ctx.dorva({"DORVA_COM1": "none", "DORVA_COM2": line.path})
    started(term)
    term.keys("F1")
    rows = term.wait_row(20, ">>")
    expect(rows[2].strip() == "", "the help text does not start with an empty row")
    expect(rows[3].rstrip() == "       >> Help Menu <<", f"help title: {rows[3]!r}")
    expect(rows[11].rstrip() == "+       - Increase audio attenuation", f"row 12: {rows[11]!r}")
    expect(rows[17].rstrip() == "PRINT CONTROL CHARACTERS ON", f"row 18: {rows[17]!r}")
    title = [c for c in term.colour_rows()[3] if c[0] != " "]
    expect(all(fg == 14 for _, fg, _ in title), "the help text is not yellow")

    term.keys("C-F1")
    term.wait_text("Simple Terminal Emulator")
    term.wait_text("Version 1.00120596")
    expect(line.read(1, timeout=0.3) == b"", "F1 or Ctrl-F1 reached the line")


def scenario_change_rate(ctx):
    """F2 with a rate from the table, then with one that is not: the device's rate follows."""
    line = ctx.pty()
    term = ctx.dorva({"DORVA_COM1": "none", "DORVA_COM2": line.path})
    started(term)
    term.keys("F2")
    term.wait_text("Enter baudrate:")
    term.type("45")
    term.keys("Enter")
    term.wait_row(1, status_row(baud=45))
    term.wait_row(2, "Baudrate selected 45>>")
    expect(line.speed() == 45, f"the device runs at {line.speed()} bit/s, not 45")

    term.keys("F2")
    term.type("1000")
    term.keys("Enter")
    term.wait_text("ERROR: Current baudrate retained")
    # After the pause the screen is drawn anew: the entry and the message are gone.
    term.wait_for("the redrawn screen after the rejected rate", lambda rows:
                  rows[1].rstrip() == "Baudrate selected 45>>"
                  and not any("ERROR" in r or "Enter baudrate" in r for r in rows), timeout=5)
    term.wait_row(1, status_row(baud=45))
    expect(line.speed() == 45, f"after a rejected rate the device runs at {line.speed()}")


def scenario_change_port(ctx):
    """F3 to port 1 and back: keys leave on the port in use."""
    com1, com2 = ctx.pty(), ctx.pty()
    term = ctx.dorva({"DORVA_COM1": com1.path, "DORVA_COM2": com2.path})
    started(term)
    term.keys("F3")
    term.wait_row(1, status_row(port=1))
    term.wait_row(2, "Port: 1    Baud: 19200>>")
    term.type("x")
    expect(com1.read(1) == b"x", "the key did not leave on port 1")
    com1.write(b"one")
    term.wait_row(3, "one")
    term.keys("F3")
    term.wait_row(1, status_row(port=2))
    term.wait_row(2, "Port: 2    Baud: 19200>>")
    term.type("y")
    expect(com2.read(1) == b"y", "the key did not leave on port 2")
    expect(com1.read(1, timeout=0.2) == b"", "port 1 got a key meant for port 2")


def scenario_print_control(ctx):
    """F4 off: control bytes show as "."; F4 on again: they act."""
    line = ctx.pty()
    term = ctx.dorva({"DORVA_COM1": "none", "DORVA_COM2": line.path})
    started(term)
    term.keys("F4")
    term.wait_row(3, "CONTROL PRINT OFF")
    line.write(b"A\r\nB\xe9\x7f|")
    term.wait_row(4, "A..B.\u2302|")
    term.keys("F4")
    term.wait_text("CONTROL PRINT ON")
    line.write(b"\r\nC\r\nD")
    term.wait_for("C and D on rows of their own",
                  lambda rows: any(r.rstrip() == "C" for r in rows)
                  and any(r.rstrip() == "D" for r in rows))


def scenario_quit(ctx):
    """ESC is sent, then dorva ends and leaves its closing line on the normal screen."""
    line = ctx.pty()
    term = ctx.dorva({"DORVA_COM1": "none", "DORVA_COM2": line.path})
    started(term)
    term.keys("Escape")
    expect(line.read(1) == b"\x1b", "ESC was not sent")
    rows = term.wait_text("[exit 0]")
    expect(any(r.rstrip() == CLOSING for r in rows), "no closing line on the screen")
    closing = next(i for i, r in enumerate(rows) if r.rstrip() == CLOSING)
    exit_row = next(i for i, r in enumerate(rows) if "[exit 0]" in r)
    expect(exit_row > closing, "the closing line is not above the shell's next output")
    expect(not any("TOLVER" in r for r in rows), "dorva's screen was left in place")


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items()
             if name.startswith("scenario_")}


class Context:
    """What a scenario starts, closed at its end whatever happens."""

    def __init__(self, dorva, board, name):
        self.dorva_exe, self.board_exe, self.name = dorva, board, name
        self.things = []

    def pty(self):
        self.things.append(PtyPair())
        return self.things[-1]

    def board(self):
        self.things.append(BoardProgram(self.board_exe))
        return self.things[-1]

    def dorva(self, env):
        self.things.append(Terminal(self.dorva_exe, env, self.name))
        return self.things[-1]

    def close(self):
        for thing in reversed(self.things):
            try:
                thing.close()
            except Exception as e:  # one far end failing to close must not hide the others
                print(f"closing: {e}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dorva", required=True)
    parser.add_argument("--board", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if shutil.which("tmux") is None:
        print("SKIPPED: tmux is not installed; the end-to-end scenarios need it")
        return SKIP
    ctx = Context(args.dorva, args.board, args.scenario)
    try:
        SCENARIOS[args.scenario](ctx)
    except Failure as e:
        print(f"FAILED {args.scenario}: {e}")
        return 1
    finally:
        ctx.close()
    print(f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
