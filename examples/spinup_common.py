"""Control-text edits and input links shared by the spin-up scripts of the
example basins (examples/ammer_spinup.py, examples/huagrahuma_spinup.py)."""
import os
import re
import sys


def substitute_in(control_name, text, pattern, replacement):
    """The text with the one match of pattern replaced; the control file
    (named control_name in the message) must hold exactly one."""
    new, count = re.subn(pattern, replacement, text, flags=re.M)
    if count != 1:
        sys.exit("%s: %d matches of %r, expected 1" % (control_name, count, pattern))
    return new


def link_inputs(basin, spinup):
    """Every input file of the basin folder, linked into its folder spinup: a
    run with an initial-state folder reads its grids from there."""
    os.makedirs(spinup, exist_ok=True)
    for name in os.listdir(basin):
        source = os.path.join(basin, name)
        if not os.path.isfile(source) or name.endswith((".ctl", ".$$$", ".log")):
            continue
        target = os.path.join(spinup, name)
        if os.path.lexists(target):
            os.remove(target)
        os.symlink(os.path.relpath(source, spinup), target)
