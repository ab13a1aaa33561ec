#!/usr/bin/env python3
"""Reads Meshdump's exports of a few models with a real client (meshio, VTK or
gmsh) and checks that it finds the nodes (bit for bit), the elements and the
physical groups with their names that the tables hold.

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
    return "".join("_" if (ord(c) < 0x20 or c in '"\\\x7f') else c for c in text)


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

    def elements(self):
        """(type, corners, label) in the order of the exports."""
        for row in self.triangles:
            yield "triangle", tuple(row[:3]), row[3]
        for row in self.segments:
            yield "line", tuple(row[:2]), row[2]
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


def meshio_check(tables, files):
    import meshio
    import numpy as np
    groups = tables.groups()
    for fmt in ("msh", "msh22"):
        mesh = meshio.read(files[fmt], file_format="gmsh")
        expect_points(mesh.points, tables)
        data, values = by_type(mesh.cells, mesh.cell_data["gmsh:physical"])
        expect_cells(tables, data, values, lambda label: label + 1)
        want = {name: [label + 1, dim] for (dim, label), name in groups.items() if name}
        got = {name: [int(v) for v in value] for name, value in mesh.field_data.items()}
        check(got == want, f"{fmt} physical names {got} != {want}")
    mesh = meshio.read(files["vtu"])
    check(mesh.points.dtype == np.float32, "vtu points in single precision")
    expect_points(mesh.points.astype(np.float64), tables)
    data, values = by_type(mesh.cells, mesh.cell_data["label"])
    expect_cells(tables, data, values, lambda label: label)
    want = collections.defaultdict(list)
    for (dim, label), name in sorted(groups.items(), key=lambda g: (-g[0][0], g[0][1])):
        if name:
            want[name].append([label, dim])
    got = {name: [[int(a), int(b)] for a, b in value] for name, value in mesh.field_data.items()}
    check(got == dict(want), f"vtu field data {got} != {dict(want)}")


def vtk_check(tables, files):
    import vtk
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
            import vtk  # noqa: F401
        elif shutil.which("gmsh") is None:
            raise ImportError("gmsh is not on PATH")
    except ImportError as error:
        print(f"SKIPPED: client {args.client} is not installed for {sys.executable} ({error}); "
              "scripts/setup.sh installs it", flush=True)
        return SKIP

    work = os.path.join(args.work, args.client)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    made = run([args.fixtures, work])
    check(made.returncode == 0, "export_fixtures failed: " + made.stderr.decode())
    models = [os.path.join(work, name + ".mod") for name in ("far_two_blocks", "odd_labels")]
    for name, options in MODELGEN_MODELS.items():
        path = os.path.join(work, name + ".mod")
        made = run([args.modelgen, "-q", "-o", path, *options])
        check(made.returncode == 0, f"modelgen {name}: " + made.stderr.decode())
        models.append(path)

    failures = 0
    for model in models:
        name = os.path.basename(model)
        try:
            legacy = run([args.meshdump, model])
            check(legacy.returncode == 0, f"Meshdump: {legacy.stderr.decode()}")
            tables = Tables(legacy.stdout, exact_nodes(args.fixtures, model))
            files = {}
            for fmt in ("msh", "msh22", "vtu"):
                files[fmt] = os.path.join(work, f"{os.path.splitext(name)[0]}.{fmt}")
                done = run([args.meshdump, "--format", fmt, "--output", files[fmt], model])
                check(done.returncode == 0 and not done.stdout and not done.stderr,
                      f"Meshdump --format {fmt}: {done.stderr.decode()}")
            if args.client == "meshio":
                meshio_check(tables, files)
            elif args.client == "vtk":
                vtk_check(tables, files)
            else:
                gmsh_check(tables, files, work)
            groups = tables.groups()
            print(f"ok   {name}: {len(tables.nodes)} nodes, {len(tables.triangles)} triangles, "
                  f"{len(tables.segments)} segments, {len(tables.vertices)} vertices, "
                  f"{len(groups)} groups ({sum(1 for g in groups.values() if g)} named)")
        except CheckFailed as failure:
            failures += 1
            print(f"FAIL {name}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
