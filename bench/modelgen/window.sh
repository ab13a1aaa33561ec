#!/usr/bin/env bash
# The window's two tasks on an example meshed by modelgen (default the
# one-surface plate of about 10^6 nodes): `modelgen --geo` of its .geo, then
# the grid task (grid_task_bench: first click, then a click after the value
# change) and the node task (node_task_bench, its phases) on that model with
# the example's own problem file. Prints the load average with each run.
#
# Usage: bench/modelgen/window.sh [BUILD_DIR] [EXAMPLE_FOLDER]   (a Release or RelWithDebInfo build)
# Environment: WORK=/tmp/fieldtab-bench  MODEL=FILE (take that model, skip meshing)
#              GRID_RUNS=2  NODE_RUNS=1
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
example=${2:-examples/million-nodes}
WORK=${WORK:-/tmp/fieldtab-bench}/modelgen-window
mkdir -p "$WORK"
geos=("$example"/*.geo)
geo=${geos[0]}
model=${MODEL:-}
if [ -z "$model" ]; then
    model="$WORK/Teplo1_1.mod"
    echo "load before modelgen --geo: $(cat /proc/loadavg)"
    /usr/bin/time -f "modelgen --geo $geo: %e s, peak %M KB" \
        "$build/tools/modelgen/modelgen" --geo "$geo" -o "$model"
fi
export BENCH_MODEL=$model BENCH_PROBLEM=$example/teplo1.pbm
echo
echo "load before the grid task: $(cat /proc/loadavg)"
"$build/bench/frontend/grid_task_bench" 0 "${GRID_RUNS:-2}"
echo
echo "load before the node task: $(cat /proc/loadavg)"
"$build/bench/frontend/node_task_bench" 0 "${NODE_RUNS:-1}"
echo "load at the end: $(cat /proc/loadavg)"
