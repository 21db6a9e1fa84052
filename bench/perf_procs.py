"""Processes, ptys and tmux servers for the side-by-side harness, and their clean ending.

Everything the harness starts is registered with the one Reaper: a child process by its PID, a
program inside tmux by its PID, a tmux server by its socket name. Reaper.end_all() runs from the
harness's finally blocks, from atexit and from the SIGTERM/SIGHUP handlers, so nothing outlives a
run that fails or is interrupted. Nothing is ever ended by name.
"""

import atexit
import errno
import fcntl
import os
import select
import shlex
import signal
import struct
import subprocess
import termios
import time

# struct termios2 on Linux: four tcflag_t, c_line, c_cc[19], two speed_t (44 bytes).
_TERMIOS2 = struct.Struct("IIIIB19sII")
_TCGETS2 = 0x802C542A


def now_ns():
    return time.perf_counter_ns()


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            # A zombie has ended: it only waits for its parent.
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Reaper:
    def __init__(self):
        self._children = {}  # pid -> label; our own children, reaped with waitpid
        self._others = {}  # pid -> label; processes inside tmux (children of its server)
        self._servers = {}  # socket -> (server pid, socket file)
        self.log = []
        atexit.register(self.end_all)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, self._on_signal)

    def _on_signal(self, signum, _frame):
        # Unwind through the finally blocks; end_all runs there and again at exit.
        raise SystemExit(128 + signum)

    def add_child(self, pid, label):
        self._children[pid] = label

    def add_other(self, pid, label):
        self._others[pid] = label

    def add_server(self, socket, pid, path):
        self._servers[socket] = (pid, path)

    def end_pid(self, pid, grace=2.0):
        """SIGTERM, then SIGKILL after `grace` seconds; reaps it if it is our child."""
        child = pid in self._children
        label = self._children.pop(pid, None) or self._others.pop(pid, None)
        if label is None:
            return
        if self._gone(pid, child):
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            self._gone(pid, child)
            return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if self._gone(pid, child):
                return
            time.sleep(0.01)
        self.log.append(f"{label} (pid {pid}) ignored SIGTERM for {grace:.0f} s: SIGKILL")
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and not self._gone(pid, child):
            time.sleep(0.01)

    @staticmethod
    def _gone(pid, child):
        if child:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
                return done == pid
            except ChildProcessError:
                return True
        return not pid_alive(pid)

    def end_server(self, socket):
        pid, path = self._servers.pop(socket, (None, None))
        if pid is None:
            return
        subprocess.run(["tmux", "-L", socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10, check=False)
        deadline = time.monotonic() + 2.0
        while pid and time.monotonic() < deadline and pid_alive(pid):
            time.sleep(0.01)
        if pid and pid_alive(pid):
            self.log.append(f"tmux server {socket} (pid {pid}) outlived kill-server: SIGKILL")
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # The server leaves its socket file behind; it is ours alone.
        if path and os.path.basename(path) == socket:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass

    def end_all(self):
        for pid in list(self._others) + list(self._children):
            self.end_pid(pid)
        for socket in list(self._servers):
            self.end_server(socket)


class LinePty:
    """The serial line: a fresh pty pair whose master the harness owns.

    The harness keeps the slave open as well (never reading it), so the master does not see a
    hang-up while the program opens, closes or reopens the device, and so the slave's input queue
    can be read back to learn whether the program has taken every byte.
    """

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        # Raw until the program sets its own mode, so nothing written early is echoed back.
        attrs = termios.tcgetattr(self.slave)
        attrs[0] = 0
        attrs[1] = 0
        attrs[3] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def unread(self):
        """Bytes written to the line that the program has not read yet."""
        buf = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        return struct.unpack("i", buf)[0]

    def settings(self):
        """(output speed in bit/s, raw?) as the program set them, via termios2."""
        raw = fcntl.ioctl(self.slave, _TCGETS2, bytes(_TERMIOS2.size))
        iflag, _oflag, _cflag, lflag, _line, _cc, _ispeed, ospeed = _TERMIOS2.unpack(raw)
        raw_mode = not (lflag & (termios.ICANON | termios.ECHO | termios.ISIG)) and not (
            iflag & (termios.ICRNL | termios.IXON))
        return ospeed, raw_mode

    def read_all(self):
        data = bytearray()
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                break
            except OSError as e:
                if e.errno == errno.EIO:
                    break
                raise
            if not chunk:
                break
            data += chunk
        return bytes(data)


def holds_open(pid, path):
    """Whether process `pid` has `path` open."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False


class OwnTerminal:
    """A program on a pty the harness owns as its terminal (80 x 25), started by fork and exec."""

    def __init__(self, reaper, argv, env, label, rows=25, cols=80):
        self.reaper = reaper
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.started_ns = now_ns()
        pid = os.fork()
        if pid == 0:  # child
            try:
                os.close(self.master)
                os.login_tty(slave)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        os.close(slave)
        self.pid = pid
        reaper.add_child(pid, label)
        os.set_blocking(self.master, False)
        self.output_bytes = 0
        self.first_output_ns = None
        self.last_output_ns = None

    def drain(self):
        """Reads what the program wrote to its terminal; False once the terminal is gone."""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                return True
            except OSError:
                return False
            if not chunk:
                return False
            t = now_ns()
            if self.first_output_ns is None:
                self.first_output_ns = t
            self.last_output_ns = t
            self.output_bytes += len(chunk)

    def type(self, data):
        os.write(self.master, data)

    def end(self):
        self.reaper.end_pid(self.pid)
        try:
            os.close(self.master)
        except OSError:
            pass


class TmuxSession:
    """One program in a private tmux server (own socket, no config, 80 x 25, no status line)."""

    def __init__(self, reaper, socket, argv, env, pane_env, rows=25, cols=80,
                 term="tmux-256color"):
        """`env` is the server's (and so every pane's) environment, `pane_env` what this
        program gets on top; TERM in the pane is always `term`."""
        self.reaper = reaper
        self.socket = socket
        self.env = env
        command = "exec " + " ".join(shlex.quote(a) for a in argv)
        env_args = []
        for k, v in pane_env.items():
            env_args += ["-e", f"{k}={v}"]
        self._tmux("start-server", ";", "set", "-g", "default-terminal", term, ";", "set", "-g",
                   "status", "off", ";", "set", "-g", "remain-on-exit", "on", ";", "new-session",
                   "-d", "-x", str(cols), "-y", str(rows), *env_args, command)
        server_pid, path = self.display("#{pid} #{socket_path}").split(" ", 1)
        server_pid = int(server_pid)
        reaper.add_server(socket, server_pid, path)
        self.server_pid = server_pid
        self.pid = int(self.display("#{pane_pid}"))
        reaper.add_other(self.pid, argv[0])

    def _tmux(self, *args):
        r = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                           capture_output=True, text=True, timeout=10, check=False, env=self.env)
        if r.returncode != 0:
            raise RuntimeError(f"tmux {args[0]}: {r.stderr.strip()}")
        return r.stdout

    def display(self, fmt):
        return self._tmux("display-message", "-p", fmt).strip()

    def capture(self):
        """The pane's text, wrapped lines joined."""
        return self._tmux("capture-pane", "-p", "-J")

    def dead(self):
        return self.display("#{pane_dead}") == "1"

    def keys(self, *names):
        self._tmux("send-keys", *names)

    def text(self, s):
        self._tmux("send-keys", "-l", s)

    def end(self):
        self.reaper.end_pid(self.pid)
        self.reaper.end_server(self.socket)


def wait_readable(fds, timeout_s):
    """select() on fds for up to timeout_s; returns the readable ones."""
    if timeout_s < 0:
        timeout_s = 0
    r, _, _ = select.select(fds, [], [], timeout_s)
    return r
