#!/bin/bash
# The flux on the fixed arcs of the annulus 1 < r < 2 over 1.5 radians in
# n x 1.5 n cells, n = 8 to 64: the package's recovered flux
# (flux_accuracy_bench) and FreeFEM's P1 and P2 gradients on the same meshes,
# in one run.
#
# Usage: bench/veltrex/annulus_arcs.sh BUILD
set -euo pipefail
build=${1:?usage: annulus_arcs.sh BUILD}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "package:"
"$build/bench/veltrex/flux_accuracy_bench" 0.2 0 | sed -n '/^annulus/,$p'
if ! command -v FreeFem++ >/dev/null; then
    echo "peer: FreeFem++ is not installed (scripts/setup.sh bench); skipped"
    exit 0
fi
echo "peer (FreeFEM, the same meshes):"
for n in 8 16 32 64; do
    "$build/tools/modelgen/modelgen" -q -o "$work/ring.mod" --rect 0,1,0,1 \
        --cells "${n}x$((n * 3 / 2))" --annulus 1,2,0,1.5 --block-label Ring \
        --left-label Inner --right-label Outer
    "$build/converter/Meshdump" --format msh22 --output "$work/ring22.msh" "$work/ring.mod"
    labels=$(python3 "$here/msh22_to_freefem.py" "$work/ring22.msh" "$work/ring.msh")
    inner=$(sed -n 's/^Inner=//p' <<<"$labels")
    outer=$(sed -n 's/^Outer=//p' <<<"$labels")
    echo -n "  n = $n: "
    FreeFem++ -nw -v 0 "$here/annulus_arcs.edp" "$inner" "$outer" "$work/ring.msh" | grep 'freefem arcs'
done
