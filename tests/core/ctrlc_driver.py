#!/usr/bin/env python3
"""Ctrl-C menu and ending signals of the real program, driven like a user at
the terminal and like a batch system.

Runs tavro on a small basin with a long hourly station series and, once the
set-up has ended, sends it signals. Case groups (default: menu):

menu: SIGINT, then the menu answered through standard input: 3 (flush and go
  on), 1 (end after this pass, exit 99), 2 (stop now, exit 98), 'x' and 0 (go
  on), two quick SIGINTs (one menu) and a closed standard input (go on with a
  warning).
grid_writes: the interpolated grid is written at every step, which takes most
  of the run's time; 20 SIGINTs at random moments each bring the menu.
termination: SIGTERM and SIGHUP during the run, and SIGTERM while the menu
  waits for its answer, end with 128 + the signal number, statistics and point
  files holding only complete lines (flushed) and no end-of-run output; the
  lines of every day that ended are on disk before the signal; the lock file
  of the output folder, held while the run goes on, is gone after every such
  end (and after option 2 of the menu).
column: Huagrahuma (examples/) with soil columns that cannot settle within
  1e9 iterations; SIGTERM inside the first step's column iteration ends the
  run within 5 s with 143, the step abandoned: no table holds a line of it.

Every diagnostics file must validate against the schema.

usage: ctrlc_driver.py <tavro binary> <tests data folder> [menu|grid_writes|termination|column ...]
"""
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TAVRO, DATA = sys.argv[1], sys.argv[2]
PROMPT = b"choose one of the above options:"
PRESSED = b"Cntr-C pressed! please wait..."
# The first progress line comes from inside the time loop, so the handlers
# are installed by then (before it, Ctrl-C still ends the process).
FIRST_STEP = b"precipitation 1.1.2001 24. h"
# The progress line of a day's last step.
DAY_END = b"actual parameters"
# The progress line of a step of the input variable (one per step with a
# progress interval of 1).
STEP_LINE = b"       precipitation "

# A 100 x 100 basin of two zones: each step takes long enough that a run of
# five years of hours is still going when it is interrupted.
SIZE = 100
ZONES = [[-9999 if r == 0 and c == 0 else 1 + (c >= SIZE // 2) for c in range(SIZE)]
         for r in range(SIZE)]
DEM = [[3000 + 2 * r + c for c in range(SIZE)] for r in range(SIZE)]
HOURS = 24 * 365 * 5


def grid_text(rows):
    head = ("ncols %d\nnrows %d\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
            "NODATA_value -9999\n" % (SIZE, SIZE))
    return head + "".join(" ".join(str(v) for v in row) + "\n" for row in rows)


def write_basin(folder, grid_writecode=0, statcode=1001, progress=24):
    """grid_writecode: of the interpolated precipitation grid (1 every step);
    statcode: of its statistics table (2001 a column per zone and the total);
    progress: hours between progress lines (1: one per step)."""
    with open(os.path.join(folder, "zones.asc"), "w") as f:
        f.write(grid_text(ZONES))
    with open(os.path.join(folder, "dem.asc"), "w") as f:
        f.write(grid_text(DEM))
    # Two rain gauges inside the grid, one value per hour from 1 Jan 2001.
    lines = ["rain\n", "YY MM DD HH 3000 3040\n", "YY MM DD HH 1150 1350\n",
             "YY MM DD HH 2250 2050\n", "YY MM DD HH a b\n"]
    t = time.mktime((2001, 1, 1, 0, 0, 0, 0, 0, 0))
    for k in range(HOURS):
        y, m, d, h = time.gmtime(t + 3600 * k)[:4]
        hour = h if h else 24
        if not h:  # hour-end stamp 24 belongs to the day before
            y, m, d = time.gmtime(t + 3600 * (k - 1))[:3]
        lines.append("%d %d %d %d %.1f %.1f\n" % (y, m, d, hour, k % 7, (k % 5) * 0.5))
    with open(os.path.join(folder, "rain.txt"), "w") as f:
        f.writelines(lines)
    modules = ["RegionalSuperposition", "evapotranspiration", "snow_model", "interception_model",
               "SiltingUpModel", "unsatzon_model", "SurfaceRoutingModel", "groundwater_flow",
               "routing_model"]
    control = (
        "[output_interval]\n%d\n0\n0\n0\nWriteAsciiGrids = 1\n\n"
        "[output_list]\n0\n[coordinates]\n47\n8\n15\n0\n"
        "[meteo_data_count]\n1\n[meteo_names]\nprecipitation\n"
        "[model_time]\n1\n1\n1\n2001\n24\n31\n12\n2030\n"
        "[radiation_correction]\n0\n60\n[irrigation]\n0\n60\n"
        "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
        "[standard_grids]\n1\ndem.asc elevation_copy fillcode = 0 writecode = 50 "
        "statfile = elevation.stat statcode = 1001\n"
        "[variable_grids]\n0\n[region_transition_distance]\n30\n"
        "[landuse_table]\n0\n[soil_table]\n0\n[substance_transport]\n0\n"
        "[precipitation_correction]\n0\n0\n1\n0\n1\n0\n"
        "[precipitation]\n1\nrain.txt\nnone\nprecipitation.asc\n%d\n1.0\n"
        "precipitation.stat %d\n999\n2\n0.5\n100000\n0\n1\n-1\n0\n500\n500\n0\n"
        "[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = rain;\nfilename = points.txt;\n"
        "entity { ID = precipitation; Symbol = P; Xcoords = 1150; Ycoords = 2150; }\n}\n"
        % (progress, grid_writecode, statcode))
    control += "".join("[%s]\n0\n60\n" % m for m in modules)
    with open(os.path.join(folder, "run.ctl"), "w") as f:
        f.write(control)


class Run:
    def __init__(self, folder, name, control="run.ctl", first=FIRST_STEP):
        self.folder, self.xml = folder, os.path.join(folder, name + ".xml")
        self.proc = subprocess.Popen([TAVRO, control, "-diagfile:" + self.xml], cwd=folder,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.out = b""
        self.wait_for(first, timeout=120)

    def wait_for(self, text, count=1, timeout=60):
        end = time.time() + timeout
        while self.out.count(text) < count:
            left = end - time.time()
            chunk = None
            if left > 0 and self.readable(min(left, 0.5)):
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                self.out += chunk
            if left <= 0 or chunk == b"":  # timed out, or the program has ended
                raise AssertionError("no %r in the output:\n%s" % (text, self.out[-3000:]))

    def readable(self, timeout):
        return bool(select.select([self.proc.stdout], [], [], timeout)[0])

    def interrupt(self, answer, menus, close=True):
        """answer None: standard input closed (close), or left to the caller."""
        self.proc.send_signal(signal.SIGINT)
        self.wait_for(PROMPT, menus)
        if answer is None:
            if close:
                self.proc.stdin.close()
        else:
            self.proc.stdin.write(answer)
            self.proc.stdin.flush()

    def finish(self, timeout=120):
        try:
            rest, _ = self.proc.communicate(timeout=timeout)
        except ValueError:  # standard input already closed
            rest = self.proc.stdout.read()
            self.proc.wait(timeout)
        self.out += rest
        return self.proc.returncode


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def eventually(condition, timeout=30):
    """Polls condition until it holds or the time is up (a loaded machine is slow)."""
    end = time.time() + timeout
    while not condition():
        if time.time() > end:
            return False
        time.sleep(0.05)
    return True


def schema_valid(xml):
    if not shutil.which("xmllint"):
        return True
    schema = os.path.join(DATA, "core", "pi_diag.xsd")
    return subprocess.run(["xmllint", "--noout", "--schema", schema, xml],
                          capture_output=True).returncode == 0


def data_lines(path):
    """Lines of a table file below its header lines (lines starting with a digit)."""
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return sum(1 for line in f if line[:1].isdigit())


def xml_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def menu_cases(folder):
    # 3: the buffered table and point lines reach the disk, the run goes on;
    # then 1: the run ends after this pass with every output and exit 99.
    # The lines of a day are written at its end anyway: the menu comes in the
    # middle of 2 January, and a progress line of every step tells how many
    # steps ended before it: option 3 writes the lines of the day's steps
    # (40 bytes each), and the files end up complete, every hour once.
    write_basin(folder, progress=1)
    run = Run(folder, "flush_then_end")
    run.wait_for(b"precipitation 2.1.2001 6. h")
    run.interrupt(None, 1, close=False)
    menu = run.out.find(PROMPT)
    held = run.out[:menu].count(STEP_LINE) % 24
    for table in ("points.txt", "precipitation.stat"):
        check(data_lines(os.path.join(folder, table)) % 24 == 0,
              "before option 3 %s holds the lines of the days that ended" % table)
    run.proc.stdin.write(b"3\n")
    run.proc.stdin.flush()
    entries = [b"write precipitation.stat(%d of 2097152 buffer-bytes)" % (40 * held),
               b"write points.txt\n(%d of 2097152 buffer-bytes)" % (40 * held)]
    if held:
        for entry in entries:
            run.wait_for(entry)
    run.wait_for(b"24. h", run.out.count(b"24. h") + 1)  # the handler is back
    check(run.proc.poll() is None, "option 3 must let the run go on")
    check(held == 0 or run.out.count(entries[0]) == 1,
          "option 3 must write the %d lines of the day once" % held)
    run.interrupt(b"1\n", 2)
    code = run.finish()
    check(code == 99, "option 1 must end with 99, not %s" % code)
    check(b"Program aborted" not in run.out, "option 1 is no abort")
    check(os.path.exists(os.path.join(folder, "dem.mit")),
          "option 1 must write the end-of-run mean grid")
    for table in ("points.txt", "precipitation.stat"):
        complete_table_lines(os.path.join(folder, table))
    check(schema_valid(run.xml), "diagnostics file after option 1 is not valid")
    check("exitcode 99" in xml_text(run.xml), "the XML must carry exit code 99")

    # 2: stop at once with 98 and a complete diagnostics file.
    for name in ("points.txt", "precipitation.stat"):
        os.remove(os.path.join(folder, name))
    write_basin(folder)
    run = Run(folder, "stop_now")
    run.interrupt(b"2\n", 1)
    code = run.finish()
    check(code == 98, "option 2 must end with 98, not %s" % code)
    # The lines of the days that ended are on disk, those of the day it
    # was in stay unwritten.
    check(data_lines(os.path.join(folder, "points.txt")) % 24 == 0,
          "option 2 must not flush buffered lines")
    check(schema_valid(run.xml), "diagnostics file after option 2 is not valid")
    check("program manually killed by pressing Ctrl-C and selecting 2!" in xml_text(run.xml),
          "option 2 must leave its warning in the XML")
    check(not os.path.exists(os.path.join(folder, "tavro.lock")),
          "option 2 must remove the output folder's lock file")

    # 'x' goes on, and a later Ctrl-C shows the menu again; two quick
    # SIGINTs give one message and one menu.
    run = Run(folder, "other_answers")
    for menu, answer in ((1, b"x\n"), (2, b"0\n")):
        run.interrupt(answer, menu)
        run.wait_for(b"24. h", run.out.count(b"24. h") + 1)  # a further day has passed
        check(run.proc.poll() is None, "answer %r must let the run go on" % answer)
    run.proc.send_signal(signal.SIGINT)
    run.proc.send_signal(signal.SIGINT)
    run.wait_for(PROMPT, 3)
    run.proc.stdin.write(b"1\n")
    run.proc.stdin.flush()
    code = run.finish()
    check(code == 99, "the third menu's option 1 must end with 99, not %s" % code)
    check(run.out.count(PRESSED) == 3 and run.out.count(PROMPT) == 3,
          "two quick SIGINTs must give one message and one menu")

    # A closed standard input answers 0: the run goes on to its end.
    run = Run(folder, "closed_input")
    run.interrupt(None, 1)
    code = run.finish(timeout=600)
    check(code == 0, "a closed standard input must let the run end normally, not %s" % code)
    check(schema_valid(run.xml), "diagnostics file after a closed input is not valid")
    check("no answer to the Ctrl-C menu (end of input); the run goes on" in xml_text(run.xml),
          "a closed standard input must leave its warning in the XML")


def grid_write_cases(folder):
    """A SIGINT that comes while a grid is written is held back until the file
    is done, never thrown away: each of 20 brings the menu."""
    write_basin(folder, grid_writecode=1)
    run = Run(folder, "grid_writes")
    rng = random.Random(20)
    tries = 20
    for k in range(1, tries + 1):
        # A further day after the last answer: the handler is installed again.
        run.wait_for(b"24. h", run.out.count(b"24. h") + 1)
        time.sleep(rng.uniform(0.0, 0.01))  # somewhere in a step, mostly in its grid write
        run.proc.send_signal(signal.SIGINT)
        run.wait_for(PROMPT, k, timeout=30)
        run.proc.stdin.write(b"0\n")
        run.proc.stdin.flush()
    check(run.proc.poll() is None, "answer 0 must let the run go on")
    run.wait_for(b"24. h", run.out.count(b"24. h") + 1)
    run.interrupt(b"1\n", tries + 1)
    code = run.finish()
    check(code == 99, "option 1 must end with 99, not %s" % code)
    check(run.out.count(PRESSED) == tries + 1, "every SIGINT must be recorded once")
    check(schema_valid(run.xml), "diagnostics file after the grid-write menus is not valid")


def complete_table_lines(path):
    """Number of data lines of a table whose every line is complete: all the
    columns of its first line, each value whole (written precision kept);
    raises on any other line."""
    with open(path) as f:
        lines = f.read().split("\n")
    check(lines[-1] == "", "%s must end with a whole line" % path)
    columns = lines[0].count("\t") + 1
    data = [line for line in lines[:-1] if line[:1].isdigit()]
    pattern = re.compile(r"^\d{4}(\t *\d+){3}(\t-?\d+(\.\d+)?(e[-+]\d+)?)+$")
    for k, line in enumerate(data):
        check(pattern.match(line) and line.count("\t") + 1 == columns,
              "incomplete line in %s: %r (%d columns expected)" % (path, line, columns))
        # One line per hourly step from hour 1 on: none lost, none twice.
        check(int(line.split("\t")[3]) == k % 24 + 1, "line %d of %s: %r" % (k, path, line))
    return len(data)


def termination_cases(folder):
    """SIGTERM and SIGHUP end the run at its next step with flushed tables."""
    write_basin(folder, statcode=2001)
    tables = [os.path.join(folder, name) for name in ("precipitation.stat", "points.txt")]
    for number, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP")):
        for table in tables:
            if os.path.exists(table):
                os.remove(table)
        run = Run(folder, name)
        run.wait_for(DAY_END, 30)
        # The lines of a day are written at its end: 29 days are on disk
        # while the 30th day's last step runs.
        check(data_lines(tables[0]) >= 24 * 29, "the ended days' lines are written before the signal")
        check(os.path.exists(os.path.join(folder, "tavro.lock")),
              "a running run holds the output folder's lock file")
        run.proc.send_signal(number)
        days = run.out.count(DAY_END)
        code = run.finish()
        check(code == 128 + number, "%s must end with %d, not %s" % (name, 128 + number, code))
        for table in tables:
            check(complete_table_lines(table) >= 24 * days,
                  "%s must hold every finished step after %s" % (table, name))
        check(schema_valid(run.xml), "diagnostics file after %s is not valid" % name)
        text = xml_text(run.xml)
        check("run ended by signal %s (%d)" % (name, number) in text,
              "the XML must name %s" % name)
        check("Program aborted with exit code %d" % (128 + number) in text,
              "the XML must carry the exit code after %s" % name)
        check("reached end of simulation" not in text and
              not os.path.exists(os.path.join(folder, "dem.mit")),
              "%s must not run the run end" % name)
        check(not os.path.exists(os.path.join(folder, "tavro.lock")),
              "%s must remove the output folder's lock file" % name)

    # The menu waits for an answer that never comes: SIGTERM ends the wait.
    for table in tables:
        os.remove(table)
    run = Run(folder, "term_in_menu")
    run.interrupt(b"", 1)  # the menu is shown, no answer; standard input stays open
    run.proc.send_signal(signal.SIGTERM)
    run.wait_for(b"Program aborted with exit code 143")
    code = run.proc.wait(60)
    check(code == 143, "SIGTERM in the menu must end with 143, not %s" % code)
    check(complete_table_lines(tables[0]) > 0, "SIGTERM in the menu must flush the statistics")
    check(schema_valid(run.xml), "diagnostics file after SIGTERM in the menu is not valid")
    check(not os.path.exists(os.path.join(folder, "tavro.lock")),
          "SIGTERM in the menu must remove the output folder's lock file")


def write_unsettled_basin(folder):
    """Huagrahuma for one day whose soil columns cannot settle: a max_error
    of 1e-15, which rounding keeps the iteration from meeting there, and up
    to 1e9 iterations per column step (half an hour each). A progress line
    every step."""
    examples = os.path.join(DATA, os.pardir, os.pardir, "examples")
    shutil.copytree(os.path.join(examples, "huagrahuma"), folder, dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns("output"))
    os.makedirs(os.path.join(folder, "output"), exist_ok=True)
    path = os.path.join(folder, "huagrahuma.ctl")
    with open(path) as f:
        lines = f.read().rstrip("\n").split("\n")
    head = lines.index("[model_time]")
    values = iter([1, 4, 1, 2010, 24, 4, 1, 2010])
    for i in range(head + 1, head + 9):
        lines[i] = re.sub(r"^\d+", str(next(values)), lines[i])
    first = lines.index("[output_interval]") + 1
    lines[first] = re.sub(r"^\d+", "1", lines[first])
    lines += ["", "[unsatzon_tuning]", "max_error = 1e-15", "max_iterations = 1e9", "", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def column_cases(folder):
    """SIGTERM while a soil column iterates towards 1e9 iterations: the run
    ends within 5 s, as at the start of its step, whose lines it drops."""
    write_unsettled_basin(folder)
    # The soil model's progress line comes as its first step begins.
    run = Run(folder, "column", "huagrahuma.ctl", b"unsatzon_model 4.1.2010 1. h")
    proc, xml = run.proc, run.xml
    time.sleep(1)  # well inside the first column steps
    check(proc.poll() is None, "the run must still iterate its first step")
    proc.send_signal(signal.SIGTERM)
    sent = time.monotonic()
    try:
        rest, _ = proc.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("SIGTERM inside a long column step must end the run within 5 s")
    run.out += rest
    print("ended %.2f s after SIGTERM" % (time.monotonic() - sent))
    check(proc.returncode == 143, "SIGTERM must end with 143, not %s" % proc.returncode)
    text = xml_text(xml)
    check("run ended by signal SIGTERM (15)" in text, "the XML must name SIGTERM")
    check(schema_valid(xml), "diagnostics file after SIGTERM in a column step is not valid")
    check("reached end of simulation" not in text, "SIGTERM must not run the run end")
    check(not os.path.exists(os.path.join(folder, "output", "tavro.lock")),
          "SIGTERM must remove the output folder's lock file")
    # The step was abandoned before it ended: every table holds its header
    # lines only, whole (the input variables' tables had their line of the
    # step before the soil model began it).
    tables = sorted(n for n in os.listdir(os.path.join(folder, "output")) if n.endswith(".stat"))
    check("precipitation.stat" in tables and "soil_qd.stat" in tables,
          "the run must have made its tables: %s" % tables)
    for name in tables:
        with open(os.path.join(folder, "output", name)) as f:
            content = f.read()
        check(content.endswith("\n"), "%s must end with a whole line" % name)
        check(data_lines(os.path.join(folder, "output", name)) == 0,
              "%s holds a line of the abandoned step" % name)
    check(not os.path.exists(os.path.join(folder, "output", "storage.ftz_0")),
          "no storage section is written after SIGTERM")


CASES = {"menu": menu_cases, "grid_writes": grid_write_cases, "termination": termination_cases,
         "column": column_cases}


def main():
    groups = sys.argv[3:] or ["menu"]
    for group in groups:
        folder = tempfile.mkdtemp(prefix="tavro_ctrlc_")
        try:
            CASES[group](folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        print("ctrl-c driver, %s: all cases passed" % group)


if __name__ == "__main__":
    main()
