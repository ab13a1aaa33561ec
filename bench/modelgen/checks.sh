#!/usr/bin/env bash
# The long checks of modelgen's gmsh import, too slow for the tests:
#  - random geometries (holes, inclusions, slits, embedded points, fine
#    meshes cut into several blocks, scales 1e-4 to 1e4, a few faults) through
#    `modelgen --geo` and `--msh`, against gmsh's own mesh: tried / exact /
#    justly refused / wrongly refused / wrong / crashed;
#  - damaged MSH files (a mutation set of text and binary MSH 4.1): every one
#    a model or a refusal with status 1 and no file, never a crash.
# The geometries run on JOBS processes, each its own range of seeds.
#
# Usage: bench/modelgen/checks.sh [BUILD_DIR] [GEOMETRIES] [MUTANTS_PER_FILE]
# Environment: WORK=/tmp/fieldtab-bench  JOBS=4  FIRST_SEED=1000
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
geometries=${2:-2000}
mutants=${3:-250}
jobs=${JOBS:-4}
first=${FIRST_SEED:-1000}
WORK=${WORK:-/tmp/fieldtab-bench}/modelgen-checks
modelgen="$build/tools/modelgen/modelgen"
random="$build/tests/modelgen/modelgen_random_geometries"
mutate="$build/tests/modelgen/modelgen_msh_mutants"
for tool in "$modelgen" "$random" "$mutate" gmsh; do
    command -v "$tool" >/dev/null || { echo "checks: $tool is missing" >&2; exit 1; }
done
rm -rf "$WORK"
mkdir -p "$WORK"

echo "random geometries: $geometries on $jobs processes, seeds from $first"
per=$(((geometries + jobs - 1) / jobs))
start=$(date +%s)
for ((j = 0; j < jobs; j++)); do
    "$random" "$modelgen" "$WORK/random$j" $((first + j * per)) "$per" >"$WORK/random$j.log" 2>&1 &
done
status=0
for ((j = 0; j < jobs; j++)); do wait -n || status=1; done
grep -h "^tried" "$WORK"/random*.log
grep -h "^seed" "$WORK"/random*.log || true
awk '$1 == "totals" { for (i = 2; i <= 7; i++) sum[i] += $i }
     END { printf "all: tried %d, exact %d, justly refused %d, wrongly refused %d, wrong model %d, crashed %d\n",
           sum[2], sum[3], sum[4], sum[5], sum[6], sum[7] }' "$WORK"/random*.log
echo "  $(($(date +%s) - start)) s"

echo
echo "MSH mutants: $mutants of each of 6 files (text and binary)"
mkdir -p "$WORK/base"
for geo in examples/plate-with-hole/plate.geo examples/disc-inclusion/disc.geo \
    examples/split-plate/plate.geo; do
    name=$(basename "$(dirname "$geo")")
    gmsh -2 "$geo" -format msh41 -o "$WORK/base/$name.msh" >/dev/null
    gmsh -2 "$geo" -format msh41 -bin -o "$WORK/base/$name-binary.msh" >/dev/null
done
start=$(date +%s)
# The mutants on which gmsh itself crashed or aborted (refused by modelgen)
# are kept in mutants/kept; their lines are left out here.
"$mutate" "$modelgen" "$WORK/mutants" "$mutants" "$WORK"/base/*.msh >"$WORK/mutants.log" || status=1
grep -v "^/.*: refused, gmsh" "$WORK/mutants.log" || true
echo "  $(($(date +%s) - start)) s"
exit $status
