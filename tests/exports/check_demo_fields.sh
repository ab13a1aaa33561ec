#!/usr/bin/env bash
# `make demo` (scripts/demo.sh) also writes the node task's results as field
# files and says how to open them: runs the demo without a display into a
# scratch build folder (links to the real programs) and checks both files and
# the instructions.
# Usage: check_demo_fields.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
source=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
for part in converter frontend tools; do ln -s "$build/$part" "$work/$part"; done

out=$(env -u DISPLAY -u WAYLAND_DISPLAY bash "$source/scripts/demo.sh" "$work" 2>&1) || {
    echo "FAIL scripts/demo.sh ended with status $?:"
    echo "$out"
    exit 1
}
fail() {
    echo "FAIL $1"
    echo "$out"
    exit 1
}
demo="$work/demo"
for file in TNodes.vtu TNodes.msh; do
    [ -s "$demo/$file" ] || fail "no $demo/$file"
done
grep -q '<PointData Scalars="Temperature" Vectors="Heat flux">' "$demo/TNodes.vtu" ||
    fail "TNodes.vtu holds no Temperature and Heat flux"
[ "$(grep -c '^\$NodeData$' "$demo/TNodes.msh")" = 2 ] || fail "TNodes.msh holds no two views"
grep -q '^"Temperature"$' "$demo/TNodes.msh" || fail "TNodes.msh has no view Temperature"
for text in "the temperature and the heat flux on the mesh: $demo/TNodes.vtu and $demo/TNodes.msh" \
    "paraview $demo/TNodes.vtu" "gmsh $demo/TNodes.msh"; do
    grep -qF "$text" <<<"$out" || fail "demo.sh does not say: $text"
done
echo "ok   make demo writes $demo/TNodes.vtu and $demo/TNodes.msh and says how to open them"
