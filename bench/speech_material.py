"""Speech for the sound path's measures, made here: espeak-ng speaks a few sentences, sox
resamples them to the rate asked, and noise is added at a given SNR. SI-SDR measures what a
filter did to it."""

import os
import shutil
import subprocess
import tempfile

import numpy as np

SENTENCES = ("Calling any station on this frequency. The weather here is cloudy, the "
             "temperature twelve degrees. Your signal is five and seven, a little noise on the "
             "band tonight. Please say again your call sign, slowly.")


def read_float(path):
    """Any sound file sox reads, as float64 samples (mono)."""
    with tempfile.TemporaryDirectory(prefix="dorva-read-") as work:
        raw = os.path.join(work, "r.f32")
        subprocess.run(["sox", path, "-t", "raw", "-b", "32", "-e", "floating-point", "-L", raw],
                       check=True, capture_output=True)
        return np.fromfile(raw, "<f4").astype(np.float64)


def have_tools():
    return shutil.which("espeak-ng") is not None and shutil.which("sox") is not None


# espeak-ng's speech peaks some 20 dB over its RMS: at 0.05 RMS the sentences peak near 0.55,
# leaving room for the noise and the carrier the measures add (at 0.1 they peaked at 1.07).
SPEECH_RMS = 0.05


def speech(rate, rms=SPEECH_RMS):
    """The sentences at `rate`, scaled to `rms`."""
    with tempfile.TemporaryDirectory(prefix="dorva-speech-") as work:
        spoken, resampled = os.path.join(work, "s.wav"), os.path.join(work, "r.f32")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", spoken, SENTENCES],
                       check=True, capture_output=True)
        subprocess.run(["sox", spoken, "-r", str(rate), "-t", "raw", "-b", "32", "-e",
                        "floating-point", "-L", resampled], check=True, capture_output=True)
        x = np.fromfile(resampled, "<f4").astype(np.float64)
    return x * rms / np.sqrt(np.mean(x ** 2))


def white(n, rms, seed):
    return np.random.default_rng(seed).normal(0, rms, n)


def speech_band_noise(rate, n, rms, seed, low=300.0, high=3000.0):
    spectrum = np.fft.rfft(np.random.default_rng(seed).normal(0, 1, n))
    f = np.fft.rfftfreq(n, 1 / rate)
    spectrum[(f < low) | (f > high)] = 0
    x = np.fft.irfft(spectrum, n)
    return x * rms / np.sqrt(np.mean(x ** 2))


def at_snr(s, noise, snr_db):
    """`noise` scaled to be `snr_db` under the speech's power."""
    p = np.mean(s ** 2) / 10 ** (snr_db / 10)
    return noise * np.sqrt(p / np.mean(noise ** 2))


def best_lag(ref, y, most):
    """The lag (samples, y behind ref) within +/- most where they correlate best."""
    n = len(ref)
    size = 1 << int(np.ceil(np.log2(2 * n)))
    c = np.fft.irfft(np.fft.rfft(y, size) * np.conj(np.fft.rfft(ref, size)), size)
    lags = np.concatenate([np.arange(0, most + 1), np.arange(-most, 0)])
    values = np.concatenate([c[:most + 1], c[-most:]])
    return int(lags[np.argmax(values)])


def si_sdr(ref, y, rate, skip_s=0.5, most_s=0.05):
    """Scale-invariant SDR of y against ref at the best lag, in dB; and that lag in ms."""
    lag = best_lag(ref, y, int(most_s * rate))
    if lag >= 0:
        r, v = ref[:len(ref) - lag], y[lag:]
    else:
        r, v = ref[-lag:], y[:len(y) + lag]
    k = int(skip_s * rate)
    r, v = r[k:], v[k:]
    a = np.dot(v, r) / np.dot(r, r)
    e = v - a * r
    return float(10 * np.log10(np.dot(a * r, a * r) / np.dot(e, e))), 1000.0 * lag / rate
