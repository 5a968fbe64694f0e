#!/usr/bin/env python3
"""Writes the hand-made input-variable fixtures of this folder (see README.md)."""
import struct
from datetime import datetime, timedelta


def stamps(first, count, step_hours=1):
    """Hour-end stamps (hour 1..24) of count records from first on."""
    out = []
    t = first
    for _ in range(count):
        if t.hour == 0:
            d = t - timedelta(days=1)
            out.append((d.year, d.month, d.day, 24))
        else:
            out.append((t.year, t.month, t.day, t.hour))
        t += timedelta(hours=step_hours)
    return out


def value(i, s):
    """Value of record i (0-based) at station s (1-based), with a few special ones."""
    special = {(3, 2): "-9999", (4, 1): "-999", (5, 3): "1000", (6, 2): "1e2"}
    if (i, s) in special:
        return special[(i, s)]
    if i == 7:
        return "2.5"  # every station equal
    return f"{i + s / 10:.1f}"


def station_file(name, ac_tokens, count, stations=3, with_newline=True):
    lead = "YYYY MM DD HH" + "".join(f" c{k}" for k in range(len(ac_tokens)))
    lines = [f"{name}: test stations (values record + station/10)",
             lead + " 500 1000.5 1500",
             lead + " 100 200 300",
             lead + " 4000 5000 6000",
             lead + " s1 s2 s3"]
    for i, (y, m, d, h) in enumerate(stamps(datetime(2001, 1, 1, 1), count)):
        extra = "".join(f" {t}{i}" for t in ac_tokens)
        lines.append(f"{y} {m} {d} {h}{extra} " + " ".join(value(i, s) for s in range(1, stations + 1)))
    text = "\n".join(lines) + ("\n" if with_newline else "")
    open(name, "w").write(text)


station_file("stations_3.txt", [], 48)
station_file("stations_ac2.txt", ["id", "flag_"], 48)
station_file("gradients.txt", [], 48)
station_file("residuals.txt", ["r"], 48)

# Regression records: coefficients k + record/100 for k = 1..11.
records = []
for i, (y, m, d, h) in enumerate(stamps(datetime(2001, 1, 1, 1), 48)):
    records.append(((y, m, d, h), [k + i / 100 for k in range(1, 12)]))
with open("regression.txt", "w") as out:
    out.write("jr mo dy hr a1 b1 h_low a2 b2 h_up a3 b3 c0 cx cy\n")
    for (y, m, d, h), c in records:
        out.write(f"{y} {m} {d} {h} " + " ".join(f"{v:.2f}" for v in c) + " rest of line\n")
with open("regression.bin", "wb") as out:
    for (y, m, d, h), c in records:
        # Years below 1000 count from 1900: 101 is 2001.
        out.write(struct.pack("<4q11d", y - 1900, m, d, h, *[round(v, 2) for v in c]))

# Grid list: one grid per record, "-9999" for some (no new grid).
lines = ["grid list of the tests",
         "YYYY MM DD HH 25",
         "YYYY MM DD HH 1000",
         "YYYY MM DD HH 2000",
         "YYYY MM DD HH grid"]
for i, (y, m, d, h) in enumerate(stamps(datetime(2001, 1, 1, 1), 48)):
    name = "-9999" if i % 5 == 4 else f"grids/g{i:02d}.asc"
    lines.append(f"{y} {m} {d} {h} {name} free text")
open("grid_list.txt", "w").write("\n".join(lines) + "\n")
