#!/usr/bin/env python3
"""Checks a routed-discharge table against its series, computed anew.

usage: fit_check.py --series gauge_series.tsv --table TABLE --statcode S
                    --precision P --gauges KIND,KIND,...

Gauge k (1-based, in column order) is simulated as k × qsim_mm; its
observations are qobs_mm in full ("full"), none ("none") or only the first
m valid ones ("firstm"). Step t (1-based) is dated 2001, month 1, day
1 + (t - 1) // 24, hour (t - 1) % 24 + 1.

The data lines must hold the mean (mode 2) or the sum (mode 4) of each
gauge's discharge over every N steps; the four goodness-of-fit tables, for
shift s, the pairs (observation at t, simulation at t + s) over every t with
an observation: R-square 1 - (sum of squared differences / (n - 1)) /
variance(observations) and coefficient of variation 1 - variance(differences)
/ variance(observations), sample variances in exact arithmetic, natural
logarithms for the logarithmic tables; -9999 with fewer than three pairs or
observations that do not vary. Prints "ok <data lines>" or the differences.
"""
import argparse
import math
import statistics
import sys
from fractions import Fraction

ap = argparse.ArgumentParser()
ap.add_argument("--series", required=True)
ap.add_argument("--table", required=True)
ap.add_argument("--statcode", type=int, required=True)
ap.add_argument("--precision", type=int, required=True)
ap.add_argument("--gauges", required=True)
a = ap.parse_args()

qobs, qsim = [], []
with open(a.series) as f:
    next(f)
    for line in f:
        _step, o, s = line.split()
        qobs.append(None if float(o) == -9999 else float(o))
        qsim.append(float(s))
n = len(qsim)

gauges = []
for k, kind in enumerate(a.gauges.split(","), start=1):
    sim = [k * q for q in qsim]
    if kind == "full":
        obs = list(qobs)
    elif kind == "none":
        obs = [None] * n
    elif kind.startswith("first"):
        m, obs = int(kind[5:]), []
        for q in qobs:
            obs.append(q if q is not None and sum(x is not None for x in obs) < m else None)
    else:
        sys.exit("unknown gauge kind " + kind)
    gauges.append((obs, sim))

errors = []
lines = open(a.table).read().split("\n")
mode, steps = divmod(a.statcode, 1000)
sep = "-" * 22
first = lines.index(sep) if sep in lines else -1
data = lines[3:first] if first >= 0 else [l for l in lines[3:] if l]
want_lines = n // steps
if len(data) != want_lines:
    errors.append("data lines %d, want %d" % (len(data), want_lines))


def close(text, want, decimals):
    if want is None:
        return text == "%.*f" % (decimals, -9999.0)
    return text != "-9999" and abs(float(text) - want) <= 0.5 * 10.0 ** -decimals + 1e-9


for j, line in enumerate(data[:want_lines]):
    f = line.split("\t")
    t = (j + 1) * steps
    want_date = ["2001", "%2d" % 1, "%2d" % (1 + (t - 1) // 24), "%2d" % ((t - 1) % 24 + 1)]
    if f[:4] != want_date:
        errors.append("line %d date %s, want %s" % (j + 1, f[:4], want_date))
    for k, (_obs, sim) in enumerate(gauges):
        block = sim[t - steps:t]
        want = sum(block) / (steps if mode == 2 else 1)
        if not close(f[4 + k], want, a.precision):
            errors.append("line %d gauge %d: %s, want %.9f" % (j + 1, k + 1, f[4 + k], want))


def measures(obs, sim, shift, transform):
    pairs = [(Fraction(transform(obs[t])), Fraction(transform(sim[t + shift])))
             for t in range(n) if obs[t] is not None and 0 <= t + shift < n]
    if len(pairs) <= 2:
        return None, None
    o = [p[0] for p in pairs]
    d = [p[1] - p[0] for p in pairs]
    vo = statistics.variance(o)
    if vo == 0:
        return None, None
    r2 = 1 - (sum(x * x for x in d) / (len(d) - 1)) / vo
    cv = 1 - statistics.variance(d) / vo
    return float(r2), float(cv)


tables = [("lin. R-square", "LIN. R-SQUARE", lambda x: x, 0),
          ("log. R-square", "LOG. R-SQUARE", math.log, 0),
          ("coeff.var.lin", "COEFF.VAR.LIN", lambda x: x, 1),
          ("coeff.var.log", "COEFF.VAR.LOG", math.log, 1)]
if first < 0:
    errors.append("no separator")
else:
    fit = lines[first:]
    want_len = 4 * 22 + 1 + 1  # four separators and tables, the last separator, "" after "\n"
    if len(fit) != want_len or fit[-1] != "":
        errors.append("fit part has %d lines, want %d" % (len(fit), want_len))
    decimals = max(0, a.precision - 1)
    cache = {}
    for ti, (label, upper, transform, which) in enumerate(tables):
        base = 22 * ti
        if fit[base] != sep:
            errors.append("table %d: no separator before it" % (ti + 1))
        for r, shift in enumerate(range(-10, 11)):
            f = fit[base + 1 + r].split("\t")
            want_label = [upper if shift == 0 else label, str(shift)]
            if f[:2] != want_label:
                errors.append("table %d row %d: %s, want %s" % (ti + 1, r + 1, f[:2], want_label))
            if len(f) != 2 + len(gauges):
                errors.append("table %d row %d: %d fields" % (ti + 1, r + 1, len(f)))
                continue
            for k, (obs, sim) in enumerate(gauges):
                key = (k, shift, transform is math.log)
                if key not in cache:
                    cache[key] = measures(obs, sim, shift, transform)
                want = cache[key][which]
                if not close(f[2 + k], want, decimals):
                    errors.append("%s shift %d gauge %d: %s, want %s" % (label, shift, k + 1, f[2 + k], want))
    if fit[-2] != sep:
        errors.append("no separator after the last table")

if errors:
    print("\n".join(errors[:30]))
    sys.exit(1)
print("ok %d" % len(data))
