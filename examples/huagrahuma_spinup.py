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

With --variant aquifer it runs the aquifer variant the same way: its
spin-up huagrahuma_aquifer_spinup.ctl (the cold start, the aquifer's heads at
the soil's water table, over the calibration hours, into
huagrahuma/spinup_aquifer/) and then huagrahuma_aquifer.ctl from that state
(into huagrahuma/output/aquifer/); examples/make_variants.py writes both
control files.

usage: python3 examples/huagrahuma_spinup.py [--tavro PROGRAM] [--basin FOLDER]
                                             [--variant aquifer]
       (FOLDER: a copy of examples/huagrahuma, default that folder itself)
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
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


# The variants that start from a spun-up state, and the folder of that state
# (examples/make_variants.py writes their two control files).
VARIANT_STATES = {"aquifer": "spinup_aquifer/"}


def spin_up_and_run_variant(tavro, basin, variant, quiet=False):
    """The spin-up huagrahuma_<variant>_spinup.ctl and the run
    huagrahuma_<variant>.ctl from its state, as examples/make_variants.py
    wrote them, in the basin folder."""
    state = VARIANT_STATES[variant]
    spinup_common.link_inputs(basin, os.path.join(basin, state))
    output = "output/%s/" % variant
    os.makedirs(os.path.join(basin, output), exist_ok=True)
    run_program(tavro, basin, "huagrahuma_%s_spinup.ctl" % variant, state, quiet)
    run_program(tavro, basin, "huagrahuma_%s.ctl" % variant, output, quiet)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tavro", default=os.path.join(HERE, "..", "build", "bin", "tavro"))
    parser.add_argument("--basin", default=os.path.join(HERE, "huagrahuma"))
    parser.add_argument("--variant", choices=sorted(VARIANT_STATES))
    args = parser.parse_args(argv)
    basin = os.path.abspath(args.basin)
    if args.variant:
        spin_up_and_run_variant(os.path.abspath(args.tavro), basin, args.variant)
        return 0
    text = open(os.path.join(basin, "huagrahuma.ctl")).read()
    spin_up_and_run(os.path.abspath(args.tavro), basin, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
