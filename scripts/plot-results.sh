#!/usr/bin/env bash
# Draws a result file of Fieldtab (one record x,y,temperature,flux x,flux y per
# line, lines ended by CR LF) as a PNG picture with gnuplot.
#
# Usage: plot-results.sh grid  RESULT-FILE PNG-FILE   (teplo2.prn)
#            the temperature as a colour map, the heat flux as arrows
#        plot-results.sh nodes RESULT-FILE PNG-FILE   (TNodes.prn)
#            the temperature at every node as a coloured point
# The picture is written whole or not at all. Exit status: 0 drawn, 1 a result
# file that cannot be read or holds no records, or gnuplot failed; 2 a bad
# command line.
set -euo pipefail

usage() {
    echo "usage: $0 grid|nodes RESULT-FILE PNG-FILE" >&2
    exit 2
}
[ $# -eq 3 ] || usage
kind=$1 results=$2 png=$3
case $kind in grid | nodes) ;; *) usage ;; esac
if ! command -v gnuplot >/dev/null; then
    echo "$0: gnuplot is not installed (scripts/setup.sh installs gnuplot-nox)" >&2
    exit 1
fi
if [ ! -r "$results" ] || [ ! -f "$results" ]; then
    echo "$0: cannot read the result file '$results'" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/records.dat"

# Records as blank-separated columns; a blank line wherever y changes, so that
# the rows of the grid are scan lines for gnuplot's pm3d. The statistics go on
# the last line of standard output.
if ! stats=$(awk -F, -v out="$data" '
    { sub(/\r$/, "") }
    /^[ \t]*$/ { next }
    NF != 5 { printf "line %d is not a record of five numbers: %s\n", NR, $0 > "/dev/stderr"; bad = 1; exit 1 }
    {
        for (k = 1; k <= 5; ++k)
            if ($k !~ /^[ \t]*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?[ \t]*$/) {
                printf "line %d: \"%s\" is not a number\n", NR, $k > "/dev/stderr"; bad = 1; exit 1
            }
        x = $1 + 0; y = $2 + 0; t = $3 + 0; qx = $4 + 0; qy = $5 + 0
        if (n > 0 && y != lastY) {
            print "" > out
            if (rows == 1) width = inRow; else if (inRow != width) ragged = 1
            ++rows; inRow = 0
        }
        if (n == 0) rows = 1
        ++inRow
        print x, y, t, qx, qy > out
        lastY = y
        q = sqrt(qx * qx + qy * qy)
        if (n == 0) { x0 = x1 = x; y0 = y1 = y; t0 = t1 = t; qmax = q }
        if (x < x0) x0 = x; if (x > x1) x1 = x
        if (y < y0) y0 = y; if (y > y1) y1 = y
        if (t < t0) t0 = t; if (t > t1) t1 = t
        if (q > qmax) qmax = q
        ++n
    }
    END {
        if (bad) exit 1
        if (n == 0) { print "no records" > "/dev/stderr"; exit 1 }
        if (rows > 1 && inRow != width) ragged = 1
        # A colour map needs at least two rows of equal length, two points each.
        regular = (rows > 1 && !ragged && inRow > 1) ? 1 : 0
        printf "%d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d\n", n, x0, x1, y0, y1, t0, t1, qmax, regular
    }' "$results"); then
    echo "$0: '$results' cannot be drawn" >&2
    exit 1
fi
read -r n x0 x1 y0 y1 t0 t1 qmax regular <<<"$stats"

terminal="pngcairo size 1200,700 font 'Liberation Sans,12'"
gnuplot -e "set terminal pngcairo" 2>/dev/null || terminal="png size 1200,700"
partial="$(dirname "$png")/.$(basename "$png").partial.png"
trap 'rm -rf "$work" "$partial"' EXIT

gnuplot <<GNUPLOT
# Every number as a real: gnuplot divides integers as integers.
n = $n.0; x0 = $x0 + 0.0; x1 = $x1 + 0.0; y0 = $y0 + 0.0; y1 = $y1 + 0.0
t0 = $t0 + 0.0; t1 = $t1 + 0.0; qmax = $qmax + 0.0; regular = $regular
set terminal $terminal
set output "$partial"
set encoding utf8
# Room around the points for the arrows, and a temperature range that is
# never empty. The longest arrow is about the spacing of the points.
w = x1 - x0; h = y1 - y0; m = (w > h ? w : h); if (m == 0) m = 1
spacing = (w > 0 && h > 0) ? sqrt(w * h / n) : m / sqrt(n)
pad = ("$kind" eq "grid") ? spacing : 0.04 * m
set xrange [x0 - pad : x1 + pad]
set yrange [y0 - pad : y1 + pad]
if (t1 > t0) { set cbrange [t0 : t1] } else { set cbrange [t0 - 1 : t0 + 1] }
set size ratio -1
set xlabel "x"
# Long coordinates (far from the origin) would run into each other.
if (abs(x0) >= 1000 || abs(x1) >= 1000) { set xtics rotate by 30 right }
set ylabel "y"
set cblabel "temperature"
set palette defined (0 "#30123b", 1 "#4662d7", 2 "#36aaf9", 3 "#1ae4b6", 4 "#72fe5e", \
                     5 "#c8ef34", 6 "#faba39", 7 "#f66b19", 8 "#ca2a04", 9 "#7a0403")
set key off
if ("$kind" eq "grid") {
    scale = qmax > 0 ? 0.9 * spacing / qmax : 0
    set title sprintf("%s: temperature (colour) and heat flux (arrows, longest %.3g)", "$(basename "$results")", qmax) noenhanced
    if (regular) {
        set view map
        set pm3d map interpolate 0,0
        # The arrows at the height of the map, so that it does not hide them.
        splot "$data" using 1:2:3 with pm3d, \
              "$data" using 1:2:3:(\$4 * scale):(\$5 * scale):(0) with vectors head filled size screen 0.008,20 lc rgb "black" lw 1.2
    } else {
        # Points that are no grid: coloured points under the arrows.
        plot "$data" using 1:2:3 with points pointtype 5 pointsize 2 palette, \
             "$data" using 1:2:(\$4 * scale):(\$5 * scale) with vectors head filled size screen 0.008,20 lc rgb "black" lw 1.2
    }
} else {
    size = 40.0 / sqrt(n); size = size > 1.6 ? 1.6 : (size < 0.15 ? 0.15 : size)
    set title sprintf("%s: temperature at %d nodes", "$(basename "$results")", n) noenhanced
    set grid
    plot "$data" using 1:2:3 with points pointtype 7 pointsize size palette
}
GNUPLOT
if [ ! -s "$partial" ]; then
    echo "$0: gnuplot wrote no picture" >&2
    exit 1
fi
mv -f "$partial" "$png"
