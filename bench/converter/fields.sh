#!/usr/bin/env bash
# The exports with a result file attached (Meshdump --values) on a rotated
# plate of about N nodes, in one run beside the same exports without it and
# beside the join by hand that users did before: meshio reads the VTU export,
# numpy the result file, meshio writes the VTU with the two point fields.
# Prints each phase with its wall time (hyperfine median) and peak memory.
#
# Usage: bench/converter/fields.sh [BUILD_DIR]     (after `scripts/setup.sh bench`)
# Environment: WORK=/tmp/fieldtab-bench-fields, NODES=1000000, RUNS=5
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
WORK=${WORK:-/tmp/fieldtab-bench-fields}
NODES=${NODES:-1000000}
RUNS=${RUNS:-5}
mkdir -p "$WORK"
modelgen="$build/tools/modelgen/modelgen"
meshdump="$build/converter/Meshdump"
counts="$build/bench/converter/mesh_counts"
for tool in hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "fields: $tool is missing (scripts/setup.sh bench)" >&2; exit 1; }
done

# time_cmd ID CMD: median wall time and mean user CPU time of hyperfine runs
# (the CPU time is steadier on a shared machine) and peak RSS (MB).
time_cmd() {
    local id=$1 cmd=$2
    /usr/bin/time -v -o "$WORK/$id.time" sh -c "$cmd" >/dev/null 2>&1
    hyperfine --style none --shell=sh -w 1 -r "$RUNS" --export-json "$WORK/$id.json" "$cmd" >/dev/null 2>&1
    python3 - "$WORK/$id.json" "$WORK/$id.time" <<'PY'
import json, re, sys
result = json.load(open(sys.argv[1]))["results"][0]
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(sys.argv[2]).read()).group(1))
print(f"{result['median']:.4f} {result['user']:.4f} {rss / 1024:.1f}")
PY
}

model="$WORK/plate_$NODES.mod"
results="$WORK/TNodes_$NODES.prn"
echo "phase: model of about $NODES nodes (modelgen --nodes $NODES --rotate 0.5,1,0.5)"
"$modelgen" -q --nodes "$NODES" --rotate 0.5,1,0.5 --block-label Plate --bottom-label Bottom \
    --right-label Right --top-label Top --left-label Left -o "$model"
read -r N T S < <("$counts" "$model")
echo "phase: result file, one record per node as the node task writes it ($N nodes)"
"$meshdump" -o "$WORK/tables.txt" "$model"
head -n "$N" "$WORK/tables.txt" | tr -d '\r' |
    awk '{ printf "%s,%s,%.15g,%.15g,%.15g\r\n", $1, $2, NR / 7.0, -NR / 11.0, NR / 13.0 }' >"$results"
echo "    $N nodes, $T triangles, $S segments; $(stat -c %s "$results") bytes of results"

join="$WORK/join.py"
cat >"$join" <<'PY'
import sys
import meshio
import numpy as np
mesh = meshio.read(sys.argv[1])
records = np.loadtxt(sys.argv[2], delimiter=",")
mesh.point_data["Temperature"] = records[:, 2]
mesh.point_data["Heat flux"] = np.column_stack([records[:, 3:5], np.zeros(len(records))])
meshio.write(sys.argv[3], mesh, binary=True)
PY

printf '\n| phase | wall s | user s | peak MB | wall / the export without values |\n'
printf '|---|--:|--:|--:|--:|\n'
declare -A plain
for format in vtu msh msh22; do
    read -r t u rss < <(time_cmd "plain_$format" "'$meshdump' -f $format '$model' > '$WORK/plain.$format'")
    plain[$format]=$t
    echo "| Meshdump -f $format | $t | $u | $rss | 1.00 |"
    read -r v vu vrss < <(time_cmd "values_$format" \
        "'$meshdump' -f $format --values '$results' '$model' > '$WORK/values.$format'")
    echo "| Meshdump -f $format --values | $v | $vu | $vrss | $(python3 -c "print(f'{$v / $t:.2f}')") |"
done
if /usr/bin/python3 -c "import meshio, numpy" 2>/dev/null; then
    read -r j ju jrss < <(time_cmd join "/usr/bin/python3 '$join' '$WORK/plain.vtu' '$results' '$WORK/joined.vtu'")
    echo "| by hand: meshio + numpy join onto the VTU export | $j | $ju | $jrss | $(python3 -c "print(f'{$j / ${plain[vtu]}:.2f}')") |"
else
    echo "fields: python3-meshio is missing; the join by hand is not measured"
fi
