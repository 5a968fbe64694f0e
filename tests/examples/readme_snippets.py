#!/usr/bin/env python3
"""The control-file sections quoted in examples/README.md are the shipped ones.

Every indented block of the README whose first line is a section header
("[name]") is a quotation of the control file named last before it in the
text (a path in backticks ending in ".ctl", relative to examples/). The block
must equal that file's section line for line: from its header to the line
before the next empty line or the file's end. A README without any such
block fails too: the check would otherwise pass by finding nothing.

usage: readme_snippets.py <examples folder>
"""
import os
import re
import sys

EXAMPLES = sys.argv[1]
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
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
