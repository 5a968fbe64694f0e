"""A scratch copy of an example basin for the program tests in Python: the
copy with an empty output folder, the end of its model time, and its run.
"""
import os
import re
import shutil
import subprocess


def copy_example(examples, scratch, name, folder=None):
    """Copies examples/<name> into scratch/<folder or name>, without what
    earlier runs left in the source tree (outputs, spin-up state, run logs,
    compiled control files, routing tables); returns the copy's path."""
    basin = os.path.join(scratch, folder or name)
    left_by_runs = shutil.ignore_patterns("output", "spinup", "spinup_aquifer", "modell_*.log",
                                          "*.$$$", "wq_table.*", "wq_tabZL.*", "ammer_spinup.ctl",
                                          "ammer_run.ctl", "huagrahuma_spinup.ctl",
                                          "huagrahuma_run.ctl",
                                          "huagrahuma_aquifer_spinup_pass.ctl")
    shutil.copytree(os.path.join(examples, name), basin, ignore=left_by_runs)
    os.makedirs(os.path.join(basin, "output"))
    return basin


def end_on(text, day, month):
    """The control text with its model time ending at hour 24 of day.month."""
    text = re.sub(r"\n\d+(\s+end hour)", r"\n24\1", text)
    text = re.sub(r"\n\d+(\s+end day)", "\n%d\\1" % day, text)
    return re.sub(r"\n\d+(\s+end month)", "\n%d\\1" % month, text)


def add_standard_grids(text, lines):
    """The Huagrahuma control text with the "[standard_grids]" lines added
    (each "file identifier keys...") and their count raised to match."""
    count = re.search(r"\n(\d+)(\s+the grids of the basin)", text)
    text = text[:count.start(1)] + str(int(count.group(1)) + len(lines)) + text[count.end(1):]
    return text.replace("\n[variable_grids]", "".join(l + "\n" for l in lines) + "\n[variable_grids]", 1)


def run_program(tavro, basin, control_name):
    """Runs the program on the copy; False (with the output's tail printed)
    when it ends with another code than 0."""
    run = subprocess.run([tavro, control_name], cwd=basin, capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout[-3000:], run.stderr[-3000:])
        print("FAIL: %s ended with code %d" % (basin, run.returncode))
    return run.returncode == 0


class failure_list:
    """Collects failed checks; report() prints them and gives the exit code."""

    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)

    def report(self):
        for item in self.items[:20]:
            print("FAIL:", item)
        return 1 if self.items else 0
