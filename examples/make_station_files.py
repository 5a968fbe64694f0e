#!/usr/bin/env python3
"""Builds the station files of the example basins from the project's real data.

usage: python3 examples/make_station_files.py [DATA_DIR]

DATA_DIR is the folder holding huagrahuma/ and ammer/ (default: shared/data
beside the repository). Writes

  huagrahuma/rain_station.txt     hourly rain of the Huagrahuma gauge
  huagrahuma/etp_station.txt      hourly potential evapotranspiration there
  huagrahuma/observed_discharge.txt  hourly observed discharge (m3/s) at the outlet
  ammer/precipitation_stations.txt  hourly precipitation of the six stations
  ammer/temperature_stations.txt    hourly air temperature of five stations
  ammer/humidity_stations.txt       hourly relative humidity (0..1) of five stations
  ammer/radiation_stations.txt      hourly global radiation (Wh/m2) of three stations
  ammer/wind_stations.txt           hourly wind speed (m/s) of four stations
  ammer/dem.asc, ammer/subbasins.asc  copied unchanged

Station file layout: a title line; three lines "YYYY MM DD HH" followed by
the altitude (m), x and y of every station; a line naming the stations; then
one line per hour: year month day hour and one value per station. Hours are
hour-end stamps 1..24 (the record of 00:00-01:00 is hour 1), so the files
fit a run with min_to_int_end 0. Missing values are written as -9999.
"""
import csv
import os
import shutil
import sys
from datetime import datetime, timedelta

HERE = os.path.dirname(os.path.abspath(__file__))
MISSING = "-9999"

# Huagrahuma: the source gives no dates; quarter-hour step 1 is taken to begin
# on 1 January 2010 at 0:00 (nominal). The gauge stands at the cell centre of
# row 69, column 56 of dem.asc (the catchment cell nearest to its centroid,
# subbasin 1), with the elevation of that cell.
HUAGRAHUMA_START = datetime(2010, 1, 1, 0, 0)
HUAGRAHUMA_GAUGE = {"x": 1387.5, "y": 1662.5, "altitude": 3792.57}

# Ammer: station 4 measures precipitation only.
AMMER_PRECIPITATION = [1, 2, 3, 4, 5, 6]
AMMER_TEMPERATURE = [1, 2, 3, 5, 6]
AMMER_HUMIDITY = [1, 2, 3, 5, 6]
AMMER_RADIATION = [1, 5, 6]
AMMER_WIND = [1, 2, 5, 6]
# Global radiation: the column "SWnet" of the source. On the clear days 6-8
# June 2013 it sums to 23.3-23.5 MJ/m2 a day at station 1 (peaks 735-792
# W/m2), as clear-sky radiation at 47.6 degrees N does; "SWglobal" gives only
# 5.3-9.0 MJ/m2 on those days. A mean power over the hour in W/m2 is an
# energy of the same number in Wh/m2 per hour.
AMMER_RADIATION_COLUMN = "SWnet"


def percent_to_fraction(text):
    return f"{float(text) / 100:.10g}"


def hour_end_stamp(start_of_hour):
    """year month day hour of the hour that begins at start_of_hour, hour 1..24."""
    end = start_of_hour + timedelta(hours=1)
    if end.hour == 0:
        day = end - timedelta(days=1)
        return day.year, day.month, day.day, 24
    return end.year, end.month, end.day, end.hour


def write_station_file(path, title, stations, records):
    """stations: list of (name, altitude, x, y); records: (stamp, [value text])."""
    lines = [title,
             "YYYY MM DD HH " + " ".join(str(s[1]) for s in stations),
             "YYYY MM DD HH " + " ".join(str(s[2]) for s in stations),
             "YYYY MM DD HH " + " ".join(str(s[3]) for s in stations),
             "YYYY MM DD HH " + " ".join(s[0] for s in stations)]
    for (y, m, d, h), values in records:
        assert len(values) == len(stations)
        lines.append(f"{y} {m} {d} {h} " + " ".join(values))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def huagrahuma_hourly_sums(rows, column):
    """Records of the hourly sums of a quarter-hour column ("NA": missing)."""
    assert len(rows) % 4 == 0
    records = []
    for h in range(len(rows) // 4):
        block = rows[4 * h:4 * h + 4]
        assert [int(r[0]) for r in block] == list(range(4 * h + 1, 4 * h + 5))
        if any(r[column] == "NA" for r in block):
            value = MISSING
        else:
            value = f"{sum(float(r[column]) for r in block):.10g}"
        records.append((hour_end_stamp(HUAGRAHUMA_START + timedelta(hours=h)), [value]))
    return records


def huagrahuma(data):
    rows = list(csv.reader(open(os.path.join(data, "huagrahuma", "series.tsv")), delimiter="\t"))
    header, rows = rows[0], rows[1:]
    g = HUAGRAHUMA_GAUGE
    gauge = [("gauge", g["altitude"], g["x"], g["y"])]
    records = huagrahuma_hourly_sums(rows, header.index("rain_mm"))
    write_station_file(os.path.join(HERE, "huagrahuma", "rain_station.txt"),
                       "Huagrahuma rain gauge: precipitation in mm per hour (sums of quarter-hour "
                       "steps; nominal dates, hour-end stamps; -9999 missing)",
                       gauge, records)
    write_station_file(os.path.join(HERE, "huagrahuma", "etp_station.txt"),
                       "Huagrahuma: potential evapotranspiration in mm per hour (sums of "
                       "quarter-hour steps of the source's etp_mm; nominal dates, hour-end "
                       "stamps; -9999 missing)",
                       gauge, huagrahuma_hourly_sums(rows, header.index("etp_mm")))
    return len(records)


# Observed discharge of the whole catchment (4.331875 km2) in m3/s from a
# depth in mm per hour: 4.331875e6 m2 / 1000 / 3600 s.
HUAGRAHUMA_M3S_PER_MM_H = 4.331875 * 1000 / 3600


def huagrahuma_observed(data):
    """Hourly means of the available quarter-hour discharges, in m3/s."""
    rows = list(csv.reader(open(os.path.join(data, "huagrahuma", "series.tsv")), delimiter="\t"))
    header, rows = rows[0], rows[1:]
    q = header.index("qobs_mm")
    lines = ["Huagrahuma outlet (subbasin 3): observed discharge in m3/s, hourly means of the "
             "available quarter-hour values (nominal dates, hour-end stamps; -9999 missing)",
             "YYYY MM DD HH outlet"]
    for h in range(len(rows) // 4):
        block = [r[q] for r in rows[4 * h:4 * h + 4] if r[q] != "NA"]
        if block:
            mm_per_hour = sum(float(v) for v in block) / len(block) * 4
            value = f"{mm_per_hour * HUAGRAHUMA_M3S_PER_MM_H:.6g}"
        else:
            value = MISSING
        y, m, d, hh = hour_end_stamp(HUAGRAHUMA_START + timedelta(hours=h))
        lines.append(f"{y} {m} {d} {hh} {value}")
    with open(os.path.join(HERE, "huagrahuma", "observed_discharge.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")
    return len(lines) - 2


def ammer_station_file(data, stations, column, path, title, convert=None):
    info = {}
    with open(os.path.join(data, "ammer", "stations.tsv")) as f:
        for row in csv.DictReader(f, delimiter="\t"):
            info[int(row["id"])] = row
    series = []
    for n in stations:
        with open(os.path.join(data, "ammer", f"meteo_{n}.csv")) as f:
            series.append(list(csv.DictReader(f)))
    dates = [r["Date"] for r in series[0]]
    for s in series:
        assert [r["Date"] for r in s] == dates, "the stations must share their time stamps"
    records = []
    first = datetime.strptime(dates[0], "%d/%m/%Y %H:%M")
    for i, stamp in enumerate(dates):
        start = datetime.strptime(stamp, "%d/%m/%Y %H:%M")
        assert start == first + timedelta(hours=i), "hourly stamps without gaps"
        values = [MISSING if s[i][column] == "NA" else (convert(s[i][column]) if convert else s[i][column])
                  for s in series]
        records.append((hour_end_stamp(start), values))
    names = [(info[n]["name"], info[n]["elevation_m"], info[n]["x"], info[n]["y"]) for n in stations]
    write_station_file(path, title, names, records)
    return len(records)


def ammer(data):
    out = os.path.join(HERE, "ammer")
    os.makedirs(out, exist_ok=True)
    n = ammer_station_file(data, AMMER_PRECIPITATION, "Prec",
                           os.path.join(out, "precipitation_stations.txt"),
                           "Upper Ammer: precipitation in mm per hour (UTC hour-end stamps; "
                           "-9999 missing)")
    ammer_station_file(data, AMMER_TEMPERATURE, "AirT",
                       os.path.join(out, "temperature_stations.txt"),
                       "Upper Ammer: air temperature in degrees C, hourly means (UTC hour-end "
                       "stamps; -9999 missing)")
    ammer_station_file(data, AMMER_HUMIDITY, "RelHum",
                       os.path.join(out, "humidity_stations.txt"),
                       "Upper Ammer: relative humidity as a fraction 0..1, hourly means (UTC "
                       "hour-end stamps; -9999 missing)", percent_to_fraction)
    ammer_station_file(data, AMMER_RADIATION, AMMER_RADIATION_COLUMN,
                       os.path.join(out, "radiation_stations.txt"),
                       "Upper Ammer: global radiation in Wh/m2 per hour (source column "
                       f"{AMMER_RADIATION_COLUMN}; UTC hour-end stamps; -9999 missing)")
    ammer_station_file(data, AMMER_WIND, "WindS",
                       os.path.join(out, "wind_stations.txt"),
                       "Upper Ammer: wind speed in m/s, hourly means (UTC hour-end stamps; -9999 "
                       "missing)")
    for grid in ("dem.asc", "subbasins.asc"):
        shutil.copyfile(os.path.join(data, "ammer", grid), os.path.join(out, grid))
    return n


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "shared", "data")
    if not os.path.isdir(data):
        print("make_station_files.py: no data folder %s (give the folder as the argument)"
              % os.path.abspath(data), file=sys.stderr)
        return 2
    hours = huagrahuma(data)
    print(f"huagrahuma/rain_station.txt, etp_station.txt: {hours} hourly records")
    hours = huagrahuma_observed(data)
    print(f"huagrahuma/observed_discharge.txt: {hours} hourly records")
    hours = ammer(data)
    print(f"ammer: {hours} hourly records per station file")


if __name__ == "__main__":
    sys.exit(main())
