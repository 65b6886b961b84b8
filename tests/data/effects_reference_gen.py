#!/usr/bin/python3
"""Writes effects_reference.txt: impulse and pulse responses of the echo, the
chorus, the phaser (both modes), the alienwah and the reverb, each written as
the linear filter it becomes once its sweep is held still (the reverb has
none), and run through scipy's lfilter.

Each case holds the LFO still (rate byte 0) or makes it irrelevant (depth 0),
and lets the effect run a few silent blocks first, so the sweep's glide from
the previous block and the echo's delay glide have settled. What is kept in
single precision by the effects (the parameter values, the LFO values, the
sweep coefficients) is rounded to float32 here too; the filtering itself is
double precision, and the tolerances say how far single precision may drift.

Each "case" line names the effect, the audio format, the parameters set in
order after construction, the silent blocks, the input pulse and the
tolerance; then "L index value" and "R index value" lines give output samples
counted from the pulse.
Run: /usr/bin/python3 tests/data/effects_reference_gen.py [FOLDER]
(writes effects_reference.txt into FOLDER, by default the folder of this script)
"""
import math

import numpy as np
from scipy.signal import lfilter
from fixtureout import printinto

f32 = np.float32
PI = 3.1415926536
FORMATS = [(11025, 256), (44100, 256), (48000, 64)]


def byte127(v):
    return f32(v / 127.0)


def pulse(kind, amplitude, length):
    x = np.zeros(length)
    if kind == "impulse":
        x[0] = amplitude
    else:
        # A raised-cosine pulse of 32 samples: smooth enough that the
        # chorus's float position arithmetic barely shows.
        for i in range(33):
            x[i] = float(f32(amplitude * (0.5 - 0.5 * math.cos(2.0 * math.pi * i / 32.0))))
    return x


def lfo(params, phase):
    """The LFO value of a still LFO (amplitude 1) at a phase."""
    shape = min(params.get(4, 0), 1)
    x = f32(phase)
    if shape == 1:
        if x <= 0.25:
            v = f32(4) * x
        elif x < 0.75:
            v = f32(2) - f32(4) * x
        else:
            v = f32(4) * x - f32(4)
    else:
        v = f32(math.cos(2.0 * PI * float(x)))
    return (v + f32(1)) * f32(0.5)


def lfovalues(params, left=0.0):
    right = f32(math.fmod(float(left) + (params[5] - 64) / 127.0 + 1.0, 1.0))
    return lfo(params, left), lfo(params, right)


def chorusphase(sr, n):
    """The chorus reads its LFO once when built, at the rate of its preset 0
    (byte 50): the left phase a still LFO keeps afterwards."""
    rate = f32((2.0 ** (50 / 127.0 * 10.0) - 1.0) * 0.03)
    return abs(rate) * f32(n) / f32(sr)


def glide(target, samples):
    d = 1
    for _ in range(samples):
        d = (target + 15 * d) // 16
    assert (target + 15 * d) // 16 == d, "the delay has not settled"
    return d


def echo(c, xl, xr):
    sr, p = c["sr"], c["params"]
    pan = f32((p[1] + 0.5) / 127.0)
    delay = f32(p[2] / 127.0 * 1.5)
    t = (2.0 ** (abs(p[3] - 64) / 64.0 * 9.0) - 1.0) / 1000.0
    offset = f32(-t if p[3] < 64 else t)
    feedback = f32(p[5] / 128.0)
    damping = f32(1.0 - p[6] / 127.0)
    assert p[4] == 0, "the sides are independent only without cross-mix"
    out = []
    for x, gain, seconds in ((xl, pan, delay - offset), (xr, f32(1) - pan, delay + offset)):
        target = max(int(f32(seconds) * f32(sr)), 1)
        d = glide(target, c["warmup"] * c["n"])
        # w[n] = damping (gain x[n] - feedback w[n-d]) + (1 - damping) w[n-1]; y = 2 w[n-d]
        b = np.zeros(d + 1)
        b[d] = 2.0 * float(damping) * float(gain)
        a = np.zeros(d + 1)
        a[0] = 1.0
        a[1] -= 1.0 - float(damping)
        a[d] += float(damping) * float(feedback)
        out.append(lfilter(b, a, x))
    return out


def chorus(c, xl, xr):
    sr, p = c["sr"], c["params"]
    assert (p[6] == 0 or p[2] == 0) and p[9] == 0, \
        "depth 0 or a still LFO holds the delay; no cross-mix"
    pan = byte127(p[1])
    feedback = f32((p[8] - 64.0) / 64.1)
    depth = f32((8.0 ** (p[6] / 127.0 * 2.0) - 1.0) / 1000.0)
    delay = f32((10.0 ** (p[7] / 127.0 * 2.0) - 1.0) / 1000.0)
    sign = -1.0 if p.get(11, 0) else 1.0
    out = []
    # Without depth the LFO values do not count.
    values = lfovalues(p, chorusphase(sr, c["n"])) if p[6] else (f32(0), f32(0))
    for x, gain, v in zip((xl, xr), (pan, f32(1) - pan), values):
        d = f32(0) if p.get(10, 0) else (v * depth + delay) * f32(sr)
        whole = int(math.floor(d))
        frac = float(d) - whole
        # Read at d + 1 samples behind the write, between two line samples.
        tap = np.zeros(whole + 3)
        tap[whole + 1] = 1.0 - frac
        tap[whole + 2] = frac
        a = -float(feedback) * tap
        a[0] = 1.0
        out.append(sign * float(gain) * lfilter(tap, a, x))
    return out


def polypower(base, k):
    out = np.array([1.0])
    for _ in range(k):
        out = np.convolve(out, base)
    return out


def phasernormal(c, xl, xr):
    p = c["params"]
    assert p[9] == 0, "no cross-mix"
    pan = byte127(p[1])
    depth = byte127(p[6])
    phase = byte127(p[11])
    feedback = f32((p[7] - 64.0) / 64.2)
    sections = 2 * min(p[8], 12)
    out = []
    for x, gain, v in zip((xl, xr), (pan, f32(1) - pan), lfovalues(p)):
        shaped = (math.exp(float(v) * 2.0) - 1.0) / (math.exp(2.0) - 1.0)
        g = float(f32(1.0 - phase * (1.0 - depth) - depth * (1.0 - phase) * shaped))
        g = min(max(g, float(f32(1e-5))), float(f32(0.99999)))
        # (z^-1 - g)/(1 - g z^-1) per section; the output fed back a sample late.
        num = polypower(np.array([-g, 1.0]), sections)
        den = polypower(np.array([1.0, -g]), sections)
        a = np.zeros(len(num) + 1)
        a[: len(den)] += den
        a[1:] -= float(feedback) * num
        y = lfilter(float(gain) * num, a, x)
        out.append(-y if p.get(10, 0) else y)
    return out


OFFSETS = [-0.2509303, 0.9408924, 0.998, -0.3486182, -0.2762545, -0.5215785,
           0.2509303, -0.9408924, -0.998, 0.3486182, 0.2762545, 0.5215785]


def phaseranalog(c, xl, xr):
    sr, p = c["sr"], c["params"]
    assert p.get(13, 0) == 0 and p.get(4, 0) != 2, "no distortion, no barber pole"
    pan = byte127(p[1])
    depth = byte127(p[6])
    width = byte127(p[11])
    offset = byte127(p[9])
    feedback = f32((p[7] - 64.0) / 64.2)
    stages = min(p[8], 12)
    resmin = f32(625)
    resratio = resmin / f32(22000)
    capfactor = f32(2) * f32(sr) * f32(5e-8)
    out = []
    a_, b_ = lfovalues(p)
    for x, gain, g in ((xl, pan, width * a_ + (depth - f32(0.5))),
                       (xr, f32(1) - pan, (depth - f32(0.5)) + width * b_)):
        g = min(max(g, f32(1e-5)), f32(0.99999))
        if p.get(12, 0):
            g = g * g
        g = np.sqrt(f32(1) - g)
        first = [np.array([1.0]), np.array([1.0])]
        later = [np.array([1.0]), np.array([1.0])]
        for j in range(stages):
            mismatch = f32(1) + offset * f32(OFFSETS[j])
            b = (f32(1) + mismatch * resratio - g) / (mismatch * resmin)
            k = float((capfactor - b) / (b + capfactor))
            # y[n] = k x[n] + k y[n-1] - x[n-1]
            part = first if j < 2 else later
            part[0] = np.convolve(part[0], [k, -1.0])
            part[1] = np.convolve(part[1], [1.0, -k])
        b = float(gain) * np.convolve(first[0], later[0])
        if stages >= 2:
            # The output, a sample late and scaled, joins after the second stage.
            nl, dl = later
            loop = np.zeros(max(len(dl), len(nl) + 1))
            loop[: len(dl)] += dl
            loop[1: len(nl) + 1] -= float(feedback) * nl
            a = np.convolve(first[1], loop)
        else:
            a = first[1]
        y = lfilter(b, a, x)
        out.append(-y if p.get(10, 0) else y)
    return out


def alienwah(c, xl, xr):
    p = c["params"]
    assert p[9] == 0, "no cross-mix"
    pan = byte127(p[1])
    depth = byte127(p[6])
    phase = f32((p[10] - 64.0) / 64.0 * PI)
    v = p[7]
    f = max(math.sqrt(abs((v - 64.0) / 64.1)), 0.4)
    feedback = f32(-f if v < 64 else f)
    taps = max(min(p[8], 100), 1)
    gain = (f32(1) - abs(feedback)) * (f32(1) - pan)
    out = []
    for x, value in zip((xl, xr), lfovalues(p)):
        angle = float(value) * 2.0 * PI * float(depth) + float(phase)
        coef = complex(float(f32(feedback * math.cos(angle))), float(f32(feedback * math.sin(angle))))
        # z[n] = coef z[n - taps] + gain x[n]; the output is the real part, scaled.
        a = np.zeros(taps + 1, dtype=complex)
        a[0] = 1.0
        a[taps] = -coef
        z = lfilter([float(gain)], a, x.astype(complex))
        out.append(z.real * 10.0 * float(feedback + f32(0.1)))
    return out


REVERB_COMBS = [1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617]
REVERB_ALLPASSES = [225, 341, 441, 556]


def reverblengths(sr, p):
    """Comb and all-pass lengths of the fixed-length type at a room size."""
    v = p[11]
    x = 0.0 if v == 0 else (v - 64) / 64.0
    if x > 0:
        x *= 2.0
    room = f32(10.0 ** x)

    def scaled(base, right):
        l = base * float(room)
        if right:
            l += 23
        l = l * sr / 44100.0
        return 10 if l < 10 else int(l)

    combs = [scaled(REVERB_COMBS[i % 8], i >= 8) for i in range(16)]
    allpasses = [scaled(REVERB_ALLPASSES[i % 4], i >= 4) for i in range(8)]
    return room, combs, allpasses


def reverb(c, xl, xr):
    """Fixed lengths, no pre-delay, no filters: the mono sum through eight
    damped combs in parallel and four all-passes in series per side."""
    sr, p = c["sr"], c["params"]
    assert p[3] == 0 and p[7] == 127 and p[8] == 0 and p[10] == 1, "bare combs of type 1"
    room, combs, allpasses = reverblengths(sr, p)
    t = 60.0 ** (p[2] / 127.0) - 0.97
    damping = f32(0) if p[9] <= 64 else f32(((p[9] - 64) / 64.1) ** 2)
    pan = byte127(p[1])
    gain = f32(0.125) * f32(math.sqrt(float(room)))
    x = (xl + xr) * 0.5
    out = []
    for side, share in ((0, pan), (1, f32(1) - pan)):
        y = np.zeros(len(x))
        for i in range(8 * side, 8 * side + 8):
            g = f32(-math.exp(combs[i] / sr * math.log(0.001) / t))
            fb = float(g * (f32(1) - damping))
            # y[n] = fb w[n-L] + damping y[n-1], w[n] = y[n] + x[n]
            b = np.zeros(combs[i] + 1)
            b[-1] = fb
            a = np.zeros(combs[i] + 1)
            a[0], a[1], a[-1] = 1.0, -float(damping), -fb
            y += lfilter(b, a, x)
        for i in range(4 * side, 4 * side + 4):
            # (z^-L - 0.7) / (1 - 0.7 z^-L)
            b = np.zeros(allpasses[i] + 1)
            b[0], b[-1] = -0.7, 1.0
            a = np.zeros(allpasses[i] + 1)
            a[0], a[-1] = 1.0, -0.7
            y = lfilter(b, a, y)
        # An insertion reverb doubles its output.
        out.append(float(f32(2) * (gain * share)) * y)
    return out


MODELS = {"echo": echo, "chorus": chorus, "phasernormal": phasernormal,
          "phaseranalog": phaseranalog, "alienwah": alienwah, "reverb": reverb}

CASES = [
    # Left delay shortened and right lengthened by the offset; damped feedback.
    dict(name="echo_damped", effect="echo", params={1: 40, 2: 10, 3: 100, 4: 0, 5: 80, 6: 60},
         warmupsamples=1024, input="impulse", amp=(1.0, 0.5), echoes=3, tol=2e-6),
    # Offset below 64 lengthens the left delay; light damping, strong feedback.
    dict(name="echo_offset", effect="echo", params={1: 90, 2: 5, 3: 20, 4: 0, 5: 120, 6: 10},
         warmupsamples=1024, input="impulse", amp=(0.5, 1.0), echoes=4, tol=2e-6),
    # A fractional delay with feedback; the sweep depth is 0.
    dict(name="chorus_fixed", effect="chorus",
         params={1: 40, 2: 20, 6: 0, 7: 40, 8: 100, 9: 0, 10: 0, 11: 0},
         warmupsamples=256, input="hann", amp=(1.0, 0.5), length=1500, tol=2e-4),
    dict(name="chorus_negative", effect="chorus",
         params={1: 100, 6: 0, 7: 21, 8: 10, 9: 0, 10: 0, 11: 1},
         warmupsamples=256, input="hann", amp=(0.5, 1.0), length=800, tol=2e-4),
    # A still LFO with depth: each side its own delay, by its phase.
    dict(name="chorus_stereo", effect="chorus",
         params={1: 50, 2: 0, 4: 0, 5: 100, 6: 50, 7: 30, 8: 90, 9: 0, 10: 0, 11: 0},
         warmupsamples=256, input="hann", amp=(1.0, 0.5), length=1000, tol=2e-4),
    # Zero delay: a one-sample feedback loop.
    dict(name="chorus_zerodelay", effect="chorus",
         params={1: 64, 6: 0, 7: 50, 8: 127, 9: 0, 10: 1, 11: 0},
         warmupsamples=256, input="impulse", amp=(1.0, 0.5), length=400, tol=1e-6),
    dict(name="phaser_normal", effect="phasernormal",
         params={14: 0, 1: 50, 2: 0, 4: 0, 5: 80, 6: 90, 7: 100, 8: 3, 9: 0, 10: 0, 11: 30},
         warmupsamples=256, input="impulse", amp=(1.0, 0.5), length=600, tol=1e-6),
    dict(name="phaser_normal_triangle", effect="phasernormal",
         params={14: 0, 1: 80, 2: 0, 4: 1, 5: 30, 6: 40, 7: 20, 8: 5, 9: 0, 10: 1, 11: 100},
         warmupsamples=256, input="impulse", amp=(0.5, 1.0), length=600, tol=1e-6),
    dict(name="phaser_analog", effect="phaseranalog",
         params={14: 1, 1: 70, 2: 0, 4: 1, 5: 100, 6: 70, 7: 30, 8: 4, 9: 50, 10: 0, 11: 60,
                 12: 1, 13: 0},
         warmupsamples=256, input="impulse", amp=(1.0, 0.5), length=600, tol=1e-6),
    dict(name="phaser_analog_six", effect="phaseranalog",
         params={14: 1, 1: 30, 2: 0, 4: 0, 5: 64, 6: 90, 7: 110, 8: 6, 9: 127, 10: 1, 11: 20,
                 12: 0, 13: 0},
         warmupsamples=256, input="impulse", amp=(0.5, 1.0), length=600, tol=1e-6),
    # One stage: the feedback never enters the chain.
    dict(name="phaser_analog_one", effect="phaseranalog",
         params={14: 1, 1: 64, 2: 0, 4: 0, 5: 96, 6: 100, 7: 127, 8: 1, 9: 10, 10: 0, 11: 110,
                 12: 0, 13: 0},
         warmupsamples=256, input="impulse", amp=(1.0, 0.5), length=300, tol=1e-6),
    dict(name="alienwah", effect="alienwah",
         params={1: 30, 2: 0, 4: 0, 5: 40, 6: 60, 7: 110, 8: 7, 9: 0, 10: 80},
         warmupsamples=256, input="impulse", amp=(1.0, 0.5), length=1200, tol=1e-6),
    dict(name="alienwah_negative", effect="alienwah",
         params={1: 64, 2: 0, 4: 1, 5: 100, 6: 100, 7: 5, 8: 1, 9: 0, 10: 20},
         warmupsamples=256, input="impulse", amp=(0.5, 1.0), length=600, tol=1e-6),
    # The reverb at neutral, small and large rooms, panned both ways; one
    # with damping in the combs. Bytes 3, 7, 8 and 10 make it bare combs of
    # fixed length; 11 comes after the others, as it rebuilds the lines.
    dict(name="reverb_bare", effect="reverb",
         params={1: 30, 2: 40, 3: 0, 4: 0, 7: 127, 8: 0, 9: 64, 10: 1, 11: 64},
         warmupsamples=0, input="impulse", amp=(1.0, 0.5), tol=1e-6),
    dict(name="reverb_small_damped", effect="reverb",
         params={1: 90, 2: 70, 3: 0, 4: 0, 7: 127, 8: 0, 9: 100, 10: 1, 11: 40},
         warmupsamples=0, input="impulse", amp=(1.0, 2.0), tol=1e-6),
    dict(name="reverb_large", effect="reverb",
         params={1: 80, 2: 30, 3: 0, 4: 0, 7: 127, 8: 0, 9: 64, 10: 1, 11: 72},
         warmupsamples=0, input="impulse", amp=(1.0, 1.0), tol=1e-6),
]


def picked(effect, y):
    """The echo: every sample that stands out of the silence and every 97th.
    The reverb: every 97th before its first output, then the first 64 samples
    and every 7th. The others: the first 128 samples and every 11th."""
    if effect == "echo":
        return [i for i in range(len(y)) if abs(y[i]) > 1e-6 or i % 97 == 0]
    if effect == "reverb":
        first = int(np.argmax(np.abs(y) > 0))
        return [i for i in range(len(y))
                if (i < first and i % 97 == 0) or (i >= first and (i < first + 64 or i % 7 == 0))]
    return [i for i in range(len(y)) if i < 128 or i % 11 == 0]


def main():
    print("# Generated by tests/data/effects_reference_gen.py; do not edit.")
    for case in CASES:
        for sr, n in FORMATS:
            c = dict(case, sr=sr, n=n)
            c["warmup"] = -(-case["warmupsamples"] // n)
            if c["effect"] == "echo":
                p = c["params"]
                longest = (p[2] / 127.0 * 1.5 +
                           (2.0 ** (abs(p[3] - 64) / 64.0 * 9.0) - 1.0) / 1000.0)
                length = int(longest * sr * c["echoes"]) + 64
            elif c["effect"] == "reverb":
                # Three trips round the longest comb, through the all-passes.
                length = 3 * max(reverblengths(sr, c["params"])[1])
            else:
                length = c["length"]
            xl = pulse(c["input"], c["amp"][0], length)
            xr = pulse(c["input"], c["amp"][1], length)
            yl, yr = MODELS[c["effect"]](c, xl, xr)
            assert np.max(np.abs(yl)) > 0.01 and np.max(np.abs(yr)) > 0.01
            params = ",".join("%d:%d" % kv for kv in c["params"].items())
            print("case name=%s effect=%s sr=%d n=%d warmup=%d length=%d input=%s inl=%r inr=%r "
                  "tol=%r params=%s" % (c["name"], c["effect"], sr, n, c["warmup"], length,
                                        c["input"], c["amp"][0], c["amp"][1], c["tol"], params))
            for side, y in (("L", yl), ("R", yr)):
                for i in picked(c["effect"], y):
                    print(side, i, "%.9g" % y[i])


if __name__ == "__main__":
    printinto("effects_reference.txt", main)
