#!/usr/bin/python3
"""Writes the controller fixtures: setter factors and portamento starts.

Each expectation is worked from the closed formulas of the controller
mappings, in double precision, rounded to float32 wherever the controller
keeps a float (the stored factor, the linear curves' slope, the glide time
between its steps, the frequency ratios).
Run: /usr/bin/python3 tests/data/controller_gen.py [FOLDER]
(writes controller_setters.txt and controller_portamento.txt into FOLDER, by
default the folder of this script)
"""

import numpy as np
from fixtureout import outfile

SAMPLE_RATE = 44100
SOUND_BUFFER_SIZE = 256

f32 = np.float32


def fmt(x):
    return "%.9g" % float(x)


# ---- setters -------------------------------------------------------------
# Columns: setter receive depth exponential bendrange value expected.
# Settings a setter does not read are written as their defaults.


def pitchwheel(rc, d, ex, bend, v):
    f = f32(v / 8192)
    return f32(2.0 ** (float(f) * bend / 1200))


def expression(rc, d, ex, bend, v):
    return f32(v / 127 if rc else 1.0)


def panning(rc, d, ex, bend, v):
    return f32((v / 128 - 0.5) * d / 64)


def filtercutoff(rc, d, ex, bend, v):
    return f32((v - 64) * d / 4096 * 3.321928)


def filterq(rc, d, ex, bend, v):
    return f32(30.0 ** ((v - 64) / 64 * d / 64))


def bandwidth(rc, d, ex, bend, v):
    if ex:
        return f32(25.0 ** ((v - 64) / 64 * d / 64))
    k = float(f32(25.0 ** ((d / 127) ** 1.5) - 1))
    if v < 64 and d >= 64:
        k = 1.0
    return f32(max((v / 64 - 1) * k + 1, 0.01))


def modwheel(rc, d, ex, bend, v):
    if ex:
        return f32(25.0 ** ((v - 64) / 64 * d / 80))
    k = float(f32(25.0 ** (2 * (d / 127) ** 1.5) / 25))
    if v < 64 and d >= 64:
        k = 1.0
    return f32(max((v / 64 - 1) * k + 1, 0.0))


def fmamp(rc, d, ex, bend, v):
    return f32(v / 127 if rc else 1.0)


def volume(rc, d, ex, bend, v):
    return f32(0.1 ** (2 * (127 - v) / 127) if rc else 1.0)


def sustain(rc, d, ex, bend, v):
    return 1 if (rc and v > 63) else 0


def portamento(rc, d, ex, bend, v):
    # Pportamento after the call, starting from its default 0.
    return (1 if v > 63 else 0) if rc else 0


def resonancecenter(rc, d, ex, bend, v):
    return f32(3.0 ** ((v - 64) / 64 * d / 64))


def resonancebandwidth(rc, d, ex, bend, v):
    return f32(1.5 ** ((v - 64) / 64 * d / 127))


def setter_cases():
    c = []
    for bend in (200, 1200, -6400, 0):
        for v in (8192, -8192, 0, 4096, -100):
            c.append(("pitchwheel", 1, 64, 0, bend, v))
    for rc in (1, 0):
        for v in (0, 64, 127):
            c.append(("expression", rc, 64, 0, 200, v))
            c.append(("fmamp", rc, 64, 0, 200, v))
        for v in (0, 96, 127):
            c.append(("volume", rc, 64, 0, 200, v))
        for v in (0, 63, 64, 127):
            c.append(("sustain", rc, 64, 0, 200, v))
            c.append(("portamento", rc, 64, 0, 200, v))
    for d in (64, 0, 127):
        for v in (0, 64, 127):
            c.append(("panning", 1, d, 0, 200, v))
            c.append(("filtercutoff", 1, d, 0, 200, v))
            c.append(("resonancecenter", 1, d, 0, 200, v))
            c.append(("resonancebandwidth", 1, d, 0, 200, v))
    for d in (64, 127, 30):
        for v in (0, 100, 127):
            c.append(("filterq", 1, d, 0, 200, v))
    for ex in (0, 1):
        for d in (64, 0, 30, 80, 127):
            for v in (0, 32, 64, 100, 127):
                c.append(("bandwidth", 1, d, ex, 200, v))
                c.append(("modwheel", 1, d, ex, 200, v))
    return c


# ---- portamento start ----------------------------------------------------
# Columns: on time stretch thresh type prop proprate propdepth old new legato
# running -> result step startratio freqratio. Every case starts from a new
# controller (step 0, start ratio 1, ratio 1) with the given settings.


def semitones(n):
    return f32(440.0 * 2.0 ** (n / 12))


def startportamento(on, ptime, s, th, ty, prop, rate, depth, old, new, legato, running):
    step, startratio, freqratio = f32(0), f32(1), f32(1)
    rest = (step, startratio, freqratio)
    if legato == 0 and running:
        return (0,) + rest
    if not on:
        return (0,) + rest
    time = f32(100.0 ** (ptime / 127) / 50)
    if prop:
        ratio = old / new if old > new else new / old  # float32 division
        time = f32(float(time) * (float(ratio) / (rate / 127 * 3 + 0.05))
                   ** (depth / 127 * 1.6 + 0.2))
    if s >= 64 and old > new:
        if s == 127:
            return (0,) + rest
        time = f32(float(time) * 0.1 ** ((s - 64) / 63))
    if s < 64 and old < new:
        if s == 0:
            return (0,) + rest
        time = f32(float(time) * 0.1 ** ((64 - s) / 64))
    step = f32(SOUND_BUFFER_SIZE / (float(time) * SAMPLE_RATE))
    startratio = old / new
    r = startratio if startratio > 1 else f32(1) / startratio
    t = f32(2.0 ** (th / 12))
    if ty == 0 and float(r) - 0.00001 > float(t):
        return (0, step, startratio, freqratio)
    if ty == 1 and float(r) + 0.00001 < float(t):
        return (0, step, startratio, freqratio)
    return (1, step, startratio, startratio)


def portamento_cases():
    a, up, down = semitones(0), semitones(12), semitones(-12)
    c = []
    # time: 0.02 s at 0, 2 s at 127, both directions
    for ptime in (0, 64, 127):
        c.append((1, ptime, 64, 3, 1, 0, 80, 90, a, up, 0, 0))
        c.append((1, ptime, 64, 3, 1, 0, 80, 90, up, a, 0, 0))
    # up/down stretch
    for s in (127, 100, 65, 64, 63, 20, 1, 0):
        c.append((1, 64, s, 3, 1, 0, 80, 90, up, a, 0, 0))
        c.append((1, 64, s, 3, 1, 0, 80, 90, a, up, 0, 0))
    # threshold: type 1 glides from the threshold on, type 0 up to it
    for ty in (1, 0, 2):
        for n in (1, 2, 3, 4, -2, -3, -4):
            c.append((1, 64, 64, 3, ty, 0, 80, 90, a, semitones(n), 0, 0))
    c.append((1, 64, 64, 0, 0, 0, 80, 90, a, a, 0, 0))
    c.append((1, 64, 64, 0, 1, 0, 80, 90, a, a, 0, 0))
    c.append((1, 64, 64, 12, 0, 0, 80, 90, a, up, 0, 0))
    c.append((1, 64, 64, 127, 1, 0, 80, 90, a, up, 0, 0))
    # proportional time
    for rate, depth in ((80, 90), (0, 0), (127, 127), (10, 64)):
        c.append((1, 64, 64, 3, 1, 1, rate, depth, a, up, 0, 0))
        c.append((1, 64, 64, 3, 1, 1, rate, depth, up, semitones(-24), 0, 0))
        c.append((1, 30, 90, 3, 1, 1, rate, depth, semitones(7), down, 0, 0))
    # switched off; a glide already running; legato continues it
    c.append((0, 64, 64, 3, 1, 0, 80, 90, a, up, 0, 0))
    c.append((1, 64, 64, 3, 1, 0, 80, 90, a, up, 0, 1))
    c.append((1, 64, 64, 3, 1, 0, 80, 90, a, up, 1, 1))
    c.append((1, 64, 64, 3, 1, 0, 80, 90, a, up, 1, 0))
    return c


def main():
    header = "# Generated by tests/data/controller_gen.py; do not edit.\n"
    with open(outfile("controller_setters.txt"), "w") as out:
        out.write(header)
        out.write("# setter receive depth exponential bendrange value expected\n")
        for name, rc, d, ex, bend, v in setter_cases():
            expected = globals()[name](rc, d, ex, bend, v)
            out.write("%s %d %d %d %d %d %s\n" % (name, rc, d, ex, bend, v, fmt(expected)))
    with open(outfile("controller_portamento.txt"), "w") as out:
        out.write(header)
        out.write("# SAMPLE_RATE %d SOUND_BUFFER_SIZE %d\n" % (SAMPLE_RATE, SOUND_BUFFER_SIZE))
        out.write("# on time stretch thresh type prop proprate propdepth old new legato running"
                  " result step startratio freqratio\n")
        for case in portamento_cases():
            result = startportamento(*case)
            on, ptime, s, th, ty, prop, rate, depth, old, new, legato, running = case
            out.write("%d %d %d %d %d %d %d %d %s %s %d %d %d %s %s %s\n" % (
                on, ptime, s, th, ty, prop, rate, depth, fmt(old), fmt(new), legato, running,
                result[0], fmt(result[1]), fmt(result[2]), fmt(result[3])))


if __name__ == "__main__":
    main()
