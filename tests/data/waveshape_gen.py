#!/usr/bin/python3
"""Writes waveshape_cases.txt: expected outputs of the 14 waveshaping curves.

Each curve is evaluated here with numpy scalars, every step cast explicitly to
np.float32 or np.float64 to follow the engine's precision: drive products and
strength-times-sample products in float32; powers, trigonometry, exponentials,
additive constants and divisions by the normaliser in float64; every stored
value (strength, sample) narrowed to float32. The sigmoid of type 14 is taken
in a form that does not cancel, so its values do not hang on the last bit of
an exponential, and the few inputs where the engine's own form cancels are
left out (see SIGMOID_MIN_T).

Run: /usr/bin/python3 tests/data/waveshape_gen.py [FOLDER]
(writes waveshape_cases.txt into FOLDER, by default the folder of this script)
"""


import numpy as np
from fixtureout import outfile

F = np.float32
D = np.float64


def sigmoid(t):
    """0.5 - 1/(e^t + 1) in float64, written as tanh(t/2)/2 so that nothing cancels near 0."""
    return np.tanh(t / D(2)) / D(2)


# Type 14 below this |w x| (but not at 0): the engine's 0.5 - 1/(e^t + 1) cancels
# more digits there than double precision can spare for a float result, so it
# is no longer near the true curve; such inputs are left out.
SIGMOID_MIN_T = 1e-5


def sigmoidcancels(w, x):
    t = abs(D(F(w * x)))
    return t != 0 and t < SIGMOID_MIN_T


def strength(kind, drive):
    """Strength w (float32, float64 for the wrap) and normaliser g of one curve."""
    a = F(D(drive) / D(127))
    a2 = F(a * a)
    a3 = F(a2 * a)
    a5 = F(F(a3 * a) * a)
    if kind == 1:
        w = F(np.power(D(10), D(a2) * D(3)) - D(1) + D(0.001))
        return w, D(np.arctan(D(w)))
    if kind == 2:
        w = F(D(a2) * D(32) + D(0.0001))
        g = D(np.sin(D(w))) + D(0.1) if D(w) < D(1) else D(1.1)
        return w, g
    if kind == 3:
        return F(D(a3) * D(20) + D(0.0001)), None
    if kind == 4:
        w = F(D(a3) * D(32) + D(0.0001))
        g = F(np.sin(w)) if D(w) < D(1.57) else F(1)
        return w, g
    if kind == 5:
        return F(D(a2) + D(0.000001)), None
    if kind == 6:
        w = F(D(F(a3 * F(32))) + D(0.0001))
        g = F(np.sin(w)) if w < F(1) else F(1)
        return w, g
    if kind in (7, 8, 9):
        return F(np.power(D(2), D(-8) * D(a2))), None
    if kind == 10:
        return F((np.power(D(2), D(a) * D(6)) - D(1)) / D(64)), None
    if kind == 11:
        return D(F(np.power(D(5), D(a2)) - D(1))) + D(0.5), None
    if kind == 12:
        w = F(D(F(a3 * F(30))) + D(0.001))
        g = w if D(w) < D(0.3) else F(1)
        return w, g
    if kind == 13:
        w = F(D(a3) * D(32) + D(0.0001))
        g = F(F(w * F(F(w) + F(1))) / F(2)) if w < F(1) else F(1)
        return w, g
    if kind == 14:
        w = F(D(a5) * D(80) + D(0.0001))
        if w > F(10):
            g = F(0.5)
        else:
            g = F(sigmoid(D(w)))
        return w, g
    raise ValueError(kind)


def shape(kind, w, g, x):
    """One output sample (float32) for input x (float32)."""
    if kind == 1:
        return F(D(np.arctan(D(F(w * x)))) / g)
    if kind == 2:
        arg = D(x) * ((D(w) + D(0.1)) - D(F(w * x)))
        return F(D(np.sin(arg)) / g)
    if kind == 3:
        t = F(w * x)
        if abs(D(t)) >= D(1):
            return F(0)
        td = D(t)
        y = F((td - td * td * td) * D(3))
        if w < F(1):
            y = F(y / w)
        return y
    if kind == 4:
        return F(D(np.sin(D(F(w * x)))) / D(g))
    if kind == 5:
        q = F(x / w)
        return F(D(w) * np.floor(D(q) + D(0.5)))
    if kind == 6:
        return F(D(np.arcsin(np.sin(D(F(w * x))))) / D(g))
    if kind == 7:
        if abs(D(x)) > D(w):
            return F(1) if x >= F(0) else F(-1)
        return F(x / w)
    if kind == 8:
        return F(F(2) * (w if x > w else x))
    if kind == 9:
        return F(F(2) * (F(-w) if x < F(-w) else x))
    if kind == 10:
        if abs(D(x)) > D(w):
            return F(x - w) if x >= F(0) else F(x + w)
        return F(0)
    if kind == 11:
        t = D(x) * w * D(0.9999)
        return F(t - np.floor(t + D(0.5)))
    if kind == 12:
        t = F(w * x)
        if D(-2) < D(t) < D(1):
            td = D(t)
            return F(td * (D(1) - td) * (td + D(2)) / D(g))
        return F(0)
    if kind == 13:
        t = F(w * x)
        if D(-1) < D(t) < D(1.618034):
            td = D(t)
            return F(td * (D(1) - td) / D(g))
        return F(-1) if D(t) > D(0) else F(-2)
    if kind == 14:
        t = F(w * x)
        t = min(max(t, F(-10)), F(10))
        s = F(sigmoid(D(t)))
        return F(s / g)
    raise ValueError(kind)


DRIVES = [0, 1, 8, 22, 23, 27, 28, 32, 40, 41, 46, 47, 64, 83, 84, 100, 127]

GRID = sorted(set(
    [F(v) for v in np.linspace(-2, 2, 17)] +
    [F(s * v) for s in (1, -1) for v in (1e-30, 1e-6, 1e-3, 0.05, 0.3, 0.7, 1.3, 1.9)]))


def edges(kind, w):
    """Inputs at which the curve changes branch: the float nearest, and 3 on either side."""
    wd = D(w)
    if kind == 3:
        at = [1 / wd, -1 / wd]
    elif kind == 5:
        at = [(k + 0.5) * wd for k in (-2, -1, 0, 1)]
    elif kind in (7, 10):
        at = [wd, -wd]
    elif kind == 8:
        at = [wd]
    elif kind == 9:
        at = [-wd]
    elif kind == 11:
        at = [(k + 0.5) / (wd * 0.9999) for k in (-1, 0, 1)]
    elif kind == 12:
        at = [-2 / wd, 1 / wd]
    elif kind == 13:
        at = [-1 / wd, 1.618034 / wd]
    elif kind == 14:
        at = [10 / wd, -10 / wd]
    else:
        at = []
    out = []
    for v in at:
        x = F(v)
        out.append(x)
        up = down = x
        for _ in range(3):
            up = np.nextafter(up, F(np.inf))
            down = np.nextafter(down, F(-np.inf))
            out += [up, down]
    return out


def main(out):
    rows = []
    exacthits = 0
    for kind in range(1, 15):
        for drive in DRIVES:
            w, g = strength(kind, drive)
            xs = sorted(set(GRID + edges(kind, w)))
            for x in xs:
                if kind == 14 and sigmoidcancels(w, x):
                    continue
                y = shape(kind, w, g, x)
                assert np.isfinite(y), (kind, drive, x)
                rows.append((kind, drive, x, y))
                if kind == 13 and F(w * x) == F(-1):
                    exacthits += 1
    # Type 13 must be seen at exactly t = -1 somewhere, where it gives -2.
    assert exacthits > 0
    out.write("# Generated by tests/data/waveshape_gen.py; do not edit.\n")
    out.write("# Expected waveshape outputs: type drive input output (float32, %.9g).\n")
    out.write("# %d cases, %d of them with type 13 at t = -1 exactly.\n" % (len(rows), exacthits))
    for kind, drive, x, y in rows:
        out.write("%d %d %.9g %.9g\n" % (kind, drive, x, y))


if __name__ == "__main__":
    with np.errstate(over="raise", divide="raise", invalid="raise", under="ignore"):
        with open(outfile("waveshape_cases.txt"), "w") as out:
            main(out)
