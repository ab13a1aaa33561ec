#!/usr/bin/env python3
"""Turns a gmsh 2.2 text mesh (Meshdump --format msh22) into FreeFEM's own .msh,
so that FreeFEM solves on exactly the package's mesh.

Usage: msh22_to_freefem.py IN.msh OUT.msh
Prints the physical numbers of the named groups as NAME=NUMBER lines.
"""
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    names, nodes, triangles, edges = {}, [], [], []
    index = {}
    with open(sys.argv[1]) as text:
        section = None
        for line in text:
            line = line.strip()
            if line.startswith("$"):
                section = None if line.startswith("$End") else line[1:]
                count = None
                continue
            if section == "MeshFormat":
                continue
            if count is None and section is not None:
                count = int(line)
                continue
            fields = line.split()
            if section == "PhysicalNames":
                names[fields[2].strip('"')] = int(fields[1])
            elif section == "Nodes":
                index[fields[0]] = len(nodes) + 1
                nodes.append((fields[1], fields[2]))
            elif section == "Elements":
                kind, tags = int(fields[1]), int(fields[2])
                physical = int(fields[3]) if tags else 0
                vertices = [index[v] for v in fields[3 + tags:]]
                if kind == 2:
                    triangles.append((*vertices, physical))
                elif kind == 1:
                    edges.append((*vertices, physical))
    label = [0] * (len(nodes) + 1)
    for a, b, physical in edges:
        label[a] = label[b] = physical
    with open(sys.argv[2], "w") as out:
        out.write(f"{len(nodes)} {len(triangles)} {len(edges)}\n")
        out.writelines(f"{x} {y} {label[i + 1]}\n" for i, (x, y) in enumerate(nodes))
        out.writelines(f"{a} {b} {c} {p}\n" for a, b, c, p in triangles)
        out.writelines(f"{a} {b} {p}\n" for a, b, p in edges)
    for name, number in names.items():
        print(f"{name}={number}")


if __name__ == "__main__":
    main()
