#!/usr/bin/env python3
"""Irrigation coupled with discharge routing, through the program, on the
Huagrahuma example.

Two runs of a scratch copy of examples/huagrahuma over its first three days,
with channels that neither delay nor store (kh = kv = 0.01 h, L = 1 m), so
that every hour the outlet carries what the subbasins give less what was
taken from them:

  A: irrigation off;
  B: irrigation on, from a table of rules by calendar (method 1) on those
     three days: 200 cells of subbasin 1 pump 2.4 mm/d from groundwater
     (less than their drainable water below the table), 20 more take 24
     mm/d from the river, and every cell of subbasin 2 asks
     1900 mm/d of the river (about the most rain ever measured in a
     day), far more than it carries.

Checks, hour by hour (the tables' written precision is the tolerance):
  - groundwater: subbasin 1's mean is 200 x 0.1 mm / its cell count;
  - no shortage: subbasin 1's river water is its full 20 x 1 mm / cells;
  - shortage: subbasin 2 gets the supply factor's share, i.e. exactly the
    river water that routing offered after the previous hour, its own
    runoff of that hour (the first hour nothing: no routing ran before);
  - closure: the water routing withdrew, read from the routed table as
    (outlet A - outlet B) + (runoff B - runoff A) of the tributaries 1
    and 2, equals the river water the irrigation tables report.

usage: abfluss_irrigation_example.py <tavro program> <examples folder>
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from example_basin import add_standard_grids, copy_example, end_on, failure_list, run_program  # noqa: E402

AREA = {1: 2.223125, 2: 0.2175}  # km², from the routing description
CELL_KM2 = 25 * 25 / 1e6
STEP_H = 1.0


def read_table(path):
    """Rows of a statistics table: {column name: [values]} and the dates."""
    lines = open(path).read().splitlines()
    names = lines[0].split("\t")
    rows = []
    for line in lines[3:]:
        if line.startswith("-") or not line.strip():
            break
        rows.append([x.strip() for x in line.split("\t")])
    return {name: [float(r[k]) for r in rows] for k, name in enumerate(names) if name.startswith('"')}, \
        [tuple(int(x) for x in r[:4]) for r in rows]


def make_basin(examples, scratch, name, irrigation):
    basin = copy_example(examples, scratch, "huagrahuma", name)
    control = os.path.join(basin, "huagrahuma.ctl")
    text = end_on(open(control).read(), 3, 1)
    # Channels without delay and storage.
    text = re.sub(r"kh = [\d.]+, kv = [\d.]+", "kh = 0.01, kv = 0.01", text)
    text = re.sub(r"L = \d+", "L = 1", text)
    if irrigation:
        section = ("[irrigation]\n1 on\n60 time step, minutes\n"
                   "irrig_gw.stat 2001\nirrig_sw.stat 2001\n\n"
                   "[irrigation_table]\n4\n"
                   "1 pump 1 1 2.5 0.5 3 1 1 2.4 1 2 2.4 1 3 2.4\n"
                   "2 flood 1 2 2.5 0.5 3 1 1 1900 1 2 1900 1 3 1900\n"
                   "3 none 1 1 2.5 0.5 0\n"
                   "4 ditch 1 2 2.5 0.5 3 1 1 24 1 2 24 1 3 24\n\n")
        text, n = re.subn(r"\[irrigation\]\n0 [^\n]*\n60 [^\n]*\n", section, text)
        assert n == 1, "no [irrigation] section to switch on"
        text = add_standard_grids(
            text, ["irrigation_codes.asc  irrigation_codes  fillcode = 0  writecode = 0"])
        zones = open(os.path.join(basin, "subbasins.asc")).read().splitlines()
        pumps = ditches = 0
        out = zones[:6]
        for line in zones[6:]:
            row = []
            for v in line.split():
                if v == "-9999":
                    row.append(v)
                elif v == "2":
                    row.append("2")
                elif v == "1" and pumps < 200:
                    row.append("1")
                    pumps += 1
                elif v == "1" and ditches < 20:
                    row.append("4")
                    ditches += 1
                else:
                    row.append("3")
            out.append(" ".join(row))
        open(os.path.join(basin, "irrigation_codes.asc"), "w").write("\n".join(out) + "\n")
    open(control, "w").write(text)
    return basin


def main(argv):
    tavro, examples = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    failures = failure_list()
    check = failures.check

    with tempfile.TemporaryDirectory() as scratch:
        a = make_basin(examples, scratch, "without", False)
        b = make_basin(examples, scratch, "with", True)
        if not (run_program(tavro, a, "huagrahuma.ctl") and run_program(tavro, b, "huagrahuma.ctl")):
            return 1
        qa, dates = read_table(os.path.join(a, "output", "routed_discharge.stat"))
        qb, dates_b = read_table(os.path.join(b, "output", "routed_discharge.stat"))
        gw, _ = read_table(os.path.join(b, "output", "irrig_gw.stat"))
        sw, _ = read_table(os.path.join(b, "output", "irrig_sw.stat"))
        zones = open(os.path.join(b, "subbasins.asc")).read().split()[12:]
        cells1 = zones.count("1")
        check(dates == dates_b and len(dates) == 72, "both runs give 72 hours")
        check(abs(cells1 * CELL_KM2 - AREA[1]) < 1e-9, "subbasin 1's area is its cells'")
        # 24 mm/d in hourly steps is 1 mm per step on 20 ditch cells; 2.4
        # mm/d is 0.1 mm on 200 pump cells.
        full = 20 * (24 * 60 / 1440) / cells1
        pumped = 200 * (2.4 * 60 / 1440) / cells1
        to_mm = {i: 3.6 * STEP_H / AREA[i] for i in AREA}  # m³/s -> mm per step
        # Rounding of the tables: 4 decimals in mm, 5 in m³/s.
        mm_tol = 0.5e-4
        m3s_tol = 0.5e-5
        worst = 0.0
        for t in range(len(dates)):
            check(abs(gw['"1"'][t] - pumped) <= mm_tol, "hour %d: groundwater %g, expected %g"
                  % (t + 1, gw['"1"'][t], pumped))
            check(gw['"2"'][t] == 0 and sw['"3"'][t] == 0, "hour %d: no other water" % (t + 1))
            offered = qb['"2"'][t - 1] * to_mm[2] if t > 0 else 0.0
            check(abs(sw['"2"'][t] - offered) <= mm_tol + m3s_tol * to_mm[2],
                  "hour %d: subbasin 2 got %g mm under shortage, routing offered %g"
                  % (t + 1, sw['"2"'][t], offered))
            check(t == 0 or abs(sw['"1"'][t] - full) <= mm_tol,
                  "hour %d: subbasin 1 got %g mm of river water, asked %g"
                  % (t + 1, sw['"1"'][t], full))
            irrigated = sum(sw['"%d"' % i][t] * AREA[i] / (3.6 * STEP_H) for i in AREA)
            withdrawn = (qa['"3"'][t] - qb['"3"'][t]) + sum(
                qb['"%d"' % i][t] - qa['"%d"' % i][t] for i in AREA)
            worst = max(worst, abs(irrigated - withdrawn))
            check(abs(irrigated - withdrawn) <= 5 * m3s_tol + mm_tol * sum(AREA.values()) / 3.6,
                  "hour %d: irrigated %g m3/s, routing withdrew %g m3/s"
                  % (t + 1, irrigated, withdrawn))
        check(max(sw['"2"']) > 0.01, "the river water of subbasin 2 is not negligible")
        print("hours %d, subbasin 1 cells %d, groundwater %.5f mm/h, largest closure gap %.2e m3/s"
              % (len(dates), cells1, pumped, worst))
    return failures.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
