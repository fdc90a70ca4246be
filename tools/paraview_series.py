"""Shows a series of norvane-trace's field lines in ParaView: the lines coloured by their type, the
Earth drawn as a sphere of one Earth radius, the instant of each step written in a corner.

Usage (ParaView's own Python; Debian's paraview package provides pvbatch and pvpython):
  pvbatch tools/paraview_series.py SERIES.pvd [-o PICTURE.png] [--step N | --all]
  (in ParaView's GUI: View > Python Shell > Run Script, after setting SERIES below)

SERIES.pvd is the collection that `norvane-trace --format vtk GRID... -o DIR/` writes beside the .vtp
files; each time step is a grid, at the instant of its --epochs (seconds since 1970-01-01 UT). The
line type is the cell array `type` (0 closed, 1 open_north, 2 open_south, 3 detached, 4 unknown,
5 not_traced), coloured as categories; `reason_along`/`reason_against` are cell arrays too, the field
`B` a point array (colour by it with ColorBy(display, ("POINTS", "B", "Magnitude"))).

-o writes the chosen step (--step, from 0; default the first) as a picture, or with --all every step
as PICTURE_0000.png ... (ParaView's SaveAnimation). Without -o, in the GUI, the pipeline is left shown.
"""
import argparse
import os
import sys

from paraview import simple as pv

SERIES = None  # the .pvd to show when run from the GUI's Python shell
TYPES = ("closed", "open_north", "open_south", "detached", "unknown", "not_traced")
COLOURS = ((0.12, 0.37, 0.75), (0.88, 0.48, 0.0), (0.75, 0.22, 0.17), (0.35, 0.62, 0.29), (0.55, 0.55, 0.55),
           (0.8, 0.8, 0.8))


def show(series, view=None):
    """The pipeline: the series read, its lines coloured by type, the Earth, the instant. Returns
    (view, reader, time steps)."""
    view = view or pv.GetActiveViewOrCreate("RenderView")
    reader = pv.PVDReader(registrationName="norvane lines", FileName=series)
    reader.CellArrays = ["type", "reason_along", "reason_against"]
    reader.PointArrays = ["B"]
    lines = pv.Show(reader, view)
    pv.ColorBy(lines, ("CELLS", "type"))
    lut = pv.GetColorTransferFunction("type")
    lut.InterpretValuesAsCategories = 1
    lut.Annotations = [str(v) for k, name in enumerate(TYPES) for v in (k, name)]
    lut.IndexedColors = [c for colour in COLOURS for c in colour]
    lines.SetScalarBarVisibility(view, True)
    lines.LineWidth = 1.5

    earth = pv.Sphere(registrationName="Earth", Radius=1.0, ThetaResolution=64, PhiResolution=32)
    globe = pv.Show(earth, view)
    globe.ColorArrayName = ["POINTS", ""]  # a plain colour, no array
    globe.DiffuseColor = (0.25, 0.45, 0.85)

    # The instant of the step shown: the FieldData string `instant` of each .vtp.
    instant = pv.PythonAnnotation(registrationName="instant", Input=reader)
    instant.ArrayAssociation = "Field Data"
    instant.Expression = "'%s UT, %s' % (instant.GetValue(0), grid_name.GetValue(0))"
    label = pv.Show(instant, view)
    label.WindowLocation = "Upper Left Corner"
    label.FontSize = 14

    scene = pv.GetAnimationScene()
    scene.UpdateAnimationUsingDataTimeSteps()
    view.CameraPosition = (0.0, -60.0, 0.0)
    view.CameraFocalPoint = (0.0, 0.0, 0.0)
    view.CameraViewUp = (0.0, 0.0, 1.0)
    view.ResetCamera()
    return view, reader, list(reader.TimestepValues) if reader.TimestepValues else [0.0]


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("series", help="the .pvd collection of norvane-trace --format vtk")
    p.add_argument("-o", "--output", help="picture to write (PNG)")
    p.add_argument("--step", type=int, default=0, help="time step to draw, from 0 (default 0)")
    p.add_argument("--all", action="store_true", help="every step: PICTURE_0000.png ...")
    a = p.parse_args(argv)
    view, _, steps = show(a.series)
    if not 0 <= a.step < len(steps):
        print("paraview_series.py: step %d out of range: the series has %d" % (a.step, len(steps)), file=sys.stderr)
        return 1
    if a.output:
        view.ViewSize = [1200, 800]
        if a.all:
            pv.SaveAnimation(a.output, view, ImageResolution=[1200, 800], FrameWindow=[0, len(steps) - 1])
        else:
            view.ViewTime = steps[a.step]
            pv.Render(view)
            pv.SaveScreenshot(a.output, view, ImageResolution=[1200, 800])
        print("%s: %d time steps (instants %s to %s, seconds since 1970)" % (a.output, len(steps), steps[0], steps[-1]))
    return 0


if __name__ == "__main__":
    code = main()
    # Debian's ParaView 5.11 can crash while it tears its pipeline down after the work is done and
    # written: leave at once with the script's own status.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)
elif SERIES:  # the GUI's Python shell
    show(SERIES)
    pv.Render()
