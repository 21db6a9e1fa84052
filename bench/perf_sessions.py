"""One measured session of one program: in tmux (throughput, idle, peak RSS) or on the harness's
own pty (start-up, key to line).

A tmux session: fresh line pty, private tmux server, program started inside it, the device seen
open in /proc/PID/fd, the first screen up, the program set up; then, untouched by the harness,
idle for a while and the paced data, each between two samples of the program's and the tmux
server's counters. The screen is captured only after the counters are read.

An own-pty session: the harness forks the program onto a pty pair it owns, notes when the first
output arrives, when the device is held open and when the first screen is complete (the output
goes quiet), then writes keys to that terminal one by one and times each until its byte is on
the line.
"""

import os
import random
import time

import perf_measure
from perf_procs import LinePty, OwnTerminal, TmuxSession, holds_open, now_ns, pid_alive
from perf_procs import wait_readable
from perf_workload import char_data, hex_data, paced_write, percentile, screen_shows, wait_until

START_TIMEOUT_S = 10
QUIET_S = 0.3
QUIET_CPU_NS = 200_000  # per poll: what still counts as doing nothing


class SessionFailed(Exception):
    """A session that could not be measured; `partial` holds what was measured before."""

    def __init__(self, message, partial=None):
        super().__init__(message)
        self.partial = partial if partial is not None else {}


def _settle(pids, line, timeout_s):
    """Waits until the line is read and the processes have been quiet for QUIET_S.

    Returns the monotonic time the quiet began, or None on timeout.
    """
    last = [perf_measure.sample(p) for p in pids]
    quiet_since = time.monotonic()
    deadline = quiet_since + timeout_s
    while time.monotonic() < deadline:
        time.sleep(0.02)
        cur = [perf_measure.sample(p) for p in pids]
        busy = line.unread() > 0 or any(
            c.wchar != l.wchar or c.cpu_ns - l.cpu_ns > QUIET_CPU_NS for c, l in zip(cur, last))
        last = cur
        if busy:
            quiet_since = time.monotonic()
        elif time.monotonic() - quiet_since >= QUIET_S:
            return quiet_since
    return None


def _trimmed(screen):
    return "\n".join(row.rstrip() for row in screen.rstrip().splitlines()) or "(blank)"


def _alive_or_fail(session, what):
    if not pid_alive(session.pid) or session.dead():
        raise SessionFailed(f"the program ended {what}; its screen:\n{_trimmed(session.capture())}")


def tmux_session(ctx, prog, fmt, run, measure_idle, measure_data=True):
    line = LinePty()
    session = None
    result = {}
    try:
        socket = f"dorva-bench-{os.getpid()}-{prog.name}-{fmt}-{run}"
        session = TmuxSession(ctx.reaper, socket, prog.argv(line.path, fmt), ctx.env,
                              prog.env(line.path))
        if not wait_until(lambda: holds_open(session.pid, line.path) or not pid_alive(session.pid),
                          START_TIMEOUT_S):
            raise SessionFailed(f"{line.path} not opened within {START_TIMEOUT_S} s")
        _alive_or_fail(session, "at start")
        if not wait_until(lambda: prog.ready_in_tmux(session), START_TIMEOUT_S, 0.02):
            _alive_or_fail(session, "at start")
            raise SessionFailed("no first screen; it shows:\n" + _trimmed(session.capture()))
        prog.setup_in_tmux(session, line, fmt)
        speed, raw = line.settings()
        if speed != ctx.line_rate or not raw:
            raise SessionFailed(f"line at {speed} bit/s, raw={raw}; wanted {ctx.line_rate}, raw")
        pids = [session.pid, session.server_pid]
        if _settle(pids, line, START_TIMEOUT_S) is None:
            raise SessionFailed("never went quiet after start-up")

        if measure_idle:
            # Timers that the last output armed (tmux renames windows by their command, for one)
            # fire within a second; idle starts after them.
            time.sleep(ctx.idle_settle_s)
            p0, t0 = perf_measure.sample(session.pid), perf_measure.sample(session.server_pid)
            time.sleep(ctx.idle_s)
            p1, t1 = perf_measure.sample(session.pid), perf_measure.sample(session.server_pid)
            result["idle.cpu_prog"] = (p1 - p0).cpu_ns / 1e6
            result["idle.cpu_tmux"] = (t1 - t0).cpu_ns / 1e6
            result["idle.wakeups"] = (p1 - p0).runs
            _alive_or_fail(session, "while idle")
        if not measure_data:
            return result

        if fmt == "char":
            data, meta = char_data(int(ctx.data_rate * ctx.data_s))
        else:
            data, meta = hex_data(int(ctx.data_rate * ctx.data_s), ctx.seed + run)
        mib = len(data) / 2**20
        p0, t0 = perf_measure.sample(session.pid), perf_measure.sample(session.server_pid)
        write_s, lag_s = paced_write(line, data, ctx.data_rate, ctx.tick_s)
        written_at = time.monotonic()
        quiet_at = _settle(pids, line, ctx.tail_timeout_s)
        p1, t1 = perf_measure.sample(session.pid), perf_measure.sample(session.server_pid)
        if quiet_at is None:
            raise SessionFailed(f"still busy {ctx.tail_timeout_s:.0f} s after the last byte "
                                f"({line.unread()} bytes unread)")
        _alive_or_fail(session, "during the data")
        screen = session.capture()
        shown, why = screen_shows(screen, fmt, meta, prog.hex_style)
        dp, dt = p1 - p0, t1 - t0
        pre = fmt + "."
        result.update({
            pre + "cpu_prog": dp.cpu_ns / 1e9 / mib,
            pre + "cpu_tmux": dt.cpu_ns / 1e9 / mib,
            pre + "cpu_total": (dp.cpu_ns + dt.cpu_ns) / 1e9 / mib,
            pre + "term_mib": dp.wchar / 2**20 / mib,
            pre + "syscalls": dp.syscalls / mib,
            pre + "tail_ms": max(0.0, quiet_at - written_at) * 1e3,
            pre + "writer_lag_ms": lag_s * 1e3,
            "rss_mib": (perf_measure.peak_rss_kib(session.pid) or 0) / 1024,
        })
        result["_bytes"] = len(data)
        result["_write_s"] = write_s
        result["_screen"] = screen
        if not shown:
            raise SessionFailed(
                f"the screen does not show the data: {why}; it shows:\n{_trimmed(screen)}", result)
        return result
    except SessionFailed as e:
        e.partial = e.partial or result
        raise
    except RuntimeError as e:
        raise SessionFailed(str(e), result) from e
    finally:
        if session is not None:
            session.end()
        line.close()


def _pump(term, seconds):
    """Reads the terminal for `seconds`; False when the program's terminal went away."""
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return True
        wait_readable([term.master], left)
        if not term.drain():
            return False


def own_terminal_session(ctx, prog, run, want_keys):
    line = LinePty()
    term = None
    result = {}
    try:
        env = dict(ctx.env, TERM="tmux-256color", **prog.env(line.path))
        term = OwnTerminal(ctx.reaper, prog.argv(line.path, "char"), env, prog.name)
        start = term.started_ns
        device_ns = None
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            wait_readable([term.master], 0.0002 if device_ns is None else 0.01)
            alive = term.drain()
            if device_ns is None and holds_open(term.pid, line.path):
                device_ns = now_ns()
            if not alive or not pid_alive(term.pid):
                raise SessionFailed("the program ended at start")
            # A quiet peer writes nothing at all: then the device being open is the start.
            last = term.last_output_ns or device_ns
            if device_ns is not None and now_ns() - max(last, device_ns) >= QUIET_S * 1e9:
                break
        else:
            raise SessionFailed(f"no device open and first screen within {START_TIMEOUT_S} s")
        result["start.device_ms"] = (device_ns - start) / 1e6
        if term.first_output_ns is not None:
            result["start.first_output_ms"] = (term.first_output_ns - start) / 1e6
            result["start.screen_ms"] = (term.last_output_ns - start) / 1e6
        if not want_keys:
            return result

        try:
            prog.setup_in_terminal(term, line)
        except RuntimeError as e:
            raise SessionFailed(str(e), result) from e
        _pump(term, QUIET_S)
        line.read_all()
        rng = random.Random(ctx.seed + run)
        latencies = []
        lost = 0
        before = perf_measure.sample(term.pid)
        for _ in range(ctx.keys):
            if not _pump(term, rng.uniform(0.004, 0.008)):
                raise SessionFailed("the program ended during the keys", result)
            line.read_all()
            sent = now_ns()
            term.type(b"x")
            got = None
            while got is None and now_ns() - sent < 1e9:
                ready = wait_readable([line.master, term.master], 0.05)
                if line.master in ready and line.read_all():
                    got = now_ns()
                if term.master in ready:
                    term.drain()
            if got is None:
                lost += 1
            else:
                latencies.append((got - sent) / 1e6)
        spent = perf_measure.sample(term.pid) - before
        # What the program spends on a key, its echo and whatever the key sets off (a pause
        # after sending it, say), and how often it is scheduled in for one.
        result["keys.cpu_us"] = spent.cpu_ns / 1e3 / ctx.keys
        result["keys.wakeups"] = spent.runs / ctx.keys
        latencies.sort()
        result["keys.median_ms"] = percentile(latencies, 50)
        result["keys.p99_ms"] = percentile(latencies, 99)
        result["keys.lost"] = lost
        if lost:
            raise SessionFailed(f"{lost} of {ctx.keys} keys never reached the line", result)
        return result
    finally:
        if term is not None:
            term.end()
        line.close()
