"""Shared fixtures of the Python tests: the C++ reference module and the source tree."""
import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("NORVANE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("NORVANE_BUILD_DIR", SOURCE_DIR / "build"))


@pytest.fixture(scope="session")
def reference():
    """The library's routines one call at a time (built with the tests, not installed)."""
    import _ruzadedu_reference
    return _ruzadedu_reference


def bits(a):
    """The bit patterns of a float32 array, for exact comparisons (NaN payloads included)."""
    import numpy as np
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def gen_grid(directory, *args, name=None):
    """A grid file written by the project's generator, under its standard name unless `name` is
    given; returns its path."""
    gen = [str(BUILD_DIR / "gen_grid"), *args]
    if name is None:
        name = subprocess.run(gen + ["--print-name"], check=True, capture_output=True, text=True).stdout.strip()
    subdir = directory / str(len(list(directory.iterdir())))  # several grids may share a name
    subdir.mkdir()
    subprocess.run(gen + ["-o", str(subdir / name)], check=True, capture_output=True)
    return subdir / name
