#!/usr/bin/env python3
"""Hourly FAO-56 grass reference evapotranspiration at Ammer station 1 (Fendt),
set beside the model's potential evapotranspiration per subbasin.

usage: python3 examples/fao56_et0.py [AMMER_FOLDER]

Reads the station files of examples/ammer (temperature, relative humidity,
global radiation, wind at 10 m) and, when the run has written it,
ammer/output/etp.stat (daily sums of "pot_transpiration0" per subbasin).
Prints the monthly means of the daily sums of both. A plausibility check
only: the reference grass of FAO-56 is not the basin's mix of forest,
meadow and rock, and one valley station stands for the whole basin.

FAO-56: Allen, R. G., Pereira, L. S., Raes, D., Smith, M. (1998): Crop
evapotranspiration. FAO Irrigation and Drainage Paper 56; hourly equation 53
with G = 0.1 Rn by day and 0.5 Rn by night, net long-wave radiation
equation 39 with the Rs/Rso ratio of the last hour with the sun above 10
degrees carried into the night, extraterrestrial radiation equation 28.
"""
import math
import os
import sys
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
LATITUDE = 47.62   # degrees north, as ammer.ctl
LONGITUDE = 11.03  # degrees east
TIME_SHIFT = 1.0   # hours added to the stamps, as ammer.ctl


def station_column(path, station):
    """{(y, m, d, h): value} of station (1-based column) and its altitude."""
    with open(path) as f:
        lines = f.read().splitlines()
    altitude = float(lines[1].split()[4 + station - 1])
    values = {}
    for line in lines[5:]:
        w = line.split()
        if len(w) < 4 + station:
            continue
        values[tuple(int(x) for x in w[:4])] = float(w[4 + station - 1])
    return values, altitude


def day_of_year(y, m, d):
    days = [31, 29 if y % 4 == 0 and (y % 100 != 0 or y % 400 == 0) else 28, 31, 30, 31, 30, 31,
            31, 30, 31, 30, 31]
    return sum(days[:m - 1]) + d


def extraterrestrial_hour(doy, mid_hour_utc):
    """Ra (MJ/m2 per hour) of the hour centred on mid_hour_utc (FAO-56 eq. 28)."""
    phi = math.radians(LATITUDE)
    dr = 1 + 0.033 * math.cos(2 * math.pi / 365 * doy)
    delta = 0.409 * math.sin(2 * math.pi / 365 * doy - 1.39)
    b = 2 * math.pi * (doy - 81) / 364
    sc = 0.1645 * math.sin(2 * b) - 0.1255 * math.cos(b) - 0.025 * math.sin(b)
    solar_time = mid_hour_utc + LONGITUDE / 15 + sc
    omega = math.pi / 12 * (solar_time - 12)
    w1, w2 = omega - math.pi / 24, omega + math.pi / 24
    ws = math.acos(-math.tan(phi) * math.tan(delta))
    w1, w2 = max(w1, -ws), min(w2, ws)
    if w1 >= w2:
        return 0.0, omega, delta
    ra = 12 * 60 / math.pi * 0.0820 * dr * ((w2 - w1) * math.sin(phi) * math.sin(delta) +
                                            math.cos(phi) * math.cos(delta) *
                                            (math.sin(w2) - math.sin(w1)))
    return max(ra, 0.0), omega, delta


def reference_et0(folder):
    t, z = station_column(os.path.join(folder, "temperature_stations.txt"), 1)
    rh, _ = station_column(os.path.join(folder, "humidity_stations.txt"), 1)
    rs, _ = station_column(os.path.join(folder, "radiation_stations.txt"), 1)
    u10, _ = station_column(os.path.join(folder, "wind_stations.txt"), 1)
    pressure = 101.3 * ((293 - 0.0065 * z) / 293) ** 5.26
    gamma = 0.665e-3 * pressure
    ratio = 0.7  # Rs/Rso carried into the night
    daily = defaultdict(float)
    for stamp in sorted(t):
        y, m, d, h = stamp
        if min(t[stamp], rh[stamp], rs[stamp], u10[stamp]) <= -9999:
            continue
        temp = t[stamp]
        es = 0.6108 * math.exp(17.27 * temp / (temp + 237.3))
        ea = es * min(1.0, max(0.0, rh[stamp]))
        slope = 4098 * es / (temp + 237.3) ** 2
        u2 = u10[stamp] * 4.87 / math.log(67.8 * 10 - 5.42)
        radiation = max(0.0, rs[stamp]) * 0.0036  # Wh/m2 per hour to MJ/m2
        ra, omega, delta = extraterrestrial_hour(day_of_year(y, m, d), h - 0.5 + TIME_SHIFT)
        rso = (0.75 + 2e-5 * z) * ra
        sin_elevation = (math.sin(math.radians(LATITUDE)) * math.sin(delta) +
                         math.cos(math.radians(LATITUDE)) * math.cos(delta) * math.cos(omega))
        if sin_elevation > math.sin(math.radians(10)) and rso > 0:
            ratio = min(1.0, radiation / rso)
        rnl = 2.043e-10 * (temp + 273.16) ** 4 * (0.34 - 0.14 * math.sqrt(ea)) * (1.35 * ratio - 0.35)
        rn = 0.77 * radiation - rnl
        g = 0.1 * rn if rn > 0 else 0.5 * rn
        et0 = (0.408 * slope * (rn - g) + gamma * 37 / (temp + 273) * u2 * (es - ea)) / \
              (slope + gamma * (1 + 0.34 * u2))
        daily[(y, m, d)] += et0
    return daily


def model_daily(path):
    """{(y, m, d): [subbasin values..., total]} of the daily lines of etp.stat."""
    out = {}
    with open(path) as f:
        lines = f.read().splitlines()[3:]
    for line in lines:
        w = line.split()
        out[(int(w[0]), int(w[1]), int(w[2]))] = [float(x) for x in w[4:]]
    return out


HEADER = ("month  FAO-56 ET0 station 1 (mm/d)  model potential ET, subbasins 1 2 3 and all "
          "(mm/d)")


def monthly_rows(folder, stat):
    """The table's lines after its header: per month the station's mean daily
    ET0 and, when the model's etp.stat (path stat) exists, the subbasins'
    mean daily potential evapotranspiration."""
    et0 = reference_et0(folder)
    model = model_daily(stat) if os.path.exists(stat) else {}
    rows = []
    for month in (4, 5, 6, 7):
        days = [k for k in et0 if k[1] == month]
        ref = sum(et0[k] for k in days) / len(days)
        row = f"{month:5d}  {ref:27.2f}"
        mdays = [k for k in model if k[1] == month]
        if mdays:
            means = [sum(model[k][i] for k in mdays) / len(mdays) for i in range(4)]
            row += "  " + " ".join(f"{v:5.2f}" for v in means)
        rows.append(row)
    return rows


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "ammer")
    if not os.path.isdir(folder):
        print("fao56_et0.py: no Ammer folder %s (relative to %s)"
              % (folder, os.getcwd()), file=sys.stderr)
        return 2
    print(HEADER)
    for row in monthly_rows(folder, os.path.join(folder, "output", "etp.stat")):
        print(row)


if __name__ == "__main__":
    sys.exit(main())
