#!/usr/bin/env python3
"""A lake in discharge routing, through the program, on the Huagrahuma
example.

A scratch copy of examples/huagrahuma over its first 16 days, with the
soil model's ponding on and "[lake_model]" on: the six lowest cells of
subbasin 3 form lake 5 (grid "lake_codes"), their maximum ponding reaching
one surface 0.5 m above the highest of them, and the routing description of
TG 3 holds "SP 5" with the rule table of the example's lake variant. The
lake covers one or two of its cells, the others are dry, and on 15 January
the rain stands on dry ones for hours. Checked against hand values from the example's elevation model:
  - every entry of "W_V_Table_05.dat": the volume below its level, summed
    over the lake cells (25 m x 25 m) as cell area x (level - bottom);
  - every row of the lake's output file: its level is the level whose hand
    volume is the row's volume, its area the lake cells below the level of
    the water its cells held before its inflow and release;
  - the evaporation of every row: at most the potential evapotranspiration
    of the hour (etp.stat, three decimals) over the cells that held water
    at the step's start (those below the level of the row before): a dry
    cell's evapotranspiration comes from its soil, not from the lake;
  - the balance of every row: the volume changes by inflow - outflow +
    precipitation + groundwater exchange - evapotranspiration.

A tracer through the flood: the same flood with chloride of 1 mg/l in
the rain (as in the reservoir variant) and a potential evapotranspiration
of 1e-12 times the example's, so that no water leaves the tracer behind:
no concentration of the lake (lake5.txt) or of the routed discharge
(t_cl_routi.tab) exceeds 1 mg/l, and while the lake stands above its table
it holds the rain's tracer (above 0.9 mg/l), not a share of it that its
soil took.

Then a flood: the example's lake variant (huagrahuma_lake.ctl) with forty
times the rain over 1-5 January, which lifts the lake above its
level-volume table (above its cells' maximum ponding) for hours. The water
above the surface is the lake's: in every row its balance error Err is
round-off, the volume changes by the row's own terms, and the balance of
the whole run (examples/check_balance.py: the lake's rows and the soil of
subbasin 3, the lake included) closes. Two runs go on from its state with
the lake's stored volume 1.5 and 20 times the table's largest (warned
about, not refused): their first row starts from that volume, keeps it
above the surface and closes, and so do all others.

usage: abfluss_lake_example.py <tavro program> <examples folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from example_basin import add_standard_grids, copy_example, end_on, failure_list, run_program  # noqa: E402

CELL_M2 = 25.0 * 25.0
V0 = 2000.0


def grid_rows(path):
    lines = open(path).read().splitlines()
    return lines[:6], [l.split() for l in lines[6:]]


def hand_volume(level, bottoms):
    return sum(CELL_M2 * (level - b) for b in bottoms if b < level)


def hand_level(volume, bottoms):
    lo, hi = min(bottoms), max(bottoms) + 100.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if hand_volume(mid, bottoms) < volume:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def lake_rows(path):
    lines = open(path).read().splitlines()
    names = lines[0].split("\t")
    return [dict(zip(names, (float(x) for x in line.split("\t")))) for line in lines[3:]]


def check_rows(check, rows, before, what):
    """Every row's Err is round-off of the volumes it adds, and the volume
    changes by the row's terms (six significant digits). Returns the
    largest |Err| relative to them."""
    worst = 0.0
    for k, row in enumerate(rows):
        v = row["V[m3]"]
        largest = max(v, before, abs(row["Qin[m3]"]), abs(row["Qout[m3]"]))
        worst = max(worst, abs(row["Err[m3]"]) / largest)
        check(abs(row["Err[m3]"]) <= 1e-11 * largest,
              "%s, row %d: Err %g m3 of %g m3" % (what, k, row["Err[m3]"], largest))
        change = (row["Qin[m3]"] - row["Qout[m3]"] + row["PREC[m3]"] + row["QGW[m3]"]
                  - row["ETR[m3]"])
        check(abs((v - before) - change) <= 2e-5 * largest,
              "%s, row %d: the volume changed by %g m3, the terms give %g"
              % (what, k, v - before, change))
        before = v
    return worst


def flood(tavro, examples, scratch, check):
    """The lake variant under forty times the rain, and restarts from its
    state with the lake far above its table."""
    basin = copy_example(examples, scratch, "huagrahuma", "flood")
    os.makedirs(os.path.join(basin, "output", "lake"))
    control = os.path.join(basin, "huagrahuma_lake.ctl")
    text = end_on(open(control).read(), 5, 1)
    text, n = re.subn(r"\n1\.0(\s+scaling factor\nprecipitation\.stat)", r"\n40\1", text)
    assert n == 1
    open(control, "w").write(text)
    if not run_program(tavro, basin, "huagrahuma_lake.ctl"):
        check(False, "the flood run ends with 0")
        return
    table = open(os.path.join(basin, "W_V_Table_05.dat")).read().splitlines()
    top_level, top_volume = (float(x) for x in table[2].split("\t"))
    out = os.path.join(basin, "output", "lake")
    rows = lake_rows(os.path.join(out, "lake5.txt"))
    above = sum(1 for row in rows if row["V[m3]"] > 1.01 * top_volume)
    check(above >= 5, "the lake stands above its table for %d hours" % above)
    worst = check_rows(check, rows, V0, "flood")
    balance = subprocess.run([sys.executable, os.path.join(examples, "check_balance.py"),
                              "huagrahuma_lake.ctl"], cwd=basin, capture_output=True, text=True)
    check(balance.returncode == 0, "the flood run's balance:\n" + balance.stdout[-2000:])
    print("flood: %d rows, %d hours above the table (%g m3 at %g m), largest volume %g m3,"
          " largest |Err| %.2e of the volumes" % (len(rows), above, top_volume, top_level,
                                                   max(row["V[m3]"] for row in rows), worst))

    # The restarts read every input from the state's folder, as a run from
    # another run's output does.
    for name in os.listdir(basin):
        if os.path.isfile(os.path.join(basin, name)) and not os.path.exists(os.path.join(out, name)):
            shutil.copy(os.path.join(basin, name), out)
    storage = open(os.path.join(out, "storage.ftz_0")).read()
    # A restart takes whatever a run can leave: twenty times the table's
    # volume too (all the rain of a century on the area routed to the lake
    # is the bound).
    for times in (1.5, 20):
        volume = times * top_volume
        state = copy_example(examples, scratch, "huagrahuma", "restart_%g" % times)
        os.makedirs(os.path.join(state, "output", "lake"))
        folder = os.path.join(scratch, "state_%g" % times)
        shutil.copytree(out, folder)
        stored, n = re.subn(r"\n\S+(\s+\(reservoir 1\))", "\n%r\\1" % volume, storage)
        assert n == 1
        open(os.path.join(folder, "storage.ftz_0"), "w").write(stored)
        text = end_on(open(control).read().replace(
            "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nInitialStateDirectory = %s/\n" % folder),
            6, 1)
        for pattern, value in ((r"\n\d+(\s+start day)", "6"),
                               (r"\n0(\s+read control parameter for storage grids)", "1"),
                               (r"\n0(\s+readgrids: cold start)", "1")):
            text, n = re.subn(pattern, "\n" + value + r"\1", text)
            assert n == 1, pattern
        open(os.path.join(state, "huagrahuma_lake.ctl"), "w").write(text)
        run = subprocess.run([tavro, "huagrahuma_lake.ctl", "-diagfile:output/lake/diag.xml"],
                             cwd=state, capture_output=True, text=True)
        what = "restart from %g times the table" % times
        if run.returncode != 0:
            check(False, "%s ends with %d: %s" % (what, run.returncode, run.stdout[-2000:]))
            continue
        diag = open(os.path.join(state, "output", "lake", "diag.xml")).read()
        warned = [line for line in diag.splitlines() if "reservoir 1 (SP 5, a lake)" in line]
        # Level 2 is a WARNING, its text in the log's description.
        check(any(re.search(r'level="2" description= "storage content file [^"]*storage\.ftz_0, '
                            r"section "
                            r"\[routing_model\], line \d+: the volume \(m3\) of reservoir 1 "
                            r"\(SP 5, a lake\)", line) for line in warned),
              "%s: no WARNING at its line: %s" % (what, warned))
        rows = lake_rows(os.path.join(state, "output", "lake", "lake5.txt"))
        check(len(rows) == 24, "%s: %d rows" % (what, len(rows)))
        worst = check_rows(check, rows, volume, what)
        outlet = [float(line.split("\t")[6]) for line in open(
            os.path.join(state, "output", "lake", "routed_discharge.stat")).read().splitlines()
                  if line.startswith("2010\t")]
        print("%s (%g m3): first hour's release %g m3/s, outlet %g m3/s, level %g m;"
              " largest |Err| %.2e of the volumes"
              % (what, volume, rows[0]["Qout[m3s]"], outlet[0], rows[0]["W[m]"], worst))


def tracer_flood(tavro, examples, scratch, check):
    """The flood with a tracer in the rain and next to no evaporation."""
    basin = copy_example(examples, scratch, "huagrahuma", "tracer_flood")
    os.makedirs(os.path.join(basin, "output", "lake"))
    control = os.path.join(basin, "huagrahuma_lake.ctl")
    text = end_on(open(control).read(), 5, 1)
    for pattern, value in (
            (r"\n1\.0(\s+scaling factor\nprecipitation\.stat)", "40"),
            (r"\n1\.0(\s+scaling factor\netp\.stat)", "1e-12"),
            (r"\n0(\s+no tracers)", "1")):
        text, n = re.subn(pattern, "\n" + value + r"\1", text)
        assert n == 1, pattern
    text = text.replace(
        "1       no tracers\n",
        "1\nCl non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 0 "
        "gwini = 0 statcode = 2001 gridcode = 0 path = t_ statext = tab gridext = stk\n", 1)
    text = add_standard_grids(text, ["tracer_in_rain.asc  concflux_tracer_1_input  fillcode = 0  "
                                     "readcode = 0  defaultValue = 1  writecode = 0"])
    open(control, "w").write(text)
    if not run_program(tavro, basin, "huagrahuma_lake.ctl"):
        check(False, "the tracer flood run ends with 0")
        return
    table = open(os.path.join(basin, "W_V_Table_05.dat")).read().splitlines()
    top_volume = float(table[2].split("\t")[1])
    out = os.path.join(basin, "output", "lake")
    rows = lake_rows(os.path.join(out, "lake5.txt"))
    check(len(rows) == 120, "the tracer flood has %d rows" % len(rows))
    # Six significant digits.
    lake = [row["cl_"] for row in rows]
    above = [row["cl_"] for row in rows if row["V[m3]"] > 1.01 * top_volume]
    check(len(above) >= 5, "the lake with the tracer stands above its table for %d hours" % len(above))
    check(max(lake) <= 1 + 5e-6, "the lake's concentration reaches %g mg/l" % max(lake))
    check(min(above) > 0.9, "above its table the lake holds %g mg/l" % min(above))
    routed = [float(x) for line in open(os.path.join(out, "t_cl_routi.tab")).read().splitlines()
              if re.match(r"\d{4}\t", line) for x in line.split("\t")[4:]]
    check(len(routed) == 4 * 120, "t_cl_routi.tab holds %d values" % len(routed))
    check(max(routed) <= 1 + 5e-6, "the routed discharge's concentration reaches %g mg/l"
          % max(routed))
    print("tracer flood: %d hours above the table, the lake at %.4f-%.4f mg/l there, at most"
          " %.6f; the routed discharge at most %.6f mg/l" % (len(above), min(above), max(above),
                                                            max(lake), max(routed)))


def main(argv):
    tavro, examples = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    failures = failure_list()
    check = failures.check

    with tempfile.TemporaryDirectory() as scratch:
        basin = copy_example(examples, scratch, "huagrahuma")
        control = os.path.join(basin, "huagrahuma.ctl")
        text = end_on(open(control).read(), 16, 1)
        text, n = re.subn(r"\n0(\s+pond parameter)", r"\n1\1", text)
        assert n == 1
        text = add_standard_grids(
            text, ["lake_codes.asc  lake_codes  fillcode = 0  writecode = 0",
                   "maxpond.asc  max_ponding_storage  fillcode = 0  writecode = 0"])
        text, n = re.subn(r"(\nOL 2 \([^\n]*\)\n)",
                          r"\1SP 5 (file = lake5.txt V0 = 2000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60)\n",
                          text)
        assert n == 1
        text = text.replace(
            "\n[precipitation]",
            "[abstraction_rule_reservoir_5]\n4 1\n0 0\n5000 0.5\n10000 3\n12000 10\n\n"
            "[lake_model]\n1 on\n1 method\n0.08 albedo\n0.001 z0\n0 readgrids\n\n[precipitation]", 1)
        open(control, "w").write(text)

        head, zones = grid_rows(os.path.join(basin, "subbasins.asc"))
        _, dem = grid_rows(os.path.join(basin, "dem.asc"))
        cells = sorted((float(dem[r][c]), r, c) for r in range(len(zones))
                       for c in range(len(zones[r])) if zones[r][c] == "3")[:6]
        bottoms = [e for e, _, _ in cells]
        top = max(bottoms) + 0.5
        lake = [["-9999"] * len(row) for row in zones]
        max_pond = [["0.01"] * len(row) for row in zones]  # m
        for e, r, c in cells:
            lake[r][c] = "5"
            max_pond[r][c] = repr(top - e)
        for name, rows in (("lake_codes.asc", lake), ("maxpond.asc", max_pond)):
            open(os.path.join(basin, name), "w").write(
                "\n".join(head + [" ".join(row) for row in rows]) + "\n")

        if not run_program(tavro, basin, "huagrahuma.ctl"):
            return 1

        table = open(os.path.join(basin, "W_V_Table_05.dat")).read().splitlines()
        check(table[0] == "waterlevel-volume-table lake 5", "table title: %r" % table[0])
        entries = [tuple(float(x) for x in line.split("\t")) for line in table[2:]]
        check(abs(entries[0][0] - top) < 1e-3 and entries[-1] == (min(bottoms), 0.0),
              "the table runs from the surface to the bottom")
        # Six significant digits: volumes to 1e-5, levels to 5 mm, which
        # moves the volume by 5 mm over every wet cell.
        for level, volume in entries:
            want = hand_volume(level, bottoms)
            wet = sum(1 for b in bottoms if b < level)
            check(abs(volume - want) <= 1e-5 * want + wet * CELL_M2 * 5e-3 + 1e-9,
                  "table: %g m holds %g m3, by hand %g" % (level, volume, want))

        lines = open(os.path.join(basin, "output", "lake5.txt")).read().splitlines()
        names = lines[0].split("\t")
        rows = [dict(zip(names, (float(x) for x in line.split("\t")))) for line in lines[3:]]
        check(len(rows) == 384, "384 hourly rows, not %d" % len(rows))
        # Subbasin 3's hourly values (mm, three decimals): the lake's cells
        # have the same ones, from one station.
        potential, precipitation = (
            [float(line.split("\t")[6]) for line in
             open(os.path.join(basin, "output", name)).read().splitlines()[3:]]
            for name in ("etp.stat", "precipitation.stat"))
        check(len(potential) == len(rows) == len(precipitation),
              "etp.stat and precipitation.stat have %d and %d rows"
              % (len(potential), len(precipitation)))
        before, worst, rain, dry_rain, wet_counts = V0, 0.0, 0.0, 0, set()
        for k, (row, pet, p) in enumerate(zip(rows, potential, precipitation)):
            v = row["V[m3]"]
            wet_before = sum(1 for b in bottoms if b < hand_level(before, bottoms))
            wet_counts.add(wet_before)
            most = (pet + 5e-4) / 1000 * CELL_M2 * wet_before
            check(0 <= row["ETR[m3]"] <= most + 1e-9,
                  "row %d: the lake evaporates %g m3, its %d wet cells at most %g"
                  % (k, row["ETR[m3]"], wet_before, most))
            # The rain the lake reports fell on cells holding water after the
            # soil's step: more of them than were wet before, rain stands on
            # a dry one.
            if p >= 0.1:
                dry_rain += round(row["PREC[m3]"] / (p / 1000 * CELL_M2)) > wet_before
            check(abs(row["W[m]"] - hand_level(v, bottoms)) <= 6e-3,
                  "row %d: level %g for %g m3, by hand %g" % (k, row["W[m]"], v, hand_level(v, bottoms)))
            # The area is counted when the lake levels the water its cells
            # hold after the soil's step, before its inflow and release.
            held = before + row["PREC[m3]"] + row["QGW[m3]"] - row["ETR[m3]"]
            wet = sum(1 for b in bottoms if b < hand_level(held, bottoms))
            check(row["A[m2]"] == wet * CELL_M2, "row %d: area %g, %d cells wet" % (k, row["A[m2]"], wet))
            # The step's evapotranspiration on the lake's wet cells.
            change = (row["Qin[m3]"] - row["Qout[m3]"] + row["PREC[m3]"] + row["QGW[m3]"]
                      - row["ETR[m3]"])
            gap = (v - before) - change
            largest = max(v, before, abs(row["Qin[m3]"]), abs(row["Qout[m3]"]))
            worst = max(worst, abs(gap) / largest)
            check(abs(gap) <= 2e-5 * largest, "row %d: the volume changed by %g, the terms give %g"
                  % (k, v - before, change))
            rain += row["PREC[m3]"]
            before = v
        check(rain > 0, "it rains on the lake")
        check(dry_rain > 0, "rain stands on cells that were dry")
        check(len(wet_counts) > 1 and max(wet_counts) < len(bottoms),
              "the lake wets and dries cells: %s of them wet" % sorted(wet_counts))
        print("table entries %d, rows %d, wet cells %s, rain on the lake %.3f m3, %d rows with"
              " rain standing on dry cells, largest relative gap %.2e"
              % (len(entries), len(rows), sorted(wet_counts), rain, dry_rain, worst))

        flood(tavro, examples, scratch, check)
        tracer_flood(tavro, examples, scratch, check)
    return failures.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
