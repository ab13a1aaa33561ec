#!/usr/bin/env bash
# The grid task's first click, phase by phase, against FreeFEM's whole job
# with CHOLMOD, in one run:
#   - the irregular plate of about 10^6 nodes (grid points moved at random by
#     up to 0.2 of a cell, each cell cut along a random one of its diagonals:
#     modelgen --jitter 0.2 --random-diagonals), the package and FreeFEM
#     solving the same mesh;
#   - the structured plate of about 4 x 10^6 nodes (FreeFEM meshes its own
#     structured plate of the same size);
#   - with --huge, the structured plate of about 1.6 x 10^7 nodes (10 to 12 GB:
#     refused unless that much memory is free and the machine is quiet);
#   - with --orders instead: the structured plate of about 10^6 nodes with
#     linear triangles and that of about 2.5 x 10^5 nodes with six-node ones
#     ("order 2", about as many unknowns), each on all cores; FreeFEM is left
#     out (its job here is of linear triangles).
# For each plate: FreeFEM (bench/veltrex/plate.edp: mesh, matrix, factor,
# solve, the 121 points and every node into files; wall time and peak from
# /usr/bin/time), then the click through the automation objects
# (grid_task_phases) on all the cores the process may use and on one core
# (taskset -c 0), with the package's own choice of solver and ranks; with
# --window also Fieldtab's window (grid_task_bench). The load average is
# printed with each run. At the end, the table of phases: one column per
# plate and cores, each figure timed inside the click.
#
# Usage: bench/veltrex/gridtask.sh [--huge | --orders] [--window] [BUILD_DIR]   (a Release build)
# Environment: PLATES="irregular:1000000 structured:4000000" (KIND:NODES[:ORDER],
#   KIND irregular or structured, ORDER 1 or 2, default 1), CORES="all one", PEER=1 (0 skips FreeFEM),
#   PEER_BLAS_THREADS=1 (OpenBLAS threads of FreeFEM's CHOLMOD; with all 15 on
#   a busy machine its 10^6-node factor took 226 s of wall time), RANKS (sets
#   VELTREX_RANKS; default the package's choice), FORCE=1 (runs --huge anyway).
set -euo pipefail
cd "$(dirname "$0")/../.."
huge=0
orders=0
window=0
build=build
for arg in "$@"; do
    case $arg in
        --huge) huge=1 ;;
        --orders) orders=1 ;;
        --window) window=1 ;;
        -*)
            echo "gridtask.sh: unknown option $arg" >&2
            exit 2
            ;;
        *) build=$arg ;;
    esac
done
PLATES=${PLATES-"irregular:1000000 structured:4000000"}
[ "$huge" = 1 ] && PLATES="$PLATES structured:16000000"
if [ "$orders" = 1 ]; then
    PLATES="structured:1000000:1 structured:250000:2"
    CORES=${CORES:-all}
    PEER=${PEER:-0}
fi
CORES=${CORES:-"all one"}
PEER=${PEER:-1}
PEER_BLAS_THREADS=${PEER_BLAS_THREADS:-1}
phases="$build/bench/veltrex/grid_task_phases"
windowBench="$build/bench/frontend/grid_task_bench"
modelgen="$build/tools/modelgen/modelgen"
meshdump="$build/converter/Meshdump"
for program in "$phases" "$modelgen" "$meshdump"; do
    if [ ! -x "$program" ]; then
        echo "gridtask.sh: $program is missing; build $build first" >&2
        exit 1
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results="$work/phases.txt"
: >"$results"
load() { cut -d' ' -f1-3 /proc/loadavg; }
availableMb() { awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo; }
echo "machine: $(nproc) usable cores, $(availableMb) MB available; load average $(load)"

for plate in $PLATES; do
    kind=${plate%%:*}
    n=${plate#*:}
    order=1
    if [[ $n == *:* ]]; then
        order=${n#*:}
        n=${n%%:*}
    fi
    case $order in
        1 | 2) ;;
        *)
            echo "gridtask.sh: unknown order $order in $plate (1 or 2)" >&2
            exit 2
            ;;
    esac
    case $kind in
        irregular) jitter=0.2 ;;
        structured) jitter=0 ;;
        *)
            echo "gridtask.sh: unknown plate kind $kind (irregular or structured)" >&2
            exit 2
            ;;
    esac
    echo
    echo "== $kind plate of about $n nodes, order $order"
    if [ "$n" -gt 8000000 ] && [ "${FORCE:-0}" != 1 ]; then
        # About 700 bytes a node for the package and its solver processes.
        need=$((n / 1000 * 700 / 1000))
        busy=$(awk '{print ($1 > 4) ? 1 : 0}' /proc/loadavg)
        if [ "$(availableMb)" -lt "$need" ] || [ "$busy" = 1 ]; then
            echo "skipped: needs about $need MB free and a load below 4 (now $(availableMb) MB, load $(load)); FORCE=1 runs it anyway"
            continue
        fi
    fi
    model=()
    if [ "$kind" = irregular ]; then
        "$modelgen" --quiet --output "$work/plate.mod" --nodes "$n" --rect 0,2,0,1 \
            --jitter "$jitter" --random-diagonals --block-label Plate --bottom-label Bottom \
            --right-label Right --top-label Top --left-label Left --top-right-label Corner
        model=(BENCH_MODEL="$work/plate.mod")
    fi
    peer=""
    if [ "$PEER" != 1 ]; then
        echo "peer: skipped (PEER=$PEER)"
    elif [ "$order" != 1 ]; then
        echo "peer: FreeFEM's job here is of linear triangles; skipped at order $order"
    elif ! command -v FreeFem++ >/dev/null; then
        echo "peer: FreeFem++ is not installed (scripts/setup.sh bench); skipped"
    elif [ $((n / 1000 * 1300 / 1000)) -gt "$(availableMb)" ]; then
        echo "peer: FreeFEM needs about $((n / 1000 * 1300 / 1000)) MB, $(availableMb) MB available; skipped"
    else
        if [ "$kind" = structured ]; then
            # (2 NY + 1) (NY + 1) nodes
            ny=$(python3 -c "import math; print(round(math.sqrt($n / 2) - 0.75))")
            args=(-ny "$ny")
        else
            "$meshdump" --format msh22 "$work/plate.mod" >"$work/plate.msh"
            labels=$(python3 bench/veltrex/msh22_to_freefem.py "$work/plate.msh" "$work/plate-ff.msh")
            number() { sed -n "s/^$1=//p" <<<"$labels"; }
            args=(-mesh "$work/plate-ff.msh" -left "$(number Left)" -right "$(number Right)"
                -top "$(number Top)")
            rm -f "$work/plate.msh"
        fi
        echo "peer: FreeFEM with CHOLMOD, OpenBLAS threads $PEER_BLAS_THREADS; load average $(load)"
        OPENBLAS_NUM_THREADS=$PEER_BLAS_THREADS /usr/bin/time -f "peer: wall %e s, peak %M KB" \
            FreeFem++ -nw -v 0 bench/veltrex/plate.edp "${args[@]}" -out "$work" >"$work/peer.txt" 2>&1 || true
        grep -E "^peer:" "$work/peer.txt" || { echo "peer: FreeFEM failed:"; tail -5 "$work/peer.txt"; }
        peer=$(sed -n 's/^peer: wall \([0-9.]*\) s.*/\1/p' "$work/peer.txt")
        rm -f "$work"/peer-*.txt "$work/plate-ff.msh"
    fi
    for cores in $CORES; do
        pin=()
        case $cores in
            all) label="all $(nproc) cores" ;;
            one)
                pin=(taskset -c 0)
                label="one core"
                ;;
            *)
                pin=(taskset -c "$cores")
                label="cores $cores"
                ;;
        esac
        ranks=()
        [ -n "${RANKS:-}" ] && ranks=(VELTREX_RANKS="$RANKS")
        before=$(load)
        echo "-- $label; load average $before"
        out=$(env "${model[@]}" "${ranks[@]}" "${pin[@]}" "$phases" "$n" "$jitter" "$order") || {
            echo "$out"
            echo "gridtask.sh: grid_task_phases failed" >&2
            exit 1
        }
        grep -v '^phases:' <<<"$out"
        echo "$kind $n order $order|$label|${before%% *}|${peer:-}|$(sed -n 's/^phases: //p' <<<"$out")" >>"$results"
        if [ "$window" = 1 ] && [ -x "$windowBench" ]; then
            env "${model[@]}" "${ranks[@]}" "${pin[@]}" "$windowBench" "$n" 1 "$jitter" |
                sed 's/^/window: /'
        fi
    done
done

echo
python3 - "$results" <<'PY'
import sys

runs = []
for line in open(sys.argv[1]):
    plate, cores, load, peer, fields = line.rstrip("\n").split("|")
    values = dict(item.split("=", 1) for item in fields.split())
    runs.append((plate, cores, load, peer, values))
if not runs:
    sys.exit(0)

def f(values, *names):
    return sum(float(values[name]) for name in names)

rows = [
    ("read model (and its checks)", lambda v: f(v, "read")),
    ("point index, on its own thread", lambda v: f(v, "index")),
    ("  of which the click waited", lambda v: f(v, "index_wait")),
    ("rest of first step", lambda v: f(v, "rest")),
    ("heat problem from the labels", lambda v: f(v, "problem")),
    ("assembly and checks (direct: and the factor)", lambda v: f(v, "assembly")),
    ("  of which the condition estimate's probes", lambda v: f(v, "prepare") - f(v, "handover", "start", "scatter", "setup")),
    ("solve stage: PCG or the factor's solve, the verdict's checks", lambda v: f(v, "verify")),
    ("hand-over", lambda v: f(v, "handover")),
    ("start of the solver processes", lambda v: f(v, "start")),
    ("scatter", lambda v: f(v, "scatter")),
    ("AMG setup", lambda v: f(v, "setup")),
    ("PCG solve", lambda v: f(v, "solve")),
    ("flux recovery", lambda v: f(v, "recovery")),
    ("121 points", lambda v: f(v, "points")),
]
def title(plate, cores):
    kind, nodes, _, order = plate.split()
    return f"{kind} {int(nodes):,}, order {order}, {cores}"

head = ["phase (s)"] + [title(p, c) for p, c, *_ in runs]
print("| " + " | ".join(head) + " |")
print("|---" + "|--:" * len(runs) + "|")
for name, get in rows:
    print(f"| {name} | " + " | ".join(f"{get(v):.3f}" if name != "121 points" else f"{get(v):.4f}"
                                     for *_, v in runs) + " |")
print("| **click** | " + " | ".join(f"**{f(v, 'click'):.3f}**" for *_, v in runs) + " |")
print("| nodes | " + " | ".join(f"{int(v['nodes']):,}" for *_, v in runs) + " |")
print("| solver, ranks, iterations | " +
      " | ".join(f"{v['solver']}, {v['ranks']}, {v['iterations']}" for *_, v in runs) + " |")
print("| probes of the condition estimate, refinements | " +
      " | ".join(f"{v['probes']}, {v['refinements']}" for *_, v in runs) + " |")
print("| true residual | " + " | ".join(v["residual"] for *_, v in runs) + " |")
print("| peak MB: package / ranks | " +
      " | ".join(f"{v['peak_mb']} / {v['ranks_peak_mb']}" for *_, v in runs) + " |")
print("| load average (1 min) before the run | " + " | ".join(load for _, _, load, _, _ in runs) + " |")
print("| FreeFEM whole job s | " + " | ".join(peer or "-" for _, _, _, peer, _ in runs) + " |")
print("| click / the first column's | " +
      " | ".join(f"{f(v, 'click') / f(runs[0][4], 'click'):.2f}" for *_, v in runs) + " |")
print("| click / FreeFEM | " +
      " | ".join(f"{f(v, 'click') / float(peer):.3f}" if peer else "-" for _, _, _, peer, v in runs) +
      " |")
PY
