#!/usr/bin/env python3
"""Calibration of the Huagrahuma example on the first half of its record.

The record has 2,500 hours with observed discharge at the outlet; the first
1,250 (1 January 2010, hour 1, to 22 February, hour 2) calibrate, the second
1,250 (to 15 April, hour 4) validate, and nothing is tuned on them. The
parameters are those of the subbasin table of "[unsatzon_model]" in
huagrahuma/huagrahuma.ctl, the same for the three subbasins:

  kelsqd    storage constant of direct runoff, h: the water that the soil
            cannot take (saturated or too slow) reaches the channels through it
  density   channel network density (scales the interflow out of the layers)
  kelsqlat  depth scale of baseflow, m: baseflow = Q0 exp(table depth / kelsqlat)
  Qref      the baseflow with the table 0.3 m deep, mm/h; it sets
            Q0 = Qref exp(0.3 / kelsqlat) ("QB-Red.Faktor", the largest
            baseflow, with the table at the surface), rounded to three
            digits. Searched through Qref rather than Q0, the two baseflow
            parameters act nearly independently: Q0 alone would have to
            follow every change of kelsqlat.
  kelsqi    storage constant of interflow, h

Each candidate runs tavro on a scratch copy of the example over the
calibration hours; the objective, to be maximised, is

  J = (NSE + log-NSE) / 2 - |volume bias|

of the hourly routed discharge at the outlet (subbasin 3) against the
observations: NSE weighs the peaks, log-NSE the recessions and low flows,
and the bias keeps the runoff volume (examples/compare_discharge.py computes
the three). The search is a coordinate search over the levels below: from
the start values, each parameter in turn (in the order above) takes the
level that gives the best J with the others held, until a sweep over all
parameters changes nothing (at most --sweeps sweeps). It prints every
candidate and the best set as the lines of the control file;
huagrahuma.ctl holds the result.

usage: python3 examples/calibrate_huagrahuma.py [--tavro PROGRAM] [--jobs N] [--sweeps N]
       (the shipped values: one sweep, the default)
"""
import argparse
import concurrent.futures
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_discharge  # noqa: E402

# The last calibration hour (hour-end stamp): hour 1,250 of the record.
CALIBRATION_END = (2010, 2, 22, 2)

# Levels of each parameter: three at most, so that the levels of one
# parameter run side by side (--jobs 3) and a sweep takes six rounds of runs.
LEVELS = [
    ("kelsqd", [2, 12, 48]),
    ("density", [1, 4, 16]),
    ("kelsqlat", [0.5, 1, 2]),
    ("Qref", [0.04, 0.09]),
    ("kelsqi", [24, 96]),
]
# The start: the example's former illustrative values (Q0 0.1 with kelsqlat 2
# is Qref 0.086).
START = {"kelsqd": 2, "density": 1, "kelsqlat": 2, "Qref": 0.09, "kelsqi": 24}
# The control-file line of each value the parameters set, by the key text
# after its values (three values, one per subbasin).
LINES = [("kelsqd", "kelsqd, h"), ("kelsqi", "kelsqi, h"), ("density", "channel network density"),
         ("kelsqlat", "kelsqlat"), ("Q0", "QB-Red.Faktor")]


def line_values(values):
    """The values of the control-file lines: the parameters, Q0 from Qref."""
    v = dict(values)
    v["Q0"] = float("%.3g" % (values["Qref"] * math.exp(0.3 / values["kelsqlat"])))
    return v


def value_line(name, value):
    """The values of a parameter's control-file line."""
    v = "%g" % value
    return "%s %s %s" % (v, v, v)


def control_text(text, values, end=None):
    """The control text with the parameter values (and the model time ending
    at end, a (year, month, day, hour) date)."""
    v = line_values(values)
    for name, label in LINES:
        values_pattern = r"[\d.e+-]+ [\d.e+-]+ [\d.e+-]+"
        text, count = re.subn(r"^%s(\s+%s)" % (values_pattern, re.escape(label)),
                              value_line(name, v[name]) + r"\1", text, flags=re.M)
        if count != 1:
            sys.exit("huagrahuma.ctl: no single line for %s" % name)
    if end:
        for value, key in zip((end[3], end[2], end[1], end[0]),
                              ("end hour", "end day", "end month", "end year")):
            text, count = re.subn(r"^\d+(\s+%s)" % key, "%d\\1" % value, text, flags=re.M)
            if count != 1:
                sys.exit("huagrahuma.ctl: no single %s line" % key)
    return text


def routed_outlet(path):
    routed, _, _ = compare_discharge.read_routed(path, 3)
    return routed


def evaluate(tavro, values):
    """J and the fit of one parameter set over the calibration hours."""
    with tempfile.TemporaryDirectory() as scratch:
        basin = os.path.join(scratch, "huagrahuma")
        shutil.copytree(os.path.join(HERE, "huagrahuma"), basin,
                        ignore=shutil.ignore_patterns("output"))
        os.makedirs(os.path.join(basin, "output"))
        control = os.path.join(basin, "huagrahuma.ctl")
        text = control_text(open(control).read(), values, CALIBRATION_END)
        open(control, "w").write(text)
        env = dict(os.environ, OMP_NUM_THREADS=os.environ.get("OMP_NUM_THREADS", "1"))
        run = subprocess.run([tavro, "huagrahuma.ctl"], cwd=basin, capture_output=True,
                             text=True, env=env)
        if run.returncode != 0:
            sys.exit("tavro ended with %d for %s:\n%s" % (run.returncode, values,
                                                         run.stdout[-2000:]))
        routed = routed_outlet(os.path.join(basin, "output", "routed_discharge.stat"))
        observed = compare_discharge.read_observed(os.path.join(basin, "observed_discharge.txt"))
    pairs = [(s, observed[d]) for d, s in routed.items() if observed.get(d, -1) > 0]
    f = compare_discharge.fit(pairs)
    return (f["NSE"] + f["logNSE"]) / 2 - abs(f["bias"]), f


def key(values):
    return tuple(values[name] for name, _ in LEVELS)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tavro", default=os.path.join(HERE, "..", "build", "bin", "tavro"))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--sweeps", type=int, default=1)
    args = parser.parse_args(argv)
    tavro = os.path.abspath(args.tavro)
    results = {}

    def report(values, j, f):
        print("J %7.4f  NSE %7.4f  logNSE %7.4f  KGE %7.4f  bias %+7.4f  %s" % (
            j, f["NSE"], f["logNSE"], f["KGE"], f["bias"],
            "  ".join("%s %g" % (n, values[n]) for n, _ in LEVELS)), flush=True)

    def evaluate_all(candidates):
        todo = [c for c in candidates if key(c) not in results]
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for values, (j, f) in zip(todo, pool.map(lambda v: evaluate(tavro, v), todo)):
                results[key(values)] = (j, f)
                report(values, j, f)

    best = dict(START)
    evaluate_all([best])
    for sweep in range(args.sweeps):
        changed = False
        for name, levels in LEVELS:
            candidates = [dict(best, **{name: level}) for level in levels]
            evaluate_all(candidates)
            top = max(candidates, key=lambda c: results[key(c)][0])
            if results[key(top)][0] > results[key(best)][0]:
                best, changed = top, True
        print("after sweep %d: J %.4f" % (sweep + 1, results[key(best)][0]), flush=True)
        if not changed:
            break
    j, f = results[key(best)]
    print("best:")
    report(best, j, f)
    print("control-file lines of [unsatzon_model]:")
    v = line_values(best)
    for name, label in LINES:
        print("%-17s %s" % (value_line(name, v[name]), label))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
