#!/usr/bin/env python3
"""Calibration of the Huagrahuma example on the first half of its record.

The record has 2,500 hours with observed discharge at the outlet; the first
1,250 (1 January 2010, hour 1, to 22 February, hour 2) calibrate, the second
1,250 (to 15 April, hour 4) validate, and nothing is tuned on them. The
parameters are those of the subbasin table of "[unsatzon_model]" in
huagrahuma/huagrahuma.ctl, the same for the three subbasins, and of its soil
table ("[soil_table]", one soil type in two horizons):

  kelsqlat  depth scale of baseflow, m: baseflow = Q0 exp(table depth / kelsqlat)
  Qref      the baseflow with the table 0.3 m deep, mm/h; it sets
            Q0 = Qref exp(0.3 / kelsqlat) ("QB-Red.Faktor", the largest
            baseflow, with the table at the surface), rounded to three
            digits. Searched through Qref rather than Q0, the two baseflow
            parameters act nearly independently: Q0 alone would have to
            follow every change of kelsqlat.
  ksat      a common factor of the two horizons' saturated conductivities
            (1e-5 and 3e-6 m/s at factor 1), which keeps their ratio and so
            the interflow out of the upper horizon's lowest layer
  theta_sat the upper horizon's saturated water content; the lower one's is
            0.1 less (0.8 and 0.7 at 0.8), both within the 0.6-0.9 of
            paramo Andosols and Histosols
  layers    the number of 0.15 m layers of the lower horizon: the soil depth
            is 0.4 m (the upper horizon) plus 0.15 m times it
  kelsqi    storage constant of interflow, h
  kelsqd    storage constant of direct runoff, h: the water that the soil
            cannot take (saturated or too slow) reaches the channels through it
  density   channel network density (scales the interflow out of the layers)

Warm-up: every candidate starts from a spun-up state, made as
examples/huagrahuma_spinup.py makes the shipped run's: a cold start over the
calibration hours with the candidate's parameters, whose end state is the
state of 1 January. The calibration hours are thus judged on the weather,
not on the cold start's filling or draining of the soil, and the spin-up
uses no hour of the second half.

Each candidate runs tavro on a scratch copy of the example (the spin-up and
then the calibration hours from its state); the objective, to be maximised,
is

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
       (the shipped values: three sweeps, the default)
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
import huagrahuma_spinup  # noqa: E402
from basin_figures import CALIBRATION_END  # noqa: E402

# Levels of each parameter: three at most, so that the levels of one
# parameter run side by side (--jobs 3).
LEVELS = [
    ("kelsqlat", [0.15, 0.4, 1]),
    ("Qref", [0.04, 0.09, 0.2]),
    ("ksat", [0.3, 1, 3]),
    ("theta_sat", [0.7, 0.8, 0.9]),
    ("layers", [4, 6, 8]),
    ("kelsqi", [6, 24, 96]),
    ("kelsqd", [2, 12, 48]),
    ("density", [1, 4, 16]),
]
# The start: the values the last calibration chose (the example's values
# before this one), so that a calibration redone after a change of the
# model keeps them where no level scores better.
START = {"kelsqlat": 0.4, "Qref": 0.09, "ksat": 0.3, "theta_sat": 0.8, "layers": 8, "kelsqi": 6,
         "kelsqd": 2, "density": 1}
# The saturated conductivities of the two horizons at ksat factor 1, m/s.
KSAT = (1e-5, 3e-6)
# The control-file line of each value the parameters set, by the key text
# after its values (three values, one per subbasin).
LINES = [("kelsqd", "kelsqd, h"), ("kelsqi", "kelsqi, h"), ("density", "channel network density"),
         ("kelsqlat", "kelsqlat"), ("Q0", "QB-Red.Faktor")]
# The soil-table lines the parameters set: "  key = values;".
SOIL_LINES = ("layers", "theta_sat", "ksat")


def line_values(values):
    """The values of the control-file lines: the parameters, Q0 from Qref."""
    v = dict(values)
    v["Q0"] = float("%.3g" % (values["Qref"] * math.exp(0.3 / values["kelsqlat"])))
    return v


def value_line(name, value):
    """The values of a parameter's control-file line."""
    v = "%g" % value
    return "%s %s %s" % (v, v, v)


def soil_line(name, values):
    """The values of a soil-table line ("4 6" for "layers = 4 6;")."""
    if name == "layers":
        return "4 %d" % values["layers"]
    if name == "theta_sat":
        return "%.2f %.2f" % (values["theta_sat"], values["theta_sat"] - 0.1)
    return " ".join(("%.3g" % (k * values["ksat"])).replace("e-0", "e-") for k in KSAT)


def control_text(text, values):
    """The control text with the parameter values."""
    v = line_values(values)
    for name, label in LINES:
        values_pattern = r"[\d.e+-]+ [\d.e+-]+ [\d.e+-]+"
        text, count = re.subn(r"^%s\s+(%s)" % (values_pattern, re.escape(label)),
                              "%-17s \\1" % value_line(name, v[name]), text, flags=re.M)
        if count != 1:
            sys.exit("huagrahuma.ctl: no single line for %s" % name)
    for name in SOIL_LINES:
        text, count = re.subn(r"^(  %s = )[^;]*;$" % name, r"\g<1>%s;" % soil_line(name, values),
                              text, flags=re.M)
        if count != 1:
            sys.exit("huagrahuma.ctl: no single soil-table line %s" % name)
    return text


def routed_outlet(path):
    routed, _, _ = compare_discharge.read_routed(path, 3)
    return routed


def evaluate(tavro, values):
    """J and the fit of one parameter set over the calibration hours, run
    from the state of a spin-up over the same hours."""
    with tempfile.TemporaryDirectory() as scratch:
        basin = os.path.join(scratch, "huagrahuma")
        shutil.copytree(os.path.join(HERE, "huagrahuma"), basin,
                        ignore=shutil.ignore_patterns("output", "spinup", "*.$$$", "modell_*.log",
                                                      "wq_table.*", "huagrahuma_spinup.ctl",
                                                      "huagrahuma_run.ctl"))
        text = control_text(open(os.path.join(basin, "huagrahuma.ctl")).read(), values)
        os.environ.setdefault("OMP_NUM_THREADS", "1")
        huagrahuma_spinup.spin_up_and_run(tavro, basin, text, CALIBRATION_END, quiet=True)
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
    parser.add_argument("--sweeps", type=int, default=3)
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
    print("and of [soil_table]:")
    for name in SOIL_LINES:
        print("  %s = %s;" % (name, soil_line(name, best)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
