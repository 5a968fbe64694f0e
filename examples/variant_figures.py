#!/usr/bin/env python3
"""The figures of the module variants that examples/README.md quotes
("Module variants"), from the outputs of their whole runs.

usage: python3 examples/variant_figures.py [--run] [--tavro PROGRAM]
                                           [--basin FOLDER] [VARIANT ...]

VARIANTs are reservoir, lake, surface and aquifer (default all). With --run
each variant first runs over its whole period in FOLDER (default
examples/huagrahuma), into output/<variant>/: the aquifer variant from the
state of its spin-up (examples/huagrahuma_spinup.py --variant aquifer),
the others from their cold start. Then, for each variant, the balance
check (examples/check_balance.py, its closures and plausibility checks)
and the figures of its paragraph:

  reservoir  what the reservoir took in, released, lost to the abstraction
             and to irrigation, its volume, the irrigation per subbasin and
             the tracer's concentration in the reservoir;
  lake       the lake's inflow, release, largest volume and level, its
             volume at the end, its evaporation and the Err column of its
             file (the hours beyond 0.001 m3);
  surface    the rain and the silting-up model's direct runoff of the
             tilled subbasin 2, the direct runoff surface routing delivers
             to the rivers of each subbasin, the soil's infiltration excess
             and direct runoff tables beside it (they count the water that
             stays on the surface again in every step), the water left on
             the cells;
  aquifer    the catchment's balance terms, the runoff's parts (direct
             runoff, interflow, baseflow: exfiltration into the rivers),
             the infiltration from the rivers, and the heads of the aquifer
             and the soil's water table at the end against the ground.

The exit code is 1 when a variant's outputs are missing or its check fails.
"""
import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_balance  # noqa: E402
import huagrahuma_spinup  # noqa: E402

VARIANTS = ["reservoir", "lake", "surface", "aquifer"]


def column_sum(path, code):
    return sum(check_balance.table(path).column(code))


def catchment_sum(path):
    """The area-weighted catchment mean of a table summed over its rows."""
    t = check_balance.table(path)
    return sum(t.shares[s] * sum(t.column(s)) for s in t.shares)


def rows(path):
    return check_balance.rows_of(path)[1]


def reservoir(out):
    sp = rows(os.path.join(out, "sp1.txt"))
    volumes = [r["V[m3]"] for r in sp]
    print("reservoir 1: in %.0f m3, released %.0f m3, abstraction %.0f m3, irrigation %.1f m3;"
          " volume %.0f to %.0f m3, at the end %.0f m3"
          % (sum(r["Qin[m3]"] for r in sp), sum(r["Qout[m3]"] for r in sp),
             sum(r["Abstr[m3]"] for r in sp), sum(r["Irrig[m3]"] for r in sp),
             min(volumes), max(volumes), volumes[-1]))
    print("irrigation: groundwater %.2f mm in subbasin 1, reservoir water %.2f mm in subbasin 3"
          % (column_sum(os.path.join(out, "irrig_gw.stat"), "1"),
             column_sum(os.path.join(out, "irrig_sw.stat"), "3")))
    names, lines = check_balance.rows_of(os.path.join(out, "sp1.txt"))
    tracer = [r[names[-1]] for r in lines]
    print("tracer in the reservoir (its file's last column, mg/l): mean over the hours %.3f,"
          " largest %.3f, at the end %.3f" % (statistics.fmean(tracer), max(tracer), tracer[-1]))


def lake(out):
    rows5 = rows(os.path.join(out, "lake5.txt"))
    top = max(rows5, key=lambda r: r["V[m3]"])
    print("lake 5: in %.0f m3, released %.0f m3, largest volume %.0f m3 (level %.2f m),"
          " at the end %.0f m3" % (sum(r["Qin[m3]"] for r in rows5),
                                   sum(r["Qout[m3]"] for r in rows5), top["V[m3]"], top["W[m]"],
                                   rows5[-1]["V[m3]"]))
    errors = [("%d-%02d-%02d hour %d" % tuple(int(r[k]) for k in ("YY", "MM", "DD", "HH")),
               r["Err[m3]"]) for r in rows5 if abs(r["Err[m3]"]) > 1e-3]
    print("lake 5: evaporation %.1f m3; Err %.4f m3 in all, beyond 0.001 m3 in %d of %d hours%s"
          % (sum(r["ETR[m3]"] for r in rows5), sum(r["Err[m3]"] for r in rows5), len(errors),
             len(rows5), "".join(" (%s: %.4f m3)" % e for e in errors[:3])))


def surface(out):
    rain = column_sum(os.path.join(out, "precipitation.stat"), "2")
    shed = column_sum(os.path.join(out, "siltingup_qd.stat"), "2")
    print("subbasin 2 (tilled): rain %.1f mm, the crust sheds %.1f mm as direct runoff"
          % (rain, shed))
    qd = os.path.join(out, "surface_qd.stat")
    print("direct runoff surface routing delivers to the rivers: %s"
          % ", ".join("subbasin %s %.1f mm" % (s, column_sum(qd, s)) for s in ("1", "2", "3")))
    for name, what in (("soil_infex.stat", "infiltration excess"),
                       ("soil_qd.stat", "direct runoff")):
        path = os.path.join(out, name)
        print("the soil's %s table (%s): %s" % (what, name, ", ".join(
            "subbasin %s %.1f mm" % (s, column_sum(path, s)) for s in ("1", "2", "3"))))
    water = check_balance.read_grid(os.path.join(out, "surface_storage.asc"))[1]
    cells = [v for row in water for v in row if v != -9999]
    print("water left on the cells at the end: %.2f mm over the catchment, at most %.1f mm"
          % (statistics.fmean(cells), max(cells)))


def aquifer(basin, out):
    for name, what in (("soil_qd.stat", "direct runoff"), ("soil_qi.stat", "interflow"),
                       ("soil_qb.stat", "baseflow (exfiltration into the rivers)"),
                       ("soil_qg.stat", "runoff"), ("soil_gwex.stat", "exfiltration (GWEX)"),
                       ("soil_gwin.stat", "infiltration from the rivers (GWIN)"),
                       ("soil_infex.stat", "infiltration excess")):
        print("%-40s %7.1f mm" % (what, catchment_sum(os.path.join(out, name))))
    elevation = check_balance.read_grid(os.path.join(basin, "dem.asc"))[1]
    zones = check_balance.read_grid(os.path.join(basin, "subbasins.asc"))[1]
    cells = [(i, j) for i, row in enumerate(zones) for j, v in enumerate(row) if v != -9999]
    heads = check_balance.read_grid(os.path.join(out, "aquifer_head_2.bin"))[1]
    above = sorted(heads[i][j] - elevation[i][j] for i, j in cells)
    print("layer 2 heads at the end against the ground: median %+.2f m, from %+.2f to %+.2f m,"
          " %d of %d cells more than 1 m above it"
          % (statistics.median(above), above[0], above[-1], sum(1 for x in above if x > 1),
             len(above)))
    table = check_balance.read_grid(os.path.join(out, "gwstand.bin"))[1]
    depths = [-table[i][j] for i, j in cells]
    print("soil's water table at the end: median %.2f m below the surface, at the surface in"
          " %d cells" % (statistics.median(depths), sum(1 for d in depths if d <= 0)))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("variants", nargs="*", metavar="VARIANT")
    parser.add_argument("--run", action="store_true")
    parser.add_argument("--tavro", default=os.path.join(HERE, "..", "build", "bin", "tavro"))
    parser.add_argument("--basin", default=os.path.join(HERE, "huagrahuma"))
    args = parser.parse_args(argv)
    unknown = [v for v in args.variants if v not in VARIANTS]
    if unknown:
        parser.error("no variant %s (the variants: %s)" % (", ".join(unknown), ", ".join(VARIANTS)))
    basin = os.path.abspath(args.basin)
    tavro = os.path.abspath(args.tavro)
    failed = 0
    for variant in args.variants or VARIANTS:
        control = "huagrahuma_%s.ctl" % variant
        out = os.path.join(basin, "output", variant)
        if args.run:
            if variant in huagrahuma_spinup.VARIANT_STATES:
                huagrahuma_spinup.spin_up_and_run_variant(tavro, basin, variant, quiet=True)
            else:
                os.makedirs(out, exist_ok=True)
                run = subprocess.run([tavro, control, "-diagfile:output/%s/diag.xml" % variant],
                                     cwd=basin, capture_output=True, text=True)
                if run.returncode != 0:
                    print(run.stdout[-2000:])
                    print("FAIL: huagrahuma/%s ended with exit code %d" % (control, run.returncode))
                    failed += 1
                    continue
        print("=== huagrahuma/%s" % control, flush=True)
        check = subprocess.run([sys.executable, os.path.join(HERE, "check_balance.py"), control],
                               cwd=basin, capture_output=True, text=True)
        print(check.stdout + check.stderr, end="", flush=True)
        failed += check.returncode != 0
        try:
            if variant == "aquifer":
                aquifer(basin, out)
            else:
                globals()[variant](out)
        except (OSError, KeyError, ValueError) as e:
            print("FAIL: the figures of %s: %s" % (variant, e))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
