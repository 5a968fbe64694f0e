#!/usr/bin/env python3
"""The figures of the module variants that examples/README.md quotes
("Module variants"), from the outputs of their whole runs.

usage: python3 examples/variant_figures.py [--run] [--tavro PROGRAM]
                                           [--basin FOLDER] [--rain FACTOR]
                                           [VARIANT ...]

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
             file (the hours beyond 0.001 m3); the hours it stood above
             its level-volume table (W_V_Table_05.dat) and how high above
             its surface, the hours above the level of its rule table's
             last key and above that level plus 0.5 m (where the rule
             releases at least the inflow), and the hours whose release
             equals their inflow though their level lies below that (the
             rule tests the level in each sub-step after its inflow);
  surface    the rain and the silting-up model's direct runoff of the
             tilled subbasin 2; the capacity its crust decays towards
             (I_inf, from the control file); the hours whose rain exceeds
             the crust's capacity, that capacity in them (the rain and the
             water standing on the cells less what the crust sheds: one
             capacity for every cell of the field) and the rain above it,
             the rest of the table being standing water offered again; the
             wettest hour; what the crust sheds in hours of light rain and
             without rain, beside the water standing on the cells then
             (judged: in no hour of rain below I_inf does the crust shed
             more than that water); the direct runoff surface routing
             delivers to the rivers of each subbasin, the soil's
             infiltration excess and direct runoff tables beside it (they
             count the water that stays on the surface again in every
             step), the water left on the cells;
  aquifer    the catchment's balance terms, the runoff's parts (direct
             runoff, interflow, baseflow: exfiltration into the rivers),
             the infiltration from the rivers, the hourly NSE of the outlet
             by halves, its low flows and the swing of its days without rain
             against the observed (judged: a share of baseflow, low flows
             within a factor 1.5, no swing beyond the observed), the spin-up's
             and the run's minutes, the heads of both layers and the soil's
             water table at the end against the ground, and how far the
             heads moved over the run.

With --rain FACTOR (not for the aquifer variant, which runs from its
spin-up) a variant runs with its rain FACTOR times the gauge's (the
scaling factor of "[precipitation]"): from huagrahuma_<variant>_rain<FACTOR>.ctl,
which --run writes beside the variant, into output/<variant>_rain<FACTOR>/;
"--run --rain 40 lake" is the flood the README quotes.

The exit code is 1 when a variant's outputs are missing, its check fails
or (surface, aquifer) a criterion it judges fails.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import basin_figures  # noqa: E402
import check_balance  # noqa: E402
import compare_discharge  # noqa: E402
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


def level_volume_table(path):
    """(level, volume) entries of a lake's level-volume table, from the
    surface down."""
    return [tuple(float(x) for x in line.split("\t"))
            for line in open(path).read().splitlines()[2:] if line.strip()]


def level_of(volume, entries):
    """The level of a volume as the program finds it: linear between the
    table's entries, above the surface along its first two."""
    k = 1
    if volume < entries[1][1] and len(entries) > 2:
        k = next((i for i in range(2, len(entries)) if entries[i][1] <= volume), len(entries) - 1)
    (l0, v0), (l1, v1) = entries[k - 1], entries[k]
    return l1 + (volume - v1) * (l0 - l1) / (v0 - v1) if v0 != v1 else l1


def above_the_table(rows5, basin, control):
    """How far the lake stood above its table and what its rule released
    there."""
    entries = level_volume_table(os.path.join(basin, "W_V_Table_05.dat"))
    surface, full = entries[0]
    rules = check_balance.sections(control)["abstraction_rule_reservoir_5"]
    last_key = float(rules[int(rules[0].split()[0])].split()[0])
    key_level = level_of(last_key, entries)
    rule_level = key_level + 0.5
    above = [r for r in rows5 if r["V[m3]"] > full]
    top = max(rows5, key=lambda r: r["W[m]"])
    longest = run = 0
    for r in rows5:
        run = run + 1 if r["V[m3]"] > full else 0
        longest = max(longest, run)
    print("lake 5: above its table (%.0f m3, surface %.3f m) in %d of %d hours (at most %d in a"
          " row); its highest level %.3f m (%.0f m3), %.2f m %s its surface"
          % (full, surface, len(above), len(rows5), longest, top["W[m]"], top["V[m3]"],
             abs(top["W[m]"] - surface), "above" if top["W[m]"] > surface else "below"))
    over_key = [r for r in rows5 if r["W[m]"] > key_level]
    over_rule = [r for r in rows5 if r["W[m]"] > rule_level]
    print("lake 5: above the last key's level (%.0f m3, %.3f m) in %d hours, above it plus 0.5 m"
          " in %d hours" % (last_key, key_level, len(over_key), len(over_rule)))
    # Written with six significant digits.
    passed = [r for r in rows5 if r["W[m]"] <= rule_level and r["Qin[m3]"] > 0
              and abs(r["Qout[m3]"] - r["Qin[m3]"]) <= 1e-5 * r["Qin[m3]"]]
    if passed:
        low = min(passed, key=lambda r: r["W[m]"])
        print("lake 5: the release equals the inflow in %d hours whose level lies below the last"
              " key's plus 0.5 m, the lowest %.2f m below it (%.0f m3/s in, %.3f m)"
              % (len(passed), rule_level - low["W[m]"], low["Qin[m3s]"], low["W[m]"]))
    else:
        print("lake 5: no hour below the last key's level plus 0.5 m releases its inflow")


def lake(out, basin, control):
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
    above_the_table(rows5, basin, control)


# Hours of at most this much rain (mm) count as light rain.
LIGHT_RAIN = 0.5
# The crust's direct runoff table is written with four decimals, the water
# on the cells with six: a shed beyond the standing water by less than this
# (mm) is rounding.
SHED_ROUNDING = 1e-4


def crust(control):
    """(d, I_inf, step): the mean particle diameter (um) of the soil's grain
    sizes, the capacity (mm/h) the crust decays towards, I_inf = B d^C (100
    sand)^D, and the silting-up model's time step (minutes), from the control
    file's soil table and "[SiltingUpModel]" (method 2: the parameters A to H
    are its last eight lines)."""
    text = open(control).read()
    sand, silt, clay, *stones = (float(v) for v in re.search(
        r"GrainSizeDist\s*=\s*([^;]+);", text).group(1).split())
    # The log-mean diameter of the classes, with the model's coefficients.
    exponent = (-1.0969100130080562 * clay + 2.1003620619491743 * silt
                + 5.100385157531412 * sand
                + sum(k * s for k, s in zip((7.100370545117563, 8.100370545117563,
                                             9.100370545117563, 10.100370545117563), stones)))
    d = 10 ** (0.5 * exponent)
    section = check_balance.sections(control)["SiltingUpModel"]
    b, c, dd = (float(line.split()[0]) for line in section[-7:-4])
    return d, b * d ** c * (100 * sand) ** dd, float(section[1].split()[0])


def surface(out, control):
    tables = {name: check_balance.table(os.path.join(out, name)).column("2")
              for name in ("precipitation.stat", "siltingup_qd.stat", "surface_storage.stat")}
    rain, shed = tables["precipitation.stat"], tables["siltingup_qd.stat"]
    # The water surface routing left on the cells at the end of the step
    # before (none before the first step of a cold start): the silting-up
    # model adds it to the step's rain.
    standing = [0.0] + tables["surface_storage.stat"][:-1]
    print("subbasin 2 (tilled): rain %.1f mm, the crust's direct runoff table (siltingup_qd.stat)"
          " %.1f mm" % (sum(rain), sum(shed)))
    d, floor, step = crust(control)
    print("the crust's capacity decays towards I_inf = B d^C (100 sand)^D = %.2f mm/h"
          " (mean particle diameter d %.1f um); its step %g minutes" % (floor, d, step))
    per_hour = 60 / step
    # Every cell of subbasin 2 gets the same rain (one gauge) on the same
    # soil and crop, so its crust has one capacity V per step and sheds
    # max(0, P + S - V) of the rain P and the standing water S: more than S
    # on the mean only where P exceeds V, then on every cell, and there
    # V = P + S - shed.
    capped = [(p, (p + s - q) * per_hour) for p, s, q in zip(rain, standing, shed)
              if q - s > SHED_ROUNDING]
    above = sum(q - s for s, q in zip(standing, shed) if q - s > SHED_ROUNDING)
    if capped:
        print("hours whose rain exceeds the crust's capacity: %d (rain %.1f to %.1f mm), the"
              " capacity in them %.2f to %.2f mm/h" % (
                  len(capped), min(p for p, _ in capped), max(p for p, _ in capped),
                  min(v for _, v in capped), max(v for _, v in capped)))
    else:
        print("no hour's rain exceeds the crust's capacity")
    print("the table's direct runoff: rain above the capacity %.1f mm, water standing on the"
          " cells offered again %.1f mm" % (above, sum(shed) - above))
    wettest = max(range(len(rain)), key=rain.__getitem__)
    dates = check_balance.table(os.path.join(out, "precipitation.stat")).dates
    beyond = shed[wettest] - standing[wettest]
    print("the wettest hour, %d-%02d-%02d hour %d: rain %.1f mm, the crust's capacity %s, it sheds"
          " %.1f mm" % (dates[wettest] + (rain[wettest], "%.2f mm/h" % (
              (rain[wettest] - beyond) * per_hour) if beyond > SHED_ROUNDING else "above it",
                                          shed[wettest])))
    light = [k for k, p in enumerate(rain) if 0 < p <= LIGHT_RAIN]
    light_rain = sum(rain[k] for k in light)
    light_shed = sum(shed[k] for k in light)
    print("hours of rain up to %g mm: %d, rain %.1f mm, the crust sheds %.1f mm (%.0f %%) in %d of"
          " them; the water standing on the cells at their start %.1f mm"
          % (LIGHT_RAIN, len(light), light_rain, light_shed, 100 * light_shed / light_rain,
             sum(1 for k in light if shed[k] > 0), sum(standing[k] for k in light)))
    dry = [k for k, p in enumerate(rain) if p == 0]
    print("hours without rain: %d, the crust sheds %.1f mm" % (len(dry), sum(shed[k] for k in dry)))
    # Rain below the crust's floor never exceeds its capacity: in such an
    # hour the crust can shed standing water only.
    below = [k for k, p in enumerate(rain) if p < floor / per_hour]
    worst = max(below, key=lambda k: shed[k] - standing[k])
    failed = not judge("no hour of rain below I_inf sheds more than the water standing on the"
                       " cells", shed[worst] - standing[worst] <= SHED_ROUNDING,
                       ": %d hours, the largest shed beyond it %.4f mm"
                       % (len(below), shed[worst] - standing[worst]))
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
    return failed


def percentile(values, share):
    """The value below which the given share of the values lies (nearest
    rank)."""
    values = sorted(values)
    return values[int(share * (len(values) - 1))]


def rainless_day_swings(routed, observed, rain):
    """(simulated, observed, hour of the simulated lowest) of every day
    without rain in any of its 24 hours (the catchment mean of the
    precipitation table) that has all 24 hours of both: the largest hourly
    discharge over the smallest."""
    days = {}
    for date in routed:
        days.setdefault(date[:3], []).append(date)
    swings = []
    for hours in days.values():
        if len(hours) != 24 or any(rain.get(d, 1) > 0 for d in hours):
            continue
        if any(observed.get(d, -1) <= 0 for d in hours):
            continue
        sim = [routed[d] for d in hours]
        obs = [observed[d] for d in hours]
        swings.append((max(sim) / min(sim), max(obs) / min(obs), hours[sim.index(min(sim))][3]))
    return swings


# What the aquifer variant must show to behave like a páramo catchment over
# an aquifer (besides the plausibility checks of check_balance.py): the
# baseflow carries at least this share of the runoff, ...
BASEFLOW_SHARE = 0.2
# ... the low flows (the 5th percentile of the hourly discharge at the
# outlet) lie within this factor of the observed, ...
LOW_FLOW_FACTOR = 1.5
# ... and on no day without rain does the outlet swing more than the
# observed outlet swung on such a day.


def aquifer(basin, out):
    """Prints the aquifer variant's figures and judges its behaviour; returns
    the number of criteria it fails."""
    sums = {name: catchment_sum(os.path.join(out, "soil_%s.stat" % name))
            for name in ("qd", "qi", "qb", "qg", "gwex", "gwin", "infex")}
    q = sums["qg"]
    print("runoff %.1f mm: direct runoff %.1f mm (%.0f %%), interflow %.1f mm (%.0f %%), baseflow"
          " (exfiltration into the rivers) %.1f mm (%.0f %%)"
          % (q, sums["qd"], 100 * sums["qd"] / q, sums["qi"], 100 * sums["qi"] / q, sums["qb"],
             100 * sums["qb"] / q))
    print("exfiltration (GWEX) %.1f mm, infiltration from the rivers (GWIN) %.1f mm,"
          " infiltration excess %.1f mm" % (sums["gwex"], sums["gwin"], sums["infex"]))
    failed = 0
    share = sums["qb"] / q
    failed += not judge("baseflow at least %.0f %% of the runoff" % (100 * BASEFLOW_SHARE),
                        share >= BASEFLOW_SHARE, ": %.0f %%" % (100 * share))
    routed = compare_discharge.read_routed(os.path.join(out, "routed_discharge.stat"), 3)[0]
    observed = compare_discharge.read_observed(os.path.join(basin, "observed_discharge.txt"))
    pairs = {d: (s, observed[d]) for d, s in routed.items() if observed.get(d, -1) > 0}
    halves = []
    for keep in (lambda d: d <= basin_figures.CALIBRATION_END,
                 lambda d: d > basin_figures.CALIBRATION_END):
        halves.append(compare_discharge.fit([p for d, p in pairs.items() if keep(d)])["NSE"])
    print("outlet against the observations: hourly NSE %.2f (1 January - 22 February),"
          " %.2f (22 February - 15 April)" % tuple(halves))
    low_sim = percentile([s for s, _ in pairs.values()], 0.05)
    low_obs = percentile([o for _, o in pairs.values()], 0.05)
    failed += not judge("low flows within a factor %g of the observed" % LOW_FLOW_FACTOR,
                        1 / LOW_FLOW_FACTOR <= low_sim / low_obs <= LOW_FLOW_FACTOR,
                        ": 5th percentile of the hourly discharge %.4f m3/s, observed %.4f"
                        " (%.2f times)" % (low_sim, low_obs, low_sim / low_obs))
    rain_table = check_balance.table(os.path.join(out, "precipitation.stat"))
    rain = dict(zip(rain_table.dates, rain_table.values["tot_average"]))
    swings = rainless_day_swings(routed, observed, rain)
    if swings:
        sim, obs = [s for s, _, _ in swings], [o for _, o, _ in swings]
        failed += not judge(
            "no daily swing beyond the observed on the %d days without rain" % len(swings),
            max(sim) <= max(obs),
            ": largest over smallest hourly discharge, median %.2f (up to %.2f), observed %.2f"
            " (up to %.2f); the simulated lowest at %g h (median)"
            % (statistics.median(sim), max(sim), statistics.median(obs), max(obs),
               statistics.median(h for _, _, h in swings)))
    else:
        print("no day without rain with all its hours observed: the daily swing is not judged")
    elevation = check_balance.read_grid(os.path.join(basin, "dem.asc"))[1]
    zones = check_balance.read_grid(os.path.join(basin, "subbasins.asc"))[1]
    cells = [(i, j) for i, row in enumerate(zones) for j, v in enumerate(row) if v != -9999]
    state = os.path.join(basin, huagrahuma_spinup.VARIANT_STATES["aquifer"][0])
    for layer in (1, 2):
        name = "aquifer_head_%d.bin" % layer
        heads = check_balance.read_grid(os.path.join(out, name))[1]
        above = sorted(heads[i][j] - elevation[i][j] for i, j in cells)
        high = sum(1 for x in above if x > 0)
        print("layer %d heads at the end against the ground: median %+.2f m, from %+.2f to %+.2f m,"
              " above it in %d of %d cells (%.1f %%), %d of them more than 0.1 m"
              % (layer, statistics.median(above), above[0], above[-1], high, len(above),
                 100.0 * high / len(above), sum(1 for x in above if x > 0.1)))
        start = check_balance.read_grid(os.path.join(state, name))[1]
        moved = sorted(heads[i][j] - start[i][j] for i, j in cells)
        print("layer %d heads over the run: they moved by %+.2f to %+.2f m (median %+.3f m),"
              " more than 0.2 m in %d cells" % (layer, moved[0], moved[-1],
                                                 statistics.median(moved),
                                                 sum(1 for x in moved if abs(x) > 0.2)))
    table = check_balance.read_grid(os.path.join(out, "gwstand.bin"))[1]
    depths = [-table[i][j] for i, j in cells]
    print("soil's water table at the end: median %.2f m below the surface, at the surface in"
          " %d cells (%.1f %%)" % (statistics.median(depths), sum(1 for d in depths if d <= 0),
                                   100.0 * sum(1 for d in depths if d <= 0) / len(depths)))
    return failed


def write_rain_variant(source, target, variant, name, factor):
    """The variant's control file with factor times its rain, writing into
    output/<name>/."""
    text = open(source).read()
    text, n = re.subn(r"(?m)^(\S+)(\s+scaling factor\nprecipitation\.stat)",
                      lambda m: "%g%s" % (float(m.group(1)) * factor, m.group(2)), text)
    text, k = re.subn(r"(?m)^DefaultOutputDirectory = output/%s/$" % variant,
                      "DefaultOutputDirectory = output/%s/" % name, text)
    if n != 1 or k != 1:
        raise SystemExit("FAIL: %s holds no scaling factor of its rain or no output folder"
                         % source)
    open(target, "w").write(text)
    os.makedirs(os.path.join(os.path.dirname(target), "output", name), exist_ok=True)


def judge(what, ok, detail):
    print("%-4s %s%s" % ("ok" if ok else "FAIL", what, detail))
    return ok


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("variants", nargs="*", metavar="VARIANT")
    parser.add_argument("--run", action="store_true")
    parser.add_argument("--tavro", default=os.path.join(HERE, "..", "build", "bin", "tavro"))
    parser.add_argument("--basin", default=os.path.join(HERE, "huagrahuma"))
    parser.add_argument("--rain", type=float, default=1.0, metavar="FACTOR")
    args = parser.parse_args(argv)
    unknown = [v for v in args.variants if v not in VARIANTS]
    if unknown:
        parser.error("no variant %s (the variants: %s)" % (", ".join(unknown), ", ".join(VARIANTS)))
    if args.rain != 1.0 and not 0 < args.rain < 1e6:
        parser.error("--rain %g: a factor above 0" % args.rain)
    if args.rain != 1.0 and "aquifer" in (args.variants or VARIANTS):
        parser.error("--rain: the aquifer variant runs from its spin-up; name the others")
    basin = os.path.abspath(args.basin)
    tavro = os.path.abspath(args.tavro)
    failed = 0
    for variant in args.variants or VARIANTS:
        control = "huagrahuma_%s.ctl" % variant
        out = os.path.join(basin, "output", variant)
        if args.rain != 1.0:
            variant_rain = "%s_rain%g" % (variant, args.rain)
            source, control = control, "huagrahuma_%s.ctl" % variant_rain
            out = os.path.join(basin, "output", variant_rain)
            if args.run:
                write_rain_variant(os.path.join(basin, source), os.path.join(basin, control),
                                   variant, variant_rain, args.rain)
        minutes = None
        if args.run:
            if variant in huagrahuma_spinup.VARIANT_STATES:
                minutes = huagrahuma_spinup.spin_up_and_run_variant(tavro, basin, variant,
                                                                    quiet=True)
            else:
                os.makedirs(out, exist_ok=True)
                run = subprocess.run([tavro, control, "-diagfile:%s/diag.xml"
                                      % os.path.relpath(out, basin)],
                                     cwd=basin, capture_output=True, text=True)
                if run.returncode != 0:
                    print(run.stdout[-2000:])
                    print("FAIL: huagrahuma/%s ended with exit code %d" % (control, run.returncode))
                    failed += 1
                    continue
        print("=== huagrahuma/%s" % control, flush=True)
        if minutes:
            print("spin-up %d passes, %.1f minutes; the run %.1f minutes"
                  % ((huagrahuma_spinup.VARIANT_STATES[variant][1],) + minutes))
        check = subprocess.run([sys.executable, os.path.join(HERE, "check_balance.py"), control],
                               cwd=basin, capture_output=True, text=True)
        print(check.stdout + check.stderr, end="", flush=True)
        failed += check.returncode != 0
        try:
            if variant == "aquifer":
                failed += aquifer(basin, out)
            elif variant == "surface":
                failed += surface(out, os.path.join(basin, control))
            elif variant == "lake":
                lake(out, basin, os.path.join(basin, control))
            else:
                globals()[variant](out)
        except (OSError, KeyError, ValueError) as e:
            print("FAIL: the figures of %s: %s" % (variant, e))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
