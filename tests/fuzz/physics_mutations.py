#!/usr/bin/env python3
"""Mutation driver of the physics inputs: bad input must never crash, hang
or pass silently.

Builds short cuts of both examples and Huagrahuma variants in a scratch
folder from the shipped files, runs each once unchanged (the reference),
then runs seeded mutations of their inputs and classifies every run:

  crash       the program died of a signal (or a caught SIGFPE, code 95)
  hang        it did not end within the time limit (checked twice)
  sanitizer   AddressSanitizer/UBSan/LeakSanitizer reported (ASan build)
  internal    it ended with 103, an unexpected exception
  unlogged    it ended with an error code but no FATAL entry
  unplaced    it ended with an error code, but no FATAL entry names the
              place a mutation of this kind must be named by (the file
              and its line: a record dated off, a first record without
              any value, an impossible model time, a directory or a name
              cut at a blank)
  nonfinite   it ended 0 and an output file holds nan or inf
  impossible  it ended 0 and an output holds a negative storage, runoff
              or discharge, or a magnitude no basin can reach
  silent      it ended 0 with changed outputs and nothing explains why
  refused     it ended with an error code and a FATAL entry (the goal)
  harmless    it ended 0 and the driver can say why that is right:
              "no effect" (every output equals the reference's: the
              mutation hit a comment, free text or an unused value),
              "warned" (a WARNING the reference lacks tells the user),
              "in bounds" (the new value is one the field allows, also a
              value moved to another line's place or a state value within
              what the reader of the stored state allows), or "order" (the
              elements of a routing description in another order: every
              output equal but the storage content file, which lists the
              channels in text order)

Variants (a day of hours unless said otherwise, grids written as text):
  hua          examples/huagrahuma, 4 January 2010 (11 mm of rain)
  ammer        examples/ammer, the first two hours of 15 April 2013 (its
               steps are slow)
  hua_res      Huagrahuma with a reservoir (SP 1) at the outlet of
               subbasin 3, an abstraction (AL 1) drawing on it and its
               rule table
  hua_silt     Huagrahuma with the silting-up model and surface routing on
               (tillage days, residue cover, grain sizes, river cells of
               the lowest elevations of each subbasin: illustrative)
  hua_gw       Huagrahuma with the groundwater model on, one layer
  hua_lake     Huagrahuma's lake variant (a lake of six cells at the outlet,
               examples/huagrahuma/huagrahuma_lake.ctl)
  hua_restart  Huagrahuma on 4 January started from the state that a run of
               3 January left (storage content file, state grids and
               variable grids, readgrid 1); unchanged, it must continue the
               run of both days at once to the last digit
  hua_res_restart, hua_lake_restart
               the same restart of hua_res and of hua_lake ("[lake_model]"
               readgrids 1 too)

Mutations, drawn from the classes bad physics input took in the field:
delete, duplicate or swap lines of a control-file section; replace a number
by nan, inf, -inf, a hex float, a huge, negative or zero value; truncate a
line (a routing element cut after a comma among them); truncate a file;
shorten a list of the soil table; move, swap, delete or repeat a dated
record of a station or observed discharge file; name a file "nan"; swap a
routing element with the reservoir line; absurd channel geometry; every
value of a run's first station record missing; a nodata value among the
data's own values; an impossible date in "[model_time]" (month 13, 31
April, 29 February of a common year, hour 25, year 0); an input path that
is a directory; a file name with a blank, quoted or not.

Input classes that once passed silently ("class" mutations, --kinds picks
them): section_repeat (a control-file section given again with another
value), output_same_path (a statistics table named as another), key_twice
(a key repeated on a standard-grid line), dem_hole (the elevation model's
nodata on a catchment cell: allowed, so warned about), station_extra_value (a station record with a
value too many), vargrid_default (a variable grid's default beyond the
32-bit integers), folder_in_use (the output folder's lock file held by a
running process), storage_section_repeat (a section of the storage content
file given twice; hua_restart); and those that passed silently or were
refused without saying where: limits_inverted (an input variable's upper
limit of results below its lower one), scale_not_positive (its scaling
factor 0 or below), method_range (its interpolation method 0, -1 or 99),
dem_far (an elevation of -1e30 on a catchment cell), soil_thin (a soil
layer 1e-300 m thick), output_list_order (the codes of "[output_list]" out
of order), step_negative (a module's time step below 0), routing_step (the
routing's time step 90 minutes beside hourly observations), lock_folder (a
folder named tavro.lock in the output folder); on hua_res v0_beyond (a
reservoir's "V0" far above its rule table) and v0_negative; on hua_lake
lake_surface (one lake cell's maximum ponding raised by 0.1 m) and
v0_beyond; on hua_restart storage_other_basin (the storage content file's
kelsqi of another basin), storage_other_time (its last step moved to
another day), storage_no_time (its "[storage_time]" removed: a file of an
older version), storage_other_step (its last step 30 minutes long: a state
between the run's hourly step ends) and storage_record_foreign (a file
of its "[storage_checksums]" that is none of the run's); routing values no river carries: on hua_res zl_absurd (a
constant inflow of 2e6 m3/s or more), qmax_absurd (the channel tables up
to a specific discharge no rain gives), release_absurd (a release of the
reservoir's rule table beyond any river) and al_max_absurd (the
abstraction's maximum beyond any river: it may mean "none", so warned
about); restart_res_beyond on hua_res_restart and restart_lake_beyond on
hua_lake_restart (the stored volume of the reservoir or the lake beyond
its table and all the water its area gathers in a century); on the three restart variants
storage_value (one number of the storage content file, in a section drawn
evenly among its sections, made nan, -inf, -1, 1e30, 1e300, or ten or a
thousand times itself, the file's record of its sections made to match:
refused naming the file and the line, warned about, or within what the
reader surely takes) and storage_value_routing (the same in the routing
model's sections); the grid files' own classes: cell_size
(every grid's cell size one no basin grid has: 1e-300, 1e+30, 0, -25, a
millimetre, 1000 km), header_order (two lines of a grid's header swapped),
header_nonfinite (a header value nan or inf), zone_nodata (the zone grid's
header giving another nodata value than its empty cells hold),
measures_differ (one measure of a grid other than the zone grid changed)
and, on hua_restart, state_truncated (a state grid or stack cut behind its
header, at a line end); on hua also tuning_error_tiny, tuning_error_huge,
tuning_iterations_fractional, tuning_iterations_one and tuning_iterations_huge
(a "[unsatzon_tuning]" max_error of 1e-17, 0.1 or 1e300, a max_iterations of
1.5, 1 or 2147483648: a run that never ends, or accepts every column step
unsolved) and soil_degenerate
(a soil table value that is no soil's: alpha 1e-9, n 1.0000001, a ksat of
5e-324 and the like), unit_code (the routed discharge's unit code 2, -1 or
7) and observed_record_text (a record of the observed discharge file with a
decimal comma, words behind its value, a comment before it or its value
missing); on hua_res rule_key_spelling (a line of the rule table with a key
in another case or spelling, a longer word holding a key, an unknown key or
a row beyond the count, or weekdays without their hours) and
on hua_lake lake_code_bad (a lake cell's code negative, fractional or
naming no lake element). Each of the refused ones must name its file and line
(or file, section and line, or file, row and column; a grid header
its file, line and key). A run of such a class
that ends 0 without a new WARNING is "silent", whatever its outputs.

usage: physics_mutations.py <tavro> <examples folder> [options]
  --cases N      mutated runs (default 40); thousands when asked
  --seed S       seed (default 44); case i depends only on seed and i
  --jobs J       runs at once (default 2), each on one thread
  --variants a,b the variants to use (default all)
  --kinds a,b    only these "class" mutations, in turn (and the variants
                 that have them), e.g. section_repeat,output_same_path
  --case K       run only case K (with --keep to look at its folder)
  --keep DIR     keep the case folders of every failure class in DIR
  --report FILE  write one tab-separated line per case
  --fail-on C,.. classes that make the exit status 1 (default: crash,
                 hang, sanitizer, internal, unlogged, unplaced, nonfinite,
                 impossible, silent)
  --targets K,.. draw only mutations of these target kinds (section, series,
                 routing, filename, storage, grid, first_missing,
                 nodata_bound, model_time, directory, blanks)
  --list         print the mutations of the cases without running them
The counts and every case of a failure class or "silent" are printed with
the exact mutation (file, line, before and after).
"""
import argparse
import concurrent.futures
import datetime
import hashlib
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FAILURE_CLASSES = ("crash", "hang", "sanitizer", "internal", "unlogged", "unplaced", "nonfinite",
                   "impossible", "silent")
ALL_CLASSES = FAILURE_CLASSES + ("refused", "harmless")
DEFAULT_FAIL_ON = "crash,hang,sanitizer,internal,unlogged,unplaced,nonfinite,impossible,silent"

# ---------------------------------------------------------------------------
# Text helpers


def read(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="latin-1") as f:
        f.write(text)


SECTION_RE = re.compile(r"^\[([^\]]+)\]\s*$")
NUMBER_RE = re.compile(r"(?<![\w.+-])[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?(?![\w.])")


def section_spans(lines):
    """{name: (header index, end index)} of the control file's sections."""
    spans, name, start = {}, None, 0
    for i, line in enumerate(lines):
        m = SECTION_RE.match(line)
        if m:
            if name is not None and name not in spans:
                spans[name] = (start, i)
            name, start = m.group(1), i
    if name is not None and name not in spans:
        spans[name] = (start, len(lines))
    return spans


def set_model_time(text, start, end):
    """start, end: (hour, day, month, year) into "[model_time]"."""
    lines = text.split("\n")
    head, stop = section_spans(lines)["model_time"]
    values = list(start) + list(end)
    k = 0
    for i in range(head + 1, stop):
        m = re.match(r"(\s*)(\d+)(.*)$", lines[i])
        if m and k < 8:
            lines[i] = "%s%d%s" % (m.group(1), values[k], m.group(3))
            k += 1
    assert k == 8, "model_time has not eight values"
    return "\n".join(lines)


def replace_section(text, name, body):
    lines = text.split("\n")
    head, stop = section_spans(lines)[name]
    return "\n".join(lines[:head] + body.rstrip("\n").split("\n") + [""] + lines[stop:])


def replace_once(text, old, new):
    assert old in text, "variant edit: %r not found" % old
    return text.replace(old, new, 1)


def read_grid(path):
    lines = read(path).split("\n")
    head = {}
    for line in lines[:6]:
        key, value = line.split()[:2]
        head[key.lower()] = float(value)
    rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
    return head, lines[:6], rows


def write_grid(path, header_lines, rows):
    body = "\n".join(" ".join("%g" % v for v in row) for row in rows)
    write(path, "\n".join(header_lines) + "\n" + body + "\n")


# ---------------------------------------------------------------------------
# Variants


class variant:
    def __init__(self, name, folder, control, start, steps):
        self.name, self.folder, self.control = name, folder, control
        self.start = start      # (year, month, day, hour) of the first step
        self.steps = steps      # hours of the run
        self.targets = []       # (weight, kind, detail)
        self.draw_weight = None  # with --targets: weight of the targets left
        self.reference = None   # outcome of the unchanged run
        self.unbroken = None    # a restart: restart_outputs of the run it continues
        self.seconds = None


def copy_example(examples, name, dst):
    shutil.copytree(os.path.join(examples, name), dst, ignore=shutil.ignore_patterns("output"))
    os.makedirs(os.path.join(dst, "output"), exist_ok=True)


HUA_SECTIONS = ["unsatzon_model", "routing_model", "soil_table", "landuse_table", "snow_model",
                "interception_model", "evapotranspiration", "SiltingUpModel",
                "SurfaceRoutingModel", "groundwater_flow", "precipitation", "pot_transpiration1",
                "precipitation_correction"]
HUA_FILES = ["rain_station.txt", "etp_station.txt", "observed_discharge.txt"]
# Input classes that once passed silently, drawn now and then on the plain
# Huagrahuma variant (and picked with --kinds).
HUA_CLASS_KINDS = ["section_repeat", "output_same_path", "key_twice", "dem_hole",
                   "station_extra_value", "vargrid_default", "folder_in_use", "limits_inverted",
                   "scale_not_positive", "method_range", "dem_far", "soil_thin",
                   "output_list_order", "step_negative", "routing_step", "lock_folder",
                   "cell_size", "header_order", "header_nonfinite", "zone_nodata",
                   "measures_differ", "tuning_error_tiny", "tuning_error_huge",
                   "tuning_iterations_fractional", "tuning_iterations_one",
                   "tuning_iterations_huge", "soil_degenerate",
                   "unit_code", "observed_record_text"]

# "[unsatzon_tuning]" values no run should take: a max_error no iteration
# meets (with 1e9 iterations allowed the run hangs) or every one meets at
# once, a max_iterations that is no count or makes a column step last hours.
TUNING_VALUES = {
    "tuning_error_tiny": ("max_error", ["1e-17", "5e-324", "1e-300"]),
    "tuning_error_huge": ("max_error", ["1", "1e300", "10", "0.5", "0.1", "0.02"]),
    "tuning_iterations_fractional": ("max_iterations", ["1.5", "99.5"]),
    "tuning_iterations_one": ("max_iterations", ["1", "0"]),
    "tuning_iterations_huge": ("max_iterations", ["2147483648", "1e10", "1000000001"]),
}
# Soil table values that once passed although they are no soil's: (item,
# value); an item the table leaves at its default is added (a list item with
# the value for every horizon, so that no WARNING about its length explains
# the change).
SOIL_DEGENERATE = [("alpha", "1e-9"), ("Par_n", "1.0000001"), ("Par_n", "1.01"),
                   ("ksat", "5e-324"), ("ksat", "1e-20"), ("theta_sat", "5e-324"),
                   ("Par_m", "1e-300"), ("Par_tau", "1e300"), ("maxratio", "5e-324"),
                   ("k_recession", "5e-324"), ("DryDensity", "5e-324"),
                   ("KMinFrozenSoil", "5e-324"), ("MacroDepth", "5e-324")]
SOIL_SCALARS = ("maxratio", "KMinFrozenSoil", "MacroDepth")


def build_hua(examples, dst, name="hua", day=4):
    copy_example(examples, "huagrahuma", dst)
    ctl = os.path.join(dst, "huagrahuma.ctl")
    write(ctl, set_model_time(read(ctl), (1, day, 1, 2010), (24, day, 1, 2010)))
    v = variant(name, dst, "huagrahuma.ctl", (2010, 1, day, 1), 24)
    v.targets = [(4, "section", s) for s in HUA_SECTIONS[:4]] + \
                [(1, "section", s) for s in HUA_SECTIONS[4:]] + \
                [(2, "series", f) for f in HUA_FILES] + [(1, "filename", None)] + \
                [(1, k, None) for k in INPUT_KINDS] + \
                [(1, "class", k) for k in HUA_CLASS_KINDS]
    return v


def build_ammer(examples, dst):
    copy_example(examples, "ammer", dst)
    ctl = os.path.join(dst, "ammer.ctl")
    write(ctl, set_model_time(read(ctl), (1, 15, 4, 2013), (2, 15, 4, 2013)))
    v = variant("ammer", dst, "ammer.ctl", (2013, 4, 15, 1), 2)
    sections = ["unsatzon_model", "heat_transfer", "snow_model", "interception_model",
                "evapotranspiration", "routing_model", "radiation_correction", "soil_table",
                "precipitation_correction", "temperature", "SiltingUpModel",
                "SurfaceRoutingModel", "groundwater_flow", "landuse_table"]
    v.targets = [(3, "section", s) for s in sections[:6]] + \
                [(1, "section", s) for s in sections[6:]] + \
                [(1, "series", f) for f in ("precipitation_stations.txt", "temperature_stations.txt",
                                            "wind_stations.txt", "humidity_stations.txt",
                                            "radiation_stations.txt")] + [(1, "filename", None)] + \
                [(1, "first_missing", None), (1, "model_time", None)]
    return v


RULES = [(0.0, 0.0), (5e4, 0.05), (2e5, 0.3), (5e5, 2.0)]  # m3 -> m3/s
# Routing values no river carries, drawn on hua_res: a constant inflow, the
# channel tables' largest specific discharge, a release of the reservoir's
# rule table (refused naming the line) and the abstraction's maximum
# (allowed as "no maximum", so warned about).
RES_CLASS_KINDS = ["zl_absurd", "qmax_absurd", "release_absurd", "al_max_absurd",
                   "rule_key_spelling"]


def build_hua_res(examples, dst, name="hua_res", day=4):
    v = build_hua(examples, dst, name, day)
    ctl = os.path.join(dst, v.control)
    text = read(ctl)
    outlet = re.search(r"\nOL 2 \([^\n]*\)\n", text)
    text = (text[:outlet.end()] +
            "SP 1 (file = sp1.txt V0 = 1e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60)\n"
            "AL 1 (mode = extern al1.txt 0 0.0005 0.02 m3s)\n" + text[outlet.end():])
    text += "\n[abstraction_rule_reservoir_1]\n%d 1\n%s\n" % (
        len(RULES), "\n".join("%g %g" % r for r in RULES))
    write(ctl, text)
    v.targets = [(6, "section", "routing_model"), (3, "section", "abstraction_rule_reservoir_1"),
                 (4, "routing", None), (1, "series", "observed_discharge.txt"),
                 (1, "class", "v0_beyond"), (1, "class", "v0_negative")] + \
                [(1, "class", k) for k in RES_CLASS_KINDS]
    return v


def build_hua_lake(examples, dst, name="hua_lake", day=4):
    copy_example(examples, "huagrahuma", dst)
    ctl = os.path.join(dst, "huagrahuma_lake.ctl")
    text = set_model_time(read(ctl), (1, day, 1, 2010), (24, day, 1, 2010))
    text = replace_once(text, "DefaultOutputDirectory = output/lake/",
                        "DefaultOutputDirectory = output/")
    write(ctl, text)
    v = variant(name, dst, "huagrahuma_lake.ctl", (2010, 1, day, 1), 24)
    v.targets = [(4, "section", "routing_model"), (2, "section", "lake_model"),
                 (1, "class", "lake_surface"), (1, "class", "v0_beyond"),
                 (1, "class", "lake_code_bad")]
    return v


SURFACE_ROUTING = """[SurfaceRoutingModel]
1       flow control: on
60      time step, minutes
1       method for flowpath-calculation: terrain, several directions
qdsr.stat 2001   QDSR
qisr.stat 2001   QISR
qbsr.stat 2001   QBSR
qgsr.stat 2001   QGSR
srvelocity.stk   velocity stack
0                its writecode
srfluxes.stk     fluxes stack
0                its writecode
0.001            maximum iteration error for A_NL, m
10               maximum iteration steps for A_NL
0.0001           maximum iteration error for velocity, m/s
20               maximum iteration steps for velocity
60               minimum sub time step, s
600              maximum sub time step, s
0.05             minimum flow depth for crop roughness, m
1                Concentration factor
0                read control parameter for storage grids
srstorage.stat 2001  surface storage statistics
storage.ftz      name of the storage content file
"""

SILTING_UP = """[SiltingUpModel]
1       flow control: on
60      time step, minutes
2       method: the built-in formulas with the parameters below
sdisp.stat 2001   silting disposition SDISP: zone means every step
qdsu.stat 2001    direct runoff of the silting-up model QDSU
sdisp.asc         name of the silting-up-disposition-grid
0                 write code
rainpause.asc     name of the RAINPAUSE-grid
0                 write code
ekin.asc          name of the EKIN-grid
0                 write code
tsbb.asc          name of the TSBB-grid
0                 write code
qdsu.asc          name of the QDSU-grid
0                 write code
1 3               subbasin codes: subbasin 2 takes the values of 1
2 2               minimum rain pause, days
0                 read control parameter for storage grids
3                 parameter A (I_0), mm/h: a soil that crusts quickly (illustrative)
12.2              parameter B (I_inf)
0.52              parameter C (I_inf)
-0.64             parameter D (I_inf)
0.013             parameter E (C_v)
-1.03             parameter F (C_v)
0.7               parameter G (C_v)
-0.19             parameter H (C_v)
"""


def build_hua_silt(examples, dst):
    v = build_hua(examples, dst, "hua_silt")
    ctl = os.path.join(dst, v.control)
    text = read(ctl)
    # River cells: the lowest twentieth of each subbasin's cells, 0.3 m deep
    # and 2 m wide (illustrative); "river_links" their subbasin.
    _, header, zones = read_grid(os.path.join(dst, "subbasins.asc"))
    _, _, dem = read_grid(os.path.join(dst, "dem.asc"))
    by_zone = {}
    for r, row in enumerate(zones):
        for c, z in enumerate(row):
            if z > 0:
                by_zone.setdefault(z, []).append((dem[r][c], r, c))
    river = [[-9999 if z <= 0 else 0 for z in row] for row in zones]
    for z, cells in by_zone.items():
        for _, r, c in sorted(cells)[:max(1, len(cells) // 20)]:
            river[r][c] = 1
    write_grid(os.path.join(dst, "river_depth.asc"), header,
               [[v if v <= 0 else 0.3 for v in row] for row in river])
    write_grid(os.path.join(dst, "river_width.asc"), header,
               [[v if v <= 0 else 2 for v in row] for row in river])
    text = replace_once(text, "[standard_grids]\n7", "[standard_grids]\n11")
    last = ("root_depth1.asc  root_depth1  fillcode = 0  readcode = 0  defaultValue = 0  "
            "writecode = 74\n")
    text = replace_once(text, last, last +
                        "river_depth.asc  river_depth  fillcode = 0  writecode = 0\n"
                        "river_width.asc  river_width  fillcode = 0  writecode = 0\n"
                        "subbasins.asc  river_links  fillcode = 0  writecode = 0\n"
                        "surfstor.asc  SurfStorSiltingUp  fillcode = 0  readcode = 0  "
                        "defaultValue = 0  writecode = 0\n")
    text = replace_once(text, "  AltDep    = 0    0    0;\n",
                        "  AltDep    = 0    0    0;\n  SoilTillage = 1 120;\n"
                        "  SR_ResidCovrg = 0.1 0.1 0.1;\n")
    # After the soil's conductivities, whatever the example's values are.
    ksat = re.search(r"\n  ksat = [^;\n]*;\n", text)
    assert ksat and text.count("\n  ksat = ") == 1, "variant edit: no single ksat line"
    text = (text[:ksat.end()] + "  GrainSizeDist = 0.4 0.4 0.2 0 0 0 0;\n" +
            text[ksat.end():])
    text = replace_section(text, "SiltingUpModel", SILTING_UP)
    text = replace_section(text, "SurfaceRoutingModel", SURFACE_ROUTING)
    write(ctl, text)
    v.targets = [(5, "section", "SiltingUpModel"), (5, "section", "SurfaceRoutingModel"),
                 (1, "section", "landuse_table"), (1, "section", "soil_table"),
                 (1, "section", "unsatzon_model")]
    return v


GROUNDWATER = """[groundwater_flow]
1       flow control: on
60      time step, minutes
1       method
100     maxiter
0.001   maxerror_allowed, m
1.0     alpha
1.2     sor-parameter
0       grid read parameter
1       number of layers
0 0     control_row/column for control point fluxes: none
gwpoint.txt   name of the control point file
0       Use-Pond-Flag
gw_head.1.asc   name of grid with hydraulic heads
0       Writegrid (hydraulic heads)
gw_qx.1.asc     name of grid with x-transmissivities
0       Writegrid x-transmissivities
gw_qy.1.asc     name of grid with y-transmissivities
0       Writegrid y-transmissivities
gw_bal.1.asc    name of grid with balances
0       Writegrid balances
"""


def build_hua_gw(examples, dst):
    v = build_hua(examples, dst, "hua_gw")
    ctl = os.path.join(dst, v.control)
    text = read(ctl)
    text = replace_once(text, "[standard_grids]\n7", "[standard_grids]\n13")
    last = ("root_depth1.asc  root_depth1  fillcode = 0  readcode = 0  defaultValue = 0  "
            "writecode = 74\n")
    grids = [("aquifer_thickness_1", "5"), ("gw_k_x_1", "1e-5"), ("gw_k_y_1", "1e-5"),
             ("gw_storage_coeff_1", "0.1"), ("gw_boundary_fix_h_1", "-9999"),
             ("gw_boundary_fix_q_1", "-9999")]
    text = replace_once(text, last, last + "".join(
        "%s.asc  %s  fillcode = 0  readcode = 0  defaultValue = %s  writecode = 0\n"
        % (g, g, value) for g, value in grids))
    text = replace_section(text, "groundwater_flow", GROUNDWATER)
    write(ctl, text)
    v.targets = [(8, "section", "groundwater_flow"), (2, "section", "standard_grids"),
                 (2, "section", "unsatzon_model")]
    return v


def read_variable_grids_back(text):
    """The variable grids a run writes (writecode other than 0) read back
    with their readgrid 1."""
    lines = text.split("\n")
    head, stop = section_spans(lines)["variable_grids"]
    for i in range(head + 2, stop):
        if re.match(r"0\s+readgrid", lines[i]) and re.match(r"[1-9]\d*\s+writecode", lines[i - 1]):
            lines[i] = "1" + lines[i][1:]
    return "\n".join(lines)


def restart_outputs(folder):
    """What a restart must continue in a run's outputs: the data lines (those
    that begin with a year) of each table, the bytes of each other file. Left
    out are the diagnostics and the grids of a run's sums, means, minima and
    maxima, which a new run begins again."""
    out = os.path.join(folder, "output")
    tables, files = {}, {}
    for name in sorted(os.listdir(out)):
        path = os.path.join(out, name)
        if name == "diag.xml" or os.path.splitext(name)[1] in (".sum", ".mit", ".min", ".max") \
                or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            raw = f.read()
        lines = [line for line in raw.decode("latin-1").split("\n")
                 if re.match(r"\d{4}\t", line)]
        if lines:
            tables[name] = lines
        else:
            files[name] = raw
    return tables, files


def restart_differences(restart, unbroken):
    """The outputs in which a restart does not continue the unbroken run:
    a table whose lines are not the unbroken table's last ones, another file
    not the same bytes."""
    tables, files = restart
    whole_tables, whole_files = unbroken
    differ = [n for n, lines in sorted(tables.items())
              if whole_tables.get(n, [])[len(whole_tables.get(n, [])) - len(lines):] != lines]
    differ += [n for n, raw in sorted(files.items()) if whole_files.get(n) != raw]
    return differ


def build_hua_restart(examples, dst, tavro, env, timeout, name="hua_restart", build=build_hua):
    """The first day's run leaves its state in state/, with the basin's files
    beside it (a start from stored state reads every input from there), the
    variable grids it writes among them (read back, readgrid 1); build makes
    the variant of a day (build_hua, build_hua_res or build_hua_lake). For
    hua_restart both days also run at once: the unchanged restart must
    continue that run to the last digit (v.unbroken, checked with the
    reference)."""
    first = build(examples, dst + "_day3", name + "_day3", day=3)
    outcome = run_tavro(tavro, first.folder, first.control, timeout, env)
    if outcome["code"] != 0:
        raise RuntimeError("the first day of %s ended with %s:\n%s"
                           % (name, outcome["code"], outcome["tail"]))
    unbroken = None
    if build is build_hua:
        whole = build_hua(examples, dst + "_days34", "hua_days34", day=4)
        ctl = os.path.join(whole.folder, whole.control)
        write(ctl, set_model_time(read(ctl), (1, 3, 1, 2010), (24, 4, 1, 2010)))
        outcome = run_tavro(tavro, whole.folder, whole.control, timeout, env)
        if outcome["code"] != 0:
            raise RuntimeError("days 3 and 4 at once (hua_restart) ended with %s:\n%s"
                               % (outcome["code"], outcome["tail"]))
        unbroken = restart_outputs(whole.folder)
        shutil.rmtree(whole.folder)
    v = build(examples, dst, name, day=4)
    state = os.path.join(dst, "state")
    shutil.copytree(os.path.join(first.folder, "output"), state)
    os.remove(os.path.join(state, "diag.xml"))
    for entry in os.listdir(first.folder):
        path = os.path.join(first.folder, entry)
        if os.path.isfile(path) and not os.path.exists(os.path.join(state, entry)):
            shutil.copy(path, state)
    shutil.rmtree(first.folder)
    ctl = os.path.join(dst, v.control)
    text = read(ctl)
    text = replace_once(text, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\n"
                        "InitialStateDirectory = state/\n")
    text = re.sub(r"\n0(\s+read control parameter for storage grids)", r"\n1\1", text)
    # A lake takes its state from the stored one only with its own flag.
    text = re.sub(r"\n0(\s+readgrids: cold start)", r"\n1\1", text)
    write(ctl, read_variable_grids_back(text))
    if build is not build_hua:
        # The reservoir's or the lake's restart: its stored volume beyond
        # what its table holds.
        kind = "restart_lake_beyond" if build is build_hua_lake else "restart_res_beyond"
        v.targets = [(1, "class", kind)] + STORAGE_VALUE_TARGETS
        return v
    v.unbroken = unbroken
    v.targets = [(8, "storage", "state/storage.ftz_0"),
                 (1, "grid", "state/gwstand.asc"), (1, "grid", "state/gwtheta.asc"),
                 (1, "grid", "state/gwlevel.asc"), (1, "grid", "state/deltagw.asc"),
                 (1, "grid", "state/theta.stk"), (1, "grid", "state/hh.stk"),
                 (1, "section", "unsatzon_model"), (1, "first_missing", None),
                 (1, "class", "storage_section_repeat"), (1, "class", "storage_other_basin"),
                 (1, "class", "storage_other_time"), (1, "class", "storage_no_time"),
                 (1, "class", "storage_other_step"), (1, "class", "storage_record_foreign"),
                 (1, "class", "state_truncated")] + STORAGE_VALUE_TARGETS
    return v


VARIANTS = ("hua", "ammer", "hua_res", "hua_silt", "hua_gw", "hua_lake", "hua_restart",
            "hua_res_restart", "hua_lake_restart")
# Cases drawn per variant, relative (the Ammer is slow).
VARIANT_WEIGHT = {"hua": 4, "ammer": 1, "hua_res": 3, "hua_silt": 3, "hua_gw": 3, "hua_lake": 2,
                  "hua_restart": 3, "hua_res_restart": 1, "hua_lake_restart": 1}

# ---------------------------------------------------------------------------
# Mutations


class mutation:
    """One edit of one file: file (relative to the variant folder), line
    (1-based, 0 for a whole-file edit), before and after (texts shown in the
    report), kind, and `legit`: the reason the new value lies within what the
    field allows, or None."""

    def __init__(self, file, line, before, after, kind, legit=None, context=""):
        self.file, self.line, self.before, self.after = file, line, before, after
        self.kind, self.legit, self.context = kind, legit, context
        # Elements of a routing description in another order: the same
        # channels, which the storage content file lists in text order.
        self.order_only = False
        # Texts one FATAL entry must hold when the run is refused (the file
        # at fault and "line"); empty: any FATAL entry will do.
        self.expect_place = []

    def describe(self):
        where = "%s:%d" % (self.file, self.line) if self.line else self.file
        before, after = focus(self.before, self.after)
        return "%s %s: %r -> %r" % (self.kind, where, before, after)


def focus(before, after, margin=40):
    """The two texts around their first difference, for long lines (a row of
    a grid): at most `margin` characters on each side of the change."""
    if len(before) <= 2 * margin + 40 and len(after) <= 2 * margin + 40:
        return before, after
    k = 0
    while k < min(len(before), len(after)) and before[k] == after[k]:
        k += 1
    e = 0
    while (e < min(len(before), len(after)) - k and
           before[len(before) - 1 - e] == after[len(after) - 1 - e]):
        e += 1
    lo = max(0, k - margin)

    def cut(s):
        hi = min(len(s), len(s) - e + margin)
        return ("..." if lo > 0 else "") + s[lo:hi] + ("..." if hi < len(s) else "")
    return cut(before), cut(after)


def clip(text, n=160):
    text = text if isinstance(text, str) else str(text)
    return text if len(text) <= n else text[:n] + "..."


def number_kinds(rng, token):
    """(kind, replacement) for a number token."""
    try:
        x = float(token)
    except ValueError:
        x = 1.0
    kind = rng.choice(["nan", "inf", "-inf", "hex", "huge", "negative", "zero"])
    if kind == "nan":
        return kind, rng.choice(["nan", "NaN", "-nan"])
    if kind in ("inf", "-inf"):
        return kind, rng.choice([kind, kind.replace("inf", "infinity")])
    if kind == "hex":
        return kind, rng.choice([float(x).hex(), "0x1p3", "0x10"])
    if kind == "huge":
        return kind, rng.choice(["1e30", "2147483648", "1e308", "%g" % (abs(x) * 1e9 or 1e9)])
    if kind == "negative":
        return kind, rng.choice(["-1e30", "%s" % ("-" + token.lstrip("+-") if not token.startswith("-")
                                                   else token[1:]), "-1"])
    return kind, "0"


# Fields where zero or a negative value is one the field allows: (section or
# None, pattern of the line's description or key, low, high, where). "lead":
# the line's leading values (a line of one value, or of the values the
# pattern names); "key": a value of the list behind the key.
ALLOWED = [
    (None, r"write ?code|writecode|writegrid|statcode|\.stat\b", 0, 1e9, "lead"),
    (None, r"flow control|do_it|heat transfer: on|surface water interaction|pond parameter|"
     r"drainage parameter|clay parameter|no tracers|use-pond-flag", 0, 3, "lead"),
    (None, r"readgrid|read control parameter|grid read parameter", 0, 3, "lead"),
    (None, r"latitude", -90, 90, "lead"), (None, r"longitude|meridian", -180, 180, "lead"),
    (None, r"time shift", -24, 24, "lead"), (None, r"control_row|control point", 0, 0, "lead"),
    (None, r"progress lines|no warnings", 0, 1e6, "lead"),
    (None, r"unit of routed discharge|min_to_int_end|r-square offset", 0, 0, "lead"),
    (None, r"lower limit|replacement|upper limit", -1e6, 1e6, "lead"),
    (None, r"anisotropy slope", -90, 90, "lead"), (None, r"scaling factor", 0, 10, "lead"),
    (None, r"degrees c|t0r|\bt0\b|limit temperature", -50, 50, "lead"),
    (None, r"lapse", -0.02, 0.02, "lead"),
    (None, r"qb-red|snowrunoff|cwh|crfr|albsnow|factor increase|fraction of idw", 0, 1, "lead"),
    ("groundwater_flow", r"\balpha\b", 0, 1, "lead"),
    ("groundwater_flow", r"sor-parameter", -1e30, 2, "lead"),  # <= 0: the adaptive factor
    ("groundwater_flow", r"^\s*\S+\s+method", None, None, "lead"),  # read, no effect
    (None, r"not used|unused", -1e30, 1e30, "lead"),
    (None, r"minimum rain pause", 0, 1e3, "lead"),
    (None, r"dtmodlowboundbase", -20, 40, "lead"), (None, r"hmax", 0, 10, "lead"),
    (None, r"idw weight", 0, 10, "lead"),  # 0: every station alike (a plain mean)
    ("SiltingUpModel", r"parameter [cdfgh]\b", -10, 10, "lead"),
    ("SiltingUpModel", r"parameter e\b", 0, 1e6, "lead"),
    ("SiltingUpModel", r"parameter a\b", 1e-300, 1000, "lead"),
    ("SiltingUpModel", r"parameter b\b", 0, 1000, "lead"),
    ("SurfaceRoutingModel", r"maximum sub time step", 60, 1e30, "lead"),  # not below the minimum
    ("groundwater_flow", r"maxiter", 1, 1e6, "lead"),
    ("groundwater_flow", r"maxerror_allowed", 1e-300, 1e30, "lead"),
    ("unsatzon_model", r"kelsqd|kelsqi", 0.001, 1e6, "row"),
    # The parameter grids take a negative resistance as 0 and raise a
    # roughness length below 0.01 m to 0.01 m.
    ("landuse_table", r"rsc|rs_interception|rs_evaporation", -1e6, 1e6, "key"),
    ("landuse_table", r"z0", -100, 100, "key"),
    (None, r"altdep", -0.1, 0.1, "key"), (None, r"c0", 0, 1e12, "key"),
    (None, r"v0", 0, 1e12, "key"),
    # Routing descriptions: 0 stands for the key's default.
    ("routing_model", r"kh|kv|bh|bv|th|mh|mv|i|l|a", 0, 0, "key"),
]


def allowed_reason(section, line, start, new, first_body_line=False):
    """The reason the new value at `start` of this control-file line is one
    its field allows, or None."""
    try:
        value = float(new)
    except ValueError:
        return None
    if not math.isfinite(value):
        return None
    if (section or "").startswith("abstraction_rule_") and not first_body_line and value >= 0:
        return "a key or release of a rule table of 0 or more, the keys still rising"
    low = line.lower()
    before = low[:start]
    # The leading values: numbers at the line's start, perhaps behind a file
    # name ("soil_qd.stat 2001  name of ...").
    lead = re.match(r"\s*(?:[^\s0-9-][^\s]*\.[a-z]+\s+)?((?:[-+0-9.e]+\s+)*)", low)
    values = lead.group(1).split()
    for sec, pattern, lo, hi, where in ALLOWED:
        if sec is not None and sec != section:
            continue
        if where == "row":
            # A row of one value per subbasin: every leading value in range.
            m = re.search(pattern, low[lead.end():])
            if not m or not values or not lead.start(1) <= start < lead.end(1):
                continue
            if all(lo <= float(x) <= hi for x in values):
                return "%s allows %s" % (m.group(0).strip(), new)
            continue
        if where == "lead":
            m = re.search(pattern, low[lead.end():] if not pattern.startswith("^") else low)
            if not m or not lead.start(1) <= start < lead.end(1):
                continue
            # One value, or the row and column of a control point.
            if len(values) != 1 and "control" not in pattern:
                continue
        else:
            m = re.search(r"\b(%s)\s*=\s*[-+0-9.eE\s]*$" % pattern, before)
            if not m:
                continue
        if lo is None:
            return "the field has no effect (%s)" % m.group(0).strip()
        if lo <= value <= hi:
            return "%s allows %s" % (m.group(0).strip(), new)
    return None


ELEMENT_LINE = re.compile(r"\s*(OL|SUMTRIB|ZL|AL|SP) \d+ \(")
LEAD_VALUES = re.compile(r"\s*((?:[-+0-9.eE]+\s+)*)")


def moved_value_reason(section, position_line, moved_line):
    """The reason the leading values of moved_line, read at the place of
    position_line (a positional section reads by place), are ones the field
    of that place allows, or None."""
    moved = LEAD_VALUES.match(moved_line).group(1)
    place = LEAD_VALUES.match(position_line)
    if not moved.strip() or not place.group(1).strip():
        return None
    synthetic = moved + position_line[place.end():]
    return allowed_reason(section, synthetic, 0, moved.split()[0])


def element_cut_reason(before, after):
    """A reservoir or abstraction element cut within its last number: every
    value is still there, the last one shorter, and these elements allow any
    value of 0 or more (a smaller one included)."""
    if not re.match(r"(AL|SP) \d+ \(", before):
        return None
    old = [t.group(0) for t in NUMBER_RE.finditer(before)]
    new = [t.group(0) for t in NUMBER_RE.finditer(after)]
    if not new or len(old) != len(new) or old[:-1] != new[:-1]:
        return None
    if not old[-1].startswith(new[-1]) or float(new[-1]) < 0:
        return None
    return "the element keeps its values, its last %s now %s (0 or more is allowed)" % (
        old[-1], new[-1])


def value_lines(lines, head, stop):
    """Indices of a section's lines after its header that hold a number."""
    return [i for i in range(head + 1, stop) if NUMBER_RE.search(lines[i])]


def mutate_number_in_line(rng, rel, lines, i, legit_check=True, section=None, first_body_line=False):
    tokens = list(NUMBER_RE.finditer(lines[i]))
    if not tokens:
        return None
    # The first number of a line is its value more often than not.
    t = tokens[0] if rng.random() < 0.6 else rng.choice(tokens)
    kind, new = number_kinds(rng, t.group(0))
    while new == t.group(0):  # a zero for a zero changes nothing
        kind, new = number_kinds(rng, t.group(0))
    before = lines[i]
    lines[i] = before[:t.start()] + new + before[t.end():]
    legit = None
    if legit_check and kind in ("zero", "negative", "huge"):
        legit = allowed_reason(section, before, t.start(), new, first_body_line)
    return mutation(rel, i + 1, before, lines[i], "number:" + kind, legit, context=section or "")


def edit_line(rng, rel, lines, i, op, kinds):
    """Line i deleted, repeated, cut ("cut") or cut with the rest of the file
    ("cut_file"); kinds: the mutation kind of each op."""
    before = lines[i]
    if op == "delete":
        del lines[i]
        return mutation(rel, i + 1, before, "(deleted)", kinds[op])
    if op == "duplicate":
        lines.insert(i, before)
        return mutation(rel, i + 1, before, "(twice)", kinds[op])
    lines[i] = before[:rng.randrange(0, max(1, len(before)))]
    if op == "cut_file":
        del lines[i + 1:]
    return mutation(rel, i + 1, before, lines[i], kinds[op])


LINE_KINDS = {"delete": "line:delete", "duplicate": "line:duplicate", "cut": "line:truncate",
              "cut_file": "file:truncate_in_line"}
RECORD_KINDS = {"delete": "date:delete", "duplicate": "date:repeat",
                "cut_file": "file:truncate_in_line"}


def mutate_section(rng, v, name):
    rel = v.control
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    spans = section_spans(lines)
    if name not in spans:
        return None
    head, stop = spans[name]
    while stop > head + 1 and not lines[stop - 1].strip():
        stop -= 1
    body = list(range(head + 1, stop))
    if not body:
        return None
    op = rng.choice(["delete", "duplicate", "swap", "number", "number", "number", "cut"]
                    + (["shorten"] if name == "soil_table" else []))
    i = rng.choice(body)
    before = lines[i]
    if op in ("delete", "duplicate", "cut"):
        m = edit_line(rng, rel, lines, i, op, LINE_KINDS)
        m.context = name
        if name == "routing_model" and op == "delete" and re.match(r"(SP|AL) \d+ \(", before):
            m.legit = "a basin without this element"
        elif name == "routing_model" and op == "cut":
            m.legit = element_cut_reason(before, lines[i])
        elif op == "cut":
            # The line's values that are left, read at its own place.
            m.legit = moved_value_reason(name, before, lines[i] + " ")
    elif op == "swap":
        if i + 1 >= stop:
            i -= 1
        if i <= head:
            return None
        lines[i], lines[i + 1] = lines[i + 1], lines[i]
        m = mutation(rel, i + 1, lines[i + 1] + " / " + lines[i], lines[i] + " / " + lines[i + 1],
                     "line:swap", context=name)
        if ELEMENT_LINE.match(lines[i]) and ELEMENT_LINE.match(lines[i + 1]):
            m.order_only = True
        else:
            # Each value now stands at the other's place.
            reasons = [moved_value_reason(name, lines[i + 1], lines[i]),
                       moved_value_reason(name, lines[i], lines[i + 1])]
            if all(reasons):
                m.legit = "both values within the fields they now stand in: " + "; ".join(reasons)
    elif op == "shorten":
        lists = [j for j in body if re.search(r"=\s*[-0-9.eE+]+(\s+[-0-9.eE+]+)+\s*;", lines[j])]
        if not lists:
            return None
        i = rng.choice(lists)
        before = lines[i]
        m2 = re.search(r"(=\s*)([^;]*)(;)", before)
        values = m2.group(2).split()
        keep = rng.randrange(1, len(values))
        lines[i] = before[:m2.start(2)] + " ".join(values[:keep]) + before[m2.end(2):]
        m = mutation(rel, i + 1, before, lines[i], "list:shorten", context=name)
    else:
        candidates = value_lines(lines, head, stop)
        if not candidates:
            return None
        i = rng.choice(candidates)
        m = mutate_number_in_line(rng, rel, lines, i, section=name, first_body_line=i == head + 1)
    write(path, "\n".join(lines))
    return m


def mutate_routing(rng, v):
    """Routing descriptions: swap an element with the reservoir line, cut an
    element after a comma, absurd geometry, delete an element line."""
    rel = v.control
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    elements = [i for i, line in enumerate(lines) if re.match(r"(TG|OL|SP|AL) \d+ \(", line)]
    op = rng.choice(["swap_sp", "cut", "geometry", "delete"])
    if op == "swap_sp":
        sp = [i for i in elements if lines[i].startswith("SP")]
        other = [i for i in elements if lines[i][:2] in ("TG", "OL")]
        if not sp or not other:
            return None
        a, b = rng.choice(other), sp[0]
        before = lines[a] + " / " + lines[b]
        lines[a], lines[b] = lines[b], lines[a]
        m = mutation(rel, a + 1, before, lines[a] + " / " + lines[b], "routing:swap_with_SP")
        m.order_only = True
    elif op == "cut":
        i = rng.choice(elements)
        commas = [k for k, ch in enumerate(lines[i]) if ch == ","]
        if not commas:
            return None
        before = lines[i]
        lines[i] = before[:rng.choice(commas) + 1]
        m = mutation(rel, i + 1, before, lines[i], "routing:cut")
    elif op == "geometry":
        ol = [i for i in elements if lines[i].startswith("OL")]
        i = rng.choice(ol)
        key = rng.choice(["kh", "kv", "Bh", "Bv", "Th", "Mh", "Mv", "I", "L", "A"])
        value = rng.choice(["1.977e+09", "1e30", "1e-30", "0", "-5", "nan", "inf", "0x1p3"])
        before = lines[i]
        lines[i] = re.sub(r"\b%s = [^,)]*" % key, "%s = %s" % (key, value), before, count=1)
        legit = ("0 stands for the key's default" if value == "0" else None)
        m = mutation(rel, i + 1, before, lines[i], "routing:geometry", legit)
    else:
        i = rng.choice(elements)
        before = lines[i]
        del lines[i]
        # A description without its reservoir or abstraction is a valid one.
        legit = "a basin without this element" if before[:2] in ("SP", "AL") else None
        m = mutation(rel, i + 1, before, "(deleted)", "routing:delete", legit)
    write(path, "\n".join(lines))
    return m


DATE_RE = re.compile(r"^(\d{4})\s+(\d+)\s+(\d+)\s+(\d+)(\s.*)$")


def record_after_run(v, line):
    """True when the dated record line lies after the last step of the run."""
    m = DATE_RE.match(line)
    if not m:
        return False
    y, mo, d, h = map(int, m.groups()[:4])
    sy, smo, sd, sh = v.start
    record = datetime.datetime(y, mo, d) + datetime.timedelta(hours=h)
    last = datetime.datetime(sy, smo, sd) + datetime.timedelta(hours=sh + v.steps - 1)
    return record > last


def mutate_series(rng, v, rel):
    """A dated file: move, swap, delete or repeat a record of the run, change
    one of its values, or truncate the file within the run."""
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    y, mo, d, h = v.start
    first = next((i for i, line in enumerate(lines)
                  if DATE_RE.match(line) and tuple(map(int, DATE_RE.match(line).groups()[:4])) ==
                  (y, mo, d, h)), None)
    if first is None:
        return None
    window = [i for i in range(first, min(first + v.steps + 1, len(lines))) if DATE_RE.match(lines[i])]
    op = rng.choice(["move", "swap", "delete", "duplicate", "value", "value", "truncate"])
    i = rng.choice(window)
    before = lines[i]
    legit = None
    if op == "move":
        m0 = DATE_RE.match(before)
        year, month, day, hour = map(int, m0.groups()[:4])
        target = rng.choice([(year, 7, day, hour), (year, month, min(day + 1, 28), hour),
                             (year, month, day, (hour % 24) + 1), (year + 1, month, day, hour)])
        lines[i] = "%d %d %d %d%s" % (target + (m0.group(5),))
        m = mutation(rel, i + 1, before, lines[i], "date:move")
    elif op == "swap":
        j = i + 1 if i + 1 < len(lines) and DATE_RE.match(lines[i + 1]) else i - 1
        lines[i], lines[j] = lines[j], lines[i]
        m = mutation(rel, min(i, j) + 1, before, lines[i], "date:swap")
    elif op in ("delete", "duplicate"):
        m = edit_line(rng, rel, lines, i, op, RECORD_KINDS)
        if op == "delete" and "observed" not in rel:
            # The file whose record is missing is named, not another variable.
            m.expect_place = [os.path.basename(rel), "line"]
    elif op == "truncate":
        if rng.random() < 0.5:
            m = edit_line(rng, rel, lines, i, "cut_file", RECORD_KINDS)
        else:
            del lines[i:]
            m = mutation(rel, i + 1, before, "(end of file)", "file:truncate")
        if "observed" in rel and record_after_run(v, before):
            # Records after the model end feed only the fits shifted into
            # the time after the run; a file may end at the model end.
            m.legit = ("the observed discharge file now ends after the model end: the records "
                       "it lost feed only the fits shifted beyond the run")
    else:
        fields = list(NUMBER_RE.finditer(before))[4:]
        if not fields:
            return None
        t = rng.choice(fields)
        kind, new = number_kinds(rng, t.group(0))
        lines[i] = before[:t.start()] + new + before[t.end():]
        if kind in ("zero", "negative", "huge") and "observed" not in rel:
            # The variable's section decides: values beyond its nodata value N
            # are missing, the others its limits and replacements bound.
            legit = "a station value: the section's nodata value and limits handle it"
        elif kind in ("zero", "negative"):
            legit = "an observed value of 0 or below is missing: it is left out of the fit"
        m = mutation(rel, i + 1, before, lines[i], "value:" + kind, legit)
    write(path, "\n".join(lines))
    return m


def named_inputs(v, suffixes):
    """The control file's lines, and (line index, name) of every line whose
    first word names a file of the variant's folder with one of suffixes."""
    lines = read(os.path.join(v.folder, v.control)).split("\n")
    names = set(os.listdir(v.folder))
    return lines, [(i, tok) for i, line in enumerate(lines) for tok in line.split()[:1]
                   if tok in names and os.path.isfile(os.path.join(v.folder, tok)) and
                   tok.endswith(suffixes)]


def mutate_filename(rng, v):
    """Name one of the input files "nan" (no such file)."""
    rel = v.control
    path = os.path.join(v.folder, rel)
    lines, candidates = named_inputs(v, (".txt",))
    if not candidates:
        return None
    i, tok = rng.choice(candidates)
    before = lines[i]
    lines[i] = before.replace(tok, "nan", 1)
    write(path, "\n".join(lines))
    return mutation(rel, i + 1, before, lines[i], "file:named_nan")


def mutate_storage(rng, v, rel):
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    numeric = [i for i, line in enumerate(lines) if NUMBER_RE.search(line)]
    op = rng.choice(["number"] * 6 + ["delete", "duplicate", "cut_file"])
    i = rng.choice(numeric)
    before = lines[i]
    if op == "number":
        m = mutate_number_in_line(rng, rel, lines, i, legit_check=False)
        if m.kind == "number:zero" and re.search(r"QDd|QIi|Qaus|qvzuq|^[-0-9.e+ ]+$", before):
            m.legit = "an empty store or no runoff is a state"
        label = next((lines[j] for j in range(i - 1, -1, -1) if re.search(r"[A-Za-z]", lines[j])), "")
        new_value = [t.group(0) for t in NUMBER_RE.finditer(lines[i])]
        if (re.match(r"\s*Vegetation(Start|Stop)\d", label) and m.kind != "number:hex" and
                all(-1 <= float(x) <= 366 for x in new_value)):
            m.legit = ("a vegetation start or stop day: a day of the year, 0 or -1 (not yet "
                       "found), as a run leaves it")
    else:
        m = edit_line(rng, rel, lines, i, op, LINE_KINDS)
    write(path, "\n".join(lines))
    return m


def mutate_grid(rng, v, rel):
    """A value of a state grid or stack (text) that a start from stored state
    reads: now and then one of its header, else a cell's value (never a
    nodata value: cells outside the catchment are not read)."""
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    header = [i for i, line in enumerate(lines[:20]) if re.match(r"[A-Za-z_]+\s+\S", line)]
    if header and rng.random() < 0.1:
        i = rng.choice(header)
        m = mutate_number_in_line(rng, rel, lines, i, legit_check=False)
    else:
        data = [(i, t) for i, line in enumerate(lines) if i > header[-1]
                for t in NUMBER_RE.finditer(line) if t.group(0) != "-9999"]
        if not data:
            return None
        i, t = rng.choice(data)
        kind, new = number_kinds(rng, t.group(0))
        while new == t.group(0):
            kind, new = number_kinds(rng, t.group(0))
        before = lines[i]
        lines[i] = before[:t.start()] + new + before[t.end():]
        m = mutation(rel, i + 1, before, lines[i], "number:" + kind)
        bound = STATE_BOUNDS.get(os.path.basename(rel))
        if bound and kind != "hex" and bound[0] <= float(new) <= bound[1]:
            m.legit = bound[2]
    write(path, "\n".join(lines))
    return m


# What the reader of a stored state allows in each text state grid or stack
# (a value a run can leave), and why.
STATE_BOUNDS = {
    "theta.stk": (0, 1, "a water content within 0..1"),
    "gwtheta.asc": (0, 1, "a water content within 0..1"),
    "hh.stk": (-1e7, 1e7, "a hydraulic head within -1e7..1e7 m"),
    "gwstand.asc": (-1e4, 1e4, "a groundwater distance within 10 km of the surface"),
}


# Target kinds of the inputs' values, dates and names.
INPUT_KINDS = ("first_missing", "nodata_bound", "model_time", "directory", "blanks")


def station_files(v):
    """The station data files the variant's control file names (first word
    of a line of an input variable's section, a file of the folder)."""
    lines = read(os.path.join(v.folder, v.control)).split("\n")
    names = set(os.listdir(v.folder))
    found = []
    for i, line in enumerate(lines):
        words = line.split()
        if words and words[0] in names and words[0].endswith(".txt") and "station" in line.lower() \
                and "observed" not in words[0]:
            found.append((i, words[0]))
    return found


def mutate_first_missing(rng, v):
    """Every value of the run's first record of a station file missing
    (-9999): no cell has a value, and none from before the run."""
    files = station_files(v)
    if not files:
        return None
    _, rel = rng.choice(files)
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    y, mo, d, h = v.start
    for i, line in enumerate(lines):
        m = DATE_RE.match(line)
        if m and tuple(map(int, m.groups()[:4])) == (y, mo, d, h):
            before = line
            values = line.split()
            lines[i] = " ".join(values[:4] + ["-9999"] * (len(values) - 4))
            write(path, "\n".join(lines))
            mu = mutation(rel, i + 1, before, lines[i], "value:first_missing")
            mu.expect_place = [rel, "line %d" % (i + 1)]
            if v.name == "hua_restart":
                mu.expect_place = []
                mu.legit = ("a restart carries the variable's grid: a record without any value "
                            "keeps it")
            return mu
    return None


def mutate_nodata_bound(rng, v):
    """An input variable's nodata value among the data's own values: real
    values count as missing."""
    rel = v.control
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    candidates = [i for i, line in enumerate(lines) if re.match(r"\s*\d\S*\s+nodata value", line)]
    if not candidates:
        return None
    i = rng.choice(candidates)
    before = lines[i]
    new = rng.choice(["0.1e-5", "0.01", "0.05"])
    lines[i] = re.sub(r"^(\s*)\S+", r"\g<1>" + new, before, count=1)
    write(path, "\n".join(lines))
    return mutation(rel, i + 1, before, lines[i], "bound:collide")


def mutate_model_time(rng, v):
    """An impossible date in "[model_time]": refused naming the line."""
    rel = v.control
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    head, stop = section_spans(lines)["model_time"]
    value_lines = [i for i in range(head + 1, stop) if re.match(r"\s*\d+", lines[i])]
    if len(value_lines) < 8:
        return None
    # (value line 0..7: start hour, day, month, year, end hour, day, month, year)
    edits = rng.choice([[(2, "13")], [(3, "0")], [(0, "25")], [(5, "31"), (6, "4")],
                        [(1, "29"), (2, "2"), (3, "2010")], [(6, "0")]])
    before = " / ".join(lines[value_lines[k]] for k, _ in edits)
    for k, new in edits:
        i = value_lines[k]
        lines[i] = re.sub(r"^(\s*)\d+", r"\g<1>" + new, lines[i], count=1)
    after = " / ".join(lines[value_lines[k]] for k, _ in edits)
    write(path, "\n".join(lines))
    m = mutation(rel, value_lines[edits[0][0]] + 1, before, after, "time:impossible",
                 context="model_time")
    m.expect_place = ["section [model_time]", "line "]
    return m


def mutate_directory(rng, v):
    """An input path that names a directory."""
    rel = v.control
    path = os.path.join(v.folder, rel)
    lines, candidates = named_inputs(v, (".txt", ".asc"))
    if not candidates:
        return None
    i, word = rng.choice(candidates)
    os.makedirs(os.path.join(v.folder, "a_folder"), exist_ok=True)
    before = lines[i]
    lines[i] = before.replace(word, "a_folder", 1)
    write(path, "\n".join(lines))
    m = mutation(rel, i + 1, before, lines[i], "file:directory")
    m.expect_place = ["a_folder", "directory"]
    return m


def mutate_blanks(rng, v):
    """A station file renamed to a name with a blank, written in double
    quotes (read as before) or bare (cut at the blank: refused naming the
    whole line)."""
    files = station_files(v)
    if not files:
        return None
    i, word = rng.choice(files)
    rel = v.control
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    new = word.replace("_", " ", 1) if "_" in word else "my " + word
    os.rename(os.path.join(v.folder, word), os.path.join(v.folder, new))
    quoted = rng.random() < 0.5
    before = lines[i]
    lines[i] = before.replace(word, '"%s"' % new if quoted else new, 1)
    write(path, "\n".join(lines))
    if quoted:
        return mutation(rel, i + 1, before, lines[i], "file:blank_quoted",
                        legit="the same file under a quoted name with a blank")
    m = mutation(rel, i + 1, before, lines[i], "file:blank_bare")
    m.expect_place = [new, "line %d" % (i + 1)]
    return m

def lock_holder_line():
    """The driver's own process id and start, as a run's lock file holds
    them: a process that runs while the case runs."""
    pid = os.getpid()
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return "%d %s\n" % (pid, fields[19])


# Values of the storage content file a restart reads (hua_restart,
# hua_res_restart, hua_lake_restart): "storage_value" draws one number of a
# section drawn evenly among the file's sections, "storage_value_routing"
# among the routing model's; the number becomes one no state holds (nan,
# -inf, -1, 1e30, 1e300) or ten or a thousand times itself, which may stay
# within what the reader allows.
STORAGE_VALUE_KINDS = ["storage_value", "storage_value_routing"]
# The record of the file ("[storage_checksums]") is brought in line with a
# mutated section: only the readers' bounds tell the value from a sound one.
STORAGE_VALUE_TARGETS = [(1, "class", "storage_value"), (1, "class", "storage_value_routing")]
ROUTING_STATE_SECTIONS = ("routing_model", "routing_irrigation", "routing_channel_tracers")
# Water in a channel or offered to irrigation that every restart of these
# hourly variants takes (3600 mm per step: 1e6 l/s/km2, more runoff than any
# rain gives), and the tracer's concentration up to its max_conc (1000 mg/l).
CHANNEL_WATER = (0, 3600, "channel water within 3600 mm per hour (1e6 l/s/km2)")
TRACER_CONC = (0, 1000, "a concentration within the tracer table's max_conc")


def routing_state_bound(section, lines, i, token_index):
    """(low, high, why) of what the reader of the routing state surely
    takes for number token_index (0-based, before the line's label) of line
    i, or None where the driver does not know (a count, a code, a reservoir
    volume)."""
    line = lines[i]
    if section == "routing_channel_tracers":
        return TRACER_CONC if "(TG" in line else None
    if section == "routing_irrigation":
        m = re.search(r"\(maxirrig(?:FromReservoirs)? (\d+)\)", line)
        if not m:
            return None
        return CHANNEL_WATER if m.group(1) == "0" else TRACER_CONC
    if ".Qaus[" in line:
        return CHANNEL_WATER
    if ".qvzuq[" in line:
        return (0, 1, "a flood-plain share within 0..1")
    if "(reservoir" in line:
        return TRACER_CONC if token_index > 0 else None
    if "(" in line:
        return None  # a line of codes and counts
    head = next((lines[j] for j in range(i - 1, -1, -1) if "(" in lines[j]), "")
    m = re.match(r"\s*(\d+) \d+ \(tracer/flow index", head)
    if not m:
        return None
    return CHANNEL_WATER if m.group(1) == "0" else TRACER_CONC


def record_rain_mm(hours):
    """The envelope of the world's record point rainfalls over a duration,
    mm (Jennings 1950), as the readers of the stored state bound water."""
    return 422 * max(hours, 0.0) ** 0.475


def section_values(lines, fragment):
    """The numbers before the label of the first line holding fragment."""
    for line in lines:
        if fragment in line:
            return [float(t.group(0)) for t in NUMBER_RE.finditer(line.split("(")[0])]
    return []


def soil_state_bound(v, lines, i, token_index):
    """(low, high, why) that the reader of "[unsatzon_model]" surely takes
    (its own bounds add the subbasin's soil column), or None: the runoff
    storages' outflows within what twice the record rain over the longer of
    their constant and the hourly step releases in a step, the zone sums
    within twice every cell of the subbasin (sub-steps and area factors only
    add to that) times twice the record rain of a step; tracer values at
    least 0."""
    line = lines[i]
    m = re.search(r"\((QDd|QIi)\[(\d+)\]\[(\d+)\]\)", line)
    dt = 60.0
    if m:
        if m.group(2) != "0":
            return (0, float("inf"), "a tracer value of a runoff storage, at least 0")
        constants = section_values(lines, "(kelsqd in min)" if m.group(1) == "QDd"
                                   else "(kelsqi in min)")
        s = int(m.group(3))
        if s > len(constants):
            return None
        T = max(constants[s - 1], dt)
        return (0, 2 * record_rain_mm(T / 60) * dt / T,
                "an outflow within what twice the record rain over %g min releases in a step" % T)
    if "(zoneFZT_" not in line:
        return None
    head = next((lines[j] for j in range(i - 1, -1, -1) if "(zone " in lines[j] and "maxzeit" in lines[j]), "")
    table = next((lines[j] for j in range(i - 1, -1, -1) if "(0=runoff" in lines[j]), "")
    hm = re.match(r"\s*(\d+) (\d+) \(zone", head)
    if not hm or not table:
        return None
    if not table.strip().startswith("0 "):
        return (0, float("inf"), "a tracer's zone value, at least 0")
    s, zones = int(hm.group(1)), int(hm.group(2))
    codes = section_values(lines, "(code)")
    if s > len(codes):
        return None
    cells = subbasin_cells(v).get(int(codes[s - 1]), 0)
    if token_index == 3:
        return (0, 1, "a zone's share within 0..1")
    if token_index == 2:
        return (0, zones, "a zone value within 0..maxzeit")
    weight = 2 * cells
    if token_index == 1:
        return (0, weight * 2 * record_rain_mm(dt / 60),
                "a zone's runoff within twice the subbasin's cells times twice the record rain "
                "of a step")
    return (0, weight, "a zone's cell weight within twice the subbasin's cells")


def subbasin_cells(v):
    """{code: cells} of the variant's zone grid (its stored copy)."""
    if getattr(v, "subbasin_cells", None) is None:
        _, _, rows = read_grid(os.path.join(v.folder, "state", "subbasins.asc"))
        counts = {}
        for row in rows:
            for x in row:
                if x != -9999:
                    counts[int(x)] = counts.get(int(x), 0) + 1
        v.subbasin_cells = counts
    return v.subbasin_cells


def input_variable_bound(v, lines, i):
    """(low, high, why) of a value of an input variable's stored result grid:
    within the limits of its section of the control file (the lower and
    upper limit and their replacements), or None."""
    name = next((re.match(r"(\S+) \d+ \(input variable", lines[j]).group(1)
                 for j in range(i - 1, -1, -1)
                 if re.match(r"\S+ \d+ \(input variable", lines[j])), None)
    if not name:
        return None
    control = read(os.path.join(v.folder, v.control)).split("\n")
    spans = section_spans(control)
    if name not in spans:
        return None
    head, stop = spans[name]
    limits = {}
    for line in control[head + 1:stop]:
        for key in ("lower limit", "replacement below it", "upper limit", "replacement above it"):
            if key in line:
                limits[key] = float(line.split()[0])
    if len(limits) != 4:
        return None
    low = min(limits["lower limit"], limits["replacement below it"],
              limits["replacement above it"])
    high = max(limits["upper limit"], limits["replacement below it"],
               limits["replacement above it"])
    return (low, high, "a value of %s within its limits and their replacements, %g..%g"
            % (name, low, high))


# The vegetation period's step count: within a century of minute steps.
VEGETATION_STEPS = 100.0 * 366 * 24 * 60


def landuse_grid_bound(lines, i):
    """(low, high, why) of a value of the land-use parameter grids whose
    bound the driver knows (the days and step counts of the vegetation
    period; beyond the values the table gives, a parameter is warned
    about), or None."""
    label = next((lines[j] for j in range(i - 1, -1, -1) if re.match(r"[A-Za-z]", lines[j])), "")
    if re.match(r"Vegetation(Start|Stop)\d", label):
        return (-1, 366, "a vegetation start or stop day: a day of the year, 0 or -1 (not yet "
                         "found), as a run leaves it")
    if re.match(r"VegetationDuration\d", label):
        return (0, VEGETATION_STEPS, "a vegetation period's step count within a century of "
                                     "minute steps")
    return None


def storage_state_bound(v, section, lines, i, token_index):
    """(low, high, why) of what the reader of the section surely takes for
    number token_index of line i, or None where the driver does not know."""
    if section in ROUTING_STATE_SECTIONS:
        return routing_state_bound(section, lines, i, token_index)
    if section == "unsatzon_model":
        return soil_state_bound(v, lines, i, token_index)
    if section == "input_variables":
        return input_variable_bound(v, lines, i)
    if section == "landuse_parameter_grids":
        return landuse_grid_bound(lines, i)
    return None


def content_checksum(text):
    """The checksum of text's bytes as the storage content file's record
    gives it (16 hexadecimal digits): 64-bit little-endian words, each mixed
    in by h = rotl((h ^ w) * K, 31), then the last bytes as one word and the
    count of bytes."""
    mask = (1 << 64) - 1

    def mix(h, w):
        h = ((h ^ w) * 0x9E3779B97F4A7C15) & mask
        return ((h << 31) | (h >> 33)) & mask

    data = text.encode("latin-1")
    whole = len(data) // 8 * 8
    h = 14695981039346656037
    for i in range(0, whole, 8):
        h = mix(h, int.from_bytes(data[i:i + 8], "little"))
    h = mix(mix(h, int.from_bytes(data[whole:], "little")), len(data))
    return "%016x" % h


def rewrite_checksum(lines, section):
    """The record's line of section made to hold the checksum of its lines
    as they now stand (each without the blanks and CR it ends with, ended
    by LF): a value the writing run itself wrote, which only its reader's
    bounds can tell from a sound one."""
    heads = [i for i, line in enumerate(lines) if SECTION_RE.match(line.strip())]
    for k, head in enumerate(heads):
        if SECTION_RE.match(lines[head].strip()).group(1) != section:
            continue
        end = heads[k + 1] if k + 1 < len(heads) else len(lines)
        text = "".join(line.rstrip(" \t\r\v\f") + "\n" for line in lines[head:end])
        for i, line in enumerate(lines):
            words = line.split()
            if words[:2] == ["section-w64", section] and len(words) == 3:
                lines[i] = "section-w64 %s %s" % (section, content_checksum(text))
        return


def mutate_storage_value(rng, v, kind):
    rel = "state/storage.ftz_0"
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    sections, name = {}, None
    for i, line in enumerate(lines):
        m = SECTION_RE.match(line)
        if m:
            name = m.group(1)
        elif name and name != "storage_time":
            # The numbers before the line's label: its values.
            values = [tok for tok in NUMBER_RE.finditer(line.split("(")[0])]
            if values:
                sections.setdefault(name, []).append((i, values))
    names = sorted(n for n in sections if kind == "storage_value" or n in ROUTING_STATE_SECTIONS)
    if not names:
        return None
    section = rng.choice(names)
    i, values = rng.choice(sections[section])
    k = rng.randrange(len(values))
    token = values[k].group(0)
    change = rng.choice(["nan", "-inf", "-1", "1e30", "1e300", "x10", "x1000"])
    if change.startswith("x") and float(token) == 0:
        change = "1e300"  # ten times nothing changes nothing
    new = "%.17g" % (float(token) * float(change[1:])) if change.startswith("x") else change
    before = lines[i]
    lines[i] = before[:values[k].start()] + new + before[values[k].end():]
    after = lines[i]
    rewrite_checksum(lines, section)
    write(path, "\n".join(lines))
    m = mutation(rel, i + 1, before, after, "class:" + kind, context=section)
    # A refusal names the file and the line of the value.
    m.expect_place = [rel, "line %d:" % (i + 1)]
    if new not in ("nan", "-inf"):
        bound = storage_state_bound(v, section, lines, i, k)
        if bound and bound[0] <= float(new) <= bound[1]:
            m.legit = bound[2]
    return m


def mutate_class(rng, v, kind):
    """One input of a class that once passed silently; each must be refused
    (or, where the input is allowed, warned about)."""
    rel = v.control
    path = os.path.join(v.folder, rel)
    text = read(path)
    lines = text.split("\n")
    spans = section_spans(lines)
    if kind in STORAGE_VALUE_KINDS:
        return mutate_storage_value(rng, v, kind)
    if kind == "section_repeat":
        # The whole section again at the file's end, one number changed: the
        # second copy would be read by no reader.
        names = [n for n, (head, stop) in spans.items() if value_lines(lines, head, stop)]
        name = rng.choice(sorted(names))
        head, stop = spans[name]
        copy = lines[head:stop]
        i = rng.choice([k for k in range(1, len(copy)) if NUMBER_RE.search(copy[k])])
        t = NUMBER_RE.search(copy[i])
        copy[i] = copy[i][:t.start()] + str(int(float(t.group(0))) + 2000) + copy[i][t.end():]
        kept = text.rstrip("\n")
        write(path, kept + "\n\n" + "\n".join(copy) + "\n")
        return mutation(rel, len(kept.split("\n")) + 2, "(none)",
                        "[%s] again, %s" % (name, copy[i].strip()), "class:section_repeat",
                        context=name)
    if kind == "output_same_path":
        # A statistics table named as another active one.
        tables = [(i, m.group(1)) for i, line in enumerate(lines)
                  for m in [re.match(r"(\S+\.stat)\s+(\d+)", line)] if m and int(m.group(2)) >= 1001]
        if len(tables) < 2:
            return None
        (_, first), (j, second) = rng.sample(tables, 2)
        before = lines[j]
        lines[j] = before.replace(second, first, 1)
        write(path, "\n".join(lines))
        return mutation(rel, j + 1, before, lines[j], "class:output_same_path")
    if kind == "key_twice":
        # A key of the line given again with another value.
        head, stop = spans["standard_grids"]
        grid_lines = [i for i in range(head + 2, stop) if "fillcode" in lines[i]]
        i = rng.choice(grid_lines)
        before = lines[i]
        keys = [k for k in ("fillcode", "writecode", "readcode", "defaultValue")
                if re.search(r"\b%s\s*=" % k, before)]
        key = rng.choice(keys)
        lines[i] = before.rstrip() + "  %s = 3" % key
        write(path, "\n".join(lines))
        return mutation(rel, i + 1, before, lines[i], "class:key_twice", context="standard_grids")
    if kind == "vargrid_default":
        head, stop = spans["variable_grids"]
        grid_lines = [i for i in range(head + 2, stop)
                      if re.match(r"\S+\s+\S+\s+-?\d+\s+\S+", lines[i])
                      and not lines[i].lstrip().startswith("#")]
        if not grid_lines:
            return None
        i = rng.choice(grid_lines)
        before = lines[i]
        words = before.split()
        words[3] = rng.choice(["-2147483649", "2147483648", "1e30"])
        lines[i] = "  ".join(words)
        write(path, "\n".join(lines))
        return mutation(rel, i + 1, before, lines[i], "class:vargrid_default",
                        context="variable_grids")
    if kind == "dem_hole":
        dem, k, before, after, _ = dem_catchment_cell(rng, v, lines, spans, "-9999")
        return mutation(dem, k + 1, before, after, "class:dem_hole")
    if kind == "station_extra_value":
        name = rng.choice([f for f in HUA_FILES if "station" in f])
        rows = read(os.path.join(v.folder, name)).split("\n")
        y, mo, d, _ = v.start
        window = [i for i, line in enumerate(rows) if DATE_RE.match(line) and
                  tuple(map(int, line.split()[:3])) == (y, mo, d)]
        i = rng.choice(window)
        before = rows[i]
        rows[i] = before.rstrip() + " " + rng.choice(["0", "0.5", "-9999"])
        write(os.path.join(v.folder, name), "\n".join(rows))
        return mutation(name, i + 1, before, rows[i], "class:station_extra_value")
    if kind == "folder_in_use":
        out = os.path.join(v.folder, "output")
        os.makedirs(out, exist_ok=True)
        write(os.path.join(out, "tavro.lock"), lock_holder_line())
        return mutation("output/tavro.lock", 0, "(none)", "held by a running process",
                        "class:folder_in_use")
    if kind == "storage_section_repeat":
        rel_store = "state/storage.ftz_0"
        store = os.path.join(v.folder, rel_store)
        rows = read(store).rstrip("\n").split("\n")
        heads = [i for i, line in enumerate(rows) if re.match(r"\[[A-Za-z_]+\]\s*$", line)]
        k = rng.randrange(len(heads))
        end = heads[k + 1] if k + 1 < len(heads) else len(rows)
        write(store, "\n".join(rows + rows[heads[k]:end]) + "\n")
        return mutation(rel_store, heads[k] + 1, rows[heads[k]], "(given again at the end)",
                        "class:storage_section_repeat")
    m = mutate_placed_class(rng, v, kind, rel, lines, spans)
    if m:
        write(path, "\n".join(lines))
        return m
    m = mutate_state_class(rng, v, kind)
    if m:
        return m
    m = mutate_grid_class(rng, v, kind)
    if m:
        return m
    raise RuntimeError("unknown class mutation %s" % kind)


def dem_catchment_cell(rng, v, lines, spans, value):
    """Writes value into a catchment cell of the elevation model drawn by
    rng. Grids may wrap a row over several lines: cells are counted over the
    values of both files alike. Returns the file's name, the index of the
    line changed, the line before and after, and the cell's (row, column)."""
    dem = lines[spans["elevation_model"][0] + 1].split()[0]
    zones = lines[spans["zone_grid"][0] + 1].split()[0]
    dem_path = os.path.join(v.folder, dem)
    head, _, _ = read_grid(dem_path)
    ncols = int(head["ncols"])
    zone_values = " ".join(read(os.path.join(v.folder, zones)).split("\n")[6:]).split()
    cell = rng.choice([k for k, z in enumerate(zone_values) if float(z) > 0])
    place = (cell // ncols + 1, cell % ncols + 1)
    dem_lines = read(dem_path).split("\n")
    k = 6
    while cell >= len(dem_lines[k].split()):
        cell -= len(dem_lines[k].split())
        k += 1
    before = dem_lines[k]
    words = before.split()
    words[cell] = value
    dem_lines[k] = " ".join(words)
    write(dem_path, "\n".join(dem_lines))
    return dem, k, before, dem_lines[k], place


def line_with(lines, head, stop, pattern):
    """Index of the first line of the section (head, stop) matching pattern."""
    for i in range(head + 1, stop):
        if re.search(pattern, lines[i]):
            return i
    raise RuntimeError("variant: no line %r in the section" % pattern)


def replace_first_number(line, new):
    t = NUMBER_RE.search(line)
    return line[:t.start()] + new + line[t.end():]


def mutate_placed_class(rng, v, kind, rel, lines, spans):
    """A value of the control file that once passed silently or was refused
    without saying where: the run must refuse it naming the control file
    and the line it stands on (the lines edited in place in lines)."""
    def placed(i, before, context=""):
        m = mutation(rel, i + 1, before, lines[i], "class:" + kind, context=context)
        m.expect_place = [rel, "line %d" % (i + 1)]
        return m

    if kind in ("limits_inverted", "scale_not_positive", "method_range"):
        name = rng.choice(["precipitation", "pot_transpiration1"])
        head, stop = spans[name]
        if kind == "limits_inverted":
            # The upper limit below the lower one, or the lower one above
            # every result.
            pattern, new = rng.choice([(r"upper limit", "-1"), (r"lower limit", "1e30")])
        elif kind == "scale_not_positive":
            pattern, new = r"scaling factor", rng.choice(["0", "-1"])
        else:
            pattern, new = r"interpolation method", rng.choice(["0", "-1", "99"])
        i = line_with(lines, head, stop, pattern)
        before = lines[i]
        lines[i] = replace_first_number(before, new)
        return placed(i, before, name)
    if kind == "soil_thin":
        head, stop = spans["soil_table"]
        i = line_with(lines, head, stop, r"^\s*thickness\s*=")
        before = lines[i]
        lines[i] = replace_first_number(before, "1e-300")
        return placed(i, before, "soil_table")
    if kind == "soil_degenerate":
        head, stop = spans["soil_table"]
        key, value = rng.choice(SOIL_DEGENERATE)
        try:
            i = line_with(lines, head, stop, r"^\s*%s\s*=" % key)
            before = lines[i]
            lines[i] = replace_first_number(before, value)
        except RuntimeError:
            # An item the entry leaves at its default: given, behind the method.
            i = line_with(lines, head, stop, r"method\s*=\s*MultipleHorizons") + 1
            before = "(none)"
            layers = lines[line_with(lines, head, stop, r"^\s*layers\s*=")]
            horizons = len(layers.split("=", 1)[1].strip(" ;").split())
            values = value if key in SOIL_SCALARS else " ".join([value] * horizons)
            lines.insert(i, "  %s = %s;" % (key, values))
        return placed(i, before, "soil_table")
    if kind in TUNING_VALUES:
        # The section at the file's end, ended by an empty line; a tiny
        # max_error with 1e9 iterations allowed, which alone is a limit a run
        # may set.
        key, values = TUNING_VALUES[kind]
        while lines and not lines[-1].strip():
            lines.pop()
        lines += ["", "[unsatzon_tuning]", "%s = %s" % (key, rng.choice(values))]
        at = len(lines) - 1
        if kind == "tuning_error_tiny":
            lines.append("max_iterations = 1e9")
        lines += ["", ""]
        return placed(at, "(none)", "unsatzon_tuning")
    if kind == "output_list_order":
        # A code equal to, or below, the one before it.
        head, stop = spans["output_list"]
        codes = [i for i in range(head + 1, stop) if re.match(r"\s*\d+\s*$", lines[i])][1:]
        i, j = codes[-2], codes[-1]
        before = lines[j]
        lines[j] = rng.choice([lines[i], str(int(lines[i].split()[0]) - 1)])
        return placed(j, before, "output_list")
    if kind in ("zl_absurd", "qmax_absurd", "al_max_absurd"):
        head, stop = spans["routing_model"]
        huge = rng.choice(["1e12", "2e6", "1e30"])
        if kind == "zl_absurd":
            # A constant inflow of its own channel, after the last tributary.
            i = line_with(lines, head, stop, r"^OL 2 \(") + 1
            lines.insert(i, "ZL 1 (mode = constant %s, kh = 1, kv = 10, Bh = 1, Bv = 10, "
                            "Th = 0.3, Mh = 20, Mv = 10, I = 0.070, L = 1896, A = 0.2175)" % huge)
            return placed(i, "(none)", "routing_model")
        if kind == "qmax_absurd":
            i = line_with(lines, head, stop, r"qmin, qmax")
            before = lines[i]
            lines[i] = re.sub(r"^(\s*\S+\s+)\S+", r"\g<1>" + huge, before, count=1)
            return placed(i, before, "routing_model")
        # The abstraction's maximum in m3/s: beyond any river it limits
        # nothing, which may be meant, so it is warned about, not refused.
        i = line_with(lines, head, stop, r"^AL 1 \(")
        before = lines[i]
        lines[i] = re.sub(r"\S+(\s+m3s\))", rng.choice(["1e12", "2e6"]) + r"\1", before, count=1)
        return mutation(rel, i + 1, before, lines[i], "class:" + kind, context="routing_model")
    if kind == "rule_key_spelling":
        # A line meant for the rule table but not of it: a key in another
        # case or spelling, a longer word holding a key, a key it does not
        # know, a row beyond the count; or days of the week without the
        # hours that open them (warned).
        head, stop = spans["abstraction_rule_reservoir_1"]
        rows = [k for k in range(head + 2, stop) if re.match(r"\s*[0-9.e+]+\s+[0-9.e+]+\s*$", lines[k])]
        i = rows[-1] + 1
        lines.insert(i, rng.choice(["targetcap = 3", "Target_Cap = 3", "TARGETCAP = 3",
                                    "TableIndex = flow", "TableIndex = FLOW", "MaxRelease = 3",
                                    "start hour = 8", "weekdays = 12345", "900000 5",
                                    "TargetCapacity = 3", "MyTargetCap = 3", "WeekDays = 67",
                                    "WeekDay = 67", "MaxRelease = 3 (TargetCap)"]))
        return placed(i, "(none)", "abstraction_rule_reservoir_1")
    if kind == "unit_code":
        # The routed discharge's unit code (the third line of
        # "[output_interval]"), which once ran as "(unknown measure)".
        head, _ = spans["output_interval"]
        i = head + 3
        before = lines[i]
        lines[i] = replace_first_number(before, rng.choice(["2", "-1", "7"]))
        return placed(i, before, "output_interval")
    if kind == "release_absurd":
        head, stop = spans["abstraction_rule_reservoir_1"]
        rows = [k for k in range(head + 2, stop) if re.match(r"\s*[0-9.e+]+\s+[0-9.e+]+\s*$", lines[k])]
        i = rng.choice(rows[1:])
        before = lines[i]
        lines[i] = re.sub(r"^(\s*\S+\s+)\S+", r"\g<1>" + rng.choice(["1e12", "2e6", "1e30"]),
                          before, count=1)
        return placed(i, before, "abstraction_rule_reservoir_1")
    if kind in ("step_negative", "routing_step"):
        name = "routing_model" if kind == "routing_step" else rng.choice(
            ["routing_model", "unsatzon_model", "snow_model", "groundwater_flow"])
        head, stop = spans[name]
        i = line_with(lines, head, stop, r"time step")
        before = lines[i]
        lines[i] = replace_first_number(before, "90" if kind == "routing_step" else "-60")
        return placed(i, before, name)
    return None


def mutate_state_class(rng, v, kind):
    """An input beside the control file of such a class: the DEM, the lake's
    ponding grid, the output folder's lock and the storage content file."""
    rel = v.control
    lines = read(os.path.join(v.folder, rel)).split("\n")
    spans = section_spans(lines)
    if kind == "dem_far":
        # A value no terrain has on a catchment cell, named with its row
        # and column.
        dem, k, before, after, (row, col) = dem_catchment_cell(rng, v, lines, spans, "-1e30")
        m = mutation(dem, k + 1, before, after, "class:dem_far")
        m.expect_place = [dem, "row %d, column %d" % (row, col)]
        return m
    if kind == "lake_surface":
        codes_path = os.path.join(v.folder, "lake_codes.asc")
        pond_path = os.path.join(v.folder, "max_ponding.asc")
        _, _, codes = read_grid(codes_path)
        _, header, pond = read_grid(pond_path)
        cells = [(r, c) for r, row in enumerate(codes) for c, code in enumerate(row) if code > 0]
        r, c = rng.choice(cells)
        before = "%g" % pond[r][c]
        pond[r][c] += 100.0  # mm: 0.1 m above the other cells' surface
        write_grid(pond_path, header, pond)
        m = mutation("max_ponding.asc", 7 + r, before, "%g" % pond[r][c], "class:lake_surface")
        m.expect_place = ["max_ponding.asc", "row %d, column %d" % (r + 1, c + 1)]
        return m
    if kind == "lake_code_bad":
        # A lake cell's code that names no lake: negative, fractional, or a
        # number no "SP" element holds (0 among them).
        codes_path = os.path.join(v.folder, "lake_codes.asc")
        _, header, codes = read_grid(codes_path)
        cells = [(r, c) for r, row in enumerate(codes) for c, code in enumerate(row) if code > 0]
        r, c = rng.choice(cells)
        before = "%g" % codes[r][c]
        codes[r][c] = rng.choice([-codes[r][c], codes[r][c] + 0.5, -1.0, codes[r][c] + 1.0,
                                  99.0, 0.0])
        write_grid(codes_path, header, codes)
        m = mutation("lake_codes.asc", 7 + r, before, "%g" % codes[r][c], "class:lake_code_bad")
        m.expect_place = ["lake_codes.asc", "row %d, column %d" % (r + 1, c + 1)]
        return m
    if kind == "observed_record_text":
        # A record of the observed discharge file that is no record: a
        # decimal comma, words behind the value, a comment line, a value
        # missing. It is named with its line, whenever it stands.
        name = "observed_discharge.txt"
        rows = read(os.path.join(v.folder, name)).split("\n")
        records = [i for i, line in enumerate(rows) if DATE_RE.match(line)]
        i = rng.choice(records[1:])
        before = rows[i]
        how = rng.choice(["comma", "words", "comment", "missing"])
        if how == "comma":
            rows[i] = before.replace(".", ",", 1) if "." in before else before + ",5"
        elif how == "words":
            rows[i] = before.rstrip() + " m3/s"
        elif how == "comment":
            rows.insert(i, "# gauge cleaned")
        else:
            rows[i] = " ".join(before.split()[:4])
        write(os.path.join(v.folder, name), "\n".join(rows))
        m = mutation(name, i + 1, before, rows[i], "class:observed_record_text")
        m.expect_place = [name, "line %d" % (i + 1)]
        return m
    if kind in ("v0_beyond", "v0_negative"):
        path = os.path.join(v.folder, rel)
        i = next(k for k, line in enumerate(lines) if re.match(r"SP \d+ \(", line))
        before = lines[i]
        lines[i] = re.sub(r"V0 = \S+", "V0 = %s" % ("1e12" if kind == "v0_beyond" else "-5"),
                          before)
        write(path, "\n".join(lines))
        m = mutation(rel, i + 1, before, lines[i], "class:" + kind, context="routing_model")
        m.expect_place = [rel, "line %d" % (i + 1)]
        return m
    if kind in ("restart_res_beyond", "restart_lake_beyond"):
        # The stored volume of the reservoir (or lake) beyond the largest
        # its table holds and all the water its area gathers in a century:
        # no run fills it so far.
        rel_store = "state/storage.ftz_0"
        store = os.path.join(v.folder, rel_store)
        rows = read(store).split("\n")
        i = next(k for k, line in enumerate(rows) if re.search(r"\(reservoir \d+\)\s*$", line))
        before = rows[i]
        rows[i] = rng.choice(["1e15", "1e300"]) + " " + before.split(" ", 1)[1]
        write(store, "\n".join(rows))
        m = mutation(rel_store, i + 1, before, rows[i], "class:" + kind)
        m.expect_place = [rel_store, "section [routing_model], line %d" % (i + 1)]
        return m
    if kind == "lock_folder":
        out = os.path.join(v.folder, "output")
        os.makedirs(os.path.join(out, "tavro.lock"), exist_ok=True)
        m = mutation("output/tavro.lock", 0, "(none)", "a folder", "class:lock_folder")
        m.expect_place = ["tavro.lock", "as a folder"]
        return m
    if kind in ("storage_other_basin", "storage_other_time", "storage_no_time",
                "storage_other_step", "storage_record_foreign"):
        rel_store = "state/storage.ftz_0"
        store = os.path.join(v.folder, rel_store)
        rows = read(store).split("\n")
        if kind == "storage_other_basin":
            # The storage constants of another basin's subbasins.
            i = next(k for k, line in enumerate(rows) if "(kelsqi in min)" in line)
            before = rows[i]
            rows[i] = NUMBER_RE.sub(lambda t: "%g" % (4 * float(t.group(0))), before)
            write(store, "\n".join(rows))
            m = mutation(rel_store, i + 1, before, rows[i], "class:storage_other_basin")
            m.expect_place = [rel_store, "section [unsatzon_model], line %d" % (i + 1)]
            return m
        if kind == "storage_record_foreign":
            # A state file of another control file's run in the record.
            i = next(k for k, line in enumerate(rows) if line.startswith("file-w64 "))
            rows.insert(i, "file-w64 0123456789abcdef other_theta.stk")
            write(store, "\n".join(rows))
            return mutation(rel_store, i + 1, "(none)", rows[i], "class:" + kind)
        i = next((k for k, line in enumerate(rows) if line.strip() == "[storage_time]"), None)
        if i is None:
            # A file of a version that wrote no time: the time of another
            # day is added, and none is there to remove.
            i = len(rows)
            y, mo, d, _ = v.start
            rows += ["[storage_time]", "%d %d %d 24 60" % (y, mo, d - 1), ""]
        before = rows[i + 1]
        if kind in ("storage_other_time", "storage_other_step"):
            # The state of another day than the one before the run's start,
            # or one left by a run of half-hour steps.
            words = before.split()
            if kind == "storage_other_time":
                words[2] = str(int(words[2]) - 1)
            else:
                words[4] = "30"
            rows[i + 1] = " ".join(words)
            after = rows[i + 1]
        else:
            del rows[i:i + 2]
            after = "(section removed)"
        write(store, "\n".join(rows))
        return mutation(rel_store, i + 2, before, after, "class:" + kind)
    return None


# Keys of an ASCII grid's header, in their order.
GRID_KEYS = ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value")
# The state a start from stored state reads (hua_restart).
STATE_FILES = ("gwlevel.asc", "gwstand.asc", "gwtheta.asc", "deltagw.asc", "theta.stk",
               "hh.stk")


def read_grid_files(v):
    """The grid files a run of the variant reads from its folder: the zone
    grid, the elevation model and the standard grids read from their files
    (readcode not 0), each once, the zone grid first."""
    lines = read(os.path.join(v.folder, v.control)).split("\n")
    spans = section_spans(lines)
    found = [lines[spans[name][0] + 1].split()[0] for name in ("zone_grid", "elevation_model")]
    head, stop = spans["standard_grids"]
    for i in range(head + 2, stop):
        if "fillcode" in lines[i] and not re.search(r"\breadcode\s*=\s*0\b", lines[i]):
            found.append(lines[i].split()[0])
    return [f for f in dict.fromkeys(found) if os.path.isfile(os.path.join(v.folder, f))]


def edit_header_line(v, rel, k, new_line):
    """Header line k (0-based) of the text grid rel replaced; the mutation."""
    path = os.path.join(v.folder, rel)
    lines = read(path).split("\n")
    before = lines[k]
    lines[k] = new_line
    write(path, "\n".join(lines))
    return before


def mutate_grid_class(rng, v, kind):
    """A grid file's own fault: each must be refused naming the file, the
    line (or row and column) and the key or value."""
    grids = read_grid_files(v)
    zone = grids[0]
    if kind == "cell_size":
        # Every grid alike, so that no grid differs from the model grid: the
        # zone grid's header must be refused for itself.
        value = rng.choice(["1e-300", "1e+30", "0", "-25", "0.001", "1e+06"])
        for name in sorted(os.listdir(v.folder)):
            path = os.path.join(v.folder, name)
            if name.endswith(".asc") and os.path.isfile(path):
                text = read(path)
                write(path, re.sub(r"(?m)^(cellsize\s+)\S+", r"\g<1>" + value, text, count=1))
        m = mutation(zone, 5, "cellsize 25", "cellsize %s (in every grid)" % value,
                     "class:cell_size")
        m.expect_place = [zone, "cellsize (line 5)", ": %s " % value]
        return m
    if kind == "header_order":
        rel = rng.choice(grids)
        lines = read(os.path.join(v.folder, rel)).split("\n")
        i, j = sorted(rng.sample(range(6), 2))
        before = lines[i] + " / " + lines[j]
        edit_header_line(v, rel, i, lines[j])
        edit_header_line(v, rel, j, lines[i])
        m = mutation(rel, i + 1, before, lines[j] + " / " + lines[i], "class:header_order")
        # The first key out of its place is named with its line; a first
        # line that is not "ncols" makes the file no ASCII grid, said so.
        m.expect_place = [rel, "line 1 begins with the header key" if i == 0 else
                          "line %d gives the header key" % (i + 1)]
        return m
    if kind == "header_nonfinite":
        rel = rng.choice(grids)
        k = rng.randrange(6)
        lines = read(os.path.join(v.folder, rel)).split("\n")
        token = rng.choice(["nan", "NaN", "inf", "-inf", "Infinity"])
        before = edit_header_line(v, rel, k, lines[k].split()[0] + " " + token)
        m = mutation(rel, k + 1, before, lines[k].split()[0] + " " + token,
                     "class:header_nonfinite")
        m.expect_place = [rel, "line %d, " % (k + 1), '"%s" is no finite decimal number' % token]
        return m
    if kind == "zone_nodata":
        value = rng.choice(["-1", "-9998", "-99999", "0"])
        lines = read(os.path.join(v.folder, zone)).split("\n")
        before = edit_header_line(v, zone, 5, lines[5].split()[0] + " " + value)
        m = mutation(zone, 6, before, lines[5].split()[0] + " " + value, "class:zone_nodata")
        m.expect_place = [zone, "row ", "holds -9999, which is no zone code and not the nodata "
                          "value %s" % value]
        return m
    if kind == "measures_differ":
        others = [g for g in grids if g != zone]
        rel = rng.choice(others)
        lines = read(os.path.join(v.folder, rel)).split("\n")
        k = rng.randrange(6)
        key, value = lines[k].split()[:2]
        x = float(value)
        new = {0: "%d" % (x + rng.choice([-1, 1])), 1: "%d" % (x + rng.choice([-1, 1])),
               2: "%g" % (x + 25), 3: "%g" % (x - 500), 4: rng.choice(["25.5", "50"]),
               5: rng.choice(["-1", "0"])}[k]
        before = edit_header_line(v, rel, k, key + " " + new)
        m = mutation(rel, k + 1, before, key + " " + new, "class:measures_differ")
        m.expect_place = [rel, "%s (line %d): expected" % (GRID_KEYS[k], k + 1), "<- differs"]
        return m
    if kind == "state_truncated":
        name = rng.choice(STATE_FILES)
        rel = "state/" + name
        path = os.path.join(v.folder, rel)
        text = read(path)
        header_lines = 12 if name.endswith(".stk") else 6
        start = len("\n".join(text.split("\n")[:header_lines])) + 1
        # At a line end, so that the last value read is whole.
        cut = text.rfind("\n", start, rng.randrange(start + 1, len(text) - 1)) + 1
        if cut <= start:
            cut = start
        write(path, text[:cut])
        m = mutation(rel, text[:cut].count("\n") + 1, "(%d bytes)" % len(text),
                     "(cut to %d bytes)" % cut, "class:state_truncated")
        m.expect_place = [rel, "the file ends after"]
        return m
    return None


def make_mutation(rng, v):
    for _ in range(20):
        weights = [t[0] for t in v.targets]
        _, kind, detail = rng.choices(v.targets, weights)[0]
        if kind == "section":
            m = mutate_section(rng, v, detail)
        elif kind == "routing":
            m = mutate_routing(rng, v)
        elif kind == "series":
            m = mutate_series(rng, v, detail)
        elif kind == "filename":
            m = mutate_filename(rng, v)
        elif kind == "storage":
            m = mutate_storage(rng, v, detail)
        elif kind == "first_missing":
            m = mutate_first_missing(rng, v)
        elif kind == "nodata_bound":
            m = mutate_nodata_bound(rng, v)
        elif kind == "model_time":
            m = mutate_model_time(rng, v)
        elif kind == "directory":
            m = mutate_directory(rng, v)
        elif kind == "blanks":
            m = mutate_blanks(rng, v)
        elif kind == "class":
            m = mutate_class(rng, v, detail)
        else:
            m = mutate_grid(rng, v, detail)
        if m is not None:
            return m
    raise RuntimeError("no mutation found for variant %s" % v.name)


# ---------------------------------------------------------------------------
# Running and judging


def run_tavro(tavro, folder, control, timeout, env):
    out_dir = os.path.join(folder, "output")
    os.makedirs(out_dir, exist_ok=True)
    start = time.monotonic()
    proc = subprocess.Popen([tavro, control, "-diagfile:output/diag.xml"], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    timed_out = False
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
    text = (out + err).decode("latin-1")
    return {"code": None if timed_out else proc.returncode, "seconds": time.monotonic() - start,
            "stderr": err.decode("latin-1"), "tail": text[-3000:]}


DIAG_LINE = re.compile(r'<line level="(\d)" description= "(.*?)"/>', re.S)


def unescape(text):
    """A diagnostics entry as written, without the XML escapes."""
    return (text.replace("&#10;", "\n").replace("&quot;", '"').replace("&apos;", "'")
            .replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&"))


def diag_entries(folder):
    path = os.path.join(folder, "output", "diag.xml")
    if not os.path.exists(path):
        return []
    return [(int(level), text) for level, text in DIAG_LINE.findall(read(path))]


SANITIZER = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|"
                       r"runtime error: ")
NONFINITE = re.compile(r"(?<![A-Za-z_])[-+]?(nan|inf|infinity)(?![A-Za-z_])", re.I)
# Tables whose values are storages, runoff or discharge: never below 0.
NON_NEGATIVE = re.compile(r"^(routed_discharge|soil_sb\d|soil_q[dig]|soil_qb|snow_storage|"
                          r"interception_storage|srstorage|qdsu|qdsr|qisr|qgsr|precipitation|"
                          r"p_rain|p_snow|throughfall|snow_outflow)")
HUGE = 1e15


def output_digests(folder):
    out = os.path.join(folder, "output")
    digests = {}
    for name in sorted(os.listdir(out)):
        path = os.path.join(out, name)
        if name == "diag.xml" or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            digests[name] = hashlib.sha1(f.read()).hexdigest()
    return digests


def judge_outputs(folder):
    """Problems of the outputs of a run that ended 0: (class, text) or None."""
    out = os.path.join(folder, "output")
    for name in sorted(os.listdir(out)):
        path = os.path.join(out, name)
        if name == "diag.xml" or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            raw = f.read()
        if b"\0" in raw:
            continue  # binary grids are not written by these variants
        text = raw.decode("latin-1")
        for n, line in enumerate(text.split("\n"), 1):
            if NONFINITE.search(line) and not line.startswith(("YY", "--")):
                return "nonfinite", "%s line %d: %s" % (name, n, clip(line, 120))
        table = name.endswith((".stat", ".txt"))
        for n, line in enumerate(text.split("\n"), 1):
            fields = line.split()
            if table and (len(fields) < 5 or not fields[0].isdigit()):
                continue
            for token in (fields[4:] if table else fields):
                try:
                    value = float(token)
                except ValueError:
                    continue
                if abs(value) >= HUGE:
                    return "impossible", "%s line %d: %s" % (name, n, token)
                if table and value < 0 and NON_NEGATIVE.match(name) and value != -9999:
                    return "impossible", "%s line %d: negative %s" % (name, n, token)
    return None


# Words of control-file descriptions too common to tie a warning to a line.
COMMON_WORDS = {"name", "code", "codes", "write", "writecode", "time", "step", "minutes", "grid",
                "grids", "file", "files", "from", "with", "every", "zone", "zones", "means",
                "subbasin", "subbasins", "statistics", "table", "flow", "control", "read",
                "parameter", "value", "values", "method", "none", "model", "storage", "stat",
                "their", "each", "other", "only", "when", "after", "before", "unit"}


def telling_warning(m, warnings):
    """A new WARNING that tells the user of this mutation: it names the
    section, the file or a word of the changed line (a warning of the run's
    numerics, such as an iteration cap, does not)."""
    names = {m.context.lower(), os.path.basename(m.file).lower()} - {""}
    words = {w.lower() for w in re.findall(r"[A-Za-z_][A-Za-z_0-9-]{3,}", m.before)} - COMMON_WORDS
    for w in sorted(warnings):
        low = w.lower()
        if any(n in low for n in names) or any(re.search(r"\b%s\b" % re.escape(x), low)
                                               for x in words):
            return w
    return None


def classify(v, m, outcome, folder):
    """(class, explanation) of a mutated run."""
    sanitizer = SANITIZER.search(outcome["stderr"])
    if sanitizer:
        line = outcome["stderr"][sanitizer.start():].split("\n")[0]
        return "sanitizer", line
    code = outcome["code"]
    if code is None:
        return "hang", "no end within the time limit"
    if code < 0:
        return "crash", "signal %s" % signal.Signals(-code).name
    if code == 95:
        return "crash", "arithmetic fault (SIGFPE caught, code 95)"
    entries = diag_entries(folder)
    fatal = [t for level, t in entries if level == 0]
    if code == 103:
        return "internal", "code 103: " + clip(fatal[-1] if fatal else "no FATAL entry", 200)
    if code != 0:
        if not fatal:
            return "unlogged", "code %d without a FATAL entry" % code
        if m.expect_place and not any(all(p in unescape(t) for p in m.expect_place) for t in fatal):
            return "unplaced", "code %d, no FATAL entry names %s: %s" % (
                code, " and ".join(repr(p) for p in m.expect_place),
                clip(unescape(fatal[0]).replace("\n", " "), 200))
        return "refused", "code %d: %s" % (code, clip(fatal[0].replace("&#10;", " "), 200))
    problem = judge_outputs(folder)
    if problem:
        return problem
    if m.kind.startswith("class:"):
        # These inputs passed silently once: an end without a word is the
        # fault itself, whatever the outputs.
        new = {t for level, t in entries if level <= 2} - v.reference["warnings"]
        if new:
            return "harmless", "warned: " + clip(sorted(new)[0].replace("&#10;", " "), 200)
        if m.legit:
            return "harmless", "in bounds: " + m.legit
        return "silent", "a class that must be refused or warned about ended 0 without a word"
    digests = output_digests(folder)
    if digests == v.reference["digests"]:
        return "harmless", "no effect: every output equals the reference's"
    if sorted(digests.values()) == sorted(v.reference["digests"].values()):
        return "harmless", "outputs renamed: the same files under other names"
    # A write code or statcode changed: a file or two more or fewer, every
    # file both runs wrote equal.
    common = set(digests) & set(v.reference["digests"])
    changed = set(digests) ^ set(v.reference["digests"])
    if len(changed) <= 3 and all(digests[n] == v.reference["digests"][n] for n in common):
        return "harmless", "outputs chosen: the files both runs wrote are equal (%s)" % clip(
            ", ".join(sorted(changed)), 80)
    if m.order_only and all(n.startswith("storage") for n in changed | {
            n for n in common if digests[n] != v.reference["digests"][n]}):
        return "harmless", ("order: the elements of a description in another order route alike; "
                            "only the storage content file lists the channels in text order")
    warning = telling_warning(m, {t for level, t in entries if level == 2} - v.reference["warnings"])
    if warning:
        return "harmless", "warned: " + clip(warning.replace("&#10;", " "), 200)
    if m.legit:
        return "harmless", "in bounds: " + m.legit
    return "silent", "outputs changed, no warning, no FATAL"


def case_rng(seed, k):
    return random.Random("%s:%d" % (seed, k))


def pick_variant(rng, variants):
    names = [v.name for v in variants]
    weights = [v.draw_weight or VARIANT_WEIGHT[v.name] for v in variants]
    return variants[names.index(rng.choices(names, weights)[0])]


def run_case(args, variants, work, k, env):
    rng = case_rng(args.seed, k)
    kind = None
    if args.kinds:
        # The kinds in turn, so that a few cases cover every one of them.
        kind = args.kinds[(k - 1) % len(args.kinds)]
        v = pick_variant(rng, [w for w in variants if any(t[2] == kind for t in w.targets)])
    else:
        v = pick_variant(rng, variants)
    folder = os.path.join(work, "case%05d" % k)
    shutil.copytree(v.folder, folder, symlinks=True, ignore=shutil.ignore_patterns("output"))
    try:
        c = clone_variant(v, folder)
        m = mutate_class(rng, c, kind) if kind else make_mutation(rng, c)
        if args.list:
            return {"case": k, "variant": v.name, "mutation": m, "class": "listed", "why": ""}
        limit = args.timeout or max(30.0, 10 * v.seconds)
        outcome = run_tavro(args.tavro, folder, v.control, limit, env)
        if outcome["code"] is None:
            # A busy machine is no hang: once more with three times the time.
            shutil.rmtree(os.path.join(folder, "output"))
            outcome = run_tavro(args.tavro, folder, v.control, 3 * limit, env)
        cls, why = classify(v, m, outcome, folder)
        result = {"case": k, "variant": v.name, "mutation": m, "class": cls, "why": why,
                  "code": outcome["code"], "seconds": outcome["seconds"]}
        if args.keep and cls in FAILURE_CLASSES:
            shutil.copytree(folder, os.path.join(args.keep, "case%05d" % k), symlinks=True)
        return result
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def clone_variant(v, folder):
    c = variant(v.name, folder, v.control, v.start, v.steps)
    c.targets = v.targets
    return c


def build_variants(args, work, env):
    built = []
    for name in args.variants:
        dst = os.path.join(work, "variant_" + name)
        if name == "hua":
            v = build_hua(args.examples, dst)
        elif name == "ammer":
            v = build_ammer(args.examples, dst)
        elif name == "hua_res":
            v = build_hua_res(args.examples, dst)
        elif name == "hua_silt":
            v = build_hua_silt(args.examples, dst)
        elif name == "hua_gw":
            v = build_hua_gw(args.examples, dst)
        elif name == "hua_lake":
            v = build_hua_lake(args.examples, dst)
        elif name == "hua_res_restart":
            v = build_hua_restart(args.examples, dst, args.tavro, env, args.timeout or 600,
                                  name, build_hua_res)
        elif name == "hua_lake_restart":
            v = build_hua_restart(args.examples, dst, args.tavro, env, args.timeout or 600,
                                  name, build_hua_lake)
        else:
            v = build_hua_restart(args.examples, dst, args.tavro, env, args.timeout or 600)
        built.append(v)
    return built


def run_references(args, variants, env):
    """Each variant unchanged: it must end 0 with sound outputs, and the
    outputs of a second run must equal the first's."""
    for v in variants:
        outcome = run_tavro(args.tavro, v.folder, v.control, args.timeout or 900, env)
        if outcome["code"] != 0 or SANITIZER.search(outcome["stderr"]):
            raise RuntimeError("the unchanged variant %s ended with %s:\n%s"
                               % (v.name, outcome["code"], outcome["tail"]))
        problem = judge_outputs(v.folder)
        if problem:
            raise RuntimeError("the unchanged variant %s: %s: %s" % ((v.name,) + problem))
        if v.unbroken:
            differ = restart_differences(restart_outputs(v.folder), v.unbroken)
            if differ:
                raise RuntimeError("the unchanged variant %s does not continue the run of both "
                                   "days at once in %s" % (v.name, ", ".join(differ)))
        v.seconds = outcome["seconds"]
        v.reference = {"digests": output_digests(v.folder),
                       "warnings": {t for level, t in diag_entries(v.folder) if level == 2}}
        shutil.rmtree(os.path.join(v.folder, "output"))
        again = run_tavro(args.tavro, v.folder, v.control, args.timeout or 900, env)
        if again["code"] != 0 or output_digests(v.folder) != v.reference["digests"]:
            raise RuntimeError("the unchanged variant %s does not repeat its outputs" % v.name)
        shutil.rmtree(os.path.join(v.folder, "output"))
        print("reference %-12s %5.1f s, %d output files" % (v.name, v.seconds,
                                                           len(v.reference["digests"])), flush=True)


def report(results, args):
    counts = {c: 0 for c in ALL_CLASSES}
    for r in results:
        counts[r["class"]] = counts.get(r["class"], 0) + 1
    print()
    print("%d cases, seed %s" % (len(results), args.seed))
    for c in ALL_CLASSES:
        print("  %-11s %5d" % (c, counts[c]))
    reasons = {}
    for r in results:
        if r["class"] == "harmless":
            key = r["why"].split(":")[0]
            reasons[key] = reasons.get(key, 0) + 1
    for key in sorted(reasons):
        print("    harmless, %-24s %5d" % (key, reasons[key]))
    by_kind = {}
    for r in results:
        key = (r["variant"], r["mutation"].kind.split(":")[0])
        by_kind.setdefault(key, {}).setdefault(r["class"], 0)
        by_kind[key][r["class"]] += 1
    print("\nper variant and mutation kind:")
    for key in sorted(by_kind):
        print("  %-12s %-9s %s" % (key[0], key[1], ", ".join(
            "%s %d" % (c, n) for c, n in sorted(by_kind[key].items()))))
    for c in FAILURE_CLASSES:
        listed = [r for r in results if r["class"] == c]
        if not listed:
            continue
        print("\n%s (%d):" % (c, len(listed)))
        for r in listed:
            m = r["mutation"]
            print("  case %d, %s, %s%s\n      %s" % (r["case"], r["variant"], m.describe(),
                                                   " [%s]" % m.context if m.context else "", r["why"]))
    if args.report:
        with open(args.report, "w") as f:
            f.write("case\tvariant\tclass\tcode\tkind\tfile\tline\tbefore\tafter\twhy\n")
            for r in results:
                m = r["mutation"]
                f.write("\t".join(str(x).replace("\t", " ").replace("\n", " ") for x in (
                    r["case"], r["variant"], r["class"], r.get("code"), m.kind, m.file, m.line,
                    m.before, m.after, r["why"])) + "\n")
    return counts


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("tavro")
    p.add_argument("examples")
    p.add_argument("--cases", type=int, default=40)
    p.add_argument("--seed", default="44")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--variants", default=",".join(VARIANTS))
    p.add_argument("--kinds")
    p.add_argument("--case", type=int)
    p.add_argument("--keep")
    p.add_argument("--report")
    p.add_argument("--timeout", type=float)
    p.add_argument("--fail-on", default=DEFAULT_FAIL_ON)
    p.add_argument("--list", action="store_true")
    p.add_argument("--targets")
    args = p.parse_args(argv)
    args.tavro = os.path.abspath(args.tavro)
    args.examples = os.path.abspath(args.examples)
    args.variants = [n for n in args.variants.split(",") if n]
    for n in args.variants:
        if n not in VARIANTS:
            p.error("unknown variant %s (known: %s)" % (n, ", ".join(VARIANTS)))
    fail_on = [c for c in args.fail_on.split(",") if c]
    for c in fail_on:
        if c not in FAILURE_CLASSES:
            p.error("unknown class %s" % c)
    if args.keep:
        args.keep = os.path.abspath(args.keep)
        os.makedirs(args.keep, exist_ok=True)
    env = dict(os.environ)
    env["OMP_NUM_THREADS"] = "1"
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    with tempfile.TemporaryDirectory(prefix="tavro_mutations_") as work:
        # A copy of the program: a rebuild during a long run must not change
        # or remove the binary under it.
        private = os.path.join(work, os.path.basename(args.tavro))
        shutil.copy2(args.tavro, private)
        args.tavro = private
        variants = build_variants(args, work, env)
        if args.targets:
            wanted = set(args.targets.split(","))
            for v in variants:
                v.targets = [t for t in v.targets if t[1] in wanted]
                # A variant is drawn as often as the targets it has left.
                v.draw_weight = VARIANT_WEIGHT[v.name] * sum(t[0] for t in v.targets)
            variants = [v for v in variants if v.targets]
            if not variants:
                p.error("no variant has a target of %s" % args.targets)
        if args.kinds:
            args.kinds = [k for k in args.kinds.split(",") if k]
            for v in variants:
                v.targets = [t for t in v.targets if t[1] == "class" and t[2] in args.kinds]
            variants = [v for v in variants if v.targets]
            missing = [k for k in args.kinds if not any(t[2] == k for v in variants for t in v.targets)]
            if missing:
                p.error("no variant has the kinds %s" % ",".join(missing))
        if not args.list:
            run_references(args, variants, env)
        else:
            for v in variants:
                v.seconds = 1.0
        cases = [args.case] if args.case is not None else list(range(1, args.cases + 1))
        results = []
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = [pool.submit(run_case, args, variants, work, k, env) for k in cases]
            for n, f in enumerate(concurrent.futures.as_completed(futures), 1):
                r = f.result()
                results.append(r)
                if args.list:
                    print("case %d, %s: %s" % (r["case"], r["variant"], r["mutation"].describe()))
                elif n % 50 == 0 or len(cases) <= 60 or r["class"] in fail_on:
                    print("[%d/%d %.0f s] case %d %s: %s" % (
                        n, len(cases), time.monotonic() - started, r["case"], r["class"],
                        clip(r["why"], 100)), flush=True)
        if args.list:
            return 0
        results.sort(key=lambda r: r["case"])
        counts = report(results, args)
    failed = [c for c in fail_on if counts.get(c)]
    if failed:
        print("\nFAIL: %s" % ", ".join("%d %s" % (counts[c], c) for c in failed))
        return 1
    print("\nno case of: %s" % ", ".join(fail_on))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
