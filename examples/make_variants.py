#!/usr/bin/env python3
"""Writes the module variants of the Huagrahuma example from its control file.

usage: python3 examples/make_variants.py [--check]

Each variant is huagrahuma/huagrahuma.ctl with a few sections switched on
and the grids they need (written beside it, made here from dem.asc and
subbasins.asc); everything else, the soil, the channels and the station
files, is the shipped example's. What each one shows, and which of its data
are invented, is in examples/README.md ("Module variants"). Every variant
writes into its own folder output/<variant>/ and adds the table the balance
check needs: "real_transpiration0", the soil model's evapotranspiration
summed since the start, as a standard grid with a statistics table
(etr_sum.stat) instead of a variable grid.

  huagrahuma_reservoir.ctl  a reservoir at the outlet with a rule table, an
                            abstraction from it, irrigation from
                            groundwater and from the reservoir, and a
                            tracer in the rain
  huagrahuma_lake.ctl       a lake of six cells at the outlet
  huagrahuma_surface.ctl    surface routing and silting-up of tilled fields,
                            over the elevation model with its pits filled
                            towards the rivers (dem_filled.asc)
  huagrahuma_aquifer.ctl    groundwater flow in an aquifer below the soil,
                            exchanging water with the rivers, from the
                            state that huagrahuma_aquifer_spinup.ctl leaves

Edit this script, not the variants, and run it again after huagrahuma.ctl
changed: the variants then carry the example's new settings. With --check
nothing is written and the exit code is 1 when a shipped file differs from
what the script would write (the test examples_variants_current).
"""
import heapq
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BASIN = os.path.join(HERE, "huagrahuma")
NODATA = "-9999"


class grid:
    """An ASCII grid: its six header lines and its rows of value texts."""

    def __init__(self, head, rows):
        self.head, self.rows = head, rows

    @staticmethod
    def read(name):
        lines = open(os.path.join(BASIN, name)).read().splitlines()
        return grid(lines[:6], [line.split() for line in lines[6:] if line.strip()])

    def like(self, value_of):
        """A grid of the same measures: value_of(row, column) for every cell of
        the catchment (a text), nodata outside."""
        return grid(self.head, [[value_of(r, c) if v != NODATA else NODATA
                                 for c, v in enumerate(row)] for r, row in enumerate(self.rows)])

    def cells(self):
        return [(r, c) for r, row in enumerate(self.rows) for c, v in enumerate(row) if v != NODATA]

    def text(self):
        return "\n".join(self.head + [" ".join(row) for row in self.rows]) + "\n"


def replace_once(text, old, new):
    if text.count(old) != 1:
        raise SystemExit("make_variants.py: huagrahuma.ctl holds %d times, not once:\n%s"
                         % (text.count(old), old))
    return text.replace(old, new)


def sub_once(text, pattern, new):
    text, n = re.subn(pattern, new, text, count=2)
    if n != 1:
        raise SystemExit("make_variants.py: huagrahuma.ctl matches %d times, not once: %s"
                         % (n, pattern))
    return text


def switch_section(text, name, body):
    """The section [name] whose module header says off (two lines) replaced by
    the header line and the body given."""
    return sub_once(text, r"\[%s\]\n0 [^\n]*\n60 [^\n]*\n" % re.escape(name),
                    "[%s]\n%s" % (name, body))


def add_standard_grids(text, lines):
    """The lines appended to "[standard_grids]", its count raised."""
    count = int(re.search(r"\[standard_grids\]\n(\d+)", text).group(1))
    text = sub_once(text, r"\[standard_grids\]\n%d(\s)" % count,
                    "[standard_grids]\n%d\\1" % (count + len(lines)))
    return replace_once(text, "\n\n[variable_grids]",
                        "\n" + "\n".join(lines) + "\n\n[variable_grids]")


def common(text, name, header):
    """Every variant: its header, its output folder, and the soil model's
    evapotranspiration since the start as a standard grid with a table."""
    start = text.index("\n[output_interval]")
    text = header.strip("\n") + "\n" + text[start:]
    text = replace_once(text, "DefaultOutputDirectory = output/",
                        "DefaultOutputDirectory = output/%s/" % name)
    count = int(re.search(r"\[variable_grids\]\n(?:#[^\n]*\n)*(\d+)", text).group(1))
    text = sub_once(text, r"\n%d(\s+grids: name)" % count, "\n%d\\1" % (count - 1))
    text = sub_once(text, r"real_transpiration0\.asc  real_transpiration0  0  0\n[^\n]*\n[^\n]*\n",
                    "")
    return add_standard_grids(text, [
        "real_transpiration0.asc  real_transpiration0  fillcode = 0  readcode = 0  "
        "defaultValue = 0  writecode = 0  statfile = etr_sum.stat  statcode = 2001"])


def header(name, what, run=None):
    """The comment at the head of a variant's control file; run: how to run
    it from its folder (default: the program on it, its output folder made
    first)."""
    run = run or ("the outputs go to\n# output/%s/, which must exist. Run it from this folder:\n"
                  "#   mkdir -p output/%s && ../../build/bin/tavro huagrahuma_%s.ctl\n"
                  % (name, name, name))
    return ("# Huagrahuma, variant %s: %s\n"
            "# Written by examples/make_variants.py from huagrahuma.ctl: edit that\n"
            "# script, not this file. The invented data are described in\n"
            "# examples/README.md (\"Module variants\"); %s"
            "# and check its balance with\n"
            "#   python3 ../check_balance.py huagrahuma_%s.ctl\n"
            % (name, what, run, name))


def tracer_in_the_rain(text):
    """One conservative tracer, chloride at 1 mg/l in the rain and none in the
    soil at the start; its stack in the soil is written at the run end."""
    text = replace_once(text, "[substance_transport]\n0       no tracers\n",
                        "[substance_transport]\n"
                        "1       one tracer: chloride at 1 mg/l in the rain, none in the soil at the start\n"
                        "Cl non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l "
                        "soilini = 0 gwini = 0 statcode = 2001 gridcode = 3 path = t_ statext = tab "
                        "gridext = stk\n")
    return add_standard_grids(text, [
        "tracer_in_rain.asc  concflux_tracer_1_input  fillcode = 0  readcode = 0  "
        "defaultValue = 1  writecode = 0"])


# --- reservoir, rule table, abstraction, irrigation -------------------------

RESERVOIR_RULES = [(0, 0), (50000, 0.05), (200000, 0.3), (500000, 2)]  # m3 -> m3/s


def irrigation_codes(subbasins, dem):
    """Code 1 (groundwater) on the 200 lowest cells of subbasin 1, code 2 (river
    water, here the reservoir's) on the 150 lowest cells of subbasin 3, code 3
    (no irrigation) elsewhere."""
    def lowest(code, n):
        cells = [(float(dem.rows[r][c]), r, c) for r, c in subbasins.cells()
                 if subbasins.rows[r][c] == code]
        return {(r, c) for _, r, c in sorted(cells)[:n]}
    pump, ditch = lowest("1", 200), lowest("3", 150)
    return subbasins.like(lambda r, c: "1" if (r, c) in pump else "2" if (r, c) in ditch else "3")


def reservoir(text, subbasins, dem):
    text = common(text, "reservoir", header(
        "reservoir", "a reservoir at the outlet of subbasin 3 releasing by a rule\n"
        "# table, an abstraction from it, irrigation of fields in subbasin 1 from\n"
        "# groundwater and in subbasin 3 from the reservoir, and a tracer in the rain\n"
        "# (all illustrative)."))
    text = switch_section(text, "irrigation",
                          "1       flow control: on\n"
                          "60      time step, minutes\n"
                          "irrig_gw.stat 2001   irrigation water from groundwater per subbasin, mm\n"
                          "irrig_sw.stat 2001   irrigation water from rivers and reservoirs, mm\n"
                          "\n"
                          "[irrigation_table]\n"
                          "# illustrative rules: code, name, method (1 dates, 2 schedule), origin\n"
                          "# (1 groundwater, 2 river or reservoir), psi_dry, psi_wet, dates or schedule\n"
                          "3\n"
                          "1 pump 2 1 2.5 0.5 starting from 01 02 with 4 mm 35 times every 3 days\n"
                          "2 ditch 2 2 2.5 0.5 starting from 01 02 with 6 mm 35 times every 3 days\n"
                          "3 none 1 1 2.5 0.5 0\n")
    text = add_standard_grids(text, [
        "irrigation_codes.asc  irrigation_codes  fillcode = 0  writecode = 0"])
    text = tracer_in_the_rain(text)
    text = sub_once(text, r"(\nOL 2 \([^\n]*\)\n)",
                    "\\1SP 1 (file = sp1.txt V0 = 1e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60)\n"
                    "AL 1 (mode = extern al1.txt 0 0.0005 0.02 m3s)\n")
    rules = ("[abstraction_rule_reservoir_1]\n"
             "# rows and day columns; volume (m3) and release (m3/s), one column for the year\n"
             "%d 1\n" % len(RESERVOIR_RULES) + "".join("%g %g\n" % r for r in RESERVOIR_RULES))
    text = replace_once(text, "\n\n[precipitation]\n", "\n\n" + rules + "\n[precipitation]\n")
    return text, {"irrigation_codes.asc": irrigation_codes(subbasins, dem)}


# --- lake -------------------------------------------------------------------

LAKE_CELLS = 6       # the lowest cells of subbasin 3
LAKE_DEPTH = 0.5     # m: the lake's surface above its highest bottom cell
LAKE_V0 = 2000       # m3 at the start
# m3 -> m3/s. The lake holds about 12,000 m3 up to the surface of its
# cells' maximum ponding (W_V_Table_05.dat); the release passes the largest
# inflows (about 2 m3/s) before it is full, since water above that surface
# would spill from the cells as direct runoff and come back through the
# channel.
LAKE_RULES = [(0, 0), (5000, 0.5), (10000, 3), (12000, 10)]


def lake_grids(subbasins, dem):
    """Lake 5 on the six lowest cells of subbasin 3; the maximum ponding (m) of
    every lake cell reaches one surface 0.5 m above the highest of them, 0.01
    m on every other cell."""
    cells = sorted((float(dem.rows[r][c]), r, c) for r, c in subbasins.cells()
                   if subbasins.rows[r][c] == "3")[:LAKE_CELLS]
    top = max(z for z, _, _ in cells) + LAKE_DEPTH
    depth = {(r, c): "%.3f" % (top - z) for z, r, c in cells}
    return (subbasins.like(lambda r, c: "5" if (r, c) in depth else NODATA),
            subbasins.like(lambda r, c: depth.get((r, c), "0.01")))


def lake(text, subbasins, dem):
    text = common(text, "lake", header(
        "lake", "a lake of six cells at the outlet of subbasin 3, held\n"
        "# as ponding water on its cells and released by a rule table (illustrative)."))
    text = sub_once(text, r"\n0(\s+pond parameter: )off", "\n1\\1on: the lake holds its water as ponding")
    # The lakes' water is ponding: a restart (readgrid 1, "[lake_model]"
    # readgrids 1) reads it with the rest of the soil state.
    text = sub_once(text, r"(\npond\.asc +name of the POND-Grids\n)0 +write code\n",
                    "\\g<1>3                 write code: the state at the run end, which "
                    "readgrid 1 reads\n")
    text = add_standard_grids(text, [
        "lake_codes.asc  lake_codes  fillcode = 0  writecode = 0",
        "max_ponding.asc  max_ponding_storage  fillcode = 0  writecode = 0"])
    text = sub_once(text, r"(\nOL 2 \([^\n]*\)\n)",
                    "\\1SP 5 (file = lake5.txt V0 = %g C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60)\n"
                    % LAKE_V0)
    rules = ("[abstraction_rule_reservoir_5]\n"
             "# rows and day columns; volume (m3) and release (m3/s), one column for the year\n"
             "%d 1\n" % len(LAKE_RULES) + "".join("%g %g\n" % r for r in LAKE_RULES))
    text = replace_once(text, "\n\n[precipitation]\n",
                        "\n\n" + rules + "\n[lake_model]\n"
                        "1       flow control: on\n"
                        "1       initialization method: the grids as they are\n"
                        "0.08    albedo of the water surface\n"
                        "0.001   roughness length of the water surface, m\n"
                        "0       readgrids: cold start (1: from the stored state)\n"
                        "\n[precipitation]\n")
    codes, depth = lake_grids(subbasins, dem)
    return text, {"lake_codes.asc": codes, "max_ponding.asc": depth}


# --- surface routing, silting-up, tracer ----------------------------------------

RIVER_CELLS_UPSTREAM = 400   # cells (0.25 km2) a river cell drains at least
RIVER_DEPTH, RIVER_WIDTH = "0.3", "2"  # m


NEIGHBOURS = [(dr, dc) for dr in (-1, 0, 1) for dc in (-1, 0, 1) if dr or dc]
FILL_STEP = 0.001   # m: a filled cell lies this much above the cell it drains to


def filled_elevations(cells, z, seeds):
    """The elevations z (a dict by cell) with every pit filled (priority
    flood): from the seed cells, lowest first, each cell is reached from its
    lowest reached neighbour and raised to FILL_STEP above it when it lies
    lower, so that every cell has a path of falling elevations to a seed."""
    inside = set(cells)
    edge = [(z[k], k) for k in seeds]
    heapq.heapify(edge)
    filled = {}
    while edge:
        height, cell = heapq.heappop(edge)
        if cell in filled:
            continue
        filled[cell] = height
        for dr, dc in NEIGHBOURS:
            n = (cell[0] + dr, cell[1] + dc)
            if n in inside and n not in filled:
                heapq.heappush(edge, (max(z[n], height + FILL_STEP), n))
    return filled


def river_cells(subbasins, dem, upstream=RIVER_CELLS_UPSTREAM):
    """The cells that drain at least upstream catchment cells (their own
    included): the elevation model's pits filled from the catchment's
    edge inward, then every cell draining to its steepest lower neighbour
    (D8, the drop divided by the distance between the centres)."""
    cells = subbasins.cells()
    inside = set(cells)
    z = {(r, c): float(dem.rows[r][c]) for r, c in cells}
    filled = filled_elevations(cells, z, [k for k in cells if any(
        (k[0] + dr, k[1] + dc) not in inside for dr, dc in NEIGHBOURS)])
    below = {}
    for r, c in cells:
        best, target = 0.0, None
        for dr, dc in NEIGHBOURS:
            n = (r + dr, c + dc)
            if n in inside:
                slope = (filled[(r, c)] - filled[n]) / (2 ** 0.5 if dr and dc else 1.0)
                if slope > best:
                    best, target = slope, n
        below[(r, c)] = target
    drained = {cell: 1 for cell in cells}
    for cell in sorted(cells, key=lambda k: -filled[k]):
        if below[cell]:
            drained[below[cell]] += drained[cell]
    return {cell for cell, n in drained.items() if n >= upstream}


def drained_to_rivers(subbasins, dem, rivers):
    """The elevation model with the pits of the catchment filled from its
    river cells (filled_elevations seeded with them), so that surface water
    that follows the terrain reaches a river from every cell; the river cells
    and the cells outside the catchment keep their elevation."""
    cells = subbasins.cells()
    z = {(r, c): float(dem.rows[r][c]) for r, c in cells}
    filled = filled_elevations(cells, z, sorted(rivers))
    return grid(dem.head, [["%.3f" % filled[(r, c)] if (r, c) in filled else v
                            for c, v in enumerate(row)] for r, row in enumerate(dem.rows)])


def surface(text, subbasins, dem):
    text = common(text, "surface", header(
        "surface", "surface routing of the direct runoff to the rivers over\n"
        "# the elevation model with its pits filled (dem_filled.asc) and silting-up\n"
        "# of tilled potato fields (subbasin 2), all illustrative."))
    rivers = river_cells(subbasins, dem)
    # Surface routing follows the terrain (method 1), which cannot lead water
    # out of a pit: the variant's elevation model has its pits filled.
    text = sub_once(text, r"\[elevation_model\]\ndem\.asc [^\n]*\n",
                    "[elevation_model]\ndem_filled.asc    metres above sea level, the pits "
                    "filled towards the rivers (examples/make_variants.py)\n")
    text = add_standard_grids(text, [
        "river_depth.asc  river_depth  fillcode = 0  writecode = 0",
        "river_width.asc  river_width  fillcode = 0  writecode = 0",
        "subbasins.asc  river_links  fillcode = 0  writecode = 0",
        "surface_storage.asc  SurfStorSiltingUp  fillcode = 0  readcode = 0  defaultValue = 0  "
        "writecode = 203"])
    # Subbasin 2 tilled: the land-use grid of the variant.
    text = sub_once(text, r"\nlanduse\.asc  landuse ", "\nlanduse_fields.asc  landuse ")
    text = sub_once(text, r"\[landuse_table\]\n1(\s)", "[landuse_table]\n2\\1")
    text = replace_once(text, "\n\n[soil_table]",
                        "\n2 potato method = VariableDayCount {\n"
                        "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.2;\n"
                        "  SoilTillage = 4 190;\n"
                        "  JulDays   = 1    4    60   120  190  366;\n"
                        "  Albedo    = 0.20 0.20 0.20 0.20 0.20 0.20;\n"
                        "  rsc       = 150  250  80   80   250  150;\n"
                        "  LAI       = 2.0  0.1  2.5  3.5  0.1  2.0;\n"
                        "  Z0        = 0.03 0.01 0.05 0.06 0.01 0.03;\n"
                        "  VCF       = 0.60 0.05 0.70 0.90 0.05 0.60;\n"
                        "  RootDepth = 0.3  0.1  0.3  0.4  0.1  0.3;\n"
                        "  SR_ResidCovrg = 0.1 0.1 0.1 0.1 0.1 0.1;\n"
                        "  AltDep    = 0    0    0    0    0    0;\n"
                        "}\n\n[soil_table]")
    text = sub_once(text, r"(\n  method = MultipleHorizons;\n)",
                    "\\1  GrainSizeDist = 0.3 0.5 0.2 0 0 0 0;\n")
    text = switch_section(text, "SiltingUpModel",
                          "1       flow control: on\n"
                          "60      time step, minutes\n"
                          "2       method: the capacity formula with the parameters A to H below\n"
                          "siltingup_disposition.stat 2001   SDISP: decay coefficient of the capacity\n"
                          "siltingup_qd.stat 2001   QDSU: direct runoff of the silting-up model, mm\n"
                          "siltingup_disposition.asc   disposition grid\n"
                          "0       its writecode\n"
                          "rain_pause.asc   time since the last rain, days\n"
                          "0       its writecode\n"
                          "kinetic_energy.asc   kinetic energy of the rain on the bare soil (J/m2) since the"
                          " last rain pause as long as the minimum below\n"
                          "0       its writecode\n"
                          "tillage_days.asc   days since the last tillage\n"
                          "0       its writecode\n"
                          "siltingup_qd.asc   QDSU grid\n"
                          "0       its writecode\n"
                          "1 2 3   subbasin codes\n"
                          "0.5 0.5 0.5   minimum rain pause that restarts the energy sum, days\n"
                          "0       readgrid: cold start\n"
                          "10      A: initial infiltration capacity I_0, mm/h (illustrative, as B and E)\n"
                          "2.2     B: final capacity I_inf = B d^C (100 sand)^D, about 1 mm/h here\n"
                          "0.52    C\n"
                          "-0.64   D\n"
                          "0.12    E: decay C_v = E (100 sand)^F d^G TSBB^H\n"
                          "-1.03   F\n"
                          "0.7     G\n"
                          "-0.19   H\n")
    text = switch_section(text, "SurfaceRoutingModel",
                          "1       flow control: on\n"
                          "60      time step, minutes\n"
                          "1       method for flowpath-calculation: terrain, several directions\n"
                          "surface_qd.stat 2001   QDSR: direct runoff at the subbasin outlets, mm\n"
                          "surface_qi.stat 2001   QISR: interflow, mm\n"
                          "surface_qb.stat 2001   QBSR: baseflow, mm\n"
                          "surface_qg.stat 2001   QGSR: their sum, handed to discharge routing, mm\n"
                          "surface_velocity.stk   velocity stack\n"
                          "0       its writecode\n"
                          "surface_fluxes.stk     fluxes stack\n"
                          "0       its writecode\n"
                          "0.001   maximum iteration error for A_NL, m\n"
                          "10      maximum iteration steps for A_NL\n"
                          "0.0001  maximum iteration error for velocity, m/s\n"
                          "20      maximum iteration steps for velocity\n"
                          "60      minimum sub time step, s\n"
                          "600     maximum sub time step, s\n"
                          "0.05    minimum flow depth for crop roughness, m\n"
                          "1       concentration factor\n"
                          "0       readgrid: cold start\n"
                          "surface_storage.stat 2001   water on the cells, mm\n"
                          "storage.ftz   name of the storage content file\n")
    fields = subbasins.like(lambda r, c: "2" if subbasins.rows[r][c] == "2" else "1")
    return text, {
        "river_depth.asc": subbasins.like(lambda r, c: RIVER_DEPTH if (r, c) in rivers else "0"),
        "river_width.asc": subbasins.like(lambda r, c: RIVER_WIDTH if (r, c) in rivers else "0"),
        "landuse_fields.asc": fields,
        "dem_filled.asc": drained_to_rivers(subbasins, dem, rivers)}


# --- groundwater flow -----------------------------------------------------------

# Layer 1 is the soil column (its thickness is the soil profile's, whatever
# the grid says); layer 2 the weathered, fractured volcanic rock below it.
# All values illustrative; examples/README.md ("Aquifer") gives the reasons
# and what other values did.
#
# The solver takes layer 1's storage coefficient for a layer whose head lies
# below its top, and the soil model sets layer 1's to the drainable pore
# space of the horizon holding its water table (saturated water content less
# that at field capacity, 3.45 m of suction). So that the rock stores the
# same water per metre of head whether it is confined or not, and the
# balance check can weigh its heads with one coefficient, the variant's
# profile is one horizon and both layers take its drainable pore space. The
# horizon is the example's upper one, the Andosol's topsoil, over the whole
# depth: the lower one's conductivity (9e-7 m/s) refused a third of the rain
# at the surface.
SOIL_HORIZON = 0
# Layer 1's k is the soil's lateral conductivity (root mats and the porous
# topsoil let water flow along the slope faster than down); layer 2's makes
# the rock a poor conductor: its water leaves mostly up into the soil of the
# valleys, and under the dry crests it drains only slowly.
AQUIFER = {1: {"thickness": 1.6, "k": 1e-4},
           2: {"thickness": 2, "k": 5e-8}}
# 1/s between the soil and the rock: a bed of 1 m at 3e-7 m/s, the clayey
# saprolite between an Andosol and the fractured rock, through which the
# rock fills in wet weather and gives back in dry weather.
AQUIFER_LEAKANCE = 3e-7
# The variant's own river cells: those that drain at least 2.5 ha, the
# channels and wet valley floors a páramo's dense network drains its
# valleys through (the surface variant's 0.25 km2 leaves its valleys
# saturated). 1 m wide, 0.3 m deep, a bed of 0.5 m at 5e-5 m/s (1/s).
AQUIFER_RIVER_CELLS = 40
AQUIFER_RIVER_WIDTH = "1"
RIVER_KOLMATION = 1e-4
FIELD_CAPACITY_SUCTION = 3.45   # m, as the soil model takes it
# The state the run starts from: the spin-up (huagrahuma_aquifer_spinup.ctl
# over the whole record, repeated by examples/huagrahuma_spinup.py) writes it
# there.
AQUIFER_STATE = "spinup_aquifer/"


def one_horizon(text, horizon):
    """The soil profile of huagrahuma.ctl's one soil type as one horizon of
    the parameters of its horizon number horizon (0 the uppermost, -1 the
    lowest) over the same depth and number of layers; returns the text, that
    horizon's drainable pore space (van Genuchten, theta_sat - theta at
    FIELD_CAPACITY_SUCTION) and the profile's depth (m)."""
    match = re.search(r"\n  method = MultipleHorizons;\n((?:  \w+ = [^;\n]*;\n)+)\}", text)
    if not match or text.count("method = MultipleHorizons") != 1:
        raise SystemExit("make_variants.py: huagrahuma.ctl has not one MultipleHorizons entry")
    keys = {}
    for line in match.group(1).splitlines():
        key, values = line.strip().rstrip(";").split(" = ")
        keys[key] = values.split()
    horizons = len(keys["layers"])
    layers = sum(int(n) for n in keys["layers"])
    depth = sum(int(n) * float(d) for n, d in zip(keys["layers"], keys["thickness"]))
    lines = []
    for key, values in keys.items():
        if key == "layers":
            values = [str(layers)]
        elif key == "thickness":
            values = ["%.10g" % (depth / layers)]
        elif len(values) == horizons:
            values = [values[horizon]]
        lines.append("  %s = %s;\n" % (key, " ".join(values)))
    text = text[:match.start(1)] + "".join(lines) + text[match.end(1):]
    sat, res = float(keys["theta_sat"][horizon]), float(keys["theta_res"][horizon])
    alpha, n = float(keys["alpha"][horizon]), float(keys["Par_n"][horizon])
    field = res + (sat - res) / (1 + (alpha * FIELD_CAPACITY_SUCTION) ** n) ** (1 - 1 / n)
    return text, sat - field, depth


def binary_names(text):
    """Every grid the run may write named .bin instead of .asc: the variant
    writes binary double grids, and a name ending in .asc promises an ASCII
    grid. These are the soil model's grids, the standard grids not read from
    a file, the variable grids and the input variables' result grids; the
    grids read from the basin's files keep their names."""
    for pattern in (r"\n(\w+)\.asc(\s+name of )",
                    r"\n(\w+)\.asc(  \w+  fillcode = 0  readcode = 0 )",
                    r"\n(\w+)\.asc(  \w+  0  0\n)",
                    r"\n(\w+)\.asc(\s+result grid )"):
        text = re.sub(pattern, "\n\\1.bin\\2", text)
    return text


def aquifer(text, subbasins, dem):
    what = ("groundwater flow in the soil and in the weathered volcanic\n"
            "# rock below it, exchanging water with the soil, and exfiltration from the\n"
            "# soil into the rivers (the rock and the rivers are illustrative).")
    run = ("the run starts from\n# the state that huagrahuma_aquifer_spinup.ctl leaves in %s and\n"
           "# writes into output/aquifer/. Run both from this folder with\n"
           "#   python3 ../huagrahuma_spinup.py --variant aquifer\n" % AQUIFER_STATE)
    text = common(text, "aquifer", header("aquifer", what, run))
    # Binary double grids: the balance check compares the aquifer's heads at
    # the start and the end, which six digits of an ASCII grid (1 cm at
    # 3,600 m) would blur.
    text = replace_once(text, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    text, storage, depth = one_horizon(text, SOIL_HORIZON)
    lines = []
    for k, layer in AQUIFER.items():
        for name, value in (("aquifer_thickness_%d", layer["thickness"]),
                            ("gw_k_x_%d", layer["k"]), ("gw_k_y_%d", layer["k"]),
                            ("gw_storage_coeff_%d", storage),
                            ("gw_boundary_fix_h_%d", -9999), ("gw_boundary_fix_q_%d", -9999)):
            grid_name = name % k
            lines.append("%s.asc  %s  fillcode = 0  readcode = 0  defaultValue = %.10g  "
                         "writecode = 0" % (grid_name, grid_name, value))
    lines.append("gw_kolmation_1.asc  gw_kolmation_1  fillcode = 0  readcode = 0  "
                 "defaultValue = %g  writecode = 0" % AQUIFER_LEAKANCE)
    # The variant's rivers, their bed's leakage coefficient.
    lines += ["river_depth_aquifer.asc  river_depth  fillcode = 0  writecode = 0",
              "river_width_aquifer.asc  river_width  fillcode = 0  writecode = 0",
              "subbasins.asc  river_links  fillcode = 0  writecode = 0",
              "kolmation.asc  kolmation  fillcode = 0  readcode = 0  defaultValue = %g  "
              "writecode = 0" % RIVER_KOLMATION]
    text = add_standard_grids(text, lines)
    body = ("1       flow control: on\n"
            "60      time step, minutes\n"
            "1       method (no effect)\n"
            "100     maxiter: relaxation sweeps per layer and sub-step at most\n"
            "1e-6    maxerror_allowed, m\n"
            "1       alpha: fully implicit\n"
            "0       sor-parameter: adaptive\n"
            "1       grid read parameter: the heads of the spin-up's end, aquifer_head_<layer>.bin and _old\n"
            "2       number of layers\n"
            "0 0     control_row/column for control point fluxes: none\n"
            "gw_control_point.txt   name of the control point file (not written)\n"
            "0       Use-Pond-Flag: no ponds\n")
    for k in AQUIFER:
        body += ("aquifer_head_%d.bin   name of grid with hydraulic heads in layer %d\n"
                 "3       Writegrid (hydraulic heads): at the run end\n"
                 "aquifer_qx_%d.bin   name of grid with x-transmissivities (the flow grid)\n"
                 "0       Writegrid x-transmissivities\n"
                 "aquifer_qy_%d.bin   name of grid with y-transmissivities (the flow grid)\n"
                 "0       Writegrid y-transmissivities\n"
                 "aquifer_balance_%d.bin   name of grid with balances\n"
                 "0       Writegrid balances\n" % (k, k, k, k, k))
    text = switch_section(text, "groundwater_flow", body)
    # The exchange with the rivers: the soil's water above their bed leaves
    # as exfiltration, the soil's baseflow; páramo streams gain along their
    # whole length, so no channel water enters the soil (interaction 1).
    text = sub_once(text, r"\n0(\s+surface water interaction): off",
                    "\n1\\1: exfiltration into the rivers")
    text = sub_once(text, r"\nsoil_gwin\.stat 0 ", "\nsoil_gwin.stat 2001 ")
    text = sub_once(text, r"\nsoil_gwex\.stat 0 ", "\nsoil_gwex.stat 2001 ")
    text = binary_names(text)
    # The spin-up: the cold start (the soil's water table mid-profile, both
    # layers' heads at that table) over the whole record, its state at the
    # end in AQUIFER_STATE; examples/huagrahuma_spinup.py repeats it from
    # that state.
    spinup = replace_once(text, "DefaultOutputDirectory = output/aquifer/",
                          "DefaultOutputDirectory = " + AQUIFER_STATE)
    spinup = sub_once(spinup, r"\n1(\s+grid read parameter):[^\n]*",
                      "\n0\\1: the heads of both layers start at the soil's water table")
    spinup = spinup[spinup.index("\n[output_interval]") + 1:]
    spinup = header("aquifer", what, (
        "this is the spin-up\n# of the state huagrahuma_aquifer.ctl starts from: the cold start over\n"
        "# the whole record, writing into %s. Run both from this folder with\n"
        "#   python3 ../huagrahuma_spinup.py --variant aquifer\n" % AQUIFER_STATE)) + "\n" + spinup
    # The run from that state.
    text = replace_once(text, "DefaultOutputDirectory = output/aquifer/",
                        "DefaultOutputDirectory = output/aquifer/\nInitialStateDirectory = "
                        + AQUIFER_STATE)
    text = sub_once(text, r"\n0(\s+read control parameter for storage grids)[^\n]*",
                    "\n1\\1: the state in " + AQUIFER_STATE)
    rivers = river_cells(subbasins, dem, AQUIFER_RIVER_CELLS)
    return text, {
        "huagrahuma_aquifer_spinup.ctl": spinup,
        "river_depth_aquifer.asc": subbasins.like(lambda r, c: RIVER_DEPTH if (r, c) in rivers else "0"),
        "river_width_aquifer.asc": subbasins.like(
            lambda r, c: AQUIFER_RIVER_WIDTH if (r, c) in rivers else "0")}


VARIANTS = {
    "reservoir": reservoir,
    "lake": lake,
    "surface": surface,
    "aquifer": aquifer,
}


def main(argv):
    check = "--check" in argv
    source = open(os.path.join(BASIN, "huagrahuma.ctl")).read()
    subbasins, dem = grid.read("subbasins.asc"), grid.read("dem.asc")
    files = {}
    for name, make in VARIANTS.items():
        text, grids = make(source, subbasins, dem)
        files["huagrahuma_%s.ctl" % name] = text
        for grid_name, g in grids.items():
            files[grid_name] = g if isinstance(g, str) else g.text()
    stale = []
    for name, content in files.items():
        path = os.path.join(BASIN, name)
        old = open(path).read() if os.path.exists(path) else None
        if old == content:
            continue
        if check:
            stale.append(name)
        else:
            open(path, "w").write(content)
            print("wrote huagrahuma/%s" % name)
    for name in stale:
        print("FAIL: huagrahuma/%s is not what examples/make_variants.py writes: run it" % name)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
