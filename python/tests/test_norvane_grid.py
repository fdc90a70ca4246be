"""norvane.Grid and read_field_lines: the program's reader and interpolation bit for bit, incomplete
and refused grid files, arrays in and out."""
import subprocess

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, bits, gen_grid


@pytest.fixture(scope="module")
def grids(tmp_path_factory):
    d = tmp_path_factory.mktemp("grids")
    return {
        "dipole": gen_grid(d, "--n", "24", "--hole-radius", "1.5", "--hole-fraction", "0.2"),
        "seven": gen_grid(d, "--nx", "12", "--ny", "10", "--nz", "8", "--nbvec", "7", "--field", "0,0,-20"),
        "short": gen_grid(d, "--n", "10", "--truncate", "555"),
        "bad": gen_grid(d, "--n", "10", "--bad-record", "321"),
    }


def probe_points(n, seed):
    rng = np.random.default_rng(seed)
    pts = rng.uniform(-21.0, 21.0, size=(n, 3)).astype(np.float32)
    edges = np.array([[-20.1, 0, 0], [-20.25, 0, 0], [19.99, 3, -4], [20.0, 0, 0], [0, 0, 0], [1.0, 0.5, -0.25]],
                     dtype=np.float32)
    return np.concatenate([pts, edges])


@pytest.mark.parametrize("name", ["dipole", "seven", "short", "bad"])
@pytest.mark.parametrize("rint", [1.0, 2.5])
def test_field_equals_the_program_evaluation(grids, name, rint, capfd):
    ref = pytest.importorskip("_norvane_reference")
    path = grids[name]
    with pytest.warns(norvane.NorvaneWarning) if name in ("short", "bad") else _nothing():
        grid = norvane.Grid.load(path, allow_partial=name in ("short", "bad"))
    ref.load(str(path), rint)
    pts = probe_points(300, seed=len(name))
    b, mask = grid.field(pts, rint=rint)
    want = [ref.field(*p) for p in pts]
    np.testing.assert_array_equal(bits(b), bits(np.array([w[0] for w in want], dtype=np.float32)))
    np.testing.assert_array_equal(mask, [w[1] == 1 for w in want])
    assert 0 < mask.sum() < len(pts)
    capfd.readouterr()  # the reference's console lines


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def test_arrays_and_from_arrays_give_the_same_grid(grids):
    grid = norvane.Grid.load(grids["seven"])
    a = grid.arrays()
    assert grid.shape == (12, 10, 8) and grid.nbvec == 7 and a["div"].shape == (12, 10, 8)
    assert not a["bx"].flags.writeable
    copy = norvane.Grid.from_arrays(a["bx"], a["by"], a["bz"], a["count"], v0=a["v0"])
    assert copy.nbvec == 4 and copy.path is None and copy.spacing == grid.spacing
    for axis, same in zip(grid.node_axes(), copy.node_axes()):
        np.testing.assert_array_equal(axis, same)
    pts = probe_points(500, seed=3)
    for rint in (1.0, 3.0):
        b1, m1 = grid.field(pts, rint)
        b2, m2 = copy.field(pts, rint)
        np.testing.assert_array_equal(bits(b1), bits(b2))
        np.testing.assert_array_equal(m1, m2)


def test_from_arrays_extent_and_counts():
    n = 8
    bz = np.fromfunction(lambda i, j, k: i, (n, n, n), dtype=np.float32)  # linear in the node's x
    count = np.ones((n, n, n), dtype=np.int32)
    count[:, :, 0] = 0
    grid = norvane.Grid.from_arrays(np.zeros_like(bz), np.zeros_like(bz), bz, count, extent=(0.0, 8.0))
    assert grid.extent == (0.0, 8.0) * 3 and grid.spacing == (1.0, 1.0, 1.0)
    np.testing.assert_array_equal(grid.node_axes()[0], np.arange(n) + 0.5)
    b, no_field = grid.field([4.5, 4.5, 4.5], rint=1.0)  # on node (4, 4, 4)
    assert not no_field and b[2] == 4.0
    assert grid.field([8.5, 4.0, 4.0])[1] and grid.field([4.0, 4.0, -1.5])[1]  # outside the box


@pytest.mark.parametrize("kwargs,message", [
    (dict(bx=np.zeros((2, 2)), by=np.zeros((2, 2)), bz=np.zeros((2, 2))), "one shape"),
    (dict(bx=np.zeros((2, 2, 2)), by=np.zeros((2, 2, 2)), bz=np.zeros((2, 2, 3))), "one shape"),
    (dict(bx=np.zeros((2, 2, 2)), by=np.zeros((2, 2, 2)), bz=np.zeros((2, 2, 2)), count=np.ones((2, 2, 2)) / 2),
     "count must be integers"),
    (dict(bx=np.zeros((2, 2, 2)), by=np.zeros((2, 2, 2)), bz=np.zeros((2, 2, 2)), extent=(1.0, 1.0)), "extent"),
])
def test_from_arrays_refuses(kwargs, message):
    with pytest.raises(ValueError, match=message):
        norvane.Grid.from_arrays(**kwargs)


def test_field_arguments(grids):
    grid = norvane.Grid.load(grids["dipole"])
    b, m = grid.field(np.array([[5.0, 0.0, 0.0]]))
    one, m1 = grid.field([5.0, 0.0, 0.0])
    assert b.shape == (1, 3) and one.shape == (3,) and isinstance(m1, bool) and np.array_equal(b[0], one)
    with pytest.raises(ValueError, match="rint"):
        grid.field([1.0, 2.0, 3.0], rint=0.0)
    with pytest.raises(ValueError, match=r"shape \(N, 3\)"):
        grid.field(np.zeros((4, 2)))


def test_incomplete_files_are_refused_unless_allowed_then_warn_and_keep_what_was_read(grids):
    for name, message in (("short", "ended early: 555 of 1000 node records read"),
                          ("bad", "node record 321 cannot be read .* 320 of 1000")):
        with pytest.raises(ValueError, match=message + ".*allow_partial=True"):
            norvane.Grid.load(grids[name])
    with pytest.warns(norvane.NorvaneWarning, match="ended early: 555 of 1000 node records read"):
        short = norvane.Grid.load(grids["short"], allow_partial=True)
    count = short.arrays()["count"].reshape(-1)
    assert count[:555].all() and not count[555:].any()
    with pytest.warns(norvane.NorvaneWarning, match="node record 321 cannot be read"):
        bad = norvane.Grid.load(grids["bad"], allow_partial=True)
    assert not bad.arrays()["count"].reshape(-1)[320:].any()


def test_values_that_are_not_finite_warn(tmp_path):
    records = ["1 2 3 0 1"] * 8
    records[5] = "1 1e39 3 0 1"  # beyond the float range: an infinity
    (tmp_path / "inf.dat").write_text("2 2 2 4\n" + "\n".join(records) + "\n")
    with pytest.warns(norvane.NorvaneWarning, match="1 node records hold a value that is not finite .the first is record 6"):
        grid = norvane.Grid.load(tmp_path / "inf.dat")
    assert np.isinf(grid.arrays()["by"].reshape(-1)[5])


def test_refused_and_missing_files(tmp_path, capfd):
    with pytest.raises(FileNotFoundError):
        norvane.Grid.load(tmp_path / "none.dat")
    (tmp_path / "five.dat").write_text("2 2 2 5\n")
    with pytest.raises(ValueError, match="^nbvec only 4 or 7$"):
        norvane.Grid.load(tmp_path / "five.dat")
    (tmp_path / "header.dat").write_text("2 2 x 4\n")
    with pytest.raises(RuntimeError, match="header.dat.*not four integers"):
        norvane.Grid.load(tmp_path / "header.dat")
    out, err = capfd.readouterr()
    assert out == "" and err == ""


# ------------------------------------------------------------------------------------------------
# Field-line files
# ------------------------------------------------------------------------------------------------

def test_read_field_lines(tmp_path):
    text = ("     2\n"
            "    1.0000    2.0000   -0.0000    -123.4       0.0  999999.9\n"
            "    1.0000    2.0000   -0.0000    -123.4       0.0**********\n"
            "     0\n"
            "     1\n"
            "  -19.9999   20.0000    0.5000       1.5      -2.5       3.5\n")
    (tmp_path / "FL.dat").write_text(text)
    fl = norvane.read_field_lines(tmp_path / "FL.dat")
    assert fl.counts.tolist() == [2, 0, 1] and len(fl) == 3 and fl.starts.tolist() == [0, 2, 2]
    pts, b = fl.line(2)
    np.testing.assert_array_equal(pts, np.float32([[-19.9999, 20.0, 0.5]]))
    np.testing.assert_array_equal(b, np.float32([[1.5, -2.5, 3.5]]))
    assert np.signbit(fl.points[0, 2]) and np.isnan(fl.field[1, 2]) and fl.field[0, 2] == np.float32(999999.9)
    assert fl.line(1)[0].shape == (0, 3)


@pytest.mark.parametrize("text,message", [
    ("     2\n    1.0000    2.0000   -0.0000    -123.4       0.0       1.0\n", "line 3: the file ends inside"),
    ("  two\n", "line 1: expected the number of points"),
    ("     1\n    1.0000    2.0000   -0.0000    -123.4       0.0\n", "line 2: expected a point record"),
])
def test_read_field_lines_refuses(tmp_path, text, message):
    (tmp_path / "FL.dat").write_text(text)
    with pytest.raises(ValueError, match=message):
        norvane.read_field_lines(tmp_path / "FL.dat")


@pytest.fixture(scope="module")
def run_file(tmp_path_factory):
    """A grid and the field-line file that the norvane program writes for it."""
    d = tmp_path_factory.mktemp("run")
    grid = gen_grid(d, "--n", "16", "--field", "0,0,-20", "--hole-radius", "1.5")
    (d / "Field_Lines").mkdir()
    subprocess.run([str(BUILD_DIR / "norvane")], input=f"{grid}\n", text=True, cwd=d, check=True, capture_output=True)
    (out,) = (d / "Field_Lines").iterdir()
    return grid, out


def test_field_lines_read_and_written_back_are_the_program_file(run_file, tmp_path):
    _, path = run_file
    fl = norvane.read_field_lines(path)
    assert len(fl) > 100 and fl.counts.sum() == len(fl.points)
    assert norvane.write_field_lines(tmp_path / "copy.dat", fl) == len(fl)
    assert (tmp_path / "copy.dat").read_bytes() == path.read_bytes()


def test_write_field_lines_refuses(tmp_path):
    fl = norvane.FieldLines(np.zeros((3, 3)), np.zeros((3, 3)), np.array([2]))
    with pytest.raises(ValueError, match="do not match"):
        norvane.write_field_lines(tmp_path / "x.dat", fl)
    with pytest.raises(ValueError, match="cannot create .*missing/x.dat"):
        norvane.write_field_lines(tmp_path / "missing" / "x.dat", norvane.FieldLines(fl.points, fl.field, np.array([3])))


def test_gen_grid_keeps_a_grid_of_its_default_name(tmp_path):
    # The default name does not hold the uniform field: a second grid of another field under it is
    # refused (exit 2, the file kept), and replaces it with --force.
    gen = [str(BUILD_DIR / "gen_grid"), "--n", "10", "--dir", str(tmp_path)]
    subprocess.run(gen + ["--field", "0,0,-5"], check=True, capture_output=True)
    (path,) = tmp_path.iterdir()
    first = path.read_bytes()
    again = subprocess.run(gen + ["--field", "0,0,-7"], capture_output=True, text=True)
    assert again.returncode == 2 and "--force" in again.stderr and path.read_bytes() == first
    subprocess.run(gen + ["--field", "0,0,-7", "--force"], check=True, capture_output=True)
    assert path.read_bytes() != first
