#!/usr/bin/env python3
"""The board's sound path measured against its goals, at 48 kHz and at 8 kHz input.

Every signal is made here (impulses, tones, white and speech-band noise, a voiced buzz, and
speech spoken by espeak-ng and resampled by sox) and goes through the built
`dorva-board --filter IN OUT --commands ... --noise-method M` as 32-bit WAV; the output is read
back and measured with numpy. With --before, an earlier dorva-board is measured the same way in
the same run, side by side. The CPU per stage and the switch transients, which need the path in
process, come from bench_dsp_chain; the three speech noise filters side by side (the board's
spectral subtraction, libspeexdsp, webrtc-audio-processing) from bench_speech_filters. Writes a
JSON file and the response plot (PNG) to the --results directory, and prints the tables docs/sound.md
shows.

    bench/dsp [--before OLD-DORVA-BOARD]   builds what it needs, installs numpy and matplotlib
"""

import argparse
import datetime
import json
import os
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import numpy as np
except ImportError:  # another interpreter ahead on PATH: Debian's has the packages
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

import speech_material  # noqa: E402 (after numpy's check)

RATES = (48000, 8000)
PITCH = 700.0
DEVICE_BUFFER_S = 0.0025    # what the live form asks PortAudio for, each way
BEFORE_DEVICE_BUFFER_S = 0.005  # what it asked before the second round


class Board:
    def __init__(self, exe, work):
        self.exe, self.work = exe, work

    def filter(self, x, rate, commands, method=None):
        src, out = os.path.join(self.work, "in.wav"), os.path.join(self.work, "out.wav")
        write_wav(src, x, rate)
        extra = ["--noise-method", method] if method else []
        subprocess.run([self.exe, "--filter", src, out, "--commands", commands, *extra],
                       check=True, capture_output=True)
        return read_wav(out)


def write_wav(path, x, rate):
    """x as 32-bit WAV; a sample beyond full scale is refused, never clipped into the file
    (a clipped input would be measured as the filter's fault)."""
    y = np.asarray(x, dtype=np.float64)
    peak = float(np.max(np.abs(y))) if len(y) else 0.0
    if peak > 1.0 - 2 ** -31:
        raise ValueError(f"{path}: a sample at {peak:.3f} is beyond full scale")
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
        centre = {"THRU": 1000.0, "SSB": 1500.0, "CW": PITCH}[name]
        phase = np.unwrap(np.angle(spectrum))
        k = int(round(centre / (f[1] - f[0])))
        gd = -(phase[k + 1] - phase[k - 1]) / (2 * np.pi * (f[k + 1] - f[k - 1]))
        r = {"group_delay_ms": 1000 * float(gd), "peak_ms": 1000 * int(np.argmax(np.abs(h))) / rate}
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


def buzz(rate, seconds, peak):
    """A vowel: harmonics of a pitch gliding 120 to 160 Hz, formants at 700, 1,220, 2,600 Hz."""
    t = np.arange(int(rate * seconds)) / rate
    f0 = 140 + 20 * np.sin(2 * np.pi * 0.5 * t)
    phase = 2 * np.pi * np.cumsum(f0) / rate
    x = np.zeros(len(t))
    for k in range(1, int(min(4000, rate / 2 - 200) / 120) + 1):
        w = sum(1 / (1 + ((k * f0 - fc) / (60 + 0.06 * fc)) ** 2) for fc in (700, 1220, 2600))
        x += np.where(k * f0 < min(4000, rate / 2 - 200), w * np.sin(k * phase), 0)
    return x * peak / np.max(np.abs(x))


def tone_in_noise(board, rate, method):
    """A tone at the CW pitch at 0 dB SNR in white noise, through CW with noise filtering (at
    0.1, so that the noise's peaks, some 5.5 times its RMS, stay under full scale)."""
    seconds, a = 8.0, 0.1
    x = tone(rate, PITCH, seconds, a)
    noisy = x + np.random.default_rng(1).normal(0, a / np.sqrt(2), len(x))
    settle = int(3 * rate)
    snr_in, _ = snr_db(noisy[settle:], rate, PITCH)
    snr_off, _ = snr_db(board.filter(noisy, rate, "N", method)[settle:], rate, PITCH)
    snr_on, amp = snr_db(board.filter(noisy, rate, "NT", method)[settle:], rate, PITCH)
    return {"snr_gain_db": snr_on - snr_in, "over_cw_alone_db": snr_on - snr_off,
            "tone_level_db": 20 * np.log10(amp / a)}


def keyed(rate, wpm, hz, amplitude=0.25, edge_s=0.005):
    """Morse ("CQ TEST DE ...") keyed at wpm, raised-cosine edges: the samples and each element's
    (start, length, is a dah) in samples."""
    dit = 1.2 / wpm
    t, elements = 0.3, []
    for c in "-.-. --.- - . ... -  -.. .  .-.. ...- ..--- ...":
        if c == " ":
            t += 2 * dit
            continue
        length = 3 * dit if c == "-" else dit
        elements.append((int(t * rate), int(length * rate), c == "-"))
        t += length + dit
    envelope = np.zeros(int((t + 0.3) * rate))
    e = int(edge_s * rate)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(e) / e)
    for start, length, _ in elements:
        envelope[start:start + length] = 1
        envelope[start:start + e] *= ramp
        envelope[start + length - e:start + length] *= ramp[::-1]
    return amplitude * envelope * np.sin(2 * np.pi * hz * np.arange(len(envelope)) / rate), elements


def keyed_cw(board, rate, method):
    """Keyed CW at several speeds and pitches through CW with noise filtering against the clean
    sound through CW alone: each element's note (fitted over it, the noise filter's lag taken
    off), the worst gap between the dits' mean level and the dahs', with no noise and in white
    noise 10 dB under the note over the whole band; the clean sound's SI-SDR; the lag."""
    worst_clean, worst_noisy, worst_sdr, lag_ms = 0.0, 0.0, 999.0, 0.0
    for wpm, hz in ((20, 700), (35, 700), (50, 600), (30, 850)):
        x, elements = keyed(rate, wpm, hz)
        ref = board.filter(x, rate, "N", method)
        clean = board.filter(x, rate, "NT", method)
        lag = speech_material.best_lag(ref, clean, int(0.02 * rate))
        lag_ms = max(lag_ms, 1000.0 * lag / rate)
        sdr, _ = speech_material.si_sdr(ref, clean, rate, skip_s=0.0)
        worst_sdr = min(worst_sdr, sdr)
        noise = np.random.default_rng(wpm).normal(0, 0.25 / np.sqrt(2) / 10 ** 0.5, len(x))
        for y, noisy in ((clean, False), (board.filter(x + noise, rate, "NT", method), True)):
            y = np.concatenate([y[lag:], np.zeros(lag)])
            levels = {True: [], False: []}
            for start, length, dah in elements:
                a = fit_tone(y[start:start + length], rate, hz)[0]
                b = fit_tone(ref[start:start + length], rate, hz)[0]
                levels[dah].append(a / b)
            gap = abs(20 * np.log10(np.mean(levels[True]) / np.mean(levels[False])))
            if noisy:
                worst_noisy = max(worst_noisy, gap)
            else:
                worst_clean = max(worst_clean, gap)
    return {"dit_dah_gap_db": worst_clean, "dit_dah_gap_noisy_db": worst_noisy,
            "clean_si_sdr_db": worst_sdr, "lag_ms": lag_ms}


def loudness(board, rate, method):
    """A voiced buzz, with noise filtering against without, in every mode: the worst level
    difference, and the share of samples at full scale (peak -6 dBFS in)."""
    worst, clipped = -99.0, 0.0
    skip = int(0.5 * rate)
    for peak in (0.1, 0.5):
        x = buzz(rate, 3.0, peak)
        for f in "WSN":
            off = board.filter(x, rate, f, method)[skip:]
            on = board.filter(x, rate, f + "T", method)[skip:]
            worst = max(worst, 10 * np.log10(np.mean(on ** 2) / np.mean(off ** 2)))
            clipped = max(clipped, float(np.mean(np.abs(on) >= 1 - 2 ** -20)))
    return {"buzz_louder_db": worst, "buzz_clipped_share": clipped}


def speech_measures(board, rate, method, s):
    """Clean speech, speech in white noise at 5 dB SNR and in speech-band noise at 10 dB, and a
    carrier as loud as the speech, through SSB with noise filtering, against SSB alone."""
    ref = board.filter(s, rate, "S", method)
    clean = board.filter(s, rate, "ST", method)
    r = {}
    r["clean_si_sdr_db"], r["noise_lag_ms"] = speech_material.si_sdr(ref, clean, rate)
    r["clean_level_db"] = 10 * np.log10(np.mean(clean ** 2) / np.mean(ref ** 2))
    n = len(s)
    for key, noise in (("white_5db", speech_material.white(n, 1.0, 3)),
                       ("band_10db", speech_material.speech_band_noise(rate, n, 1.0, 4))):
        snr = 5 if key == "white_5db" else 10
        noisy = s + speech_material.at_snr(s, noise, snr)
        off = speech_material.si_sdr(ref, board.filter(noisy, rate, "S", method), rate)[0]
        on = speech_material.si_sdr(ref, board.filter(noisy, rate, "ST", method), rate)[0]
        r[key] = {"ssb_alone_db": off, "with_noise_filter_db": on, "gain_db": on - off}
    amplitude = np.sqrt(2 * np.mean(s ** 2))
    carrier = tone(rate, 1000, n / rate, amplitude)[:n]
    y = board.filter(s + carrier, rate, "ST", method)
    window = int(0.1 * rate)
    levels = [20 * np.log10(fit_tone(y[i:i + window], rate, 1000)[0] / amplitude + 1e-12)
              for i in range(0, n - window, window // 2)]
    after = int(0.5 * rate)
    r["carrier_db_after_0_5_s"] = 20 * np.log10(fit_tone(y[after:], rate, 1000)[0] / amplitude)
    below = [i for i, v in enumerate(levels) if v <= -40]
    r["carrier_40db_down_s"] = (below[0] * window / 2 + window) / rate if below else None
    r["carrier_speech_si_sdr_db"] = speech_material.si_sdr(ref, y, rate)[0]
    return r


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


def goals(result, method):
    """Each goal with its figure and whether it is met, for one build's default method."""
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
        delays = [b[f]["group_delay_ms"] for f in ("THRU", "SSB", "CW")]
        row(f"{k}: delay at the band centre, noise off, <= 5 ms (THRU, SSB, CW)",
            ", ".join(f"{d:.2f}" for d in delays) + " ms", max(delays) <= 5)
        n = r["noise"][method]
        row(f"{k}: noise filter never louder: buzz <= +1 dB, no clipping, any mode",
            f"{n['buzz_louder_db']:+.1f} dB, {100 * n['buzz_clipped_share']:.1f} % clipped",
            n["buzz_louder_db"] <= 1 and n["buzz_clipped_share"] == 0)
        t = n["tone"]
        row(f"{k}: tone at 0 dB SNR, CW with noise filter: >= +6 dB over CW alone, level within 1 dB",
            f"+{t['over_cw_alone_db']:.1f} dB, level {t['tone_level_db']:+.2f} dB",
            t["over_cw_alone_db"] >= 6 and abs(t["tone_level_db"]) <= 1)
        if "keyed" in n:
            kc = n["keyed"]
            row(f"{k}: keyed CW, no noise, CW with noise filter: dits within 0.5 dB of dahs",
                f"{kc['dit_dah_gap_db']:.2f} dB (in noise {kc['dit_dah_gap_noisy_db']:.2f}), "
                f"SI-SDR {kc['clean_si_sdr_db']:.1f} dB", kc["dit_dah_gap_db"] <= 0.5)
        if "speech" in n:
            sp = n["speech"]
            row(f"{k}: speech in white noise at 5 dB SNR, SSB: >= +6 dB SI-SDR with the noise filter",
                f"{sp['white_5db']['gain_db']:+.1f} dB", sp["white_5db"]["gain_db"] >= 6)
            row(f"{k}: clean speech through the noise filter, SSB: SI-SDR >= 20 dB, level within 1 dB",
                f"{sp['clean_si_sdr_db']:.1f} dB, level {sp['clean_level_db']:+.2f} dB",
                sp["clean_si_sdr_db"] >= 20 and abs(sp["clean_level_db"]) <= 1)
            row(f"{k}: carrier as loud as speech, SSB with noise filter: >= 40 dB down after 0.5 s, "
                "speech SI-SDR >= 10 dB",
                f"{-sp['carrier_db_after_0_5_s']:.1f} dB down, speech {sp['carrier_speech_si_sdr_db']:.1f} dB",
                sp["carrier_db_after_0_5_s"] <= -40 and sp["carrier_speech_si_sdr_db"] >= 10)
        lat = r["latency_ms_live"]
        row(f"{k}: latency live, noise off <= 10 ms, on <= 20 ms (filters + blocks + buffers asked)",
            f"{lat['off']:.1f}, {lat['on'][method]:.1f} ms", lat["off"] <= 10 and lat["on"][method] <= 20)
        if "chain" in result:
            worst = max(v[0] for kk, v in result["chain"]["switch_transient_db_ramped_and_hard"].items()
                        if kk.endswith(f"_{rate}"))
            row(f"{k}: switch transient <= -40 dB below the signal", f"{worst:.1f} dB", worst <= -40)
    if "chain" in result:
        c = result["chain"]["cpu_percent"]
        cpu = c.get("all_on_auto_48000", c.get("all_on_lms_48000"))
        row("48 kHz: CPU <= 2 % of one core, all stages on (the default noise filter)",
            f"{cpu:.2f} %", cpu <= 2)
    return rows


def measure_build(exe, work, methods, with_speech, device_buffer_s):
    board = Board(exe, work)
    result = {"rates": {}}
    curves_by_rate = {}
    for rate in RATES:
        bands, curves = responses(board, rate)
        curves_by_rate[rate] = curves
        s = speech_material.speech(rate) if with_speech else None
        noise = {}
        for m in methods:
            arg = None if m == "default" else m
            n = loudness(board, rate, arg)
            n["tone"] = tone_in_noise(board, rate, arg)
            n["keyed"] = keyed_cw(board, rate, arg)
            if s is not None:
                n["speech"] = speech_measures(board, rate, arg, s)
            noise[m] = n
        off = max(bands[f]["group_delay_ms"] for f in ("THRU", "SSB", "CW"))
        # PortAudio's buffer each way holds the callback's block; with noise filtering, the
        # speech filter's frames (its lag against SSB alone on speech) come on top.
        on = {m: max(off, bands["SSB"]["group_delay_ms"]
                     + max(0.0, noise[m].get("speech", {}).get("noise_lag_ms", 0.0)),
                     bands["CW"]["group_delay_ms"] + noise[m]["keyed"]["lag_ms"])
              + 1000 * 2 * device_buffer_s for m in methods}
        result["rates"][str(rate)] = {
            "bands": bands, "attenuation": attenuation(board, rate), "noise": noise,
            "latency_ms_live": {"off": off + 1000 * 2 * device_buffer_s, "on": on}}
        print(f"{exe}: measured at {rate} Hz", file=sys.stderr)
    return result, curves_by_rate


def speech_filters(exe, work):
    """bench_speech_filters on the same speech and noise: each filter's SI-SDR figures."""
    out = {}
    for rate in RATES:
        s = speech_material.speech(rate)
        n = len(s)
        cases = {"clean": s,
                 "white_5db": s + speech_material.at_snr(s, speech_material.white(n, 1.0, 3), 5),
                 "band_10db": s + speech_material.at_snr(
                     s, speech_material.speech_band_noise(rate, n, 1.0, 4), 10)}
        src, dst = os.path.join(work, "sf-in.wav"), os.path.join(work, "sf-out.wav")

        def run(method, x):
            write_wav(src, x, rate)
            info = json.loads(subprocess.run([exe, method, src, dst], check=True,
                                             capture_output=True, text=True).stdout)
            return speech_material.read_float(dst), info

        ref, _ = run("none", s)
        alone = {k: speech_material.si_sdr(ref, run("none", x)[0], rate)[0]
                 for k, x in cases.items() if k != "clean"}
        per = {}
        for m in ("spectral", "speex2", "speex2_15", "speex5", "speex10", "webrtc"):
            y, info = run(m, s)
            sdr, lag = speech_material.si_sdr(ref, y, rate)
            r = {"clean_si_sdr_db": sdr, "lag_ms": lag, "cpu_percent": info["cpu_percent"],
                 "frame_ms": info["frame_ms"]}
            for k in alone:
                r[f"{k}_gain_db"] = speech_material.si_sdr(ref, run(m, cases[k])[0], rate)[0] - alone[k]
            per[m] = r
        out[str(rate)] = per
    return out


def print_tables(after, before, filters):
    print("| goal | before | after | met |\n|---|---|---|---|")
    old = {g: f for g, f, _ in goals(before, "default")} if before else {}
    for g, f, ok in goals(after, "default"):
        print(f"| {g} | {old.get(g, '')} | {f} | {'yes' if ok else 'NO'} |")
    print("\n| build | method | rate | tone gain (over CW alone) | buzz louder | speech clean "
          "(level) | white 5 dB: SSB / on (gain) | band 10 dB: SSB / on (gain) | carrier after "
          "0.5 s (40 dB down at) | speech with carrier | delay on | latency off / on | CPU |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, res in (("before", before), ("after", after)):
        if not res:
            continue
        for rate in RATES:
            r = res["rates"][str(rate)]
            for m, n in r["noise"].items():
                t, sp = n["tone"], n.get("speech")
                cpu_key = {"default": "all_on_lms" if name == "before" else "all_on_auto"}.get(
                    m, f"all_on_{m}")
                cpu = res.get("chain", {}).get("cpu_percent", {}).get(f"{cpu_key}_{rate}")
                cells = [name, m, str(rate), f"+{t['snr_gain_db']:.1f} (+{t['over_cw_alone_db']:.1f}) dB",
                         f"{n['buzz_louder_db']:+.1f} dB"]
                if sp:
                    down = sp["carrier_40db_down_s"]
                    cells += [f"{sp['clean_si_sdr_db']:.1f} dB ({sp['clean_level_db']:+.2f})",
                              f"{sp['white_5db']['ssb_alone_db']:.1f} / {sp['white_5db']['with_noise_filter_db']:.1f} ({sp['white_5db']['gain_db']:+.1f}) dB",
                              f"{sp['band_10db']['ssb_alone_db']:.1f} / {sp['band_10db']['with_noise_filter_db']:.1f} ({sp['band_10db']['gain_db']:+.1f}) dB",
                              f"{sp['carrier_db_after_0_5_s']:.1f} dB ({'%.2f s' % down if down else 'never'})",
                              f"{sp['carrier_speech_si_sdr_db']:.1f} dB",
                              f"{r['bands']['SSB']['group_delay_ms'] + max(0.0, sp['noise_lag_ms']):.1f} ms"]
                else:
                    cells += ["", "", "", "", "", ""]
                lat = r["latency_ms_live"]
                cells += [f"{lat['off']:.1f} / {lat['on'][m]:.1f} ms",
                          f"{cpu:.2f} %" if cpu is not None else ""]
                print("| " + " | ".join(cells) + " |")
    if filters:
        print("\n| speech filter | rate | clean SI-SDR | white 5 dB gain | band 10 dB gain | "
              "its delay (frame) | CPU |\n|---|---|---|---|---|---|---|")
        for rate in RATES:
            for m, f in filters[str(rate)].items():
                print(f"| {m} | {rate} | {f['clean_si_sdr_db']:.1f} dB | {f['white_5db_gain_db']:+.2f} dB | "
                      f"{f['band_10db_gain_db']:+.2f} dB | {f['lag_ms']:.1f} ms ({f['frame_ms']:.1f}) | "
                      f"{f['cpu_percent']:.2f} % |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--board", required=True)
    parser.add_argument("--chain-bench", required=True)
    parser.add_argument("--speech-filters", help="bench_speech_filters, for the side-by-side")
    parser.add_argument("--before", help="an earlier dorva-board, measured alike in the same run")
    parser.add_argument("--before-chain-bench", help="its bench_dsp_chain")
    parser.add_argument("--results", required=True)
    args = parser.parse_args()
    os.makedirs(args.results, exist_ok=True)
    with_speech = speech_material.have_tools()
    if not with_speech:
        print("espeak-ng or sox missing: the speech measures are left out", file=sys.stderr)
    with tempfile.TemporaryDirectory(prefix="dorva-dsp-") as work:
        after, curves = measure_build(args.board, work, ("default", "lms", "spectral", "speex"),
                                      with_speech, DEVICE_BUFFER_S)
        after["chain"] = json.loads(subprocess.run([args.chain_bench], check=True,
                                                   capture_output=True, text=True).stdout)
        before = None
        if args.before:
            before, _ = measure_build(args.before, work, ("default", "spectral"), with_speech,
                                      BEFORE_DEVICE_BUFFER_S)
            if args.before_chain_bench:
                before["chain"] = json.loads(subprocess.run(
                    [args.before_chain_bench], check=True, capture_output=True, text=True).stdout)
        filters = speech_filters(args.speech_filters, work) if (
            args.speech_filters and with_speech) else None
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H%M%S")
    png = os.path.join(args.results, "dsp-response.png")
    plot(curves, png)
    result = {"after": after, "before": before, "speech_filters": filters,
              "goals": [{"goal": g, "figure": f, "met": ok} for g, f, ok in goals(after, "default")]}
    path = os.path.join(args.results, f"dsp-{stamp}.json")
    with open(path, "w") as fh:
        json.dump(result, fh, indent=2)
    print_tables(after, before, filters)
    print(f"\nwritten: {path}, {png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
