#!/usr/bin/python3
"""Writes effects_filters_reference.txt (generated: do not edit by hand): the
distortion with its arctangent shaper and its filters, the dynamic filter of
preset 0 held at its base frequency, the dynamic filter's envelope follower
seen through the decay of a one-pole low-pass, and the EQ's response of
single low-pass and high-pass bands.

The filters are the analog filter's biquads from the published formulas
(two-pole low-pass and high-pass with alpha = sin(w)/(2Q)), their
coefficients rounded to float32 as the filter keeps them, run in float32 as
the filter runs them and checked against scipy's lfilter in double
precision; the EQ responses come from scipy's freqz of the same
coefficients. The waveshaper, the gains and the mixing are written out
with numpy in float32 where the effects keep float32.

Each "case" line names the effect, the audio format, the parameters set in
order on a fresh insertion effect, the length and the tolerance; "L index
value" and "R index value" lines follow. The input of every "distorsion" and
"dynamicfilter" case is the pair of sines in sines() below; a
"dynamicfollower" case gives its input level and its pattern of loud and
silent blocks, and its lines give a block and the decay factor per sample
within it. Each "eq" line gives a band's settings, a frequency and the
response in dB.
Run: /usr/bin/python3 tests/data/effects_filters_gen.py [FOLDER]
(writes effects_filters_reference.txt into FOLDER, by default the folder of this script)
"""
import math

import numpy as np
from scipy.signal import freqz, lfilter
from fixtureout import printinto

f32 = np.float32
TWOPI = 6.2831853072
FORMATS = [(11025, 256), (44100, 256), (48000, 64)]


def sines(sr, length):
    """The test input: two sines per side, formed in double, kept as float32."""
    i = np.arange(length, dtype=np.float64)
    left = 0.7 * np.sin(2 * math.pi * 220.0 * i / sr) + 0.25 * np.sin(
        2 * math.pi * 3100.0 * i / sr + 0.5)
    right = 0.5 * np.sin(2 * math.pi * 330.0 * i / sr + 1.0) + 0.3 * np.sin(
        2 * math.pi * 5000.0 * i / sr)
    return left.astype(f32), right.astype(f32)


def guard(sr):
    return (sr // 2) - 500.0


def biquad(kind, freq, q, sr):
    """(b, a) of one section of the analog filter's type 2 (low-pass) or 3
    (high-pass), with float32 coefficients; None above the guard."""
    freq = f32(freq)
    if freq > guard(sr):
        return None
    w = f32(TWOPI * float(freq) / sr)
    sn, cs = f32(math.sin(w)), f32(math.cos(w))
    q = f32(q)
    alpha = f32(sn / (f32(2) * q))
    a = f32(1) + alpha
    if kind == "lp":
        c0 = f32(f32((f32(1) - cs) / f32(2)) / a)
        c1 = f32((f32(1) - cs) / a)
    else:
        c0 = f32(f32((f32(1) + cs) / f32(2)) / a)
        c1 = f32(-(f32(1) + cs) / a)
    d1 = f32(f32(2) * cs / a)
    d2 = f32(-(f32(1) - alpha) / a)
    return [float(c0), float(c1), float(c0)], [1.0, -float(d1), -float(d2)]


def onepole(kind, freq, sr):
    """(b, a) of the analog filter's type 0 (low-pass) or 1 (high-pass)."""
    freq = f32(freq)
    if freq > guard(sr):
        return ([1.0], [1.0]) if kind == "lp" else ([0.5, -0.5], [1.0])
    t = math.exp(-TWOPI * float(freq) / sr)
    if kind == "lp":
        return [float(f32(1.0 - t))], [1.0, -float(f32(t))]
    h = float(f32((1.0 + t) / 2.0))
    return [h, -h], [1.0, -float(f32(t))]


def section32(b, a, x):
    """One direct-form section in float32, summed in the filter's order:
    c0 x + c1 x1 + c2 x2 + d1 y1 + d2 y2. Near 20 Hz a float32 recursion
    drifts from the exact one by up to 1e-3 of the signal, so the exact
    lfilter only bounds it."""
    c0, c1, c2 = (f32(v) for v in b)
    d1, d2 = f32(-a[1]), f32(-a[2])
    x1 = x2 = y1 = y2 = f32(0)
    y = np.zeros(len(x), dtype=f32)
    for i, v in enumerate(x):
        out = c0 * v + c1 * x1 + c2 * x2 + d1 * y1 + d2 * y2
        x2, x1, y2, y1 = x1, v, y1, out
        y[i] = out
    exact = lfilter(b, a, np.asarray(x, dtype=np.float64))
    assert np.max(np.abs(exact - y)) < 2e-3 * max(1.0, np.max(np.abs(exact)))
    return y


def runfilter(kind, freq, q, sr, x, sections=1):
    c = biquad(kind, freq, q, sr)
    y = np.asarray(x, dtype=f32)
    for _ in range(sections):
        if c is None:
            # Above the guard the low-pass passes and the high-pass stops.
            y = y if kind == "lp" else np.zeros_like(y)
        else:
            y = section32(c[0], c[1], y)
    return y


def cutoff(v, offset):
    return f32(math.exp(math.sqrt(v / 127.0) * math.log(25000.0)) + offset)


def arctan(x, drive):
    a = f32(drive / 127.0)
    w = f32(10.0 ** float(a * a * f32(3.0)) - 1.0 + 0.001)
    return (np.arctan((w * x).astype(np.float64)) / math.atan(float(w))).astype(f32)


def distorsion(sr, p, xl, xr):
    pan = f32((p[1] + 0.5) / 127.0)
    mix = f32(p[2] / 127.0)
    drive, level, stereo, prefilter = p[3], p[4], p[9], p[10]
    assert p[5] == 0, "the model knows the arctangent only"
    g = f32(5.0 ** ((drive - 32.0) / 127.0))
    if p[6]:
        g = -g
    if stereo:
        l = g * xl * pan
        r = g * xr * (f32(1) - pan)
    else:
        l = g * (pan * xl + (f32(1) - pan) * xr)
        r = None

    def filters(y):
        y = runfilter("lp", cutoff(p[7], 40.0), 1.0, sr, y)
        return runfilter("hp", cutoff(p[8], 20.0), 1.0, sr, y)

    if prefilter:
        l = filters(l)
        r = filters(r) if stereo else None
    l = arctan(l, drive)
    if stereo:
        r = arctan(r, drive)
    if not prefilter:
        l = filters(l)
        r = filters(r) if stereo else None
    if not stereo:
        r = l.copy()
    a = f32(2) * f32(10.0 ** ((60.0 * level / 127.0 - 40.0) / 20.0))
    return a * (l * (f32(1) - mix) + r * mix), a * (r * (f32(1) - mix) + l * mix)


def dynamicfilter(sr, p, xl, xr):
    """Preset 0 (analog two-pole low-pass, 2 sections, freq 45, q 64) with
    no LFO depth and no sensitivity: the filter stays at its base frequency."""
    x = f32((45 / 64.0 - 1.0) * 5.0)
    freq = f32(2.0 ** (float(x) + 9.96578428))
    q = f32(math.exp((64 / 127.0) ** 2 * math.log(1000.0)) - 0.9)
    qs = f32(q ** 0.5) if q > 1 else q  # each of the two sections
    pan = f32(p[1] / 127.0)
    l = runfilter("lp", freq, qs, sr, xl, sections=2)
    r = runfilter("lp", freq, qs, sr, xr, sections=2)
    return l * pan, r * (f32(1) - pan)


def follower_blocks(sr, n, p, level, pattern):
    """The dynamic filter's envelope follower over blocks of DC input (level
    on both sides, 'L') or silence ('S'), with the filter turned into a
    one-pole low-pass at freq byte 0 (-5 octaves) and no LFO depth: per block
    the frequency it sets and the one-pole's decay factor d1, in float32
    where the effect keeps float32."""
    smoothing, sensitivity, invert = p[9], p[7], p[8]
    env = f32(math.exp(-smoothing / 127.0 * 10.0) * 0.99)
    keep = f32(1) - env
    sens = f32((sensitivity / 127.0) ** 2.5 * 10.0)
    if invert:
        sens = -sens
    s = f32(float(env) ** 0.2 * 0.3)
    f1 = f2 = f3 = f4 = f32(0)
    x = f32(-5.0)
    rows = []
    for kind in pattern:
        v = f32(level) if kind == "L" else f32(0)
        for _ in range(n):
            f1 = f1 * keep + ((v + v) * f32(0.5)) * env + f32(1e-10)
        f2 = f2 * (f32(1) - s) + s * f1
        f3 = f3 * (f32(1) - s) + s * f2
        f4 = f4 * (f32(1) - s) + s * f3
        e = np.sqrt(f4) * sens
        freq = f32(2.0 ** (float(x + e) + 9.96578428))
        rows.append((kind, float(freq), float(f32(math.exp(-TWOPI * float(freq) / sr)))))
    return rows


def amplitude(rows, n, level):
    """The one-pole's state at the start and end of each block (double
    precision), to pick the silent blocks where the decay stays measurable."""
    y = 0.0
    out = []
    for kind, _, d1 in rows:
        start = y
        x = level if kind == "L" else 0.0
        y = x + (y - x) * d1 ** n
        out.append((start, y))
    return out


# Envelope follower cases: name, parameters (sensitivity, invert, smoothing),
# input level, blocks of input (L) and silence (S).
FOLLOWER_CASES = [
    ("fast", [(7, 127), (8, 1), (9, 0)], 0.04, "LSLSLSLLSSSSSS"),
    ("medium", [(7, 110), (8, 1), (9, 60)], 0.1, "LLSLSLLSSSSSSS"),
    ("slow", [(7, 127), (8, 1), (9, 100)], 0.5, "LLLLLSLSSSSSSSS"),
    ("raising", [(7, 70), (8, 0), (9, 30)], 0.2, "LSLSLSSSS"),
]


DISTORSION_PRESETS = [
    [127, 64, 35, 56, 70, 0, 0, 96, 0, 0, 0],
    [64, 64, 35, 75, 80, 5, 0, 127, 105, 1, 0],
]


def distorsion_cases():
    # preset 0 as loaded; preset 0 stereo, negated, filters first, more
    # cross-mix; preset 2 with the arctangent (its high-pass stops the wet
    # path at 11025 Hz).
    for sr, n in FORMATS:
        base = list(DISTORSION_PRESETS[0])
        yield "preset0", sr, n, base
        p = list(base)
        p[9], p[6], p[10], p[2], p[1] = 1, 1, 1, 90, 40
        yield "stereoprefilter", sr, n, p
        p = list(DISTORSION_PRESETS[1])
        p[5] = 0
        yield "preset2arctan", sr, n, p


def writecase(effect, name, sr, n, params, length, tol, left, right, step):
    print("case effect=%s name=%s sr=%d n=%d params=%s length=%d tol=%g" %
          (effect, name, sr, n, ",".join("%d:%d" % (k, v) for k, v in params), length, tol))
    for i in range(0, length, step):
        print("L %d %.9g" % (i, left[i]))
        print("R %d %.9g" % (i, right[i]))


def main():
    print("# Generated by tests/data/effects_filters_gen.py; do not edit.")
    length = 1024
    for name, sr, n, p in distorsion_cases():
        xl, xr = sines(sr, length)
        l, r = distorsion(sr, p, xl, xr)
        writecase("distorsion", name, sr, n, list(enumerate(p)), length, 2e-5, l, r, 7)

    for sr, n in FORMATS:
        xl, xr = sines(sr, length)
        p = {1: 64, 6: 0, 7: 0}
        l, r = dynamicfilter(sr, p, xl, xr)
        writecase("dynamicfilter", "preset0still", sr, n, [(7, 0)], length, 2e-5, l, r, 7)

    # The follower: in each silent block that keeps enough signal, the decay
    # factor per sample of the one-pole on both sides (the LFO has no depth,
    # so both filters sit at the same frequency).
    for name, params, level, pattern in FOLLOWER_CASES:
        for sr, n in FORMATS:
            p = dict(params)
            rows = follower_blocks(sr, n, p, level, pattern)
            freqs = [f for _, f, _ in rows]
            # No step may reach the filter's jump ratio of 3, which cross-fades.
            assert all(max(a / b, b / a) < 2.5 for a, b in zip(freqs, freqs[1:]))
            kept = [(k, row[2]) for k, (row, amp) in enumerate(zip(rows, amplitude(rows, n, level)))
                    if row[0] == "S" and amp[1] > 1e-6]
            assert len(kept) >= 4
            print("case effect=dynamicfollower name=%s sr=%d n=%d params=%s level=%g pattern=%s "
                  "tol=%g" % (name, sr, n, ",".join("%d:%d" % kv for kv in [(1, 64), (6, 0)] + params),
                              level, pattern, 3e-7))
            for k, d1 in kept:
                print("L %d %.9g" % (k, d1))
                print("R %d %.9g" % (k, d1))

    # EQ: one band of type byte t (1 one-pole low-pass, 2 one-pole high-pass,
    # 3 two-pole low-pass, 4 two-pole high-pass), its frequency, Q and stage
    # bytes, and the volume byte.
    bands = [(1, 64, 64, 0), (2, 40, 64, 1), (3, 64, 64, 0), (3, 90, 100, 2), (4, 64, 30, 0),
             (4, 20, 64, 4), (3, 127, 64, 0)]
    for sr, _ in FORMATS:
        for t, fb, qb, sb in bands:
            for vol in (67, 127):
                freq = f32(600.0 * 30.0 ** ((fb - 64) / 64.0))
                q = f32(30.0 ** ((qb - 64) / 64.0))
                stages = min(sb, 4)
                sections = stages + 1
                qs = f32(q ** (1.0 / sections)) if (stages > 0 and q > 1) else q
                if t <= 2:
                    b, a = onepole("lp" if t == 1 else "hp", freq, sr)
                else:
                    c = biquad("lp" if t == 3 else "hp", freq, qs, sr)
                    if c is None:
                        c = ([1.0], [1.0]) if t == 3 else ([0.0], [1.0])
                    b, a = c
                g = f32(10.0 * 0.005 ** (1.0 - vol / 127.0))
                for hz in (50.0, 200.0, 700.0, 2000.0, 4500.0, 9000.0, 15000.0):
                    if hz >= sr / 2:
                        continue
                    _, h = freqz(b, a, worN=[2 * math.pi * hz / sr])
                    mag = abs(h[0]) ** sections
                    if mag < 1e-3:
                        continue  # too deep for the float response to hold 0.01 dB
                    db = 20 * math.log10(mag * float(g))
                    print("eq sr=%d type=%d freq=%d q=%d stages=%d volume=%d hz=%g db=%.6f" %
                          (sr, t, fb, qb, sb, vol, hz, db))


if __name__ == "__main__":
    printinto("effects_filters_reference.txt", main)
