#!/usr/bin/python3
"""Reference conditioning in numpy/scipy, for comparison with condition_audio.

Band-pass: scipy's Butterworth design in second-order sections and one causal
sosfilt pass. Noise reduction: the textbook non-stationary spectral gate
written out in numpy (Hann 1024 / hop 256 STFT, one-pole zero-phase noise
floor, sigmoid gate, triangular mask smoothing, weighted overlap-add).

  condition_reference.py time DIR      times both cases on DIR/speech_10s.f32
                                       and DIR/speech_300s.f32, prints JSON
  condition_reference.py compare DIR   prints the largest difference between
                                       our outputs (DIR/*.ours.f32) and these
"""
import json
import sys
import time

import numpy as np
from scipy import signal

N_FFT = 1024
HOP = N_FFT // 4
SIGNAL_PAD = 30000
PROPORTION = 0.85


def band_pass(x, sr):
    sos = signal.butter(5, [80, 4000], btype="bandpass", fs=sr, output="sos")
    return signal.sosfilt(sos, x).astype(np.float32)


def stft(x):
    window = signal.get_window("hann", N_FFT, fftbins=True).astype(np.float32)
    padded = np.pad(x, N_FFT // 2)
    frames = np.lib.stride_tricks.sliding_window_view(padded, N_FFT)[::HOP]
    return np.fft.rfft(frames * window, axis=1).T, window  # bins x frames


def istft(spec, window, length):
    frames = np.fft.irfft(spec.T, n=N_FFT, axis=1) * window
    count = frames.shape[0]
    parts = N_FFT // HOP
    # Overlap-add hop-sized blocks: block j of frame t lands on block t + j.
    blocks = frames.reshape(count, parts, HOP)
    squares = (window ** 2).reshape(parts, HOP)
    out = np.zeros((count + parts - 1, HOP))
    norm = np.zeros((count + parts - 1, HOP))
    for j in range(parts):
        out[j:j + count] += blocks[:, j]
        norm[j:j + count] += squares[j]
    out, norm = out.ravel(), norm.ravel()
    nonzero = norm > 1e-10
    out[nonzero] /= norm[nonzero]
    return out[N_FFT // 2:N_FFT // 2 + length]


def triangle(n):
    taps = np.concatenate([np.linspace(0, 1, n + 1, endpoint=False),
                           np.linspace(1, 0, n + 2)])[1:-1]
    return taps


def reduce_noise(x, sr):
    padded = np.pad(x.astype(np.float32), SIGNAL_PAD)
    spec, window = stft(padded)
    magnitude = np.abs(spec)
    t_frames = 2.0 * sr / HOP
    b = (np.sqrt(1 + 4 * t_frames ** 2) - 1) / (2 * t_frames ** 2)
    floor = signal.filtfilt([b], [1, b - 1], magnitude, axis=-1, padtype=None)
    with np.errstate(divide="ignore", invalid="ignore"):
        above = np.where(floor > 0, (magnitude - floor) / floor, -np.inf)
    mask = 1 / (1 + np.exp(-(above - 2) * 10))
    kernel = np.outer(triangle(int(500 / (sr / (N_FFT / 2)))),
                      triangle(int(50 / (HOP / sr * 1000))))
    mask = signal.fftconvolve(mask, kernel / kernel.sum(), mode="same")
    mask = mask * PROPORTION + (1 - PROPORTION)
    out = istft(spec * mask, window, len(padded))
    return out[SIGNAL_PAD:SIGNAL_PAD + len(x)].astype(np.float32)


def condition(x, sr):
    y = band_pass(x, sr)
    return reduce_noise(y, sr) if len(y) < 10 * sr else y


def best_time(fn, repeats):
    """Fastest CPU time of `repeats` runs (the machine may be shared)."""
    best = float("inf")
    for _ in range(repeats):
        start = time.process_time()
        fn()
        best = min(best, time.process_time() - start)
    return best


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    sr = 16000
    short = np.fromfile(f"{folder}/speech_10s.f32", dtype=np.float32)
    long = np.fromfile(f"{folder}/speech_300s.f32", dtype=np.float32)
    if mode == "time":
        print(json.dumps({
            "condition_10s": best_time(lambda: condition(short, sr), 5),
            "sosfilt_300s": best_time(lambda: band_pass(long, sr), 5),
        }))
    else:
        for name, x in (("speech_10s", short), ("speech_300s", long)):
            ours = np.fromfile(f"{folder}/{name}.ours.f32", dtype=np.float32)
            theirs = condition(x, sr)
            print(f"{name}: largest difference {np.max(np.abs(ours - theirs)):.2e}"
                  f" (signal peak {np.max(np.abs(theirs)):.2f})")


if __name__ == "__main__":
    main()
