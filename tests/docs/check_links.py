#!/usr/bin/env python3
"""Every relative link and picture of the README and of docs/ leads somewhere:
the file exists and, for a link with #anchor, the file has a heading of that
anchor (as GitHub makes them: lower case, punctuation dropped, blanks to -).
And every source file they name in backquotes (`veltrex/Mesh.cpp`,
`frontend/TaskThread.*`, `converter/XxxExport.cpp/.h`) is there, so that the
map stays true when files move.

Usage: check_links.py PROJECT-DIR
"""
import glob
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~)")


def anchors(path):
    found, counts, fenced = set(), {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                fenced = not fenced
            if fenced:
                continue
            found.update(re.findall(r'<a id="([^"]+)"></a>', line))
            if not line.startswith("#"):
                continue
            title = line.lstrip("#").strip()
            slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
            n = counts.get(slug, 0)
            counts[slug] = n + 1
            found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def links(path):
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                fenced = not fenced
            if fenced:
                continue
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                yield number, target


SOURCE = re.compile(r"`((?:automation|converter|veltrex|frontend|fileio|tools|tests|testsupport|bench|scripts|docs|examples)/[^`\s]*)`")


def named_files(path):
    """The project files a page names in backquotes, with their line."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            for name in SOURCE.findall(line):
                if "Xxx" in name or not re.search(r"(\.[A-Za-z*]+|/)$", name):
                    continue  # a file still to be written, or a program in a build folder
                if "/." in name:  # Form1.h/.cpp: both
                    first, second = name.split("/.", 1)
                    yield number, [first, os.path.splitext(first)[0] + "." + second]
                else:
                    yield number, [name]


def main():
    root = sys.argv[1]
    pages = [os.path.join(root, "README.md"), os.path.join(root, "bench", "README.md")]
    docs = os.path.join(root, "docs")
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    failures = checked = 0
    for page in pages:
        for number, target in links(page):
            if re.match(r"^[a-z]+:", target):
                continue  # a web address
            file, _, anchor = target.partition("#")
            where = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
            name = f"{os.path.relpath(page, root)}:{number}: {target}"
            checked += 1
            if not os.path.exists(where):
                failures += 1
                print(f"FAIL {name}: no file {os.path.relpath(where, root)}")
            elif anchor and (not where.endswith(".md") or anchor not in anchors(where)):
                failures += 1
                print(f"FAIL {name}: no heading #{anchor}")
        for number, names in named_files(page):
            for name in names:
                checked += 1
                if not glob.glob(os.path.join(root, name)):
                    failures += 1
                    print(f"FAIL {os.path.relpath(page, root)}:{number}: no file {name}")
    print(f"{checked} links and file names checked, {failures} broken")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
