#!/bin/bash
# The hard problems at full size on the direct and the multigrid path (1, 3 and
# 4 ranks): bench/veltrex/hardproblems.sh BUILD_DIR [CASE...]
set -euo pipefail
build=${1:?usage: hardproblems.sh BUILD_DIR [CASE...]}
shift
exec "$build/bench/veltrex/hard_problems_bench" "$@"
