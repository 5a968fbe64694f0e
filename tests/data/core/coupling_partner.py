#!/usr/bin/env python3
"""A coupling partner for the tests: per exchange it writes an ASCII grid and
then its semaphore, waits for the model's inform file, checks what the model
wrote, deletes the inform file and goes on.

usage: coupling_partner.py DIR EXCHANGES
Exchange k writes the value k into every cell of ext.asc; the model's running
total tot.asc must then hold 1 + 2 + ... + k on catchment cells and nodata
elsewhere. Prints one line per exchange and exits 0 when every check held."""
import os
import sys
import time

directory, exchanges = sys.argv[1], int(sys.argv[2])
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
    total = read_grid("tot.asc")
    expected = k * (k + 1) / 2
    ok = content == "ready" and not os.path.exists("partner.sem") and not os.path.exists("ext.asc")
    for r in range(3):
        for c in range(4):
            want = -9999 if zones[r][c] == -9999 else expected
            ok = ok and abs(total[r][c] - want) < 1e-9
    print("exchange %d %s" % (k, "ok" if ok else "WRONG"), flush=True)
    failures += 0 if ok else 1
    os.remove("tavro.sem")
sys.exit(1 if failures else 0)
