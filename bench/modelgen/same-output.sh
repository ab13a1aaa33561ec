#!/usr/bin/env bash
# Two builds of modelgen on the same inputs must write the same bytes: a
# speed change that keeps the output proves it here. Random geometries
# (tests/modelgen/RandomGeometry.cpp, the fine ones cut into blocks among
# them) through `--geo`, and gmsh's MSH 4.1 of each through `--msh`; prints
# each input whose files or exit status differ, then the counts.
#
# Usage: bench/modelgen/same-output.sh OLD_MODELGEN NEW_MODELGEN [BUILD_DIR] [COUNT] [FIRST_SEED]
# Environment: WORK=/tmp/fieldtab-bench
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
old=$1
new=$2
build=${3:-build}
count=${4:-200}
first=${5:-20000}
WORK=${WORK:-/tmp/fieldtab-bench}/same-output
rm -rf "$WORK"
mkdir -p "$WORK"
"$build/tests/modelgen/modelgen_random_geometries" --write "$WORK" "$first" "$count" || exit 1
# files_alike A B: both absent, or both there with the same bytes.
files_alike() {
    if [ -e "$1" ] || [ -e "$2" ]; then cmp -s "$1" "$2"; else true; fi
}
same=0 differ=0 refused=0
for geo in "$WORK"/*.geo; do
    base=${geo%.geo}
    inputs=("--geo $geo")
    if gmsh -2 "$geo" -format msh41 -o "$base.msh" >/dev/null 2>&1; then
        inputs+=("--msh $base.msh")
    fi
    for input in "${inputs[@]}"; do
        # shellcheck disable=SC2086
        "$old" -q $input -o "$base.old.mod" 2>"$base.old.err"
        a=$?
        # shellcheck disable=SC2086
        "$new" -q $input -o "$base.new.mod" 2>"$base.new.err"
        b=$?
        if [ $a -ne $b ] || ! cmp -s "$base.old.err" "$base.new.err" ||
            ! files_alike "$base.old.mod" "$base.new.mod"; then
            echo "differ: $input (status $a / $b)"
            differ=$((differ + 1))
        else
            same=$((same + 1))
            [ $a -ne 0 ] && refused=$((refused + 1))
        fi
        rm -f "$base.old.mod" "$base.new.mod"
    done
done
fine=$(find "$WORK" -name "*-fine.geo" | wc -l)
echo "geometries $count ($fine fine), runs the same $same ($refused of them refused alike), differ $differ"
[ $differ -eq 0 ]
