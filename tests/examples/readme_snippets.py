#!/usr/bin/env python3
"""The control-file sections quoted in examples/README.md are the shipped ones,
and (with --recipes) the commands the READMEs print work as printed.

Every indented block of the README whose first line is a section header
("[name]") is a quotation of the control file named last before it in the
text (a path in backticks ending in ".ctl", relative to examples/). The block
must equal that file's section line for line: from its header to the line
before the next empty line or the file's end. A README without any such
block fails too: the check would otherwise pass by finding nothing.

With --recipes PROGRAM, every command README.md and examples/README.md print
(an indented line, "$ " stripped, or a span in backticks, that starts with
python3, bash, mkdir, cmake or ctest) is then run as printed, from the
folder it names, in a scratch copy of the repository whose build/bin/tavro
is PROGRAM. Each command must be one of RECIPES below, which says the folder
and how it runs, and each of RECIPES must still be printed: a command that
is changed, added or dropped fails until this table follows. A folder other
than the repository's root must be named in the text just before the
command ("from `examples/huagrahuma/`"). To stay cheap, the copies of the
control files run a few days (Huagrahuma 20-24 February, its spin-up to the
end of its calibration hours, 22 February; the Ammer 21 April, the day its
first week ends, so that each of the up to eight passes of its spin-up is
one day), and a command whose whole run takes too long is run with --help,
or, for the scripts that install packages and build everything (which CI
runs from a fresh clone), checked by bash -n. The Python blocks of README.md run too:
the reader of stacks on the copy's Huagrahuma state, and the pandas reader
of the routed table where pandas is installed. A command fails when it ends
with another exit code than its entry allows or prints a traceback.

usage: readme_snippets.py <examples folder> [--recipes PROGRAM]
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

EXAMPLES = os.path.abspath(sys.argv[1])
CONTROL_FILE = re.compile(r"`([^`\s]+\.ctl)`")


def quoted_blocks(readme_lines):
    """(control file, first README line number, block lines) of every quoted section."""
    blocks = []
    control = None
    k = 0
    while k < len(readme_lines):
        line = readme_lines[k]
        if line.startswith("    ") and line[4:].startswith("["):
            start = k
            block = []
            while k < len(readme_lines) and readme_lines[k].startswith("    "):
                block.append(readme_lines[k][4:])
                k += 1
            blocks.append((control, start + 1, block))
            continue
        for name in CONTROL_FILE.findall(line):
            control = name
        k += 1
    return blocks


def section(control_lines, header):
    """The section of the control file that starts with the header line, or None."""
    for k, line in enumerate(control_lines):
        if line == header:
            end = k
            while end < len(control_lines) and control_lines[end].strip():
                end += 1
            return control_lines[k:end]
    return None

# --- the printed commands -------------------------------------------------

ROOT = "."
HUAGRAHUMA = "examples/huagrahuma"
# How a command is run: "run" as printed; "help" as its first two words and
# --help (its whole run takes too long); "syntax" by bash -n (it installs
# packages and builds everything: CI runs it); "option" checks that every
# -D option of the command that is not CMake's own is one of CMakeLists.txt;
# "not run" is said as such.
# The third entry is the exit codes it may end with, the fourth a text the
# output must hold when it ends with another code than 0.
RECIPES = [
    ("bash examples/run.sh", ROOT, "run", {0}, None),
    ("python3 examples/basin_figures.py huagrahuma --state examples/huagrahuma/spinup", ROOT,
     "run", {0}, None),
    # The figures the README quotes are the whole run's: on the cut they
    # differ, and the script says so.
    ("python3 examples/basin_figures.py huagrahuma --state examples/huagrahuma/spinup --readme",
     ROOT, "run", {0, 1}, "examples/README.md against this run"),
    ("python3 examples/compare_discharge.py examples/huagrahuma/output/routed_discharge.stat "
     "examples/huagrahuma/observed_discharge.txt 3", ROOT, "run", {0}, None),
    ("python3 examples/compare_discharge.py", ROOT, "run", {2}, "usage:"),
    ("python3 examples/basin_figures.py ammer", ROOT, "run", {0}, None),
    ("python3 examples/fao56_et0.py", ROOT, "run", {0}, None),
    ("bash examples/run.sh --full", ROOT, "run", {0}, None),
    ("python3 examples/basin_figures.py ammer --state examples/ammer/spinup", ROOT, "run", {0},
     None),
    ("python3 examples/basin_figures.py ammer --state examples/ammer/spinup --readme", ROOT,
     "run", {0, 1}, "examples/README.md against this run"),
    ("mkdir -p output/reservoir && ../../build/bin/tavro huagrahuma_reservoir.ctl", HUAGRAHUMA,
     "run", {0}, None),
    ("python3 ../check_balance.py huagrahuma_reservoir.ctl", HUAGRAHUMA, "run", {0}, None),
    ("python3 examples/check_balance.py <control file>", ROOT, "run", {0}, None),
    ("python3 examples/huagrahuma_spinup.py --variant aquifer", ROOT, "run", {0}, None),
    ("python3 examples/variant_figures.py --run", ROOT, "help", {0}, None),
    ("python3 examples/variant_figures.py --run aquifer", ROOT, "help", {0}, None),
    ("python3 examples/variant_figures.py --run --rain 40 lake", ROOT, "help", {0}, None),
    ("python3 examples/calibrate_huagrahuma.py", ROOT, "help", {0}, None),
    # The project's data lie beside the repository, not beside its copy.
    ("python3 examples/make_station_files.py", ROOT, "run", {0, 2}, "no data folder"),
    ("bash scripts/run-example.sh", ROOT, "syntax", {0}, None),
    ("bash scripts/run-example.sh --full", ROOT, "syntax", {0}, None),
    ("bash scripts/run-tests.sh", ROOT, "syntax", {0}, None),
    ("cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_SANITIZE=ON", ROOT,
     "option", {0}, None),
    # The sanitizer build of the whole suite takes a quarter of an hour.
    ("cmake --build build-asan -j 8 && ctest --test-dir build-asan -j 7 --timeout 3600", ROOT,
     "not run", {0}, None),
    ("ctest -j 7", ROOT, "not run", {0}, None),
]
# What a placeholder of a printed command stands for in the test.
PLACEHOLDERS = {"<control file>": "examples/huagrahuma/huagrahuma_reservoir.ctl"}
COMMAND_START = ("python3 ", "bash ", "mkdir ", "cmake ", "ctest ")


def printed_commands(text):
    """(command, position in the text) of every command the text prints."""
    found = []
    for m in re.finditer(r"^ {4}(?:\$ )?(.*)$", text, re.M):
        if m.group(1).startswith(COMMAND_START):
            found.append((m.group(1).strip(), m.start()))
    for m in re.finditer(r"`([^`]+)`", text):
        command = " ".join(m.group(1).split())
        if command.startswith(COMMAND_START):
            found.append((command, m.start()))
    return found


def cut_model_time(path, start, end):
    """The control file at path with its model time from hour 1 of start to
    hour 24 of end, each (day, month)."""
    text = open(path, encoding="utf-8").read()
    for value, key in ((1, "start hour"), (start[0], "start day"), (start[1], "start month"),
                       (24, "end hour"), (end[0], "end day"), (end[1], "end month")):
        text, n = re.subn(r"^\d+(\s+%s)" % key, r"%d\1" % value, text, flags=re.M)
        if n != 1:
            raise RuntimeError("%s has %d lines '%s'" % (path, n, key))
    open(path, "w", encoding="utf-8").write(text)


def scratch_repository(scratch, tavro):
    """A copy of the repository's READMEs, scripts and examples (without what
    runs left there) whose build/bin/tavro is the program under test, its
    control files cut to a few days."""
    root = os.path.dirname(EXAMPLES)
    left_by_runs = shutil.ignore_patterns("output", "spinup", "spinup_aquifer", "modell_*.log",
                                          "*.$$$", "wq_table.*", "wq_tabZL.*", "W_V_Table_*",
                                          "*_spinup.ctl", "*_run.ctl", "*_spinup_pass.ctl",
                                          "__pycache__", "*_diag.xml")
    shutil.copytree(EXAMPLES, os.path.join(scratch, "examples"), ignore=left_by_runs)
    # make_variants.py writes the spin-up control file of the aquifer variant.
    shutil.copy(os.path.join(EXAMPLES, "huagrahuma", "huagrahuma_aquifer_spinup.ctl"),
                os.path.join(scratch, HUAGRAHUMA))
    shutil.copytree(os.path.join(root, "scripts"), os.path.join(scratch, "scripts"))
    for name in ("README.md", "CMakeLists.txt"):
        shutil.copy(os.path.join(root, name), scratch)
    os.makedirs(os.path.join(scratch, "build", "bin"))
    os.symlink(tavro, os.path.join(scratch, "build", "bin", "tavro"))
    for basin, start, end in (("huagrahuma", (20, 2), (24, 2)), ("ammer", (21, 4), (21, 4))):
        folder = os.path.join(scratch, "examples", basin)
        for name in os.listdir(folder):
            if name.endswith(".ctl"):
                cut_model_time(os.path.join(folder, name), start, end)


def run_recipe(scratch, command, folder, how):
    """Runs a command the way its entry says; (exit code, output)."""
    for placeholder, value in PLACEHOLDERS.items():
        command = command.replace(placeholder, value)
    words = shlex.split(command)
    if how == "help":
        command = " ".join(words[:2] + ["--help"])
    elif how == "syntax":
        command = "bash -n " + words[1]
    elif how == "option":
        cmake = open(os.path.join(scratch, "CMakeLists.txt")).read()
        unknown = [w for w in words if w.startswith("-D") and not w.startswith("-DCMAKE_")
                   and not re.search(r"option\(%s\b" % re.escape(w[2:].split("=")[0]), cmake)]
        return (1 if unknown else 0), "options CMakeLists.txt does not declare: %s" % unknown
    run = subprocess.run(["bash", "-c", command], cwd=os.path.join(scratch, folder),
                         capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def python_blocks(readme):
    """The indented Python blocks of a README (their first line an import)."""
    blocks = re.findall(r"\n\n((?: {4}import [^\n]*\n(?: {4}[^\n]*\n|\n)*))", readme)
    return ["\n".join(line[4:] for line in block.split("\n")) for block in blocks]


def readme_python(scratch):
    """Runs README.md's Python blocks from the copy's root; the failures."""
    failures = []
    readme = open(os.path.join(scratch, "README.md"), encoding="utf-8").read()
    blocks = python_blocks(readme)
    stacks = [b for b in blocks if "def read_stack" in b]
    m = re.search(r"`(read_stack\(\"[^\"]+\"\)\[3\]\[(\d+)\]\[(\d+)\])`", readme)
    if len(stacks) != 1 or not m:
        failures.append("README.md: no block defining read_stack, or no use of it quoted")
    else:
        names = {}
        try:
            cwd = os.getcwd()
            os.chdir(scratch)
            exec(stacks[0], names)
            ncols, nrows, levels, values = names["read_stack"](
                re.search(r"\"([^\"]+)\"", m.group(1)).group(1))
            cell = eval(m.group(1), names)
            os.chdir(cwd)
            if not (len(cell) == levels and all(0 <= v <= 1 for v in cell[1:])):
                failures.append("README.md: %s gives %s, not %d water contents"
                                % (m.group(1), cell, levels))
            else:
                print("README.md: %s holds the %d levels of a cell (%d x %d)"
                      % (m.group(1), levels, ncols, nrows))
        except Exception as e:  # noqa: BLE001 - any failure of the quoted code
            os.chdir(cwd)
            failures.append("README.md: the stack reader fails: %r" % e)
    tables = [b for b in blocks if "pandas" in b]
    if len(tables) != 1:
        failures.append("README.md: %d blocks read the routed table with pandas" % len(tables))
    elif subprocess.run([sys.executable, "-c", "import pandas"],
                        capture_output=True).returncode != 0:
        print("README.md: the pandas block is not run: pandas is not installed")
    else:
        run = subprocess.run([sys.executable, "-c", tables[0] +
                              "\nassert '3' in q.columns and len(q) > 0 and len(fit) > 0"],
                             cwd=scratch, capture_output=True, text=True)
        if run.returncode != 0:
            failures.append("README.md: the pandas block fails:\n%s" % run.stderr[-1500:])
        else:
            print("README.md: the pandas block reads the routed table")
    return failures


def recipes(tavro):
    """Runs every printed command; the failures."""
    failures = []
    root = os.path.dirname(EXAMPLES)
    printed = []
    for name in ("README.md", os.path.join("examples", "README.md")):
        text = open(os.path.join(root, name), encoding="utf-8").read()
        for command, position in printed_commands(text):
            printed.append((name, command, text[max(0, position - 400):position]))
    known = {r[0]: r for r in RECIPES}
    for name, command, before in printed:
        if command not in known:
            failures.append("%s prints a command the test does not know: %s" % (name, command))
            continue
        folder = known[command][1]
        if folder != ROOT and not re.search(r"[Ff]rom\s+`%s/?`" % re.escape(folder), before):
            failures.append("%s: the text before \"%s\" does not say it runs from `%s/`"
                            % (name, command, folder))
    for command, *_ in RECIPES:
        if command not in {c for _, c, _ in printed}:
            failures.append("no README prints the command \"%s\" any more" % command)
    if failures:
        return failures
    sys.stdout.reconfigure(line_buffering=True)
    with tempfile.TemporaryDirectory() as scratch:
        scratch_repository(scratch, tavro)
        env_threads = os.environ.get("OMP_NUM_THREADS", "default")
        print("scratch repository %s (OMP_NUM_THREADS %s)" % (scratch, env_threads))
        for command, folder, how, codes, text in RECIPES:
            if how == "not run":
                print("not run: %s (too long for a test)" % command)
                continue
            code, output = run_recipe(scratch, command, folder, how)
            where = "from %s: %s%s" % (folder, command, "" if how == "run" else " (%s)" % how)
            if code not in codes or "Traceback" in output or (
                    code != 0 and text is not None and text not in output):
                failures.append("%s ended with %d:\n%s" % (where, code, output[-2500:]))
            else:
                print("ok (exit %d) %s" % (code, where))
        failures += readme_python(scratch)
    return failures



def main():
    with open(os.path.join(EXAMPLES, "README.md"), encoding="utf-8") as f:
        readme = f.read().split("\n")
    blocks = quoted_blocks(readme)
    failures = []
    if not blocks:
        failures.append("examples/README.md quotes no control-file section")
    for control, line_number, block in blocks:
        where = "examples/README.md line %d (%s)" % (line_number, block[0])
        if control is None:
            failures.append(where + ": no control file named before the quotation")
            continue
        path = os.path.join(EXAMPLES, control)
        if not os.path.isfile(path):
            failures.append(where + ": %s does not exist" % control)
            continue
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        shipped = section(lines, block[0])
        if shipped is None:
            failures.append(where + ": %s has no section %s" % (control, block[0]))
        elif shipped != block:
            for k in range(max(len(block), len(shipped))):
                quoted = block[k] if k < len(block) else "(nothing)"
                real = shipped[k] if k < len(shipped) else "(nothing)"
                if quoted != real:
                    failures.append(where + ", quoted line %d:\n  README: %s\n  %s: %s"
                                    % (k + 1, quoted, control, real))
                    break
        else:
            print("%s: %s %s, %d lines, as shipped" % (where, control, block[0], len(block)))
    if "--recipes" in sys.argv:
        failures += recipes(os.path.abspath(sys.argv[sys.argv.index("--recipes") + 1]))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
