#!/usr/bin/env bash
# Main job: runs the converter on the small two-block model of the tests.
set -euo pipefail
build="${1:-build}"
"$build/converter/Meshdump" tests/converter/data/two_blocks.mod
