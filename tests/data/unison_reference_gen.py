#!/usr/bin/python3
"""Writes unison_reference.txt: output samples of the unison delay stage for a
few settings, from a model of its algorithm written here with numpy.

The voice state (phase, step, relative depth, delays) and the per-sample
arithmetic are kept in single precision, as the stage keeps them, so the
voices bounce at the same updates; rand() is the C library's, seeded as the
test seeds it. The stage is built as Unison(period, seconds), then given the
voice count, the base frequency and the bandwidth, in this order.
Run: /usr/bin/python3 tests/data/unison_reference_gen.py [FOLDER]
(writes unison_reference.txt into FOLDER, by default the folder of this script)
"""
import ctypes
import math

import numpy as np
from fixtureout import printinto

f32 = np.float32
libc = ctypes.CDLL("libc.so.6")


def rnd():
    return libc.rand() / 2147483648.0


class Stage:
    def __init__(self, sr, period, seconds, lengthchange=0):
        self.sr = sr
        self.period = max(period, 1)
        length = f32(f32(sr) * f32(seconds)) + f32(1)
        self.m = (int(length) if length >= 10 else 10) + lengthchange
        self.line = np.zeros(self.m, dtype=np.float32)
        self.basefreq = f32(1)
        self.cents = f32(10)
        self.counter = 0
        self.wpos = 0
        self.voices = []
        self.setvoicecount(1)

    def setvoicecount(self, n):
        n = n if n > 0 else 1
        self.voices = []
        for _ in range(n):
            self.voices.append({"pos": f32(rnd() * 1.8 - 0.9), "step": f32(0), "amp": f32(1),
                                "dfrom": f32(0), "dto": f32(0)})
        self.first = True
        self.recompute()

    def setbasefrequency(self, f):
        self.basefreq = f32(f)
        self.recompute()

    def setbandwidth(self, c):
        self.cents = f32(min(max(c, 0.0), 1200.0))
        self.recompute()

    def recompute(self):
        u = f32(self.sr) / f32(self.period)
        for v in self.voices:
            b = f32(2.0 ** (rnd() * 2.0 - 1.0))
            v["amp"] = b
            v["step"] = f32(4) / (u * (b / self.basefreq))
            if rnd() < 0.5:
                v["step"] = -v["step"]
        depth = f32(0.125 * (2.0 ** (float(self.cents) / 1200.0) - 1.0) * self.sr
                    / float(self.basefreq))
        # Every read stays a sample inside the line, at twice the relative depth too.
        self.depth = min(max(depth, f32(0)), f32((self.m - 3) * 0.5))
        self.advance()

    def advance(self):
        for v in self.voices:
            p = v["pos"] + v["step"]
            if p <= -1:
                p, v["step"], value = f32(-1), -v["step"], f32(0)
            elif p >= 1:
                p, v["step"], value = f32(1), -v["step"], f32(1)
            else:
                # Near the ends the branch decides the trajectory: stay clear of ties.
                assert abs(abs(p) - 1) > 1e-5
                value = ((p - p * p * p / f32(3)) * f32(1.5) + f32(1)) * f32(0.5)
            d = f32(1) + self.depth * value * v["amp"]
            if self.first:
                v["dfrom"] = d
            else:
                v["dfrom"] = v["dto"]
            v["dto"] = d
            v["pos"] = p
        self.first = False

    def process(self, block):
        out = np.zeros(len(block), dtype=np.float32)
        gain = f32(1.0 / math.sqrt(len(self.voices)))
        dx = f32(1) / f32(self.period)
        x = f32(self.counter) / f32(self.period)
        m = self.m
        for i, s in enumerate(block):
            if self.counter >= self.period:
                self.advance()
                self.counter = 0
                x = f32(0)
            else:
                self.counter += 1
            x = x + dx
            total = f32(0)
            for k, v in enumerate(self.voices):
                delay = v["dfrom"] * (f32(1) - x) + v["dto"] * x
                pos = f32(self.wpos + m - 1) - delay
                j = math.floor(pos)
                f = pos - f32(j)
                c = (f32(1) - f) * self.line[j % m] + f * self.line[(j + 1) % m]
                total = total - c if k & 1 else total + c
            out[i] = gain * total
            self.line[self.wpos] = s
            self.wpos = (self.wpos + 1) % m
        return out


def signal(kind, n):
    i = np.arange(n, dtype=np.float64)
    if kind == "ramp":
        return (i + 1).astype(np.float32)
    return (np.sin(0.1 * i) + 0.5 * np.cos(0.37 * i)).astype(np.float32)


def render(c, lengthchange=0):
    libc.srand(c["seed"])
    st = Stage(c["sr"], c["period"], c["seconds"], lengthchange)
    st.setvoicecount(c["voices"])
    st.setbasefrequency(c["basefreq"])
    st.setbandwidth(c["bandwidth"])
    sig = signal(c["input"], c["samples"])
    out = []
    for start in range(0, c["samples"], c["block"]):
        out.extend(st.process(sig[start:start + c["block"]]))
    return st, np.array(out, dtype=np.float32)


CASES = [
    # The shortest line, its depth clamped.
    dict(name="shortline", sr=44100, period=4, seconds=0.0, voices=3, basefreq=100.0,
         bandwidth=1200.0, seed=7, input="sine", block=64, samples=3000, first=0, every=1,
         tol=2e-5),
    # A two-second line, its depth clamped; a ramp input shows each delay directly.
    dict(name="twoseconds", sr=44100, period=4, seconds=2.0, voices=1, basefreq=0.01,
         bandwidth=1200.0, seed=11, input="ramp", block=256, samples=180000, first=100000,
         every=101, tol=0.02),
    # The reverb's stage: 50 voices, period 256/4 + 1, base frequency 1.
    dict(name="reverb", sr=44100, period=65, seconds=2.0, voices=50, basefreq=1.0,
         bandwidth=(30 / 127) ** 2 * 200, seed=3, input="sine", block=256, samples=4096, first=0,
         every=4, tol=2e-5),
]


def main():
    print("# Generated by tests/data/unison_reference_gen.py; do not edit.")
    for c in CASES:
        st, out = render(c)
        print("case " + " ".join("%s=%s" % (k, repr(v) if isinstance(v, float) else v)
                                 for k, v in c.items()))
        print("# line of %d samples, depth %.9g samples" % (st.m, st.depth))
        picked = range(c["first"], c["samples"], c["every"])
        for i in picked:
            print(i, "%.9g" % out[i])
        # The recorded samples tell this line length from its neighbours (the
        # reverb's reads never reach the end of its line).
        for change in (-1, 1):
            _, other = render(c, change)
            if c["name"] != "reverb":
                assert max(abs(float(out[i]) - float(other[i])) for i in picked) > 10 * c["tol"]


if __name__ == "__main__":
    printinto("unison_reference.txt", main)
