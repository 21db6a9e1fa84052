"""The work every program gets: the data, the paced writer, and the proof it reached the screen.

CHAR data is numbered lines of printable text ending CR LF, so the number of the last line on
the screen proves the whole stream was shown. DEC/HEX data is seeded random bytes (every value,
control bytes included); the last few bytes, read back from the screen in each program's hex
notation, prove the same. The writer paces the data at the line rate in fixed ticks against the
clock (not against its own sleeps), so a slow tick is made up by the next.
"""

import errno
import os
import random
import re
import time

from perf_procs import now_ns

LINE_TEXT = "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJ"


def char_data(total):
    """Whole numbered lines, about `total` bytes, each shorter than a screen row."""
    lines = []
    size = 0
    n = 0
    while size < total:
        n += 1
        line = f"L{n:07d} {LINE_TEXT}\r\n".encode("ascii")
        lines.append(line)
        size += len(line)
    return b"".join(lines), {"last_line": f"L{n:07d}"}


def hex_data(total, seed):
    data = random.Random(seed).randbytes(total)
    return data, {"tail": list(data[-6:])}


def paced_write(line, data, rate, tick_s):
    """Writes data to the line master at `rate` bytes/s in ticks of `tick_s`.

    Returns (seconds from first to last byte, seconds the writer fell behind at worst): a
    program that does not read fast enough fills the pty and holds the writer back.
    """
    total = len(data)
    sent = 0
    start = time.monotonic()
    tick = start
    worst_lag = 0.0
    while sent < total:
        tick += tick_s
        pause = tick - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        due = min(total, int((time.monotonic() - start) * rate) + 1)
        while sent < due:
            try:
                sent += os.write(line.master, data[sent:due])
            except BlockingIOError:
                break
            except OSError as e:
                if e.errno == errno.EIO:
                    raise RuntimeError("the line hung up while writing") from e
                raise
        line.read_all()  # whatever a program sends back is not part of this work
        if sent < due:  # the pty is full: the program is not keeping up
            worst_lag = max(worst_lag, (time.monotonic() - start) - sent / rate)
    return time.monotonic() - start, max(0.0, worst_lag)


_DORVA_ROW = re.compile(r"^\s*(\d{1,3}) dec\s+([0-9a-f]{1,2}) h\s*$", re.M)
_BRACKET = re.compile(r"\[([0-9a-f]{2})\]")
_HEX_PAIR = re.compile(r"^[0-9a-f]{2}$")
_HEX_DIGIT = re.compile(r"^[0-9a-f]$")


def screen_hex_bytes(screen, style):
    """The byte values a screen shows, in order, read in one program's hex notation.

    style "dec_hex": one row per byte, "%3i dec  %2x h" (both fields must agree);
    "bracket": "[4f]" per byte; "spaced": rows of "4f " groups and nothing else (wrapped rows
    joined into one).
    """
    values = []
    if style == "dec_hex":
        for dec, hx in _DORVA_ROW.findall(screen):
            if int(dec) != int(hx, 16):
                raise ValueError(f"row shows {dec} dec but {hx} h")
            values.append(int(dec))
    elif style == "bracket":
        values = [int(h, 16) for h in _BRACKET.findall(screen)]
    elif style == "spaced":
        for row in screen.splitlines():
            tokens = row.split()
            # The top row may begin with the second digit of a byte that scrolled away, and the
            # bottom row may end with the first digit of the byte still being drawn.
            if tokens and _HEX_DIGIT.match(tokens[0]):
                tokens = tokens[1:]
            if tokens and _HEX_DIGIT.match(tokens[-1]):
                tokens = tokens[:-1]
            if tokens and all(_HEX_PAIR.match(t) for t in tokens):
                values += [int(t, 16) for t in tokens]
    else:
        raise ValueError(f"unknown hex style {style!r}")
    return values


def screen_shows(screen, fmt, meta, hex_style):
    """(True, "") when the screen shows the end of the stream, else (False, why)."""
    if fmt == "char":
        if meta["last_line"] in screen:
            return True, ""
        return False, f"last line {meta['last_line']} not on screen"
    try:
        shown = screen_hex_bytes(screen, hex_style)
    except ValueError as e:
        return False, str(e)
    tail = meta["tail"]
    if shown[-len(tail):] == tail:
        return True, ""
    got = " ".join(f"{b:02x}" for b in shown[-len(tail):])
    want = " ".join(f"{b:02x}" for b in tail)
    return False, f"screen ends with [{got}], the stream with [{want}]"


def wait_until(predicate, timeout_s, step_s=0.005):
    deadline = time.monotonic() + timeout_s
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step_s)


def percentile(sorted_values, q):
    """Nearest-rank percentile of an ascending list (q in 0..100)."""
    if not sorted_values:
        return None
    rank = max(1, -(-len(sorted_values) * q // 100))
    return sorted_values[int(rank) - 1]


__all__ = ["char_data", "hex_data", "paced_write", "screen_shows", "screen_hex_bytes",
           "wait_until", "percentile", "now_ns"]
