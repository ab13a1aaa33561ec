#!/usr/bin/env bash
# The package's six-node triangles beside FreeFEM's P2 on the same jittered
# plate: the largest difference of temperature at the 11 x 11 grid over the
# temperatures' range, and of the flux at the grid points off the rim over
# the largest flux there.
# Usage: bench/veltrex/quadratic_peer.sh [BUILD_DIR] (COLUMNS="16 64 256")
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
program="$build/bench/veltrex/quadratic_peer"
[ -x "$program" ] || { echo "quadratic_peer.sh: $program is missing; build $build first" >&2; exit 1; }
command -v FreeFem++ >/dev/null || { echo "quadratic_peer.sh: FreeFem++ is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for columns in ${COLUMNS:-16 64 256}; do
    "$program" "$columns" "$work/plate.msh" "$work/package.txt"
    FreeFem++ -nw -v 0 bench/veltrex/quadratic_peer.edp -mesh "$work/plate.msh" \
        -out "$work/peer.txt" | grep '^peer:'
    paste "$work/package.txt" "$work/peer.txt" | awk -v n="$columns" '
        # The flux off the rim only: at a corner where T = 0 meets convection
        # it is singular, and at a rim node each takes its own triangle.
        { i = (NR - 1) % 11; j = int((NR - 1) / 11); inner = i > 0 && i < 10 && j > 0 && j < 10
          for (k = 1; k <= 3; ++k) { if (k > 1 && !inner) continue
                                     d = $k - $(k + 3); if (d < 0) d = -d; if (d > diff[k]) diff[k] = d }
          t = $4; if (NR == 1 || t < lo) lo = t; if (NR == 1 || t > hi) hi = t
          f = ($5 < 0 ? -$5 : $5) + ($6 < 0 ? -$6 : $6); if (inner && f > fl) fl = f }
        END { printf "%d columns: T differs by %.2e of the range %.4g; flux off the rim by %.2e of its largest %.4g\n",
                     n, diff[1] / (hi - lo), hi - lo, (diff[2] > diff[3] ? diff[2] : diff[3]) / fl, fl }'
done
