#!/usr/bin/env bash
# Draws a result file of Fieldtab (one record x,y,temperature,flux x,flux y per
# line, lines ended by CR LF) as a PNG picture with gnuplot.
#
# Usage: plot-results.sh grid  RESULT-FILE PNG-FILE   (teplo2.prn)
#            the temperature as a colour map, the heat flux as arrows
#        plot-results.sh nodes RESULT-FILE PNG-FILE   (TNodes.prn)
#            the temperature at every node as a coloured point, the heat flux
#            as arrows (on large meshes at evenly spread nodes only)
#        plot-results.sh mesh MESH-FILE RESULT-FILE PNG-FILE
#            the temperature painted on the mesh's own triangles, with the
#            mesh's rim (outside and holes) as lines and the heat flux as
#            arrows. MESH-FILE is the model file (read through Meshdump: the
#            one in $MESHDUMP, on PATH, beside the model, or of the build
#            tree), Meshdump's MSH export of it, or its tables (Nodes.txt,
#            up to 99,999 nodes: above, the node numbers run together)
# Numbers are read and written with a decimal point in any locale.
# The picture is written whole or not at all, and only into a folder that
# exists. Exit status: 0 drawn, 1 an input file that cannot be read or holds
# no records, result records that do not belong to the tables' nodes, an
# output that cannot be written, or gnuplot failed; 2 a bad command line.
set -euo pipefail
# awk and gnuplot would read and write "0,093" in a decimal-comma locale. The
# C locale of UTF-8, where there is one, lets gnuplot's own texts through.
unset LOCPATH LANGUAGE
if [ "$(LC_ALL=C.UTF-8 locale charmap 2>/dev/null)" = UTF-8 ]; then
    export LC_ALL=C.UTF-8
else
    export LC_ALL=C
fi

usage() {
    echo "usage: $0 grid|nodes RESULT-FILE PNG-FILE" >&2
    echo "       $0 mesh MODEL-FILE|MSH-FILE|TABLES-FILE RESULT-FILE PNG-FILE" >&2
    exit 2
}
[ $# -ge 1 ] || usage
kind=$1
case $kind in
grid | nodes)
    [ $# -eq 3 ] || usage
    tables="" results=$2 png=$3
    ;;
mesh)
    [ $# -eq 4 ] || usage
    tables=$2 results=$3 png=$4
    ;;
*) usage ;;
esac
if ! command -v gnuplot >/dev/null; then
    echo "$0: gnuplot is not installed (scripts/setup.sh installs gnuplot-nox)" >&2
    exit 1
fi
inputs=("$results")
[ -z "$tables" ] || inputs=("$tables" "$results")
for input in "${inputs[@]}"; do
    if [ ! -r "$input" ] || [ ! -f "$input" ]; then
        echo "$0: cannot read the file '$input'" >&2
        exit 1
    fi
done
if [ -n "$tables" ] && [ ! -s "$tables" ]; then
    echo "$0: '$tables' is empty: it holds no node table" >&2
    exit 1
fi
folder=$(dirname -- "$png")
if [ ! -d "$folder" ]; then
    echo "$0: cannot write '$png': there is no folder '$folder'" >&2
    exit 1
fi
if [ -d "$png" ]; then
    echo "$0: cannot write '$png': it is a folder" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picture="$work/picture.png"
data="$work/records.dat"
arrows="$work/arrows.dat"
triangles="$work/triangles.dat"
rim="$work/rim.dat"
# Meshes of more triangles are drawn as an image of their temperature.
raster_above=20000

# Checks one result record (five numbers) and sets x, y, t, qx, qy; returns 0
# when it is not one, with the report on standard error.
record_awk='
    function record(line, number, name,    f, k) {
        if (split(line, f, ",") != 5) {
            printf "%s, line %d is not a record of five numbers: %s\n", name, number, line > "/dev/stderr"
            return 0
        }
        for (k = 1; k <= 5; ++k)
            if (f[k] !~ /^[ \t]*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?[ \t]*$/) {
                printf "%s, line %d: \"%s\" is not a number\n", name, number, f[k] > "/dev/stderr"
                return 0
            }
        x = f[1] + 0; y = f[2] + 0; t = f[3] + 0; qx = f[4] + 0; qy = f[5] + 0
        return 1
    }
    function extend() {
        q = sqrt(qx * qx + qy * qy)
        if (n == 0) { x0 = x1 = x; y0 = y1 = y; t0 = t1 = t; qmax = q }
        if (x < x0) x0 = x; if (x > x1) x1 = x
        if (y < y0) y0 = y; if (y > y1) y1 = y
        if (t < t0) t0 = t; if (t > t1) t1 = t
        if (q > qmax) qmax = q
        ++n
    }
    function statistics(regular) {
        printf "%d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d\n", n, x0, x1, y0, y1, t0, t1, qmax, regular
    }'

if [ "$kind" != mesh ]; then
    # Records as blank-separated columns; a blank line wherever y changes, so
    # that the rows of the grid are scan lines for gnuplot's pm3d. The
    # statistics go on the last line of standard output.
    if ! stats=$(awk -v out="$data" -v name="$(basename -- "$results")" "$record_awk"'
        { sub(/\r$/, "") }
        /^[ \t]*$/ { next }
        !record($0, NR, name) { bad = 1; exit 1 }
        {
            if (n > 0 && y != lastY) {
                print "" > out
                if (rows == 1) width = inRow; else if (inRow != width) ragged = 1
                ++rows; inRow = 0
            }
            if (n == 0) rows = 1
            ++inRow
            print x, y, t, qx, qy > out
            lastY = y
            extend()
        }
        END {
            if (bad) exit 1
            if (n == 0) { print "no records" > "/dev/stderr"; exit 1 }
            if (rows > 1 && inRow != width) ragged = 1
            # A colour map needs at least two rows of equal length, two points each.
            statistics((rows > 1 && !ragged && inRow > 1) ? 1 : 0)
        }' "$results"); then
        echo "$0: '$results' cannot be drawn" >&2
        exit 1
    fi
else
    # The mesh: the nodes in node order and the triangles, from one of
    # - the model file itself (it begins with "EM"), which Meshdump exports as
    #   MSH 2.2 first;
    # - an MSH 2.2 or 4.1 file (Meshdump's export: node tag = node number + 1);
    # - Meshdump's tables (Nodes.txt): the node table (two numbers a line), then
    #   the triangle table, three node numbers printed "%5d" each and the block
    #   label "%8d". A number of five digits or more fills its column and
    #   touches the one before; where two such numbers touch, every cut into
    #   rows of the node table is tried, and of those only a true triangle
    #   (counter-clockwise, where the cuts leave more than one) is taken. A line
    #   that still can be read in more than one way is refused: the model file
    #   or an MSH export has no such limit.
    # Then one result record per node in node order.
    mesh=$tables
    source=tables
    if [ "$(head -c 2 -- "$tables")" = EM ]; then
        meshdump=${MESHDUMP:-}
        if [ -z "$meshdump" ]; then
            for candidate in "$(command -v Meshdump || true)" "$(dirname -- "$tables")/Meshdump" \
                "$(dirname -- "$0")/../build/converter/Meshdump"; do
                if [ -n "$candidate" ] && [ -x "$candidate" ] && [ -f "$candidate" ]; then
                    meshdump=$candidate
                    break
                fi
            done
        fi
        if [ -z "$meshdump" ]; then
            echo "$0: cannot read the model '$tables': no Meshdump (set MESHDUMP, put it on PATH or beside the model)" >&2
            exit 1
        fi
        mesh="$work/mesh.msh"
        if ! "$meshdump" --format msh22 --output "$mesh" -- "$tables"; then
            echo "$0: '$meshdump' cannot read the model '$tables'" >&2
            exit 1
        fi
        source=msh
    elif [ "$(head -c 11 -- "$tables")" = '$MeshFormat' ]; then
        source=msh
    fi
    if ! stats=$(awk -v source="$source" -v rasterAbove="$raster_above" -v tris="$triangles" -v rimOut="$rim" -v out="$data" \
        -v tablesName="$(basename -- "$tables")" -v name="$(basename -- "$results")" "$record_awk"'
        function valid(s) { return s ~ /^(0|[1-9][0-9]*)$/ && s + 0 < nodes }
        # Reads "want" numbers of columns of five from position pos of s;
        # every reading found is kept in way[] (at most three are looked for).
        function cut(s, pos, want, sofar,    column, d) {
            if (ways > 2) return
            if (want == 0) { if (pos > length(s)) way[++ways] = sofar; return }
            column = substr(s, pos, 5)
            if (length(column) < 5) return
            if (column ~ / /) {
                d = column; gsub(/ /, "", d)
                if (column ~ /^ +[0-9]+$/ && valid(d)) cut(s, pos + 5, want - 1, sofar " " d)
                return
            }
            for (d = 5; pos + d - 1 <= length(s); ++d) {
                if (substr(s, pos + d - 1, 1) !~ /[0-9]/) break
                if (valid(substr(s, pos, d))) cut(s, pos + d, want - 1, sofar " " substr(s, pos, d))
            }
        }
        function area(w,    v) {
            split(w, v, " ")
            return (nx[v[2]] - nx[v[1]]) * (ny[v[3]] - ny[v[1]]) - (ny[v[2]] - ny[v[1]]) * (nx[v[3]] - nx[v[1]])
        }
        # The readings of s as "want" numbers; for three, only true triangles.
        function ways_to(s, want,    k, kept, ccw, w) {
            ways = 0; delete way; cut(s, 1, want, "")
            if (want != 3 || ways < 2) return ways
            kept = ccw = 0
            for (k = 1; k <= ways; ++k) {
                if (area(way[k]) != 0) { ++kept; w = way[k] }
                if (area(way[k]) > 0) { ++ccw; c = way[k] }
            }
            if (kept == 1) { way[1] = w; return 1 }
            if (ccw == 1) { way[1] = c; return 1 }
            return kept
        }
        function edge(a, b,    key) {
            a += 0; b += 0; key = a < b ? a " " b : b " " a
            if (key in seen) delete seen[key]; else seen[key] = 1
        }
        function ceiling(v) { return v == int(v) ? v : (v > 0 ? int(v) + 1 : int(v)) }
        function triangle(a, b, c) {
            triA[triangleCount] = a; triB[triangleCount] = b; triC[triangleCount] = c
            ++triangleCount
            edge(a, b); edge(b, c); edge(c, a)
        }
        function refuse(text) {
            printf "%s, line %d: %s\n", tablesName, FNR, text > "/dev/stderr"
            bad = 1; exit 1
        }
        function integer(s) { return s ~ /^[0-9]+$/ }
        function real(s) { return s ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ }
        # An MSH node tag, which must name node tag - 1 of 0 .. nodes - 1.
        function tag_node(tag) {
            if (!integer(tag) || tag + 0 < 1 || tag + 0 > nodes)
                refuse("node tag " tag " is not one of 1 .. " nodes " (node number + 1, as Meshdump writes them)")
            return tag - 1
        }
        function msh_node(tag, x, y,    k) {
            if (!real(x) || !real(y)) refuse("the coordinates of node " tag " are no numbers: " $0)
            k = tag_node(tag)
            if (k in nx) refuse("node tag " tag " is given twice")
            nx[k] = x + 0; ny[k] = y + 0; ++read
        }
        function msh_triangle(a, b, c) { triangle(tag_node(a), tag_node(b), tag_node(c)) }
        BEGIN { nodes = 0; triangleCount = 0; n = 0 }
        FNR == 1 { ++file }
        { sub(/\r$/, "") }

        # MSH 2.2 or 4.1. section: the one being read; left: its lines to go.
        file == 1 && source == "msh" && FNR == 2 {
            version = $1
            if (version != "2.2" && version !~ /^4\.1/) refuse("MSH " version " is neither 2.2 nor 4.1")
        }
        file == 1 && source == "msh" && /^\$End/ {
            if (section == "nodes" && (left > 0 || blockLeft > 0 || read != nodes)) refuse("the node section ends early")
            if (section == "elements" && (left > 0 || blockLeft > 0)) refuse("the element section ends early")
            section = ""; next
        }
        file == 1 && source == "msh" && /^\$/ {
            section = $0 == "$Nodes" ? "nodes" : ($0 == "$Elements" ? "elements" : "other")
            if (section != "other" && (section in done)) refuse("a second " $0 " section")
            if (section != "other") done[section] = 1
            head = 1; next
        }
        file == 1 && source == "msh" && section == "nodes" && version == "2.2" {
            if (head) { head = 0; if (!integer($1)) refuse("no node count: " $0); nodes = $1 + 0; left = nodes; next }
            if (left-- <= 0 || NF != 4) refuse("not a node line: " $0)
            msh_node($1, $2, $3); next
        }
        file == 1 && source == "msh" && section == "elements" && version == "2.2" {
            if (head) { head = 0; if (!integer($1)) refuse("no element count: " $0); left = $1 + 0; next }
            if (left-- <= 0 || !integer($3) || NF < 3 + $3 + 1) refuse("not an element line: " $0)
            if ($2 == 2) { if (NF != 3 + $3 + 3) refuse("not a triangle line: " $0); msh_triangle($(4 + $3), $(5 + $3), $(6 + $3)) }
            next
        }
        # 4.1: blocks, each a head line and its lines (nodes: the tags, then
        # the coordinates).
        file == 1 && source == "msh" && section == "nodes" {
            if (head) { head = 0; if (NF != 4 || !integer($2)) refuse("no node counts: " $0); left = $1 + 0; nodes = $2 + 0; next }
            if (blockLeft == 0 && coordinatesLeft == 0) {
                if (left-- <= 0 || NF != 4 || !integer($4) || $3 != 0) refuse("not a node block: " $0)
                blockLeft = $4 + 0; blockTags = 0; next
            }
            if (blockLeft > 0) { if (NF != 1) refuse("not a node tag: " $0); blockTag[++blockTags] = $1; if (--blockLeft == 0) { coordinatesLeft = blockTags; k = 0 }; next }
            if (NF != 3) refuse("not the coordinates of a node: " $0)
            msh_node(blockTag[++k], $1, $2); --coordinatesLeft; next
        }
        file == 1 && source == "msh" && section == "elements" {
            if (head) { head = 0; if (NF != 4) refuse("no element counts: " $0); left = $1 + 0; next }
            if (blockLeft == 0) {
                if (left-- <= 0 || NF != 4 || !integer($4)) refuse("not an element block: " $0)
                blockType = $3; blockLeft = $4 + 0; next
            }
            --blockLeft
            if (blockType == 2) { if (NF != 4) refuse("not a triangle line: " $0); msh_triangle($2, $3, $4) }
            next
        }
        file == 1 && source == "msh" { next }

        file == 1 && state == 0 {
            if (NF == 2 && $1 ~ /^[-+0-9.eE]+$/ && $2 ~ /^[-+0-9.eE]+$/) { nx[nodes] = $1 + 0; ny[nodes] = $2 + 0; ++nodes; next }
            if (nodes == 0) {
                # Shown short and printable: the file may be anything.
                shown = substr($0, 1, 60); gsub(/[^ -~]/, "?", shown)
                printf "%s holds no node table: line %d is %s\n", tablesName, FNR, shown > "/dev/stderr"; bad = 1; exit 1
            }
            state = 1
        }
        file == 1 && state == 1 {
            if ($0 !~ /^[ 0-9]+$/ || length($0) < 9) { state = 2; next }
            head = substr($0, 1, length($0) - 8)
            three = ways_to(head, 3); split(way[1], abc, " ")
            two = ways_to(head, 2)
            if (three == 0) { state = 2; next }  # the segment table, or what follows
            if (three > 1 || two > 0) {
                printf "%s, line %d: the node numbers of \"%s\" cannot be told apart; draw from the model file or Meshdump'"'"'s MSH export instead\n", tablesName, FNR, $0 > "/dev/stderr"
                bad = 1; exit 1
            }
            triangle(abc[1], abc[2], abc[3])
            next
        }
        file == 1 { next }
        /^[ \t]*$/ { next }
        !record($0, FNR, name) { bad = 1; exit 1 }
        {
            if (n >= nodes) { printf "%s holds more records than %s has nodes (%d)\n", name, tablesName, nodes > "/dev/stderr"; bad = 1; exit 1 }
            # The tasks write the coordinates of the node table, to five
            # significant digits; an export holds them exactly.
            tol = 1e-9 * (1 + (nx[n] < 0 ? -nx[n] : nx[n]) + (ny[n] < 0 ? -ny[n] : ny[n]))
            if ((x - nx[n]) ^ 2 + (y - ny[n]) ^ 2 > tol ^ 2 && \
                !(source == "msh" && sprintf("%.5g %.5g", x, y) == sprintf("%.5g %.5g", nx[n], ny[n]))) {
                printf "%s, line %d: the point (%s, %s) is not node %d (%s, %s) of %s\n", name, FNR, x, y, n, nx[n], ny[n], tablesName > "/dev/stderr"
                bad = 1; exit 1
            }
            nt[n] = t
            print x, y, t, qx, qy > out
            extend()
        }
        END {
            if (bad) exit 1
            if (source == "msh" && !("nodes" in done)) { printf "%s holds no $Nodes section\n", tablesName > "/dev/stderr"; exit 1 }
            if (nodes == 0) { printf "%s holds no node table\n", tablesName > "/dev/stderr"; exit 1 }
            if (triangleCount == 0) { printf "%s holds no triangles\n", tablesName > "/dev/stderr"; exit 1 }
            if (n != nodes) { printf "%s holds %d records for the %d nodes of %s\n", name, n, nodes, tablesName > "/dev/stderr"; exit 1 }
            if (triangleCount <= rasterAbove) {
                # Each triangle as a pm3d patch of two scans (a, b) and (c, c),
                # which pm3d fills and interpolates as the triangle itself.
                for (k = 0; k < triangleCount; ++k) {
                    a = triA[k]; b = triB[k]; c = triC[k]
                    printf "%.9g %.9g %.9g\n%.9g %.9g %.9g\n\n%.9g %.9g %.9g\n%.9g %.9g %.9g\n\n\n", \
                        nx[a], ny[a], nt[a], nx[b], ny[b], nt[b], nx[c], ny[c], nt[c], nx[c], ny[c], nt[c] > tris
                }
            } else {
                # More triangles than the picture has room for (pm3d would
                # hold kilobytes for each): the temperature at the centres of
                # a grid of 800 cells along the longer side, linear in the
                # triangle that holds the centre, none outside the mesh.
                w = x1 - x0; h = y1 - y0; m = w > h ? w : h
                size = m > 0 ? m / 800 : 1
                columns = int(w / size) + 1; rows = int(h / size) + 1
                for (k = 0; k < triangleCount; ++k) {
                    a = triA[k]; b = triB[k]; c = triC[k]
                    ax = nx[a]; ay = ny[a]; bx = nx[b]; by = ny[b]; cx = nx[c]; cy = ny[c]
                    d = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay)
                    if (d == 0) continue
                    lo = ax < bx ? ax : bx; if (cx < lo) lo = cx
                    hi = ax > bx ? ax : bx; if (cx > hi) hi = cx
                    i0 = ceiling((lo - x0) / size - 0.5); i1 = int((hi - x0) / size - 0.5)
                    lo = ay < by ? ay : by; if (cy < lo) lo = cy
                    hi = ay > by ? ay : by; if (cy > hi) hi = cy
                    j0 = ceiling((lo - y0) / size - 0.5); j1 = int((hi - y0) / size - 0.5)
                    if (i0 < 0) i0 = 0; if (j0 < 0) j0 = 0
                    if (i1 >= columns) i1 = columns - 1; if (j1 >= rows) j1 = rows - 1
                    # A sound mesh covers each cell about once; triangles
                    # folded over each other could cover them all many times.
                    if (i1 >= i0 && j1 >= j0) visits += (i1 - i0 + 1) * (j1 - j0 + 1)
                    if (visits > 20 * columns * rows + 4 * triangleCount) {
                        printf "%s: its triangles overlap one another many times over; Meshdump --check lists the folded ones\n", tablesName > "/dev/stderr"
                        exit 1
                    }
                    for (i = i0; i <= i1; ++i) {
                        px = x0 + (i + 0.5) * size
                        for (j = j0; j <= j1; ++j) {
                            py = y0 + (j + 0.5) * size
                            la = ((bx - px) * (cy - py) - (cx - px) * (by - py)) / d
                            lb = ((cx - px) * (ay - py) - (ax - px) * (cy - py)) / d
                            if (la < -1e-9 || lb < -1e-9 || la + lb > 1 + 1e-9) continue
                            cell[j * columns + i] = la * nt[a] + lb * nt[b] + (1 - la - lb) * nt[c]
                        }
                    }
                }
                for (j = 0; j < rows; ++j) {
                    for (i = 0; i < columns; ++i) {
                        key = j * columns + i
                        printf "%.9g %.9g %s\n", x0 + (i + 0.5) * size, y0 + (j + 0.5) * size, \
                            (key in cell) ? sprintf("%.9g", cell[key]) : "NaN" > tris
                    }
                    print "" > tris
                }
            }
            # The edges of one triangle only: the outside and the rims of holes.
            for (key in seen) {
                split(key, e, " ")
                printf "%.9g %.9g\n%.9g %.9g\n\n\n", nx[e[1]], ny[e[1]], nx[e[2]], ny[e[2]] > rimOut
            }
            statistics(triangleCount)
        }' "$mesh" "$results"); then
        echo "$0: '$results' on the mesh of '$tables' cannot be drawn" >&2
        exit 1
    fi
fi
read -r n x0 x1 y0 y1 t0 t1 qmax regular <<<"$stats"

# The arrows: every point's on small meshes and on the grid, else in each cell
# of a grid of about 30 cells along the longer side the node nearest the
# cell's centre, so that they stay apart and spread evenly over the whole
# mesh. Their spacing and the flux drawn at full length go on standard output:
# the largest flux, unless it exceeds three times the 95th percentile of the arrows'
# fluxes (a fixed temperature that jumps at a corner makes the flux there
# unbounded), in which case the longer arrows are shortened to that length.
read -r spacing qref < <(awk -v n="$n" -v x0="$x0" -v x1="$x1" -v y0="$y0" -v y1="$y1" -v out="$arrows" '
    BEGIN {
        w = x1 - x0; h = y1 - y0; m = (w > h ? w : h); if (m == 0) m = 1
        spacing = (w > 0 && h > 0) ? sqrt(w * h / n) : m / sqrt(n)
        cell = m / 30; thin = n > 900 && spacing < cell
        if (thin) spacing = cell
    }
    NF == 5 {
        if (!thin) { print > out; q[++count] = sqrt($4 * $4 + $5 * $5); next }
        i = int(($1 - x0) / cell); j = int(($2 - y0) / cell); key = i " " j
        d = ($1 - x0 - (i + 0.5) * cell) ^ 2 + ($2 - y0 - (j + 0.5) * cell) ^ 2
        if (!(key in best) || d < best[key]) { best[key] = d; line[key] = $0 }
    }
    END {
        for (key in line) {
            print line[key] > out
            split(line[key], f, " "); q[++count] = sqrt(f[4] * f[4] + f[5] * f[5])
        }
        for (i = 2; i <= count; ++i) {  # at most about 900 arrows
            v = q[i]
            for (j = i - 1; j >= 1 && q[j] > v; --j) q[j + 1] = q[j]
            q[j + 1] = v
        }
        top = count > 0 ? q[count] : 0
        high = count > 0 ? 3 * q[int(0.95 * (count - 1)) + 1] : 0
        printf "%.17g %.17g\n", spacing, (high > 0 && high < top) ? high : top
    }' "$data")

terminal="pngcairo size 1200,700 font 'Liberation Sans,12'"
gnuplot -e "set terminal pngcairo" 2>/dev/null || terminal="png size 1200,700"

# A text as a gnuplot string in single quotes, in which gnuplot substitutes
# nothing (no backquoted command, no escape); a quote is doubled, and control
# characters, which would end the command, become "?". File names go into
# the script only this way.
gnuplot_string() {
    local text=${1//\'/\'\'}
    printf "'%s'" "${text//[[:cntrl:]]/?}"
}
shown=$(gnuplot_string "$(basename -- "$results")")

# gnuplot's own output is the terminal's: where the picture file cannot be
# opened it would write the PNG there, so it goes nowhere.
gnuplot >/dev/null <<GNUPLOT
# Every number as a real: gnuplot divides integers as integers.
n = $n.0; x0 = $x0 + 0.0; x1 = $x1 + 0.0; y0 = $y0 + 0.0; y1 = $y1 + 0.0
t0 = $t0 + 0.0; t1 = $t1 + 0.0; qmax = $qmax + 0.0; regular = $regular; spacing = $spacing + 0.0; qref = $qref + 0.0
set terminal $terminal
set output $(gnuplot_string "$picture")
set encoding utf8
# Room around the points for the arrows, and a temperature range that is
# never empty. The longest arrow is about the spacing of the points.
w = x1 - x0; h = y1 - y0; m = (w > h ? w : h); if (m == 0) m = 1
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
# An arrow's length: its flux to scale up to qref, longer ones at qref's.
scale = qref > 0 ? 0.9 * spacing / qref : 0
fit(qx, qy) = (qx * qx + qy * qy > qref * qref) ? qref / sqrt(qx * qx + qy * qy) : 1
ax(qx, qy) = qx * scale * fit(qx, qy)
ay(qx, qy) = qy * scale * fit(qx, qy)
arrows = (qref < qmax) ? sprintf("heat flux (arrows, to scale up to %.3g, longer ones shortened; largest %.3g)", qref, qmax) \
                       : (qmax > 0 ? sprintf("heat flux (arrows, longest %.3g)", qmax) : "no heat flux")
if ("$kind" eq "grid") {
    set title sprintf("%s: temperature (colour) and %s", $shown, arrows) noenhanced
    if (regular) {
        set view map
        set pm3d map interpolate 0,0
        # The arrows at the height of the map, so that it does not hide them.
        splot $(gnuplot_string "$data") using 1:2:3 with pm3d, \
              $(gnuplot_string "$arrows") using 1:2:3:(ax(\$4, \$5)):(ay(\$4, \$5)):(0) with vectors head filled size screen 0.008,20 lc rgb "black" lw 1.2
    } else {
        # Points that are no grid: coloured points under the arrows.
        plot $(gnuplot_string "$data") using 1:2:3 with points pointtype 5 pointsize 2 palette, \
             $(gnuplot_string "$arrows") using 1:2:(ax(\$4, \$5)):(ay(\$4, \$5)) with vectors head filled size screen 0.008,20 lc rgb "black" lw 1.2
    }
} else {
    if ("$kind" eq "mesh") {
        # regular: the number of triangles. Small meshes are shaded inside each
        # triangle; large ones are an image of their temperature.
        set title sprintf("%s: temperature on the %d triangles of the mesh, %s", $shown, regular, arrows) noenhanced
        if (regular > $raster_above) {
            plot $(gnuplot_string "$triangles") using 1:2:3 with image, \
                 $(gnuplot_string "$rim") using 1:2 with lines lc rgb "black" lw 1.5, \
                 $(gnuplot_string "$arrows") using 1:2:(ax(\$4, \$5)):(ay(\$4, \$5)) with vectors head filled size screen 0.007,20 lc rgb "black" lw 1
        } else {
            steps = regular <= 2000 ? 6 : 2
            set view map
            eval sprintf("set pm3d map interpolate %d,%d corners2color mean border retrace", steps, steps)
            lift = t1 + 1
            splot $(gnuplot_string "$triangles") using 1:2:3 with pm3d, \
                  $(gnuplot_string "$rim") using 1:2:(lift) with lines lc rgb "black" lw 1.5, \
                  $(gnuplot_string "$arrows") using 1:2:(lift):(ax(\$4, \$5)):(ay(\$4, \$5)):(0) with vectors head filled size screen 0.007,20 lc rgb "black" lw 1
        }
    } else {
        size = 40.0 / sqrt(n); size = size > 1.6 ? 1.6 : (size < 0.15 ? 0.15 : size)
        set title sprintf("%s: temperature at %d nodes, %s", $shown, n, arrows) noenhanced
        set grid
        plot $(gnuplot_string "$data") using 1:2:3 with points pointtype 7 pointsize size palette, \
             $(gnuplot_string "$arrows") using 1:2:(ax(\$4, \$5)):(ay(\$4, \$5)) with vectors head filled size screen 0.007,20 lc rgb "black" lw 1
    }
}
GNUPLOT
if [ ! -s "$picture" ]; then
    echo "$0: gnuplot wrote no picture" >&2
    exit 1
fi
# Copied beside the target and renamed onto it, so that the target is
# replaced whole or not at all.
partial=$(mktemp "$folder/.$(basename -- "$png").XXXXXX") || {
    echo "$0: cannot write into the folder '$folder'" >&2
    exit 1
}
trap 'rm -rf "$work" "$partial"' EXIT
if ! cat "$picture" >"$partial"; then
    echo "$0: cannot write '$png'" >&2
    exit 1
fi
# mktemp made it private; the picture gets the permissions of a new file.
chmod "$(printf %o $((0666 & ~$(umask))))" "$partial"
mv -fT "$partial" "$png"
