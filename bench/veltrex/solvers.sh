#!/usr/bin/env bash
# The stand-in's two solvers side by side: veltrex_bench on plates of the
# given sizes, once with the direct factor and once with multigrid CG, each in
# a process of its own so that the peak memory is the solver's own; then the
# grid task of Fieldtab with the solver that the package chooses.
#
# Usage: bench/veltrex/solvers.sh [BUILD_DIR]   (a Release build)
# Environment: SIZES="100000 1000000" (4000000 needs about 4 GB), QUERIES=100000
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
SIZES=${SIZES:-"100000 1000000"}
QUERIES=${QUERIES:-100000}
bench="$build/bench/veltrex/veltrex_bench"
grid="$build/bench/frontend/grid_task_bench"
echo "| nodes | solver | second step s | after SetValue s | peak MB |"
echo "|--:|---|--:|--:|--:|"
for n in $SIZES; do
    for solver in direct iterative; do
        from=0
        [ "$solver" = direct ] && from=1000000000
        out=$(VELTREX_ITERATIVE_FROM=$from "$bench" "$n" "$QUERIES")
        nodes=$(sed -n 's/^model: \([0-9]*\) nodes.*/\1/p' <<<"$out")
        second=$(sed -n 's/^second step (assemble.*: *\([0-9.]*\) s/\1/p' <<<"$out")
        again=$(sed -n 's/^second step after SetValue.*: *\([0-9.]*\) s/\1/p' <<<"$out")
        peak=$(sed -n 's/^peak resident memory: \([0-9]*\) MB.*/\1/p' <<<"$out")
        echo "| $nodes | $solver | $second | $again | $peak |"
    done
done
if [ -x "$grid" ]; then
    for n in $SIZES; do
        [ "$n" -le 1000000 ] && "$grid" "$n" 2
    done
fi
