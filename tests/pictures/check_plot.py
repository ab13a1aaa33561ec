#!/usr/bin/env python3
"""scripts/plot-results.sh on small result files: a valid PNG of the size it
draws for every kind of picture, and for a damaged file an error, no picture
and an earlier picture left as it was. The pictures are read back pixel by
pixel: the mesh picture of a plate with a hole leaves the hole unpainted and
is coloured by the temperature, the flux is drawn as arrows (thinned on a
large mesh), and a picture into a missing folder is refused.

Usage: check_plot.py SCRIPT WORK-DIR MODELGEN MESHDUMP [all|locale|large]:
all the cases above; locale: every kind of picture in a decimal-comma locale
is the one of the C locale; large: the mesh picture of a plate of more than
100,000 nodes. Exit 77 (skipped) without gnuplot, or for locale without a
decimal-comma locale to test in.
"""
import math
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


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG as rows of (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    k, idat = 8, b""
    while k < len(data):
        length, kind = struct.unpack(">I4s", data[k:k + 8])
        body = data[k + 8:k + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), f"PNG of depth {depth}, colour type {colour}"
        elif kind == b"IDAT":
            idat += body
        k += 12 + length
    step = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, step)])
        previous = line
    return rows


def dark(pixel):
    return max(pixel) < 90


def white(pixel):
    return min(pixel) > 245


def long_runs(lines, least):
    """Indexes of the lines holding a run of at least `least` dark pixels."""
    found = []
    for index, line in enumerate(lines):
        run = best = 0
        for pixel in line:
            run = run + 1 if dark(pixel) else 0
            best = max(best, run)
        if best >= least:
            found.append(index)
    return found


def plate_box(rows):
    """The pixel box of a square plate drawn with its rim: the long dark lines
    just inside the plot's frame (the outermost ones)."""
    height, width = len(rows), len(rows[0])
    horizontal = long_runs(rows, width // 4)
    frame_top, frame_bottom = horizontal[0], horizontal[-1]
    inside = [y for y in horizontal if frame_top + 3 < y < frame_bottom - 3]
    top, bottom = inside[0], inside[-1]
    columns = [[rows[y][x] for y in range(height)] for x in range(width)]
    vertical = long_runs(columns, (frame_bottom - frame_top) // 2)
    frame_left = vertical[0]
    left = [x for x in vertical if x > frame_left + 3][0]
    return left, top, left + (bottom - top), bottom


def frame_box(rows):
    """The pixel box of the plot's frame of a picture of a square region: its
    outermost long dark lines (its width is its height)."""
    height, width = len(rows), len(rows[0])
    horizontal = long_runs(rows, width // 4)
    top, bottom = horizontal[0], horizontal[-1]
    columns = [[rows[y][x] for y in range(height)] for x in range(width)]
    left = long_runs(columns, (bottom - top) // 2)[0]
    return left, top, left + (bottom - top), bottom


def mean_colour(rows, box):
    x0, y0, x1, y1 = box
    pixels = [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]
    return tuple(sum(p[c] for p in pixels) / len(pixels) for c in range(3))


def run(script, *arguments, env=None):
    return subprocess.run(["bash", script, *arguments], capture_output=True, env=env)


def verdict(condition, passed, failed):
    """Prints one check's outcome; gives 1 for a failure, else 0."""
    print(f"ok   {passed}" if condition else f"FAIL {failed}")
    return 0 if condition else 1


def mesh_cases(script, work, modelgen, meshdump, cells=36, sources=("tables", "model", "msh", "msh22"),
               refusals=True, arrows=True):
    """The plate [0, 3] x [0, 3] without the middle [1, 2] x [1, 2], with
    T = x + y, of 3 cells x cells cells. With 36 its node numbers pass 10,000,
    so the converter's triangle lines hold numbers that touch; with 120 they
    pass 100,000. The mesh comes from each of the sources: the
    tables, the model file itself and its MSH 4.1 and 2.2 exports."""
    failures = 0

    def check(name, condition, detail=""):
        nonlocal failures
        failures += verdict(condition, name, f"{name} {detail}")

    stem = f"hole{cells}"
    model, tables = os.path.join(work, stem + ".mod"), os.path.join(work, "Nodes.txt")
    # The hole [1, 2] x [1, 2]: the middle block of 3 x 3, or the middle four
    # of 6 x 6 (a block holds at most 32,768 mesh edges).
    blocks, holes = (3, ["1,1"]) if cells <= 60 else (6, ["2,2", "2,3", "3,2", "3,3"])
    if blocks == 6:
        cells //= 2
    subprocess.run([modelgen, "-q", "-o", model, "--rect", "0,3,0,3", "--blocks", f"{blocks}x{blocks}",
                    "--cells", f"{cells}x{cells}", *[a for h in holes for a in ("--inactive", h)]], check=True)
    with open(tables, "wb") as f:
        subprocess.run([meshdump, model], stdout=f, check=True)
    meshes = {"tables": tables, "model": model}
    for name, form in (("msh", "msh"), ("msh22", "msh22")):
        meshes[name] = os.path.join(work, f"{stem}-{name}.msh")
        subprocess.run([meshdump, "-f", form, "-o", meshes[name], model], check=True)
    with_meshdump = dict(os.environ, MESHDUMP=meshdump)
    nodes = []
    with open(tables, "rb") as f:
        for line in f:
            fields = line.split()
            if len(fields) != 2:
                break
            nodes.append((float(fields[0]), float(fields[1])))
    assert len(nodes) > (100000 if blocks == 6 else 10000), len(nodes)
    print(f"     the holed plate of {len(nodes)} nodes")

    def results(name, flux, count=len(nodes), moved=None):
        path = os.path.join(work, name)
        rows = [(x, y, x + y, *flux) for x, y in nodes[:count]]
        if moved is not None:
            x, y = rows[moved][:2]
            rows[moved] = (x + 0.01, y, *rows[moved][2:])
        with open(path, "wb") as f:
            f.write(records(rows))
        return path

    still, flowing = results("still.prn", (0, 0)), results("flowing.prn", (1, 0))
    # The arrows are the same whatever the source: drawn from the first only.
    for k, source in enumerate(sources):
        failures += holed_plate_pictures(script, work, meshes[source], source, still,
                                         flowing if k == 0 and arrows else None,
                                         with_meshdump)
    if refusals:
        failures += mesh_refusals(script, work, modelgen, meshdump, model, tables, meshes, flowing, nodes, results)
    return failures


def holed_plate_pictures(script, work, mesh, source, still, flowing, env):
    """The pictures of the holed plate from one source of its mesh: without
    flux, and with it unless flowing is None."""
    failures = 0

    def check(name, condition, detail=""):
        nonlocal failures
        failures += verdict(condition, f"{name} (mesh from the {source})", f"{name} (from the {source}) {detail}")

    pictures = {}
    for name, values in (("still", still), ("flowing", flowing)):
        if values is None:
            continue
        png = os.path.join(work, f"mesh-{source}-{name}.png")
        done = run(script, "mesh", mesh, values, png, env=env)
        check(f"mesh picture of the holed plate, {name}", done.returncode == 0, done.stderr.decode(errors='replace'))
        if done.returncode == 0:
            pictures[name] = read_png(png)
    if len(pictures) != (1 if flowing is None else 2):
        return failures + 1

    rows = pictures["still"]
    left, top, right, bottom = plate_box(rows)
    size = (right - left) / 3.0

    def box(x0, y0, x1, y1):  # plate coordinates to pixels, y upwards
        return (int(left + x0 * size), int(bottom - y1 * size), int(left + x1 * size), int(bottom - y0 * size))

    hole = box(1.25, 1.25, 1.75, 1.75)
    unpainted = sum(1 for y in range(hole[1], hole[3]) for x in range(hole[0], hole[2]) if not white(rows[y][x]))
    check("the hole is left unpainted", unpainted == 0, f"({unpainted} painted pixels in it)")
    for cx, cy in ((0.5, 0.5), (1.5, 0.5), (2.5, 1.5), (1.5, 2.5)):
        block = box(cx - 0.05, cy - 0.05, cx + 0.05, cy + 0.05)
        colour = mean_colour(pictures["still"], block)
        check(f"the block around ({cx}, {cy}) is painted", not white(colour) and not dark(colour), colour)
    cold = mean_colour(pictures["still"], box(0.3, 0.3, 0.5, 0.5))
    hot = mean_colour(pictures["still"], box(2.5, 2.5, 2.7, 2.7))
    check("cold is blue, hot is red", cold[2] > cold[0] + 60 and hot[0] > hot[2] + 60, (cold, hot))

    def dark_share(picture):
        pixels = [picture[y][x] for y in range(top + 3, bottom - 3) for x in range(left + 3, right - 3)]
        return sum(1 for p in pixels if dark(p)) / len(pixels)

    if flowing is None:
        return failures
    still_share, flowing_share = dark_share(pictures["still"]), dark_share(pictures["flowing"])
    # An arrow at every one of the 10,656 nodes would darken about 40 % of the plate.
    check("the flux is drawn as thinned arrows on the mesh", 0.01 < flowing_share - still_share < 0.25,
          (still_share, flowing_share))
    return failures


def mesh_refusals(script, work, modelgen, meshdump, model, tables, meshes, flowing, nodes, results):
    """A quarter ring from the tables, and the mesh pictures that are refused."""
    failures = 0

    def check(name, condition, detail=""):
        nonlocal failures
        failures += verdict(condition, name, f"{name} {detail}")


    # A quarter of the ring 1 <= r <= 2: what lies beyond its arcs stays
    # unpainted, although it lies in the ring's bounding box.
    ring_model, ring_tables = os.path.join(work, "ring.mod"), os.path.join(work, "ring-Nodes.txt")
    subprocess.run([modelgen, "-q", "-o", ring_model, "--rect", "0,1,0,1", "--cells", "8x24",
                    "--annulus", f"1,2,0,{math.pi / 2!r}"], check=True)
    with open(ring_tables, "wb") as f:
        subprocess.run([meshdump, ring_model], stdout=f, check=True)
    ring_nodes = []
    with open(ring_tables, "rb") as f:
        for line in f:
            if len(line.split()) != 2:
                break
            ring_nodes.append(tuple(float(v) for v in line.split()))
    ring_results, ring_png = os.path.join(work, "ring.prn"), os.path.join(work, "ring.png")
    with open(ring_results, "wb") as f:
        f.write(records([(x, y, math.hypot(x, y), 0, 0) for x, y in ring_nodes]))
    done = run(script, "mesh", ring_tables, ring_results, ring_png)
    check("mesh picture of a quarter ring", done.returncode == 0, done.stderr.decode(errors='replace'))
    if done.returncode == 0:
        ring = read_png(ring_png)
        left, top, right, bottom = frame_box(ring)
        # The frame spans the ring's box [0, 2] x [0, 2] and a margin of a few per cent.
        pixels = (right - left) / 2.2

        def at(x, y):
            return ring[int(bottom - (y + 0.1) * pixels)][int(left + (x + 0.1) * pixels)]

        for x, y, inside in ((1.8, 1.8, False), (0.3, 0.3, False), (1.06, 1.06, True), (1.48, 0.26, True),
                             (0.26, 1.48, True)):
            pixel = at(x, y)
            check(f"the ring at ({x}, {y}) is {'painted' if inside else 'left unpainted'}",
                  (not white(pixel) and not dark(pixel)) if inside else white(pixel), pixel)

    earlier = os.path.join(work, "mesh-tables-flowing.png")
    with open(earlier, "rb") as f:
        kept = f.read()
    empty = os.path.join(work, "empty-Nodes.txt")  # as a node task that failed leaves it
    open(empty, "wb").close()

    def damaged_msh(name, change):
        path = os.path.join(work, name + ".msh")
        with open(meshes["msh22"], "rb") as f:
            lines = f.read().split(b"\n")
        with open(path, "wb") as f:
            f.write(b"\n".join(change(lines)))
        return path

    def first_node(lines):  # the first node line of an MSH 2.2 file
        return lines.index(b"$Nodes") + 2

    def tag_too_large(lines):
        k = first_node(lines)
        lines[k] = b"%d" % (len(nodes) + 1) + lines[k][lines[k].index(b" "):]
        return lines

    def node_twice(lines):
        k = first_node(lines)
        lines[k + 1] = b"1" + lines[k + 1][lines[k + 1].index(b" "):]
        return lines

    def nodes_cut(lines):
        k = first_node(lines)
        return lines[:k + 10] + lines[lines.index(b"$EndNodes"):]

    def version_3(lines):
        lines[1] = b"3.0 0 8"
        return lines

    def no_coordinate(lines):  # as a decimal-comma locale would write it
        k = first_node(lines)
        lines[k] = lines[k].split()[0] + b" 1,5 0 0"
        return lines

    # The square's two triangles given 10,001 times each: more than the picture
    # draws one by one, and folded over each other many times.
    stacked, stacked_values = os.path.join(work, "stacked.msh"), os.path.join(work, "stacked.prn")
    with open(stacked, "w") as f:
        f.write("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n$EndNodes\n")
        f.write("$Elements\n20002\n")
        for k in range(20002):
            f.write(f"{k + 1} 2 2 1 1 " + ("1 2 3" if k % 2 == 0 else "1 3 4") + "\n")
        f.write("$EndElements\n")
    with open(stacked_values, "wb") as f:
        f.write(records([(0, 0, 0, 0, 0), (1, 0, 1, 0, 0), (1, 1, 2, 0, 0), (0, 1, 1, 0, 0)]))
    junk = os.path.join(work, "junk.bin")
    with open(junk, "wb") as f:
        f.write(bytes((k * 97 + 13) % 256 for k in range(400)))
    failing = os.path.join(work, "failing-meshdump")
    with open(failing, "w") as f:
        f.write("#!/bin/sh\necho 'Meshdump: cannot read it' >&2\nexit 1\n")
    os.chmod(failing, 0o755)
    alone = os.path.join(work, "alone")
    os.makedirs(alone, exist_ok=True)
    shutil.copy(script, os.path.join(alone, "plot-results.sh"))
    lonely_model = os.path.join(alone, "hole.mod")
    shutil.copy(model, lonely_model)
    environment = dict(os.environ, MESHDUMP=meshdump)
    without = {k: v for k, v in os.environ.items() if k != "MESHDUMP"}
    without["PATH"] = "/usr/bin:/bin"
    for name, first, source, env, said in (
            ("a record short", tables, results("short.prn", (1, 0), count=len(nodes) - 1), None, "records"),
            ("a node moved", tables, results("moved.prn", (1, 0), moved=5000), None, "is not node 5000"),
            ("a node moved, mesh from the model", model, results("moved.prn", (1, 0), moved=5000), environment,
             "is not node 5000"),
            ("a result file for tables", flowing, flowing, None, "no node table"),
            ("empty tables", empty, flowing, None, "empty"),
            ("an MSH node tag beyond the nodes", damaged_msh("tag", tag_too_large), flowing, None, "is not one of"),
            ("an MSH node given twice", damaged_msh("twice", node_twice), flowing, None, "given twice"),
            ("an MSH node section cut short", damaged_msh("cut", nodes_cut), flowing, None, "ends early"),
            ("an MSH file of version 3", damaged_msh("v3", version_3), flowing, None, "neither 2.2 nor 4.1"),
            ("an MSH coordinate that is no number", damaged_msh("nan", no_coordinate), flowing, None,
             "no numbers"),
            ("a model that Meshdump cannot read", model, flowing, dict(environment, MESHDUMP=failing),
             "cannot read the model"),
            ("a model without a Meshdump to read it", lonely_model, flowing, without, "no Meshdump"),
            ("a file that is no mesh", junk, flowing, None, "holds no node table"),
            ("a large mesh folded over itself many times", stacked, stacked_values, None, "Meshdump --check")):
        used = os.path.join(alone, "plot-results.sh") if first == lonely_model else script
        done = run(used, "mesh", first, source, earlier, env=env)
        with open(earlier, "rb") as f:
            same = f.read() == kept
        told = said in done.stderr.decode(errors='replace')
        # Whatever the file holds, the report is text.
        told = told and all(32 <= b < 127 or b == 10 for b in done.stderr)
        check(f"mesh picture refused: {name}", done.returncode == 1 and same and told,
              f"status {done.returncode}, picture kept {same}, stderr {done.stderr.decode(errors='replace')!r}")
    return failures


def arrow_cases(script, work):
    """The node picture draws the flux as arrows: on a large mesh only some of
    them, spread evenly, and one unbounded flux (at a corner where the fixed
    temperature jumps) does not shrink all the others to nothing."""
    failures = 0
    large = [(0.02 * i, 0.02 * j) for j in range(51) for i in range(101)]  # 5151 nodes
    small = [(0.1 * i, 0.1 * j) for j in range(11) for i in range(21)]  # 231 nodes
    cases = {
        "large still": (large, lambda k: (0, 0)),
        "large flowing": (large, lambda k: (1, 0.5)),
        "small still": (small, lambda k: (0, 0)),
        "small flowing": (small, lambda k: (1, 0.5)),
        "small flowing, one far larger": (small, lambda k: (1000, 0) if k == 0 else (1, 0.5)),
    }
    shares = {}
    for name, (points, flux) in cases.items():
        stem = name.replace(" ", "_").replace(",", "")
        source, png = os.path.join(work, f"nodes-{stem}.prn"), os.path.join(work, f"nodes-{stem}.png")
        with open(source, "wb") as f:
            f.write(records([(x, y, x * y, *flux(k)) for k, (x, y) in enumerate(points)]))
        done = run(script, "nodes", source, png)
        if done.returncode != 0:
            failures += 1
            print(f"FAIL node picture {name}: {done.stderr.decode(errors='replace')}")
            continue
        rows = read_png(png)
        pixels = [p for row in rows[100:600] for p in row[150:1000]]
        shares[name] = sum(1 for p in pixels if dark(p)) / len(pixels)
    if len(shares) != len(cases):
        return failures
    thinned = shares["large flowing"] - shares["large still"]
    full = shares["small flowing"] - shares["small still"]
    outlier = shares["small flowing, one far larger"] - shares["small still"]
    # An arrow at every one of the 5151 nodes would darken about 20 % of the picture.
    for name, condition in (("arrows on a large mesh, thinned", 0.01 < thinned < 0.12),
                            ("arrows at every node of a small mesh", full > 0.01),
                            ("one far larger flux leaves the other arrows long", outlier > 0.5 * full)):
        failures += verdict(condition, f"node picture: {name}", f"node picture: {name} (dark shares {shares})")
    return failures


def missing_folder_cases(script, work):
    """A picture path in a folder that is not there, or that is a folder, is
    refused: nothing on standard output, nothing created."""
    failures = 0
    source = os.path.join(work, "grid.prn")
    absent = os.path.join(work, "absent")
    cases = [("grid", [source]), ("nodes", [source]), ("mesh", [os.path.join(work, "Nodes.txt"),
                                                                os.path.join(work, "still.prn")])]
    for kind, inputs in cases:
        for target in (os.path.join(absent, "x.png"), work):
            done = run(script, kind, *inputs, target)
            refused = done.returncode == 1 and not done.stdout and done.stderr and not os.path.exists(absent)
            failures += verdict(
                refused, f"{kind} into {os.path.relpath(target, work)}: refused ({done.stderr.decode(errors='replace').strip()})",
                f"{kind} into {target}: status {done.returncode}, {len(done.stdout)} bytes on stdout")
    return failures


def hostile_name_cases(script, work):
    """File and folder names are shown, never run: a backquoted command, a
    quote or a newline in them reaches gnuplot only as text."""
    failures = 0
    folder = os.path.join(work, "out `touch ran-folder` '\"")
    os.makedirs(folder, exist_ok=True)
    for name in ("a`touch ran-name`b.prn", "q'uo\"te $(touch ran-dollar) @x.prn", "new\nline.prn"):
        source = os.path.join(work, name)
        with open(source, "wb") as f:
            f.write(records(grid_rows()))
        png = os.path.join(folder, "p.png")
        done = subprocess.run(["bash", script, "grid", source, png], capture_output=True, cwd=work)
        ran = [n for n in os.listdir(work) if n.startswith("ran-")]
        failures += verdict(
            done.returncode == 0 and not ran and check_png(png) == (1200, 700), f"the name {name!r} is only shown",
            f"the name {name!r}: status {done.returncode}, commands run {ran}, {done.stderr.decode(errors='replace')}")
    return failures


def decimal_comma_locale(work):
    """An environment of the German locale, whose decimal point is a comma,
    built into a folder of the test's own (LOCPATH) so that nothing of the
    machine's changes; None and the reason when it cannot be built."""
    folder = os.path.join(work, "locales")
    os.makedirs(folder, exist_ok=True)
    if shutil.which("localedef") is None:
        return None, "there is no localedef (package libc-bin)"
    made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(folder, "de_DE.UTF-8")],
                          capture_output=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
    env.update(LOCPATH=folder, LC_ALL="de_DE.UTF-8")
    point = subprocess.run(["locale", "decimal_point"], capture_output=True, env=env)
    if point.stdout.strip() != b",":
        return None, (f"localedef could not build de_DE.UTF-8 (status {made.returncode}: "
                      f"{made.stderr.decode(errors='replace').strip()}); the package locales holds its sources")
    return env, None


def locale_cases(script, work, modelgen, meshdump):
    """Every kind of picture drawn for a user of a decimal-comma locale is the
    picture drawn in the C locale, byte for byte: awk and gnuplot must not
    read or write "0,5"."""
    env, reason = decimal_comma_locale(work)
    if env is None:
        print(f"SKIPPED: no decimal-comma locale: {reason}")
        return None
    c_env = dict(os.environ, LC_ALL="C", MESHDUMP=meshdump)
    env["MESHDUMP"] = meshdump
    model, tables = os.path.join(work, "ring.mod"), os.path.join(work, "ring-Nodes.txt")
    subprocess.run([modelgen, "-q", "-o", model, "--rect", "0,1,0,1", "--cells", "8x24",
                    "--annulus", f"1,2,0,{math.pi / 2!r}"], check=True)
    with open(tables, "wb") as f:
        subprocess.run([meshdump, model], stdout=f, check=True)
    nodes = []
    with open(tables, "rb") as f:
        for line in f:
            if len(line.split()) != 2:
                break
            nodes.append(tuple(float(v) for v in line.split()))
    ring = os.path.join(work, "ring.prn")
    with open(ring, "wb") as f:
        f.write(records([(x, y, 0.093 * math.hypot(x, y), 0.5 * x, -0.25 * y) for x, y in nodes]))
    grid = os.path.join(work, "grid.prn")
    with open(grid, "wb") as f:
        f.write(records(grid_rows()))
    failures = 0
    for kind, inputs in (("grid", [grid]), ("nodes", [ring]), ("mesh", [tables, ring]), ("mesh", [model, ring])):
        pictures = []
        for name, environment in (("c", c_env), ("de", env)):
            png = os.path.join(work, f"locale-{kind}-{len(inputs)}-{os.path.basename(inputs[0])}-{name}.png")
            done = run(script, kind, *inputs, png, env=environment)
            pictures.append(open(png, "rb").read() if done.returncode == 0 and os.path.exists(png) else None)
            if done.returncode != 0:
                print(f"     {name}: status {done.returncode}: {done.stderr.decode(errors='replace').strip()}")
        what = f"{kind} picture of {os.path.basename(inputs[0])} in de_DE.UTF-8"
        failures += verdict(None not in pictures and pictures[0] == pictures[1], f"{what}: as in the C locale",
                            f"{what}: {'differs from the C locale' if None not in pictures else 'not drawn'}")
    return failures


def main():
    script, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    modelgen, meshdump = sys.argv[3], sys.argv[4]
    group = sys.argv[5] if len(sys.argv) > 5 else "all"
    if shutil.which("gnuplot") is None:
        print("SKIPPED: gnuplot is not installed (scripts/setup.sh installs gnuplot-nox)")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if group == "locale":
        failures = locale_cases(script, work, modelgen, meshdump)
        return 77 if failures is None else (1 if failures else 0)
    if group == "large":
        # Above 99,999 nodes, from the model file.
        failures = mesh_cases(script, work, modelgen, meshdump, cells=120, sources=("model",),
                              refusals=False, arrows=False)
        return 1 if failures else 0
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
            done = run(script, kind, source, png)
            try:
                assert done.returncode == 0, done.stderr.decode(errors='replace')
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
            print(f"ok   {name}: refused ({done.stderr.decode(errors='replace').splitlines()[-1]})")
        else:
            failures += 1
            print(f"FAIL {name}: status {done.returncode}, picture kept {same}, left {leftovers}")
    for arguments in (["contour", "x.prn", "x.png"], ["mesh", "x.prn", "x.png"], ["grid", "a", "b", "c"]):
        usage = run(script, *arguments)
        if usage.returncode != 2:
            failures += 1
            print(f"FAIL bad command line {arguments}: status {usage.returncode}")
    failures += mesh_cases(script, work, modelgen, meshdump)
    failures += arrow_cases(script, work)
    failures += missing_folder_cases(script, work)
    failures += hostile_name_cases(script, work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
