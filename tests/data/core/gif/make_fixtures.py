#!/usr/bin/env python3
"""Writes the GIF test fixtures of this folder (see README.md).

gifbuild (giflib-tools) turns the text rasters *.txt into GIFs with exact
palette indices, ImageMagick's convert writes the GIFs of another encoder, and
deferred_clear.gif is written here byte by byte. For every GIF that has no
text source, the text written next to it is giflib's own dump (gifbuild -d).
Run from this folder: python3 make_fixtures.py
"""
import random
import subprocess


def write(name, text):
    with open(name, "w") as f:
        f.write(text)


def colour_map(n, keys=None):
    lines = []
    for i in range(n):
        key = f" is {keys[i]}" if keys else ""
        lines.append(f"\trgb {i % 256} {(i * 37) % 256} {(255 - i) % 256}{key}")
    return "\n".join(lines) + "\nend\n"


def hex_rows(rows):
    return "\n".join("".join(f"{v:02x}" for v in row) for row in rows) + "\n"


def gifbuild(source, target):
    with open(target, "wb") as out:
        subprocess.run(["gifbuild", source], stdout=out, check=True)


def dump(gif, target):
    with open(target, "w") as out:
        subprocess.run(["gifbuild", "-d", gif], stdout=out, check=True)


KEYS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
rng = random.Random(20240515)

# 4 colours, 9 x 6, one image.
rows = [[rng.randrange(4) for _ in range(9)] for _ in range(6)]
write("four_colour.txt",
      "screen width 9\nscreen height 6\nscreen colors 4\nscreen background 0\n\n"
      "screen map\n" + colour_map(4, KEYS) + "\nimage\nimage bits 9 by 6\n" +
      "\n".join("".join(KEYS[v] for v in row) for row in rows) + "\n")
gifbuild("four_colour.txt", "four_colour.gif")

# 256 colours, every index once (255 is the nodata index).
rows = [[r * 16 + c for c in range(16)] for r in range(16)]
write("full_palette.txt",
      "screen width 16\nscreen height 16\nscreen colors 256\nscreen background 0\n\n"
      "screen map\n" + colour_map(256) + "\nimage\nimage bits 16 by 16 hex\n" + hex_rows(rows))
gifbuild("full_palette.txt", "full_palette.gif")

# A large random image: incompressible, so the LZW table fills and is
# cleared many times at 12-bit code width.
rows = [[rng.randrange(256) for _ in range(160)] for _ in range(120)]
write("random_large.txt",
      "screen width 160\nscreen height 120\nscreen colors 256\nscreen background 0\n\n"
      "screen map\n" + colour_map(256) + "\nimage\nimage bits 160 by 120 hex\n" + hex_rows(rows))
gifbuild("random_large.txt", "random_large.gif")

# Interlaced, 7 x 11 rows (all four passes hold rows), and the same raster
# written progressively.
rows = [[rng.randrange(8) for _ in range(7)] for _ in range(11)]
for name, flag in (("interlaced", "image interlaced\n"), ("progressive", "")):
    write(name + ".txt",
          "screen width 7\nscreen height 11\nscreen colors 8\nscreen background 0\n\n"
          "screen map\n" + colour_map(8, KEYS) + "\nimage\n" + flag + "image bits 7 by 11\n" +
          "\n".join("".join(KEYS[v] for v in row) for row in rows) + "\n")
    gifbuild(name + ".txt", name + ".gif")

# Local colour tables: a full-screen image with an 8-entry local table, then
# a 16-entry local table on a 3 x 2 rectangle at column 2, row 1.
full = [[rng.randrange(8) for _ in range(6)] for _ in range(4)]
part = [[rng.randrange(16) for _ in range(3)] for _ in range(2)]
write("local_tables.txt",
      "screen width 6\nscreen height 4\nscreen colors 4\nscreen background 0\n\n"
      "screen map\n" + colour_map(4, KEYS) +
      "\nimage\nimage map\n" + colour_map(8, KEYS) + "image bits 6 by 4\n" +
      "\n".join("".join(KEYS[v] for v in row) for row in full) + "\n" +
      "\nimage\nimage left 2\nimage top 1\nimage map\n" + colour_map(16) +
      "image bits 3 by 2 hex\n" + hex_rows(part))
gifbuild("local_tables.txt", "local_tables.gif")

# Every extension the decoder skips: application (loop), comment, plain text,
# graphic control.
rows = [[rng.randrange(4) for _ in range(5)] for _ in range(5)]
write("extensions.txt",
      "screen width 5\nscreen height 5\nscreen colors 4\nscreen background 0\n"
      "netscape loop 0\n\nscreen map\n" + colour_map(4, KEYS) +
      "\ncomment\nmade for the decoder tests\nend\n"
      "\nplaintext\n\\x00\\x00\\x00\\x00\\x05\\x00\\x05\\x00\\x01\\x01\\x00\\x01\nend\n"
      "\nimage\nimage bits 5 by 5\n" +
      "\n".join("".join(KEYS[v] for v in row) for row in rows) + "\n"
      "\ngraphics control\n\tdisposal mode 1\n\tdelay 20\n\ttransparent index 3\nend\n")
gifbuild("extensions.txt", "extensions.gif")

# ImageMagick: two colours (a 2-entry table with LZW code size 2), an
# interlaced image of 9 rows, and three frames.
rows = [[rng.randrange(2) for _ in range(11)] for _ in range(7)]
write("two_colour.pbm", "P1\n11 7\n" + "\n".join(" ".join(str(v) for v in r) for r in rows) + "\n")
subprocess.run(["convert", "two_colour.pbm", "two_colour.gif"], check=True)
grey = [[rng.randrange(16) for _ in range(6)] for _ in range(9)]
write("interlaced_im.pgm", "P2\n6 9\n15\n" + "\n".join(" ".join(str(v) for v in r) for r in grey) + "\n")
subprocess.run(["convert", "interlaced_im.pgm", "-interlace", "GIF", "interlaced_im.gif"],
               check=True)
frames = []
for k in range(3):
    frame = [[rng.randrange(8) for _ in range(8)] for _ in range(5)]
    write(f"frame{k}.pgm", "P2\n8 5\n7\n" + "\n".join(" ".join(str(v) for v in r) for r in frame) + "\n")
    frames.append(f"frame{k}.pgm")
subprocess.run(["convert", "-delay", "10"] + frames + ["frames.gif"], check=True)

# Deferred clear: only root codes, and no clear code once the table is full,
# so the last 2322 codes are read at 12 bits with a full table.
width, height, code_size = 80, 80, 4
pixels = [rng.randrange(16) for _ in range(width * height)]
clear, end = 1 << code_size, (1 << code_size) + 1
codes, bits = [], code_size + 1
entries, first = clear + 2, True
data, acc, nacc = bytearray(), 0, 0


def put(code, nbits):
    global acc, nacc
    acc |= code << nacc
    nacc += nbits
    while nacc >= 8:
        data.append(acc & 0xFF)
        acc >>= 8
        nacc -= 8


put(clear, bits)
for p in pixels:
    put(p, bits)
    if first:
        first = False
        continue
    if entries < 4096:
        entries += 1
        if entries == (1 << bits) and bits < 12:
            bits += 1
put(end, bits)
if nacc:
    data.append(acc & 0xFF)
gif = bytearray(b"GIF89a") + width.to_bytes(2, "little") + height.to_bytes(2, "little")
gif += bytes([0x83, 0, 0]) + bytes(3 * 16)
gif += b"," + bytes(4) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00"
gif += bytes([code_size])
for k in range(0, len(data), 255):
    block = data[k:k + 255]
    gif += bytes([len(block)]) + block
gif += b"\x00;"
with open("deferred_clear.gif", "wb") as f:
    f.write(gif)

for name in ("two_colour", "interlaced_im", "frames", "deferred_clear"):
    dump(name + ".gif", name + ".txt")
for name in ["two_colour.pbm", "interlaced_im.pgm"] + frames:
    subprocess.run(["rm", "-f", name], check=True)
