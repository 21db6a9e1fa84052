#!/usr/bin/env python3
"""The board's sound path measured against its goals, at 48 kHz and at 8 kHz input.

Every signal is made here (impulses, tones, white and speech-band noise, a speech-like vowel
train) and goes through the built `dorva-board --filter IN OUT --commands ...` as 32-bit WAV; the
output is read back and measured with numpy. The CPU per stage and the switch transients, which
need the path in process, come from bench_dsp_chain. Writes a JSON file and the response plot
(PNG) to bench/results/, and prints the tables the README shows.

    bench/dsp            builds what it needs, installs numpy and matplotlib, runs this
"""

import argparse
import datetime
import json
import os
import subprocess
import sys
import tempfile
import wave

try:
    import numpy as np
except ImportError:  # another interpreter ahead on PATH: Debian's has the packages
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

RATES = (48000, 8000)
PITCH = 700.0
DEVICE_BUFFER_S = 0.005     # what the live form asks PortAudio for, each way


class Board:
    def __init__(self, exe, work):
        self.exe, self.work = exe, work

    def filter(self, x, rate, commands, method="lms"):
        src, out = os.path.join(self.work, "in.wav"), os.path.join(self.work, "out.wav")
        write_wav(src, x, rate)
        subprocess.run([self.exe, "--filter", src, out, "--commands", commands,
                        "--noise-method", method], check=True, capture_output=True)
        return read_wav(out)


def write_wav(path, x, rate):
    y = np.clip(np.asarray(x, dtype=np.float64), -1.0, 1.0 - 2 ** -31)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(4)
        w.setframerate(rate)
        w.writeframes(np.round(y * 2 ** 31).astype("<i4").tobytes())


def read_wav(path):
    with wave.open(path, "rb") as w:
        raw = w.readframes(w.getnframes())
    return np.frombuffer(raw, "<i4").astype(np.float64) / 2 ** 31


def tone(rate, hz, seconds, amplitude):
    t = np.arange(int(rate * seconds)) / rate
    return amplitude * np.sin(2 * np.pi * hz * t)


def fit_tone(y, rate, hz):
    """Least-squares fit of a tone at hz: (amplitude, the fitted tone)."""
    t = np.arange(len(y)) / rate
    m = np.stack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t)], axis=1)
    c, *_ = np.linalg.lstsq(m, y, rcond=None)
    return float(np.hypot(*c)), m @ c


def band_mask(n, rate, low, high):
    f = np.fft.rfftfreq(n, 1 / rate)
    return (f >= low) & (f <= high)


def band_noise(rate, seconds, low, high, rms, seed):
    n = int(rate * seconds)
    spectrum = np.fft.rfft(np.random.default_rng(seed).normal(0, 1, n))
    spectrum[~band_mask(n, rate, low, high)] = 0
    x = np.fft.irfft(spectrum, n)
    return x * rms / np.sqrt(np.mean(x ** 2))


def speech_like(rate, seconds, seed=4):
    """Vowels on a wandering pitch: a glottal pulse train through three formant resonators,
    syllables of 200 to 300 ms with pauses between, limited to 300 to 3,400 Hz."""
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    vowels = [(700, 1220, 2600), (300, 2300, 3000), (300, 870, 2240), (500, 1700, 2500)]
    out = np.zeros(n)
    at = int(0.1 * rate)
    while at < n:
        length = int(rate * rng.uniform(0.2, 0.3))
        f1, f2, f3 = vowels[rng.integers(len(vowels))]
        t = np.arange(length) / rate
        f0 = rng.uniform(110, 160) * (1 + 0.1 * np.sin(2 * np.pi * 3 * t))
        phase = np.cumsum(f0 / rate)
        source = np.diff(np.floor(phase), prepend=0.0)  # one pulse per period
        spectrum = np.fft.rfft(source)
        f = np.fft.rfftfreq(length, 1 / rate)
        shape = sum(1 / (1 + ((f - fc) / (60 + fc * 0.06)) ** 2) for fc in (f1, f2, f3))
        syllable = np.fft.irfft(spectrum * shape, length) * np.hanning(length)
        end = min(n, at + length)
        out[at:end] += syllable[:end - at]
        at = end + int(rate * rng.uniform(0.05, 0.2))
    spectrum = np.fft.rfft(out)
    spectrum[~band_mask(n, rate, 300, 3400)] = 0
    out = np.fft.irfft(spectrum, n)
    return out * 0.2 / np.sqrt(np.mean(out ** 2))


def edge(f, mag_db, start, stop):
    """Where the response crosses -6 dB between start and stop (interpolated)."""
    sel = np.where((f >= min(start, stop)) & (f <= max(start, stop)))[0]
    if start > stop:
        sel = sel[::-1]
    for a, b in zip(sel[:-1], sel[1:]):
        if (mag_db[a] + 6) * (mag_db[b] + 6) <= 0:
            return float(f[a] + (f[b] - f[a]) * (-6 - mag_db[a]) / (mag_db[b] - mag_db[a]))
    return float("nan")


def responses(board, rate):
    n = 1 << (15 if rate > 8000 else 13)
    impulse = np.zeros(n)
    impulse[0] = 0.5
    out = {}
    curves = {}
    for name, cmd in (("THRU", "W"), ("SSB", "S"), ("CW", "N")):
        h = board.filter(impulse, rate, cmd) / 0.5
        spectrum = np.fft.rfft(h, 1 << 18)
        f = np.fft.rfftfreq(1 << 18, 1 / rate)
        mag = 20 * np.log10(np.maximum(np.abs(spectrum), 1e-12))
        curves[name] = (f, mag)
        r = {"group_delay_ms": 1000 * int(np.argmax(np.abs(h))) / rate}
        if name == "THRU":
            sel = (f >= 100) & (f <= 3500)
            r["flatness_db_100_3500"] = float(mag[sel].max() - mag[sel].min())
        else:
            lo, hi = (300.0, 2700.0) if name == "SSB" else (PITCH - 250, PITCH + 250)
            r["edge_low_hz"] = edge(f, mag, lo - 150, lo + 150)
            r["edge_high_hz"] = edge(f, mag, hi + 150, hi - 150)
            passband = (f >= lo + 150) & (f <= hi - 150)
            r["passband_hz"] = [lo + 150, hi - 150]
            r["ripple_db"] = float(mag[passband].max() - mag[passband].min())
            stop = (f <= r["edge_low_hz"] - 300) | (f >= r["edge_high_hz"] + 300)
            r["stopband_db"] = float(-mag[stop].max())
            if name == "CW":
                r["bandwidth_hz"] = r["edge_high_hz"] - r["edge_low_hz"]
                r["centre_hz"] = (r["edge_high_hz"] + r["edge_low_hz"]) / 2
        out[name] = r
    return out, curves


def attenuation(board, rate):
    x = tone(rate, 1000, 0.5, 0.5)
    levels = []
    for k in range(16):
        y = board.filter(x, rate, "+" * k)[int(0.1 * rate):]
        levels.append(20 * np.log10(fit_tone(y, rate, 1000)[0] / 0.5))
    steps = [levels[i] - levels[i + 1] for i in range(15)]
    return {"levels_db": levels, "step_min_db": min(steps), "step_max_db": max(steps),
            "end_db": -levels[-1]}


def snr_db(y, rate, hz):
    a, fit = fit_tone(y, rate, hz)
    return 10 * np.log10(np.mean(fit ** 2) / np.mean((y - fit) ** 2)), a


def noise_filtering(board, rate, method):
    seconds, a = 8.0, 0.25
    x = tone(rate, 1000, seconds, a)
    noisy = x + np.random.default_rng(1).normal(0, a / np.sqrt(2), len(x))
    settle = int(3 * rate)
    snr_in, _ = snr_db(noisy[settle:], rate, 1000)
    y = board.filter(noisy, rate, "T", method)[settle:]
    snr_out, amp = snr_db(y, rate, 1000)
    latency = np.argmax(np.abs(board.filter(np.eye(1, 4096)[0] * 0.5, rate, "W", method)))
    result = {"delay_ms": 1000 * float(latency) / rate, "snr_in_db": snr_in, "snr_out_db": snr_out, "snr_gain_db": snr_out - snr_in,
              "tone_level_db": 20 * np.log10(amp / a)}
    # Speech: what noise filtering does to clean speech (through SSB), and to speech in
    # speech-band noise at 10 dB SNR, both against the clean speech through SSB alone.
    s = speech_like(rate, 6.0)
    ref = board.filter(s, rate, "S", method)
    on = board.filter(s, rate, "ST", method)
    skip = int(1.0 * rate)

    def sdr(y):
        r, v = ref[skip:], y[skip:]
        g = np.dot(v, r) / np.dot(r, r)
        return 10 * np.log10(np.dot(r, r) * g * g / np.dot(v - g * r, v - g * r))

    noise = band_noise(rate, 6.0, 300, 3000, np.sqrt(np.mean(s ** 2)) / 10 ** 0.5, 9)
    result["speech_sdr_db_clean"] = sdr(on)
    result["speech_sdr_db_in_noise_off"] = sdr(board.filter(s + noise, rate, "S", method))
    result["speech_sdr_db_in_noise_on"] = sdr(board.filter(s + noise, rate, "ST", method))
    return result


def plot(curves_by_rate, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.5), sharey=True)
    for ax, (rate, curves) in zip(axes, curves_by_rate.items()):
        for name, (f, mag) in curves.items():
            sel = f <= min(rate / 2, 5000)
            ax.plot(f[sel], mag[sel], label=name, linewidth=1)
        ax.axhline(-6, color="grey", linewidth=0.5, linestyle=":")
        ax.axhline(-60, color="grey", linewidth=0.5, linestyle="--")
        ax.set_title(f"dorva-board band filters at {rate // 1000} kHz")
        ax.set_xlabel("Hz")
        ax.set_ylim(-120, 5)
        ax.grid(alpha=0.3)
        ax.legend()
    axes[0].set_ylabel("dB")
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def goals(result):
    """Each goal with its figure and whether it is met."""
    rows = []

    def row(what, figure, ok):
        rows.append((what, figure, bool(ok)))

    for rate in RATES:
        r = result["rates"][str(rate)]
        b = r["bands"]
        k = f"{rate // 1000} kHz"
        row(f"{k}: passband ripple <= 0.5 dB (SSB, CW)",
            f"{b['SSB']['ripple_db']:.3f}, {b['CW']['ripple_db']:.3f} dB",
            max(b["SSB"]["ripple_db"], b["CW"]["ripple_db"]) <= 0.5)
        row(f"{k}: >= 60 dB from 300 Hz outside each -6 dB edge (SSB, CW)",
            f"{b['SSB']['stopband_db']:.1f}, {b['CW']['stopband_db']:.1f} dB",
            min(b["SSB"]["stopband_db"], b["CW"]["stopband_db"]) >= 60)
        row(f"{k}: CW -6 dB bandwidth 500 +/- 25 Hz, centred on {PITCH:.0f}",
            f"{b['CW']['bandwidth_hz']:.1f} Hz at {b['CW']['centre_hz']:.1f} Hz",
            abs(b["CW"]["bandwidth_hz"] - 500) <= 25 and abs(b["CW"]["centre_hz"] - PITCH) <= 5)
        row(f"{k}: SSB -6 dB edges within 50 Hz of 300 and 2700",
            f"{b['SSB']['edge_low_hz']:.1f}, {b['SSB']['edge_high_hz']:.1f} Hz",
            abs(b["SSB"]["edge_low_hz"] - 300) <= 50 and abs(b["SSB"]["edge_high_hz"] - 2700) <= 50)
        row(f"{k}: THRU flat within 0.1 dB, 100 Hz to 3.5 kHz",
            f"{b['THRU']['flatness_db_100_3500']:.4f} dB", b["THRU"]["flatness_db_100_3500"] <= 0.1)
        a = r["attenuation"]
        row(f"{k}: attenuation steps 3.00 +/- 0.05 dB, 45 dB at the end",
            f"{a['step_min_db']:.3f} to {a['step_max_db']:.3f} dB, end {a['end_db']:.2f} dB",
            abs(a["step_min_db"] - 3) <= 0.05 and abs(a["step_max_db"] - 3) <= 0.05
            and abs(a["end_db"] - 45) <= 0.05)
        n = r["noise"]["lms"]
        row(f"{k}: noise filtering on a tone at 0 dB SNR: >= 10 dB better, level within 1 dB",
            f"+{n['snr_gain_db']:.1f} dB, level {n['tone_level_db']:+.2f} dB",
            n["snr_gain_db"] >= 10 and abs(n["tone_level_db"]) <= 1)
        lat = r["latency_ms_live"]
        row(f"{k}: latency <= 20 ms live (filters + blocks + device buffers asked)",
            f"{lat:.1f} ms", lat <= 20)
        worst = max(v[0] for kk, v in result["chain"]["switch_transient_db_ramped_and_hard"].items()
                    if kk.endswith(f"_{rate}"))
        row(f"{k}: switch transient <= -40 dB below the signal", f"{worst:.1f} dB", worst <= -40)
    cpu = result["chain"]["cpu_percent"]["all_on_lms_48000"]
    row("48 kHz: CPU <= 2 % of one core, all stages on", f"{cpu:.2f} %", cpu <= 2)
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--board", required=True)
    parser.add_argument("--chain-bench", required=True)
    parser.add_argument("--results", required=True)
    args = parser.parse_args()
    os.makedirs(args.results, exist_ok=True)
    result = {"rates": {}}
    curves_by_rate = {}
    with tempfile.TemporaryDirectory(prefix="dorva-dsp-") as work:
        board = Board(args.board, work)
        for rate in RATES:
            bands, curves = responses(board, rate)
            curves_by_rate[rate] = curves
            delay = bands["THRU"]["group_delay_ms"]
            result["rates"][str(rate)] = {
                "bands": bands,
                "attenuation": attenuation(board, rate),
                "noise": {m: noise_filtering(board, rate, m) for m in ("lms", "spectral")},
                # PortAudio's buffer each way holds the callback's block; the line enhancer
                # adds no delay (spectral subtraction adds a frame: see the noise table).
                "latency_ms_live": delay + 1000 * 2 * DEVICE_BUFFER_S,
            }
            print(f"measured at {rate} Hz", file=sys.stderr)
    result["chain"] = json.loads(subprocess.run([args.chain_bench], check=True,
                                                capture_output=True, text=True).stdout)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
    png = os.path.join(args.results, "dsp-response.png")
    plot(curves_by_rate, png)
    result["goals"] = [{"goal": g, "figure": f, "met": ok} for g, f, ok in goals(result)]
    path = os.path.join(args.results, f"dsp-{stamp}.json")
    with open(path, "w") as fh:
        json.dump(result, fh, indent=2)

    print("| goal | measured | met |\n|---|---|---|")
    for g, f, ok in goals(result):
        print(f"| {g} | {f} | {'yes' if ok else 'NO'} |")
    print("\n| noise filtering | rate | SNR gain, tone at 0 dB SNR | tone level | speech SDR "
          "clean | speech in noise (10 dB): SDR off / on | path delay | CPU, all on |\n"
          "|---|---|---|---|---|---|---|---|")
    for rate in RATES:
        for m in ("lms", "spectral"):
            n = result["rates"][str(rate)]["noise"][m]
            print(f"| {m} | {rate} | {n['snr_gain_db']:+.1f} dB | {n['tone_level_db']:+.2f} dB | "
                  f"{n['speech_sdr_db_clean']:.1f} dB | {n['speech_sdr_db_in_noise_off']:.1f} / "
                  f"{n['speech_sdr_db_in_noise_on']:.1f} dB | {n['delay_ms']:.1f} ms | "
                  f"{result['chain']['cpu_percent'][f'all_on_{m}_{rate}']:.2f} % |")
    print(f"\nwritten: {path}, {png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
