#!/usr/bin/env python3
"""Independent check of a zonal statistics table.

Recomputes the area-weighted zone means of a run from the fixture grids and
compares them with the table, which is loaded with the csv module (tab
separated, line 1 the column names, lines 2 and 3 the title and the area
shares). The run being checked took, in step s = 1..steps, the value
base + 10 * s of every catchment cell whose base value is not nodata, with
weight 1 and the relative cell area as area factor (1 where the relative
area is nodata or the row lies beyond --rel-rows), and the date
(2001, 1, 1 + (s - 1) // 24, (s - 1) % 24 + 1).

Definitions checked, for the steps k of one output interval:
  mean modes (1, 2, 5): sum_k sum_cells v f / sum_k sum_cells f
  sum modes (3, 4, 6):  sum_k sum_cells v f / sum_cells f of the last step
A zone without a counted cell shows 0; the total takes all zones together.
Prints "ok <lines>" or the differences and exits 1.
"""
import argparse
import csv
import sys

NODATA = -9999.0


def read_asc(name):
    lines = open(name).read().splitlines()
    return [[float(v) for v in line.split()] for line in lines[6:]]


p = argparse.ArgumentParser()
p.add_argument("--table", required=True)
p.add_argument("--zones", required=True)
p.add_argument("--values", required=True)
p.add_argument("--relarea", required=True)
p.add_argument("--rel-rows", type=int, required=True)
p.add_argument("--statcode", type=int, required=True)
p.add_argument("--precision", type=int, required=True)
p.add_argument("--steps", type=int, required=True)
p.add_argument("--title", required=True)
p.add_argument("--list", default="")
a = p.parse_args()

zones = read_asc(a.zones)
base = read_asc(a.values)
rel = read_asc(a.relarea)
mode, n = divmod(a.statcode, 1000)
codes = sorted({int(z) for row in zones for z in row if z != NODATA})
listed = [int(c) for c in a.list.split(",") if c]
columns = codes if mode in (2, 4) else listed if mode in (5, 6) else []

cells = {c: 0 for c in codes}
for row in zones:
    for z in row:
        if z != NODATA:
            cells[int(z)] += 1
total_cells = sum(cells.values())


def step_sums(s):
    """Per zone code: (counted cells, sum of v*f, sum of f) in step s."""
    sums = {c: [0, 0.0, 0.0] for c in codes}
    for r, row in enumerate(zones):
        for c, z in enumerate(row):
            if z == NODATA or base[r][c] == NODATA:
                continue
            v = base[r][c] + 10.0 * s
            f = rel[r][c] if r + 1 <= a.rel_rows and rel[r][c] > NODATA else 1.0
            e = sums[int(z)]
            e[0] += 1
            e[1] += v * f
            e[2] += f
    return sums


expected = []
if n > 0:
    per_step = {s: step_sums(s) for s in range(1, a.steps + 1)}
    for last in range(n, a.steps + 1, n):
        steps = range(last - n + 1, last + 1)
        vsum = {c: sum(per_step[k][c][1] for k in steps) for c in codes}
        if mode in (1, 2, 5):
            fsum = {c: sum(per_step[k][c][2] for k in steps) for c in codes}
            wsum = {c: sum(per_step[k][c][0] for k in steps) for c in codes}
        else:
            fsum = {c: per_step[last][c][2] for c in codes}
            wsum = {c: per_step[last][c][0] for c in codes}
        values = [vsum[c] / fsum[c] if wsum[c] > 0 else 0.0 for c in columns]
        total = sum(vsum.values()) / sum(fsum.values())
        date = (2001, 1, 1 + (last - 1) // 24, (last - 1) % 24 + 1)
        expected.append((date, values + [total]))

problems = []
raw = open(a.table).read().split("\n")
want = ["YY\tMM\tDD\tHH" + "".join(f'\t"{c}"' for c in columns) + "\ttot_average",
        a.title,
        "--\t--\t--\t--" + "".join(f"\t{cells[c] / total_cells:.7f}" for c in columns) + "\t1.0000"]
for k in range(3):
    if raw[k] != want[k]:
        problems.append(f"header line {k + 1}: {raw[k]!r} instead of {want[k]!r}")

with open(a.table, newline="") as f:
    reader = csv.DictReader(f, delimiter="\t")
    names = [str(c) for c in columns] + ["tot_average"]
    if reader.fieldnames != ["YY", "MM", "DD", "HH"] + names:
        problems.append(f"column names {reader.fieldnames}")
    rows = list(reader)[2:]  # the title and the area shares

tolerance = 0.5 * 10.0 ** -a.precision if a.precision < 99 else None
if len(rows) != len(expected):
    problems.append(f"{len(rows)} lines instead of {len(expected)}")
for row, (date, values) in zip(rows, expected):
    got_date = tuple(int(row[k]) for k in ("YY", "MM", "DD", "HH"))
    if got_date != date:
        problems.append(f"date {got_date} instead of {date}")
    for name, want_value in zip(names, values):
        got = float(row[name])
        limit = tolerance if tolerance is not None else 5e-6 * abs(want_value)
        if abs(got - want_value) > limit + 1e-9 * abs(want_value):
            problems.append(f"{date} {name}: {got} instead of {want_value}")

if problems:
    print("\n".join(problems[:20]))
    sys.exit(1)
print(f"ok {len(rows)}")
