#!/usr/bin/env bash
# Bounded fuzz run of the model reader: builds the libFuzzer target with clang,
# seeds it with fixture models (and generated ones when the generator is
# built), runs for the given seconds and prints the number of executions.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS [WORKERS]
set -euo pipefail
build="${1:-build-fuzz}"
seconds="${2:-60}"
workers="${3:-1}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DFIELDTAB_FUZZ=ON -DFIELDTAB_FRONTEND=OFF >/dev/null
cmake --build "$build" --target model_fuzzer write_fuzz_seeds modelgen_command -j "$(nproc)"
corpus="$build/fuzz-corpus"
mkdir -p "$corpus" "$build/fuzz-findings"
"$build/tests/fuzz/write_fuzz_seeds" "$corpus"
# Generated models of several shapes: multi-block, holes, edge nodes, labels.
gen="$build/tools/modelgen/modelgen"
"$gen" -q -o "$corpus/gen_3x2.mod" --blocks 3x2 --cells 2x2 --bottom-label Bottom --top-right-label Corner
"$gen" -q -o "$corpus/gen_hole.mod" --blocks 3x3 --cells 2x1 --inactive 1,1 --left-label Hot --extra-label Unused
"$gen" -q -o "$corpus/gen_padded.mod" --blocks 2x1 --cells 3x2 --label-padding 9 --no-outer-block
"$gen" -q -o "$corpus/gen_single.mod" --cells 1x1 --bottom-left-label 0123456789abcdef
log="$build/fuzz.log"
set +e
"$build/tests/fuzz/model_fuzzer" "$corpus" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=512 -malloc_limit_mb=128 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/" -jobs="$workers" -workers="$workers" >"$log" 2>&1
status=$?
set -e
if [ "$workers" -gt 1 ]; then cat fuzz-*.log >>"$log" 2>/dev/null && rm -f fuzz-*.log; fi
runs=$(grep -E 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
echo "fuzz: $runs executions in ${seconds} s, exit status $status"
if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    echo "fuzz: findings in $build/fuzz-findings"
    exit 1
fi
