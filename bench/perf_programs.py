"""The programs measured side by side: how each is started, made ready and read back.

Every peer runs at 115200 bit/s with its quiet, no-init flags, and has a hex display mode that
stands against dorva's DEC/HEX format. dorva takes its device from DORVA_COM2 and starts at
19200 bit/s like the original, so it is set to 115200 with F2 the way an operator would, and to
DEC/HEX with F5; the line's termios is read back to prove the rate took effect.
"""

import glob
import os
import shutil
import subprocess
import time

from perf_workload import wait_until

PEER_PACKAGES = {"picocom": "picocom", "tio": "tio", "minicom": "minicom"}
RATE = 115200


class Program:
    name = ""
    hex_style = ""

    def argv(self, device, fmt):
        raise NotImplementedError

    def env(self, device):
        return {}

    def ready_in_tmux(self, session):
        """True once the first screen is up (the device is known to be open already). A quiet
        peer shows nothing at all, so by default being open is enough."""
        return True

    def setup_in_tmux(self, session, line, fmt):
        """Puts the program in the state the measurement needs; raises on failure."""

    def setup_in_terminal(self, term, line):
        """The same for a program on the harness's own pty (CHAR format only)."""


class Picocom(Program):
    name = "picocom"
    hex_style = "bracket"

    def argv(self, device, fmt):
        argv = ["picocom", "--quiet", "--baud", str(RATE)]
        if fmt == "hex":
            argv += ["--imap", "spchex,tabhex,crhex,lfhex,8bithex,nrmhex"]
        return argv + [device]


class Tio(Program):
    name = "tio"
    hex_style = "spaced"

    def argv(self, device, fmt):
        argv = ["tio", "--baudrate", str(RATE), "--mute"]
        if fmt == "hex":
            argv.append("--hexadecimal")
        return argv + [device]


class Minicom(Program):
    name = "minicom"
    hex_style = "spaced"

    def argv(self, device, fmt):
        # Without --wrap, minicom draws everything past column 80 over the last column, and a
        # hex stream (no line ends) would show one row only.
        argv = ["minicom", "--noinit", "--wrap", "--baudrate", str(RATE), "--device", device]
        if fmt == "hex":
            argv.append("--displayhex")
        return argv

    def ready_in_tmux(self, session):
        return "Minicom" in session.capture()


def _key_string(name, fallback):
    """What a terminal of type tmux-256color sends for a key, from terminfo."""
    try:
        out = subprocess.run(["tput", "-T", "tmux-256color", name], capture_output=True,
                             timeout=5, check=True).stdout
        return out or fallback
    except (OSError, subprocess.SubprocessError):
        return fallback


class Dorva(Program):
    name = "dorva"
    hex_style = "dec_hex"
    SETUP_TIMEOUT_S = 10

    def __init__(self, path, name="dorva", log_option=None, log_dir=None):
        self.path = path
        self.name = name  # "dorva-base" for a second build measured alongside
        # "--log" or "--log-stamped": each session logs to a file of its own in log_dir.
        self.log_option = log_option
        self.log_dir = log_dir
        self.sessions = 0

    def argv(self, device, fmt):
        if not self.log_option:
            return [self.path]
        self.sessions += 1
        log = os.path.join(self.log_dir, f"{self.name}-{self.sessions}.log")
        return [self.path, self.log_option, log]

    def env(self, device):
        # Port 1 has no card, so nothing of this machine's own serial ports is touched.
        return {"DORVA_COM2": device, "DORVA_COM1": "none"}

    def ready_in_tmux(self, session):
        screen = session.capture()
        return "DORVA 1.00" in screen and "[Baud: 19200]" in screen

    def setup_in_tmux(self, session, line, fmt):
        session.keys("F2")
        session.text(str(RATE))
        session.keys("Enter")
        if not wait_until(lambda: f"Baudrate selected {RATE}>>" in session.capture(),
                          self.SETUP_TIMEOUT_S, 0.02):
            raise RuntimeError("F2 115200 Enter: no \"Baudrate selected 115200>>\" on screen:\n"
                               + session.capture())
        if fmt == "hex":
            session.keys("F5")
            if not wait_until(lambda: "[DEC/HEX]" in session.capture(), self.SETUP_TIMEOUT_S,
                              0.02):
                raise RuntimeError("F5: no \"[DEC/HEX]\" in the status row:\n" +
                                   session.capture())

    def setup_in_terminal(self, term, line):
        term.type(_key_string("kf2", b"\x1bOQ"))
        time.sleep(0.05)  # let the key decoder see F2 alone before the digits
        term.type(str(RATE).encode() + b"\r")
        if not wait_until(lambda: term.drain() and line.settings()[0] == RATE,
                          self.SETUP_TIMEOUT_S, 0.002):
            raise RuntimeError(f"F2 115200 Enter: the line is at {line.settings()[0]} bit/s")


def peers():
    return [Picocom(), Tio(), Minicom()]


def install_missing(names, allowed, say):
    """Installs the Debian packages of missing peers (as root); returns the names available."""
    missing = [n for n in names if shutil.which(n) is None]
    if missing and allowed and os.geteuid() == 0:
        pkgs = [PEER_PACKAGES[n] for n in missing]
        say(f"installing {' '.join(pkgs)} (apt-get)")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-qq", *pkgs], env=env, check=False,
                       stdout=subprocess.DEVNULL)
    available = [n for n in names if shutil.which(n)]
    for n in names:
        if n not in available:
            say(f"{n}: not installed, left out (apt-get install {PEER_PACKAGES[n]})")
    return available


def _cache_value(build_dir, key):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def find_dorva(root, explicit):
    """(path, description) of the dorva executable to measure, or (None, what was looked for).

    An explicit path wins; otherwise an optimised build without sanitizers, newest first.
    """
    if explicit:
        if os.access(explicit, os.X_OK):
            return explicit, describe_build(explicit)
        return None, f"{explicit} is not an executable"
    candidates = []
    for path in glob.glob(os.path.join(root, "build", "*", "host", "dorva")) + glob.glob(
            os.path.join(root, "build", "*", "dorva")):
        if not os.access(path, os.X_OK) or os.path.isdir(path):
            continue
        build_dir = path.rsplit(os.sep + "host" + os.sep, 1)[0] if os.sep + "host" + os.sep in \
            path else os.path.dirname(path)
        if (_cache_value(build_dir, "DORVA_SANITIZE") or "OFF").upper() in ("ON", "TRUE", "1"):
            continue
        build_type = _cache_value(build_dir, "CMAKE_BUILD_TYPE") or ""
        optimised = build_type in ("Release", "RelWithDebInfo", "MinSizeRel")
        candidates.append((optimised, os.path.getmtime(path), path))
    if not candidates:
        return None, f"no build/*/host/dorva under {root}"
    candidates.sort(reverse=True)
    path = candidates[0][2]
    return path, describe_build(path)


def describe_build(path):
    build_dir = path
    while build_dir not in ("", os.sep) and not os.path.exists(
            os.path.join(build_dir, "CMakeCache.txt")):
        build_dir = os.path.dirname(build_dir)
    build_type = _cache_value(build_dir, "CMAKE_BUILD_TYPE") or "unknown build type"
    sanitize = _cache_value(build_dir, "DORVA_SANITIZE") or "OFF"
    return f"{path} ({build_type}, sanitizers {sanitize})"
