#!/usr/bin/env python3
"""scripts/plot-results.sh on small result files: a valid PNG of the size it
draws for both kinds of picture, and for a damaged file an error, no picture
and an earlier picture left as it was.

Usage: check_plot.py SCRIPT WORK-DIR. Exit 77 (skipped) without gnuplot.
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib


def records(rows):
    return "".join(",".join(repr(v) for v in row) + "\r\n" for row in rows).encode()


def grid_rows():
    rows = []
    for j in range(4):  # y outer, x inner, as the grid task writes them
        for i in range(5):
            x, y = 1000.5 + 0.25 * i, -3 + 0.5 * j
            rows.append((x, y, x - 1000 + y * y, -1.0 - i, 0.5 * j))
    return rows


def check_png(path):
    """Signature, IHDR, and every chunk's CRC; returns (width, height)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    k, chunks = 8, []
    while k < len(data):
        length, kind = struct.unpack(">I4s", data[k:k + 8])
        body = data[k + 8:k + 8 + length]
        crc, = struct.unpack(">I", data[k + 8 + length:k + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"CRC of chunk {kind}"
        chunks.append(kind)
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        k += 12 + length
    assert chunks[0] == b"IHDR" and chunks[-1] == b"IEND" and b"IDAT" in chunks, chunks
    return width, height


def main():
    script, work = sys.argv[1], sys.argv[2]
    if shutil.which("gnuplot") is None:
        print("SKIPPED: gnuplot is not installed (scripts/setup.sh installs gnuplot-nox)")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cases = {
        "grid": records(grid_rows()),
        "nodes": records([(0.1 * i, 0.05 * (i % 7), 20 + i, 0, 0) for i in range(40)]),
        # One point, and a constant temperature without flux: nothing to scale by.
        "single": records([(5, 5, 1, 0, 0)]),
        "flat": records([(x, y, 3, 0, 0) for y in (0, 1) for x in (0, 1, 2)]),
    }
    failures = 0
    for name, text in cases.items():
        source = os.path.join(work, name + ".prn")
        with open(source, "wb") as f:
            f.write(text)
        for kind in ("grid", "nodes"):
            png = os.path.join(work, f"{name}-{kind}.png")
            done = subprocess.run(["bash", script, kind, source, png], capture_output=True)
            try:
                assert done.returncode == 0, done.stderr.decode()
                assert check_png(png) == (1200, 700), "picture size"
                print(f"ok   {name} as {kind}")
            except AssertionError as error:
                failures += 1
                print(f"FAIL {name} as {kind}: {error}")

    earlier = os.path.join(work, "kept.png")
    shutil.copy(os.path.join(work, "grid-grid.png"), earlier)
    with open(earlier, "rb") as f:
        kept = f.read()
    damaged = {
        "empty": b"",
        "four columns": b"1,2,3,4\r\n",
        "not a number": b"1,2,x,4,5\r\n",
        "absent": None,
    }
    for name, text in damaged.items():
        source = os.path.join(work, name.replace(" ", "_") + ".prn")
        if text is not None:
            with open(source, "wb") as f:
                f.write(text)
        done = subprocess.run(["bash", script, "grid", source, earlier], capture_output=True)
        with open(earlier, "rb") as f:
            same = f.read() == kept
        leftovers = [n for n in os.listdir(work) if n.startswith(".")]
        if done.returncode == 1 and done.stderr and same and not leftovers:
            print(f"ok   {name}: refused ({done.stderr.decode().splitlines()[-1]})")
        else:
            failures += 1
            print(f"FAIL {name}: status {done.returncode}, picture kept {same}, left {leftovers}")
    usage = subprocess.run(["bash", script, "contour", "x.prn", "x.png"], capture_output=True)
    if usage.returncode != 2:
        failures += 1
        print(f"FAIL unknown kind: status {usage.returncode}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
