#!/usr/bin/env bash
# The grid task's first click against FreeFEM's whole job with CHOLMOD, in one
# run, on the demo plate of about NODES nodes, structured and with its grid
# points moved at random by up to JITTER of a cell:
#   - FreeFEM (bench/veltrex/plate.edp): mesh (the structured plate meshed by
#     FreeFEM, the moved one read from the package's own mesh), matrix,
#     factor, solve, 121 points and every node into files; wall time and peak
#     from /usr/bin/time;
#   - Fieldtab's window (grid_task_bench): the first click, its peak and the
#     solver processes' peak;
# The moved plates also have each cell cut along a random one of its diagonals
# (modelgen --jitter J --random-diagonals).
#   - the same click through the automation objects (grid_task_phases), each
#     phase, the ranks, iterations and true residual;
# each with one rank and with one rank per core.
#
# Usage: bench/veltrex/gridtask.sh [BUILD_DIR]   (a release build)
# Environment: NODES="1000000" JITTERS="0 0.2" RANKS="1 all" PEER=1 (0 skips FreeFEM),
#   PEER_BLAS_THREADS=1 (OpenBLAS threads of FreeFEM's CHOLMOD; with all 15 on a busy
#   machine its 10^6-node factor took 226 s of wall time)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
NODES=${NODES:-1000000}
JITTERS=${JITTERS:-"0 0.2"}
RANKS=${RANKS:-"1 all"}
PEER=${PEER:-1}
PEER_BLAS_THREADS=${PEER_BLAS_THREADS:-1}
phases="$build/bench/veltrex/grid_task_phases"
window="$build/bench/frontend/grid_task_bench"
modelgen="$build/tools/modelgen/modelgen"
meshdump="$build/converter/Meshdump"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
echo "machine: $cores usable cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

for n in $NODES; do
    for jitter in $JITTERS; do
        echo
        echo "== plate of about $n nodes, jitter $jitter"
        model=()
        if [ "$jitter" != 0 ]; then
            # Grid points moved at random and each cell cut along one of its
            # diagonals at random; the package and FreeFEM solve this one file.
            "$modelgen" --quiet --output "$work/plate.mod" --nodes "$n" --rect 0,2,0,1 \
                --jitter "$jitter" --random-diagonals --block-label Plate --bottom-label Bottom \
                --right-label Right --top-label Top --left-label Left --top-right-label Corner
            model=(BENCH_MODEL="$work/plate.mod")
        fi
        if [ "$PEER" = 1 ] && command -v FreeFem++ >/dev/null; then
            if [ "$jitter" = 0 ]; then
                # (2 NY + 1) (NY + 1) nodes
                ny=$(python3 -c "import math; print(round(math.sqrt($n / 2) - 0.75))")
                args=(-ny "$ny")
            else
                "$meshdump" --format msh22 "$work/plate.mod" >"$work/plate.msh"
                labels=$(python3 bench/veltrex/msh22_to_freefem.py "$work/plate.msh" \
                    "$work/plate-ff.msh")
                number() { sed -n "s/^$1=//p" <<<"$labels"; }
                args=(-mesh "$work/plate-ff.msh" -left "$(number Left)" -right "$(number Right)"
                    -top "$(number Top)")
                rm -f "$work/plate.msh"
            fi
            echo "peer: FreeFEM with CHOLMOD, OpenBLAS threads $PEER_BLAS_THREADS"
            OPENBLAS_NUM_THREADS=$PEER_BLAS_THREADS /usr/bin/time -f "peer: wall %e s, peak %M KB" \
                FreeFem++ -nw -v 0 bench/veltrex/plate.edp "${args[@]}" -out "$work" 2>&1 |
                grep -E "^peer:"
            rm -f "$work"/peer-*.txt "$work/plate-ff.msh"
        fi
        for ranks in $RANKS; do
            [ "$ranks" = all ] && ranks=$cores
            echo "-- $ranks rank(s), multigrid"
            env "${model[@]}" VELTREX_RANKS=$ranks VELTREX_ITERATIVE_FROM=0 "$phases" "$n" "$jitter"
            if [ -x "$window" ]; then
                env "${model[@]}" VELTREX_RANKS=$ranks VELTREX_ITERATIVE_FROM=0 \
                    "$window" "$n" 1 "$jitter" |
                    sed 's/^/window: /'
            fi
        done
        echo "-- the package's own choice"
        env "${model[@]}" "$phases" "$n" "$jitter" | sed -n '2,3p'
    done
done
