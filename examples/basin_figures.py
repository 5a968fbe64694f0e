#!/usr/bin/env python3
"""The water balance and the figures of an example run, from its outputs.

usage: python3 examples/basin_figures.py huagrahuma|ammer [BASIN_FOLDER [OUTPUT_FOLDER]]
                                        [--state STATE_FOLDER] [--check] [--readme]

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

With --readme the script then recomputes every figure that the basin's
paragraphs of examples/README.md quote (Huagrahuma: its data, "Calibration
and fit" and "Discharge routing"; the Ammer: its data, "Cold start, spin-up
and the Ammer's figures" and "Interception (Ammer)", and README.md's figures
of its first week; the Ammer's spin-up figures and the table at the run's
start from STATE_FOLDER, default ammer/spinup/) and prints each beside the
quoted value: "ok", "DIFF", or "NONE" when the sentence that quotes it is not
found; the block of this script's own lines that the README quotes is
compared line by line. For the Ammer it also recomputes the outlet hour by
hour from the soil's runoff through the channels' chains of linear storages
(their constants and sub-channels from the run's wq_table.NNN, their water
at the start from STATE_FOLDER's storage content file) and compares it with
the routed discharge, and again under the example's earlier main-channel
constant from the spin-up's cold start, for the figures the text quotes of
it. The exit code is then 1 when anything differs; a run cut short of the
hours the figures come from says so and ends with 1 too.

Folders are named relative to the folder the script runs in (from the
repository's root: --state examples/ammer/spinup); one that is not there is
named, with exit code 2. Before a run (or after one that did not finish) an
output the script needs is missing: it names the file and ends with exit
code 2.
Figures of earlier settings or code (but the channel constants') and durations
are not recomputed.
"""
import contextlib
import glob
import io
import math
import os
import re
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_balance  # noqa: E402
import compare_discharge  # noqa: E402

# The Ammer's earlier channel storage constants (h), main channel and flood
# plains, which its text compares with today's: taken as the whole channel's,
# they held the water in each of its sub-channels.
EARLIER_K_MAIN, EARLIER_K_FLOOD = 5.0, 30.0
# The last hour of Huagrahuma's calibration half (hour 1,250 of the record).
CALIBRATION_END = (2010, 2, 22, 2)
# The figures the run's balance and fit give, for the README check.
FIG = {}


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
    FIG.update(P=p, ETa=et, Q=q, dS=ds, soil_change=end - start, soil_start=start,
               soil_end=end, ETP=etp)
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
    FIG.update(days=days, soil_evaporation=grid_mean(os.path.join(out, "real_evaporation.asc")))
    print("  ETa %.2f mm/d over %.1f days: transpiration %.1f mm, soil evaporation %.1f mm"
          % (et / days, days, grid_mean(os.path.join(out, "real_transpiration1.asc")),
             FIG["soil_evaporation"]))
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
        daily_pairs = compare_discharge.daily_means(pairs)
        if len(pairs) < 2 or len(daily_pairs) < 2:
            # A run cut short of the half (or of two whole days in it) has
            # no fit there.
            print("  %-12s %5d   -  (fewer than two observed hours or whole days)"
                  % (name, len(pairs)))
            continue
        hourly = compare_discharge.fit(list(pairs.values()))
        daily = compare_discharge.fit(daily_pairs)
        p_half = sum(v for d, v in rain.items() if keep(d))
        FIG[name] = dict(hourly, daily=daily,
                         obs_ratio=sum(o for _, o in pairs.values()) * area_mm / p_half)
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
    FIG.update(excess=all_x, reaching=all_w)
    print("infiltration excess: %.1f mm, %s of the %.1f mm reaching the soil; in hours of"
          " 0.05-0.5 mm %s of %.1f mm" % (all_x, share(all_x, all_w), all_w,
                                          share(light_x, light_w), light_w))
    melt_out(basin, out)
    return p, residual


# --- the figures examples/README.md quotes -----------------------------------------

NUMBER = r"([-+−]?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?)"


def readme_part(heading, readme=os.path.join(HERE, "README.md")):
    """The text of a README (default examples/README.md) under the heading (a
    line "## ..." or "### ..." starting with it) up to the next heading of
    its level or above."""
    text = open(readme, encoding="utf-8").read()
    m = re.search(r"^(#+) %s.*$" % re.escape(heading), text, re.M)
    if not m:
        return ""
    end = re.compile(r"^#{1,%d} " % len(m.group(1)), re.M).search(text, m.end())
    return text[m.end():end.start() if end else len(text)]


def like_quote(value, quote):
    """value written as the quote is: its decimals, its thousands commas,
    its sign."""
    q = quote.replace("−", "-")
    digits = len(q.split(".")[1]) if "." in q else 0
    text = ("{:,.%df}" if "," in q else "{:.%df}") % digits
    text = text.format(value)
    if q.startswith("+") and value >= 0:
        text = "+" + text
    return text


class readme_figures:
    """Each figure: the value a README sentence quotes (the number in its
    pattern, where "{}" stands) beside the one recomputed from the run."""

    def __init__(self, text):
        self.text, self.differ, self.missing = text, 0, 0

    def figure(self, what, pattern, value):
        regex = r"\s+".join(re.escape(w) for w in pattern.split()).replace(
            re.escape("{?}"), NUMBER.replace("(", "(?:", 1)).replace(re.escape("{}"), NUMBER)
        m = re.search(regex, self.text)
        quote = m.group(1) if m else None
        recomputed = like_quote(value, quote) if quote else "%.4g" % value
        if quote is None:
            state = "NONE"
            self.missing += 1
        elif recomputed == quote.replace("−", "-"):
            state = "ok"
        else:
            state = "DIFF"
            self.differ += 1
        print("  %-4s %12s %12s  %s" % (state, quote or "-", recomputed, what))


def readme_block_check(printed, command):
    """The lines this script printed against the block examples/README.md
    quotes after "    $ " + command; the number of lines that differ."""
    lines = open(os.path.join(HERE, "README.md"), encoding="utf-8").read().splitlines()
    if "    $ " + command not in lines:
        print("  NONE  the README quotes no block after \"$ %s\"" % command)
        return 1
    quoted = []
    for line in lines[lines.index("    $ " + command) + 1:]:
        if not line.startswith("    "):
            break
        quoted.append(line[4:])
    differ = 0
    for k in range(max(len(quoted), len(printed))):
        a = quoted[k] if k < len(quoted) else "-"
        b = printed[k] if k < len(printed) else "-"
        if a != b:
            differ += 1
            print("  DIFF line %d of the block:\n    quoted:     %s\n    recomputed: %s"
                  % (k + 1, a, b))
    if not differ:
        print("  ok   the block after \"$ %s\" (%d lines)" % (command, len(quoted)))
    return differ


def station_values(path, column=0):
    """(date, value) of one station column of a station file (the lines that
    start with a year), -9999 kept."""
    rows = []
    for line in open(path):
        w = line.split()
        if len(w) > 4 + column and re.match(r"\d{4}$", w[0]):
            rows.append((tuple(int(x) for x in w[:4]), float(w[4 + column])))
    return rows


def station_header(path):
    """The altitude, x and y lines of a station file: a list of station
    tuples (altitude, x, y) and the names."""
    lines = open(path).read().splitlines()[1:5]
    cols = [l.split()[4:] for l in lines]
    return [tuple(float(v) for v in t) for t in zip(*cols[:3])], cols[3]


def day_of(date):
    return date[:3]


def huagrahuma_readme(basin, out, state):
    area_mm = 3600 / 4331.875  # m3/s for an hour over the catchment, in mm
    f = readme_figures(readme_part("Huagrahuma") + readme_part("Discharge routing"))
    rain = station_values(os.path.join(basin, "rain_station.txt"))
    f.figure("hourly records of the rain gauge", "{} hourly records", len(rain))
    etp = station_values(os.path.join(basin, "etp_station.txt"))
    f.figure("potential evapotranspiration of the station file (mm)",
             "summed the same way ({} mm over the", sum(v for _, v in etp))
    days = {}
    for d, v in etp:
        days.setdefault(day_of(d), []).append(v)
    whole = [sum(v) for v in days.values() if len(v) == 24]
    f.figure("its sum on every whole day (mm; the days differ by %.1g)"
             % (max(whole) - min(whole)), "the file holds {} mm", whole[0])
    f.figure("whole days", "on each of the {} whole days", len(whole))
    first = next(v for v in days.values() if len(v) == 24)
    f.figure("its least hour of a day (mm)", "(from {} mm in the night hours", min(first))
    f.figure("its largest hour of a day (mm)", "in the night hours to {} mm", max(first))
    f.figure("the hour of the largest", "mm in hour {})", first.index(max(first)) + 1)
    f.figure("soil evaporation of the run (mm)", "the run evaporates about {} mm from the soil",
             FIG["soil_evaporation"])

    cal, val = FIG["calibration"], FIG["validation"]
    for name, key in (("J", None), ("NSE", "NSE"), ("logNSE", "logNSE"), ("KGE", "KGE"),
                      ("bias", "bias")):
        value = (cal["NSE"] + cal["logNSE"]) / 2 - abs(cal["bias"]) if key is None else cal[key]
        f.figure("%s of the calibration hours, the calibration's best candidate" % name,
                 name + "  {}", value)
    f.figure("observed runoff ratio, calibration half", "runoff ratios of the record, {} and",
             cal["obs_ratio"])
    f.figure("observed runoff ratio, validation half", "and {} of the corrected",
             val["obs_ratio"])
    f.figure("potential evapotranspiration (mm/d)", "potential evapotranspiration is {} mm/d",
             FIG["ETP"] / FIG["days"])
    f.figure("runoff ratio of the run", "the run gives {} over the whole record",
             FIG["Q"] / FIG["P"])
    f.figure("evapotranspiration of the run (mm/d)", "over the whole record and {} mm/d",
             FIG["ETa"] / FIG["days"])
    f.figure("hourly NSE, calibration half", "(hourly NSE {} against", cal["NSE"])
    f.figure("hourly log-NSE, calibration half", "log-NSE {} against", cal["logNSE"])
    f.figure("hourly NSE, validation half", "fits worse than before it (hourly NSE {}",
             val["NSE"])
    f.figure("volume bias, validation half (%)", "volume {} %)", 100 * val["bias"])
    excess_hours(f, basin, out)
    routed, _, _ = compare_discharge.read_routed(os.path.join(out, "routed_discharge.stat"), 3)
    observed = {d: v for d, v in compare_discharge.read_observed(
        os.path.join(basin, "observed_discharge.txt")).items() if v > 0}
    f.figure("largest routed discharge (m3/s)", "overshoot ({} m³/s", max(routed.values()))
    f.figure("largest observed discharge (m3/s)", "at the highest against {} observed",
             max(observed.values()))
    march7 = lambda series: sum(v for d, v in series.items() if d[1:3] == (3, 7)) * area_mm
    f.figure("routed discharge on 7 March (mm)", "7 March {} mm against", march7(routed))
    f.figure("observed discharge on 7 March (mm)", "mm against {} mm observed", march7(observed))
    f.figure("fall of the soil water over the run (mm)", "The soil water falls by {} mm",
             -FIG["soil_change"])
    table_depth = {}
    for d, v in table(os.path.join(out, "soil_gwstand.stat")):
        table_depth[day_of(d)] = -v  # the day's last hour
    for pattern, day in (("from {} m below the surface on 9 March", (2010, 3, 9)),
                         ("to {} m on 20 March", (2010, 3, 20)),
                         ("and {} m on 15 April", (2010, 4, 15))):
        f.figure("depth of the water table at the end of %d.%d. (m, basin mean)" % day[:0:-1],
                 pattern, table_depth[day])
    spell = lambda d: (3, 10) <= d[1:3] <= (4, 14)
    spell_days = len({day_of(d) for d in routed if spell(d)})
    obs_spell = [v for d, v in observed.items() if spell(d)]
    f.figure("observed discharge, 10 March - 14 April (mm/d; the hours observed)",
             "less than the {} mm/d", sum(obs_spell) * area_mm / (len(obs_spell) / 24))
    p_spell = sum(v for d, v in table(os.path.join(out, "precipitation.stat")) if spell(d))
    f.figure("rain, 10 March - 14 April (mm/d)", "when {} mm/d of rain fell",
             p_spell / spell_days)
    sb2 = [(d, v) for d, v in table(os.path.join(out, "soil_sb2.stat"))]
    before = next(v for d, v in reversed(sb2) if d[1:3] < (3, 10))
    after = next(v for d, v in reversed(sb2) if spell(d))
    q_spell = sum(v for d, v in table(os.path.join(out, "soil_qg.stat")) if spell(d))
    f.figure("the run's evapotranspiration, 10 March - 14 April (mm/d; rain less runoff less"
             " the soil's gain)", "mm/d of rain fell and {} mm/d evaporated",
             (p_spell - q_spell - (after - before)) / spell_days)
    # Discharge routing: the outlet against the soil's runoff.
    outlet = sum(routed.values()) * area_mm
    f.figure("water passing the outlet (mm)", "outlet passes {} mm for the", outlet)
    f.figure("the soil's runoff (soil_qg.stat, area-weighted, mm)", "for the {} mm of runoff",
             FIG["Q"])
    f.figure("their difference (mm)", "subbasin 3): {} mm (", outlet - FIG["Q"])
    f.figure("their difference (%)", "mm ({} %) more", 100 * (outlet - FIG["Q"]) / FIG["Q"])
    pairs = [(s, observed[d]) for d, s in routed.items() if d in observed]
    f.figure("NSE of the routed discharge, all hours", "Nash-Sutcliffe efficiency of {}",
             compare_discharge.fit(pairs)["NSE"])
    obs_all = list(compare_discharge.read_observed(
        os.path.join(basin, "observed_discharge.txt")).values())
    f.figure("mean observed discharge (m3/s)", "mean {} m³/s,",
             statistics.fmean(v for v in obs_all if v > 0))
    return f


# A water table (basin mean) at most this deep counts as near the surface.
SHALLOW_TABLE = 0.2  # m


def excess_hours(f, basin, out):
    """The figures of the Huagrahuma paragraph on its infiltration excess:
    its share of the rain, the wettest hour against the upper horizon's
    saturated conductivity (the first "ksat" of the control file's soil
    table, m/s), and the excess of the hours with the water table near the
    surface (basin mean) and of the storm of 8-9 April."""
    rain = table(os.path.join(out, "precipitation.stat"))
    excess = [v for _, v in table(os.path.join(out, "soil_infex.stat"))]
    depth = [-v for _, v in table(os.path.join(out, "soil_gwstand.stat"))]
    qd = total(os.path.join(out, "soil_qd.stat"))
    f.figure("infiltration excess, share of the rain (%)", "{} % of the rain ({?} mm) leaves",
             100 * sum(excess) / FIG["P"])
    f.figure("infiltration excess (soil_infex.stat, mm)", "of the rain ({} mm) leaves",
             sum(excess))
    f.figure("direct runoff (soil_qd.stat, mm)", "is the same {} mm)", qd)
    control = open(os.path.join(basin, "huagrahuma.ctl")).read()
    ksat = float(re.search(r"\bksat\s*=\s*(\S+)", control).group(1))
    f.figure("saturated conductivity of the upper horizon (mm/h)",
             "saturated conductivity of {} mm/h", ksat * 3.6e6)
    wettest = max(range(len(rain)), key=lambda k: rain[k][1])
    month = rain[wettest][0][1]
    f.figure("the wettest hour's day%s" % ("" if month == 1 else " (NOT IN JANUARY: month %d)"
                                           % month),
             "(the wettest hour, on {} January", rain[wettest][0][2] if month == 1 else -1)
    f.figure("the wettest hour's rain (mm)", "January, brings {} mm)", rain[wettest][1])
    shallow = [k for k, z in enumerate(depth) if z <= SHALLOW_TABLE]
    months = {rain[k][0][1] for k in shallow}
    shallow_excess = sum(excess[k] for k in shallow)
    near = "the table within %g m of the surface" % SHALLOW_TABLE
    f.figure("infiltration excess with %s (mm)" % near, "{} mm of it ({?} %) comes in",
             shallow_excess)
    f.figure("its share of the infiltration excess (%)", "mm of it ({} %) comes in",
             100 * shallow_excess / sum(excess))
    f.figure("hours with %s%s"
             % (near, "" if months == {3} else " (NOT ALL IN MARCH: months %s)" % sorted(months)),
             "comes in the {} hours of March", len(shallow) if months == {3} else -1)
    f.figure("the table's depth that counts as near the surface (m)", "lies within {} m of the",
             SHALLOW_TABLE)
    f.figure("share of those hours' rain that is infiltration excess (%)", "and refuses {} % of",
             100 * shallow_excess / sum(rain[k][1] for k in shallow))
    storm = [k for k, (d, _) in enumerate(rain) if d[1:3] in ((4, 8), (4, 9))]
    f.figure("the shallowest table on 8-9 April (m)", "with the table {}–{?} m deep",
             min(depth[k] for k in storm))
    f.figure("the deepest table on 8-9 April (m)", "with the table {?}–{} m deep",
             max(depth[k] for k in storm))
    f.figure("infiltration excess on 8-9 April (mm)", "the soil refuses {} mm of",
             sum(excess[k] for k in storm))
    f.figure("rain on 8-9 April (mm)", "mm of {} mm of rain", sum(rain[k][1] for k in storm))


def first_hours(path, hours):
    return sum(v for _, v in table(path)[:hours])


def hours_between(path, first, last):
    """(date, value) of the steps of a statistics table from first to last
    (year, month, day, hour), both included."""
    return [(d, v) for d, v in table(path) if first <= d <= last]


def soil_table_layers(control):
    """The layers of every soil of a control file's "[soil_table]": a list
    per soil of (top, bottom, saturated conductivity): m, m, m/s."""
    text = open(control).read()
    soils = []
    for m in re.finditer(r"^\s*thickness\s*=\s*([^;]*);\s*\n\s*ksat\s*=\s*([^;]*);", text,
                         re.M):
        top, layers = 0.0, []
        for dz, k in zip(m.group(1).split(), m.group(2).split()):
            layers.append((top, top + float(dz), float(k)))
            top += float(dz)
        soils.append(layers)
    return soils


def conductivity_bands(soils, edge):
    """The saturated conductivities (m/h) of all soils in three bands: the
    top layer, the layers above the depth edge (m) below it, and the rest;
    each band (least, largest), with the top layer's thickness (m) when it
    is that of every soil."""
    top = [layers[0][2] * 3600 for layers in soils]
    upper = [k * 3600 for layers in soils for t, b, k in layers[1:] if b <= edge + 1e-9]
    lower = [k * 3600 for layers in soils for t, b, k in layers[1:] if b > edge + 1e-9]
    thickness = {layers[0][1] for layers in soils}
    return ((min(top), max(top)), (min(upper), max(upper)), (min(lower), max(lower)),
            thickness.pop() if len(thickness) == 1 else float("nan"))


def percentile(values, share):
    """The value below which the share (0..1) of the values lies (nearest rank)."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(share * len(ordered)) - 1))]


def channel_table(path):
    """A channel's water level-discharge table as the run writes it
    (wq_table.NNN): its sub-channels, the storage constants of the main
    channel and the flood plains (h), the length (m) and its rows (q in mm
    per step, travel time t in h, delay in steps, main channel's share)."""
    text = open(path).read()

    def value(label):
        return float(re.search(re.escape(label) + r".*?:\s*(\S+)", text).group(1))
    rows = []
    for line in text.splitlines():
        w = line.split()
        if len(w) == 12 and w[0].isdigit():
            rows.append({"q_mm": float(w[1]), "q_spec": float(w[2]), "Q": float(w[3]),
                         "t": float(w[9]), "delta": int(w[10]), "main_share": float(w[11])})
    return {"subchannels": int(value("number of sub-channels")),
            "k_main": value("storage constant mean channel [h]"),
            "k_flood": value("storage constant flood plain [h]"),
            "length": value("channel length         [m]"),
            "area": value("catchment area         [km^2]"), "rows": rows,
            "qmin": value("min. spec. discharge"), "qmax": value("max. spec. discharge")}


def table_row(channel, q_mm, step_minutes=60):
    """The row (from 1) of a channel table for a discharge in mm per step,
    as routing finds it: the row of the largest tabled discharge below it."""
    log_step = math.log(channel["qmax"] / channel["qmin"]) / (len(channel["rows"]) - 1)
    x = max(16666.668 / step_minutes * q_mm, 1e-7)
    return min(max(1, math.ceil(math.log(x / channel["qmin"]) / log_step)),
               len(channel["rows"]))


def stored_channel_outflows(path):
    """{channel: [outflow of sub-channel 1, 2, ...]} (mm per step) of the
    routing section of a storage content file."""
    flows = {}
    for m in re.finditer(r"^(\S+)\s+\(wqtab\[local tributary (\d+)\]\.Qaus\[subchannel (\d+)\]"
                         r"\[1\.\.1\]\)", open(path).read(), re.M):
        flows.setdefault(int(m.group(2)), []).append((int(m.group(3)), float(m.group(1))))
    return {c: [q for _, q in sorted(v)] for c, v in flows.items()}


def route_through_chains(basin, qg, chains, area, k_main=None):
    """The outlet of an example (one TG 3 with the OL channels of subbasins
    1 and 2) recomputed by hand from the soil's hourly runoff qg (a
    check_balance table of soil_qg.stat): subbasin 3's own runoff joins the
    outflows of the channels of subbasins 1 and 2, each a chain of its
    sub-channels' main-channel storages (a linear storage of constant k
    passes (1 - c) of its input and c of its last outflow, c = exp(-1 h /
    k); k from the run's wq_table.NNN, or k_main hours), started from the
    sub-channels' outflows in chains ({code: [mm per step, ...]}), which
    end as the last hour leaves them. It holds while no hour needs a delay
    or the flood plains (the tables' rows); returns the hourly outlet
    (m3/s), the water in the channels (mm over the basin) and the hours that
    broke that condition."""
    channels = {code: channel_table(os.path.join(basin, "wq_table.00%s" % code))
                for code in ("1", "2")}
    for code, ch in channels.items():
        if len(chains[code]) != ch["subchannels"]:
            raise ValueError("the state holds %d sub-channels of channel %s, its table %d"
                             % (len(chains[code]), code, ch["subchannels"]))
    column = lambda code: qg.values['"%s"' % code]  # noqa: E731
    outlet, stored, broken = [], [], 0
    for hour in range(len(qg.dates)):
        total = qg.shares["3"] * column("3")[hour]
        water = 0.0
        for code, ch in channels.items():
            c = math.exp(-1 / (k_main or ch["k_main"]))
            x = column(code)[hour]
            chain = chains[code]
            for j in range(len(chain) - 1, -1, -1):
                row = ch["rows"][table_row(ch, x) - 1]
                if row["delta"] != 0 or row["main_share"] != 1:
                    broken += 1
                chain[j] = (1 - c) * x + c * chain[j]
                x = chain[j]
            total += qg.shares[code] * x
            water += qg.shares[code] * sum(chain) * c / (1 - c)
        outlet.append(total * area / 3.6)
        stored.append(water)
    return outlet, stored, broken


def outlet_area(basin, control):
    """The area (km2) the TG 3 line of the control file gives the outlet."""
    return float(re.search(r"^TG 3 \(AE = ([\d.]+)", open(os.path.join(basin, control))
                           .read(), re.M).group(1))


def outlet_through_storages(basin, out, state, control):
    """The outlet of the run whose outputs are in out recomputed by hand
    (route_through_chains), its channels started from the outflows the
    storage content file in state holds; returns the hourly outlet (m3/s),
    the water in the channels (mm over the basin), the hours that broke the
    recomputation's condition and the outlet's area (km2)."""
    qg = check_balance.table(os.path.join(out, "soil_qg.stat"))
    area = outlet_area(basin, control)
    flows = stored_channel_outflows(os.path.join(state, "storage.ftz_0"))
    chains = {code: list(flows[int(code)]) for code in ("1", "2")}
    outlet, stored, broken = route_through_chains(basin, qg, chains, area)
    return outlet, stored, broken, area


def outlet_from_cold_start(basin, out, spinup, control, k_main):
    """The outlet of the run whose outputs are in out as a main-channel
    constant of k_main hours would have routed it, recomputed by hand
    (route_through_chains) through a spin-up of one pass from a cold start
    (spinup holds its outputs) and then the run from the channels' water
    that pass left: a cold start fills every sub-channel with the first
    hour's input. Returns what outlet_through_storages does."""
    area = outlet_area(basin, control)
    qg = check_balance.table(os.path.join(spinup, "soil_qg.stat"))
    chains = {code: [qg.values['"%s"' % code][0]] * channel_table(
        os.path.join(basin, "wq_table.00%s" % code))["subchannels"] for code in ("1", "2")}
    _, _, broken = route_through_chains(basin, qg, chains, area, k_main)
    qg = check_balance.table(os.path.join(out, "soil_qg.stat"))
    outlet, stored, more = route_through_chains(basin, qg, chains, area, k_main)
    return outlet, stored, broken + more, area


def by_day_mean(series):
    """{(year, month, day): mean} of hourly (date, value) pairs."""
    days = {}
    for date, v in series:
        days.setdefault(date[:3], []).append(v)
    return {day: sum(v) / len(v) for day, v in days.items()}


def storm_lag_hours(rain, series, first, last):
    """Hours from the centroid of the rain between first and last (dates of
    hourly steps, both included) to the largest value of series from first
    on, and that value's date. Steps are counted by their place in the
    tables, which hold every hour."""
    dates = [d for d, _ in rain]
    k0, k1 = dates.index(first), dates.index(last)
    storm = [v for _, v in rain[k0:k1 + 1]]
    centroid = k0 + sum(k * v for k, v in enumerate(storm)) / sum(storm)
    values = [v for _, v in series]
    peak = max(range(k0, len(values)), key=lambda k: values[k])
    return peak - centroid, series[peak][0]


def ammer_first_look(f, basin, out, spinup, parts):
    """The figures of what a hydrologist sees first in the Ammer's run: the
    depth of the table, the baseflow's narrow range, the outlet after the
    storm through the channels' chains of storages (and under the earlier
    constants, which held the storm's water for weeks), the storm's lag and
    the flat first week."""
    # The table at the run's start is the one the spin-up left (gwstand.asc,
    # m above the surface); slopes in degrees from the run's work grid.
    depth = {cell: -v for cell, v in grid_cells(os.path.join(spinup, "gwstand.asc")).items()}
    slope = grid_cells(os.path.join(spinup, "dem.$sl"))
    river = [grid_cells(os.path.join(basin, name)) for name in ("river_depth.asc",
                                                                 "river_width.asc")]
    deep = sorted(depth.values())
    flat = sorted(d for cell, d in depth.items() if slope.get(cell, 90) < 2)
    rivers = sorted(d for cell, d in depth.items()
                    if river[0].get(cell, 0) > 0 and river[1].get(cell, 0) > 0)
    for what, pattern, value in (
            ("the table's depth that 5 % of the cells lie above (m)", "lies {}–{?} m deep in 90",
             percentile(deep, 0.05)),
            ("the depth that 95 % lie above (m)", "lies {?}–{} m deep in 90", percentile(deep, 0.95)),
            ("the catchment's cells", "% of the {} cells", len(deep)),
            ("the median depth (m)", "cells (median {} m)", percentile(deep, 0.5)),
            ("cells sloping less than 2°", "the {} cells that slope less than 2°", len(flat)),
            ("their median depth (m)", "less than 2° lie {} m deep", percentile(flat, 0.5)),
            ("river cells", "the {} river cells", len(rivers)),
            ("their median depth (m)", "river cells {} m (medians)", percentile(rivers, 0.5)),
            ("the shallowest table of any cell (m)", "the shallowest of all {} m", deep[0])):
        f.figure(what + ", at the run's start", pattern, value)
    mean_depth = [-v for _, v in table(os.path.join(out, "soil_gwstand.stat"))]
    f.figure("the run's shallowest table (m, basin mean)", "basin mean stays between {} and",
             min(mean_depth))
    f.figure("the run's deepest table (m, basin mean)", "basin mean stays between {?} and {} m",
             max(mean_depth))
    f.figure("the wettest hour's rain (mm, basin mean)", "the wettest hour's {} mm",
             max(v for _, v in table(os.path.join(out, "precipitation.stat"))))
    f.figure("direct runoff of the run (mm)", "direct runoff is {} mm in the", parts["soil_qd.stat"])
    qb = {}
    for date, v in table(os.path.join(out, "soil_qb.stat")):
        qb[date[:3]] = qb.get(date[:3], 0) + v
    f.figure("days of the run", "mm in the {} days", len(qb))
    f.figure("the least daily baseflow (mm/d)", "stays between {} and {?} mm/d", min(qb.values()))
    f.figure("the largest (mm/d)", "stays between {?} and {} mm/d", max(qb.values()))
    kelsqlat, largest = baseflow_constants(basin)
    f.figure("the baseflow at the median depth (mm/d)", "at the median depth, {} mm/d",
             largest * 24 * math.exp(-percentile(deep, 0.5) / kelsqlat))

    # The outlet after the storm against the runoff the soil hands on.
    routed_table = check_balance.table(os.path.join(out, "routed_discharge.stat"))
    routed = list(zip(routed_table.dates, routed_table.values['"3"']))
    qg = table(os.path.join(out, "soil_qg.stat"))
    area = outlet_area(basin, "ammer.ctl")
    produced = [(d, v * area / 3.6) for d, v in qg]
    outlet_day, produced_day = by_day_mean(routed), by_day_mean(produced)
    rain = table(os.path.join(out, "precipitation.stat"))
    dry = [(2013, 7, day) for day in (9, 10, 11)]
    for what, pattern, value in (
            ("the outlet on 6 June (m3/s)", "mean from {} m³/s on 6 June to",
             outlet_day[(2013, 6, 6)]),
            ("the outlet on 9 June (m3/s)", "6 June to {} m³/s on 9 June,", outlet_day[(2013, 6, 9)]),
            ("the soil's runoff on 6 June (m3/s)", "routing falls from {} to",
             produced_day[(2013, 6, 6)]),
            ("the soil's runoff on 9 June (m3/s)", "routing falls from {?} to {} m³/s",
             produced_day[(2013, 6, 9)]),
            ("the area the routing gives the outlet (km2)", "daily means over the {} km²", area),
            ("rain of 9-11 July (mm)", "11 July ({} mm of rain)",
             sum(v for d, v in rain if d[:3] in dry))):
        f.figure(what, pattern, value)
    for what, series, low, high in (
            ("the outlet", outlet_day, "the outlet passes {}–{?}", "the outlet passes {?}–{}"),
            ("the soil", produced_day, "the soil produces {}–{?}", "the soil produces {?}–{}")):
        values = [series[d] for d in dry]
        f.figure("%s, 9-11 July, least daily mean (m3/s)" % what, low, min(values))
        f.figure("%s, 9-11 July, largest daily mean (m3/s)" % what, high, max(values))
    channels = [channel_table(os.path.join(basin, "wq_table.00%d" % k)) for k in (1, 2)]
    peaks = [max(v for _, v in table(os.path.join(out, "soil_qg.stat"), code))
             for code in ("1", "2")]
    f.figure("channel 1's main-channel storage constant (h)", "a main-channel storage of {} h",
             channels[0]["k_main"])
    f.figure("channel 1's flood-plain storage constant (h)", "the flood plains of {} h",
             channels[0]["k_flood"])
    # A linear storage of constant k holds its water c / (1 - c) steps on
    # average, c = exp(-1 step / k); a chain of S of them S times as long.
    holding = lambda k: math.exp(-1 / k) / (1 - math.exp(-1 / k))  # noqa: E731
    f.figure("the hours channel 1's main-channel storage holds its water on average",
             "each of these {} h, so", holding(channels[0]["k_main"]))
    for k, (ch, peak) in enumerate(zip(channels, peaks)):
        first, second = ("{}", "{?}") if k == 0 else ("{?}", "{}")
        flood = next(r for r in ch["rows"] if r["main_share"] < 1)
        for what, pattern, value in (
                ("sub-channels", "(%s for subbasin 1's" % first if k == 0 else
                 "%s for subbasin 2's" % second, ch["subchannels"]),
                ("length (km)", "subbasin %d's {} km" % (k + 1), ch["length"] / 1000),
                ("mean delay (h): sub-channels times c / (1 - c)",
                 "on average %s or %s h after" % (first, second),
                 ch["subchannels"] * holding(ch["k_main"])),
                ("mean delay (days) under the earlier main-channel constant",
                 "on average %s or %s days after" % (first, second),
                 ch["subchannels"] * holding(EARLIER_K_MAIN) / 24),
                ("travel time at the storm's largest hourly input (h)",
                 "about the %s or %s h it takes" % (first, second),
                 ch["rows"][table_row(ch, peak) - 1]["t"]),
                ("least discharge of its table with water on the flood plains (m3/s)",
                 "take water only above %s or %s m³/s" % (first, second), flood["Q"]),
                ("largest input of the run (m3/s)",
                 "the run's largest inputs, %s and %s m³/s" % (first, second),
                 peak * ch["area"] / 3.6)):
            f.figure("channel %d's %s" % (k + 1, what), pattern, value)
        # The constant whose chain of storages holds the water, on average,
        # as long as the channel's travel time at the storm's largest input.
        keep = ch["rows"][table_row(ch, peak) - 1]["t"] / ch["subchannels"]
        f.figure("channel %d's main-channel constant that passes its water in its travel time (h)"
                 % (k + 1), "the constant that gives those is {} h", -1 / math.log(keep / (1 + keep)))
    by_hand, stored, broken, _ = outlet_through_storages(basin, out, spinup, "ammer.ctl")
    worst = max(abs(a - b) for a, b in zip(by_hand, (v for _, v in routed)))
    if broken or len(by_hand) != len(routed) or worst > 0.001:
        print("  DIFF  the outlet recomputed through the channels' storages differs from the "
              "routed one by up to %.3g m³/s (%d hours with a delay or flood plains)"
              % (worst, broken))
        f.differ += 1
    else:
        print("  ok   the outlet recomputed through the channels' storages is the routed one "
              "to %.1g m³/s in every hour" % worst)
    fullest = max(range(len(stored)), key=lambda k: stored[k])
    f.figure("water in the channels at the run's start (mm, basin mean)",
             "The channels hold {} mm of the basin's runoff at", stored[0])
    f.figure("the most they hold (mm)", "at most {} mm, at", stored[fullest])
    f.figure("its hour", "mm, at {}:00 on", routed[fullest][0][3])
    f.figure("its day in June", "at {?}:00 on {} June", routed[fullest][0][2]
             if routed[fullest][0][1] == 6 else -1)

    lag, peak_date = storm_lag_hours(rain, routed, (2013, 5, 29, 1), (2013, 6, 3, 24))
    f.figure("hours from the storm rain's centroid to the outlet's peak", "peaks {} h after",
             lag)
    _, soil_peak = storm_lag_hours(rain, produced, (2013, 5, 29, 1), (2013, 6, 3, 24))
    dates = [d for d, _ in routed]
    f.figure("hours from the soil's runoff's peak to the outlet's",
             "rain, {} h after the runoff", dates.index(peak_date) - dates.index(soil_peak))
    f.figure("the soil's runoff's peak (m3/s)", "routing peaks ({} m³/s)",
             dict(produced)[soil_peak])
    f.figure("the outlet's peak (m3/s)", "outlet's peak, {} m³/s", max(v for _, v in routed))

    # The same chains under the example's earlier main-channel constant, from
    # the spin-up's cold start: what the text says the earlier constant did.
    earlier, held, broken, _ = outlet_from_cold_start(basin, out, spinup, "ammer.ctl",
                                                      EARLIER_K_MAIN)
    if broken:
        print("  DIFF  the outlet under the earlier constant needs a delay or flood plains in "
              "%d hours: the chains do not recompute it" % broken)
        f.differ += 1
    earlier = list(zip(dates, earlier))
    earlier_day = by_day_mean(earlier)
    earlier_lag, _ = storm_lag_hours(rain, earlier, (2013, 5, 29, 1), (2013, 6, 3, 24))
    for what, pattern, value in (
            ("the main-channel constant (h)", "earlier constants, {} h and", EARLIER_K_MAIN),
            ("the flood plains' constant (h)", "h and {} h, were taken", EARLIER_K_FLOOD),
            ("the storm's runoff the channels took up (mm)", "took up {} mm",
             max(held) - held[0]),
            ("the outlet on 6 June (m3/s)", "rose from {} m³/s on 6 June",
             earlier_day[(2013, 6, 6)]),
            ("the outlet on 9 June (m3/s)", "rose from {?} m³/s on 6 June to {} m³/s",
             earlier_day[(2013, 6, 9)]),
            ("the outlet, 9-11 July, least daily mean (m3/s)", "passed {}–{?} m³/s on 9",
             min(earlier_day[d] for d in dry)),
            ("the outlet, 9-11 July, largest daily mean (m3/s)", "passed {?}–{} m³/s on 9",
             max(earlier_day[d] for d in dry)),
            ("the outlet's peak (m3/s)", "peaked at {} m³/s", max(v for _, v in earlier)),
            ("hours from the storm rain's centroid to the outlet's peak",
             "peaked at {?} m³/s, {} h after", earlier_lag)):
        f.figure("under the earlier constants: " + what, pattern, value)

    # The README's first command: the cold start's first week, the spin-up's
    # first 168 hours (its only pass).
    ammer_first_week(f, basin, spinup)


def baseflow_constants(basin):
    """The Ammer's "kelsqlat" (m) and largest baseflow, "QB-Red.Faktor" (mm/h)."""
    control = open(os.path.join(basin, "ammer.ctl")).read()
    return (float(re.search(r"^(\S+).*\bkelsqlat\b", control, re.M).group(1)),
            float(re.search(r"^(\S+).*\bQB-Red\.Faktor\b", control, re.M).group(1)))


def ammer_first_week(f, basin, folder):
    """The figures both READMEs quote of the first command's run, the Ammer's
    first week from its cold start, from the first 168 hours of the tables
    in folder (the spin-up's, or the first week's own output)."""
    kelsqlat, largest = baseflow_constants(basin)
    week = [v for _, v in table(os.path.join(folder, "routed_discharge.stat"), "3")[:168]]
    levels = [-v for _, v in table(os.path.join(folder, "soil_gwstand.stat"))[:168]]
    if len(set(week)) != 1 or len(set(levels)) != 1:
        print("  DIFF  the first week's outlet takes %d values, its table %d"
              % (len(set(week)), len(set(levels))))
        f.differ += 1
    f.figure("the first week's outlet (m3/s)", "gives {} m³/s at the outlet", week[0])
    f.figure("its hours", "in every one of its {} hours", len(week))
    f.figure("the first week's table (m, basin mean)", "the table at {} m", levels[0])
    f.figure("the baseflow of the cold start's table (mm/h)", "= {} mm/h over",
             largest * math.exp(-levels[0] / kelsqlat))
    f.figure("the first week's rain (mm)", "its {} mm of rain move neither",
             first_hours(os.path.join(folder, "precipitation.stat"), 168))
    # README.md says the same of its first command.
    main = readme_figures(readme_part("Two commands", os.path.join(HERE, "..", "README.md")))
    for what, pattern, value in (
            ("the first week's runoff (mm)", "the week gives {} mm of runoff",
             first_hours(os.path.join(folder, "soil_qg.stat"), 168)),
            ("the outlet (m3/s)", "baseflow of that table ({} m³/s at the outlet", week[0]),
            ("the table (m)", "the table staying at {} m)", levels[0]),
            ("the rain (mm)", "for {} mm of rain, its soil",
             first_hours(os.path.join(folder, "precipitation.stat"), 168))):
        main.figure("README.md: " + what, pattern, value)
    f.differ += main.differ
    f.missing += main.missing

def snow_readme(f, basin, out):
    """The figures "Snow (Ammer)" quotes, from the daily snow grids of the run
    (snow_total_YYYYMMDD.024, written at every day end by the run from the
    spun-up state) and its snow tables."""
    zone_head, zone, _ = check_balance.read_grid(os.path.join(basin, "subbasins.asc"))
    _, dem, _ = check_balance.read_grid(os.path.join(basin, "dem.asc"))
    cells = [(r, c) for r, row in enumerate(zone) for c, v in enumerate(row)
             if v != zone_head["nodata_value"]]
    high = [(r, c) for r, c in cells if dem[r][c] > 1800]
    f.figure("catchment cells above 1,800 m", "the {} cells above 1,800 m", len(high))
    days = sorted(glob.glob(os.path.join(out, "snow_total_2*.024")))
    if not days:
        print("  NONE  no daily snow grids (snow_total_YYYYMMDD.024) in %s" % out)
        f.missing += 1
        return
    largest, last, june3 = 0.0, None, None
    for path in days:
        _, grid, _ = check_balance.read_grid(path)
        day = os.path.basename(path)[len("snow_total_"):-len(".024")]
        most = max(grid[r][c] for r, c in cells)
        largest = max(largest, most)
        if most > 0:
            last = day
        if day == "20130603":
            june3 = sum(grid[r][c] for r, c in high) / len(high)
    f.figure("their mean water equivalent at the end of 3 June (mm)",
             "1,800 m hold {} mm of water equivalent", june3 if june3 is not None else -1)
    f.figure("the largest pack of the run on any cell (mm)", "the largest pack of the run is {} mm",
             largest)
    f.figure("the last day end with snow on a cell (day of June)",
             "the last snow lies on the day end of {} June",
             int(last[6:]) if last and last[4:6] == "06" else -1)
    for name, pattern in (("p_snow.stat", "receives {} mm of snow"),
                          ("p_rain.stat", "mm of snow and {} mm of rain"),
                          ("snow_outflow.stat", "the snow cover lets {} mm through;")):
        f.figure("%s of the run (mm)" % name, pattern, total(os.path.join(out, name)))


def quoted_table_check(header, rows):
    """The lines examples/README.md quotes (indented by four blanks) after
    the line "    " + header against rows; the number of lines that differ."""
    lines = open(os.path.join(HERE, "README.md"), encoding="utf-8").read().splitlines()
    if "    " + header not in lines:
        print("  NONE  the README quotes no table after \"%s\"" % header)
        return 1
    start = lines.index("    " + header) + 1
    quoted = [line[4:] for line in lines[start:start + len(rows)]]
    differ = 0
    for a, b in zip(quoted, rows):
        if a != b:
            differ += 1
            print("  DIFF the table after \"%s\":\n    quoted:     %s\n    recomputed: %s"
                  % (header[:30], a, b))
    if not differ:
        print("  ok   the table after \"%s...\" (%d lines)" % (header[:30], len(rows)))
    return differ


def ammer_readme(basin, out, state):
    f = readme_figures(readme_part("Upper Ammer") + readme_part("Interception (Ammer)") +
                         readme_part("Snow (Ammer)"))
    head, rows, _ = check_balance.read_grid(os.path.join(basin, "dem.asc"))
    heights = [v for row in rows for v in row if v != head["nodata_value"]]
    f.figure("columns of the elevation model", "elevation, {} ×", head["ncols"])
    f.figure("rows of the elevation model", "× {} cells of", head["nrows"])
    f.figure("its cell size (m)", "cells of {} m (ETRS89", head["cellsize"])
    f.figure("its lowest cell (m)", "UTM 32N), {}–", min(heights))
    f.figure("its highest cell (m)", "UTM 32N), {?}–{} m;", max(heights))
    stations, _ = station_header(os.path.join(basin, "precipitation_stations.txt"))
    f.figure("the lowest precipitation station (m)", "Rottenbuch ({}–", min(a for a, _, _ in stations))
    f.figure("the highest precipitation station (m)", "Rottenbuch ({?}–{} m)",
             max(a for a, _, _ in stations))
    _, names = station_header(os.path.join(basin, "temperature_stations.txt"))
    for k, name in enumerate(names):
        if name in ("Graswang", "Rottenbuch"):
            missing = sum(1 for _, v in station_values(
                os.path.join(basin, "temperature_stations.txt"), k) if v == -9999)
            f.figure("hours %s misses in the temperature file" % name,
                     "miss {} and {?} hours" if name == "Graswang" else "miss {?} and {} hours",
                     missing)
    f.figure("hourly records of the station files", "{} hourly records each",
             len(station_values(os.path.join(basin, "precipitation_stations.txt"))))

    spinup = state or os.path.join(basin, "spinup")
    spin_table = table(os.path.join(spinup, "soil_gwstand.stat"))
    run_table = [-v for _, v in table(os.path.join(out, "soil_gwstand.stat"))]
    f.figure("depth of the water table after the cold start's first hour (m, basin mean;"
             " the spin-up's table)", "{} m deep on the basin mean, and the profile",
             -spin_table[0][1])
    f.figure("the shallowest table of the run (m, basin mean)", "({}–{?} m over the spun-up run",
             min(run_table))
    f.figure("the deepest table of the run (m, basin mean)", "({?}–{} m over the spun-up run",
             max(run_table))
    # The cold start's first days and week: the spin-up's first pass.
    spin_start, spin_end = soil_water(os.path.join(basin, "modell_0.log"),
                                      os.path.join(spinup, "soil_sb2.stat"))
    rain = os.path.join(out, "precipitation.stat")
    f.figure("rain of the first three days (mm)", "left the soil after {} mm of rain",
             first_hours(rain, 72))
    f.figure("runoff of the cold start's first three days (mm; the spin-up's soil_qg.stat)",
             "over the first three days {} mm of runoff, all of it baseflow",
             first_hours(os.path.join(spinup, "soil_qg.stat"), 72))
    quick = sum(first_hours(os.path.join(spinup, name), 72)
                for name in ("soil_qi.stat", "soil_qd.stat"))
    if quick >= 0.05:
        print("  DIFF  the cold start's first three days give %.2f mm of interflow and direct "
              "runoff, not all baseflow" % quick)
        f.differ += 1
    f.figure("runoff of the cold start's first week (mm)",
             "the README's first command) {} mm after", first_hours(os.path.join(
                 spinup, "soil_qg.stat"), 168))
    f.figure("rain of the first week (mm)", "first command) {?} mm after {} mm,",
             first_hours(rain, 168))
    f.figure("soil water the first week loses (mm; the spin-up's start and its hour 168)",
             "the soil {} mm less at its end", spin_start - table(
                 os.path.join(spinup, "soil_sb2.stat"))[167][1])
    f.figure("snowfall of the period (mm, p_snow.stat)", "falls in the period ({} mm on the",
             total(os.path.join(out, "p_snow.stat")))
    state_bytes = sum(os.path.getsize(os.path.join(spinup, name))
                      for name in ("theta.stk", "hh.stk", "storage.ftz_0"))
    f.figure("size of theta.stk, hh.stk and storage.ftz_0 in the spin-up's folder (MB)",
             "take about {} MB", state_bytes / 1e6)
    f.figure("soil water change over the run (mm)", "The soil changes by {} mm over the run",
             abs(FIG["soil_change"]))
    f.figure("as a share of the rain (%)", "mm over the run, {} % of the rain",
             100 * abs(FIG["soil_change"]) / FIG["P"])
    parts = {}
    for name, pattern in (("soil_qd.stat", "(direct runoff {}, interflow"),
                          ("soil_qi.stat", "interflow {}, baseflow"),
                          ("soil_qb.stat", "baseflow {} mm) is")):
        parts[name] = total(os.path.join(out, name))
        f.figure("%s of the run (mm)" % name, pattern, parts[name])
    f.figure("runoff ratio of the run", "mm) is {} of the rain", FIG["Q"] / FIG["P"])
    f.figure("infiltration excess, share of the water reaching the soil (%)",
             "infiltration excess {} % of the water reaching the soil",
             100 * FIG["excess"] / FIG["reaching"])
    f.figure("soil water change of the spin-up's last pass (mm)",
             "pass changed the soil water by {} mm", abs(spin_end - spin_start))
    f.figure("the spin-up's table after its first hour (m)", "table falling from {} to",
             -spin_table[0][1])
    f.figure("the spin-up's table at its end (m)", "falling from {?} to {} m on the basin mean",
             -spin_table[-1][1])
    f.figure("water the soil gives over the run (mm)",
             "the run from its end by {} mm (the table between", abs(FIG["soil_change"]))
    f.figure("the run's shallowest table (m)", "(the table between {} and", min(run_table))
    f.figure("the run's deepest table (m)", "(the table between {?} and {} m)", max(run_table))
    # As a hydrologist would look at it.
    runoff = sum(parts.values())
    f.figure("baseflow's share of the runoff (%)", "gives {} % of the runoff",
             100 * parts["soil_qb.stat"] / runoff)
    f.figure("interflow's share of the runoff (%)", "of the runoff and interflow {} %",
             100 * parts["soil_qi.stat"] / runoff)
    top, upper, lower, first = conductivity_bands(
        soil_table_layers(os.path.join(basin, "ammer.ctl")), 0.4)
    if top[0] != top[1] or math.isnan(first):
        print("  DIFF  the soils' top layers differ (%s to %s m/h, thickness %s m): the README "
              "gives one figure for all" % (top[0], top[1], first))
        f.differ += 1
    for what, pattern, value in (
            ("the soils' conductivity in their top layer (m/h)", "takes {} m/h in its top", top[0]),
            ("the top layer's thickness (m)", "m/h in its top {} m,", first),
            ("the least conductivity of the layers below it down to 0.4 m (m/h)",
             "{}–{?} m/h from there down to 0.4 m", upper[0]),
            ("the largest of them (m/h)", "{?}–{} m/h from there down to 0.4 m", upper[1]),
            ("the least conductivity below 0.4 m (m/h)", "and {}–{?} m/h below", lower[0]),
            ("the largest below 0.4 m (m/h)", "and {?}–{} m/h below", lower[1])):
        f.figure(what, pattern, value)
    storm = hours_between(os.path.join(out, "precipitation.stat"), (2013, 5, 29, 1),
                          (2013, 6, 3, 24))
    f.figure("rain of the storm of 29 May - 3 June (mm)", "– 3 June ({} mm of rain)",
             sum(v for _, v in storm))
    for name, pattern in (("soil_gwn.stat", "recharges the groundwater by {} mm"),
                          ("soil_qi.stat", "while {} mm leave as interflow"),
                          ("soil_qb.stat", "interflow and {} mm as baseflow")):
        f.figure("%s over the storm (mm)" % name, pattern, sum(v for _, v in hours_between(
            os.path.join(out, name), (2013, 5, 29, 1), (2013, 6, 3, 24))))
    levels = dict(table(os.path.join(out, "soil_gwstand.stat")))
    f.figure("the table before the storm (m, 28 May, 24 h)", "table rises from {} to",
             -levels[(2013, 5, 28, 24)])
    f.figure("the table at the storm's end (m, 3 June, 24 h)", "rises from {?} to {} m",
             -levels[(2013, 6, 3, 24)])
    daily = {}
    for date, v in table(os.path.join(out, "soil_qg.stat")):
        daily[date[:3]] = daily.get(date[:3], 0) + v
    peak = max(daily, key=daily.get)
    f.figure("the largest daily runoff (mm)", "daily runoff peaks at {} mm on", daily[peak])
    f.figure("its day in June", "peaks at {?} mm on {} June", peak[2] if peak[1] == 6 else -1)
    july = min(v for d, v in daily.items() if d[1] == 7)
    f.figure("the lowest daily runoff of July (mm)", "runoff of July is {} mm", july)
    f.figure("the same in l/s/km2", "runoff of July is {?} mm ({} l/s/km²)",
             july * 1e6 / 86400)
    ammer_first_look(f, basin, out, spinup, parts)
    log = open(os.path.join(out, "diag.xml")).read() if os.path.exists(
        os.path.join(out, "diag.xml")) else ""
    m = re.search(r"(\d+) of (\d+) column steps of the run \([\d.]+ %\) stopped at "
                  r"max_iterations.*?they made ([\d.]+) % of the Richards iterations", log, re.S)
    if m:
        capped, steps = int(m.group(1)), int(m.group(2))
        f.figure("column steps that stopped at the cap (diag.xml)", "says that {} of the",
                 capped)
        f.figure("column steps of the run (millions)", "of the {} million soil column steps",
                 steps / 1e6)
        f.figure("their share (%)", "soil column steps ({} %) stopped", 100 * capped / steps)
        f.figure("their share of the iterations (%)", "cap ({} % of the iterations",
                 float(m.group(3)))
    else:
        print("  NONE  the run's diagnostics file %s holds no count of the column steps that"
              " stopped at the cap" % os.path.join(out, "diag.xml"))
        f.missing += 1

    # Snow (Ammer), from the snow of every day end that the run writes.
    snow_readme(f, basin, out)
    # Evapotranspiration in the Ammer: the table of examples/fao56_et0.py.
    import fao56_et0
    f.differ += quoted_table_check(fao56_et0.HEADER, fao56_et0.monthly_rows(
        basin, os.path.join(out, "etp.stat")))

    # Interception (Ammer).
    p = FIG["P"]
    f.figure("water leaving the snow cover (mm)", "lets {} mm through to the leaves",
             total(os.path.join(out, "snow_outflow.stat")))
    f.figure("precipitation (mm)", "through to the leaves, of {} mm precipitation", p)
    f.figure("throughfall (mm)", "{} mm fall through",
             total(os.path.join(out, "throughfall.stat")))
    evaporated = os.path.join(out, "interception_evaporation.stat")
    f.figure("interception evaporation (mm)", "{} mm evaporate from the leaves", total(evaporated))
    f.figure("water on the leaves at the end (mm)", "and {} mm are left on them",
             table(os.path.join(out, "interception_storage.stat"))[-1][1])
    f.figure("interception loss (% of the precipitation)", "loss is {} % of the precipitation",
             100 * total(evaporated) / p)
    rain = os.path.join(out, "precipitation.stat")
    for k, code in enumerate(("1", "2", "3")):
        share = 100 * sum(v for _, v in table(evaporated, code)) / sum(
            v for _, v in table(rain, code))
        f.figure("interception loss of subbasin %s (%%)" % code,
                 "(subbasins 1, 2 and 3: " + ["{}, {?} and {?} %", "{?}, {} and {?} %",
                                              "{?}, {?} and {} %"][k], share)
    f.figure("the real evapotranspiration of etr.stat (mm)", "real evapotranspiration ({} mm",
             FIG["ETa"])
    return f


def main(argv):
    check = "--check" in argv
    readme = "--readme" in argv
    args = [a for a in argv if a not in ("--check", "--readme")]
    state = None
    if "--state" in args:
        i = args.index("--state")
        if i + 1 >= len(args):
            print("basin_figures.py: --state names no folder", file=sys.stderr)
            return 2
        state = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    if not args or args[0] not in ("huagrahuma", "ammer"):
        print(__doc__)
        return 2
    basin = os.path.abspath(args[1] if len(args) > 1 else os.path.join(HERE, args[0]))
    out = os.path.abspath(args[2]) if len(args) > 2 else os.path.join(basin, "output")
    # Folders are named relative to where the script runs: a state folder
    # that is not there is named as it was resolved, not taken for a run
    # without a stored state.
    for what, folder in (("state folder", state), ("basin folder", basin)):
        if folder is not None and not os.path.isdir(folder):
            print("basin_figures.py: the %s %s is missing (folders are named relative to "
                  "the folder the script runs in, %s)" % (what, folder, os.getcwd()),
                  file=sys.stderr)
            return 2
    try:
        return report(args[0], basin, out, state, check, readme)
    except FileNotFoundError as missing:
        # Before a run (or after one that ended early) its outputs are not
        # there: say which file and how to make it.
        run = "bash examples/run.sh" + (" --full" if state and args[0] == "ammer" else "")
        print("basin_figures.py: %s is missing: no finished %s run wrote it "
              "(run %s first)" % (missing.filename, args[0], run), file=sys.stderr)
        return 2


def report(name, basin, out, state, check, readme):
    """Prints the figures of the run (and with readme compares the README's);
    the exit code."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        p, residual = (huagrahuma if name == "huagrahuma" else ammer)(basin, out, state)
    print(printed.getvalue(), end="")
    failed = 0
    # The tables' hourly values carry six digits: their rounding stays far
    # below 0.05 mm over a run.
    if check and not (math.isfinite(residual) and abs(residual) <= 0.05 + 0.001 * p):
        print("FAIL: the balance leaves %.3f mm of %.1f mm" % (residual, p))
        failed = 1
    if readme:
        print("examples/README.md against this run (state, quoted, recomputed, figure):")
        command = ("python3 examples/basin_figures.py huagrahuma --state examples/huagrahuma/spinup"
                   if name == "huagrahuma"
                   else "python3 examples/basin_figures.py ammer --state examples/ammer/spinup")
        differ = readme_block_check(printed.getvalue().splitlines(), command)
        try:
            f = (huagrahuma_readme if name == "huagrahuma" else ammer_readme)(basin, out, state)
            differ += f.differ + f.missing
        except (IndexError, KeyError, ValueError, ZeroDivisionError) as short:
            # The README's figures are those of the whole run: a run cut
            # short lacks the hours or days they come from.
            print("  NONE  the run lacks what the README's figures come from (%s: %s): "
                  "they are figures of the whole run" % (type(short).__name__, short))
            differ += 1
        print("%d of the quoted figures and block lines differ from the run or are not found"
              % differ if differ else "every quoted figure is the run's")
        failed = failed or differ > 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
