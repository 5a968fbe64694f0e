#!/usr/bin/env python3
"""A coupling partner for the tests: per exchange it writes an ASCII grid and
then its semaphore, waits for the model's inform file, checks what the model
wrote, deletes the inform file and goes on.

usage: coupling_partner.py DIR EXCHANGES [RAIN_FILE]
Exchange k writes the value k into every cell of ext.asc.

Without RAIN_FILE the model's running total tot.asc of ext must then hold
1 + 2 + ... + k on catchment cells and nodata elsewhere.

With RAIN_FILE (a station file of one gauge, hourly records) every exchange
is one day of that file, and the model interpolates the gauge's rain as
"precipitation": sum.asc ("Sum") must hold the day's sum, mean.asc ("Mean")
the day's mean, tot.asc and SumTotal_EndOf_Day_YYYY_MM_DD_tot.asc
("SumTotal_D") the total of every day so far, and stat.txt (a "Sum"
statistic) a header and one line per zone holding the day's sum. The sums
are computed here from the station file, not taken from the model. The
partner's grid must have been moved to one dated name per day, stamped with
the day's first hour.

Prints one line per exchange and exits 0 when every check held."""
import glob
import os
import sys
import time

directory, exchanges = sys.argv[1], int(sys.argv[2])
rain_file = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
os.chdir(directory)
zones = [[-9999, 1, 1, 2], [1, 1, 2, 2], [1, 1, 2, 2]]
header = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"


def wait_for(name, seconds=30):
    end = time.time() + seconds
    while not os.path.exists(name):
        if time.time() > end:
            sys.exit("timed out waiting for " + name)
        time.sleep(0.01)


def read_grid(name):
    with open(name) as f:
        lines = f.read().split("\n")
    return [[float(v) for v in line.split()] for line in lines[6:9]]


def close(a, b):
    return abs(a - b) <= 1e-5 * max(1.0, abs(b))


def grid_holds(name, want):
    """The grid holds want on catchment cells and nodata elsewhere."""
    if not os.path.exists(name):
        print("  missing " + name)
        return False
    values = read_grid(name)
    for r in range(3):
        for c in range(4):
            expected = -9999 if zones[r][c] == -9999 else want
            if not close(values[r][c], expected):
                print("  %s[%d][%d] = %g, expected %g" % (name, r, c, values[r][c], expected))
                return False
    return True


def rain_days(path):
    """[(year, month, day, [hourly values])] in the file's order."""
    days = []
    with open(path) as f:
        lines = f.read().split("\n")[5:]
    for line in lines:
        fields = line.split()
        if not fields:
            continue
        date = tuple(int(v) for v in fields[:3])
        if not days or days[-1][:3] != date:
            days.append(date + ([],))
        days[-1][3].append(float(fields[4]))
    return days


def check_running_total(k):
    return grid_holds("tot.asc", k * (k + 1) / 2)


def check_day(k, days):
    year, month, day, hours = days[k - 1]
    day_sum = sum(hours)
    total = sum(sum(d[3]) for d in days[:k])
    ok = grid_holds("sum.asc", day_sum)
    ok = grid_holds("mean.asc", day_sum / len(hours)) and ok
    ok = grid_holds("tot.asc", total) and ok
    ok = grid_holds("SumTotal_EndOf_Day_%04d_%02d_%02d_tot.asc" % (year, month, day), total) and ok
    with open("stat.txt") as f:
        stat = f.read().split("\n")
    rows = [line.split("\t") for line in stat[1:] if line]
    if not (stat[0].startswith("precipitation") and [r[0] for r in rows] == ["1", "2"]
            and all(close(float(r[1]), day_sum) for r in rows)):
        print("  stat.txt: " + repr(stat))
        ok = False
    dated = glob.glob("ext.asc_%04d_%02d_%02d_*" % (year, month, day))
    if len(dated) != 1 or not dated[0].startswith("ext.asc_%04d_%02d_%02d_01_" % (year, month, day)):
        print("  dated grids of the day: " + repr(dated))
        ok = False
    return ok


days = rain_days(rain_file) if rain_file else None
failures = 0
for k in range(1, exchanges + 1):
    with open("ext.tmp", "w") as f:
        f.write(header + "".join(" ".join([str(k)] * 4) + "\n" for _ in range(3)))
    os.replace("ext.tmp", "ext.asc")
    with open("partner.sem", "w") as f:
        f.write("go")
    wait_for("tavro.sem")
    with open("tavro.sem") as f:
        content = f.read()
    ok = content == "ready" and not os.path.exists("partner.sem") and not os.path.exists("ext.asc")
    ok = (check_day(k, days) if days else check_running_total(k)) and ok
    print("exchange %d %s" % (k, "ok" if ok else "WRONG"), flush=True)
    failures += 0 if ok else 1
    os.remove("tavro.sem")
sys.exit(1 if failures else 0)
