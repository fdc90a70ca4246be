"""Shared fixtures of the Python tests: the C++ reference module and the source tree."""
import os
import pathlib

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
