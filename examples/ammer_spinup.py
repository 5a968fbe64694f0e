#!/usr/bin/env python3
"""The Ammer example's full run from a spun-up state.

A cold start of ammer.ctl puts the water table of every cell below soil
layer 10 ("ini_gw_level" 1.3; 4.6 m deep) and the 16.6 m profile above it in
hydrostatic equilibrium: near where the model keeps the table over this
summer, but an equilibrium all the same, which the weather moves. This
script spins the model up instead:

1. spin-up: ammer.ctl from its cold start over its whole period (15 April to
   31 July 2013), repeated (each cycle starts from the state the one before
   left) until a cycle changes the basin's soil water by less than --settle
   per cent (default 2) of its rain, at most --most cycles (default 8), or
   exactly --cycles times; each cycle writes its outputs and, at the end,
   the state of the soil model (water contents, heads, soil temperatures,
   water table, runoff storages), of routing and of the other modules into
   ammer/spinup/;
2. the run: ammer.ctl again over the same period, started from that state
   (readgrid 1, "InitialStateDirectory = spinup/"), writing into
   ammer/output/ as a plain run does.

The state at the end of a spin-up pass (31 July) is the run's state at its
start (15 April): the model's own repetition of its forcing, so that the run
starts from what its soil holds under this weather instead of from an
equilibrium the model does not keep. The leaves and the phenology are not
carried over: the script takes the section "[landuse_parameter_grids]" out
of each pass's storage content file, so that the next pass and the run
start them from their own start day (15 April), not with the leaves of 31
July; the run warns that the section is missing. The snow and interception
stores start empty in both (the data hold no winter; see
examples/README.md).

The generated control files (ammer_spinup.ctl, ammer_run.ctl) lie beside
ammer.ctl; the state read through "InitialStateDirectory" needs every input
file of the basin in ammer/spinup/ too, which links to the basin's files.

After every pass the script prints the basin's mean soil water at its start
and end (the run log's lines), its change as a share of the pass's rain and
the pass's minutes.

usage: python3 examples/ammer_spinup.py [--tavro PROGRAM] [--cycles N | --settle PERCENT]
                                        [--most N] [--keep-state]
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
    """Runs a control file of the basin, prints what its soil water did (from
    the run log's lines of this run) and how long it took; returns the change
    of the soil water and the rain of the run (basin means, mm)."""
    print("=== ammer/%s" % control, flush=True)
    began = time.monotonic()
    code = subprocess.call([tavro, control, "-diagfile:%sdiag.xml" % output], cwd=BASIN)
    if code != 0:
        sys.exit("ammer/%s ended with exit code %d" % (control, code))
    start, end = basin_figures.soil_water(os.path.join(BASIN, "modell_0.log"),
                                          os.path.join(BASIN, output, "soil_sb2.stat"))
    rain = basin_figures.total(os.path.join(BASIN, output, "precipitation.stat"))
    print("=== %s: soil water %.1f -> %.1f mm (change %+.1f mm, %.1f %% of the %.1f mm of "
          "rain), %.1f minutes" % (what, start, end, end - start,
                                   100 * abs(end - start) / rain if rain > 0 else 0, rain,
                                   (time.monotonic() - began) / 60), flush=True)
    return end - start, rain


# The section of the storage content file that holds the leaves' and the
# phenology's state: a state of 31 July would start 15 April with July's
# leaves.
LANDUSE_SECTION = "[landuse_parameter_grids]"


def drop_landuse_state(path):
    """The storage content file at path without its land-use section, so
    that the pass or run started from it takes the leaves and the phenology
    of its own start day (it warns that the section is missing)."""
    lines = open(path).read().split("\n")
    kept, skipping = [], False
    for line in lines:
        if line.startswith("["):
            skipping = line.strip() == LANDUSE_SECTION
        if not skipping:
            kept.append(line)
    open(path, "w").write("\n".join(kept))


def spin_up(tavro, text, cycles, settle, most):
    """The spin-up passes into spinup/: cycles passes, or (cycles None) passes
    until one changes the soil water by less than settle per cent of its
    rain, at most most passes. Returns whether the last pass settled."""
    spinup = os.path.join(BASIN, SPINUP)
    passes = cycles or most
    for cycle in range(passes):
        name = "ammer_spinup.ctl"
        open(os.path.join(BASIN, name), "w").write(spinup_control(text, cycle > 0))
        what = ("spin-up cycle %d of %d" % (cycle + 1, cycles) if cycles else
                "spin-up cycle %d (until a cycle changes the soil water by less than %g %% of "
                "its rain, at most %d)" % (cycle + 1, settle, most))
        change, rain = run(tavro, name, SPINUP, what)
        drop_landuse_state(os.path.join(spinup, "storage.ftz_0"))
        settled = abs(change) < settle / 100 * rain
        if not cycles and settled:
            return True
    if not cycles:
        print("=== the spin-up did not settle within %d cycles: the run starts from a state "
              "that still changes by %.1f mm a cycle" % (most, change), flush=True)
    return settled


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tavro", default=os.path.join(HERE, "..", "build", "bin", "tavro"))
    parser.add_argument("--cycles", type=int,
                        help="spin-up cycles (default: until one settles, see --settle)")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="a cycle whose soil water changes by less than this share of its "
                             "rain (per cent) ends the spin-up (default 2)")
    parser.add_argument("--most", type=int, default=8,
                        help="the most cycles of a spin-up that has not settled (default 8)")
    parser.add_argument("--keep-state", action="store_true")
    args = parser.parse_args(argv)
    if args.cycles is not None and args.cycles < 1:
        parser.error("--cycles must be 1 or more")
    if args.most < 1 or not args.settle > 0:
        parser.error("--most must be 1 or more and --settle above 0")
    tavro = os.path.abspath(args.tavro)
    text = open(os.path.join(BASIN, "ammer.ctl")).read()
    spinup = os.path.join(BASIN, SPINUP)
    os.makedirs(os.path.join(BASIN, "output"), exist_ok=True)
    spinup_common.link_inputs(BASIN, spinup)  # makes spinup/
    done = os.path.join(spinup, DONE)
    if not (args.keep_state and os.path.exists(done)):
        if os.path.exists(done):
            os.remove(done)
        spin_up(tavro, text, args.cycles, args.settle, args.most)
        open(done, "w").write("spin-up of ammer.ctl finished\n")
    open(os.path.join(BASIN, "ammer_run.ctl"), "w").write(run_control(text))
    run(tavro, "ammer_run.ctl", "output/", "the run from the spun-up state")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
