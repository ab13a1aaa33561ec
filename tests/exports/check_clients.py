#!/usr/bin/env python3
"""Reads Meshdump's exports of a few models with a real client (meshio, VTK or
gmsh) and checks that it finds the nodes (bit for bit), the elements (the
segments in the exports' direction: the mesh on the left of boundary
segments), the physical groups with their names that the tables hold, and a
result file attached with --values as the fields "Temperature" and
"Heat flux". A model without a mesh must be read without a warning.

Usage: check_clients.py --client meshio|vtk|gmsh --meshdump M --modelgen G
                        --fixtures F --work DIR
Exit status 0 when every check holds, 1 when one fails, 77 (skipped) when the
client is not installed.
"""
import argparse
import collections
import os
import re
import shutil
import struct
import subprocess
import sys

from vtk_client import vtk_or_reason

SKIP = 77

# Models from modelgen: holes, several blocks, far from the origin, thin.
MODELGEN_MODELS = {
    "holes_far": ["--rect", "1000.7,1001.7,0,1", "--blocks", "3x2", "--cells", "4x3",
                  "--inactive", "1,1", "--block-label", "Plate", "--bottom-label", "Bottom",
                  "--top-label", "Top side", "--top-right-label", "Corner",
                  "--bottom-left-label", "Origin", "--extra-label", "Spare"],
    "thin_negative": ["--rect", "-40000.3,-39990.1,77.7,77.9", "--blocks", "2x1",
                      "--cells", "30x2", "--block-label", "Thin", "--left-label", "Left",
                      "--right-label", "Left", "--bottom-right-label", "Tip"],
}

# Models that modelgen has gmsh mesh from a geometry beside this script: a
# hole whose rim is labelled.
GEO_MODELS = {"hole_rim": ["--geo", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                 "hole_rim.geo"), "--size", "0.2"]}

GMSH_TYPES = {2: "triangle", 1: "line", 15: "vertex"}


class CheckFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CheckFailed(what)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          **kwargs)


def export_name(raw):
    """The group name the exports give a label name (bytes of the tables)."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = raw.decode("cp1251", errors="replace")
    return "".join("_" if (ord(c) < 0x20 or c in '"\\\x7f\ufffe\uffff') else c for c in text)


class Tables:
    """Meshdump's five tables, read back from its text."""

    def __init__(self, text, exact_nodes):
        lines = text.split(b"\r\n")
        check(lines[-1] == b"", "the tables end with CR LF")
        lines = lines[:-1]
        k = 0

        def ints(line, count):
            parts = line.split()
            if len(parts) != count or not all(re.fullmatch(rb"-?\d+", p) for p in parts):
                return None
            return [int(p) for p in parts]

        self.nodes = []
        while k < len(lines) and len(lines[k]) == 28 and len(lines[k].split()) == 2:
            self.nodes.append(tuple(float(v) for v in lines[k].split()))
            k += 1
        self.triangles, self.segments, self.vertices = [], [], []
        while k < len(lines) and ints(lines[k], 4):
            self.triangles.append(ints(lines[k], 4))
            k += 1
        while k < len(lines) and ints(lines[k], 3):
            self.segments.append(ints(lines[k], 3))
            k += 1
        while k < len(lines) and len(lines[k]) == 13 and ints(lines[k], 2):
            self.vertices.append(ints(lines[k], 2))
            k += 1
        self.names = lines[k:]
        check(len(exact_nodes) == len(self.nodes), "the exact nodes match the node table")
        for (x, y), (ex, ey) in zip(self.nodes, exact_nodes):
            check(abs(x - ex) <= 1e-4 * max(1.0, abs(ex)) and
                  abs(y - ey) <= 1e-4 * max(1.0, abs(ey)), "node table agrees with exact nodes")
        self.exact = exact_nodes

    def flipped(self):
        """How many segments the exports write the other way round."""
        return sum(1 for (corners, _), row in zip(self.oriented_segments(), self.segments)
                   if corners != tuple(row[:2]))

    def oriented_segments(self):
        """The segments as the exports write them: with triangles on one side
        only, the triangles on the left; otherwise as in the table."""
        sides = collections.defaultdict(lambda: [0, 0])  # (a, b): [left, right] of a -> b
        wanted = {tuple(row[:2]) for row in self.segments}
        wanted |= {(b, a) for a, b in wanted}
        for row in self.triangles:
            for k in range(3):
                a, b, c = row[k], row[(k + 1) % 3], row[(k + 2) % 3]
                if (a, b) not in wanted:
                    continue
                (ax, ay), (bx, by), (cx, cy) = self.exact[a], self.exact[b], self.exact[c]
                cross = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
                for edge, sign in (((a, b), 1), ((b, a), -1)):
                    if cross * sign > 0:
                        sides[edge][0] += 1
                    elif cross * sign < 0:
                        sides[edge][1] += 1
        for a, b, label in self.segments:
            left, right = sides[(a, b)]
            yield ((b, a) if left == 0 and right > 0 else (a, b)), label

    def elements(self):
        """(type, corners, label) in the order of the exports."""
        for row in self.triangles:
            yield "triangle", tuple(row[:3]), row[3]
        for corners, label in self.oriented_segments():
            yield "line", corners, label
        for row in self.vertices:
            yield "vertex", (row[0],), row[1]

    def groups(self):
        """{(dimension, label): name or None} for every label some element carries."""
        dims = {"triangle": 2, "line": 1, "vertex": 0}
        result = {}
        for kind, _, label in self.elements():
            name = export_name(self.names[label]) if label < len(self.names) else ""
            result[(dims[kind], label)] = name or None
        return result


def exact_nodes(fixtures, model):
    out = run([fixtures, "--nodes", model])
    check(out.returncode == 0, "export_fixtures --nodes " + out.stderr.decode())
    return [tuple(float.fromhex(v) for v in line.split()) for line in out.stdout.decode().splitlines()]


def by_type(cells, cell_data=None):
    """Concatenates meshio's cell blocks per type, in file order."""
    data, values = collections.defaultdict(list), collections.defaultdict(list)
    for k, block in enumerate(cells):
        data[block.type].extend(tuple(int(v) for v in row) for row in block.data)
        if cell_data is not None:
            values[block.type].extend(int(v) for v in cell_data[k].reshape(-1))
    return data, values


def expect_cells(tables, data, values, label_of):
    for kind in ("triangle", "line", "vertex"):
        rows = [(corners, label) for t, corners, label in tables.elements() if t == kind]
        check(data.get(kind, []) == [c for c, _ in rows], f"{kind} corners as in the tables")
        check(values.get(kind, []) == [label_of(l) for _, l in rows],
              f"{kind} labels as in the tables")
    check(set(data) <= {"triangle", "line", "vertex"}, "no other cell types")


def expect_points(points, tables):
    check(len(points) == len(tables.exact), "as many points as nodes")
    for k, (p, (x, y)) in enumerate(zip(points, tables.exact)):
        check(float(p[0]) == x and float(p[1]) == y and float(p[2]) == 0.0,
              f"node {k} bit for bit: {tuple(p)} != {(x, y)}")


def expect_mesh_on_the_left(points, data, name):
    """Every line with triangles on one side only has them on its left."""
    sides = collections.defaultdict(list)
    for triangle in data.get("triangle", []):
        for k in range(3):
            a, b, c = triangle[k], triangle[(k + 1) % 3], triangle[(k + 2) % 3]
            sides[frozenset((a, b))].append(c)
    for a, b in data.get("line", []):
        thirds = sides.get(frozenset((a, b)), [])
        if len(thirds) != 1:
            continue
        (ax, ay), (bx, by) = points[a][:2], points[b][:2]
        cx, cy = points[thirds[0]][:2]
        check((bx - ax) * (cy - ay) - (by - ay) * (cx - ax) > 0,
              f"{name}: boundary line {a}-{b} has the mesh on its right")


def meshio_check(tables, files):
    import meshio
    import numpy as np
    groups = tables.groups()
    for fmt in ("msh", "msh22"):
        mesh = meshio.read(files[fmt], file_format="gmsh")
        expect_points(mesh.points, tables)
        data, values = by_type(mesh.cells, mesh.cell_data["gmsh:physical"])
        expect_cells(tables, data, values, lambda label: label + 1)
        expect_mesh_on_the_left(mesh.points.tolist(), data, fmt)
        want = {name: [label + 1, dim] for (dim, label), name in groups.items() if name}
        got = {name: [int(v) for v in value] for name, value in mesh.field_data.items()}
        check(got == want, f"{fmt} physical names {got} != {want}")
    mesh = meshio.read(files["vtu"])
    check(mesh.points.dtype == np.float32, "vtu points in single precision")
    expect_points(mesh.points.astype(np.float64), tables)
    data, values = by_type(mesh.cells, mesh.cell_data["label"])
    expect_cells(tables, data, values, lambda label: label)
    expect_mesh_on_the_left(mesh.points.tolist(), data, "vtu")
    want = collections.defaultdict(list)
    for (dim, label), name in sorted(groups.items(), key=lambda g: (-g[0][0], g[0][1])):
        if name:
            want[name].append([label, dim])
    got = {name: [[int(a), int(b)] for a, b in value] for name, value in mesh.field_data.items()}
    check(got == dict(want), f"vtu field data {got} != {dict(want)}")


def vtk_check(tables, files):
    import vtk
    import xml.etree.ElementTree
    try:
        xml.etree.ElementTree.parse(files["vtu"])  # expat: XML 1.0, strictly
    except xml.etree.ElementTree.ParseError as error:
        raise CheckFailed(f"the VTU is not well-formed XML: {error}")
    messages = []
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(files["vtu"])
    for event in ("ErrorEvent", "WarningEvent"):
        reader.AddObserver(event, lambda obj, ev: messages.append(ev))
    reader.Update()
    check(not messages, f"VTK reports {messages}")
    grid = reader.GetOutput()
    expect_points([grid.GetPoint(k) for k in range(grid.GetNumberOfPoints())], tables)
    kinds = {vtk.VTK_TRIANGLE: "triangle", vtk.VTK_LINE: "line", vtk.VTK_VERTEX: "vertex"}
    labels = grid.GetCellData().GetArray("label")
    check(labels is not None, "cell data 'label'")
    data, values = collections.defaultdict(list), collections.defaultdict(list)
    for c in range(grid.GetNumberOfCells()):
        cell = grid.GetCell(c)
        kind = kinds.get(grid.GetCellType(c), "other")
        ids = cell.GetPointIds()
        data[kind].append(tuple(ids.GetId(k) for k in range(ids.GetNumberOfIds())))
        values[kind].append(int(labels.GetValue(c)))
    # Cells come in table order: all triangles, then the segments, then the vertices.
    order = [kinds.get(grid.GetCellType(c)) for c in range(grid.GetNumberOfCells())]
    check(order == [t for t, _, _ in tables.elements()], "cells in table order")
    expect_cells(tables, data, values, lambda label: label)
    fields = grid.GetFieldData()
    got = {}
    for k in range(fields.GetNumberOfArrays()):
        array = fields.GetArray(k)
        got[fields.GetArrayName(k)] = [int(array.GetValue(j)) for j in range(array.GetNumberOfValues())]
    want = collections.defaultdict(list)
    for (dim, label), name in sorted(tables.groups().items(), key=lambda g: (-g[0][0], g[0][1])):
        if name:
            want[name] += [label, dim]
    check(got == dict(want), f"vtk field data {got} != {dict(want)}")


def read_msh22(path):
    """Nodes {tag: (x, y, z)}, elements [(type, physical, node tags)], names {(dim, tag): name}."""
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").splitlines()
    nodes, elements, names = {}, [], {}
    k = 0
    while k < len(lines):
        if lines[k] == "$PhysicalNames":
            for line in lines[k + 2:k + 2 + int(lines[k + 1])]:
                dim, tag, name = line.split(" ", 2)
                names[(int(dim), int(tag))] = name[1:-1]
        elif lines[k] == "$Nodes":
            for line in lines[k + 2:k + 2 + int(lines[k + 1])]:
                tag, x, y, z = line.split()
                nodes[int(tag)] = (float(x), float(y), float(z))
        elif lines[k] == "$Elements":
            for line in lines[k + 2:k + 2 + int(lines[k + 1])]:
                v = [int(p) for p in line.split()]
                elements.append((v[1], v[3], tuple(v[3 + v[2]:])))
        k += 1
    return nodes, elements, names


def single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def gmsh_check(tables, files, work):
    """gmsh re-saves both MSH files without a warning or an error, and what it
    writes holds the same elements (by their nodes' coordinates), physical
    groups and names."""
    groups = tables.groups()
    want_names = {(dim, label + 1): name for (dim, label), name in groups.items() if name}
    want = collections.Counter(
        (kind, label + 1, tuple((single(tables.exact[n][0]), single(tables.exact[n][1])) for n in corners))
        for kind, corners, label in tables.elements())
    for fmt in ("msh", "msh22"):
        for mode in (["-save"], ["-0"]):
            out = os.path.join(work, f"resaved_{fmt}{mode[0]}.msh")
            result = run(["gmsh", files[fmt], *mode, "-format", "msh22", "-o", out])
            log = (result.stdout + result.stderr).decode("utf-8", "replace")
            complaints = [l for l in log.splitlines() if re.match(r"\s*(Warning|Error)", l)]
            check(result.returncode == 0 and not complaints,
                  f"gmsh {mode[0]} on {fmt}: status {result.returncode}, {complaints}")
            nodes, elements, names = read_msh22(out)
            check(names == want_names, f"gmsh {mode[0]} {fmt} names {names} != {want_names}")
            got = collections.Counter(
                (GMSH_TYPES.get(t, t), phys, tuple((single(nodes[n][0]), single(nodes[n][1])) for n in ns))
                for t, phys, ns in elements)
            check(got == want, f"gmsh {mode[0]} {fmt}: elements differ from the tables")
            check(all(z == 0.0 for _, _, z in nodes.values()), "z = 0")


def write_results(tables, path):
    """A result file as the node task writes it (x,y,T,qx,qy CR LF per node),
    each record at its node as the tables print it. Returns the temperature
    and the flux per node."""
    temperature, flux = [], []
    with open(path, "w", newline="") as f:
        for k, (x, y) in enumerate(tables.nodes):
            t, qx, qy = 20.0 + k / 3.0, -1.5 + k / 7.0, 0.25 - k / 11.0
            f.write(f"{x!r},{y!r},{t!r},{qx!r},{qy!r}\r\n")
            temperature.append(t)
            flux.append((qx, qy))
    return temperature, flux


def expect_field(name, temperature, flux, want, digits=None):
    """temperature: n values; flux: n (x, y, z) triples, as the client read them:
    exactly the result file's values, or to `digits` significant digits for a
    client that writes them back with no more."""
    want_t, want_q = want
    tolerance = 0.0 if digits is None else 10.0 ** (1 - digits)

    def same(a, b):
        return float(a) == b or abs(float(a) - b) <= tolerance * abs(b)

    check(len(temperature) == len(want_t), f"{name}: {len(temperature)} temperatures")
    bad = [k for k, (a, b) in enumerate(zip(temperature, want_t)) if not same(a, b)]
    check(not bad, f"{name}: temperatures differ at nodes {bad[:5]}")
    check(len(flux) == len(want_q), f"{name}: {len(flux)} fluxes")
    bad = [k for k, (q, w) in enumerate(zip(flux, want_q))
           if not (len(q) == 3 and same(q[0], w[0]) and same(q[1], w[1]) and float(q[2]) == 0.0)]
    check(not bad, f"{name}: heat fluxes differ at nodes {bad[:5]}")


def meshio_field_check(files, want):
    import meshio
    for fmt in ("msh", "msh22", "vtu"):
        mesh = meshio.read(files[fmt + "+values"], file_format=None if fmt == "vtu" else "gmsh")
        data = mesh.point_data
        check("Temperature" in data and "Heat flux" in data, f"{fmt} point data {list(data)}")
        expect_field(f"meshio {fmt}", data["Temperature"].reshape(-1).tolist(),
                     data["Heat flux"].tolist(), want)


def vtk_field_check(files, want):
    import vtk
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(files["vtu+values"])
    messages = []
    for event in ("ErrorEvent", "WarningEvent"):
        reader.AddObserver(event, lambda obj, ev: messages.append(ev))
    reader.Update()
    check(not messages, f"VTK reports {messages}")
    data = reader.GetOutput().GetPointData()
    scalars, vectors = data.GetScalars(), data.GetVectors()
    check(scalars is not None and scalars.GetName() == "Temperature", "the scalars are Temperature")
    check(vectors is not None and vectors.GetName() == "Heat flux", "the vectors are Heat flux")
    n = scalars.GetNumberOfTuples()
    expect_field("vtk", [scalars.GetValue(k) for k in range(n)],
                 [vectors.GetTuple3(k) for k in range(vectors.GetNumberOfTuples())], want)


def read_node_data(path):
    """{view name: {node tag: values}} of the $NodeData sections of an MSH file."""
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").splitlines()
    views, k = {}, 0
    while k < len(lines):
        if lines[k] == "$NodeData":
            k += 1
            strings = [lines[k + 1 + j] for j in range(int(lines[k]))]
            k += 1 + len(strings)
            k += 1 + int(lines[k])  # the real tags
            integers = [int(lines[k + 1 + j]) for j in range(int(lines[k]))]
            k += 1 + len(integers)
            values = {}
            for line in lines[k:k + integers[2]]:
                parts = line.split()
                values[int(parts[0])] = [float(v) for v in parts[1:]]
            views[strings[0].strip('"')] = values
            k += integers[2]
        k += 1
    return views


def gmsh_field_check(tables, files, want, work):
    """gmsh opens both MSH files with their two views, by name and without a
    warning, and writes each view back with the values at their nodes."""
    want_t, want_q = want
    for fmt in ("msh", "msh22"):
        script = os.path.join(work, f"views_{fmt}.geo")
        saved = [os.path.join(work, f"view_{fmt}_{k}.msh") for k in range(2)]
        with open(script, "w") as f:
            f.write(f'Mesh.MshFileVersion = 2.2;\nMerge "{files[fmt + "+values"]}";\n'
                    'Printf("views %g", PostProcessing.NbViews);\n')
            for k, path in enumerate(saved):
                f.write(f'Printf(StrCat("view {k}: ", View[{k}].Name));\nSave View[{k}] "{path}";\n')
        result = run(["gmsh", script, "-parse_and_exit"])
        log = (result.stdout + result.stderr).decode("utf-8", "replace")
        complaints = [l for l in log.splitlines() if re.match(r"\s*(Warning|Error)", l)]
        check(result.returncode == 0 and not complaints,
              f"gmsh on {fmt} with views: status {result.returncode}, {complaints}")
        check("views 2" in log and "view 0: Temperature" in log and "view 1: Heat flux" in log,
              f"gmsh {fmt}: views as named: {[l for l in log.splitlines() if 'view' in l]}")
        got = {}
        for path in saved:
            nodes, _, _ = read_msh22(path)
            for name, values in read_node_data(path).items():
                # By the node's coordinates, whatever tags gmsh gave it.
                at = {(single(nodes[tag][0]), single(nodes[tag][1])): v for tag, v in values.items()}
                got[name] = [at.get((single(x), single(y))) for x, y in tables.exact]
        check(set(got) == {"Temperature", "Heat flux"}, f"gmsh {fmt}: views {list(got)}")
        check(None not in got["Temperature"] and None not in got["Heat flux"],
              f"gmsh {fmt}: a node without a value")
        # gmsh writes views back with 16 significant digits.
        expect_field(f"gmsh {fmt}", [v[0] for v in got["Temperature"]], got["Heat flux"], want,
                     digits=16)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True, choices=["meshio", "vtk", "gmsh"])
    for name in ("meshdump", "modelgen", "fixtures", "work"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    try:
        if args.client == "meshio":
            import meshio  # noqa: F401
        elif args.client == "vtk":
            vtk, reason = vtk_or_reason()
            if vtk is None:
                raise ImportError(reason)
        elif shutil.which("gmsh") is None:
            raise ImportError("gmsh is not on PATH")
    except ImportError as error:
        if args.client == "vtk":
            print(f"SKIPPED: client vtk: {error}", flush=True)
        else:
            print(f"SKIPPED: client {args.client} is not installed for {sys.executable} ({error}); "
                  "scripts/setup.sh installs it", flush=True)
        return SKIP

    work = os.path.join(args.work, args.client)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    made = run([args.fixtures, work])
    check(made.returncode == 0, "export_fixtures failed: " + made.stderr.decode())
    models = sorted(os.path.join(work, name) for name in os.listdir(work) if name.endswith(".mod"))
    for name, options in MODELGEN_MODELS.items():
        path = os.path.join(work, name + ".mod")
        made = run([args.modelgen, "-q", "-o", path, *options])
        check(made.returncode == 0, f"modelgen {name}: " + made.stderr.decode())
        models.append(path)
    for name, options in GEO_MODELS.items():
        path = os.path.join(work, name + ".mod")
        made = run([args.modelgen, "-q", "-o", path, *options])
        if made.returncode == 0:
            models.append(path)
        else:
            print(f"note {name}.mod not made (modelgen --geo needs gmsh's library): "
                  f"{made.stderr.decode().strip()}")

    failures = 0
    for model in models:
        name = os.path.basename(model)
        try:
            legacy = run([args.meshdump, model])
            check(legacy.returncode == 0, f"Meshdump: {legacy.stderr.decode()}")
            tables = Tables(legacy.stdout, exact_nodes(args.fixtures, model))
            stem = os.path.splitext(name)[0]
            files = {}
            for fmt in ("msh", "msh22", "vtu"):
                files[fmt] = os.path.join(work, f"{stem}.{fmt}")
                done = run([args.meshdump, "--format", fmt, "--output", files[fmt], model])
                check(done.returncode == 0 and not done.stdout and not done.stderr,
                      f"Meshdump --format {fmt}: {done.stderr.decode()}")
            want = None
            if tables.nodes:
                results = os.path.join(work, f"{stem}.prn")
                want = write_results(tables, results)
                for fmt in ("msh", "msh22", "vtu"):
                    files[fmt + "+values"] = os.path.join(work, f"{stem}_values.{fmt}")
                    done = run([args.meshdump, "--format", fmt, "--values", results,
                                "--output", files[fmt + "+values"], model])
                    check(done.returncode == 0 and not done.stdout and not done.stderr,
                          f"Meshdump --format {fmt} --values: {done.stderr.decode()}")
            note = ""
            if args.client == "meshio":
                if tables.nodes:
                    meshio_check(tables, files)
                    meshio_field_check(files, want)
                else:
                    note = " (meshio reads no mesh without nodes, not even gmsh's own: not tried)"
            elif args.client == "vtk":
                vtk_check(tables, files)
                if want:
                    vtk_field_check(files, want)
            else:
                gmsh_check(tables, files, work)
                if want:
                    gmsh_field_check(tables, files, want, work)
            groups = tables.groups()
            print(f"ok   {name}: {len(tables.nodes)} nodes, {len(tables.triangles)} triangles, "
                  f"{len(tables.segments)} segments, {len(tables.vertices)} vertices, "
                  f"{len(groups)} groups ({sum(1 for g in groups.values() if g)} named), "
                  f"{tables.flipped()} segments turned"
                  f"{', fields' if want else ''}{note}")
        except CheckFailed as failure:
            failures += 1
            print(f"FAIL {name}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
