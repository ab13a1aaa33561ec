#!/usr/bin/env bash
# The VTK client check where this python has no VTK (python3-vtk9 left out
# beside python3-paraview, say): python -S stands for it, as it leaves out the
# packages of the system. With a pvpython on PATH (here this python with its
# packages) the check runs again under it and passes; without one it is
# skipped, saying why.
#
# Usage: check_vtk_fallback.sh PYTHON WORK-FOLDER CHECK-SCRIPT ARGUMENT... (the script takes --work)
set -uo pipefail
python=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work/bin" "$work/none"
if "$python" -S -c "import vtk" 2>/dev/null; then
    echo "SKIPPED: $python -S still imports vtk, so it cannot stand for a python without VTK"
    exit 77
fi
if ! "$python" -c "import vtk" 2>/dev/null; then
    echo "SKIPPED: $python has no VTK to run the check with (scripts/setup.sh installs python3-vtk9)"
    exit 77
fi
printf '#!/bin/sh\nexec "%s" "$@"\n' "$python" >"$work/bin/pvpython"
chmod +x "$work/bin/pvpython"
failures=0

out=$(PATH="$work/bin:$PATH" "$python" -S "$@" --work "$work/with" 2>&1)
status=$?
if [ "$status" -eq 0 ] && [[ $out == *"running under $work/bin/pvpython"* ]]; then
    echo "ok   without VTK in python, the check runs under pvpython and passes"
else
    echo "FAIL without VTK in python and a pvpython: status $status"
    echo "$out" | tail -20
    failures=1
fi

out=$(PATH="$work/none:/usr/bin:/bin" "$python" -S "$@" --work "$work/without" 2>&1)
status=$?
if PATH="$work/none:/usr/bin:/bin" command -v pvpython >/dev/null; then
    echo "skipped the case without pvpython: there is one in /usr/bin or /bin"
elif [ "$status" -eq 77 ] && [[ $out == *"SKIPPED: "*"no pvpython"* ]]; then
    echo "ok   without VTK and pvpython, skipped: $out"
else
    echo "FAIL without VTK and pvpython: status $status, $out"
    failures=1
fi
exit $((failures ? 1 : 0))
