#!/usr/bin/env python3
"""The example runs' water balances and the figures examples/README.md gives.

huagrahuma: runs examples/huagrahuma_spinup.py on a scratch copy (the
spin-up over the calibration hours, then the whole record from its state),
then a day of the lake variant in the same folder, whose lines the run log
gets last, then examples/basin_figures.py on the whole run: the run's soil
water at its start must be the spin-up's at its end, the balance must close
(--check), every line the script prints of the run must be the block that
examples/README.md quotes after the line "$ python3
examples/basin_figures.py huagrahuma --state examples/huagrahuma/spinup"
(the balance, the runoff ratio, ETa/ETP and the fit of both halves), and
every figure the README's Huagrahuma paragraphs and its routing paragraph
quote must be the one the script recomputes from the run (--readme); and the
outlet, recomputed by hand through the channels' chains of sub-channel
storages from the spin-up's stored channel water, must be the routed one.

ammer: the full run (spin-up and run, 108 days each) is too slow for a test.
A short cut runs examples/ammer_spinup.py (one cycle) on a copy whose period
is two days: the spin-up from the cold start writes its state, the run
starts from it; the run's soil water at its start must be the spin-up's at
its end, its leaves those of its own start day (not the spin-up's last), and
the balance of the run (soil, runoff storages at both ends, snow, leaves)
must close (basin_figures.py --check), and what the script prints of each
pass must be the run log's soil water.

ammer_week: the README's first command's Ammer run, its first week from the
cold start, on a copy; the figures README.md and examples/README.md quote of
that week (outlet, table, baseflow, rain, runoff) must be the run's.

huagrahuma and ammer: each channel's chain of sub-channel storages must hold its water, on
average, within the channel's own range of travel times.

usage: basin_figures_example.py <tavro program> <examples folder> huagrahuma|ammer|ammer_week
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import example_basin  # noqa: E402


# The line basin_figures.py --readme prints before the README's figures.
README_CHECK = "examples/README.md against this run (state, quoted, recomputed, figure):"


def readme_block(examples, command):
    """The lines examples/README.md quotes (indented by four blanks) after
    the line "    $ " + command, up to the first line that is not indented."""
    lines = open(os.path.join(examples, "README.md")).read().splitlines()
    start = lines.index("    $ " + command) + 1
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return block


def figures(examples, args):
    run = subprocess.run([sys.executable, os.path.join(examples, "basin_figures.py")] + args,
                         capture_output=True, text=True)
    print(run.stdout, run.stderr[-2000:])
    return run.returncode, run.stdout.splitlines()


def fit_by_hand(examples, failures):
    """The fit measures of a table computed by hand: simulated 2, 4, 6
    against observed 1, 3, 5 (mean 3, squared deviations 8): NSE 1 - 3/8;
    the simulation is the observation shifted by 1, so r and the ratio of
    the standard deviations are 1 and KGE is 1 - |4/3 - 1|; bias 4/3 - 1;
    log-NSE from ln 2, ln 4, ln 6 against ln 1, ln 3, ln 5."""
    sys.path.insert(0, examples)
    import compare_discharge
    f = compare_discharge.fit([(2, 1), (4, 3), (6, 5)])
    for name, expected in (("NSE", 0.625), ("KGE", 2 / 3), ("bias", 1 / 3),
                           ("logNSE", 0.5590721805)):
        failures.check(abs(f[name] - expected) < 1e-9, "%s of the hand table is %.10f, not %.10f"
                       % (name, f[name], expected))


def spin_up_continues(basin, failures):
    """The run's soil water at its start is the spin-up's at its end (the
    run log holds the lines of both runs)."""
    water = re.findall(r"mean soil water content for all cells at model-(start|end): (\S+)",
                       open(os.path.join(basin, "modell_0.log")).read())
    failures.check([w[0] for w in water] == ["start", "end", "start", "end"],
                   "the run log holds %s" % water)
    if len(water) == 4:
        failures.check(water[1][1] == water[2][1], "the run starts with %s mm, the spin-up "
                       "ended with %s" % (water[2][1], water[1][1]))
    return water


def huagrahuma(tavro, examples, scratch, failures):
    fit_by_hand(examples, failures)
    basin = example_basin.copy_example(examples, scratch, "huagrahuma")
    run = subprocess.run([sys.executable, os.path.join(examples, "huagrahuma_spinup.py"),
                          "--tavro", tavro, "--basin", basin], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout[-3000:], run.stderr[-3000:])
        print("FAIL: huagrahuma_spinup.py ended with %d" % run.returncode)
        return False
    spin_up_continues(basin, failures)
    # Another run in the folder: the figures must still be the whole run's.
    control = os.path.join(basin, "huagrahuma_lake.ctl")
    text = example_basin.end_on(open(control).read(), 1, 1)
    open(control, "w").write(text)
    os.makedirs(os.path.join(basin, "output", "lake"))
    if not example_basin.run_program(tavro, basin, "huagrahuma_lake.ctl"):
        return False
    code, printed = figures(examples, ["huagrahuma", basin, "--state",
                                       os.path.join(basin, "spinup"), "--check", "--readme"])
    failures.check(code == 0, "the Huagrahuma balance does not close, or a figure the README "
                   "quotes is not the run's (the DIFF and NONE lines above)")
    quoted = readme_block(examples, "python3 examples/basin_figures.py huagrahuma --state "
                          "examples/huagrahuma/spinup")
    block = printed[:printed.index(README_CHECK)] if README_CHECK in printed else printed
    failures.check(block == quoted, "the figures differ from examples/README.md:\n%s\n---\n%s"
                   % ("\n".join(block), "\n".join(quoted)))
    figures_checked = sum(1 for line in printed if line.startswith("  ok "))
    failures.check(figures_checked >= 40, "only %d figures of the README were recomputed"
                   % figures_checked)
    outlet_by_hand(examples, basin, failures)
    channels_pass_water_in_travel_time(examples, basin, failures)
    return True


def channels_pass_water_in_travel_time(examples, basin, failures):
    """Each channel of the run's tables (wq_table.001 and .002) is a chain
    of sub-channels, each with a main-channel storage of the element's
    constant kh: the chain holds its water on average sub-channels times
    c / (1 - c) steps, c = exp(-1 h / kh). That must lie within the
    channel's own travel times by Manning (the table's t, from its largest
    to its least discharge): a constant taken for the whole channel's,
    while each sub-channel has it, holds the water many times longer than
    the slowest flow takes."""
    sys.path.insert(0, examples)
    import basin_figures
    for code in (1, 2):
        table = basin_figures.channel_table(os.path.join(basin, "wq_table.00%d" % code))
        c = math.exp(-1 / table["k_main"])
        held = table["subchannels"] * c / (1 - c)
        times = [row["t"] for row in table["rows"]]
        failures.check(min(times) <= held <= max(times),
                       "%s, channel %d: its %d sub-channels' storages of %g h hold the water "
                       "%.1f h on average, outside its travel times of %.2f-%.2f h"
                       % (os.path.basename(basin), code, table["subchannels"],
                          table["k_main"], held, min(times), max(times)))


def outlet_by_hand(examples, basin, failures):
    """The routed outlet of the whole run is subbasin 3's own runoff and the
    outflows of the channels of subbasins 1 and 2, each a chain of its
    sub-channels' linear storages (examples/README.md explains the Ammer's
    channels after its storm by these chains), started from the channel water
    the spin-up stored: recomputed hour by hour from the soil's runoff, it
    must be the routed one to 1e-4 m3/s (the tables' rounding)."""
    sys.path.insert(0, examples)
    import basin_figures
    out = os.path.join(basin, "output")
    by_hand, _, broken, _ = basin_figures.outlet_through_storages(
        basin, out, os.path.join(basin, "spinup"), "huagrahuma.ctl")
    routed = [v for _, v in basin_figures.table(os.path.join(out, "routed_discharge.stat"), "3")]
    worst = max(abs(a - b) for a, b in zip(by_hand, routed))
    failures.check(len(by_hand) == len(routed) == 2500 and broken == 0 and worst <= 1e-4,
                   "the outlet through the channels' storages differs from the routed one by "
                   "up to %.3g m3/s (%d and %d hours, %d with a delay or flood plains)"
                   % (worst, len(by_hand), len(routed), broken))


def ammer(tavro, examples, scratch, failures):
    copy = os.path.join(scratch, "examples")
    os.makedirs(copy)
    for name in ("ammer_spinup.py", "spinup_common.py", "basin_figures.py", "check_balance.py",
                 "compare_discharge.py"):
        shutil.copy(os.path.join(examples, name), copy)
    basin = example_basin.copy_example(examples, copy, "ammer")
    # Before a run the script says which output is missing, not a traceback.
    before = subprocess.run([sys.executable, os.path.join(copy, "basin_figures.py"), "ammer",
                             basin, "--state", os.path.join(basin, "spinup")],
                            capture_output=True, text=True)
    failures.check(before.returncode == 2 and "is missing" in before.stderr
                   and "Traceback" not in before.stderr,
                   "basin_figures.py before a run ended with %d: %s"
                   % (before.returncode, before.stderr[-500:]))
    control = os.path.join(basin, "ammer.ctl")
    text = example_basin.end_on(open(control).read(), 16, 4)
    open(control, "w").write(text)
    run = subprocess.run([sys.executable, os.path.join(copy, "ammer_spinup.py"), "--tavro", tavro,
                          "--cycles", "1"], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout[-3000:], run.stderr[-3000:])
        failures.check(False, "ammer_spinup.py ended with %d" % run.returncode)
        return True
    water = spin_up_continues(basin, failures)
    if len(water) == 4:
        # What the script prints of each pass is the run log's soil water.
        passes = re.findall(r"=== (.*): soil water (\S+) -> (\S+) mm \(change (\S+) mm,",
                            run.stdout)
        expected = [("spin-up cycle 1 of 1", water[0][1], water[1][1]),
                    ("the run from the spun-up state", water[2][1], water[3][1])]
        failures.check(len(passes) == 2, "ammer_spinup.py printed %s" % passes)
        for (what, start, end, change), (name, log_start, log_end) in zip(passes, expected):
            failures.check(what == name and abs(float(start) - 1000 * float(log_start)) < 0.06
                           and abs(float(end) - 1000 * float(log_end)) < 0.06
                           and abs(float(change) - (float(end) - float(start))) < 0.11,
                           "%s: printed %s -> %s (%s), the run log %s -> %s m"
                           % (what, start, end, change, log_start, log_end))
    # The leaves start from the run's own start day, not from the spin-up's
    # last one: the run's first day has the spin-up's first leaf area.
    first_lai = [open(os.path.join(basin, folder, "lai.stat")).read().splitlines()[3]
                 for folder in ("spinup", "output")]
    failures.check(first_lai[0] == first_lai[1], "the run's leaves start from %s, the "
                   "spin-up's from %s" % (first_lai[1], first_lai[0]))
    code, _ = figures(copy, ["ammer", basin, "--state", os.path.join(basin, "spinup"),
                             "--check"])
    failures.check(code == 0, "the Ammer balance does not close")
    channels_pass_water_in_travel_time(copy, basin, failures)
    return True


def ammer_week(tavro, examples, scratch, failures):
    """The README's first command's Ammer run, its first week from the cold
    start (model time cut as examples/run.sh cuts it), and the figures both
    READMEs quote of it."""
    basin = example_basin.copy_example(examples, scratch, "ammer")
    control = os.path.join(basin, "ammer.ctl")
    text = example_basin.end_on(open(control).read(), 21, 4)
    open(control, "w").write(text)
    if not example_basin.run_program(tavro, basin, "ammer.ctl"):
        return False
    sys.path.insert(0, examples)
    import basin_figures
    quoted = basin_figures.readme_figures(basin_figures.readme_part("Upper Ammer"))
    basin_figures.ammer_first_week(quoted, basin, os.path.join(basin, "output"))
    failures.check(quoted.differ == 0 and quoted.missing == 0,
                   "%d figures of the first week differ from the READMEs' and %d are not "
                   "found there" % (quoted.differ, quoted.missing))
    return True


def main(argv):
    tavro, examples, basin = os.path.abspath(argv[0]), os.path.abspath(argv[1]), argv[2]
    failures = example_basin.failure_list()
    with tempfile.TemporaryDirectory() as scratch:
        run = {"huagrahuma": huagrahuma, "ammer": ammer, "ammer_week": ammer_week}[basin]
        ran = run(tavro, examples, scratch, failures)
    if not ran:
        return 1
    return failures.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
