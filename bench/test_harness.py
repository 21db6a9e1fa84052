"""Checks of the harness's own parts: reading each program's screen, the statistics and the ratio,
the paced writer on a real pty, and the ending of everything it starts.

Run: python3 -m unittest discover -s bench -p 'test_*.py'   (CTest runs it as bench.harness)
"""

import os
import shutil
import time
import unittest

import perf_report
from perf_procs import LinePty, OwnTerminal, Reaper, TmuxSession, pid_alive
from perf_workload import char_data, paced_write, percentile, screen_hex_bytes, screen_shows


class ScreenReading(unittest.TestCase):
    def test_hex_notations(self):
        cases = [
            ("dec_hex", "DORVA 1.00 [DEC/HEX]\n 65 dec  41 h\n 10 dec   a h\n200 dec  c8 h\n\n",
             [0x41, 0x0A, 0xC8]),
            ("bracket", "[41][0a]\n[c8][00]", [0x41, 0x0A, 0xC8, 0x00]),
            # A row cut at both ends (scrolled away at the top, still being drawn at the
            # bottom) and a status line that must not count.
            ("spaced", "1 41 0a\nc8 00 f\nCTRL-A Z for help | 115200 8N1 | NOR", [0x41, 0x0A, 0xC8,
                                                                                  0x00]),
            ("spaced", "Welcome to minicom 2.8\nPort /dev/pts/3, 02:19:56\nab cd", [0xAB, 0xCD]),
        ]
        for style, screen, want in cases:
            with self.subTest(style=style, screen=screen):
                self.assertEqual(screen_hex_bytes(screen, style), want)

    def test_dec_and_hex_fields_must_agree(self):
        with self.assertRaises(ValueError):
            screen_hex_bytes(" 65 dec  42 h\n", "dec_hex")

    def test_proof_of_the_stream_end(self):
        data, meta = char_data(1000)
        self.assertTrue(data.endswith(b"\r\n"))
        last = meta["last_line"]
        self.assertEqual(screen_shows(f"x\n{last} the quick\n", "char", meta, "")[0], True)
        shown, why = screen_shows("L0000001 the quick\n", "char", meta, "")
        self.assertFalse(shown)
        self.assertIn(last, why)

        meta = {"tail": [1, 2, 3]}
        self.assertTrue(screen_shows("[00][01][02][03]", "hex", meta, "bracket")[0])
        # The right bytes, but not at the end: the screen has not caught up.
        self.assertFalse(screen_shows("[01][02][03][04]", "hex", meta, "bracket")[0])
        self.assertFalse(screen_shows("", "hex", meta, "spaced")[0])


class Statistics(unittest.TestCase):
    def test_percentile_nearest_rank(self):
        values = list(range(1, 201))  # 200 keys
        self.assertEqual(percentile(values, 50), 100)
        self.assertEqual(percentile(values, 99), 198)
        self.assertEqual(percentile([7.0], 99), 7.0)
        self.assertIsNone(percentile([], 50))

    def test_summary_and_ratio_to_the_best_peer(self):
        runs = {
            "dorva": [{"char.cpu_total": v, "idle.cpu_prog": 0.0} for v in (0.6, 0.5, 0.9)],
            "picocom": [{"char.cpu_total": v, "idle.cpu_prog": 0.0} for v in (1.0, 1.2, 1.1)],
            "tio": [{"char.cpu_total": v, "idle.cpu_prog": 0.1} for v in (5.0, 4.0, 6.0)],
        }
        s = {p: perf_report.summarise(r) for p, r in runs.items()}
        self.assertEqual(s["dorva"]["char.cpu_total"]["median"], 0.6)
        self.assertEqual((s["dorva"]["char.cpu_total"]["min"], s["dorva"]["char.cpu_total"][
            "max"]), (0.5, 0.9))
        r = perf_report.ratio(s, "dorva", ["picocom", "tio"])
        self.assertAlmostEqual(r["char.cpu_total"], 0.6 / 1.1)
        self.assertIsNone(r["idle.cpu_prog"])  # the best peer used nothing: no ratio

        text = perf_report.table(s, ["dorva", "picocom", "tio", "minicom"],
                                 {"minicom": "not installed"})
        row = next(line for line in text.splitlines() if "CHAR   CPU s/MiB, total" in line)
        self.assertIn("0.600 (0.500..0.900)", row)
        self.assertIn("not installed", row)
        self.assertTrue(row.endswith("0.55x"))
        idle = next(line for line in text.splitlines() if "IDLE   CPU ms, program" in line)
        self.assertTrue(idle.endswith("0/0"))


class PacedWriter(unittest.TestCase):
    def test_every_byte_in_order_and_no_faster_than_the_rate(self):
        line = LinePty()
        try:
            data = bytes(range(256)) * 8  # 2048 bytes at 20,480 B/s: 0.1 s
            start = time.monotonic()
            paced_write(line, data, 20480, 0.005)
            elapsed = time.monotonic() - start
            got = b""
            while len(got) < len(data):
                got += os.read(line.slave, 65536)
            self.assertEqual(got, data)
            self.assertGreaterEqual(elapsed, 0.1 - 0.005)
        finally:
            line.close()

    def test_line_settings_read_back(self):
        line = LinePty()
        try:
            import termios
            attrs = termios.tcgetattr(line.slave)
            attrs[4] = attrs[5] = termios.B115200
            termios.tcsetattr(line.slave, termios.TCSANOW, attrs)
            self.assertEqual(line.settings(), (115200, True))
            attrs[3] |= termios.ICANON
            termios.tcsetattr(line.slave, termios.TCSANOW, attrs)
            self.assertEqual(line.settings(), (115200, False))
        finally:
            line.close()


class Ending(unittest.TestCase):
    def test_a_child_that_ignores_sigterm_is_killed(self):
        reaper = Reaper()
        term = OwnTerminal(reaper, ["sh", "-c", "trap '' TERM; while :; do sleep 1; done"],
                           dict(os.environ), "stubborn")
        time.sleep(0.2)  # let the shell set its trap
        reaper.end_pid(term.pid, grace=0.3)
        self.assertFalse(pid_alive(term.pid))
        self.assertTrue(any("SIGKILL" in entry for entry in reaper.log))

    @unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
    def test_tmux_server_and_its_program_end_with_the_socket(self):
        reaper = Reaper()
        socket = f"dorva-bench-test-{os.getpid()}"
        session = TmuxSession(reaper, socket, ["sleep", "1000"], dict(os.environ), {})
        program, server = session.pid, session.server_pid
        path = session.display("#{socket_path}")
        self.assertTrue(pid_alive(program) and pid_alive(server))
        self.assertEqual(session.display("#{pane_width}x#{pane_height}"), "80x25")
        reaper.end_all()
        self.assertFalse(pid_alive(program))
        self.assertFalse(pid_alive(server))
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
