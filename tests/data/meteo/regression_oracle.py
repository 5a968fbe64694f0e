"""Independent elevation-regression fit in exact arithmetic (fractions):
groups split at the lower inversion L, least-squares lines per group, their
crossing as the inversion height (two layers, a constant below 0 m) or, when
the crossing lies outside L - t .. U + t, three layers joined at L and U;
then the least-squares trend plane of the residuals (more than 3 stations)
by Gaussian elimination. No overlap and no clusters (overlap 0, every group
spread wider than the cluster range).

Usage: regression_oracle.py station_file record L U t points_file
  record: 1-based record number; points_file: lines "x y z".
Prints the value at each point ("%.12g")."""
import sys
from fractions import Fraction as F

path, record, L, U, t = sys.argv[1], int(sys.argv[2]), F(sys.argv[3]), F(sys.argv[4]), F(sys.argv[5])
lines = open(path).read().split('\n')
alt = [F(v) for v in lines[1].split()[4:]]
xs = [F(v) for v in lines[2].split()[4:]]
ys = [F(v) for v in lines[3].split()[4:]]
vals = [F(v) for v in lines[4 + record].split()[4:]]

def line(pts):
    n = len(pts)
    mz = sum(z for z, _ in pts) / n
    mv = sum(v for _, v in pts) / n
    b = sum((z - mz) * (v - mv) for z, v in pts) / sum((z - mz) ** 2 for z, _ in pts)
    return mv - b * mz, b

lower = [(z, v) for z, v in zip(alt, vals) if z <= L]
upper = [(z, v) for z, v in zip(alt, vals) if z > L]
a1, b1 = line(lower)
a2, b2 = line(upper)
h = (a2 - a1) / (b1 - b2)
if L - t <= h <= U + t:
    layers = [(F(0), a1, F(0)), (h, a1, b1), (None, a2, b2)]  # (upper bound, a, b)
else:
    bm = (b2 * U + a2 - a1 - b1 * L) / (U - L)
    am = L * (b1 - bm) + a1
    layers = [(L, a1, b1), (U, am, bm), (None, a2, b2)]

def layer_value(z):
    lo_bound, lo_a, lo_b = layers[0]
    if z < lo_bound:
        return lo_a + lo_b * z
    mid_bound, mid_a, mid_b = layers[1]
    if z <= mid_bound:
        return mid_a + mid_b * z
    return layers[2][1] + layers[2][2] * z

base = layers[0][1]  # a1 as the record keeps it
G = [base + v - layer_value(z) for z, v in zip(alt, vals)]
# Normal equations of G = c0 + cx x + cy y, solved by elimination.
rows = [[F(len(xs)), sum(xs), sum(ys), sum(G)],
        [sum(xs), sum(x * x for x in xs), sum(x * y for x, y in zip(xs, ys)), sum(x * g for x, g in zip(xs, G))],
        [sum(ys), sum(x * y for x, y in zip(xs, ys)), sum(y * y for y in ys), sum(y * g for y, g in zip(ys, G))]]
for i in range(3):
    for j in range(i + 1, 3):
        f = rows[j][i] / rows[i][i]
        rows[j] = [a - f * b for a, b in zip(rows[j], rows[i])]
sol = [F(0)] * 3
for i in (2, 1, 0):
    sol[i] = (rows[i][3] - sum(rows[i][k] * sol[k] for k in range(i + 1, 3))) / rows[i][i]
c0, cx, cy = sol
for text in open(sys.argv[6]):
    if not text.strip():
        continue
    x, y, z = (F(v) for v in text.split())
    print('%.12g' % float(c0 + cx * x + cy * y - base + layer_value(z)))
