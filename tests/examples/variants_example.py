#!/usr/bin/env python3
"""A module variant of the Huagrahuma example on a short cut, its balance
recomputed from the files it writes.

Runs a scratch copy of examples/huagrahuma/huagrahuma_<variant>.ctl from 1
January to the end of the given day and checks it with
examples/check_balance.py: every closure the run's files allow must hold
within the files' written precision, and at least the closures listed in
EXPECTED must have been checked. Then each FAULTS entry changes one written
value by a small amount (a leak the size of a few rounding steps of the
table would go unseen; these are a thousand times larger) and the check
must fail, naming the closure: a check that cannot fail proves nothing.

For the aquifer variant the aquifer's heads must also have moved, and
raising its heads at the end by 1 cm must make the check fail, as must a
change of the exchange the soil has still to take from the groundwater
model (the grid "baseflow", deltagw.asc). A first day with ten times the
leakance, whose last hour moves about 0.16 mm between the aquifer and the
soil, must close as well.

usage: variants_example.py <tavro program> <examples folder> <variant> <end day>
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from example_basin import copy_example, end_on, failure_list, run_program  # noqa: E402

# Closures (the text check_balance.py prints) a cut of each variant must check.
EXPECTED = {
    "reservoir": ["reservoir 1", "abstraction 1", "irrigation from reservoir 1",
                  "soil, subbasin 1", "soil, subbasin 2", "soil, subbasin 3"],
    "lake": ["soil, subbasin 1", "soil, subbasin 2", "soil, subbasin 3"],
    "surface": ["soil, the catchment"],
    "aquifer": ["soil and aquifer, the catchment"],
}
# (file in the output folder, data row from 0, column name, added value, the
# closure that must then fail).
FAULTS = {
    "reservoir": [("sp1.txt", 30, "Qin[m3]", 1.0, "reservoir 1"),
                  ("irrig_sw.stat", 40, '"3"', 0.01, "soil, subbasin 3"),
                  ("etr_sum.stat", -1, '"1"', 0.01, "soil, subbasin 1")],
    "lake": [("lake5.txt", 20, "Qin[m3]", 100.0, "soil, subbasin 3"),
             ("soil_pond.stat", -1, '"3"', 0.01, "soil, subbasin 3")],
    "surface": [("surface_qg.stat", 50, '"3"', 0.01, "soil, the catchment"),
                ("surface_storage.stat", -1, '"2"', 0.1, "soil, the catchment")],
    "aquifer": [("soil_qg.stat", 20, '"1"', 0.5, "soil and aquifer, the catchment"),
                ("soil_sb2.stat", -1, '"1"', 0.5, "soil and aquifer, the catchment")],
}


def check(examples, basin, control):
    run = subprocess.run([sys.executable, os.path.join(examples, "check_balance.py"), control],
                         cwd=basin, capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def add_to_table(path, row, column, delta):
    """Adds delta to one value of a tab-separated file whose data start on its
    fourth line (statistics tables, reservoir and lake files)."""
    lines = open(path).read().split("\n")
    names = lines[0].split("\t")
    data = [k for k in range(3, len(lines)) if lines[k].strip() and not lines[k].startswith("-")]
    k = data[row]
    fields = lines[k].split("\t")
    index = names.index(column)
    fields[index] = repr(float(fields[index]) + delta)
    lines[k] = "\t".join(fields)
    open(path, "w").write("\n".join(lines))


def binary_grid(path):
    data = open(path, "rb").read()
    head = struct.unpack_from("<12d", data)
    n = int(head[0]) * int(head[1])
    return struct.unpack_from("<%dd" % n, data, 96)


def shift_binary_grid(path, delta):
    """Adds delta to every value of a binary double grid that is not -9999."""
    data = bytearray(open(path, "rb").read())
    values = binary_grid(path)
    for i, v in enumerate(values):
        if v != -9999:
            struct.pack_into("<d", data, 96 + 8 * i, v + delta)
    open(path, "wb").write(bytes(data))


def main(argv):
    tavro, examples = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    variant, day = argv[2], int(argv[3])
    failures = failure_list()
    with tempfile.TemporaryDirectory() as scratch:
        basin = copy_example(examples, scratch, "huagrahuma")
        control = "huagrahuma_%s.ctl" % variant
        path = os.path.join(basin, control)
        text = end_on(open(path).read(), day, 1)
        open(path, "w").write(text)
        out = os.path.join(basin, "output", variant)
        os.makedirs(out)
        if not run_program(tavro, basin, control):
            return 1
        code, text = check(examples, basin, control)
        print(text)
        if variant == "aquifer":
            heads = os.path.join(out, "aquifer_head_2.asc")
            start = open(os.path.join(basin, "aquifer_head_2.asc")).read().split()[12:]
            end = binary_grid(heads)
            moved = sum(1 for a, b in zip(start, end) if b != -9999 and abs(float(a) - b) > 1e-3)
            failures.check(moved > 1000, "the aquifer's heads moved in %d cells only" % moved)
            original = open(heads, "rb").read()
            shift_binary_grid(heads, 0.01)
            shifted_code, shifted = check(examples, basin, control)
            failures.check(shifted_code == 1 and "FAIL soil and aquifer, the catchment" in shifted,
                           "the aquifer's heads raised by 1 cm: the check did not fail:\n"
                           + shifted)
            open(heads, "wb").write(original)
            # 1e-7 m/s for an hour is 0.36 mm over the catchment.
            transit = os.path.join(out, "deltagw.asc")
            original = open(transit, "rb").read()
            shift_binary_grid(transit, 1e-7)
            shifted_code, shifted = check(examples, basin, control)
            failures.check(shifted_code == 1 and "FAIL soil and aquifer, the catchment" in shifted,
                           "the exchange in transit changed: the check did not fail:\n" + shifted)
            open(transit, "wb").write(original)
        failures.check(code == 0 and " 0 failed" in text, "the balance check failed")
        for closure in EXPECTED[variant]:
            failures.check(("ok   " + closure) in text, "closure not checked: " + closure)
        for name, row, column, delta, closure in FAULTS[variant]:
            table = os.path.join(out, name)
            original = open(table).read()
            add_to_table(table, row, column, delta)
            code, text = check(examples, basin, control)
            failures.check(code == 1 and ("FAIL " + closure) in text,
                           "%s changed by %g at row %d, %s: the check did not fail on %s:\n%s"
                           % (name, delta, row, column, closure, text))
            open(table, "w").write(original)
        if variant == "aquifer":
            # Ten times the leakance on 1 January: its last hour moves about
            # 0.16 mm between the aquifer and the soil, which the soil takes
            # only in the next step.
            leaky = "huagrahuma_aquifer_leaky.ctl"
            text = end_on(open(path).read(), 1, 1)
            text = text.replace("defaultValue = 1e-07", "defaultValue = 1e-06")
            failures.check("defaultValue = 1e-06" in text, "no leakance 1e-07 in " + control)
            open(os.path.join(basin, leaky), "w").write(text)
            for name in os.listdir(out):
                os.remove(os.path.join(out, name))
            if run_program(tavro, basin, leaky):
                leaky_code, leaky_text = check(examples, basin, leaky)
                failures.check(leaky_code == 0 and " 0 failed" in leaky_text,
                               "leakance 1e-6, 1 January: the balance does not close:\n"
                               + leaky_text)
            else:
                failures.check(False, "the run with leakance 1e-6 failed")
    return failures.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
