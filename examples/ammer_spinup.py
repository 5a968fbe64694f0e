#!/usr/bin/env python3
"""The Ammer example's full run from a spun-up state.

A cold start of ammer.ctl puts the water table of every cell below soil
layer 9 ("ini_gw_level" 1.5; 2.6 m deep on the basin mean) and the 16.6 m
profile above it in hydrostatic equilibrium, which the model does not keep
under this weather: such a run spends its first weeks moving water between the profile
and the runoff, and that, not the weather, shapes part of its water balance.
This script spins the model up instead:

1. spin-up: ammer.ctl from its cold start over its whole period (15 April to
   31 July 2013), repeated --cycles times (each cycle starts from the state the
   one before left), writing its outputs and, at the end, the state of the
   soil model (water contents, heads, soil temperatures, water table, runoff
   storages), of routing and of the other modules into ammer/spinup/;
2. the run: ammer.ctl again over the same period, started from that state
   (readgrid 1, "InitialStateDirectory = spinup/"), writing into
   ammer/output/ as a plain run does.

The state at the end of a spin-up pass (31 July) is the run's state at its
start (15 April): the model's own repetition of its forcing, so that the run
starts from what its soil holds under this weather instead of from an
equilibrium the model does not keep. The snow and interception stores start
empty in both (the data hold no winter; see examples/README.md).

The generated control files (ammer_spinup.ctl, ammer_run.ctl) lie beside
ammer.ctl; the state read through "InitialStateDirectory" needs every input
file of the basin in ammer/spinup/ too, which links to the basin's files.

After every pass the script prints the basin's mean soil water at its start
and end (the run log's lines) and the pass's minutes: a cycle whose change
is small against the period's 519 mm of rain is near the state this summer
keeps.

usage: python3 examples/ammer_spinup.py [--tavro PROGRAM] [--cycles N] [--keep-state]
       (--keep-state: reuse ammer/spinup/ when it holds a finished spin-up)
"""
import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import basin_figures  # noqa: E402
import spinup_common  # noqa: E402

BASIN = os.path.join(HERE, "ammer")
SPINUP = "spinup/"
# The state files of the soil model written at the end of the spin-up
# (their write codes in "[unsatzon_model]") and read by readgrid 1.
STATE_FILES = ("theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc",
               "gwlevel.asc", "deltagw.asc")
DONE = "spinup_finished.txt"


def substitute(text, pattern, replacement):
    """The text with the one match of pattern replaced; the control file must
    hold exactly one."""
    return spinup_common.substitute_in("ammer.ctl", text, pattern, replacement)


def spinup_control(text, read_state):
    """ammer.ctl writing into spinup/ and its state at the end (from a cold
    start, or from spinup/ when read_state)."""
    text = substitute(text, r"^DefaultOutputDirectory = output/$",
                      "DefaultOutputDirectory = " + SPINUP +
                      ("\nInitialStateDirectory = " + SPINUP if read_state else ""))
    for name in STATE_FILES:
        text = substitute(text, r"^(%s\s.*\n)0(\s)" % re.escape(name), r"\g<1>3\2")
    if read_state:
        text = substitute(text, r"^0(\s+read control parameter for storage grids).*$",
                      r"1\1: the state in spinup/")
    return text


def run_control(text):
    """ammer.ctl started from the state in spinup/, writing the snow of every
    day (the melt-out dates of examples/basin_figures.py)."""
    text = substitute(text, r"^DefaultOutputDirectory = output/$",
                      "DefaultOutputDirectory = output/\nInitialStateDirectory = " + SPINUP)
    text = substitute(text, r"^(snow_total\.asc\s.*\n)0(\s)", r"\g<1>5\2")
    return substitute(text, r"^0(\s+read control parameter for storage grids).*$",
                      r"1\1: the state in spinup/")


def run(tavro, control, output, what):
    """Runs a control file of the basin and prints what its soil water did
    (from the run log's lines of this run) and how long it took."""
    print("=== ammer/%s" % control, flush=True)
    began = time.monotonic()
    code = subprocess.call([tavro, control, "-diagfile:%sdiag.xml" % output], cwd=BASIN)
    if code != 0:
        sys.exit("ammer/%s ended with exit code %d" % (control, code))
    start, end = basin_figures.soil_water(os.path.join(BASIN, "modell_0.log"),
                                          os.path.join(BASIN, output, "soil_sb2.stat"))
    print("=== %s: soil water %.1f -> %.1f mm (change %+.1f mm), %.1f minutes"
          % (what, start, end, end - start, (time.monotonic() - began) / 60), flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tavro", default=os.path.join(HERE, "..", "build", "bin", "tavro"))
    parser.add_argument("--cycles", type=int, default=1)
    parser.add_argument("--keep-state", action="store_true")
    args = parser.parse_args(argv)
    tavro = os.path.abspath(args.tavro)
    text = open(os.path.join(BASIN, "ammer.ctl")).read()
    spinup = os.path.join(BASIN, SPINUP)
    os.makedirs(os.path.join(BASIN, "output"), exist_ok=True)
    spinup_common.link_inputs(BASIN, spinup)  # makes spinup/
    done = os.path.join(spinup, DONE)
    if not (args.keep_state and os.path.exists(done)):
        if os.path.exists(done):
            os.remove(done)
        for cycle in range(args.cycles):
            name = "ammer_spinup.ctl"
            open(os.path.join(BASIN, name), "w").write(spinup_control(text, cycle > 0))
            run(tavro, name, SPINUP, "spin-up cycle %d of %d" % (cycle + 1, args.cycles))
        open(done, "w").write("%d spin-up cycles of ammer.ctl\n" % args.cycles)
    open(os.path.join(BASIN, "ammer_run.ctl"), "w").write(run_control(text))
    run(tavro, "ammer_run.ctl", "output/", "the run from the spun-up state")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
