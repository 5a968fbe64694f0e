#!/usr/bin/env python3
"""Recomputes the water balance of a run from the files it wrote.

usage: python3 examples/check_balance.py CONTROL_FILE [--quiet]

CONTROL_FILE is the control file of a finished run, named as the run named
it (its folder is the folder the run started in). The script finds the
run's output folder ("DefaultOutputDirectory") and checks every closure
whose files the run wrote, each against the written precision of the files
it reads: a sum of N values written with d decimals may be off by
N * 0.5 * 10^-d, a value written with six significant digits by 5e-6 of
itself. It prints each closure with its residual and that bound, and the
exit code is 1 when a residual exceeds its bound or when no closure could
be checked. The closures (mm are means over a subbasin, m3 volumes):

soil   per subbasin (with surface routing or groundwater flow, which move
       water across subbasin borders, over the catchment: the subbasins
       weighted by their area shares), from the end of the first hour to the
       end of the run (the tables start after the first hour):
         P + I - ET - Q = dS
       P  precipitation: the run's sum ("precipitation.sum", the mean of
          the subbasin's cells weighted by "RelCellArea", six digits) less
          the first hour's (precipitation.stat);
       I  irrigation with river or reservoir water (irrigation on; water
          pumped from groundwater stays in the soil column: the soil
          model's baseflow table is net of it);
       ET the soil model's evapotranspiration: the table of the standard
          grid "real_transpiration0", which nothing resets in a run
          without the evapotranspiration model, so it holds the sum since
          the start (the variants write it as etr_sum.stat);
       Q  the runoff the soil model hands on (its Qg table), or, with
          surface routing, the surface routing's total runoff;
       dS the change of the soil water (SB_2 table, mm over the profile),
          of the ponding water (POND table, with ponding on), of the water
          in the runoff storages (q m / (1 - m) of each linear storage's
          outflow q with m = exp(-step / k), at the end from the storage
          content file, after the first hour from the outflow tables), of
          the surface storage (surface routing: its table), and, with a
          lake, plus the lake's inflow less its outflow, irrigation and
          abstraction (the lake holds its water on its cells as ponding;
          the soil tables are written before routing runs in the same
          hour, so the lake's terms count from the first to the last hour
          but one).
reservoir files (an "SP" element's file), every row:
       V - V_before = Qin - Qout - Irrig - Abstr, for a lake (an element
       whose rows have an area) + PREC + QGW - ETR: its terms are what the
       water on its cells did in the step (the rain on them, the exchange
       with their soil, their evaporation), on every cell that held water
       at some time of the step. Water above the lake's surface (the cells'
       maximum ponding) stays the lake's, on its cells.
abstraction files of "AL" elements taking from a reservoir, every row:
       the file's m3/s times the step is the reservoir row's Abstr.
irrigation from a reservoir, every row: the reservoir's Irrig is the
       surface-water irrigation table of its subbasin times its area.
groundwater flow (instead of the soil closure): over the catchment from
       the start, P + river infiltration - ET - Q = the change of the soil
       water (at the start from the run log modell_0.log), of the runoff
       storages (at the start empty, or, for a run started from a stored
       state, from the storage content file in "InitialStateDirectory") and
       of the aquifer layers below the soil (storage coefficient times the
       change of their heads, read at the start from the files the run read
       them from). The solver takes layer 1's
       coefficient, which the soil model sets to the drainable pore space
       of the horizon holding its water table, for a layer whose head lies
       below its top: the closure holds only where that equals the layer's
       own coefficient (the aquifer variant sees to it). The soil runs
       before the groundwater model in every step, so it takes what the
       groundwater model moved in layer 1 one step later: the exchange of
       the last step is still on its way at the end (the soil model's
       grid "baseflow", DELTAGW, in m/s: positive what the soil will give,
       negative what it will take), and at the start what a stored state
       held. It counts as a store; the run must write that grid at its end
       (write code 3).
plausibility, judged like the closures (no residual: a rule that holds
       or not):
       standing water (surface routing on): at the run's end no cell that
          is neither a river cell ("river_depth" and "river_width" above 0)
          nor a lake cell ("lake_codes") holds more than 1 m of water (the
          standard grid "SurfStorSiltingUp", mm, which the run must write
          at its end; the run's largest values, a ".max" grid, are
          printed when written);
       heads (groundwater flow on): at the run's end the heads of every
          layer below the soil lie above the ground (the elevation model)
          in at most 5 % of the catchment's cells, and only where the soil
          is saturated (its water table, the soil model's GWSTAND grid
          written at the end, within 5 cm of the surface) or a river runs
          ("river_depth" and "river_width" above 0); a run that read its
          heads from files (a spun-up state) moves no cell's head of any
          layer, the soil's water table (layer 1) included, by more than
          0.2 m.
tracer, a conservative one, per subbasin from the start (the soil holds
       none then), printed, not judged: what the infiltrating water brought
       (at the input concentration, with irrigation at the irrigation
       model's mixed concentration of rain and irrigation water) plus what
       the silting-up runoff brought, the tracer stack at the run end, and
       the runoff (Qg) times the soil's tracer table. That table is no
       flow-weighted concentration of what leaves (for a non-evaporating
       tracer it averages the amounts in the cells' groundwater layer over
       the area), so the tracer's mass cannot be closed from the files; the
       test soil_examples.TracerInTheRainClosesItsMass closes it inside the
       program. Not with surface routing or ponding at all.
"""
import copy
import math
import os
import re
import struct
import sys


# --- reading ---------------------------------------------------------------

def decimals(text):
    """Decimals of a number written in fixed notation (0 for an integer)."""
    return len(text.split(".")[1]) if "." in text and "e" not in text.lower() else 0


class table:
    """A statistics table: dates, values and decimals per column name."""

    def __init__(self, path):
        lines = open(path).read().splitlines()
        self.path = path
        self.names = lines[0].split("\t")
        self.shares = {}
        for name, share in zip(self.names, lines[2].split("\t")):
            if name.startswith('"'):
                self.shares[name.strip('"')] = float(share)
        self.dates, self.values, self.decimals = [], {n: [] for n in self.names}, {}
        for line in lines[3:]:
            if line.startswith("-") or not line.strip():
                break  # the goodness-of-fit block of a routed table
            fields = [f.strip() for f in line.split("\t")]
            self.dates.append(tuple(int(f) for f in fields[:4]))
            for name, field in zip(self.names, fields):
                self.values[name].append(float(field))
                self.decimals[name] = max(self.decimals.get(name, 0), decimals(field))

    def column(self, code):
        return self.values['"%s"' % code]

    def unit(self, code):
        """Half the last written decimal of a subbasin's column."""
        return 0.5 * 10.0 ** -self.decimals['"%s"' % code]


def rows_of(path):
    """Header names and rows (dicts) of a reservoir or abstraction file."""
    lines = open(path).read().splitlines()
    names = lines[0].split("\t")
    rows = [dict(zip(names, (float(x) for x in line.split("\t"))))
            for line in lines[3:] if line.strip()]
    return names, rows


def six_digits(x):
    """The rounding bound of a value written with six significant digits."""
    return 5e-6 * abs(x)


def read_grid(path):
    """(header, rows of values, rows of rounding bounds) of a grid file: ASCII
    (its values as written: half their last decimal, or 5e-6 of a value in
    exponent notation) or binary of 4- or 8-byte values (bound 0 for double,
    6e-8 of the value for single)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"ncol":
        lines = data.decode().splitlines()
        head = {}
        for line in lines[:6]:
            key, value = line.split()
            head[key.lower()] = float(value)
        rows, bounds = [], []
        for line in lines[6:]:
            if not line.strip():
                continue
            words = line.split()
            rows.append([float(w) for w in words])
            bounds.append([5e-6 * abs(float(w)) if "e" in w.lower() else 0.5 * 10.0 ** -decimals(w)
                           for w in words])
        return head, rows, bounds
    for width, code, relative in ((8, "d", 0.0), (4, "f", 6e-8)):
        values = struct.unpack_from("<12" + code, data)
        if values[5] == -9999:
            ncols, nrows = int(values[0]), int(values[1])
            head = dict(zip(("ncols", "nrows", "xllcorner", "yllcorner", "cellsize",
                             "nodata_value"), values[:6]))
            cells = struct.unpack_from("<%d%s" % (ncols * nrows, code), data, 12 * width)
            rows = [list(cells[r * ncols:(r + 1) * ncols]) for r in range(nrows)]
            return head, rows, [[relative * abs(v) for v in row] for row in rows]
    raise SystemExit("%s: neither an ASCII nor a binary grid" % path)


def ascii_grid(path):
    head, rows, _ = read_grid(path)
    return head, rows


def sections(path):
    """{section name: its lines} of a control file, comments and empty lines
    dropped ('#' starts a comment, as the program's compiler has it)."""
    result, current = {}, None
    for line in open(path).read().splitlines():
        line = line.split("#")[0].rstrip()
        if not line.strip():
            continue
        m = re.match(r"\[(.+)\]$", line.strip())
        if m:
            current = result.setdefault(m.group(1), [])
        elif current is not None:
            current.append(line)
    return result


def on(section):
    return bool(section) and int(section[0].split()[0]) != 0


# --- the run -----------------------------------------------------------------

class run:
    def __init__(self, control):
        self.folder = os.path.dirname(os.path.abspath(control))
        self.control = sections(control)
        out = "output/"
        for line in self.control.get("output_interval", []):
            m = re.match(r"\s*DefaultOutputDirectory\s*=\s*(\S+)", line)
            if m:
                out = m.group(1)
        self.out = os.path.join(self.folder, out)
        self.state_directory = None
        for line in self.control.get("output_interval", []):
            m = re.match(r"\s*InitialStateDirectory\s*=\s*(\S+)", line)
            if m:
                self.state_directory = os.path.join(self.folder, m.group(1))
        soil = self.control.get("unsatzon_model", [])
        self.soil_on = on(soil)
        self.step_minutes = float(soil[1].split()[0]) if soil else 60
        # The 16 statistics lines follow the first nine values, in the
        # section's fixed order: QDRAIN, GWSTAND, GWN, SB_1, SB_2, ROOT,
        # INFEX, POND, QD, QI, QB, Qg, GWIN, GWEX, MACRO, INFILT.
        keys = ["qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi",
                "qb", "qg", "gwin", "gwex", "macro", "infilt"]
        self.soil_tables = {}
        if self.soil_on:
            for key, line in zip(keys, soil[9:25]):
                name, code = line.split()[:2]
                if int(code) > 1000:
                    self.soil_tables[key] = name
        self.routing = self.control.get("routing_model", [])
        self.irrigation = self.control.get("irrigation", [])

    def path(self, name):
        return os.path.join(self.out, name)

    def table(self, name):
        return table(self.path(name))

    def exists(self, name):
        return os.path.exists(self.path(name))

    def elements(self, kind):
        """(number, text in parentheses) of the routing description's elements
        of a kind ("SP", "AL")."""
        found = []
        for line in self.routing:
            m = re.match(r"\s*%s\s+(\d+)\s*\((.*)\)" % kind, line)
            if m:
                found.append((int(m.group(1)), m.group(2)))
        return found

    def areas(self):
        """Area (km2) of every subbasin code: the "A = " of its channel, the
        TG subbasin's "AE = " less its tributaries'."""
        areas, tg = {}, None
        for line in self.routing:
            m = re.match(r"\s*(OL|TG)\s+(\d+)\s*\((.*)\)", line)
            if not m:
                continue
            key = "AE" if m.group(1) == "TG" else "A"
            area = float(re.search(r"\b%s\s*=\s*([\d.eE+-]+)" % key, m.group(3)).group(1))
            if m.group(1) == "TG":
                tg = (int(m.group(2)), area)
            else:
                areas[int(m.group(2))] = area
        if tg:
            areas[tg[0]] = tg[1] - sum(areas.values())
        return areas


class closures:
    def __init__(self, quiet):
        self.quiet, self.failed, self.count = quiet, [], 0

    def check(self, what, residual, bound, detail=""):
        self.count += 1
        ok = abs(residual) <= bound
        if not ok:
            self.failed.append(what)
        if not ok or not self.quiet:
            print("%-4s %s: residual %.3g, bound %.3g%s"
                  % ("ok" if ok else "FAIL", what, residual, bound, detail))
        return ok


    def judge(self, what, ok, detail=""):
        """A plausibility check: no residual, a rule that holds or not."""
        self.count += 1
        if not ok:
            self.failed.append(what)
        if not ok or not self.quiet:
            print("%-4s %s%s" % ("ok" if ok else "FAIL", what, detail))
        return ok


# --- the closures --------------------------------------------------------------

def subbasin_means(r, grid_name, zone_name="subbasins.asc"):
    """{subbasin code: (mean of the grid over its cells weighted by
    "RelCellArea", its rounding bound)}."""
    _, values, bounds = read_grid(r.path(grid_name))
    zones_head, zones = ascii_grid(os.path.join(r.folder, zone_name))
    rca = r.path("%s.$rca" % os.path.splitext(zone_name)[0])
    weights = ascii_grid(rca)[1] if os.path.exists(rca) else None
    sums, errors, totals = {}, {}, {}
    for i, row in enumerate(zones):
        for j, code in enumerate(row):
            if code == zones_head["nodata_value"]:
                continue
            w = weights[i][j] if weights else 1.0
            key = "%d" % code
            sums[key] = sums.get(key, 0.0) + w * values[i][j]
            errors[key] = errors.get(key, 0.0) + w * bounds[i][j]
            totals[key] = totals.get(key, 0.0) + w
    return {k: (sums[k] / totals[k], errors[k] / totals[k]) for k in sums}


def zone_grid_name(r):
    return r.control["zone_grid"][0].split()[0]


def storage_section(r, name):
    path = r.path("storage.ftz_0")
    if not os.path.exists(path):
        return None
    text = open(path).read()
    start = text.find("[%s]" % name)
    return text[start:] if start >= 0 else None


def runoff_storages(r, module, codes, qd_first, qi_first):
    """{code: (water in the two runoff storages at the end, after the first
    hour, bound)} in mm: the outflows q of the direct-runoff and interflow
    storages at the end from the module's section of the storage content
    file ("unsatzon_model" or "SurfaceRoutingModel"), after the first hour
    from the first rows of its direct-runoff and interflow tables; the
    constants k from the soil model's section."""
    section = storage_section(r, module)
    soil = storage_section(r, "unsatzon_model")
    if section is None or soil is None:
        return None
    constants = {}
    for name in ("kelsqd", "kelsqi"):
        line = re.search(r"^([\d.eE+ -]+)\(%s in min\)" % name, soil, re.M).group(1)
        constants[name] = [float(v) for v in line.split()]
    result = {}
    for i, code in enumerate(codes):
        end = first = bound = 0.0
        for name, label, row1 in (("kelsqd", "QDd", qd_first), ("kelsqi", "QIi", qi_first)):
            k = constants[name][i]
            m = math.exp(-r.step_minutes / k) if k > 0 else 0.0
            held = m / (1 - m) if m < 1 else 0.0
            q = float(re.search(r"^(\S+) \(%s\[0\]\[%d\]\)" % (label, i + 1), section,
                                re.M).group(1))
            end += held * q
            first += held * row1[i][0]
            bound += held * row1[i][1]
        result[code] = (end, first, bound)
    return result


def soil_balance(r, c, lake_exchange):
    if not r.soil_on:
        return
    if not r.exists("etr_sum.stat"):
        print("soil balance: not checked (no etr_sum.stat: the standard grid "
              "\"real_transpiration0\" with a statistics table, as the variants have it)")
        return
    t = {key: r.table(name) for key, name in r.soil_tables.items() if r.exists(name)}
    needed = ["sb2", "qg", "qd", "qi"]
    if any(k not in t for k in needed) or not r.exists("precipitation.sum"):
        print("soil balance: not checked (a table is missing)")
        return
    et = r.table("etr_sum.stat")
    p_first = r.table("precipitation.stat")
    p_run = subbasin_means(r, "precipitation.sum", zone_grid_name(r))
    codes = sorted(t["sb2"].shares, key=int)
    irrigation = r.table(r.irrigation[3].split()[0]) if on(r.irrigation) else None
    surface = r.control.get("SurfaceRoutingModel", [])
    routed_by_surface = on(surface)
    if routed_by_surface:
        # Surface routing takes over the flow-time zones and the storages.
        q_table = r.table(surface[6].split()[0])  # QGSR
        qd_table, qi_table = r.table(surface[3].split()[0]), r.table(surface[4].split()[0])
        storage_table = r.table(surface[20].split()[0])
        module = "SurfaceRoutingModel"
    else:
        q_table, qd_table, qi_table, module = t["qg"], t["qd"], t["qi"], "unsatzon_model"
    n = len(t["sb2"].dates)
    stores = runoff_storages(r, module, codes,
                             [(qd_table.column(s)[0], qd_table.unit(s)) for s in codes],
                             [(qi_table.column(s)[0], qi_table.unit(s)) for s in codes])
    if stores is None:
        print("soil balance: not checked (no storage content file)")
        return
    # Surface routing moves water from cell to cell and so between
    # subbasins: then only the catchment as a whole closes.
    lateral = "surface routing" if routed_by_surface else None
    total = [0.0, 0.0]
    for s in codes:
        p = p_run[s][0] - p_first.column(s)[0]
        bound = p_run[s][1] + p_first.unit(s)
        e = et.column(s)[-1] - et.column(s)[0]
        bound += 2 * et.unit(s)
        q = sum(q_table.column(s)[1:])
        bound += (n - 1) * q_table.unit(s)
        ds = t["sb2"].column(s)[-1] - t["sb2"].column(s)[0]
        bound += 2 * t["sb2"].unit(s)
        if "pond" in t:
            ds += t["pond"].column(s)[-1] - t["pond"].column(s)[0]
            bound += 2 * t["pond"].unit(s)
        if stores:
            end, first, b = stores[s]
            ds += end - first
            bound += b
        if routed_by_surface:
            ds += storage_table.column(s)[-1] - storage_table.column(s)[0]
            bound += 2 * storage_table.unit(s)
        i = 0.0
        if irrigation:
            i = sum(irrigation.column(s)[1:])
            bound += (n - 1) * irrigation.unit(s)
        x, xb = lake_exchange.get(s, (0.0, 0.0))
        residual = p + i + x - e - q - ds
        detail = (" (P %.4f, I %.4f, lake %.4f, ET %.4f, Q %.4f, dS %.4f mm)"
                  % (p, i, x, e, q, ds))
        share = t["sb2"].shares[s]
        total[0] += share * residual
        total[1] += share * (bound + xb)
        if lateral:
            if not c.quiet:
                print("     soil, subbasin %s: %.4f mm moved from or to other subbasins%s"
                      % (s, residual, detail))
        else:
            c.check("soil, subbasin %s" % s, residual, bound + xb, detail)
    if lateral:
        c.check("soil, the catchment (area-weighted subbasins; %s moves water between them)"
                % lateral, total[0], total[1])


def run_log_soil_water(r):
    """The soil water (mm, the mean over the soil cells) at the start of the
    last run in the run log of the run's folder, and its bound."""
    start = None
    for line in open(os.path.join(r.folder, "modell_0.log")):
        m = re.match(r"mean soil water content for all cells at model-start: (\S+)", line)
        if m:
            start = m.group(1)
    if start is None:
        raise SystemExit("%s: no soil water at the start of a run" % os.path.join(r.folder,
                                                                              "modell_0.log"))
    return float(start) * 1000, 0.5 * 10.0 ** -decimals(start) * 1000


def standard_grid_value(r, identifier):
    """The value of a standard grid declared with readcode 0 (its default),
    or the mean of its file over the catchment cells."""
    for line in r.control.get("standard_grids", [])[1:]:
        words = line.split()
        if len(words) > 1 and words[1] == identifier:
            text = " ".join(words[2:])
            if re.search(r"readcode\s*=\s*0", text):
                return float(re.search(r"defaultValue\s*=\s*(\S+)", text).group(1))
            raise SystemExit("%s is read from a file: only a uniform value is supported"
                             % identifier)
    raise SystemExit("no standard grid %s in the control file" % identifier)


def aquifer_balance(r, c):
    """With groundwater flow on, over the catchment and from the start of the
    run: P - ET - Q = dS, the change of the soil water (its start from the
    run log), of the runoff storages (empty at a cold start) and of the
    water in the aquifer layers below the soil (the storage coefficient
    times the change of the head, the heads at the start read from the
    files the run started from, at the end written by the run)."""
    section = r.control["groundwater_flow"]
    if int(section[7].split()[0]) != 1:
        print("groundwater: not checked (the start heads are not read from files)")
        return
    layers = int(section[8].split()[0])
    heads = [line.split()[0] for line in section[12::8][:layers]]
    t = {key: r.table(name) for key, name in r.soil_tables.items() if r.exists(name)}
    shares = t["sb2"].shares
    codes = sorted(shares, key=int)
    et = r.table("etr_sum.stat")
    p_run = subbasin_means(r, "precipitation.sum", zone_grid_name(r))
    n = len(t["sb2"].dates)
    start, bound = run_log_soil_water(r)
    p = sum(shares[s] * p_run[s][0] for s in codes)
    bound += sum(shares[s] * p_run[s][1] for s in codes)
    e = sum(shares[s] * et.column(s)[-1] for s in codes)
    bound += et.unit(codes[0])
    q = sum(shares[s] * sum(t["qg"].column(s)) for s in codes)
    bound += n * t["qg"].unit(codes[0])
    # Channel water infiltrating into the soil (only with groundwater flow).
    gwin = 0.0
    if "gwin" in t:
        gwin = sum(shares[s] * sum(t["gwin"].column(s)) for s in codes)
        bound += n * t["gwin"].unit(codes[0])
    soil = sum(shares[s] * t["sb2"].column(s)[-1] for s in codes) - start
    bound += t["sb2"].unit(codes[0])
    zero = [(0.0, 0.0)] * len(codes)
    stores = runoff_storages(r, "unsatzon_model", codes, zero, zero)
    held = sum(shares[s] * stores[s][0] for s in codes)
    state = state_folder(r)
    if state:
        # A run from a stored state starts with the storages the state holds.
        start_run = copy.copy(r)
        start_run.out = state
        stored = runoff_storages(start_run, "unsatzon_model", codes, zero, zero)
        if stored is None:
            raise SystemExit("%s: no storage content file of the state the run started from"
                             % state)
        held -= sum(shares[s] * stored[s][0] for s in codes)
    aquifer = 0.0
    zones_head, zones = ascii_grid(os.path.join(r.folder, zone_grid_name(r)))
    # The program reads its grids from "InitialStateDirectory" when one is given.
    inputs = r.state_directory or r.folder
    for k in range(2, layers + 1):
        storage = standard_grid_value(r, "gw_storage_coeff_%d" % k)
        _, before, before_bound = read_grid(os.path.join(inputs, heads[k - 1]))
        _, after, after_bound = read_grid(r.path(heads[k - 1]))
        change = error = cells = 0
        for i, row in enumerate(zones):
            for j, code in enumerate(row):
                if code != zones_head["nodata_value"]:
                    change += after[i][j] - before[i][j]
                    error += after_bound[i][j] + before_bound[i][j]
                    cells += 1
        aquifer += 1000 * storage * change / cells
        bound += 1000 * storage * error / cells
    transit, transit_bound = exchange_in_transit(r, zones_head, zones)
    bound += transit_bound
    residual = p + gwin - e - q - soil - held - aquifer - transit
    c.check("soil and aquifer, the catchment, from the start", residual, bound,
            " (P %.4f, river infiltration %.4f, ET %.4f, Q %.4f, dS soil %.4f, storages %.4f,"
            " aquifer %.4f, in transit to the soil %.4f mm)"
            % (p, gwin, e, q, soil, held, aquifer, transit))


def state_folder(r):
    """The folder of the state the soil model started from (readgrid 1 or 3:
    "InitialStateDirectory", else the run's folder), or None for a cold
    start."""
    readgrid = None
    for line in r.control["unsatzon_model"]:
        m = re.match(r"\s*(-?\d+)\s+read control parameter for storage grids", line)
        if m:
            readgrid = int(m.group(1))
    return (r.state_directory or r.folder) if readgrid in (1, 3) else None


def exchange_in_transit(r, zones_head, zones):
    """(change over the run of the water the groundwater model has moved in
    layer 1 but the soil has not yet taken, its bound) in mm over the
    catchment: the soil model's grid "baseflow" (m/s for one soil step) at
    the end, less at the start (0 at a cold start, the stored grid when the
    soil model read its state, readgrid 1 or 3)."""
    soil = r.control["unsatzon_model"]
    # The grid names follow the 16 statistics lines in the section's fixed
    # order, each with its write code: DELTAGW is the 17th.
    name, code = soil[57].split()[0], int(soil[58].split()[0])
    if code != 3:
        raise SystemExit("the soil model's grid %s (baseflow) has write code %d: the"
                         " groundwater balance needs it written at the run's end (3)"
                         % (name, code))
    state = state_folder(r)
    seconds = 60 * r.step_minutes

    def mean(path):
        _, values, bounds = read_grid(path)
        total = error = cells = 0
        for i, row in enumerate(zones):
            for j, zone in enumerate(row):
                if zone != zones_head["nodata_value"]:
                    # The soil takes a positive rate from its layers: water
                    # the aquifer still owes it is the negative rate.
                    total -= values[i][j]
                    error += bounds[i][j]
                    cells += 1
        return 1000 * seconds * total / cells, 1000 * seconds * error / cells

    end, end_bound = mean(r.path(name))
    start, start_bound = mean(os.path.join(state, name)) if state else (0.0, 0.0)
    return end - start, end_bound + start_bound


def read_stack(path):
    """(header, cells) of an ASCII stack: cells[(row, column)] = the values of
    levels 0..L of the cell (rows and columns from 0)."""
    words = open(path).read().split()
    head = {words[k].lower(): float(words[k + 1]) for k in range(0, 24, 2)}
    ncols, nrows = int(head["stack_ncols"]), int(head["nrows"])
    levels = int(head["numlevels"]) + 1
    values = [float(w) for w in words[24:]]
    return head, {(i, j): values[(i * ncols + j) * levels:(i * ncols + j + 1) * levels]
                  for i in range(nrows) for j in range(ncols)}


def tracer_balance(r, c):
    """The tracer's mass in the soil model, per subbasin, from the start of
    the run (the tracer starts at 0 in the soil): what the infiltrating
    water brought at the input concentration, plus what the silting-up
    model's direct runoff brought at its concentration, is what the soil
    holds at the end (its tracer stack, written at the run end) plus what
    left with its runoff (its total runoff times the tracer's concentration
    in it) and what its runoff storages hold."""
    section = r.control.get("substance_transport", [])
    if not section or int(section[0].split()[0]) < 1 or not r.soil_on:
        return
    for number, line in enumerate(section[1:1 + int(section[0].split()[0])], 1):
        words = line.split()
        keys = dict(re.findall(r"(\w+)\s*=\s*(\S+)", line))
        if "non_evaporating" not in words or "non_radioactive" not in words:
            print("tracer %s: not checked (only a conservative, non-evaporating one is)" % words[0])
            continue
        prefix = keys.get("path", "") + words[0].lower() + "_"
        soil_table = r.table(prefix + "unsat." + keys["statext"])
        stack_name = r.path(prefix + "unsat." + keys["gridext"])
        if not os.path.exists(stack_name):
            print("tracer %s: not checked (no tracer stack at the run end)" % words[0])
            continue
        # The infiltrating water must carry the rain's (or the irrigation's
        # mixed) concentration: water that stood on the cells does not.
        if on(r.control.get("SurfaceRoutingModel", [])):
            print("tracer %s: not checked (with surface routing, water left on the cells"
                  " infiltrates again at the rain's concentration)" % words[0])
            continue
        if int(r.control["unsatzon_model"][4].split()[0]) == 1:
            print("tracer %s: not checked (with ponding on, ponded water, a lake's among it,"
                  " infiltrates at its own concentration)" % words[0])
            continue
        c_in = standard_grid_value(r, "concflux_tracer_%d_input" % number)
        # With irrigation on, the water reaching the soil is rain and
        # irrigation water, whose concentration per step and subbasin the
        # irrigation model's tracer table holds.
        mixed = r.table(prefix + "irrig." + keys["statext"]) if on(r.irrigation) else None
        infiltration = r.table(r.soil_tables["infilt"])
        qg = r.table(r.soil_tables["qg"])
        silting = r.control.get("SiltingUpModel", [])
        qdsu = cq = None
        if on(silting):
            # The method line is optional: the QDSU line follows the SDISP line.
            method_line = re.fullmatch(r"[+-]?\d+", silting[2].split()[0]) is not None
            qdsu = r.table(silting[4 if method_line else 3].split()[0])
            cq = r.table(prefix + "Silti." + keys["statext"])
        _, cells = read_stack(stack_name)
        zones_head, zones = ascii_grid(os.path.join(r.folder, zone_grid_name(r)))
        stock, stock_bound, counts = {}, {}, {}
        for (i, j), values in cells.items():
            code = zones[i][j]
            if code == zones_head["nodata_value"]:
                continue
            key = "%d" % code
            stock[key] = stock.get(key, 0.0) + sum(values)
            stock_bound[key] = stock_bound.get(key, 0.0) + sum(six_digits(v) for v in values)
            counts[key] = counts.get(key, 0) + 1
        for s in sorted(stock, key=int):
            n = len(infiltration.dates)
            if mixed:
                into = sum(q * x for q, x in zip(infiltration.column(s), mixed.column(s)))
                bound = sum(infiltration.unit(s) * x + q * six_digits(x)
                            for q, x in zip(infiltration.column(s), mixed.column(s)))
            else:
                into = c_in * sum(infiltration.column(s))
                bound = c_in * n * infiltration.unit(s)
            if qdsu:
                into += sum(q * x for q, x in zip(qdsu.column(s), cq.column(s)))
                bound += sum(qdsu.unit(s) * x + q * six_digits(x)
                             for q, x in zip(qdsu.column(s), cq.column(s)))
            out = sum(q * x for q, x in zip(qg.column(s), soil_table.column(s)))
            bound += sum(qg.unit(s) * x + q * six_digits(x)
                         for q, x in zip(qg.column(s), soil_table.column(s)))
            held = stock[s] / counts[s]
            # Printed, not judged: the soil's tracer table is no flow-weighted
            # concentration of what leaves (for a non-evaporating tracer it
            # averages the amounts stored in the cells' groundwater layer over
            # the area), so runoff times that table is not the mass that left.
            if not c.quiet:
                print("     tracer %s in the soil, subbasin %s: in %.4f, held at the end %.4f, "
                      "out by the tables %.4f, unexplained %.4f (concentration x mm; not judged)"
                      % (words[0], s, into, held, out, into - held - out))


def reservoirs(r, c):
    """Every SP element's rows; returns {subbasin code: (mm in, bound)} of the
    lakes, for the soil balance, and the rows by element number."""
    found = {}
    for number, text in r.elements("SP"):
        m = re.search(r"file\s*=\s*(\S+)", text)
        v0 = float(re.search(r"V0\s*=\s*([\d.eE+-]+)", text).group(1))
        _, rows = rows_of(r.path(m.group(1)))
        before = v0
        lake = any(row["A[m2]"] > 0 for row in rows)
        worst = (-1.0, 0, 0.0, 0.0)  # (gap / bound, row, gap, bound) of the worst row
        for k, row in enumerate(rows):
            change = (row["Qin[m3]"] - row["Qout[m3]"] - row["Irrig[m3]"] - row["Abstr[m3]"]
                      + row["PREC[m3]"] + row["QGW[m3]"] - row["ETR[m3]"])
            gap = row["V[m3]"] - before - change
            terms = [row["V[m3]"], before, row["Qin[m3]"], row["Qout[m3]"], row["Irrig[m3]"],
                     row["Abstr[m3]"], row["PREC[m3]"], row["QGW[m3]"], row["ETR[m3]"]]
            bound = sum(six_digits(x) for x in terms)
            ratio = abs(gap) / bound if bound > 0 else (0.0 if gap == 0 else math.inf)
            if ratio > worst[0]:
                worst = (ratio, k, gap, bound)
            before = row["V[m3]"]
        # A lake's terms are what the water on its cells did (its rain,
        # evaporation and exchange with the soil), so its rows close too.
        c.check("%s %d (%s), %d rows, the worst row %d"
                % ("lake" if lake else "reservoir", number, m.group(1), len(rows), worst[1] + 1),
                worst[2], worst[3], " (m3)")
        found[number] = rows
    return found


def abstractions(r, c, stored):
    for number, text in r.elements("AL"):
        m = re.search(r"mode\s*=\s*extern\s+(\S+)", text)
        if not m or not stored:
            continue
        _, rows = rows_of(r.path(m.group(1)))
        reservoir_rows = next(iter(stored.values()))
        step = r.step_minutes * 60
        worst = (-1.0, 0, 0.0, 0.0)
        for k, (a, s) in enumerate(zip(rows, reservoir_rows)):
            rate = a["m^3/s"]
            gap = rate * step - s["Abstr[m3]"]
            bound = six_digits(rate) * step + six_digits(s["Abstr[m3]"])
            ratio = abs(gap) / bound if bound > 0 else (0.0 if gap == 0 else math.inf)
            if ratio > worst[0]:
                worst = (ratio, k, gap, bound)
        what = "abstraction %d (%s) against the reservoir's Abstr, %d rows" % (
            number, m.group(1), len(rows))
        if len(rows) != len(reservoir_rows):
            c.check(what + ": the row counts differ (%d)" % len(reservoir_rows), 1.0, 0.0)
        else:
            c.check(what + ", the worst row %d" % (worst[1] + 1), worst[2], worst[3], " (m3)")


def reservoir_irrigation(r, c, stored, areas):
    """The reservoir's Irrig against the surface-water irrigation table of the
    TG subbasin (the description's outlet), row by row."""
    if not on(r.irrigation) or not stored:
        return
    tg = next(int(m.group(1)) for m in (re.match(r"\s*TG\s+(\d+)", l) for l in r.routing) if m)
    irrigation = r.table(r.irrigation[3].split()[0])
    for number, rows in stored.items():
        if all(row["A[m2]"] == 0 for row in rows) and any(row["Irrig[m3]"] > 0 for row in rows):
            mm = irrigation.column(tg)
            worst = (-1.0, 0, 0.0, 0.0)
            for k, (row, x) in enumerate(zip(rows, mm)):
                m3 = x * areas[tg] * 1000
                gap = row["Irrig[m3]"] - m3
                bound = six_digits(row["Irrig[m3]"]) + irrigation.unit(tg) * areas[tg] * 1000
                ratio = abs(gap) / bound if bound > 0 else (0.0 if gap == 0 else math.inf)
                if ratio > worst[0]:
                    worst = (ratio, k, gap, bound)
            c.check("irrigation from reservoir %d: its Irrig against the table of subbasin %d, "
                    "the worst row %d" % (number, tg, worst[1] + 1), worst[2], worst[3],
                    " (m3; %.1f m3 in %d rows)" % (sum(row["Irrig[m3]"] for row in rows),
                                                  len(rows)))


def lake_exchange(r, stored, areas):
    """{subbasin code: (mm, bound)} that the lakes' routing terms bring to the
    soil's ponding between the first and the last row of the soil tables: the
    soil model writes its tables before routing runs in the same hour, so
    they hold the routing terms of the first hour to the last but one."""
    exchange = {}
    tg = None
    for line in r.routing:
        m = re.match(r"\s*TG\s+(\d+)", line)
        if m:
            tg = m.group(1)
    for rows in stored.values():
        if not any(row["A[m2]"] > 0 for row in rows):
            continue
        m3 = bound = 0.0
        for row in rows[:-1]:
            terms = (row["Qin[m3]"], -row["Qout[m3]"], -row["Irrig[m3]"], -row["Abstr[m3]"])
            m3 += sum(terms)
            bound += sum(six_digits(x) for x in terms)
        scale = 1.0 / (areas[int(tg)] * 1000)
        old = exchange.get(tg, (0.0, 0.0))
        exchange[tg] = (old[0] + m3 * scale, old[1] + bound * scale)
    return exchange


# --- plausibility ---------------------------------------------------------------

# Water standing deeper than this on a cell that is neither a river nor a
# lake cell at the run's end: a pit that surface routing cannot empty.
MAX_STANDING_WATER = 1.0   # m
# Heads of an aquifer layer above the ground (the elevation model) push its
# water up into the soil: a hydrologist accepts them where the ground is
# saturated (the soil's water table at the surface, or a river over the
# cell: its bed is wet) and only on a small part of the catchment, the
# valley bottoms where the aquifer drains, at most this share of the cells.
ARTESIAN_SHARE = 0.05
# The soil counts as saturated where its water table lies at most this far
# below the surface: the soil above holds practically its saturated water
# content (the program puts the table at the surface only when the top
# layer holds 99.95 % of it).
SATURATED_TABLE = 0.05     # m
# A run from a spun-up state (heads read from files): no cell's head of an
# aquifer layer moves by more than this over the run, or the spin-up left a
# state the run's weather does not keep.
HEAD_DRIFT = 0.2           # m

def standard_grid_file(r, identifier):
    """(file name, write code) of a standard grid, or None."""
    for line in r.control.get("standard_grids", [])[1:]:
        words = line.split()
        if len(words) > 1 and words[1] == identifier:
            m = re.search(r"writecode\s*=\s*(\d+)", line)
            return words[0], int(m.group(1)) if m else 0
    return None


def catchment_cells(r):
    zones_head, zones = ascii_grid(os.path.join(r.folder, zone_grid_name(r)))
    return [(i, j) for i, row in enumerate(zones) for j, code in enumerate(row)
            if code != zones_head["nodata_value"]]


def input_grid(r, identifier):
    """The values of a standard grid read from a file, or None."""
    found = standard_grid_file(r, identifier)
    if not found:
        return None
    return read_grid(os.path.join(r.state_directory or r.folder, found[0]))[1]


def standing_water(r, c):
    """With surface routing: the water left on the cells at the run's end
    (the standard grid "SurfStorSiltingUp", mm, written at the end) may not
    stand deeper than MAX_STANDING_WATER on a cell that is neither a river
    cell ("river_depth" and "river_width" above 0) nor a lake cell
    ("lake_codes")."""
    if not on(r.control.get("SurfaceRoutingModel", [])):
        return
    found = standard_grid_file(r, "SurfStorSiltingUp")
    if not found or not r.exists(found[0]):
        print("standing water: not checked (no grid of \"SurfStorSiltingUp\" at the run end:"
              " give it write code 3)")
        return
    water = read_grid(r.path(found[0]))[1]
    depth, width = input_grid(r, "river_depth"), input_grid(r, "river_width")
    lakes = input_grid(r, "lake_codes")
    deep = []
    for i, j in catchment_cells(r):
        river = depth and width and depth[i][j] > 0 and width[i][j] > 0
        lake = lakes and lakes[i][j] != -9999
        if not river and not lake and water[i][j] > 1000 * MAX_STANDING_WATER:
            deep.append((water[i][j] / 1000, i + 1, j + 1))
    deep.sort(reverse=True)
    detail = ""
    if deep:
        detail = (": %d cells, the deepest %.2f m at row %d, column %d"
                  % (len(deep), deep[0][0], deep[0][1], deep[0][2]))
    maximum = r.path(os.path.splitext(found[0])[0] + ".max")
    if os.path.exists(maximum):
        values = read_grid(maximum)[1]
        top = max((values[i][j], i + 1, j + 1) for i, j in catchment_cells(r))
        detail += (" (the run's deepest water on any cell, rivers included: %.3f m at row %d,"
                   " column %d)" % (top[0] / 1000, top[1], top[2]))
    c.judge("standing water: no cell but a river or lake cell holds more than %g m at the end"
            % MAX_STANDING_WATER, not deep, detail)


def soil_grid_at_end(r, index, what):
    """The values of the soil model's grid at position index of its grid
    lines (0: SB05, 7: GWSTAND, 16: DELTAGW, ...), written at the run's end
    (write code 3), or None (a line naming what is printed)."""
    soil = r.control["unsatzon_model"]
    # The grid names follow the 16 statistics lines in the section's fixed
    # order, each with its write code.
    name, code = soil[25 + 2 * index].split()[0], int(soil[26 + 2 * index].split()[0])
    if code != 3 or not r.exists(name):
        print("%s: not checked (the soil model's grid %s is not written at the run's end:"
              " give it write code 3)" % (what, name))
        return None
    return read_grid(r.path(name))[1]


def artesian_heads(r, c):
    """With groundwater flow: the heads of the layers below the soil at the
    run's end may lie above the ground (the elevation model) only where the
    ground is saturated (the soil's water table, "groundwater_distance",
    within SATURATED_TABLE of the surface) or a river runs ("river_depth"
    and "river_width" above 0), and in at most ARTESIAN_SHARE of the
    catchment's cells. A run whose heads were read from files (a spun-up
    state) must not move any head of any layer, layer 1 (the soil's water
    table) included, by more than HEAD_DRIFT."""
    section = r.control.get("groundwater_flow", [])
    if not on(section):
        return
    layers = int(section[8].split()[0])
    heads = [line.split()[0] for line in section[12::8][:layers]]
    inputs = r.state_directory or r.folder
    elevation = read_grid(os.path.join(inputs, r.control["elevation_model"][0].split()[0]))[1]
    cells = catchment_cells(r)
    table = soil_grid_at_end(r, 7, "heads above the ground")
    depth, width = input_grid(r, "river_depth"), input_grid(r, "river_width")
    from_files = int(section[7].split()[0]) == 1
    for k in range(1, layers + 1):
        if not r.exists(heads[k - 1]):
            print("heads of layer %d: not checked (not written at the run end)" % k)
            continue
        h = read_grid(r.path(heads[k - 1]))[1]
        if k > 1:
            above = [(h[i][j] - elevation[i][j], i, j) for i, j in cells
                     if h[i][j] > elevation[i][j]]
            c.judge("heads of layer %d: above the ground in at most %g %% of the cells"
                    % (k, 100 * ARTESIAN_SHARE), len(above) <= ARTESIAN_SHARE * len(cells),
                    ": %d of %d cells (%.1f %%), the highest %.2f m above it"
                    % (len(above), len(cells), 100.0 * len(above) / len(cells),
                       max(above)[0] if above else 0.0))
            if table is not None:
                dry = sorted(((x, i, j) for x, i, j in above if table[i][j] < -SATURATED_TABLE
                              and not (depth and width and depth[i][j] > 0
                                       and width[i][j] > 0)),
                             reverse=True)
                detail = ""
                if dry:
                    x, i, j = dry[0]
                    detail = (": %d cells, the highest %.2f m above the ground at row %d,"
                              " column %d, the soil's water table %.2f m below it"
                              % (len(dry), x, i + 1, j + 1, -table[i][j]))
                c.judge("heads of layer %d: above the ground only where the soil is saturated"
                        " or a river runs" % k, not dry, detail)
        start = os.path.join(inputs, heads[k - 1])
        if from_files and not os.path.exists(start):
            print("heads of layer %d over the run: not checked (no start heads %s)" % (k, start))
        elif from_files:
            h0 = read_grid(start)[1]
            moved = sorted((abs(h[i][j] - h0[i][j]), h[i][j] - h0[i][j], i, j) for i, j in cells)
            far = sum(1 for m in moved if m[0] > HEAD_DRIFT)
            _, change, i, j = moved[-1]
            c.judge("heads of layer %d: no cell moves by more than %g m over the run"
                    % (k, HEAD_DRIFT), far == 0,
                    ": %d cells, the most %+.2f m at row %d, column %d" % (far, change, i + 1, j + 1))


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__)
        return 2
    r = run(args[0])
    c = closures("--quiet" in argv)
    areas = r.areas()
    stored = reservoirs(r, c) if on(r.routing) else {}
    abstractions(r, c, stored)
    reservoir_irrigation(r, c, stored, areas)
    if on(r.control.get("groundwater_flow", [])):
        aquifer_balance(r, c)
    else:
        soil_balance(r, c, lake_exchange(r, stored, areas))
    tracer_balance(r, c)
    standing_water(r, c)
    artesian_heads(r, c)
    if c.count == 0:
        print("FAIL: no closure could be checked in %s" % r.out)
        return 1
    print("%d closures checked, %d failed" % (c.count, len(c.failed)))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
