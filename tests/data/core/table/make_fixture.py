#!/usr/bin/env python3
"""Writes hourly_series.txt from series_part.tsv (see README.md)."""
rows = [line.split("\t") for line in open("series_part.tsv").read().splitlines()[1:]]
out = ["Huagrahuma hourly sums of quarter-hour steps 6397 to 6796 (nominal dates)",
       "YYYY MM DD HH rain_mm etp_mm qobs_mm"]
for h in range(len(rows) // 4):
    block = rows[4 * h:4 * h + 4]
    rain = sum(float(r[1]) for r in block)
    etp = sum(float(r[2]) for r in block)
    q = -9999.0 if any(r[3] == "NA" for r in block) else sum(float(r[3]) for r in block)
    out.append(f"2001 1 {1 + h // 24} {h % 24} {rain:.10g} {etp:.10g} {q:.10g}")
open("hourly_series.txt", "w").write("\n".join(out) + "\n")
