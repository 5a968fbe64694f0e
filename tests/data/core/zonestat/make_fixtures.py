#!/usr/bin/env python3
"""Writes dem_holes.asc and relarea.asc from dem.asc and subbasins.asc (see README.md)."""


def read_asc(name):
    lines = open(name).read().splitlines()
    header = lines[:6]
    cells = [[float(v) for v in line.split()] for line in lines[6:]]
    return header, cells


def write_asc(name, header, cells):
    with open(name, "w") as out:
        out.write("\n".join(header) + "\n")
        for row in cells:
            out.write(" ".join(f"{v:.10g}" for v in row) + "\n")


header, dem = read_asc("dem.asc")
_, zones = read_asc("subbasins.asc")
catchment = [(r, c) for r in range(len(zones)) for c in range(len(zones[r])) if zones[r][c] != -9999]

# Nodata holes inside the catchment: every 277th catchment cell.
holes = [row[:] for row in dem]
for k, (r, c) in enumerate(catchment):
    if k % 277 == 5:
        holes[r][c] = -9999
write_asc("dem_holes.asc", header, holes)

# A relative cell area that varies with row and column, nodata at every
# 131st catchment cell (such a cell counts with area factor 1).
rel = [[0.9 + 0.02 * ((7 * (r + 1) + 3 * (c + 1)) % 11) for c in range(len(dem[r]))]
       for r in range(len(dem))]
for k, (r, c) in enumerate(catchment):
    if k % 131 == 17:
        rel[r][c] = -9999
write_asc("relarea.asc", header, rel)
