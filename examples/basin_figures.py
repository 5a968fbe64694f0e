#!/usr/bin/env python3
"""The water balance and the figures of an example run, from its outputs.

usage: python3 examples/basin_figures.py huagrahuma|ammer [BASIN_FOLDER [OUTPUT_FOLDER]]
                                        [--state STATE_FOLDER] [--check]

BASIN_FOLDER is the folder of the run's control file (default
examples/<basin>); the outputs are read from OUTPUT_FOLDER (default its
output/ folder) and the soil water at the start and end of the run from the
run log modell_0.log in BASIN_FOLDER. Every run started there appends its
lines to that log, so the script takes the lines of the run whose soil water
at its end is the last hour's of the run's soil_sb2.stat (the latest such
run), whichever ran after it. Prints, as basin means in mm over the run:

  P      precipitation (precipitation.stat, after the correction),
  ETa    real evapotranspiration: Huagrahuma the soil model's transpiration
         and soil evaporation since the start (the grid
         real_transpiration0 at the run's end), the Ammer the daily sums of
         etr.stat (interception, snow and soil),
  Q      the soil model's runoff (soil_qg.stat: direct runoff, interflow and
         baseflow after the subbasins' storages),
  dS     the change of the soil water, of the water in the subbasins' runoff
         storages (from the storage content file storage.ftz_0 at the end,
         and at the start in STATE_FOLDER when the run started from a
         stored state; empty otherwise), and of the snow and the water on
         the leaves (which start empty),
  the residual P - ETa - Q - dS, the runoff ratio Q / P and ETa / ETP;

for Huagrahuma also the fit of the routed discharge at the outlet to the
observations over the calibration hours (1 to 1,250) and the validation
hours (1,251 to 2,500): hourly and daily Nash-Sutcliffe efficiency (NSE),
NSE of the logarithms, Kling-Gupta efficiency (KGE) and volume bias, and the
observed and simulated runoff ratio of each half; for the Ammer the share of
the water reaching the soil that leaves as infiltration excess (all hours,
and hours of 0.05 to 0.5 mm basin mean), and the melt-out of the snow by
elevation band when the run wrote its snow daily (snow_total_YYYYMMDD.024,
as examples/ammer_spinup.py has it written).

With --check the exit code is 1 when the residual exceeds 0.05 mm + 0.1 % of P.
"""
import glob
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_balance  # noqa: E402
import compare_discharge  # noqa: E402

# The last hour of Huagrahuma's calibration half (hour 1,250 of the record).
CALIBRATION_END = (2010, 2, 22, 2)


def table(path, column="tot_average"):
    """(date, value) of every step of a statistics table, in the column of
    the basin mean (or of a subbasin code)."""
    t = check_balance.table(path)
    name = column if column in t.values else '"%s"' % column
    return list(zip(t.dates, t.values[name]))


def total(path):
    return sum(v for _, v in table(path))


# The run log gives the soil water in m with six decimals, the SB_2 table
# in mm with five: the same run's end agrees to 0.0005 mm.
SAME_END = 0.001  # mm


def soil_water(log, sb2=None):
    """Mean soil water (mm) at the start and the end of a finished run in the
    run log: the last one, or with sb2 (the path of a run's soil_sb2.stat)
    the last one whose end is that table's basin mean in its last hour."""
    runs, start = [], None
    for line in open(log):
        m = re.match(r"mean soil water content for all cells at model-(start|end): (\S+)", line)
        if m and m.group(1) == "start":
            start = float(m.group(2)) * 1000
        elif m and start is not None:
            runs.append((start, float(m.group(2)) * 1000))
            start = None
    if not runs:
        sys.exit("%s: no soil water lines of a finished run" % log)
    if sb2 is None:
        return runs[-1]
    last = table(sb2)[-1][1]
    same = [run for run in runs if abs(run[1] - last) <= SAME_END]
    if not same:
        sys.exit("%s: none of its %d runs ends with the soil water of the last hour of %s "
                 "(%.5f mm): the run's lines are not in this log" % (log, len(runs), sb2, last))
    return same[-1]


class storage_folder:
    """The folder of a storage content file storage.ftz_0, as
    check_balance.runoff_storages reads it (hourly soil steps)."""

    def __init__(self, folder):
        self.folder, self.step_minutes = folder, 60

    def path(self, name):
        return os.path.join(self.folder, name)


def runoff_storages(folder, shares):
    """Water (mm, basin mean) in the subbasins' direct-runoff and interflow
    storages after the run that wrote storage.ftz_0 into folder; 0 for no
    folder (a cold start, whose storages start empty)."""
    if folder is None:
        return 0.0
    codes = sorted(shares, key=int)
    none = [(0.0, 0.0)] * len(codes)
    held = check_balance.runoff_storages(storage_folder(folder), "unsatzon_model", codes,
                                         none, none)
    if held is None:
        sys.exit("%s: no storage content file with the soil model's section" % folder)
    return sum(shares[code] * held[code][0] for code in codes)


def grid_cells(path):
    """Values of a grid (ASCII or binary) by cell (row, column), nodata
    cells left out."""
    head, rows, _ = check_balance.read_grid(path)
    return {(r, c): x for r, row in enumerate(rows) for c, x in enumerate(row)
            if x != head["nodata_value"]}


def grid_mean(path):
    values = grid_cells(path)
    return sum(values.values()) / len(values)


def balance(basin, out, et, etp, stores, state):
    p = total(os.path.join(out, "precipitation.stat"))
    q = total(os.path.join(out, "soil_qg.stat"))
    start, end = soil_water(os.path.join(basin, "modell_0.log"),
                            os.path.join(out, "soil_sb2.stat"))
    shares = check_balance.table(os.path.join(out, "soil_qg.stat")).shares
    stores["runoff storages"] = runoff_storages(out, shares) - runoff_storages(state, shares)
    ds = end - start + sum(stores.values())
    residual = p - et - q - ds
    print("water balance, basin means over the run (mm):")
    print("  P %.1f   ETa %.1f   Q %.1f   dS %.1f (soil %.1f%s)   P - ETa - Q - dS %.2f"
          % (p, et, q, ds, end - start,
             "".join(", %s %.1f" % kv for kv in stores.items()), residual))
    print("  runoff ratio Q/P %s   ETa/ETP %s (ETP %.1f)"
          % ("%.2f" % (q / p) if p > 0 else "-", "%.2f" % (et / etp) if etp > 0 else "-", etp))
    return p, residual


def huagrahuma(basin, out, state):
    et = grid_mean(os.path.join(out, "real_transpiration0.asc"))
    etp = total(os.path.join(out, "etp.stat"))
    p, residual = balance(basin, out, et, etp, {}, state)
    days = len(table(os.path.join(out, "precipitation.stat"))) / 24
    print("  ETa %.2f mm/d over %.1f days: transpiration %.1f mm, soil evaporation %.1f mm"
          % (et / days, days, grid_mean(os.path.join(out, "real_transpiration1.asc")),
             grid_mean(os.path.join(out, "real_evaporation.asc"))))
    routed, _, _ = compare_discharge.read_routed(os.path.join(out, "routed_discharge.stat"), 3)
    observed = compare_discharge.read_observed(os.path.join(basin, "observed_discharge.txt"))
    rain = dict(table(os.path.join(out, "precipitation.stat")))
    area_mm = 3600 / 4331.875  # m3/s for an hour over the catchment, in mm
    print("routed discharge at the outlet against the observations:")
    print("  period        hours   NSE    logNSE  KGE    bias    daily NSE logNSE KGE    bias"
          "   Qobs/P Qsim/P")
    for name, keep in (("calibration", lambda d: d <= CALIBRATION_END),
                       ("validation", lambda d: d > CALIBRATION_END)):
        pairs = {d: (s, observed[d]) for d, s in routed.items()
                 if keep(d) and observed.get(d, -1) > 0}
        hourly = compare_discharge.fit(list(pairs.values()))
        daily = compare_discharge.fit(compare_discharge.daily_means(pairs))
        p_half = sum(v for d, v in rain.items() if keep(d))
        print("  %-12s %5d %6.2f %7.2f %6.2f %+6.2f   %6.2f %6.2f %6.2f %+6.2f   %5.2f  %5.2f"
              % (name, len(pairs), hourly["NSE"], hourly["logNSE"], hourly["KGE"],
                 hourly["bias"], daily["NSE"], daily["logNSE"], daily["KGE"], daily["bias"],
                 sum(o for _, o in pairs.values()) * area_mm / p_half,
                 sum(s for s, _ in pairs.values()) * area_mm / p_half))
    return p, residual


def melt_out(basin, out):
    """Melt-out of the snow by 200 m elevation band from the daily snow grids."""
    files = sorted(glob.glob(os.path.join(out, "snow_total_????????.024")))
    if not files:
        print("snow: no daily snow grids (snow_total_YYYYMMDD.024) in %s" % out)
        return
    elevation = grid_cells(os.path.join(basin, "dem.asc"))
    bands = {}
    for cell, z in elevation.items():
        bands.setdefault(int(z // 200) * 200, []).append(cell)
    series = {band: [] for band in bands}
    for path in files:
        day = os.path.basename(path)[len("snow_total_"):-4]
        swe = grid_cells(path)
        for band, cells in bands.items():
            series[band].append((day, sum(swe.get(c, 0) for c in cells) / len(cells)))
    print("snow by elevation band (band mean water equivalent, mm; melt-out: the last day"
          " the band holds 1 mm or more):")
    print("  band (m)    cells  largest   on        melt-out")
    for band in sorted(series):
        peak_day, peak = max(series[band], key=lambda dv: dv[1])
        covered = [d for d, v in series[band] if v >= 1]
        print("  %4d-%4d %7d %7.1f   %s  %s" % (band, band + 200, len(bands[band]), peak,
                                              peak_day if peak > 0 else "-",
                                              covered[-1] if covered else "-"))


def ammer(basin, out, state):
    et = total(os.path.join(out, "etr.stat"))
    etp = total(os.path.join(out, "etp.stat"))
    stores = {"snow": table(os.path.join(out, "snow_storage.stat"))[-1][1],
              "leaves": table(os.path.join(out, "interception_storage.stat"))[-1][1]}
    p, residual = balance(basin, out, et, etp, stores, state)
    reaching = table(os.path.join(out, "throughfall.stat"))
    excess = table(os.path.join(out, "soil_infex.stat"))
    light = [(w, x) for (_, w), (_, x) in zip(reaching, excess) if 0.05 <= w <= 0.5]
    share = lambda x, w: "%.0f %%" % (100 * x / w) if w > 0 else "-"  # noqa: E731
    all_x, all_w = sum(x for _, x in excess), sum(w for _, w in reaching)
    light_x, light_w = sum(x for _, x in light), sum(w for w, _ in light)
    print("infiltration excess: %.1f mm, %s of the %.1f mm reaching the soil; in hours of"
          " 0.05-0.5 mm %s of %.1f mm" % (all_x, share(all_x, all_w), all_w,
                                          share(light_x, light_w), light_w))
    melt_out(basin, out)
    return p, residual


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    state = None
    if "--state" in args:
        i = args.index("--state")
        state = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    if not args or args[0] not in ("huagrahuma", "ammer"):
        print(__doc__)
        return 2
    basin = os.path.abspath(args[1] if len(args) > 1 else os.path.join(HERE, args[0]))
    out = os.path.abspath(args[2]) if len(args) > 2 else os.path.join(basin, "output")
    p, residual = (huagrahuma if args[0] == "huagrahuma" else ammer)(basin, out, state)
    # The tables' hourly values carry six digits: their rounding stays far
    # below 0.05 mm over a run.
    if check and not (math.isfinite(residual) and abs(residual) <= 0.05 + 0.001 * p):
        print("FAIL: the balance leaves %.3f mm of %.1f mm" % (residual, p))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
