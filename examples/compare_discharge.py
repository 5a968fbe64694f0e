#!/usr/bin/env python3
"""Routed against observed discharge at one outlet, daily, and the goodness of fit.

usage: python3 examples/compare_discharge.py ROUTED_TABLE OBSERVED_FILE [CODE] [--check]

ROUTED_TABLE is the routed-discharge table of "[routing_model]" (its columns
are the subbasin codes, its values in the unit of "[output_interval]"), and
OBSERVED_FILE the observed discharge file (header lines, then "year month day
hour value..."; the first value column belongs to CODE, default 3; -9999 or
any value of 0 or below is missing). Prints the daily means of both side by
side, the Nash-Sutcliffe efficiency recomputed from the hourly pairs, and the
goodness-of-fit block at the end of the table.

With --check the shift-0 R-square and coefficient of variation are
recomputed from the hourly pairs (each hour's routed value with the same
hour's observation) and compared with the table's block; the exit code is 1
when they differ by more than the rounding of the table allows.
"""
import math
import os
import sys
from collections import OrderedDict


def read_routed(path, code):
    lines = open(path).read().splitlines()
    header = lines[0].split("\t") if lines else []
    if f'"{code}"' not in header:
        raise LookupError(f"{path} has no column of subbasin {code}")
    column = header.index(f'"{code}"')
    values, fit = OrderedDict(), []
    body = lines[3:]
    for i, line in enumerate(body):
        if line.startswith("-"):
            fit = body[i:]
            break
        fields = line.split("\t")
        date = tuple(int(f) for f in fields[:4])
        values[date] = float(fields[column])
    return values, fit, column


def read_observed(path):
    observed = {}
    for number, line in enumerate(open(path), 1):
        if not line[:1].isdigit():
            continue
        fields = line.split()
        try:
            year = int(fields[0])
            date = (year + 1900 if year <= 999 else year, int(fields[1]), int(fields[2]),
                    int(fields[3]))
            observed[date] = float(fields[4])
        except (IndexError, ValueError):
            raise ValueError(f"{path}, line {number}: not a date and a value: {line.strip()}")
    return observed


def fit_row(fit, label, column):
    """The shift-0 value of a fit table; column is the subbasin's column in the value lines."""
    for line in fit:
        fields = line.split("\t")
        if fields[0] == label and fields[1] == "0":
            return float(fields[column - 2])  # no hour fields: label and shift
    return None


def measures(pairs):
    """R-square (Nash-Sutcliffe) and coefficient of variation of the pairs."""
    n = len(pairs)
    mean_o = sum(o for _, o in pairs) / n
    d = [s - o for s, o in pairs]
    mean_d = sum(d) / n
    var_o = sum((o - mean_o) ** 2 for _, o in pairs)
    return 1 - sum(x * x for x in d) / var_o, 1 - sum((x - mean_d) ** 2 for x in d) / var_o


def fit(pairs):
    """Goodness of fit of (simulated, observed) pairs, all above 0: the
    Nash-Sutcliffe efficiency, the same of the logarithms (weighing low
    flows), the Kling-Gupta efficiency (Gupta et al. 2009, Journal of
    Hydrology 377, 80-91: correlation, ratio of the standard deviations and
    of the means) and the volume bias (simulated over observed volume, - 1)."""
    n = len(pairs)
    sim = [s for s, _ in pairs]
    obs = [o for _, o in pairs]
    mean_s, mean_o = sum(sim) / n, sum(obs) / n
    sd_s = (sum((s - mean_s) ** 2 for s in sim) / n) ** 0.5
    sd_o = (sum((o - mean_o) ** 2 for o in obs) / n) ** 0.5
    r = sum((s - mean_s) * (o - mean_o) for s, o in pairs) / (n * sd_s * sd_o)
    log_pairs = [(math.log(s), math.log(o)) for s, o in pairs]
    return {
        "NSE": measures(pairs)[0],
        "logNSE": measures(log_pairs)[0],
        "KGE": 1 - math.sqrt((r - 1) ** 2 + (sd_s / sd_o - 1) ** 2 + (mean_s / mean_o - 1) ** 2),
        "bias": mean_s / mean_o - 1,
    }


def daily_means(pairs_by_date):
    """Daily means of hourly (simulated, observed) pairs keyed by (year,
    month, day, hour), hour-end stamps 1..24; only days with all 24 hours."""
    days = OrderedDict()
    for date, pair in pairs_by_date.items():
        days.setdefault(date[:3], []).append(pair)
    return [(sum(s for s, _ in d) / 24, sum(o for _, o in d) / 24)
            for d in days.values() if len(d) == 24]


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) < 2:
        print(__doc__)
        return 2
    code = int(args[2]) if len(args) > 2 else 3
    try:
        routed, fit, column = read_routed(args[0], code)
        observed = read_observed(args[1])
    except OSError as missing:
        # Paths are taken relative to the folder the script runs in.
        print("compare_discharge.py: cannot read %s (%s; paths are relative to %s)"
              % (missing.filename, missing.strerror, os.getcwd()), file=sys.stderr)
        return 2
    except (LookupError, ValueError) as bad:
        print("compare_discharge.py: %s" % bad, file=sys.stderr)
        return 2
    pairs = [(s, observed[d]) for d, s in routed.items() if observed.get(d, -1) > 0]

    days = OrderedDict()
    for d, s in routed.items():
        day = days.setdefault(d[:3], [[], []])
        day[0].append(s)
        if observed.get(d, -1) > 0:
            day[1].append(observed[d])
    print(f"outlet {code}: daily means")
    print("  date          routed   observed")
    for (y, m, dd), (s, o) in days.items():
        obs = f"{sum(o) / len(o):10.4f}" if o else "         -"
        print(f"  {y:4d}-{m:02d}-{dd:02d}  {sum(s) / len(s):10.4f} {obs}")
    if len(pairs) < 3:
        print("fewer than three hours with an observation: no goodness of fit")
        return 1 if check else 0
    nse, cv = measures(pairs)
    print(f"hours compared: {len(pairs)}; Nash-Sutcliffe efficiency {nse:.4f}, "
          f"coefficient of variation {cv:.4f}")
    if fit:
        print("goodness of fit of the routed table (shifts -10..10 steps):")
        for line in fit:
            print("  " + line.replace("\t", " "))
    if not check:
        return 0
    table_r2 = fit_row(fit, "LIN. R-SQUARE", column)
    table_cv = fit_row(fit, "COEFF.VAR.LIN", column)
    # The table's values carry 5 decimals; its fit 4.
    ok = (table_r2 is not None and table_cv is not None and abs(table_r2 - nse) <= 2e-3
          and abs(table_cv - cv) <= 2e-3)
    print(f"check: table R-square {table_r2}, recomputed {nse:.4f}; table coefficient of "
          f"variation {table_cv}, recomputed {cv:.4f}: {'agree' if ok else 'DIFFER'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
