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

usage: abfluss_lake_example.py <tavro program> <examples folder>
"""
import os
import re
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
    return failures.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
