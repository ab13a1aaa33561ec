#!/usr/bin/env bash
# `make demo` (scripts/demo.sh) for a user of a decimal-comma locale: runs the
# demo without a display in German (de_DE.UTF-8, built into the work folder
# with localedef, so that nothing of the machine's changes) and checks that it
# draws all three pictures. Skipped (77) without gnuplot or without the
# locale's sources.
# Usage: check_demo_pictures.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -uo pipefail
source=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work/locales"
if ! command -v gnuplot >/dev/null; then
    echo "SKIPPED: gnuplot is not installed (scripts/setup.sh installs gnuplot-nox)"
    exit 77
fi
made=$(localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" 2>&1)
if [ "$(LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" != "," ]; then
    echo "SKIPPED: localedef could not build de_DE.UTF-8 ($made); the package locales holds its sources"
    exit 77
fi
for part in converter frontend tools; do ln -s "$build/$part" "$work/$part"; done

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u LANG -u LANGUAGE LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 \
    bash "$source/scripts/demo.sh" "$work" 2>&1)
status=$?
failures=0
[ "$status" -eq 0 ] || { echo "FAIL scripts/demo.sh ended with status $status"; failures=1; }
demo="$work/demo"
for picture in "teplo2.prn: $demo/teplo2.png" "TNodes.prn: $demo/TNodes.png" \
    "TNodes.prn on the mesh: $demo/TNodes-mesh.png"; do
    file=${picture##*: }
    if grep -qF "picture of $picture" <<<"$out" && [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = "211PNG" ]; then
        echo "ok   in de_DE.UTF-8 make demo draws the picture of $picture"
    else
        echo "FAIL in de_DE.UTF-8 make demo draws no picture of $picture"
        failures=1
    fi
done
((failures)) && echo "$out"
exit $failures
