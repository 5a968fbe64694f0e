#!/usr/bin/env python3
"""Makes gauge_series.tsv from the Huagrahuma series (run once, by hand).

usage: make_fixture.py SERIES.TSV > gauge_series.tsv

Keeps quarter-hour steps 6001 to 6800 of the observed discharge (qobs_mm,
"NA" written as -9999) and adds a stand-in simulation: the observations,
gaps filled linearly, delayed by three steps, scaled by 1.15 and raised by
0.001 mm, so that the best fit lies at a shift of three steps.
"""
import sys

FIRST, LAST, DELAY = 6001, 6800, 3

steps, qobs = [], []
with open(sys.argv[1]) as f:
    next(f)
    for line in f:
        step, _rain, _etp, q = line.split()
        if FIRST <= int(step) <= LAST:
            steps.append(int(step))
            qobs.append(None if q == "NA" else float(q))

filled = list(qobs)
known = [i for i, q in enumerate(qobs) if q is not None]
for i, q in enumerate(qobs):
    if q is not None:
        continue
    before = max((k for k in known if k < i), default=None)
    after = min((k for k in known if k > i), default=None)
    if before is None:
        filled[i] = qobs[after]
    elif after is None:
        filled[i] = qobs[before]
    else:
        w = (i - before) / (after - before)
        filled[i] = (1 - w) * qobs[before] + w * qobs[after]

print("step\tqobs_mm\tqsim_mm")
for i, step in enumerate(steps):
    sim = 1.15 * filled[max(0, i - DELAY)] + 0.001
    obs = "-9999" if qobs[i] is None else "%.7g" % qobs[i]
    print("%d\t%s\t%.7g" % (step, obs, sim))
