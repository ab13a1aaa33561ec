#!/usr/bin/env bash
# Writes the demo problem folder: the model "Teplo1_1.mod" of a 2 x 1 plate,
# its problem file "teplo1.pbm" for the stand-in solver, and the converter
# program Meshdump, so that Fieldtab can run its tasks there.
# Usage: make-demo-problem.sh BUILD_DIR DEMO_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR DEMO_DIR" >&2
    exit 2
fi
build=$1
demo=$2
modelgen="$build/tools/modelgen/modelgen"
meshdump="$build/converter/Meshdump"
for program in "$modelgen" "$meshdump"; do
    if [ ! -x "$program" ]; then
        echo "$0: $program is missing; build the project first" >&2
        exit 1
    fi
done

mkdir -p "$demo"

# The plate [0, 2] x [0, 1] in one block of 20 x 10 square cells, so that
# the grid task's points (steps 0.2 and 0.1) fall on mesh nodes.
"$modelgen" --quiet --output "$demo/Teplo1_1.mod" \
    --rect 0,2,0,1 --blocks 1x1 --cells 20x10 \
    --block-label Plate \
    --bottom-label Bottom --right-label Right --top-label Top --left-label Left \
    --top-right-label Corner

# The problem file beside this script, which the benchmarks use too. Heat
# comes in through the source and leaves through the left side, kept at 0, and
# by convection on the right and top sides; the top right corner holds the
# temperature that Fieldtab sets to 0.2.
cp "$(dirname "$0")/teplo1.pbm" "$demo/teplo1.pbm"

cp "$meshdump" "$demo/Meshdump"
echo "demo problem written to $demo"
