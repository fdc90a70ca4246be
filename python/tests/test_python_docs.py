"""The examples of the docstrings and of the README's Python section run as written."""
import doctest
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import ruzadedu
from conftest import SOURCE_DIR


def test_docstring_examples():
    result = doctest.testmod(ruzadedu, extraglobs={"np": np, "ruzadedu": ruzadedu},
                             optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 10 and result.failed == 0


def readme_python_blocks():
    """The ```python blocks of the README's "Python" section (blocks marked otherwise are only shown)."""
    text = (SOURCE_DIR / "README.md").read_text()
    section = re.search(r"^## Python\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    assert section, "README has no Python section"
    return re.findall(r"^```python\n(.*?)^```", section.group(1), re.S | re.M)


def test_readme_example_runs_as_written(tmp_path):
    blocks = readme_python_blocks()
    assert blocks
    script = tmp_path / "readme_example.py"
    script.write_text("\n".join(blocks))
    run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ), timeout=240)
    assert run.returncode == 0, run.stdout + run.stderr
