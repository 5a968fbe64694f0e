#!/usr/bin/env python3
"""Nothing computed is lost: the outputs of runs that fail or are killed, on
the Huagrahuma example (a scratch copy over its first days, with a point
series of the rain at the basin's centre added).

Cases, each compared with a reference run that ends normally:
- full disk at the run end: the soil model's end-state stacks theta.stk,
  hh.stk and hgeo.stk lead to /dev/full. The run ends with 18 and one FATAL
  naming the three; every other output (statistics tables, point series,
  routed discharge with its goodness of fit, end-state grids, the storage
  content file) is byte for byte the reference's, but that the storage
  content file's record of the state files written with it lacks the three.
- killed after day 2: a periodic grid read at hour 12 of every day whose file
  of 3 January is a named pipe holds the run there; SIGKILL then. Every
  table and point series holds exactly the lines of 1 and 2 January, as in
  the reference (the lines of a simulated day are written at its end).
- failed on 3 January, 12 h: that day's periodic grid file is missing. The
  run ends with 21 and its tables hold every hour it finished (1 January,
  1 h to 3 January, 11 h), as in the reference; no storage content file.

usage: modapuzr_run_example.py <tavro program> <examples folder>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from example_basin import add_standard_grids, copy_example, end_on, failure_list  # noqa: E402

STACKS = ("theta.stk", "hh.stk", "hgeo.stk")


def basin_copy(examples, scratch, folder, last_day, periodic=False):
    """The example over 1..last_day January with a point series of the rain;
    periodic: a grid "kill_marker" read at hour 12 of every day."""
    basin = copy_example(examples, scratch, "huagrahuma", folder)
    control = os.path.join(basin, "huagrahuma.ctl")
    text = end_on(open(control).read(), last_day, 1)
    header = dict(line.split()[:2] for line in open(os.path.join(basin, "dem.asc")).readlines()[:5])
    x = float(header["xllcorner"]) + float(header["cellsize"]) * int(header["ncols"]) / 2
    y = float(header["yllcorner"]) + float(header["cellsize"]) * int(header["nrows"]) / 2
    text += ("\n[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = rain;\nfilename = points.txt;\n"
             "entity { ID = precipitation; Symbol = P; Xcoords = %g; Ycoords = %g; }\n}\n" % (x, y))
    if periodic:
        text = add_standard_grids(
            text, ["marker.asc  kill_marker  fillcode = 0  writecode = 0  periodicity = 1 D 12"])
        shutil.copy(os.path.join(basin, "dem.asc"), os.path.join(basin, "marker.asc"))
        for day in range(1, 3):
            shutil.copy(os.path.join(basin, "dem.asc"),
                        os.path.join(basin, "marker.asc_201001%02d12" % day))
    open(control, "w").write(text)
    return basin


def run(tavro, basin):
    return subprocess.run([tavro, "huagrahuma.ctl", "-diagfile:output/diag.xml"], cwd=basin,
                          capture_output=True, text=True)


def output(basin, name):
    with open(os.path.join(basin, "output", name), "rb") as f:
        return f.read()


def tables(basin):
    """The statistics tables and the point series the run writes."""
    return sorted(n for n in os.listdir(os.path.join(basin, "output"))
                  if n.endswith(".stat") or n == "points.txt")


def lines_until(text, last):
    """The header lines and the data lines dated up to last (day, hour) of
    January 2010, in their order."""
    lines = text.splitlines(True)
    header = [l for l in lines if not l[:1].isdigit()][:3]
    data = [l for l in lines if l[:1].isdigit()
            and tuple(int(f) for f in l.split("\t")[2:4]) <= last]
    return "".join(header + data).encode()


def full_disk(tavro, examples, scratch, reference, check):
    if not os.path.exists("/dev/full"):
        print("no /dev/full: the full-disk case is skipped")
        return
    basin = basin_copy(examples, scratch, "full_disk", 3)
    for name in STACKS:
        os.symlink("/dev/full", os.path.join(basin, "output", name))
    r = run(tavro, basin)
    check(r.returncode == 18, "full disk: exit code %d, not 18\n%s" % (r.returncode, r.stdout[-2000:]))
    diag = output(basin, "diag.xml").decode("utf-8", "replace")
    check("3 output files of the run end could not be written" in diag,
          "full disk: no FATAL naming the failed outputs")
    for name in STACKS:
        check("output/%s (error code 18)" % name in diag, "full disk: %s is not named" % name)
    check("Program aborted with exit code 18" in diag, "full disk: no abort entry")
    names = sorted(set(os.listdir(os.path.join(reference, "output"))) - {"diag.xml"} - set(STACKS))
    check(len(names) > 20, "full disk: the reference wrote only %d outputs" % len(names))
    for name in names:
        path = os.path.join(basin, "output", name)
        expected = output(reference, name)
        if name == "storage.ftz_0":
            # The record names the state files written with it.
            expected = b"".join(line for line in expected.splitlines(True)
                                if not (line.split()[:1] in ([b"file"], [b"file-w64"]) and
                                        line.split()[-1].decode() in STACKS))
        check(os.path.exists(path) and output(basin, name) == expected,
              "full disk: %s differs from the reference's" % name)


def wait_for_reader(proc, fifo, timeout=120):
    """Until the program opens the pipe for reading; returns the pipe's write
    end, which the caller keeps open until the program is killed: closed at
    once, the program would read an empty file, fail and flush the hours of
    3 January before a late kill on a busy machine (None: never reached)."""
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            return None
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            time.sleep(0.02)
    return None


def killed(tavro, examples, scratch, reference, check):
    basin = basin_copy(examples, scratch, "killed", 5, periodic=True)
    fifo = os.path.join(basin, "marker.asc_2010010312")
    os.mkfifo(fifo)
    proc = subprocess.Popen([tavro, "huagrahuma.ctl", "-diagfile:output/diag.xml"], cwd=basin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    writer = wait_for_reader(proc, fifo)
    reached = writer is not None
    proc.kill()
    proc.wait()
    if reached:
        os.close(writer)
    check(reached, "killed: the run did not reach 3 January, 12 h (exit code %s)" % proc.returncode)
    if not reached:
        return
    names = tables(reference)
    check(names == tables(basin), "killed: tables %s, not %s" % (tables(basin), names))
    for name in names:
        want = output(reference, name).decode()
        check(output(basin, name) == lines_until(want, (2, 24)),
              "killed: %s does not hold exactly the lines of 1 and 2 January" % name)


def failed(tavro, examples, scratch, reference, check):
    basin = basin_copy(examples, scratch, "failed", 5, periodic=True)
    r = run(tavro, basin)
    check(r.returncode == 21, "failed: exit code %d, not 21" % r.returncode)
    check(not os.path.exists(os.path.join(basin, "output", "storage.ftz")),
          "failed: a failed run must write no storage content file")
    names = tables(reference)
    check(names == tables(basin), "failed: tables %s, not %s" % (tables(basin), names))
    for name in names:
        want = output(reference, name).decode()
        got = output(basin, name)
        # The interpolated inputs finish the hour of the failure before the
        # periodic grids are read; the modules after them do not.
        ok = got in (lines_until(want, (3, 11)), lines_until(want, (3, 12)))
        check(ok, "failed: %s does not hold every hour up to 3 January, 11 h" % name)


def main(argv):
    tavro, examples = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    failures = failure_list()
    with tempfile.TemporaryDirectory() as scratch:
        reference = basin_copy(examples, scratch, "reference", 3)
        r = run(tavro, reference)
        if r.returncode != 0:
            print(r.stdout[-3000:])
            print("FAIL: the reference run ended with %d" % r.returncode)
            return 1
        full_disk(tavro, examples, scratch, reference, failures.check)
        killed(tavro, examples, scratch, reference, failures.check)
        failed(tavro, examples, scratch, reference, failures.check)
    code = failures.report()
    if code == 0:
        print("run end outputs: all cases passed")
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
