#!/usr/bin/python3
"""Writes envelope_cases.txt: block values of running envelopes with odd point lists.

An envelope model written from the rules of the envelope generator, with
numpy scalars cast at every step to the engine's precision: durations, values
and the dB conversions in float64 and stored as float32; the walk (t, its
steps, the interpolation) in float32. Point indices outside the 40 entries
(a points count of 0, a sustain point of 38 or more) read the nearest entry,
which is the engine's choice for those stored files.

The cases are free-mode lists (the point bytes are used as stored): points
counts of 0, 1, 2 and 40, sustain points of 0 (none), 38, 39, 40 and 127,
with and without forced release, dB and linear amplitude and the other
kinds, released at a given block or never. A two-point dB list shows its
attack reaching the stored third entry.

Run: /usr/bin/python3 tests/data/envelope_cases_gen.py [FOLDER]
(writes envelope_cases.txt into FOLDER, by default the folder of this script)
"""

import math

import numpy as np
from fixtureout import printinto

F = np.float32
D = np.float64
POINTS = 40


def pointms(code):
    return F((2.0 ** (code / 127.0 * 12.0) - 1.0) * 10.0)


def value(mode, v):
    if mode == 2:
        return F(-40.0 * (1.0 - v / 127.0))
    if mode == 3:
        c = (2.0 ** (6.0 * abs(v - 64) / 64.0) - 1.0) * 100.0
        return F(-c if v < 64 else c)
    if mode == 4:
        return F((v - 64.0) / 64.0 * 6.0)
    if mode == 5:
        return F((v - 64.0) / 64.0 * 10.0)
    return F(v / 127.0)


def dbtoamp(x):
    return F(math.exp(D(x) * 2.302585093 / 20.0))


def entry(i):
    return min(max(i, 0), POINTS - 1)


class Envelope:
    def __init__(self, kind, linear, points, sustain, forced, stretch, basefreq, rate, buf, vals,
                 dts):
        self.points = min(points, POINTS)
        self.sustain = -1 if sustain == 0 else sustain
        self.forced = forced
        self.stretch = F((440.0 / basefreq) ** (stretch / 64.0))
        self.linear = linear
        if kind in (1, 2):
            mode = 1 if linear else 2
        elif kind in (3, 4, 5):
            mode = kind
        else:
            mode = 1
        block = F(F(buf) / F(rate))
        self.dt = []
        self.val = []
        for i in range(POINTS):
            d = F(D(pointms(dts[i])) / 1000.0 * D(self.stretch))
            self.dt.append(F(block / d) if block < d else F(2.0))
            self.val.append(value(mode, vals[i]))
        self.inct = self.dt[1]
        self.dt[0] = F(1.0)
        self.cp = 1
        self.finished = False
        self.released = False
        self.t = F(0.0)
        self.last = F(0.0)

    def v(self, i):
        return self.val[entry(i)]

    def step(self, i):
        return self.dt[entry(i)]

    def release(self):
        if self.released:
            return
        self.released = True
        if self.forced:
            self.t = F(0.0)

    def nextvalue(self):
        if self.finished:
            self.last = self.v(self.points - 1)
            return self.last
        if not self.released and self.cp == self.sustain + 1:
            self.last = self.v(self.sustain)
            return self.last
        if self.released and self.forced:
            r = self.points - 1 if self.sustain < 0 else self.sustain + 1
            if self.step(r) < F(1e-8):
                out = self.v(r)
            else:
                out = F(self.last + F(F(self.v(r) - self.last) * self.t))
            self.t = F(self.t + F(self.step(r) * self.stretch))
            if self.t >= F(1.0):
                self.cp = self.sustain + 2
                self.forced = 0
                self.t = F(0.0)
                self.inct = self.step(self.cp)
                if self.cp >= self.points or self.sustain < 0:
                    self.finished = True
            return out
        if self.t >= F(1.0):
            out = self.v(self.cp)
        else:
            a = self.v(self.cp - 1)
            out = F(a + F(F(self.v(self.cp) - a) * self.t))
        self.t = F(self.t + self.inct)
        if self.t >= F(1.0):
            if self.cp < self.points - 1:
                self.cp += 1
            else:
                self.finished = True
            self.t = F(0.0)
            self.inct = self.step(self.cp)
        self.last = out
        return out

    def nextamplitude(self):
        if self.linear:
            return self.nextvalue()
        if self.cp == 1 and not self.finished and not (self.released and self.forced):
            a = dbtoamp(self.v(0))
            b = dbtoamp(self.v(1))
            out = F(a + F(F(b - a) * self.t))
            self.t = F(self.t + self.inct)
            if self.t >= F(1.0):
                self.t = F(0.0)
                self.inct = self.step(2)
                self.cp = 2
                out = b
            self.last = F(20.0 * math.log10(D(out))) if out > F(0.001) else F(-40.0)
            return out
        return dbtoamp(self.nextvalue())


def fill(prefix, rest):
    return (prefix + [rest] * POINTS)[:POINTS]


# name, kind, linear, points, sustain, forced, stretch, basefreq, rate, buf, release block
# (-1 never), method, blocks, values, durations
CASES = [
    ("nopoints_db", 2, 0, 0, 0, 0, 0, 440.0, 44100, 256, -1, "amplitude", 6,
     fill([0, 127, 64], 30), fill([0, 20, 30], 40)),
    ("nopoints_forced", 2, 0, 0, 2, 1, 64, 220.0, 11025, 256, 1, "amplitude", 8,
     fill([10, 100, 90], 5), fill([0, 40, 40], 40)),
    ("onepoint_linear", 1, 1, 1, 1, 0, 0, 440.0, 48000, 64, 3, "amplitude", 6,
     fill([90, 20], 7), fill([0, 50], 50)),
    ("sustain38_forced", 2, 0, 3, 38, 1, 0, 440.0, 44100, 256, 3, "amplitude", 12,
     fill([0, 127, 100, 0], 77), fill([0, 30, 40, 50], 45)),
    ("sustain39_forced", 2, 1, 5, 39, 1, 64, 880.0, 11025, 256, 2, "amplitude", 10,
     fill([0, 127, 90, 60, 0], 33), fill([0, 20, 30, 40, 45], 55)),
    ("sustain40_forced", 2, 0, 40, 40, 1, 0, 440.0, 48000, 64, 4, "amplitude", 12,
     [(i * 37) % 128 for i in range(POINTS)], [(i * 11) % 60 for i in range(POINTS)]),
    ("sustain127_forced", 3, 0, 5, 127, 1, 0, 440.0, 44100, 256, 4, "value", 10,
     fill([0, 127, 64, 20, 100], 70), fill([0, 10, 20, 30, 40], 25)),
    ("sustain127_free", 4, 0, 4, 127, 0, 0, 440.0, 44100, 256, 2, "value", 14,
     fill([64, 127, 0, 64], 90), fill([0, 40, 45, 50], 35)),
    ("sustain38_walk", 5, 0, 40, 38, 0, 0, 440.0, 11025, 256, 8, "value", 60,
     [(i * 53) % 128 for i in range(POINTS)], [(i * 7) % 30 for i in range(POINTS)]),
    ("forty_points_db", 1, 0, 40, 0, 0, 30, 330.0, 44100, 256, -1, "amplitude", 50,
     [(i * 29) % 128 for i in range(POINTS)], [(i * 5) % 25 for i in range(POINTS)]),
    # Two points in dB: the attack ends at point 2 and the walk reads the
    # stored third entry (value 0, time code 40) before it finishes.
    ("twopoints_third_entry", 2, 0, 2, 0, 0, 0, 440.0, 44100, 256, -1, "amplitude", 40,
     fill([0, 127, 0], 50), fill([0, 30, 40], 30)),
    # No sustain, forced release in the attack: finished with point 1 current.
    ("nosustain_forced_attack", 2, 0, 4, 0, 1, 0, 440.0, 44100, 256, 2, "amplitude", 12,
     fill([0, 127, 100, 0], 0), fill([0, 60, 40, 20], 40)),
]


def main():
    print("# Generated by tests/data/envelope_cases_gen.py; do not edit.")
    print("# case: name kind linear points sustain forced stretch basefreq rate buffer"
          " release method blocks")
    print("# then the 40 value bytes, the 40 duration bytes and the block values (%.9g).")
    for (name, kind, linear, points, sustain, forced, stretch, basefreq, rate, buf, release,
         method, blocks, vals, dts) in CASES:
        env = Envelope(kind, linear, points, sustain, forced, stretch, basefreq, rate, buf, vals,
                       dts)
        out = []
        for b in range(blocks):
            if b == release:
                env.release()
            out.append(env.nextamplitude() if method == "amplitude" else env.nextvalue())
        print("case %s %d %d %d %d %d %d %.9g %d %d %d %s %d" %
              (name, kind, linear, points, sustain, forced, stretch, basefreq, rate, buf, release,
               method, blocks))
        print("val " + " ".join(str(v) for v in vals))
        print("dt " + " ".join(str(v) for v in dts))
        print("expect " + " ".join("%.9g" % v for v in out))


if __name__ == "__main__":
    printinto("envelope_cases.txt", main)
