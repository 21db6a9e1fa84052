#!/usr/bin/env python3
"""End to end with sound: dorva in tmux drives dorva-board's filter over a pty.

dorva-board plays a recording at its real-time pace (--audio-in) through the board's filter into
another file (--audio-out) while it serves the line on a pty; dorva, in a private tmux server at
80 x 25, is wired to that pty. The scenario types N, T and + two to three and a half seconds apart, waits
for each status line on dorva's screen, and then reads the output file: between the moments the
answers came, its spectrum must show what each command does.

    board_audio_e2e.py --dorva PATH --board PATH

Exit status: 0 passed, 1 failed, 77 skipped (tmux missing).
"""

import argparse
import math
import os
import random
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dorva_e2e import SKIP, TIMEOUT, Failure, Terminal, expect, started  # noqa: E402

RATE = 8000
SECONDS = 12.0
TONES = (700.0, 2000.0)  # the CW pitch, and a tone in SSB's band far out of CW's
AMPLITUDE = 0.25
NOISE_RMS = 0.1


def write_input(path):
    """Two tones in white noise, 16-bit mono."""
    rng = random.Random(16)
    frames = bytearray()
    for i in range(int(RATE * SECONDS)):
        v = sum(AMPLITUDE * math.sin(2 * math.pi * f * i / RATE) for f in TONES)
        v += rng.gauss(0.0, NOISE_RMS)
        frames += struct.pack("<h", max(-32767, min(32767, int(round(v * 32767)))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def read_output(path):
    with wave.open(path, "rb") as w:
        expect(w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2,
               f"output format {w.getframerate()} Hz, {w.getnchannels()} ch")
        raw = w.readframes(w.getnframes())
    return [v / 32767 for v in struct.unpack(f"<{len(raw) // 2}h", raw)]


def amplitude(samples, hz):
    """The amplitude of `hz` in samples, Hann-windowed."""
    n = len(samples)
    re = im = wsum = 0.0
    for i, s in enumerate(samples):
        w = 0.5 - 0.5 * math.cos(2 * math.pi * (i + 0.5) / n)
        ph = 2 * math.pi * hz * i / RATE
        re += w * s * math.cos(ph)
        im += w * s * math.sin(ph)
        wsum += w
    return 2 * math.hypot(re, im) / wsum


def measure(samples):
    """Each tone's level in dB against the input's, and the rest (the noise) in dB."""
    tones = {f: amplitude(samples, f) for f in TONES}
    power = sum(s * s for s in samples) / len(samples)
    rest = max(power - sum(a * a / 2 for a in tones.values()), 1e-12)
    return ({f: 20 * math.log10(max(a, 1e-9) / AMPLITUDE) for f, a in tones.items()},
            10 * math.log10(rest))


def run(dorva_exe, board_exe):
    work = tempfile.mkdtemp(prefix="dorva-board-e2e-")
    term = None
    board = None
    try:
        src, out = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
        write_input(src)
        board = subprocess.Popen([board_exe, "--audio-in", src, "--audio-out", out],
                                 stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([board.stdout], [], [], TIMEOUT)
        expect(ready, "dorva-board printed no path")
        t0 = time.monotonic()  # the file starts playing about now
        path = board.stdout.readline().decode().strip()
        expect(path.startswith("/dev/"), f"dorva-board printed {path!r}")
        term = Terminal(dorva_exe, {"DORVA_COM1": "none", "DORVA_COM2": path}, "audio")
        started(term)

        # Each command at its moment, counted from when dorva is up (at least 1.5 s into the
        # file, so that there is sound from before the first); the moment is taken from its
        # answer on the screen.
        ready = max(time.monotonic() - t0, 1.5)
        expect(ready + 7.5 < SECONDS, f"dorva took {ready:.1f} s to start")
        plan = [(ready, "N", "ATT 0 dB, CW 500Hz, NOISE OFF"),
                (ready + 2.0, "T", "ATT 0 dB, CW 500Hz, NOISE ON"),
                (ready + 5.5, "+", "ATT 3 dB, CW 500Hz, NOISE ON")]
        acted = []
        for row, (at, key, answer) in enumerate(plan, start=3):
            time.sleep(max(t0 + at - time.monotonic(), 0))
            sent = time.monotonic() - t0
            term.type(key)
            term.wait_row(row, answer)
            acted.append((sent, time.monotonic() - t0))

        board.wait(timeout=SECONDS + TIMEOUT)
        expect(board.returncode == 0, f"dorva-board ended with {board.returncode}")
        samples = read_output(out)
        expect(len(samples) == int(RATE * SECONDS), f"{len(samples)} samples written")

        def segment(start, end):
            return samples[int(start * RATE):int(end * RATE)]

        # Settling after each command: the noise filter adapts for about a second.
        before = measure(segment(0.3, acted[0][0] - 0.2))
        cw = measure(segment(acted[0][1] + 0.3, acted[1][0] - 0.2))
        noise_on = measure(segment(acted[1][1] + 1.2, acted[2][0] - 0.2))
        quieter = measure(segment(acted[2][1] + 0.3, min(acted[2][1] + 2.0, SECONDS - 0.2)))
        report = (f"levels (700 Hz, 2 kHz, rest): before {before}, N {cw}, T {noise_on}, "
                  f"+ {quieter}; answers at {acted}")
        print(report)
        for f in TONES:
            expect(abs(before[0][f]) < 0.5, f"THRU changed {f} Hz: {report}")
        expect(cw[0][2000.0] < -50, f"the CW filter passed 2 kHz: {report}")
        expect(abs(cw[0][700.0]) < 1.5, f"the CW filter lost its pitch: {report}")
        # On CW the noise filter keeps the tone and takes out the noise around it.
        expect(abs(noise_on[0][700.0]) < 1.5, f"noise filtering changed the CW tone: {report}")
        expect(noise_on[1] < cw[1] - 4, f"noise filtering left the noise: {report}")
        expect(abs(quieter[0][700.0] - noise_on[0][700.0] + 3) < 0.3,
               f"+ did not take 3 dB: {report}")
    finally:
        if term is not None:
            term.close()
        if board is not None and board.poll() is None:
            board.terminate()
            board.wait(timeout=TIMEOUT)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dorva", required=True)
    parser.add_argument("--board", required=True)
    args = parser.parse_args()
    if shutil.which("tmux") is None:
        print("SKIPPED: tmux is not installed; the end-to-end scenarios need it")
        return SKIP
    try:
        run(args.dorva, args.board)
    except Failure as e:
        print(f"FAILED board_audio_file: {e}")
        return 1
    print("passed board_audio_file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
