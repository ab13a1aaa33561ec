#!/usr/bin/env bash
# Converter benchmark: Meshdump on generated models of about 1e4, 1e5 and 1e6
# nodes, measured in one run beside the formatting floor (std::to_chars into a
# buffer, the same line counts) and gmsh's fastest binary-to-text conversion
# of a mesh of the same size. Then the exports (--format msh, msh22, vtu) of
# the same models, each beside the tables of that size, and at 1e6 nodes
# beside gmsh's conversions of its 1M-node mesh to text MSH 4.1 and 2.2.
# Prints the tables of wall times, ns per node and peak memory, and writes
# them to $RES/converter.md.
#
# Usage: bench/run.sh [BUILD_DIR]     (make bench)
# Environment: WORK=/tmp/fieldtab-bench, SIZES="10000 100000 1000000", GMSH=1
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
WORK=${WORK:-/tmp/fieldtab-bench}
SIZES=${SIZES:-"10000 100000 1000000"}
GMSH=${GMSH:-1}
RES=${RES:-$WORK/results}
mkdir -p "$WORK/models" "$WORK/out" "$RES"
bash scripts/setup.sh bench || echo "bench: could not install the benchmark tools; going on with what is here"

modelgen="$build/tools/modelgen/modelgen"
meshdump="$build/converter/Meshdump"
counts="$build/bench/converter/mesh_counts"
floor="$build/bench/converter/format_floor"

# time_cmd ID CMD: wall time (median of hyperfine runs) and peak RSS of CMD.
time_cmd() {
    local id=$1 cmd=$2 runs=${3:-5}
    /usr/bin/time -v -o "$RES/$id.time" sh -c "$cmd" >/dev/null 2>&1
    hyperfine --style none --shell=sh -w 1 -r "$runs" --export-json "$RES/$id.json" "$cmd" >/dev/null 2>&1
    local median rss
    median=$(python3 -c "import json,sys; print(json.load(open('$RES/$id.json'))['results'][0]['median'])")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$RES/$id.time")
    echo "$median $rss"
}

table="$RES/converter.md"
{
    echo "| nodes | triangles | Meshdump s | ns/node | peak MB | to_chars floor s | Meshdump / floor |"
    echo "|--:|--:|--:|--:|--:|--:|--:|"
} >"$table"
declare -A wall
for n in $SIZES; do
    model="$WORK/models/plate_$n.mod"
    [ -s "$model" ] || "$modelgen" --nodes "$n" -o "$model" >/dev/null
    read -r N T S < <("$counts" "$model")
    read -r t rss < <(time_cmd "meshdump_$n" "'$meshdump' '$model' > '$WORK/out/plate_$n.txt'")
    read -r f _ < <(time_cmd "floor_$n" "'$floor' $N $T $S '$WORK/out/floor_$n.txt'")
    wall[$n]=$t
    python3 - "$N" "$T" "$t" "$rss" "$f" >>"$table" <<'PY'
import sys
n, t, wall, rss, floor = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
print(f"| {n:,} | {t:,} | {wall:.4f} | {wall / n * 1e9:,.0f} | {rss / 1024:.1f} | {floor:.4f} | {wall / floor:.2f} |")
PY
done

if [ "$GMSH" != 1 ]; then
    echo "bench: gmsh comparison switched off (GMSH=$GMSH)"
elif ! command -v gmsh >/dev/null; then
    echo "bench: gmsh is not installed; the comparison with gmsh is skipped"
else
    # gmsh's fastest text output (medit) of a 2 x 1 rectangle of about 1e6 nodes.
    mesh="$WORK/models/rect_1m.msh"
    [ -s "$mesh" ] || gmsh bench/converter/plate.geo -2 -clmax 0.001522 -format msh41 -bin -v 1 -o "$mesh"
    read -r g grss < <(time_cmd gmsh_1m "gmsh -v 0 '$mesh' -0 -format mesh -o '$WORK/out/gmsh_1m.mesh'" 3)
    echo "" >>"$table"
    echo "gmsh 1M-node binary -> medit text: $g s, peak $((grss / 1024)) MB" >>"$table"
    for n in $SIZES; do
        [ "$n" = 1000000 ] && python3 -c "print(f'gmsh / Meshdump at 1e6 nodes: {$g / ${wall[$n]}:.1f}x')" >>"$table"
    done
fi
# The exports, to standard output as the tables above, and --output (which
# also syncs the file) for MSH 4.1.
declare -A export_wall
{
    echo ""
    echo "| nodes | export | s | ns/node | peak MB | MB written | export / tables |"
    echo "|--:|---|--:|--:|--:|--:|--:|"
} >>"$table"
for n in $SIZES; do
    model="$WORK/models/plate_$n.mod"
    read -r N _ < <("$counts" "$model")
    for format in msh msh22 vtu msh-output; do
        out="$WORK/out/plate_$n.$format"
        if [ "$format" = msh-output ]; then
            cmd="'$meshdump' --format msh --output '$out' '$model'"
        else
            cmd="'$meshdump' --format $format '$model' > '$out'"
        fi
        read -r t rss < <(time_cmd "export_${format}_$n" "$cmd")
        export_wall[$format,$n]=$t
        python3 - "$N" "$format" "$t" "$rss" "$(stat -c %s "$out")" "${wall[$n]}" >>"$table" <<'PY'
import sys
n, fmt, t, rss, size, tables = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
print(f"| {n:,} | {fmt} | {t:.4f} | {t / n * 1e9:,.0f} | {rss / 1024:.1f} | {size / 1e6:.1f} | {t / tables:.2f} |")
PY
    done
done
if [ "$GMSH" = 1 ] && command -v gmsh >/dev/null && [ -n "${wall[1000000]:-}" ]; then
    {
        echo ""
        echo "gmsh's own conversions of its 1M-node binary mesh, in the same run:"
        for target in "msh41:msh" "msh22:msh" "mesh:mesh"; do
            fmt=${target%%:*}
            read -r g grss < <(time_cmd "gmsh_${fmt}_1m" "gmsh -v 0 '$mesh' -0 -format $fmt -o '$WORK/out/gmsh_1m_$fmt.${target#*:}'" 3)
            echo "- gmsh -> $fmt text: $g s, peak $((grss / 1024)) MB"
            for format in msh msh22 vtu; do
                python3 -c "print(f'  - gmsh $fmt / Meshdump --format $format at 1e6 nodes: {$g / ${export_wall[$format,1000000]}:.1f} x')"
            done
        done
    } >>"$table"
fi
if [ -n "${wall[100000]:-}" ] && [ -n "${wall[1000000]:-}" ]; then
    python3 -c "print(f'time(1e6) / time(1e5): {${wall[1000000]} / ${wall[100000]}:.2f}')" >>"$table"
fi
cat "$table"
