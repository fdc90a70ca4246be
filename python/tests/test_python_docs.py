"""The examples of the docstrings and of the README's Python section run as written."""
import doctest
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import norvane
import ruzadedu
from conftest import SOURCE_DIR


@pytest.mark.parametrize("module,least", [(ruzadedu, 10), (norvane, 3)])
def test_docstring_examples(module, least):
    result = doctest.testmod(module, extraglobs={"np": np, module.__name__: module},
                             optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted >= least and result.failed == 0


def readme_python_blocks():
    """The ```python blocks of the README's "Python" section, in order (a block whose info string
    says more, such as ```python cluster, is only shown)."""
    text = (SOURCE_DIR / "README.md").read_text()
    section = re.search(r"^## Python\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    assert section, "README has no Python section"
    return re.findall(r"^```python\n(.*?)^```", section.group(1), re.S | re.M)


def test_readme_example_runs_as_written(tmp_path):
    """The blocks one after the other in one interpreter, as cells of a notebook (no script file: the
    processes of a local Dask cluster do not run the main module again, as in a notebook)."""
    blocks = readme_python_blocks()
    assert len(blocks) >= 3
    run = subprocess.run([sys.executable, "-c", "\n".join(blocks)], cwd=tmp_path, capture_output=True,
                         text=True, env=dict(os.environ), timeout=240)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "Traceback" not in run.stderr
