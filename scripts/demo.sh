#!/usr/bin/env bash
# Main job: makes the demo problem folder (the generated model Teplo1_1.mod,
# the problem file teplo1.pbm and a copy of the converter Meshdump) and starts
# Fieldtab with the package's problem folder set to it. Both buttons then write
# their files there: teplo2.prn (grid task) and TNodes.prn (node task).
#
# Usage: scripts/demo.sh [BUILD_DIR]     (make demo; BUILD_DIR defaults to build)
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the window cannot be shown:
# both tasks are then run by clicking the buttons in a window kept off screen.
# Afterwards scripts/plot-results.sh draws each result file that was written as
# a PNG picture beside it: teplo2.png and TNodes.png, and TNodes.prn once more
# on the mesh's triangles from the converter's tables: TNodes-mesh.png; and
# Meshdump attaches TNodes.prn to the mesh as the fields "Temperature" and
# "Heat flux": TNodes.vtu for ParaView, TNodes.msh for gmsh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
demo="$build/demo"

bash "$root/scripts/make-demo-problem.sh" "$build" "$demo"
export VELTREX_PROBLEMS="$demo"

# The first lines and the number of records of each result file.
show_results() {
    local file
    for file in teplo2.prn TNodes.prn; do
        if [ -f "$demo/$file" ]; then
            echo "$demo/$file: $(wc -l <"$demo/$file") records (x, y, temperature, flux x, flux y), the first:"
            head -n 3 "$demo/$file" | tr -d '\r' | sed 's/^/    /'
        else
            echo "$demo/$file: not written (its button was not clicked)"
        fi
    done
}

# Each result file as a picture, beside it in the demo folder.
draw_results() {
    local kind file picture
    for kind in grid:teplo2 nodes:TNodes; do
        file="$demo/${kind#*:}.prn"
        picture="$demo/${kind#*:}.png"
        [ -f "$file" ] || continue
        if bash "$root/scripts/plot-results.sh" "${kind%%:*}" "$file" "$picture"; then
            echo "picture of $(basename "$file"): $picture"
        else
            echo "no picture of $(basename "$file") (see the report above)"
        fi
    done
    if [ -f "$demo/TNodes.prn" ] && [ -s "$demo/Nodes.txt" ]; then
        if bash "$root/scripts/plot-results.sh" mesh "$demo/Nodes.txt" "$demo/TNodes.prn" "$demo/TNodes-mesh.png"; then
            echo "picture of TNodes.prn on the mesh: $demo/TNodes-mesh.png"
        else
            echo "no picture of TNodes.prn on the mesh (see the report above)"
        fi
    fi
}

# The node task's results as fields on the mesh, for ParaView and gmsh.
write_fields() {
    local results="$demo/TNodes.prn" format file
    [ -f "$results" ] || return 0
    for format in vtu msh; do
        file="$demo/TNodes.$format"
        if ! "$build/converter/Meshdump" --values "$results" --output "$file" "$demo/Teplo1_1.mod"; then
            echo "no field file $file (see the report above)"
            return 0
        fi
    done
    echo "the temperature and the heat flux on the mesh: $demo/TNodes.vtu and $demo/TNodes.msh"
    echo "    ParaView: paraview $demo/TNodes.vtu, Apply, then colour by Temperature"
    echo "              (the Glyph filter draws Heat flux as arrows)"
    echo "    gmsh:     gmsh $demo/TNodes.msh (the views Temperature and Heat flux)"
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Fieldtab runs on the demo problem: click \"К пункту 3.1\" and \"К пункту 3.2\","
    echo "wait for \"Расчет закончен!\" after each, then close the window."
    "$build/frontend/Fieldtab"
    show_results
    draw_results
    write_fields
else
    echo "There is no display to show Fieldtab's window on. To click its buttons yourself,"
    echo "run this again on a desktop or over X forwarding (ssh -X):"
    echo "    scripts/demo.sh $build"
    echo "Now both buttons are clicked here, with the window kept off screen:"
    QT_QPA_PLATFORM=offscreen "$build/frontend/FieldtabDemoRun"
    show_results
    draw_results
    write_fields
fi
