#!/usr/bin/env python3
"""The Huagrahuma example's routed discharge against its observations.

Runs the example from a scratch copy of examples/huagrahuma (its whole model
time, or up to the given end day of its start month), then recomputes the
shift-0 R-square and coefficient of variation at the outlet (subbasin 3)
from the routed table and the observed file, pairing each hour's routed
value with the same hour's observation, and compares them with the routed
table's goodness-of-fit block (examples/compare_discharge.py --check). The
recomputation must rest on at least a day of hours with an observation, and
the routed discharge must be positive and finite every hour.

usage: routed_fit_example.py <tavro program> <examples folder> [end day]
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile


def main(argv):
    tavro, examples = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    end_day = int(argv[2]) if len(argv) > 2 else None
    with tempfile.TemporaryDirectory() as scratch:
        basin = os.path.join(scratch, "huagrahuma")
        shutil.copytree(os.path.join(examples, "huagrahuma"), basin,
                        ignore=shutil.ignore_patterns("output"))
        os.makedirs(os.path.join(basin, "output"))
        control = os.path.join(basin, "huagrahuma.ctl")
        if end_day is not None:
            text = open(control).read()
            start_month = re.search(r"\n(\d+)\s+start month", text).group(1)
            text = re.sub(r"\n\d+(\s+end hour)", r"\n24\1", text)
            text = re.sub(r"\n\d+(\s+end day)", "\n%d\\1" % end_day, text)
            text = re.sub(r"\n\d+(\s+end month)", "\n%s\\1" % start_month, text)
            open(control, "w").write(text)
        run = subprocess.run([tavro, "huagrahuma.ctl"], cwd=basin, capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout[-3000:], run.stderr[-3000:])
            print("FAIL: the example ended with code %d" % run.returncode)
            return 1
        table = os.path.join(basin, "output", "routed_discharge.stat")
        lines = open(table).read().splitlines()
        column = lines[0].split("\t").index('"3"')
        routed = []
        for line in lines[3:]:
            if line.startswith("-"):
                break
            routed.append(float(line.split("\t")[column]))
        bad = [q for q in routed if not (math.isfinite(q) and q > 0)]
        if not routed or bad:
            print("FAIL: %d routed hours, %d of them not positive and finite"
                  % (len(routed), len(bad)))
            return 1
        check = subprocess.run(
            [sys.executable, os.path.join(examples, "compare_discharge.py"), table,
             os.path.join(basin, "observed_discharge.txt"), "3", "--check"],
            capture_output=True, text=True)
        print(check.stdout[-4000:], check.stderr[-2000:])
        hours = re.search(r"hours compared: (\d+);", check.stdout)
        if check.returncode != 0 or hours is None or int(hours.group(1)) < 24:
            print("FAIL: the table's fit and its recomputation do not agree")
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
