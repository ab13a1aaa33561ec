#!/usr/bin/env python3
"""The demo's field as a user sees it: runs the demo problem (both tasks, the
window kept off screen), attaches its TNodes.prn to the VTU export with
Meshdump --values, renders the temperature off screen with VTK and checks the
picture: it is not blank, and its colours follow the temperature of
TNodes.prn (hot where the file is hot, the colour map's colour of the
temperature at each triangle's centre).

Usage: check_field_picture.py --meshdump M --demo-run R --build B --scripts S --work DIR
Exit status 0 when every check holds, 1 when one fails, 77 (skipped) when VTK
or an X display (or Xvfb to make one) is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys

import vtk_client
from vtk_client import vtk_or_reason

SKIP = 77
WIDTH, HEIGHT = 640, 340


def fail(what):
    print(f"FAIL {what}", flush=True)
    sys.exit(1)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          **kwargs)


def demo_field(args):
    """Makes the demo problem, runs both tasks and exports the field; returns
    the VTU, the records of TNodes.prn and the triangles of the tables."""
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    made = run(["bash", os.path.join(args.scripts, "make-demo-problem.sh"), args.build, work])
    if made.returncode != 0:
        fail("make-demo-problem.sh: " + made.stderr.decode())
    env = dict(os.environ, VELTREX_PROBLEMS=work, QT_QPA_PLATFORM="offscreen")
    ran = run([args.demo_run], env=env, timeout=120)
    results = os.path.join(work, "TNodes.prn")
    if ran.returncode != 0 or not os.path.exists(results):
        fail(f"the demo run: status {ran.returncode}, {ran.stderr.decode()}")
    model = os.path.join(work, "Teplo1_1.mod")
    vtu = os.path.join(work, "TNodes.vtu")
    done = run([args.meshdump, "--values", results, "-o", vtu, model])
    if done.returncode != 0:
        fail("Meshdump --values: " + done.stderr.decode())

    with open(results) as f:
        records = [[float(v) for v in line.split(",")] for line in f.read().splitlines()]
    tables = run([args.meshdump, model]).stdout.decode().split("\r\n")
    triangles = []
    for line in tables[len(records):]:
        parts = line.split()
        if len(parts) != 4:
            break
        triangles.append([int(p) for p in parts[:3]])
    if not records or not triangles:
        fail(f"{len(records)} records, {len(triangles)} triangles")
    return vtu, records, triangles


def render(vtu, png):
    """The temperature on the mesh, seen from above, without lighting, with a
    blue (cold) to red (hot) colour map; returns the picture's pixels, a
    function that places a point of the plate in it, the colour map and the
    temperature's range."""
    import vtk
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(vtu)
    reader.Update()
    grid = reader.GetOutput()
    scalars = grid.GetPointData().GetScalars()
    if scalars is None or scalars.GetName() != "Temperature":
        fail("the VTU's point scalars are not the temperature")
    low, high = scalars.GetRange()

    colours = vtk.vtkLookupTable()
    colours.SetHueRange(0.667, 0.0)
    colours.SetTableRange(low, high)
    colours.SetNumberOfTableValues(256)
    colours.Build()
    mapper = vtk.vtkDataSetMapper()
    mapper.SetInputData(grid)
    mapper.SetLookupTable(colours)
    mapper.SetScalarRange(low, high)
    mapper.SetScalarModeToUsePointData()
    mapper.InterpolateScalarsBeforeMappingOn()  # the colour of the value, not a mix of colours
    actor = vtk.vtkActor()
    actor.SetMapper(mapper)
    actor.GetProperty().LightingOff()

    renderer = vtk.vtkRenderer()
    renderer.AddActor(actor)
    renderer.SetBackground(0, 0, 0)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(WIDTH, HEIGHT)
    window.AddRenderer(renderer)
    camera = renderer.GetActiveCamera()
    camera.ParallelProjectionOn()
    renderer.ResetCamera()
    camera.Zoom(1.6)
    window.Render()

    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.ReadFrontBufferOff()
    grab.Update()
    image = grab.GetOutput()
    writer = vtk.vtkPNGWriter()
    writer.SetFileName(png)
    writer.SetInputData(image)
    writer.Write()
    width, height, _ = image.GetDimensions()
    pixels = image.GetPointData().GetScalars()
    components = pixels.GetNumberOfComponents()

    def pixel(x, y):
        return tuple(int(pixels.GetComponent(y * width + x, c)) for c in range(3))

    if components < 3:
        fail(f"the picture has {components} colour components")

    def place(x, y):
        """The pixel that shows the point (x, y) of the plate."""
        renderer.SetWorldPoint(x, y, 0, 1)
        renderer.WorldToDisplay()
        px, py, _ = renderer.GetDisplayPoint()
        return int(round(px)), int(round(py))

    place.keep = window  # the renderer places points only while its window lives
    return (width, height, pixel), place, colours, (low, high)


def main():
    parser = argparse.ArgumentParser()
    for name in ("meshdump", "demo-run", "build", "scripts", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--under-xvfb", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    vtk, reason = vtk_or_reason()
    if vtk is None:
        print(f"SKIPPED: {reason}", flush=True)
        return SKIP
    if not os.environ.get("DISPLAY") and not args.under_xvfb:
        # VTK's off-screen window still needs an X display: make one.
        if shutil.which("xvfb-run") is None:
            print("SKIPPED: no X display and no xvfb-run to make one; scripts/setup.sh "
                  "installs xvfb", flush=True)
            return SKIP
        return subprocess.call(["xvfb-run", "-a", "-s", f"-screen 0 {WIDTH}x{HEIGHT}x24",
                                vtk_client.interpreter(), *sys.argv, "--under-xvfb"])

    vtu, records, triangles = demo_field(args)
    png = os.path.join(args.work, "TNodes-field.png")
    (width, height, pixel), place, colours, (low, high) = render(vtu, png)
    if high <= low:
        fail(f"the temperature is constant ({low}): nothing to see")

    # Not blank: the plate covers much of the picture, in many colours.
    background = (0, 0, 0)
    seen = [pixel(x, y) for y in range(0, height, 4) for x in range(0, width, 4)]
    covered = sum(1 for p in seen if p != background) / len(seen)
    distinct = len(set(seen))
    if covered < 0.3 or distinct < 30:
        fail(f"the picture looks blank: {covered:.0%} covered, {distinct} colours")

    def expected(value):
        rgb = [0.0, 0.0, 0.0]
        colours.GetColor(value, rgb)
        return tuple(int(round(255 * c)) for c in rgb)

    # At each triangle's centre the picture shows the colour of the
    # temperature there (the mean of its corners' values in TNodes.prn).
    samples, matches = [], 0
    for corners in triangles:
        cx = sum(records[n][0] for n in corners) / 3
        cy = sum(records[n][1] for n in corners) / 3
        value = sum(records[n][2] for n in corners) / 3
        x, y = place(cx, cy)
        if not (0 <= x < width and 0 <= y < height):
            fail(f"the centre ({cx}, {cy}) falls outside the picture")
        got, want = pixel(x, y), expected(value)
        if max(abs(a - b) for a, b in zip(got, want)) <= 48:
            matches += 1
        samples.append((value, got, want))
    share = matches / len(samples)
    hottest = max(samples)
    coldest = min(samples)
    print(f"picture {png}: {covered:.0%} covered, {distinct} colours; {matches} of "
          f"{len(samples)} triangle centres in the colour of their temperature; hottest "
          f"{hottest[0]:.4g} drawn {hottest[1]}, coldest {coldest[0]:.4g} drawn {coldest[1]}")
    if share < 0.9:
        bad = [s for s in samples if max(abs(a - b) for a, b in zip(s[1], s[2])) > 48][:5]
        fail(f"only {share:.0%} of the centres show their temperature's colour, e.g. {bad}")
    if not (hottest[1][0] > hottest[1][2] + 100 and coldest[1][2] > coldest[1][0] + 100):
        fail(f"hot is not red or cold is not blue: hottest {hottest}, coldest {coldest}")
    print("ok   the demo's field as a picture", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
