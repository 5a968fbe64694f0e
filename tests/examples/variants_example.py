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

The aquifer variant starts from a spun-up state: its spin-up control file,
cut to 1-3 January, runs first and leaves the state in spinup_aquifer/.
The aquifer's heads must also have moved, and raising its heads at the end
by 1 cm must make the check fail, as must a change of the exchange the soil
has still to take from the groundwater model (the grid "baseflow",
deltagw.bin). A first day with a leakance of 3e-6 1/s (six hundred times
the variant's), whose last hour moves about 0.02 mm between the aquifer and
the soil, must close as well.

The plausibility checks must fail on written values a hydrologist would not
accept: 1.5 m of water left on a cell that is neither a river nor a lake
cell (surface variant; on a river cell it passes), heads of the aquifer
raised by 50 m, far above the ground, in a tenth of the cells, 5 cm above
the ground in five cells whose soil is not saturated and that no river
crosses, and one cell's head 0.3 m below the state the run started from
(aquifer variant).

On the surface variant's cut, examples/variant_figures.py must give the
crust's capacity in the wettest hour (4 January, the tillage day) that a
hand calculation from the control file's values gives, and its criterion
(rain below the crust's floor sheds no more than the water standing on the
cells) must hold and fail once a light hour's shed is raised beyond it.

The stack reader README.md gives ("Reading stacks") must read the stacks
the surface and aquifer variants write (ASCII, binary doubles): the soil
water they hold at the end is the run log's.

usage: variants_example.py <tavro program> <examples folder> <variant> <end day>
"""
import contextlib
import io
import math
import os
import re
import struct
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
from example_basin import copy_example, end_on, failure_list, run_program  # noqa: E402
import check_balance  # noqa: E402
import spinup_common  # noqa: E402
import variant_figures  # noqa: E402
from make_variants import AQUIFER_LEAKANCE  # noqa: E402  (1/s)

LEAKY_LEAKANCE = 3e-6  # 1/s

# Closures (the text check_balance.py prints) a cut of each variant must check.
EXPECTED = {
    "reservoir": ["reservoir 1", "abstraction 1", "irrigation from reservoir 1",
                  "soil, subbasin 1", "soil, subbasin 2", "soil, subbasin 3"],
    "lake": ["lake 5", "soil, subbasin 1", "soil, subbasin 2", "soil, subbasin 3"],
    "surface": ["soil, the catchment", "standing water"],
    "aquifer": ["soil and aquifer, the catchment", "heads of layer 1", "heads of layer 2"],
}
# (file in the output folder, data row from 0, column name, added value, the
# closure that must then fail).
FAULTS = {
    "reservoir": [("sp1.txt", 30, "Qin[m3]", 1.0, "reservoir 1"),
                  ("irrig_sw.stat", 40, '"3"', 0.01, "soil, subbasin 3"),
                  ("etr_sum.stat", -1, '"1"', 0.01, "soil, subbasin 1")],
    "lake": [("lake5.txt", 20, "Qin[m3]", 100.0, "soil, subbasin 3"),
             ("lake5.txt", 30, "ETR[m3]", 1.0, "lake 5"),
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


def change_binary_grid(path, change):
    """Every value v of a binary double grid that is not -9999 replaced by
    change(index, v)."""
    data = bytearray(open(path, "rb").read())
    for i, v in enumerate(binary_grid(path)):
        if v != -9999:
            struct.pack_into("<d", data, 96 + 8 * i, change(i, v))
    open(path, "wb").write(bytes(data))


def ascii_cells(path):
    """(header lines, rows of value texts) of an ASCII grid."""
    lines = open(path).read().splitlines()
    return lines[:6], [line.split() for line in lines[6:] if line.strip()]


def check_fails(failures, examples, basin, control, path, write, closure, what):
    """The check must fail on closure once write() changed the file at path;
    the file is restored afterwards."""
    original = open(path, "rb").read()
    write()
    code, text = check(examples, basin, control)
    failures.check(code == 1 and ("FAIL " + closure) in text,
                   "%s: the check did not fail on %s:\n%s" % (what, closure, text))
    open(path, "wb").write(original)
    return text


def readme_stack_reader(examples):
    """The function read_stack of the README's Python block that reads
    stacks (README.md, "Reading stacks")."""
    readme = open(os.path.join(examples, "..", "README.md"), encoding="utf-8").read()
    start = readme.index("\n    import struct\n") + 1
    end = readme.index("\n\n", readme.index("def read_stack", start))
    while readme[end + 2:].startswith("    "):  # blank lines inside the block
        end = readme.index("\n\n", end + 2)
    names = {}
    exec("\n".join(line[4:] for line in readme[start:end].splitlines()), names)
    return names["read_stack"]


def soil_water_from_stacks(read_stack, out):
    """The mean soil water of the catchment's cells (m) at the run's end from
    the stacks theta.stk and hgeo.stk (water content times layer thickness,
    levels 1..L), and its rounding bound."""
    _, _, levels, theta = read_stack(os.path.join(out, "theta.stk"))
    _, _, _, height = read_stack(os.path.join(out, "hgeo.stk"))
    total = bound = cells = 0
    for row_theta, row_height in zip(theta, height):
        for t, z in zip(row_theta, row_height):
            if t[1] == -9999:
                continue
            cells += 1
            for j in range(1, levels):
                total += t[j] * (z[j - 1] - z[j])
                # Six digits of an ASCII stack: the heights' rounding too.
                bound += 5e-6 * (t[j] * (z[j - 1] - z[j]) + t[j] * (abs(z[j - 1]) + abs(z[j])))
    return total / cells, bound / cells


def energy_per_mm(intensity):
    """Kinetic energy of rain (J/m2 per mm) at an intensity in mm/h, 0 for
    no rain (Wischmeier and Smith 1978)."""
    if intensity >= 76.2:
        return 28.33
    return 11.89 + 8.73 * math.log10(intensity) if intensity > 0.05 else 0.0


def wettest_hour_capacity(rain, dates):
    """The crust's capacity (mm/h) in the wettest hour of the surface
    variant's potato field, by hand from its control file's values: grain
    sizes sand 0.3, silt 0.5, clay 0.2; A = 10, B = 2.2, C = 0.52, D = -0.64,
    E = 0.12, F = -1.03, G = 0.7, H = -0.19; tillage on day 4 (the wettest
    hour's day), residue cover 0.1 and VCF 0.6 on day 1 falling linearly to
    0.05 on day 4; minimum rain pause half a day. The land-use grids change
    in the step that ends a day, so an hour before 24 sees the cover of the
    day before. The energy sums the rain on the bare part since the last
    pause of 12 hours (0.05 mm/h or less counts as no rain)."""
    k = max(range(len(rain)), key=rain.__getitem__)
    d = 10 ** (0.5 * (-1.0969100130080562 * 0.2 + 2.1003620619491743 * 0.5
                      + 5.100385157531412 * 0.3))
    i_inf = 2.2 * d ** 0.52 * 30 ** -0.64
    decay = 0.12 * 30 ** -1.03 * d ** 0.7 * 0.3 ** -0.19  # tillage day: 0.3 days

    def cover(date):
        day = max(1, date[2] if date[3] == 24 else date[2] - 1)
        return 0.1 + 0.6 + (0.05 - 0.6) * (min(day, 4) - 1) / 3

    energy, dry = 0.0, 0
    for j in range(k + 1):
        dry = 0 if rain[j] > 0.05 else dry + 1
        energy = 0.0 if dry >= 12 else energy + rain[j] * energy_per_mm(rain[j]) * (
            1 - cover(dates[j]))
    return dates[k], i_inf + (10 - i_inf) * math.exp(-decay * energy)


def crust_figures(failures, out, control):
    """examples/variant_figures.py on the cut: the crust's capacity it
    derives for the wettest hour (4 January, the tillage day) from the
    tables is the hand calculation's, its criterion holds, and it fails once
    a light hour's shed exceeds the water standing on the cells."""
    rain_table = check_balance.table(os.path.join(out, "precipitation.stat"))
    date, capacity = wettest_hour_capacity(rain_table.column("2"), rain_table.dates)
    failures.check(date[1:3] == (1, 4), "the cut's wettest hour is not on 4 January: %s" % (date,))
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        failed = variant_figures.surface(out, control)
    text = printed.getvalue()
    m = re.search(r"the wettest hour, \S+ hour \d+: rain \S+ mm, the crust's capacity (\S+) mm/h",
                  text)
    failures.check(not failed and m and abs(float(m.group(1)) - capacity) <= 0.006,
                   "variant_figures.py on the cut: the wettest hour's capacity by hand %.3f mm/h:"
                   "\n%s" % (capacity, text))
    # 0.01 mm more shed in the first hour of light rain than the cells held.
    shed = os.path.join(out, "siltingup_qd.stat")
    original = open(shed).read()
    light = next(j for j, p in enumerate(rain_table.column("2")) if 0 < p <= 0.5)
    add_to_table(shed, light, '"2"', 0.01 + check_balance.table(
        os.path.join(out, "surface_storage.stat")).column("2")[light - 1] if light else 0.01)
    with contextlib.redirect_stdout(io.StringIO()):
        failed = variant_figures.surface(out, control)
    failures.check(failed, "variant_figures.py did not fail on a light hour's shed beyond the"
                   " standing water")
    open(shed, "w").write(original)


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
        if variant == "aquifer":
            # The state the run starts from: its spin-up over 1-3 January.
            spinup = "huagrahuma_aquifer_spinup.ctl"
            spinup_path = os.path.join(basin, spinup)
            cut = end_on(open(spinup_path).read(), 3, 1)
            open(spinup_path, "w").write(cut)
            spinup_common.link_inputs(basin, os.path.join(basin, "spinup_aquifer"))
            if not run_program(tavro, basin, spinup):
                return 1
        if not run_program(tavro, basin, control):
            return 1
        if variant == "aquifer":
            # Three days of spin-up leave the soil's water table (layer 1)
            # far from a state the run keeps: over the two days it moves by
            # up to half a metre. The check reads the start's layer-1 heads
            # only to judge how far they move, so the test gives it the
            # run's end as the start, on which that judgement must pass.
            shutil.copyfile(os.path.join(out, "aquifer_head_1.bin"),
                            os.path.join(basin, "spinup_aquifer", "aquifer_head_1.bin"))
        code, text = check(examples, basin, control)
        print(text)
        if variant == "aquifer":
            heads = os.path.join(out, "aquifer_head_2.bin")
            start = binary_grid(os.path.join(basin, "spinup_aquifer", "aquifer_head_2.bin"))
            end = binary_grid(heads)
            moved = sum(1 for a, b in zip(start, end) if b != -9999 and abs(a - b) > 1e-3)
            failures.check(moved > 1000, "the aquifer's heads moved in %d cells only" % moved)
            # A tenth of the heads at the end raised by 50 m, far above the ground.
            check_fails(failures, examples, basin, control, heads,
                        lambda: change_binary_grid(heads, lambda i, v: v + (50 if i % 10 == 0 else 0)),
                        "heads of layer 2", "a tenth of the heads raised by 50 m")
            # Five cells' heads 5 cm above the ground where the soil's water
            # table lies deeper and no river runs: few enough for the share,
            # but no ground there pushes water up.
            ground = [float(v) for row in ascii_cells(os.path.join(basin, "dem.asc"))[1]
                      for v in row]
            river = [float(v) for row in ascii_cells(
                os.path.join(basin, "river_depth_aquifer.asc"))[1] for v in row]
            table = binary_grid(os.path.join(out, "gwstand.bin"))
            dry = [i for i, v in enumerate(end) if v != -9999 and table[i] < -0.5
                   and river[i] <= 0][:5]
            failures.check(len(dry) == 5, "fewer than five cells with a dry soil: %d" % len(dry))
            check_fails(failures, examples, basin, control, heads,
                        lambda: change_binary_grid(
                            heads, lambda i, v: ground[i] + 0.05 if i in dry else v),
                        "heads of layer 2: above the ground only where the soil is saturated",
                        "five heads 5 cm above the ground over a dry soil")
            # One cell's head 0.3 m lower than the spun-up state it started
            # from: a state the run's weather does not keep.
            check_fails(failures, examples, basin, control, heads,
                        lambda: change_binary_grid(
                            heads, lambda i, v: start[i] - 0.3 if i == dry[0] else v),
                        "heads of layer 2: no cell moves by more than 0.2 m",
                        "one head 0.3 m below its start")
            # The same for the soil's water table (layer 1).
            table_heads = os.path.join(out, "aquifer_head_1.bin")
            table_start = binary_grid(os.path.join(basin, "spinup_aquifer", "aquifer_head_1.bin"))
            check_fails(failures, examples, basin, control, table_heads,
                        lambda: change_binary_grid(
                            table_heads, lambda i, v: table_start[i] + 0.3 if i == dry[0] else v),
                        "heads of layer 1: no cell moves by more than 0.2 m",
                        "one water table 0.3 m above its start")
            original = open(heads, "rb").read()
            shift_binary_grid(heads, 0.01)
            shifted_code, shifted = check(examples, basin, control)
            failures.check(shifted_code == 1 and "FAIL soil and aquifer, the catchment" in shifted,
                           "the aquifer's heads raised by 1 cm: the check did not fail:\n"
                           + shifted)
            open(heads, "wb").write(original)
            # 1e-7 m/s for an hour is 0.36 mm over the catchment.
            transit = os.path.join(out, "deltagw.bin")
            original = open(transit, "rb").read()
            shift_binary_grid(transit, 1e-7)
            shifted_code, shifted = check(examples, basin, control)
            failures.check(shifted_code == 1 and "FAIL soil and aquifer, the catchment" in shifted,
                           "the exchange in transit changed: the check did not fail:\n" + shifted)
            open(transit, "wb").write(original)
        if variant == "surface":
            water = os.path.join(out, "surface_storage.asc")
            head, rows = ascii_cells(water)
            rivers = ascii_cells(os.path.join(basin, "river_depth.asc"))[1]
            cells = [(i, j) for i, row in enumerate(rows) for j, v in enumerate(row) if v != "-9999"]
            for river in (False, True):
                i, j = next(k for k in cells if (float(rivers[k[0]][k[1]]) > 0) == river)

                def write(i=i, j=j):
                    changed = [list(row) for row in rows]
                    changed[i][j] = "1500"
                    open(water, "w").write("\n".join(head + [" ".join(r) for r in changed]) + "\n")
                what = "1.5 m of water on %s cell (row %d, column %d)" % (
                    "a river" if river else "a", i + 1, j + 1)
                if river:
                    original = open(water, "rb").read()
                    write()
                    river_code, river_text = check(examples, basin, control)
                    failures.check(river_code == 0, what + ": the check failed:\n" + river_text)
                    open(water, "wb").write(original)
                else:
                    check_fails(failures, examples, basin, control, water, write,
                                "standing water", what)
        if variant == "surface":
            crust_figures(failures, out, path)
        if variant in ("surface", "aquifer"):
            # The README's stack reader on the stacks the run wrote (ASCII in
            # the surface variant, binary doubles in the aquifer variant): the
            # soil water they hold is what the run log gives at the end.
            log = open(os.path.join(basin, "modell_0.log")).read()
            logged = re.findall(r"all cells at model-end: (\S+)", log)[-1]
            water, bound = soil_water_from_stacks(readme_stack_reader(examples), out)
            failures.check(abs(water - float(logged)) <= bound + 5e-7,
                           "the README's stack reader: %.7f m of soil water, the run log %s"
                           % (water, logged))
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
            # A leaky bed on 1 January (3e-6 1/s, whatever the variant's):
            # its last hour moves about 0.02 mm between the aquifer and the
            # soil, which the soil takes only in the next step.
            leaky = "huagrahuma_aquifer_leaky.ctl"
            text = end_on(open(path).read(), 1, 1)
            leakance = "gw_kolmation_1  fillcode = 0  readcode = 0  defaultValue = "
            shipped, leaky_value = "%g" % AQUIFER_LEAKANCE, "%g" % LEAKY_LEAKANCE
            text = text.replace(leakance + shipped, leakance + leaky_value)
            failures.check(leakance + leaky_value in text, "no leakance %s in %s" % (shipped, control))
            open(os.path.join(basin, leaky), "w").write(text)
            for name in os.listdir(out):
                os.remove(os.path.join(out, name))
            if run_program(tavro, basin, leaky):
                # Its closure must hold; its heads, started from a state
                # another leakance made, move further than a spun-up run's.
                _, leaky_text = check(examples, basin, leaky)
                failures.check("ok   soil and aquifer, the catchment" in leaky_text,
                               "leakance %s, 1 January: the balance does not close:\n" % leaky_value
                               + leaky_text)
            else:
                failures.check(False, "the run with leakance %s failed" % leaky_value)
    return failures.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
