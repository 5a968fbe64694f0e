#!/usr/bin/env python3
"""The reservoir variant of the Huagrahuma example, run through tavro.

Runs a scratch copy of examples/huagrahuma/huagrahuma_reservoir.ctl for 1-5
January: a reservoir element at the outlet of subbasin 3, an abstraction
drawing on it and irrigation of fields in subbasin 3 from it,

    SP 1 (file = sp1.txt V0 = 1e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60)
    AL 1 (mode = extern al1.txt 0 0.0005 0.02 m3s)

with the rule table RESERVOIR_RULES of examples/make_variants.py, and checks
what the balance check (examples/check_balance.py, the test
examples_variant_reservoir) does not:
- the release follows the rule table: recomputed by hand from the row
  before's volume less the row's abstraction and irrigation and from the
  row's inflow over 60 sub-steps of 60 s it agrees to 1e-4 (the six digits
  of the volume the recomputation starts from); one sub-step of the whole
  hour would differ by about 3e-3;
- the abstraction is 0.0005 of the water stored less the irrigation water
  drawn from it, taken over the hour, at most 0.02 m^3/s;
- the routed discharge at the outlet (m^3/s, five decimals) is the
  reservoir's release.

usage: reservoir_example.py <tavro program> <examples folder>
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
from example_basin import copy_example, end_on, run_program  # noqa: E402
from make_variants import RESERVOIR_RULES as RULES  # noqa: E402  (m3 -> m3/s)


def release(v):
    """The table at volume v: 0 at or below the first key, linear between the
    keys, the last interval extrapolated above the last key."""
    for i in range(len(RULES) - 2, -1, -1):
        if v > RULES[i][0]:
            (k0, q0), (k1, q1) = RULES[i], RULES[i + 1]
            return q0 + (q1 - q0) / (k1 - k0) * (v - k0)
    return 0.0


def rule_outflow(v, q, substeps=60, dt=60.0):
    """Mean release of an hour from volume v [m3] with inflow q [m3/s]."""
    out = 0.0
    for _ in range(substeps):
        v += q * dt
        w = release(v)
        v -= w * dt
        if v < 0:
            w += v / dt
            v = 0.0
        out += max(w, 0.0) / substeps
    return out


def rows(path):
    lines = open(path).read().splitlines()
    return [[float(x) for x in line.split("\t")] for line in lines[3:] if line.strip()]


def main(argv):
    tavro, examples = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        basin = copy_example(examples, scratch, "huagrahuma")
        control = os.path.join(basin, "huagrahuma_reservoir.ctl")
        text = end_on(open(control).read(), 5, 1)
        open(control, "w").write(text)
        out = os.path.join(basin, "output", "reservoir")
        os.makedirs(out)
        if not run_program(tavro, basin, "huagrahuma_reservoir.ctl"):
            return 1
        res, abstr = rows(os.path.join(out, "sp1.txt")), rows(os.path.join(out, "al1.txt"))
        table = open(os.path.join(out, "routed_discharge.stat")).read().splitlines()
        column = table[0].split("\t").index('"3"')
        routed = []
        for line in table[3:]:
            if line.startswith("-"):
                break
            routed.append(float(line.split("\t")[column]))
        if len(res) != 120 or len(abstr) != 120 or len(routed) != 120:
            print("FAIL: %d reservoir rows, %d abstraction rows, %d routed hours, not 120"
                  % (len(res), len(abstr), len(routed)))
            return 1
        # Columns: YY MM DD HH W A V, then m3, mm, m3/s of Qin Qout Irrig QGW
        # ETR PREC dV Abstr Err.
        V, QIN, QOUT, IRRIG, ABSTR = 6, 7, 10, 13, 28
        previous = 1e5
        worst_rule = 0.0
        for n, r in enumerate(res):
            # Abstraction and irrigation take from the store first, then the
            # rule releases from what is left plus the inflow.
            hand = rule_outflow(previous - r[ABSTR] - r[IRRIG], r[QIN + 2])
            worst_rule = max(worst_rule, abs(hand - r[QOUT + 2]) / hand)
            if abs(hand - r[QOUT + 2]) > 1e-4 * hand:
                failures.append("row %d: release %g m3/s, by hand %g" % (n + 1, r[QOUT + 2], hand))
            # Its share is of the water stored less what irrigation draws.
            expected = min(0.02, 0.0005 * (previous - r[IRRIG]) / 3600)
            if abs(abstr[n][4] - expected) > 1e-5 * expected:
                failures.append("row %d: abstraction %g m3/s, expected %g" % (n + 1, abstr[n][4], expected))
            # (the routed table's five decimals)
            if abs(routed[n] - r[QOUT + 2]) > 1e-5:
                failures.append("hour %d: routed %g m3/s, reservoir release %g"
                                % (n + 1, routed[n], r[QOUT + 2]))
            previous = r[V]
        irrigated = sum(r[IRRIG] for r in res)
        if irrigated <= 0:
            failures.append("no irrigation water was taken from the reservoir")
        print("rows %d; worst release against the hand recomputation %.2e; "
              "volume %g -> %g m3; inflow %g m3, release %g m3, abstraction %g m3, "
              "irrigation %g m3"
              % (len(res), worst_rule, 1e5, res[-1][V], sum(r[QIN] for r in res),
                 sum(r[QOUT] for r in res), sum(r[ABSTR] for r in res), irrigated))
        # A hand check of one sub-step count: one step of the whole hour
        # would not have passed.
        first = res[0]
        one_step = rule_outflow(1e5 - first[ABSTR] - first[IRRIG], first[QIN + 2], substeps=1,
                                dt=3600.0)
        if abs(one_step - first[QOUT + 2]) <= 1e-4 * first[QOUT + 2]:
            failures.append("the release of hour 1 does not tell 60 sub-steps from one")
    for f in failures[:20]:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
