#!/usr/bin/env bash
# modelgen on the example of about 10^6 nodes, beside gmsh itself in the same
# run: `gmsh -2` meshing the geometry into MSH 4.1 (the peer), `modelgen
# --geo` meshing it through gmsh's library into a model file, and `modelgen
# --msh` taking gmsh's mesh file. Prints wall time and peak memory of each
# and modelgen's phases.
#
# Usage: bench/modelgen/geo.sh [BUILD_DIR] [GEO]     (a RelWithDebInfo or Release build)
# Environment: WORK=/tmp/fieldtab-bench  THREADS="4 8" (also `gmsh -2 -nt N` and
# `modelgen --geo --threads N` for each N, after the default runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
geo=${2:-examples/million-nodes/plate.geo}
WORK=${WORK:-/tmp/fieldtab-bench}/modelgen
mkdir -p "$WORK"
modelgen="$build/tools/modelgen/modelgen"
for tool in "$modelgen" gmsh /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

# run NAME CMD...: one run under /usr/bin/time; prints "seconds peak-MB".
run() {
    local name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$WORK/$name.time" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" || {
        echo "bench: $name failed:" >&2
        tail -5 "$WORK/$name.err" >&2
        exit 1
    }
    awk '{printf "%s %.0f\n", $1, $2 / 1024}' "$WORK/$name.time"
}

# The machine is shared: the load average beside each run says what the
# figures are worth.
load() { echo "load before $1: $(cat /proc/loadavg)" >&2; }

echo "geometry: $geo"
load "gmsh -2"
read -r gmshTime gmshPeak < <(run gmsh gmsh -2 "$geo" -format msh41 -o "$WORK/mesh.msh")
load "modelgen --geo"
read -r geoTime geoPeak < <(run geo "$modelgen" --timings --geo "$geo" -o "$WORK/geo.mod")
load "modelgen --msh"
read -r mshTime mshPeak < <(run msh "$modelgen" --timings --msh "$WORK/mesh.msh" -o "$WORK/msh.mod")
load "the end"
echo
echo "| run | wall s | peak MB |"
echo "|---|--:|--:|"
echo "| gmsh -2 (mesh, write MSH 4.1) | $gmshTime | $gmshPeak |"
echo "| modelgen --geo | $geoTime | $geoPeak |"
echo "| modelgen --msh of gmsh's file | $mshTime | $mshPeak |"
echo
echo "modelgen --geo: $(cat "$WORK/geo.out")"
sed 's/^/  /' "$WORK/geo.err"
echo "modelgen --msh:"
sed 's/^/  /' "$WORK/msh.err"

# Threads (opt-in: the mesh may then differ from run to run).
for n in ${THREADS:-}; do
    echo
    load "gmsh -2 -nt $n"
    read -r t p < <(run "gmsh-nt$n" gmsh -2 "$geo" -nt "$n" -format msh41 -o "$WORK/mesh-nt$n.msh")
    load "modelgen --geo --threads $n"
    read -r gt gp < <(run "geo-nt$n" "$modelgen" --timings --threads "$n" --geo "$geo" -o "$WORK/geo-nt$n.mod")
    echo "| gmsh -2 -nt $n | $t | $p |"
    echo "| modelgen --geo --threads $n | $gt | $gp |"
    echo "modelgen --geo --threads $n: $(cat "$WORK/geo-nt$n.out")"
    sed 's/^/  /' "$WORK/geo-nt$n.err"
done
