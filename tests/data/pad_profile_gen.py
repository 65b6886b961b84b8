#!/usr/bin/python3
"""Writes pad_profile_cases.txt: harmonic profiles of 512 points of the PAD
parameter set for a table of settings, from a model written here with numpy.

Arithmetic is single precision (numpy float32); pow, exp, sin, cos, sqrt and
fmod are evaluated in double on the single-precision values and rounded back,
as the parameter set computes them. The sum inside the modulation is rounded
to single precision and the +1000 added in double inside fmod.
Each case line: the twelve profile bytes (base_type base_par1
frequency_multiplier modulator_par1 modulator_frequency width
amplitude_multiplier_mode amplitude_multiplier_type amplitude_multiplier_par1
amplitude_multiplier_par2 autoscale one_half), the width factor, then every
8th point of the profile (64 values).
Run: /usr/bin/python3 tests/data/pad_profile_gen.py [FOLDER]
(writes pad_profile_cases.txt into FOLDER, by default the folder of this script)
"""

import numpy as np
from fixtureout import printinto

f32 = np.float32
SIZE = 512


def dpow(x, y):
    return f32(np.power(np.float64(x), np.float64(y)))


def profile(bt, bp1, fm, mp1, mf, width, amode, atype, ap1, ap2, autoscale, onehalf):
    basepar = dpow(f32(2), (f32(1) - f32(bp1) / f32(127)) * f32(12))
    freqmult = f32(np.floor(dpow(f32(2), f32(fm) / f32(127) * f32(5)) + f32(0.000001)))
    modfreq = f32(np.floor(dpow(f32(2), f32(mf) / f32(127) * f32(5)) + f32(0.000001)))
    modpar1 = dpow(f32(mp1) / f32(127), f32(4))
    ma = f32(modpar1 * f32(5)) / f32(np.sqrt(np.float64(modfreq)))
    amppar1 = dpow(f32(2), dpow(f32(ap1) / f32(127), f32(2)) * f32(10)) - f32(0.999)
    amppar2 = (f32(1) - f32(ap2) / f32(127)) * f32(0.998) + f32(0.001)
    w = dpow(f32(150) / (f32(width) + f32(22)), f32(2))
    a2 = dpow(amppar2, f32(4)) * f32(20)

    n = 16 * SIZE
    x0 = np.arange(n, dtype=np.float32) / f32(n)
    x = (x0 - f32(0.5)) * w + f32(0.5)
    zero = (x < 0) | (x > 1)
    x = np.clip(x, f32(0), f32(1)).astype(np.float32)
    if onehalf == 1:
        x = x * f32(0.5) + f32(0.5)
    elif onehalf == 2:
        x = x * f32(0.5)
    s = np.sin((x * f32(3.1415926) * modfreq).astype(np.float64)).astype(np.float32)
    summ = (x * freqmult + s * ma).astype(np.float32)
    x = (f32(2) * np.fmod(summ.astype(np.float64) + 1000.0, 1.0).astype(np.float32)
         - f32(1)).astype(np.float32)
    if bt == 1:
        f = np.where(np.exp((-x * x * basepar).astype(np.float64)).astype(np.float32)
                     >= f32(0.4), f32(1), f32(0)).astype(np.float32)
    elif bt == 2:
        f = np.exp((-np.abs(x) * f32(np.sqrt(np.float64(basepar)))).astype(np.float64))
        f = f.astype(np.float32)
    else:
        f = np.exp((-x * x * basepar).astype(np.float64)).astype(np.float32)
    f[zero] = 0
    if atype != 0:
        u = f32(2) * x0 - f32(1)
        if atype == 1:
            a = np.exp((-u * u * f32(10) * amppar1).astype(np.float64)).astype(np.float32)
        elif atype == 2:
            k = f32(np.sqrt(np.float64(amppar1 * f32(4) + f32(1))))
            a = (f32(0.5) * (f32(1) + np.cos((f32(3.1415926) * u * k).astype(np.float64))
                             .astype(np.float32))).astype(np.float32)
        elif atype == 3:
            p = np.power((u * (amppar1 * f32(2) + f32(0.8))).astype(np.float64), 14.0)
            with np.errstate(over="ignore"):  # beyond the float range: inf, a = 0
                a = (f32(1) / (p.astype(np.float32) + f32(1))).astype(np.float32)
        else:
            a = np.ones(n, dtype=np.float32)
        if amode == 0:
            f = a * (f32(1) - amppar2) + f * amppar2
        elif amode == 1:
            f = f * (amppar2 + a * (f32(1) - amppar2))
        elif amode == 2:
            f = f / ((a + a2).astype(np.float32) + f32(0.0001))
        elif amode == 3:
            f = a / ((f + a2).astype(np.float32) + f32(0.0001))
        f = f.astype(np.float32)
    out = np.zeros(SIZE, dtype=np.float32)
    # Accumulated in order, one sub-point at a time, as a float.
    contrib = (f * f32(0.0625)).astype(np.float32)
    for i in range(n):
        out[i // 16] = f32(out[i // 16] + contrib[i])
    out[out < 0] = 0
    m = f32(max(f32(0), out.max()))
    if m >= f32(0.00001):
        out = (out / m).astype(np.float32)
    if autoscale == 0:
        wf = 0.5
    else:
        half = SIZE // 2 - 2
        total = f32(0)
        i = 0
        while i < half:
            total = f32(total + f32(out[i] * out[i] + out[SIZE - 1 - i] * out[SIZE - 1 - i]))
            if total >= f32(4):
                break
            i += 1
        wf = 1.0 - 2.0 * i / SIZE
    return wf, out


CASES = [
    # bt bp1 fm mp1 mf width amode atype ap1 ap2 autoscale onehalf
    (0, 80, 0, 0, 30, 127, 0, 0, 80, 64, 1, 0),  # the defaults
    (1, 80, 0, 0, 30, 127, 0, 0, 80, 64, 1, 0),
    (2, 40, 0, 0, 30, 90, 0, 0, 80, 64, 1, 0),
    (0, 100, 60, 0, 30, 60, 0, 0, 80, 64, 1, 0),
    (0, 80, 20, 90, 70, 110, 0, 0, 80, 64, 1, 0),
    (0, 60, 0, 0, 30, 127, 0, 1, 40, 30, 1, 1),
    (2, 90, 0, 0, 30, 127, 1, 2, 100, 90, 1, 2),
    (0, 80, 0, 0, 30, 20, 2, 3, 60, 20, 1, 0),
    (1, 30, 40, 50, 100, 127, 3, 1, 10, 120, 0, 0),
    (0, 80, 0, 0, 30, 127, 1, 3, 127, 0, 1, 0),
]


def main():
    print("# Generated by tests/data/pad_profile_gen.py; do not edit.")
    for c in CASES:
        wf, out = profile(*c)
        print(" ".join(str(v) for v in c), repr(float(f32(wf))),
              " ".join("%.7g" % float(v) for v in out[::8]))


if __name__ == "__main__":
    printinto("pad_profile_cases.txt", main)
