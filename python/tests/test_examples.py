"""The scripts of examples/ run as written, headless (matplotlib's Agg), and make what they say."""
import os
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

pytest.importorskip("matplotlib")


def test_trace_and_map(tmp_path):
    env = dict(os.environ, MPLBACKEND="Agg")
    env.pop("DISPLAY", None)
    run = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "trace_and_map.py"), str(tmp_path / "out")],
                         capture_output=True, text=True, env=env, timeout=240)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "Traceback" not in run.stderr
    with open(tmp_path / "out" / "map.png", "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    # The tables the script prints it wrote; the repr lines are short.
    printed = run.stdout.splitlines()
    assert printed[0] == "<norvane.Grid 40x40x40 from arrays>"
    assert printed[1].startswith("<norvane.TracedLines: 2181 lines, ") and len(printed[1]) < 200
    for name in ("lines.csv", "lines.lines.csv", "lines.txt"):
        assert (tmp_path / "out" / name).stat().st_size > 0, name
