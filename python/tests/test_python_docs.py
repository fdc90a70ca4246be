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
from conftest import BUILD_DIR, SOURCE_DIR


@pytest.mark.parametrize("module,least", [(ruzadedu, 10), (norvane, 3)])
def test_docstring_examples(module, least):
    result = doctest.testmod(module, extraglobs={"np": np, module.__name__: module},
                             optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted >= least and result.failed == 0


def readme_runnable_blocks():
    """The README's blocks marked runnable (```python runnable, ```sh runnable), in order, as
    (language, name, text): a Python block whose first line is a comment "# NAME.py: ..." is the file
    NAME.py; the others are example_<k>.py."""
    text = (SOURCE_DIR / "README.md").read_text()
    blocks = []
    for k, (lang, body) in enumerate(re.findall(r"^```(\w+) runnable\n(.*?)^```", text, re.S | re.M)):
        named = re.match(r"# (\w+\.py):", body)
        blocks.append((lang, named.group(1) if named else f"example_{k}.py", body))
    return blocks


def test_readme_marks_its_examples_runnable():
    """Every example of the Python section and the by-hand runs are marked: a block the test does not
    see would go stale unnoticed."""
    langs = [lang for lang, _, _ in readme_runnable_blocks()]
    assert langs.count("python") >= 4 and langs.count("sh") >= 3, langs
    text = (SOURCE_DIR / "README.md").read_text()
    python_section = re.search(r"^## Python\n(.*?)(?=^## |\Z)", text, re.S | re.M).group(1)
    unmarked = re.findall(r"^```python\n(.*?)^```", python_section, re.S | re.M)
    assert [b for b in unmarked if "Client(\"tcp://" not in b] == [], "an unmarked Python example"


def test_readme_examples_run_as_written(tmp_path):
    """Each runnable block as a user pastes it, in the README's order in one working directory that
    sees the build as build/ and the tools as tools/: a Python block saved into its own file and run as
    a script with /usr/bin/python3 (unless a later shell block runs that file), a shell block run by
    bash -e. As scripts, the Dask example's worker processes import its file: it must be guarded."""
    (tmp_path / "build").symlink_to(BUILD_DIR, target_is_directory=True)
    (tmp_path / "tools").symlink_to(SOURCE_DIR / "tools", target_is_directory=True)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    blocks = readme_runnable_blocks()
    shell_text = "\n".join(body for lang, _, body in blocks if lang == "sh")
    for lang, name, body in blocks:
        if lang == "python":
            (tmp_path / name).write_text(body)
            if re.search(r"\b" + re.escape(name) + r"\b", shell_text):
                continue
            command = [sys.executable, name]
        else:
            command = ["bash", "-euo", "pipefail", "-c", body]
        run = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, env=env, timeout=240)
        assert run.returncode == 0, f"{name if lang == 'python' else body}\n{run.stdout[-3000:]}{run.stderr[-3000:]}"
        assert "Traceback" not in run.stderr, run.stderr
    # What the examples say they make.
    for made in ("lines.png", "FL.txt", "lines.csv", "lines.lines.csv", "out/t3.vtp", "gsm.lines.csv",
                 "FL_example.dat", "series_out/grid_Bxyz_040040040_p00_T02.vtp"):
        assert (tmp_path / made).is_file(), made
