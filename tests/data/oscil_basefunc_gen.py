#!/usr/bin/python3
"""Writes oscil_basefunc_cases.txt: one period of every oscillator base waveform.

Each of the 13 waveforms is evaluated here from its mathematical definition,
with scipy's own sawtooth and square functions where they exist, over a grid of
shape parameters and phase-warp settings, for N = 256. The Chebyshev function
is checked against scipy's hypergeometric form where that form is reliable.

Precision follows the engine: the sample phase t = i/N, the shape parameter a,
the warp parameters and the warp constants are float32; the warp formulas and
the waveform values are evaluated in float64; the warped phase is narrowed to
float32 before its integer part is removed in float32.

Line format: base_function par warp wpar1 wpar2 wpar3, then the values of the
samples 0, 4, ..., N-4 (float32, %.9g).

Run: /usr/bin/python3 tests/data/oscil_basefunc_gen.py [FOLDER]
(writes oscil_basefunc_cases.txt into FOLDER, by default the folder of this script)
"""


import numpy as np
from scipy import signal, special
from fixtureout import printinto

F = np.float32
D = np.float64
N = 256
STEP = 4  # every fourth sample is stored
TWO_PI = 2.0 * np.pi


def clamped(a):
    return min(max(D(a), 1e-5), 0.99999)


def floored(a):
    return max(D(a), 1e-5)


def wave(bf, t, a):
    """Value of base waveform bf at phase t (float32) with shape a (float32)."""
    td, ad = D(t), D(a)
    u = np.fmod(td, 1.0)
    if bf == 1:  # triangle: a symmetric sawtooth, a quarter period early, scaled and limited
        w = np.fmod(td + 0.25, 1.0)
        v = signal.sawtooth(TWO_PI * w, width=0.5)
        return np.clip(-v / max(1.0 - ad, 1e-5), -1.0, 1.0)
    if bf == 2:  # pulse of duty a, low first
        return -signal.square(TWO_PI * u, duty=ad)
    if bf == 3:  # sawtooth rising over the fraction a of the period
        return signal.sawtooth(TWO_PI * u, width=clamped(a))
    if bf == 4:
        return 2.0 * u ** np.exp((clamped(a) - 0.5) * 10.0) - 1.0
    if bf == 5:
        w = 2.0 * u - 1.0
        return 2.0 * np.exp(-(w * w) * (np.exp(8.0 * floored(a)) + 5.0)) - 1.0
    if bf == 6:
        b = 2.0 * clamped(a) - 1.0
        return 2.0 * max(0.0, np.cos(TWO_PI * (td + 0.5)) - b) / (1.0 - b) - 1.0
    if bf == 7:
        return 2.0 * np.sin(np.pi * u ** np.exp((clamped(a) - 0.5) * 5.0)) - 1.0
    if bf == 8:
        s = (u - 0.5) * 128.0 ** (floored(a) - 0.5)
        s = min(max(s, -0.5), 0.5)
        return np.sin(TWO_PI * s)
    if bf == 9:
        w = 2.0 * np.fmod(td + 0.5, 1.0) - 1.0
        b = 4.0 * (ad - 0.5)
        p = 3.0 ** (2.0 * b) if b > 0 else 3.0 ** b
        return -np.sin(np.pi * np.sign(w) * abs(w) ** p)
    if bf == 10:
        b = 4.0 * (ad - 0.5)
        f = 3.0 ** (2.0 * b) if b < 0 else 3.0 ** b
        w = TWO_PI * u
        return np.sin(w / 2.0) * np.sin(w * w * f)
    if bf == 11:
        w = 2.0 * np.fmod(td + 0.5, 1.0) - 1.0
        p = 3.0 ** (9.0 * (ad - 0.5))
        return -np.sin(np.pi * np.sign(w) * abs(w) ** p) ** 2
    if bf == 12:  # Chebyshev function of (real) degree 30a^3 + 1
        degree, x = 30.0 * ad ** 3 + 1.0, 2.0 * td - 1.0
        value = np.cos(degree * np.arccos(x))
        # scipy's hypergeometric form agrees where its series is reliable
        # (it is not near x = -1 for the higher degrees).
        if x >= 0.0:
            assert abs(value - special.eval_chebyt(degree, x)) < 1e-6, (degree, x)
        return value
    if bf == 13:
        return np.arctan(-np.sin(TWO_PI * td) * (160.0 * ad ** 4 + 0.001))
    raise ValueError(bf)


def warpconstants(kind, p1, p3):
    if kind == 1:
        m3 = F(np.floor(2.0 ** (5.0 * D(p3)) - 1.0))
        return F((2.0 ** (5.0 * D(p1)) - 1.0) / 10.0), (F(-1.0) if m3 < F(0.9999) else m3)
    if kind == 2:
        return F((2.0 ** (5.0 * D(p1)) - 1.0) / 10.0), F(np.floor(2.0 ** (5.0 * D(p3)) - 1.0) + 1.0)
    if kind == 3:
        return F((2.0 ** (7.0 * D(p1)) - 1.0) / 10.0), F((2.0 ** (16.0 * D(p3)) - 1.0) / 10.0 + 0.01)
    return F(0), F(0)


def period(bf, par, kind, w1, w2, w3):
    a = F(0.5) if par == 64 else F((par + 0.5) / 128.0)
    p1, p2, p3 = F(w1) / F(127), F(w2) / F(127), F(w3) / F(127)
    m1, m3 = warpconstants(kind, p1, p3)
    out = []
    for i in range(0, N, STEP):
        t = F(i) / F(N)
        if kind == 1:
            t = F(D(m3) * D(t) + D(m1) * np.sin(TWO_PI * (D(t) + D(p2))))
        elif kind == 2:
            t = F(D(t) + D(m1) * np.sin(TWO_PI * (D(m3) * D(t) + D(p2))))
        elif kind == 3:
            t = F(D(t) + D(m1) * ((1.0 - np.cos(TWO_PI * (D(t) + D(p2)))) / 2.0) ** D(m3))
        t = F(t - np.floor(t))
        out.append(F(wave(bf, t, a)))
    return out


PARS = [0, 40, 64, 100, 127]
WARPS = [(0, 64, 64, 32), (1, 80, 30, 50), (1, 64, 64, 0), (2, 70, 100, 40), (3, 60, 20, 70)]


def main():
    lines = []
    for bf in range(1, 14):
        for par in PARS:
            for warp in WARPS:
                values = period(bf, par, *warp)
                lines.append(" ".join([str(bf), str(par)] + [str(x) for x in warp] +
                                      ["%.9g" % v for v in values]))

    print("# Generated by tests/data/oscil_basefunc_gen.py; do not edit.")
    print("# Base waveforms at N = %d: base_function par warp wpar1 wpar2 wpar3, then the" % N)
    print("# samples 0, 4, ..., N-4 (float32). %d cases." % len(lines))
    for line in lines:
        print(line)


if __name__ == "__main__":
    printinto("oscil_basefunc_cases.txt", main)
