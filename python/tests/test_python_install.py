"""The documented install command puts importable packages into site-packages under a prefix."""
import os
import re
import subprocess
import sys

import pytest

from conftest import BUILD_DIR


def install_dir():
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    return re.search(r"^NORVANE_PYTHON_INSTALL_DIR:STRING=(.*)$", cache, re.M).group(1)


def test_install_component_python(tmp_path):
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    subprocess.run([cmake, "--install", str(BUILD_DIR), "--component", "python", "--prefix", str(tmp_path)],
                   check=True, capture_output=True)
    site = tmp_path / install_dir()
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    probe = ("import ruzadedu, norvane, norvane.dask, numpy as np\n"
             "print(ruzadedu.__file__, norvane.__file__)\n"
             "print(ruzadedu.day_of_year(np.datetime64('2005-03-05')), len(norvane.run_seeds()))\n")
    run = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    path1, path2, doy, nseeds = run.stdout.split()
    assert path1.startswith(str(site)) and path2.startswith(str(site)) and doy == "64" and nseeds == "2190"
    # Only the packages go there: no build files, no test modules.
    assert sorted(p.name for p in site.iterdir()) == ["norvane", "ruzadedu"]
