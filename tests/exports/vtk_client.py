"""VTK for the client tests: the module vtk of this python (Debian's
python3-vtk9, or python3-paraview, which carries ParaView's own VTK and
excludes python3-vtk9), or else ParaView's pvpython, which runs the calling
script again with its VTK."""
import os
import shutil
import sys

_AGAIN = "FIELDTAB_TEST_UNDER_PVPYTHON"


def vtk_or_reason():
    """Imports VTK. Without it in this python, runs the script again under
    pvpython when one is on PATH (this call then does not return); else gives
    None and the reason, for the test's skip message."""
    try:
        import vtk  # noqa: F401
        return vtk, None
    except ImportError as error:
        missing = f"{sys.executable} has no VTK ({error})"
    if os.environ.get(_AGAIN):
        return None, f"{missing}, not even under pvpython"
    pvpython = shutil.which("pvpython")
    if pvpython is None:
        return None, (f"{missing} and there is no pvpython on PATH; scripts/setup.sh installs "
                      "python3-vtk9 unless python3-paraview (its VTK serves too) is installed")
    print(f"{missing}: running under {pvpython}", flush=True)
    sys.stdout.flush()
    os.environ[_AGAIN] = pvpython
    os.execv(pvpython, [pvpython, os.path.abspath(sys.argv[0]), *sys.argv[1:]])


def interpreter():
    """The program that runs this script: pvpython after vtk_or_reason ran it
    again under it, else this python, for running the script once more."""
    return os.environ.get(_AGAIN) or sys.executable
