"""norvane.Grid.trace: the program's lines on its seeds (file bytes), thread counts, senses, limits,
topology and footpoints, the GIL released."""
import subprocess
import threading

import numpy as np
import pytest

import norvane
from conftest import BUILD_DIR, bits, gen_grid


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """Grids and the field-line files the norvane program writes for them."""
    out = []
    for args in (["--n", "16", "--field", "0,0,-20", "--hole-radius", "1.5"],
                 ["--n", "16", "--field", "5,3,-40", "--hole-radius", "2", "--hole-fraction", "0.05", "--nbvec", "7"]):
        d = tmp_path_factory.mktemp("run")
        (d / "Field_Lines").mkdir()
        grid = gen_grid(d, *args)
        subprocess.run([str(BUILD_DIR / "norvane")], input=f"{grid}\n", text=True, cwd=d, check=True,
                       capture_output=True)
        out.append((grid, d / "Field_Lines" / norvane.field_line_file_name(grid)))
    return out


@pytest.fixture(scope="module")
def south(tmp_path_factory):
    """The dipole with a uniform southward field, no hole: closed, open and detached lines."""
    return norvane.Grid.load(gen_grid(tmp_path_factory.mktemp("south"), "--n", "24", "--field", "0,0,-20"))


def test_run_seeds_give_the_program_file(run, tmp_path):
    for grid_path, program_file in run:
        grid = norvane.Grid.load(grid_path)
        lines = grid.trace()
        assert norvane.write_field_lines(tmp_path / "FL.dat", lines) == len(lines) > 50
        assert (tmp_path / "FL.dat").read_bytes() == program_file.read_bytes()
        from_file = norvane.read_field_lines(program_file)
        np.testing.assert_array_equal(lines.counts, from_file.counts)
        np.testing.assert_allclose(lines.points, from_file.points, atol=5e-5)  # printed to 4 decimals


def test_lines_do_not_depend_on_the_thread_count(run):
    grid = norvane.Grid.load(run[1][0])
    one = grid.trace(threads=1)
    for threads in (2, 5):
        other = grid.trace(threads=threads)
        for name in ("points", "field", "has_field", "counts", "seed_index", "along_counts", "topology"):
            np.testing.assert_array_equal(getattr(other, name), getattr(one, name))
        np.testing.assert_array_equal(other.footpoints, one.footpoints)


def test_line_structure(run):
    grid = norvane.Grid.load(run[0][0])
    seeds = norvane.run_seeds()
    assert seeds.shape == (2190, 3) and seeds.dtype == np.float32
    np.testing.assert_array_equal(seeds[:3], [[2, 0, -0.5], [2, 0, 0], [2, 0, 0.5]])
    lines = grid.trace()
    np.testing.assert_array_equal(lines.seeds, seeds[lines.seed_index])
    for i in range(0, len(lines), 37):
        pts, b = lines.line(i)
        m = lines.along_counts[i]
        np.testing.assert_array_equal(pts[m - 1], lines.seeds[i])  # the seed twice at the junction
        np.testing.assert_array_equal(pts[m], lines.seeds[i])
        want, no_field = grid.field(pts)
        np.testing.assert_array_equal(b, np.where(no_field[:, None], 0.0, want))
        np.testing.assert_array_equal(lines.has_field[lines.starts[i]:][:len(pts)], ~no_field)


def test_topology_of_a_dipole_with_a_southward_field(south):
    x = np.arange(2.0, 20.0, 1.0, dtype=np.float32)
    kinds = {}
    for z in (0.0, 3.0, -3.0):
        lines = south.trace(np.column_stack([x, 0 * x, 0 * x + z]), r0=2.0)
        kinds[z] = list(lines.topology)
        lat = lines.footpoint_latlon()[..., 0]
        closed = lines.topology == "closed"
        assert np.all(lat[closed, 0] > 0) and np.all(lat[closed, 1] < 0)  # start north, end south
        assert np.all(np.isnan(lat[lines.topology == "detached"]))
        r = np.linalg.norm(lines.footpoints, axis=-1)
        np.testing.assert_allclose(r[~np.isnan(r)], 2.0, rtol=1e-6)
    # Inside the null ring the lines close; beyond it they are detached; off the equator the lines
    # between connect to the Earth in their own hemisphere.
    assert kinds[0.0][:9] == ["closed"] * 9 and kinds[0.0][-5:] == ["detached"] * 5
    assert "open_north" in kinds[3.0] and "open_north" not in kinds[-3.0]
    assert "open_south" in kinds[-3.0] and "open_south" not in kinds[3.0]


def test_dipole_footpoints(tmp_path):
    dipole = norvane.Grid.load(gen_grid(tmp_path, "--n", "40"))
    lines = dipole.trace([[3.0, 0.0, 0.0], [0.0, 3.0, 0.0], [-4.0, 0.0, 0.0]], r0=2.0)
    assert list(lines.topology) == ["closed"] * 3
    ll = lines.footpoint_latlon()
    np.testing.assert_allclose(ll[:, 0, 0], -ll[:, 1, 0], atol=0.01)  # north and south mirror images
    np.testing.assert_allclose(ll[:, 0, 1], ll[:, 1, 1], atol=0.01)   # on the seed's meridian
    np.testing.assert_allclose(np.abs(ll[:, 0, 1]), [0.0, 90.0, 180.0], atol=0.05)
    # From L = 3 onto the sphere of radius 2: the dipole's acos(sqrt(r0 / L)) within the
    # interpolation's error (the tent mean smooths the field more the nearer the Earth).
    np.testing.assert_allclose(ll[:2, 0, 0], np.degrees(np.arccos(np.sqrt(2.0 / 3.0))), atol=0.1)


def test_senses_and_point_limit(south):
    seeds = np.array([[6.0, 0.0, 0.0], [9.0, 1.0, 0.5]], dtype=np.float32)
    both = south.trace(seeds)
    along = south.trace(seeds, direction="along")
    against = south.trace(seeds, direction="against")
    np.testing.assert_array_equal(along.along_counts, along.counts)
    np.testing.assert_array_equal(against.along_counts, [0, 0])
    np.testing.assert_array_equal(both.counts, along.counts + against.counts)
    np.testing.assert_array_equal(both.line(0)[0][:both.along_counts[0]], along.line(0)[0])
    short = south.trace(seeds, max_points=7)
    assert short.counts.tolist() == [14, 14] and short.at_limit.all() and not both.at_limit.any()
    np.testing.assert_array_equal(short.line(0)[0][:7], both.line(0)[0][both.along_counts[0] - 7:both.along_counts[0]])


def test_seeds_without_field_give_no_line(south):
    lines = south.trace([[30.0, 0.0, 0.0], [5.0, 0.0, 0.0], [0.0, 0.0, 25.0], [0.0, 0.5, 0.0]])
    assert lines.seed_index.tolist() == [1] and len(lines) == 1
    assert lines.not_traced.tolist() == [0, 2, 3]
    assert lines.not_traced_reason.tolist() == ["left_grid", "left_grid", "reached_r0"]
    empty = south.trace(np.zeros((0, 3)))
    assert len(empty) == 0 and empty.points.shape == (0, 3)


def test_chain_only_moves_the_probe(run):
    grid = norvane.Grid.load(run[0][0])
    chained, alone = grid.trace(), grid.trace(chain=False)
    np.testing.assert_array_equal(chained.seed_index, alone.seed_index)
    # Each line alone equals itself traced as the only seed of a sweep.
    for i in (0, 11, 200):
        one = grid.trace(alone.seeds[i:i + 1], chain=False)
        np.testing.assert_array_equal(one.line(0)[0], alone.line(i)[0])


@pytest.mark.parametrize("kwargs,message", [
    (dict(direction="up"), "direction must be one of"),
    (dict(max_points=0), "max_points"),
    (dict(rint=-1.0), "rint"),
    (dict(r0=0.0), "r0"),
    (dict(threads=-2), "threads"),
    (dict(seeds=np.zeros((2, 2))), "seeds must have shape"),
    (dict(interpolation="cubic"), "interpolation"),
    (dict(r0=2.0, footpoint_altitude=100.0), "r0 or footpoint_altitude"),
    (dict(footpoint_altitude=-1.0), "footpoint_altitude"),
    (dict(epoch="2005-03-05T20:36:00"), "epoch needs a frame"),
    (dict(frame="xyz"), "frame must be gei, geo"),
    (dict(frame="gsm", epoch="2005-02-30T00:00:00"), "no such date"),
])
def test_bad_arguments(south, kwargs, message):
    with pytest.raises(ValueError, match=message):
        south.trace(**kwargs)


def test_the_gil_is_released_while_tracing(south):
    done = []
    worker = threading.Thread(target=lambda: done.append(south.trace(threads=1)))
    worker.start()
    spins = 0
    while worker.is_alive():
        spins += 1
    worker.join()
    assert done and spins > 10000


# ------------------------------------------------------------------------------------------------
# Why each half ended, the line types and the footpoints: the values of norvane-trace's CSV tables
# ------------------------------------------------------------------------------------------------

# Seeds exactly representable in float32 (the CLI reads them in decimal): closed, open and detached
# lines, lines into the holes of the grid, a seed outside the grid and one inside r0.
CLI_SEEDS = np.array([[4, 0, 0], [3.5, 1.25, 0.5], [0.25, 0, 1.5], [0.25, 0.125, -1.5], [-6, 2, 0], [12, 0, 0],
                      [16, -3, 1], [30, 0, 0], [0, 0, 0.5], [2, 2, 0.75], [-2.5, -1, 0]], dtype=np.float32)


@pytest.fixture(scope="module")
def holed(tmp_path_factory):
    """A dipole with a southward field, no data inside 1 Earth radius and 5 % of the nodes without
    data, and the seeds file of CLI_SEEDS."""
    d = tmp_path_factory.mktemp("holed")
    grid = gen_grid(d, "--n", "40", "--field", "0,0,-20", "--hole-radius", "1", "--hole-fraction", "0.05")
    seeds = d / "seeds.csv"
    seeds.write_text("x,y,z\n" + "".join("%r,%r,%r\n" % tuple(float(v) for v in p) for p in CLI_SEEDS))
    return grid, seeds


def _csv_floats(column):
    """CSV values (the shortest decimals of float32 numbers) as float32, NaN where empty."""
    return np.array([np.float32(v) if v else np.float32("nan") for v in column], dtype=np.float32)


@pytest.mark.parametrize("cli,kwargs", [
    ([], {}),
    (["--interpolation", "trilinear", "--frame", "gsm", "--epoch", "2010-07-14T03:12:00",
      "--footpoint-altitude", "120"],
     dict(interpolation="trilinear", frame="gsm", epoch="2010-07-14T03:12:00", footpoint_altitude=120)),
    (["--direction", "along", "--max-points", "60", "--r0", "1.25"], dict(direction="along", max_points=60, r0=1.25)),
])
def test_trace_gives_the_values_of_the_cli(holed, tmp_path, cli, kwargs):
    grid_path, seeds_path = holed
    out = tmp_path / "lines.csv"
    subprocess.run([str(BUILD_DIR / "norvane-trace"), "-q", "--format", "csv", "--seeds", str(seeds_path), *cli,
                    str(grid_path), "-o", str(out)], check=True)
    lines = norvane.Grid.load(grid_path).trace(CLI_SEEDS, **kwargs)

    header, *rows = [r.split(",") for r in (tmp_path / "lines.lines.csv").read_text().splitlines()]
    table = {name: [r[i] for r in rows] for i, name in enumerate(header)}
    traced = [i for i, n in enumerate(table["points"]) if n != "0"]
    skipped = [i for i, n in enumerate(table["points"]) if n == "0"]
    # Lines: seeds, sizes, types, reasons, point limits, footpoints to the bit.
    pick = lambda name, rows_: [table[name][i] for i in rows_]
    assert [int(v) for v in pick("seed", traced)] == lines.seed_index.tolist()
    assert [int(v) for v in pick("points", traced)] == lines.counts.tolist()
    assert pick("type", traced) == lines.topology.tolist()
    assert pick("reason_along", traced) == lines.reason_along.tolist()
    assert pick("reason_against", traced) == lines.reason_against.tolist()
    assert [v == "1" for v in pick("limit_along", traced)] == \
        [a == "point_limit" for a in lines.reason_along.tolist()]
    columns = [c for c in norvane.FOOTPOINT_COORDS if "foot_along_" + c in table]
    assert len(columns) == (6 if "frame" in kwargs else 2)
    for e, end in enumerate(("along", "against")):
        for c, name in enumerate(norvane.FOOTPOINT_COORDS[:len(columns)]):
            assert_bits = np.testing.assert_array_equal
            assert_bits(bits(_csv_floats(pick(f"foot_{end}_{name}", traced))), bits(lines.footpoint_coords[:, e, c]))
    # The equatorial crossing (least field strength) of every line to the bit; none for a seed not traced.
    for c, name in enumerate(("eq_x", "eq_y", "eq_z", "eq_b", "eq_r")):
        np.testing.assert_array_equal(bits(_csv_floats(pick(name, traced))), bits(lines.equator[:, c]))
        assert set(pick(name, skipped)) <= {""}
    # Seeds not traced: a row each, with why.
    assert [int(v) for v in pick("seed", skipped)] == lines.not_traced.tolist()
    why = [a if a != "not_traced" else b for a, b in zip(pick("reason_along", skipped), pick("reason_against", skipped))]
    assert why == lines.not_traced_reason.tolist()
    assert set(pick("type", skipped)) <= {"not_traced"}
    # Points and field to the bit.
    pts = np.loadtxt(out, delimiter=",", skiprows=1, dtype=np.float64, ndmin=2)
    np.testing.assert_array_equal(bits(pts[:, 2:5].astype(np.float32)), bits(lines.points))
    np.testing.assert_array_equal(bits(pts[:, 5:8].astype(np.float32)), bits(lines.field))

    # What the cases show: the seed outside and the one inside r0 are not traced; with one sense
    # traced no line is closed (the other half is "not_traced", so the type is "unknown").
    assert lines.not_traced.tolist() == [7, 8]
    assert lines.not_traced_reason.tolist() == ["left_grid", "reached_r0"]
    ends = set(lines.reason_along) | set(lines.reason_against)
    if kwargs.get("direction") == "along":
        assert set(lines.reason_against) == {"not_traced"} and set(lines.topology) == {"unknown"}
        assert "point_limit" in ends
    else:
        assert {"reached_r0", "left_grid"} <= ends
        assert {"closed", "detached", "open_south", "unknown"} <= set(lines.topology)
    r = np.linalg.norm(lines.footpoints.astype(np.float64), axis=-1)
    r0 = np.float32(1 + 120 / 6371.2) if "footpoint_altitude" in kwargs else kwargs.get("r0", 1.0)
    np.testing.assert_allclose(r[~np.isnan(r)], r0, rtol=3e-7)  # on the sphere to the float's precision
