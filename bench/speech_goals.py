#!/usr/bin/env python3
"""The speech path's goals measured from outside, on four espeak-ng voices at 48 kHz and 8 kHz:
every build given goes through `dorva-board --filter IN OUT --commands ...` on the same float
WAV files, side by side in one run.

  clean      clean speech through SSB and THRU with the noise filter, SI-SDR against the same
             mode without it, and the level (the worst voice)
  quiet      speech at -60/-70/-80 dBFS RMS through SSB with the noise filter (the worst voice)
  white      speech in white noise at 5 dB SNR in the SSB passband, and over the full band:
             SI-SDR gained over SSB alone (the mean of the voices)
  carrier    a carrier 10 dB under speech (share of 100 ms windows after the first second above
             -30 dB), starting mid-speech and jumping (time to -30 dB), a 50 Hz/s drift and two
             carriers (the level after the first second)
  attack     a near-full-scale carrier jumping 800 <-> 2,300 Hz: the peak and samples above 1.0
  poison     one NaN, Inf or 1e30 sample: share of the last 2 s not finite, or off by > 1e-3

    bench/speech_goals.py --board NEW/dorva-board [--board OLD/dorva-board ...] [--json OUT]
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speech_material import best_lag  # noqa: E402

VOICES = (("en-us+f3", 150, "Calling any station on this frequency. The weather here is "
           "cloudy, the temperature twelve degrees. Your signal is five and seven."),
          ("es+f4", 150, "Llamada general en esta frecuencia. Aqui el tiempo esta nublado y "
           "hace doce grados. Su senal es cinco y siete."),
          ("de+m3", 150, "Allgemeiner Anruf auf dieser Frequenz. Das Wetter hier ist bewoelkt, "
           "zwoelf Grad. Ihr Signal ist fuenf und sieben."),
          ("en-gb", 230, "Calling any station on this frequency. The weather here is cloudy, "
           "the temperature twelve degrees. Your signal is five and seven."))


def voice(work, name, speed, text, rate):
    wav, raw = os.path.join(work, "v.wav"), os.path.join(work, "v.f32")
    subprocess.run(["espeak-ng", "-v", name, "-s", str(speed), "-w", wav, text], check=True,
                   capture_output=True)
    subprocess.run(["sox", wav, "-r", str(rate), "-t", "raw", "-b", "32", "-e", "floating-point",
                    "-L", raw], check=True, capture_output=True)
    x = np.fromfile(raw, "<f4").astype(np.float64)
    return x / np.sqrt(np.mean(x ** 2))  # unit RMS; scaled where used


def write_float_wav(path, x, rate):
    """32-bit float WAV, written here: sox would round the samples through its integers and
    clip them (and NaN or Inf would not pass)."""
    data = np.asarray(x, "<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    with open(path, "rb") as f:
        b = f.read()
    at, fmt = 12, None
    while at + 8 <= len(b):
        kind, size = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
        body = b[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            if fmt[0] == 3 and fmt[5] == 32:
                return np.frombuffer(body, "<f4").astype(np.float64)
            if fmt[0] == 1 and fmt[5] == 32:
                return np.frombuffer(body, "<i4").astype(np.float64) / 2 ** 31
            raise ValueError(f"{path}: format {fmt}")
        at += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data")


class Board:
    def __init__(self, exe, work):
        self.exe, self.work = exe, work

    def __call__(self, x, rate, commands):
        src, out = os.path.join(self.work, "in.wav"), os.path.join(self.work, "out.wav")
        write_float_wav(src, x, rate)
        subprocess.run([self.exe, "--filter", src, out, "--commands", commands], check=True,
                       capture_output=True)
        return read_float_wav(out)


def si_sdr(ref, y, rate, skip_s=0.5):
    lag = best_lag(ref, y, int(0.05 * rate))
    r, v = (ref[:len(ref) - lag], y[lag:]) if lag >= 0 else (ref[-lag:], y[:len(y) + lag])
    k = int(skip_s * rate)
    r, v = r[k:], v[k:]
    a = np.dot(v, r) / np.dot(r, r)
    e = v - a * r
    return float(10 * np.log10(np.dot(a * r, a * r) / np.dot(e, e)))


def level_db(ref, y):
    return float(10 * np.log10(np.mean(y ** 2) / np.mean(ref ** 2)))


def band_noise(rate, n, seed, low, high):
    spectrum = np.fft.rfft(np.random.default_rng(seed).normal(0, 1, n))
    f = np.fft.rfftfreq(n, 1 / rate)
    spectrum[(f < low) | (f > high)] = 0
    return np.fft.irfft(spectrum, n)


def tone_db(y, rate, hz, amplitude):
    t = np.arange(len(y)) / rate
    m = np.stack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t)], axis=1)
    c, *_ = np.linalg.lstsq(m, y, rcond=None)
    return 20 * np.log10(max(float(np.hypot(*c)), 1e-12) / amplitude)


def windows_db(y, rate, track, amplitude, from_s, to_s):
    """The carrier's level (dB against its input) in each 100 ms window from from_s to to_s;
    track(t) gives its frequency there."""
    w = int(0.1 * rate)
    out = []
    for at in range(int(from_s * rate), min(len(y), int(to_s * rate)) - w + 1, w):
        out.append(tone_db(y[at:at + w], rate, track(at / rate), amplitude))
    return np.array(out)


def measure(board, rate, voices, only):
    r = {}
    if "clean" in only:
        clean_measures(board, rate, voices, r)
    if "quiet" in only:
        quiet_measures(board, rate, voices, r)
    if "white" in only:
        white_measures(board, rate, voices, r)
    if "carrier" in only:
        carrier_measures(board, rate, voices, r)
    if "attack" in only:
        attack_measures(board, rate, voices, r)
    return r


def clean_measures(board, rate, voices, r):
    # Clean speech: the worst voice through SSB and THRU.
    for mode, off, on in (("ssb", "S", "ST"), ("thru", "W", "WT")):
        sdrs, levels = [], []
        for s in voices:
            ref, y = board(0.1 * s, rate, off), board(0.1 * s, rate, on)
            sdrs.append(si_sdr(ref, y, rate))
            levels.append(level_db(ref, y))
        r[f"clean_{mode}_worst_sdr"] = min(sdrs)
        r[f"clean_{mode}_sdr"] = sdrs
        r[f"clean_{mode}_worst_level"] = max(levels, key=abs)


def quiet_measures(board, rate, voices, r):
    """Quiet speech, SSB with noise filtering."""
    for dbfs in (-60, -70, -80):
        sdrs, levels = [], []
        for s in voices:
            a = 10 ** (dbfs / 20)
            ref = board(a * s, rate, "S")
            y = board(a * s, rate, "ST")
            sdrs.append(si_sdr(ref, y, rate))
            levels.append(level_db(ref, y))
        r[f"quiet_{-dbfs}_worst_sdr"] = min(sdrs)
        r[f"quiet_{-dbfs}_worst_level"] = max(levels, key=abs)


def white_measures(board, rate, voices, r):
    """White noise at 5 dB SNR, in the SSB passband and over the full band."""
    for where in ("passband", "fullband"):
        gains = []
        for k, s in enumerate(voices):
            clean = 0.1 * s
            noise = np.random.default_rng(100 + k).normal(0, 1, len(s))
            if where == "passband":
                p_s = np.mean(board(clean, rate, "S") ** 2)
                p_n = np.mean(board(noise, rate, "S") ** 2)
            else:
                p_s, p_n = np.mean(clean ** 2), np.mean(noise ** 2)
            noisy = clean + noise * np.sqrt(p_s / p_n / 10 ** 0.5)
            ref = board(clean, rate, "S")
            gains.append(si_sdr(ref, board(noisy, rate, "ST"), rate) -
                         si_sdr(ref, board(noisy, rate, "S"), rate))
        r[f"white5_{where}_mean_gain"] = float(np.mean(gains))


def carrier_measures(board, rate, voices, r):
    """Carriers 10 dB under speech (SSB, noise filtering on), the first voice's speech, 6 s.
    A 100 ms window hears the carrier where it is above -30 dB and 3 dB over what the speech
    alone has there (the speech's own sound at that frequency is not the carrier)."""
    s = np.tile(voices[0], 3)[:int(6 * rate)] * 0.1
    n = len(s)
    t = np.arange(n) / rate
    amp = 0.1 * np.sqrt(2) * 10 ** (-10 / 20)
    alone = board(s, rate, "ST")

    def heard(y, track, from_s):
        lv = windows_db(y, rate, track, amp, from_s, 6.0)
        floor = windows_db(alone, rate, track, amp, from_s, 6.0)
        return (lv > -30) & (lv > floor + 3), lv

    def carrier(track):
        phase = np.cumsum(2 * np.pi * np.vectorize(track)(t) / rate)
        return amp * np.sin(phase)

    h, _ = heard(board(s + carrier(lambda _: 1000), rate, "ST"), lambda _: 1000, 1.0)
    r["carrier_steady_windows_heard"] = float(np.mean(h))
    start = carrier(lambda _: 1300) * (t >= 2.0)
    h, _ = heard(board(s + start, rate, "ST"), lambda _: 1300, 2.0)
    r["carrier_start_s_to_-30"] = time_to_quiet(h)
    h, _ = heard(board(s + carrier(lambda at: 900 if at < 3 else 1700), rate, "ST"),
                 lambda _: 1700, 3.0)
    r["carrier_jump_s_to_-30"] = time_to_quiet(h)
    h, lv = heard(board(s + carrier(lambda at: 800 + 50 * at), rate, "ST"),
                  lambda at: 800 + 50 * (at + 0.05), 1.5)
    r["carrier_drift_windows_heard"] = float(np.mean(h))
    r["carrier_drift_median_db"] = float(np.median(lv))
    y = board(s + carrier(lambda _: 900) + carrier(lambda _: 2100), rate, "ST")
    r["carrier_two_windows_heard"] = [float(np.mean(heard(y, lambda _: hz, 1.0)[0]))
                                      for hz in (900, 2100)]


def time_to_quiet(heard):
    """From the first window on, the time until no later window hears the carrier."""
    for i in range(len(heard)):
        if not np.any(heard[i:]):
            return 0.1 * i
    return float("inf")


def attack_measures(board, rate, voices, r):
    """A near-full-scale carrier that jumps every 0.5 s; one bad sample in speech."""
    s = np.tile(voices[0], 3)[:int(6 * rate)] * 0.1
    n = len(s)
    t = np.arange(n) / rate
    hz = np.where((t // 0.5) % 2 == 0, 800, 2300)
    phase = np.cumsum(2 * np.pi * hz / rate)
    attack = 0.99 * np.sin(phase)
    peaks = []
    for c in ("ST", "WT", "S"):
        y = board(attack, rate, c)
        peaks.append((float(np.max(np.abs(y))), int(np.sum(np.abs(y) > 1.0))))
    r["attack_peak_and_over"] = peaks
    # One bad sample in speech: SSB and THRU with noise filtering, and CW with it.
    bad = {}
    for value, name in ((np.nan, "nan"), (np.inf, "inf"), (1e30, "1e30")):
        for c in ("ST", "WT", "NT", "S"):
            clean_out = board(s, rate, c)
            x = s.copy()
            x[int(1.0 * rate)] = value
            y = board(x, rate, c)
            tail = slice(n - 2 * rate, n)
            wrong = ~np.isfinite(y[tail]) | (np.abs(y[tail] - clean_out[tail]) > 1e-3)
            bad[f"{name}_{c}"] = float(np.mean(wrong))
    r["poison_share_wrong"] = bad


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--board", action="append", required=True)
    p.add_argument("--json")
    p.add_argument("--rates", default="48000,8000")
    p.add_argument("--only", default="clean,quiet,white,carrier,attack",
                   help="which measures, comma-separated")
    a = p.parse_args()
    results = {}
    with tempfile.TemporaryDirectory(prefix="dorva-goals-") as work:
        for rate in (int(v) for v in a.rates.split(",")):
            voices = [voice(work, *v, rate) for v in VOICES]
            for exe in a.board:
                key = f"{exe} {rate}"
                results[key] = measure(Board(exe, work), rate, voices, a.only.split(","))
                print(key, json.dumps(results[key]), flush=True)
    if a.json:
        with open(a.json + ".part", "w") as f:
            json.dump(results, f, indent=1)
        os.replace(a.json + ".part", a.json)


if __name__ == "__main__":
    main()
