#!/usr/bin/python3
"""SNR of a resampled sine: fits A*sin + B*cos + C at the known frequency by least squares and compares the
signal power with the residual. Usage: resampler_snr.py file.raw rate freq skip -> prints the SNR in dB."""
import sys

import numpy as np

path, rate, freq, skip = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
data = np.fromfile(path, dtype="<i2").astype(np.float64).reshape(-1, 2)[skip:]
n = np.arange(data.shape[0], dtype=np.float64)
w = 2.0 * np.pi * freq / rate
basis = np.stack([np.sin(w * n), np.cos(w * n), np.ones_like(n)], axis=1)
worst = None
for ch in range(2):
    y = data[:, ch]
    coef, *_ = np.linalg.lstsq(basis, y, rcond=None)
    fit = basis @ coef
    resid = y - fit
    snr = 10.0 * np.log10(np.mean((fit - coef[2]) ** 2) / np.mean(resid ** 2))
    worst = snr if worst is None else min(worst, snr)
print("%.3f" % worst)
