#!/usr/bin/env python3
"""The Huagrahuma example run from a spun-up state.

A cold start of huagrahuma.ctl puts the water table of every cell in the
middle of the soil profile ("ini_gw_level" 2) and the soil above it in
hydrostatic equilibrium with it, a state that the weather of the record does
not keep: a run from it spends its first weeks filling or draining the soil,
and its first half would be judged on that, not on the weather. This script
spins the model up on the first half of the record only, the calibration
hours 1-1,250 (1 January 2010, hour 1, to 22 February, hour 2), so that
nothing of the second half (the validation hours) enters the state:

1. spin-up: huagrahuma.ctl from its cold start over the calibration hours,
   writing its outputs and, at the end, the state of the soil model (water
   contents, heads, water table, runoff storages) and of routing into
   huagrahuma/spinup/;
2. the run: huagrahuma.ctl over its whole record (1 January to 15 April),
   started from that state (readgrid 1, "InitialStateDirectory = spinup/"),
   writing into huagrahuma/output/ as a plain run does.

The state of 22 February is thus the state of 1 January: the model's own
repetition of the forcing of the calibration half, as examples/ammer_spinup.py
does for the Ammer. examples/calibrate_huagrahuma.py judges every candidate
on a run started the same way. The generated control files
(huagrahuma_spinup.ctl, huagrahuma_run.ctl) lie beside huagrahuma.ctl; the
state read through "InitialStateDirectory" needs every input file of the
basin in spinup/ too, which links to the basin's files.

With --variant aquifer it runs the aquifer variant from its own spin-up:
huagrahuma_aquifer_spinup.ctl, the cold start (the aquifer's heads at the
soil's water table) over the whole record into huagrahuma/spinup_aquifer/,
then as many further passes over the record as the variant needs (--passes
N, default VARIANT_STATES), each from the state the one before left, and
then huagrahuma_aquifer.ctl from the last state (into
huagrahuma/output/aquifer/); examples/make_variants.py writes both control
files, this script the further passes' (huagrahuma_aquifer_spinup_pass.ctl).
The rock below the soil changes much more slowly than the soil: a run from
one pass finds it still draining under the dry crests. The script prints
how far each further pass moved the heads of the layers below the soil; in
a state the record's weather keeps, the run's heads at its end are those of
its start (examples/README.md, "Aquifer", says how far the variant is from
that). Its figures are not a validation: its state has seen the whole
record.

usage: python3 examples/huagrahuma_spinup.py [--tavro PROGRAM] [--basin FOLDER]
                                             [--variant aquifer [--passes N]]
       (FOLDER: a copy of examples/huagrahuma, default that folder itself)
"""
import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_balance  # noqa: E402
import spinup_common  # noqa: E402
from basin_figures import CALIBRATION_END  # noqa: E402

SPINUP = "spinup/"


def substitute(text, pattern, replacement):
    """The text with the one match of pattern replaced; the control file must
    hold exactly one."""
    return spinup_common.substitute_in("huagrahuma.ctl", text, pattern, replacement)


def end_at(text, end):
    """The control text with its model time ending at end, a (year, month,
    day, hour) date."""
    for value, key in zip((end[3], end[2], end[1], end[0]),
                          ("end hour", "end day", "end month", "end year")):
        text = substitute(text, r"^\d+(\s+%s)" % key, "%d\\1" % value)
    return text


def spinup_control(text):
    """The control text of the spin-up: the cold start over the calibration
    hours, writing into spinup/ (the state grids and stacks at the end, as
    huagrahuma.ctl writes them)."""
    text = substitute(text, r"^DefaultOutputDirectory = output/$",
                      "DefaultOutputDirectory = " + SPINUP)
    return end_at(text, CALIBRATION_END)


def run_control(text, end=None):
    """The control text of the run from the state in spinup/ (ending at end
    when given, else where huagrahuma.ctl ends)."""
    text = substitute(text, r"^DefaultOutputDirectory = output/$",
                      "DefaultOutputDirectory = output/\nInitialStateDirectory = " + SPINUP)
    text = substitute(text, r"^0(\s+read control parameter for storage grids).*$",
                      r"1\1: the state in spinup/")
    return end_at(text, end) if end else text


def run_program(tavro, basin, name, output, quiet):
    """Runs the program on the control file name in the basin folder, its
    diagnostics file in the folder output; ends the script when it fails.
    quiet: the program's output is kept and shown only when it fails."""
    if not quiet:
        print("=== huagrahuma/%s" % name, flush=True)
    run = subprocess.run([tavro, name, "-diagfile:%sdiag.xml" % output], cwd=basin,
                         capture_output=quiet, text=True)
    if run.returncode != 0:
        sys.exit("huagrahuma/%s ended with exit code %d%s"
                 % (name, run.returncode, "\n" + run.stdout[-2000:] if quiet else ""))


def spin_up_and_run(tavro, basin, text, end=None, quiet=False):
    """Runs the spin-up and the run from its state for the control text in
    the basin folder; the run writes into its output/ folder. quiet: the
    program's output is kept and shown only when it fails."""
    os.makedirs(os.path.join(basin, "output"), exist_ok=True)
    spinup_common.link_inputs(basin, os.path.join(basin, SPINUP))
    for name, control, output in (("huagrahuma_spinup.ctl", spinup_control(text), SPINUP),
                                  ("huagrahuma_run.ctl", run_control(text, end), "output/")):
        open(os.path.join(basin, name), "w").write(control)
        run_program(tavro, basin, name, output, quiet)


# The variants that start from a spun-up state: the folder of that state and
# the number of passes of their spin-up, the first from the cold start, each
# further one from the state the pass before left (examples/make_variants.py
# writes the spin-up's and the run's control files; the pass from a state is
# made from the spin-up's).
VARIANT_STATES = {"aquifer": ("spinup_aquifer/", 6)}


def spinup_pass_control(text, state):
    """The control text of a further spin-up pass: the spin-up's control text
    reading the soil's and the groundwater model's state from the folder
    state, which it writes again."""
    def sub(text, pattern, replacement):
        return spinup_common.substitute_in("the spin-up's control file", text, pattern,
                                           replacement)
    text = sub(text, r"^DefaultOutputDirectory = %s$" % re.escape(state),
               "DefaultOutputDirectory = %s\nInitialStateDirectory = %s" % (state, state))
    text = sub(text, r"^0(\s+read control parameter for storage grids).*$",
               r"1\1: the state the pass before left")
    return sub(text, r"^0(\s+grid read parameter).*$", r"1\1: the heads the pass before left")


def head_change(basin, state, before):
    """The largest change (m) of the heads of the groundwater model's layers
    below the soil since before (the heads' values by file name), and the
    heads now."""
    now = {}
    for name in sorted(os.listdir(os.path.join(basin, state))):
        if re.fullmatch(r"aquifer_head_([2-9]|\d\d+)\.bin", name):
            now[name] = check_balance.read_grid(os.path.join(basin, state, name))[1]
    largest = 0.0
    for name, rows in now.items():
        for old_row, row in zip(before.get(name, []), rows):
            for a, b in zip(old_row, row):
                if a != -9999 and b != -9999:
                    largest = max(largest, abs(b - a))
    return largest, now


def spin_up_and_run_variant(tavro, basin, variant, quiet=False, passes=None):
    """The spin-up huagrahuma_<variant>_spinup.ctl (passes times; default
    the variant's number) and the run
    huagrahuma_<variant>.ctl from its state, as examples/make_variants.py
    wrote them, in the basin folder. Returns the minutes of the spin-up and
    of the run."""
    state, default_passes = VARIANT_STATES[variant]
    passes = passes or default_passes
    spinup_common.link_inputs(basin, os.path.join(basin, state))
    output = "output/%s/" % variant
    os.makedirs(os.path.join(basin, output), exist_ok=True)
    spinup = "huagrahuma_%s_spinup.ctl" % variant
    again = "huagrahuma_%s_spinup_pass.ctl" % variant
    open(os.path.join(basin, again), "w").write(
        spinup_pass_control(open(os.path.join(basin, spinup)).read(), state))
    began = time.monotonic()
    heads = {}
    for n in range(passes):
        run_program(tavro, basin, spinup if n == 0 else again, state, quiet)
        change, heads = head_change(basin, state, heads)
        if not quiet and n > 0:
            print("=== spin-up pass %d of %d: the aquifer's heads changed by %.3f m at most"
                  % (n + 1, passes, change), flush=True)
    spun = time.monotonic()
    run_program(tavro, basin, "huagrahuma_%s.ctl" % variant, output, quiet)
    return (spun - began) / 60, (time.monotonic() - spun) / 60


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tavro", default=os.path.join(HERE, "..", "build", "bin", "tavro"))
    parser.add_argument("--basin", default=os.path.join(HERE, "huagrahuma"))
    parser.add_argument("--variant", choices=sorted(VARIANT_STATES))
    parser.add_argument("--passes", type=int, help="passes of a variant's spin-up")
    args = parser.parse_args(argv)
    basin = os.path.abspath(args.basin)
    if args.variant:
        spinup, run = spin_up_and_run_variant(os.path.abspath(args.tavro), basin, args.variant,
                                              passes=args.passes)
        print("=== spin-up %.1f minutes, run %.1f minutes" % (spinup, run))
        return 0
    if args.passes:
        parser.error("--passes belongs to --variant")
    text = open(os.path.join(basin, "huagrahuma.ctl")).read()
    spin_up_and_run(os.path.abspath(args.tavro), basin, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
