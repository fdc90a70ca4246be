"""norvane from Python: gridded magnetic fields, field interpolation, field-line tracing.

A `Grid` holds one gridded field: loaded from a grid file (`Grid.load`) or made from arrays
(`Grid.from_arrays`). `Grid.field` interpolates it at points, and `read_field_lines` reads a
field-line file into arrays. Each grid is its own object: several can be loaded side by side, and
evaluating one does not touch another. Numbers are the program's own (single precision, the same bits
as the C++ code).

`norvane.dask.trace_series` traces a time series of grids on a Dask cluster.

Example
-------
>>> import numpy as np, norvane
>>> n = 40
>>> ones = np.ones((n, n, n), dtype=np.float32)
>>> grid = norvane.Grid.from_arrays(0 * ones, 0 * ones, -20 * ones)
>>> b, no_field = grid.field([[0.0, 0.0, 5.0], [25.0, 0.0, 0.0]])
>>> b[0], no_field
(array([  0.,   0., -20.], dtype=float32), array([False,  True]))
"""

import dataclasses
import functools
import os

import numpy as np

from . import _checks, _norvane, _progress
from . import formats as _formats
from ._norvane import NorvaneWarning

__all__ = ["Grid", "NorvaneWarning", "FieldLines", "TracedLines", "read_field_lines", "write_field_lines",
           "run_seeds", "field_line_file_name", "TOPOLOGIES", "REASONS", "FOOTPOINT_COORDS"]

#: The kinds of line of `TracedLines.topology` (the position is the code of norvane-trace's VTK ``type``).
TOPOLOGIES = ("closed", "open_north", "open_south", "detached", "unknown", "not_traced")

#: Why a half line ended, `TracedLines.reason_along` and ``reason_against`` (the position is the code of
#: norvane-trace's VTK ``reason_along`` and ``reason_against``).
REASONS = ("reached_r0", "left_grid", "no_field", "point_limit", "field_null", "not_traced")

#: The columns of `TracedLines.footpoint_coords`.
FOOTPOINT_COORDS = ("lat", "lon", "mlat", "mlt", "glat", "glon")

#: Earth radius of ``footpoint_altitude``, km.
EARTH_RADIUS_KM = 6371.2
#: The frames a grid may be given in (`Grid.trace`'s frame).
FRAMES = ("gei", "geo", "mag", "sm", "gsm", "gse", "gseq")

_DIRECTIONS = {"both": (True, True), "against": (True, False), "along": (False, True)}

#: The cube of the grid files, in Earth radii, along every axis.
GRID_FILE_EXTENT = (-20.0, 20.0)


def _points(points, what="points"):
    arr = _checks.real_array(points, what)
    if arr.ndim not in (1, 2) or arr.shape[-1] != 3:
        raise ValueError(f"{what} must have shape (N, 3) or (3,), not {arr.shape}")
    return np.ascontiguousarray(arr.reshape(-1, 3), dtype=np.float32), arr.ndim == 1


_radius = _checks.radius


class Grid:
    """A gridded magnetic field: node values on an even division of a box into cells.

    Node (i, j, k) (from 0 here) is the centre of cell (i, j, k) of the box ``extent`` divided into
    ``shape`` cells; its values are ``arrays()["bx"][i, j, k]`` and so on. A node with count 0 has no
    data. Make one with `Grid.load` or `Grid.from_arrays`; a grid does not change afterwards.
    """

    __slots__ = ("_g", "_attributes")

    def __init__(self, compiled):
        if not isinstance(compiled, _norvane.Grid):
            raise TypeError("make a Grid with Grid.load or Grid.from_arrays")
        self._g = compiled
        self._attributes = None  # what a dataset said of a grid made from its arrays (from_xarray)

    # -- making grids ---------------------------------------------------------------------------

    @classmethod
    def load(cls, path, allow_partial=False):
        """Load a grid file (the reader of the norvane program, without its console lines).

        Parameters
        ----------
        path : str or os.PathLike
            The grid file: a header ``nx ny nz nbvec`` and one record per node, i slowest, k fastest;
            the cube is -20 to 20 Earth radii along every axis.
        allow_partial : bool, optional
            Load a file that ends early or has an unreadable node record on the nodes read (with a
            `NorvaneWarning`), as norvane-trace's --allow-partial; by default such a file is refused.

        Returns
        -------
        Grid

        Raises
        ------
        FileNotFoundError, PermissionError, IsADirectoryError
            The file cannot be opened.
        RuntimeError
            The header is not four integers, or a count is below 1 (message names the file).
        ValueError
            ``nbvec`` is neither 4 nor 7 (the reader's "nbvec only 4 or 7"), or the file ended before
            its last node record or holds a record that cannot be read (unless `allow_partial`).
        KeyboardInterrupt
            Ctrl-C (SIGINT) while the file is read: the loading stops within a fraction of a second.

        Warns
        -----
        NorvaneWarning
            With `allow_partial`, the file ended before its last node record, or a node record could
            not be read: the grid holds what was read, the other nodes have no data (as the program
            goes on with them). Node records holding a value that is not finite (NaN, infinity) are
            kept as they are.

        Notes
        -----
        The program's reader, on the engine's threads, with the GIL released; Python's signals are
        checked every 50 ms.
        """
        path = os.fspath(path)
        with open(path, "rb"):
            pass  # the usual OSError for a file that cannot be opened
        return cls._checked(_norvane.Grid.load(path), path, allow_partial)

    @classmethod
    def _checked(cls, g, path, allow_partial):
        if g.load_end != "complete":
            if not allow_partial:
                raise ValueError(f"{g.load_problem} (allow_partial=True loads the nodes read)")
            _warn(f"{g.load_problem}; the nodes not read have no data (count 0)")
        if g.nonfinite_nodes:
            _warn(f"grid file {path}: {g.nonfinite_nodes} node records hold a value that is not finite "
                  f"(the first is record {g.first_nonfinite_record})")
        return cls(g)

    @classmethod
    def from_arrays(cls, bx, by, bz, count=None, extent=GRID_FILE_EXTENT, v0=None, x=None, y=None, z=None):
        """Make a grid from node values.

        Parameters
        ----------
        bx, by, bz : array_like, shape (nx, ny, nz)
            Field components at the nodes, index [i, j, k] for node (i, j, k) (x, y, z order);
            float32 (other dtypes are converted).
        count : array_like of int, shape (nx, ny, nz), optional
            Value count of each node; 0 marks a node without data. Default: 1 where the three
            components are finite, 0 where one is NaN or infinite (no data there, as `Grid.open` and
            `from_xarray` take it).
        extent : (lo, hi) or (x1, x2, y1, y2, z1, z2), optional
            The box the nodes divide, in Earth radii; default -20 to 20 on every axis, as the files.
        v0 : array_like, shape (nx, ny, nz), optional
            The fourth value of the grid file's records (kept, used by no computation).
        x, y, z : array_like, optional
            Node coordinates along each axis (nx, ny, nz values, strictly increasing, Earth radii):
            a rectilinear grid of any spacing and extent, whose field exists between the first and
            the last node plane of each axis (`extent` is then not used). All three or none.

        Returns
        -------
        Grid
            The same grid as a file of these values loads: a grid file written from the arrays gives
            the same field bit for bit.

        Raises
        ------
        TypeError
            Arrays of objects, strings or complex numbers; a count that is not integers.
        ValueError
            Shapes that differ; values beyond the float32 range; a count beyond 32-bit integers (it
            would not keep its value: 2**32 would become 0); a count of floats; a count that claims
            data (above 0) at a node with a NaN or infinite component (the message names the first
            such node [i, j, k] and how many there are); an extent that is not
            finite, not increasing, or whose cells are not finite and positive in float32.
        """
        comps = [_checks.real_array(a, name) for a, name in ((bx, "bx"), (by, "by"), (bz, "bz"))]
        shape = comps[0].shape
        if len(shape) != 3 or min(shape) < 1 or any(c.shape != shape for c in comps):
            raise ValueError(f"bx, by, bz must be arrays of one shape (nx, ny, nz), each at least 1, "
                             f"not {[c.shape for c in comps]}")
        count = _checks.data_count(comps, None if count is None else _checks.count_array(count, shape))
        v0 = np.zeros(shape, dtype=np.float32) if v0 is None else _checks.real_array(v0, "v0")
        if v0.shape != shape:
            raise ValueError(f"v0 must have shape {shape}")
        if (x is None) != (y is None) or (x is None) != (z is None):
            raise ValueError("give all three of x, y, z, or none")
        if x is not None:
            axes = [_checks.real_array(a, n) for a, n in ((x, "x"), (y, "y"), (z, "z"))]
            if tuple(len(a) for a in axes) != shape or any(a.ndim != 1 for a in axes):
                raise ValueError(f"x, y, z must hold {shape} coordinates, not {[a.shape for a in axes]}")
            g = _norvane.Grid.from_axes(*comps, np.ascontiguousarray(v0), np.ascontiguousarray(count, dtype=np.int32),
                                        *axes)
            return cls(g)
        ext = _checks.extent(extent, shape)
        g = _norvane.Grid.from_arrays(*comps, v0, count, ext)
        return cls(g)

    @classmethod
    def from_spherical(cls, r, theta, phi, b1, b2, b3, count=None, components="cartesian", periodic=True,
                       degrees=False):
        """Make a spherical grid: nodes at radius r[i], colatitude theta[j], longitude phi[k].

        Parameters
        ----------
        r, theta, phi : array_like, 1-D
            Radii (Earth radii, positive, strictly increasing, any spacing), colatitudes (strictly
            increasing within 0 to pi) and longitudes (strictly increasing, spanning less than a turn);
            radians unless `degrees`.
        b1, b2, b3 : array_like, shape (nr, ntheta, nphi)
            The field at the nodes (nT): bx, by, bz, or b_r, b_theta, b_phi with
            ``components="spherical"`` (made Cartesian at each node before they are interpolated).
        count : array_like of int, shape (nr, ntheta, nphi), optional
            0 marks a node without data. Default: 1 everywhere.
        periodic : bool, optional
            The longitudes close the circle (default). Open poles are then bridged by a row of nodes
            on the axis holding the mean of the nearest ring.
        degrees : bool, optional
            theta and phi in degrees.

        Returns
        -------
        Grid
            Interpolated trilinearly in each hexahedral cell of the nodes (exact for a field linear in
            x, y, z), whichever interpolation a trace asks for.

        Raises
        ------
        ValueError, RuntimeError
            Shapes that differ; axes that are not increasing or out of range (the message names the
            axis, the index and the value).

        Examples
        --------
        >>> r = np.geomspace(1, 20, 40); th = (np.arange(30) + 0.5) * np.pi / 30
        >>> ph = np.arange(60) * 2 * np.pi / 60
        >>> g = norvane.Grid.from_spherical(r, th, ph, br, bth, bph, components="spherical")  # doctest: +SKIP
        """
        if components not in ("cartesian", "spherical"):
            raise ValueError(f"components must be 'cartesian' or 'spherical', not {components!r}")
        axes = [np.ascontiguousarray(np.asarray(a, dtype=np.float64).ravel()) for a in (r, theta, phi)]
        if degrees:
            axes[1], axes[2] = np.radians(axes[1]), np.radians(axes[2])
        shape = tuple(len(a) for a in axes)
        comps = [_checks.real_array(a, n) for a, n in ((b1, "b1"), (b2, "b2"), (b3, "b3"))]
        if any(c.shape != shape for c in comps):
            raise ValueError(f"b1, b2, b3 must have shape {shape} (nr, ntheta, nphi), not {[c.shape for c in comps]}")
        count = np.ones(shape, dtype=np.int32) if count is None else _checks.count_array(count, shape)
        return cls(_norvane.Grid.from_spherical(*axes, *comps, np.ascontiguousarray(count, dtype=np.int32),
                                                components == "spherical", bool(periodic)))

    @classmethod
    def from_curvilinear(cls, x, y, z, bx, by, bz, count=None, periodic_k=False):
        """Make a curvilinear grid: hexahedral cells on nodes (i, j, k) at x[i, j, k], y[...], z[...].

        Parameters
        ----------
        x, y, z : array_like, shape (ni, nj, nk)
            Node coordinates, Earth radii (at least 2 nodes an index; 3 along k when periodic).
        bx, by, bz : array_like, shape (ni, nj, nk)
            Field components at the nodes, nT.
        count : array_like of int, optional
            0 marks a node without data. Default: 1 everywhere.
        periodic_k : bool, optional
            The mesh closes in k (the cell after node nk-1 joins it to node 0). Cells may collapse
            (nodes that coincide on an axis).

        Returns
        -------
        Grid
            A point is located by walking from cell to cell and inverting each cell's trilinear map;
            the field is trilinear in the cell (exact for a field linear in x, y, z).
        """
        arrs = [_checks.real_array(a, n) for a, n in ((x, "x"), (y, "y"), (z, "z"), (bx, "bx"), (by, "by"), (bz, "bz"))]
        shape = arrs[0].shape
        if len(shape) != 3 or any(a.shape != shape for a in arrs):
            raise ValueError(f"x, y, z, bx, by, bz must be arrays of one shape (ni, nj, nk), not {[a.shape for a in arrs]}")
        count = np.ones(shape, dtype=np.int32) if count is None else _checks.count_array(count, shape)
        return cls(_norvane.Grid.from_curvilinear(*arrs, np.ascontiguousarray(count, dtype=np.int32), bool(periodic_k)))

    @classmethod
    def from_blocks(cls, boxes, bx, by, bz, count=None):
        """Make a block-adaptive Cartesian grid: blocks of nx x ny x nz cells with the field at the
        cell centres, neighbouring blocks differing in cell size by a factor of 2 at most.

        Parameters
        ----------
        boxes : array_like, shape (nblocks, 6)
            Each block's box: x1, x2, y1, y2, z1, z2, Earth radii (blocks must not overlap).
        bx, by, bz : array_like, shape (nblocks, nx, ny, nz)
            Field components at the cell centres, nT; cell (i, j, k) of block b is centred at
            x1 + (i + 0.5) (x2 - x1) / nx etc.
        count : array_like of int, optional
            0 marks a cell without data. Default: 1 everywhere.

        Returns
        -------
        Grid
            Trilinear among the cell centres around a point, across block faces too; where the
            refinement level changes, the least-squares linear fit of the centres around the point
            on the coarser lattice (continuous across the face, exact for a linear field). The
            field ends half a cell inside the outer boundary of the blocks.

        Examples
        --------
        >>> boxes = [[-4, 0, -2, 2, -2, 2], [0, 4, -2, 2, -2, 2]]
        >>> b = np.zeros((2, 4, 4, 4), dtype=np.float32)
        >>> norvane.Grid.from_blocks(boxes, b, b, b + 1.0).geometry  # doctest: +SKIP
        'blocks'
        """
        box = np.asarray(boxes)
        if box.dtype.kind not in "biuf":
            raise TypeError(f"boxes must hold real numbers, not {box.dtype}")
        box = np.ascontiguousarray(box, dtype=np.float64)
        arrs = [_checks.real_array(a, n) for a, n in ((bx, "bx"), (by, "by"), (bz, "bz"))]
        shape = arrs[0].shape
        if len(shape) != 4 or any(a.shape != shape for a in arrs):
            raise ValueError(f"bx, by, bz must be arrays of one shape (nblocks, nx, ny, nz), not {[a.shape for a in arrs]}")
        if box.shape != (shape[0], 6):
            raise ValueError(f"boxes must have shape ({shape[0]}, 6) (x1, x2, y1, y2, z1, z2 of each block), not {box.shape}")
        count = np.ones(shape, dtype=np.int32) if count is None else _checks.count_array(count, shape)
        return cls(_norvane.Grid.from_blocks(box, *arrs, np.ascontiguousarray(count, dtype=np.int32)))

    @classmethod
    def from_vts(cls, path, field="B", periodic_k=False):
        """Load a VTK structured grid (.vts) through VTK's reader: its points as the nodes of a
        curvilinear grid (VTK's i fastest becomes k fastest here) and the point array `field`
        (3 components, nT) as the field."""
        from vtkmodules.vtkIOXML import vtkXMLStructuredGridReader
        from vtkmodules.util.numpy_support import vtk_to_numpy
        path = os.fspath(path)
        with open(path, "rb"):
            pass
        reader = vtkXMLStructuredGridReader()
        reader.SetFileName(path)
        reader.Update()
        data = reader.GetOutput()
        dims = data.GetDimensions()
        if data.GetNumberOfPoints() == 0:
            raise ValueError(f"{path}: no points (not a VTK structured grid?)")
        arr = data.GetPointData().GetArray(field)
        if arr is None or arr.GetNumberOfComponents() != 3:
            raise ValueError(f"{path}: no point array {field!r} of 3 components")
        nk, nj, ni = dims  # VTK: x index fastest
        pts = vtk_to_numpy(data.GetPoints().GetData()).astype(np.float32).reshape(ni, nj, nk, 3)
        b = vtk_to_numpy(arr).astype(np.float32).reshape(ni, nj, nk, 3)
        return cls.from_curvilinear(pts[..., 0], pts[..., 1], pts[..., 2], b[..., 0], b[..., 1], b[..., 2],
                                    periodic_k=periodic_k)

    @property
    def geometry(self):
        """The grid's geometry: "cube", "rectilinear", "spherical", "curvilinear" or "blocks"."""
        return self._g.geometry

    @classmethod
    def open(cls, path, bx="bx", by="by", bz="bz", time=0, allow_partial=False):
        """Load a grid file of either format, told by its content: netCDF (see `Grid.from_netcdf`)
        or the text grid file (`Grid.load`, with `allow_partial`), through norvane-trace's own
        opening: the same grid to the bit, and the same frame and instant (`attributes`), which
        `trace` then takes as norvane-trace does."""
        path = os.fspath(path)
        with open(path, "rb"):
            pass  # the usual OSError for a file that cannot be opened
        return cls._checked(_norvane.Grid.load_any(path, bx, by, bz, int(time)), path, allow_partial)

    @classmethod
    def from_netcdf(cls, path, bx="bx", by="by", bz="bz", time=0):
        """Load grid `time` (along the time dimension, if any) of a netCDF grid file.

        The file holds coordinate variables x, y, z (node planes, Earth radii, strictly increasing),
        field variables `bx`, `by`, `bz` of dimensions (x, y, z) in any order, optionally count or
        mask, v0, div, dsc, abj, and the global attributes in `attributes`. Axes with the
        cell_faces attribute that are those cells' centres give the even grid of the text files;
        others a rectilinear grid. Errors name the file and the variable (RuntimeError).
        """
        path = os.fspath(path)
        with open(path, "rb"):
            pass
        return cls(_norvane.Grid.load_netcdf(path, bx, by, bz, int(time)))

    @classmethod
    def from_xarray(cls, dataset, bx="bx", by="by", bz="bz", x="x", y="y", z="z", time=None):
        """Make a grid from an xarray Dataset: field variables `bx`, `by`, `bz` over the dimensions
        `x`, `y`, `z` (any order; a leading dimension of length 1, or one selected by `time`),
        coordinates along them, and count or mask if present (else a node with a component that is
        not finite has no data). The dataset's global attributes frame, instant, internal_model,
        dipole, grid_name, dta and kp become the grid's `attributes`, the instant of the step from
        its time coordinate where it has one (as `Grid.open` reads a file), so that `trace` takes
        them as for the file."""
        return _formats.grid_from_xarray(cls, dataset, bx, by, bz, x, y, z, time)

    @classmethod
    def from_vtk(cls, path, field="B"):
        """Load an image (.vti, or legacy .vtk) or rectilinear grid (.vtr) through VTK's own reader:
        the point array `field` of 3 components (or bx, by, bz) at the points, the point coordinates
        as the node axes (a rectilinear grid), and a point array count if present."""
        return _formats.grid_from_vtk(cls, path, field)

    # -- what a grid holds ----------------------------------------------------------------------

    shape = property(lambda self: self._g.shape, doc="(nx, ny, nz), the number of nodes along each axis.")
    extent = property(lambda self: self._g.extent, doc="(x1, x2, y1, y2, z1, z2) of the box, Earth radii.")
    spacing = property(lambda self: self._g.spacing, doc="(dx, dy, dz), the cell size (float32 values).")
    nbvec = property(lambda self: self._g.nbvec, doc="Reals per node record of the file (4 or 7).")
    path = property(lambda self: self._g.path or None, doc="The grid file, or None for a grid from arrays.")
    rectilinear = property(lambda self: self._g.rectilinear,
                           doc="True for a grid of node coordinates per axis (field between the first and last planes).")
    attributes = property(lambda self: dict(self._g.attributes, **(self._attributes or {})),
                          doc="What a netCDF grid file (or the dataset of from_xarray) says of the grid: frame, "
                              "instant, internal_model, dipole, ...")

    def arrays(self):
        """The node values as read-only (nx, ny, nz) views: bx, by, bz, v0, count, and div, dsc, abj
        (None unless the file had seven values a record)."""
        return self._g.arrays()

    def node_axes(self):
        """Coordinates of the node planes along x, y and z (float32 arrays of nx, ny, nz values)."""
        return self._g.node_axes()

    def __repr__(self):
        where = f"from {self.path!r}" if self.path else "from arrays"
        return f"<norvane.Grid {self.shape[0]}x{self.shape[1]}x{self.shape[2]} {where}>"

    # -- evaluation -----------------------------------------------------------------------------

    def field(self, points, rint=1.0):
        """Field at points: the tent-weighted mean of the data nodes within `rint` along each axis.

        Parameters
        ----------
        points : array_like, shape (N, 3) or (3,)
            Points in Earth radii, in the grid's axes; computed in float32.
        rint : float, optional
            Interpolation radius in Earth radii, > 0 (the program uses 1.0).

        Returns
        -------
        field : ndarray of float32, shape (N, 3) (or (3,))
            The field components (the grid's unit, nT for the program's grids).
        mask : ndarray of bool, shape (N,) (or a bool)
            True where the grid gives no field (the point is outside the grid, or along some axis no
            data node is near enough), as numpy's masked arrays mark missing values. There the
            components are 0, except those the interpolation still formed (a point inside the grid
            that lacks weight along one axis keeps the components of the other axes).

        Notes
        -----
        Bit for bit the interpolation of the norvane program. The GIL is released while it runs.
        """
        pts, single = _points(points)
        b, mask = self._g.field(pts, _radius(rint, "rint"))
        return (b[0], bool(mask[0])) if single else (b, mask)

    def trace(self, seeds=None, r0=None, rint=1.0, max_points=999, direction="both", threads=None, chain=True,
              interpolation="tent", frame=None, epoch=None, footpoint_altitude=None, internal="none",
              grid_holds="total", dipole_b0=None, dipole_tilt=None, inner_rest="none", progress=None):
        """Trace the field lines through seed points, on the engine's threads with the GIL released.

        Each seed at which the grid gives a field, outside the sphere `r0`, is traced against the
        field (sense +1) and along it (sense -1) with the program's adaptive Runge-Kutta-Merson
        integrator, each half until it comes down inside the sphere `r0` while coming inward, leaves
        the grid, finds no field (or a field without direction), or has `max_points` points; each half
        says which (`REASONS`). The other seeds are not traced (`TracedLines.not_traced`). The halves are joined as the program joins them: the half along the field reversed,
        ending at the seed, then the half against it, starting at the seed (so the seed appears
        twice), with the field at every point. The lines never depend on the number of threads.

        Parameters
        ----------
        seeds : array_like, shape (N, 3), optional
            Seed points in Earth radii, in the grid's axes. Default: the program's 2190 seeds
            (`run_seeds`), which with the other defaults give the lines of the program's file.
        r0 : float, optional
            Radius of the inner sphere, Earth radii (default the program's 1.0).
        rint : float, optional
            Interpolation radius, Earth radii, > 0 (the program's 1.0).
        max_points : int, optional
            Points per half at most (the program's 999; larger values work).
        direction : {"both", "against", "along"}, optional
            Both senses (the program's), only against the field (+1), or only along it (-1).
        threads : int, optional
            Engine threads, 1 to 1024; default: every core. No more are started than the seeds'
            blocks of work can use.
        chain : bool, optional
            True (the program's way): the probe at a seed, which only chooses the sign of a
            +-0.01 offset of the starting radius, scales the field by the step factor that the
            previous trace of the sweep left, so the lines depend on the order of the seeds as in
            the program. False: each line depends on its own seed alone.
        interpolation : {"tent", "trilinear"}, optional
            The program's tent-weighted mean, or the eight nodes around the point (norvane-trace's
            ``--interpolation``).
        frame : {"gei", "geo", "mag", "sm", "gsm", "gse", "gseq"}, optional
            The grid's frame: the footpoints get geomagnetic latitude, magnetic local time and
            geographic coordinates (`footpoint_coords`), and open lines are told north or south by
            the side of the magnetic equator (norvane-trace's ``--frame``). Default: the grid
            file's frame (`attributes`), if it names one.
        epoch : str, optional
            The grid's instant, UT, ``YYYY-MM-DDTHH:MM:SS`` (with `frame`). Default: the grid
            file's instant, else 2005-03-05T20:36:00.
        footpoint_altitude : float, optional
            Altitude of the inner sphere in km, in place of `r0`: r0 = 1 + km / 6371.2 (the same
            float as norvane-trace's ``--footpoint-altitude``).
        internal : {"none", "dipole", "igrf"}, optional
            The Earth's internal field taken in closed form, the grid interpolated for the rest only
            (as norvane-trace's --internal): "none", the program's field; "dipole", a centred dipole
            (`dipole_b0`, `dipole_tilt` in the grid's own axes, or the dipole of `epoch` in `frame`);
            "igrf", the IGRF-14 expansion of `epoch` (1900 to 2030) in `frame`. Below the nearest
            node with data the field is the model alone. The fields returned are the total field.
        grid_holds : {"total", "external"}, optional
            With a model: the grid holds the whole field (the model is subtracted at the nodes and
            added back) or the field of external sources only (the model is added).
        dipole_b0 : float or "fit", optional
            The dipole's field on its equator at 1 Earth radius, nT (positive: the Earth's), or
            "fit" for the least-squares dipole of the nodes between 2 and 5 Earth radii. Default:
            that of the IGRF of `epoch`.
        dipole_tilt : float, optional
            The dipole's northern axis turned from +z towards +x, degrees (default 0 with
            `dipole_b0`).
        inner_rest : {"none", "potential"}, optional
            With a model: the rest below the data, dropped ("none": the model alone there) or
            extended as a potential field fitted on the innermost nodes with data.
        progress : callable, bool or None, optional
            ``progress(done, total)`` called with the lines traced and the seeds in all while the
            trace runs; True a progress bar (tqdm), False nothing; None (default) a bar only in an
            interactive session with tqdm installed, for traces over two seconds (see
            ``norvane._progress``; ``NORVANE_PROGRESS=0`` turns it off).

        Returns
        -------
        TracedLines
            One line per traced seed (see `TracedLines`): points, field, seeds, halves, topology,
            why each half ended, point-limit flags, footpoints; and the seeds not traced with why.
            The same values, to the bit, as norvane-trace's CSV tables with the same options.

        Raises
        ------
        TypeError
            Seeds of objects, strings or complex numbers; a `max_points` or `threads` that is not an
            integer.
        ValueError
            Seeds that are not finite (NaN, or beyond float32); a radius that is not finite and
            positive; `max_points` outside 1 to 2**31 - 1 or too large for the memory available (one
            line a thread at the limit); `threads` outside 1 to 1024. An unknown `internal`,
            `grid_holds` or `frame`, an `epoch` that is no instant of 1901 to 2099, dipole options
            without ``internal="dipole"``, or the models of an epoch without `frame`.
        KeyboardInterrupt
            Ctrl-C (SIGINT) while tracing: the trace stops within a fraction of a second and the grid
            stays usable.

        Examples
        --------
        >>> lines = grid.trace([[5.0, 0.0, 0.0]], threads=2)  # doctest: +SKIP
        >>> lines.topology, lines.footpoint_latlon()            # doctest: +SKIP
        >>> split = grid.trace(internal="dipole", dipole_b0=30000.0)  # doctest: +SKIP
        """
        seeds = run_seeds() if seeds is None else _checks.seeds(seeds)
        _progress.check(progress)
        if direction not in _DIRECTIONS:
            raise ValueError(f"direction must be one of {', '.join(_DIRECTIONS)}, not {direction!r}")
        given = threads
        threads = _checks.threads(threads, len(os.sched_getaffinity(0)))
        max_points = _checks.max_points(max_points, threads)
        threads = 0 if given is None else threads
        against, along = _DIRECTIONS[direction]
        if interpolation not in ("tent", "trilinear"):
            raise ValueError(f"interpolation must be tent or trilinear, not {interpolation!r}")
        # The grid file's frame and instant where none is given, as norvane-trace takes them (a
        # frame the file names that is none of FRAMES gives none).
        attrs = self.attributes
        if frame is None and str(attrs.get("frame", "")).lower() in FRAMES:
            frame = attrs["frame"]
        if epoch is None and frame is not None and attrs.get("instant"):
            epoch = attrs["instant"]
        if epoch is not None and frame is None:
            raise ValueError("epoch needs a frame")
        if footpoint_altitude is None:
            r0 = 1.0 if r0 is None else r0
        else:
            if r0 is not None:
                raise ValueError("give r0 or footpoint_altitude, not both")
            km = float(footpoint_altitude)
            if not km >= 0.0 or not np.isfinite(km):
                raise ValueError(f"footpoint_altitude must be a finite altitude of 0 km or more, not {footpoint_altitude!r}")
            r0 = float(np.float32(1.0 + km / EARTH_RADIUS_KM))
        if dipole_b0 is None:
            b0 = ""
        elif isinstance(dipole_b0, str):
            b0 = dipole_b0
        else:
            b0 = repr(float(dipole_b0))
        tilt = None if dipole_tilt is None else float(dipole_tilt)
        with _progress.reporting(progress, "tracing") as report:
            d = _norvane.trace(self._g, seeds, _radius(rint, "rint"), _radius(r0, "r0"), max_points, against, along,
                               threads, bool(chain), interpolation == "trilinear", str(internal), str(grid_holds), b0,
                               tilt, "" if frame is None else str(frame), "" if epoch is None else str(epoch),
                               str(inner_rest), report)
        topology = np.asarray(TOPOLOGIES)[d.pop("topology")]
        reasons = np.asarray(REASONS)[d.pop("reasons")]
        skipped_reason = np.asarray(REASONS)[d.pop("not_traced_reason")]
        index = d["seed_index"]
        # What norvane-trace's VTK and netCDF files say of the grid.
        path = self._g.path
        instant = epoch or attrs.get("instant") or None
        metadata = (("instant", instant or ""), ("frame", frame or attrs.get("frame", "")),
                    ("grid_name", attrs.get("grid_name") or (os.path.basename(path) if path else "")),
                    ("interpolation", interpolation),
                    ("internal_model", internal if internal != "none" else attrs.get("internal_model", "")))
        lines = TracedLines(seeds=seeds[index], topology=topology, reason_along=reasons[:, 0],
                            reason_against=reasons[:, 1], not_traced_reason=skipped_reason, r0=_radius(r0, "r0"),
                            max_points=max_points, not_traced_seeds=seeds[d["not_traced"]], frame=frame,
                            direction=direction, instant=instant, metadata=metadata, **d)
        # The integrals of the lines (TracedLines.length ...), traced tightly from their seeds in the
        # same field when first asked for.
        object.__setattr__(lines, "_integrals_of", lambda: self.line_integrals(
            lines.seeds, r0=lines.r0, rint=rint, interpolation=interpolation, internal=internal,
            grid_holds=grid_holds, dipole_b0=dipole_b0, dipole_tilt=dipole_tilt, inner_rest=inner_rest,
            threads=given))
        object.__setattr__(lines, "_values_of", _CarriedValues(self, lines.points))
        return lines


class _CarriedValues(dict):
    """The grid's variables at the points of traced lines, by name, each computed on first use."""

    def __init__(self, grid, points):
        super().__init__()
        self._grid, self._points = grid, points

    def __missing__(self, name):
        v = self._grid.values_at(self._points, name)
        self[name] = v
        return v


def _warn(message):
    import warnings
    warnings.warn(message, NorvaneWarning, stacklevel=3)


# ------------------------------------------------------------------------------------------------
# Field-line files
# ------------------------------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True, eq=False)
class FieldLines:
    """Field lines as flat arrays: line i is ``points[starts[i]:starts[i] + counts[i]]``.

    ``len(lines)`` is the number of lines; ``lines.line(i)`` gives the points and field of one.
    """
    points: np.ndarray  #: (P, 3) float32, Earth radii
    field: np.ndarray   #: (P, 3) float32, the field at each point (0 where the grid gave none)
    counts: np.ndarray  #: (L,) int32, points per line

    @property
    def starts(self):
        """(L,) index of each line's first point in `points`."""
        return np.concatenate([[0], np.cumsum(self.counts[:-1], dtype=np.int64)]).astype(np.int64) \
            if len(self.counts) else np.zeros(0, dtype=np.int64)

    def __len__(self):
        return len(self.counts)

    def line(self, i):
        """Points (M, 3) and field (M, 3) of line `i`."""
        s = int(self.starts[i])
        e = s + int(self.counts[i])
        return self.points[s:e], self.field[s:e]

    def lines(self):
        """The lines as a list of (points, field) pairs of (M, 3) arrays."""
        return [self.line(i) for i in range(len(self))]

    def to_xarray(self, attrs=None):
        """The lines as an xarray Dataset: a contiguous ragged array of trajectories (dimensions obs
        and trajectory, rowSize points a line), with the per-line table where known; `attrs` become
        global attributes (e.g. instant, frame, grid_name)."""
        return _formats.lines_to_xarray(self, attrs)

    def to_netcdf(self, path, attrs=None):
        """Write `to_xarray()` as a netCDF-4 file (under a temporary name, renamed when complete)."""
        return _formats.lines_to_netcdf(self, path, attrs)

    def to_vtk(self, path, attrs=None):
        """Write the lines as VTK XML PolyData (.vtp) with VTK's own writer: one polyline a line, B as
        point data, type and seed as cell data where known, `attrs` as field data."""
        return _formats.lines_to_vtk(self, path, attrs)

    def __repr__(self):
        return f"<norvane.{type(self).__name__}: {len(self)} lines, {len(self.points)} points>"


@dataclasses.dataclass(frozen=True, eq=False, repr=False)
class TracedLines(FieldLines):
    """Field lines traced by `Grid.trace`: the arrays of `FieldLines` and what the tracer knows.

    Line i is ``points[starts[i]:starts[i] + counts[i]]``; its first ``along_counts[i]`` points are
    the half traced along the field (sense -1) in reverse, ending at the seed; the rest is the half
    traced against it (sense +1), starting at the seed.
    """
    has_field: np.ndarray     #: (P,) bool, False where the grid gives no field (field 0 there)
    seed_index: np.ndarray    #: (L,) int32, index of each line's seed among the seeds given
    seeds: np.ndarray         #: (L, 3) float32, each line's seed
    along_counts: np.ndarray  #: (L,) int32, points of the half along the field
    topology: np.ndarray      #: (L,) str, one of TOPOLOGIES (see below)
    at_limit: np.ndarray      #: (L,) bool, a half stopped at max_points
    footpoints: np.ndarray    #: (L, 2, 3) float32, where the start and the end meet the sphere r0; NaN if not
    footpoint_coords: np.ndarray  #: (L, 2, 6) float32, FOOTPOINT_COORDS of the start and the end; NaN if absent
    reason_along: np.ndarray      #: (L,) str, one of REASONS: why the half along the field (the start) ended
    reason_against: np.ndarray    #: (L,) str, one of REASONS: why the half against the field (the end) ended
    not_traced: np.ndarray        #: (M,) int32, indices of the seeds not traced, in seed order
    not_traced_reason: np.ndarray  #: (M,) str, one of REASONS: why each was not traced
    r0: float = 1.0           #: the inner sphere of the trace, Earth radii
    max_points: int = 999     #: the point limit per half of the trace
    not_traced_seeds: np.ndarray = None  #: (M, 3) float32, the seeds not traced
    frame: str = None         #: the grid's frame given to the trace (footpoint_coords has mlat... with one)
    direction: str = "both"   #: the halves traced: "both", "along" or "against"
    #: (L, 5) float32, the equatorial crossing of each line, its point of least field strength: x, y,
    #: z (Earth radii), |B| (nT) and r, the distance from the Earth (norvane-trace's eq_x ... eq_r);
    #: NaN for a line without a field.
    equator: np.ndarray = None
    instant: str = None       #: the grid's instant given to the trace (or the file's), UT
    #: what norvane-trace's VTK and netCDF files say of the grid: (name, text) pairs of instant,
    #: frame, grid_name, interpolation and internal_model (empty texts are left out)
    metadata: tuple = ()

    __doc__ += """
    Why a half ended (`REASONS`): "reached_r0", it came down inside the sphere `r0`; "left_grid",
    the field was wanted at a point on or outside the faces of the grid's box; "no_field", at a point
    inside it where the grid has no data; "point_limit", it holds `max_points` points; "field_null",
    the field there has no direction; "not_traced", its sense was not asked for.

    Topology, from the reasons only: "closed", both halves reached the sphere; "open_north" or
    "open_south", one reached it and the other left the grid, north or south of the magnetic
    equator (the grid's z = 0 without a frame); "detached", both left the grid; "unknown", any other
    pair. Footpoints: where the last step of a half that reached the sphere crosses it, found on the
    integrator's own step (a step whose end lies on the sphere, its length found by regula falsi).

    A seed where the grid gives no field, or inside the sphere `r0`, is not traced: it has no line
    here; `not_traced` holds its index and `not_traced_reason` why ("left_grid" or "no_field",
    "reached_r0" inside the sphere, "field_null").
    """

    def __getstate__(self):
        # The links to the grid (for the integrals and values) stay behind: lines travel between
        # processes without their grid; integrals already computed travel with them.
        state = dict(self.__dict__)
        state.pop("_integrals_of", None)
        state.pop("_values_of", None)
        return state

    @functools.cached_property
    def _integrals(self):
        if getattr(self, "_integrals_of", None) is None:
            raise AttributeError("the integrals need the grid: lines traced by Grid.trace have them")
        return self._integrals_of()

    @property
    def length(self):
        """(L,) float64, arc length of each line between its ends, Earth radii.

        The line through the seed traced again tightly in double precision in the same field
        (`Grid.line_integrals`), on first use."""
        return self._integrals["length"]

    @property
    def flux_tube_volume(self):
        """(L,) float64, the integral of ds/B between the footpoints of each closed line, Earth radii
        per nT (NaN for a line not closed), traced tightly as `length`."""
        return self._integrals["flux_tube_volume"]

    @property
    def values(self):
        """Grid variables along the lines: ``lines.values["v0"]`` is (P,) float32, the variable at
        every point (trilinear; NaN where the grid has no data), computed on first use."""
        if getattr(self, "_values_of", None) is None:
            raise AttributeError("the values need the grid: lines traced by Grid.trace have them")
        return self._values_of

    def __repr__(self):
        kinds = ", ".join(f"{int(np.count_nonzero(self.topology == t))} {t}" for t in TOPOLOGIES)
        return (f"<norvane.TracedLines: {len(self)} lines, {len(self.points)} points; {kinds}; "
                f"r0 {self.r0:g}, max_points {self.max_points}>")

    def to_text(self, path):
        """Write the lines as the norvane program's field-line file, with norvane-trace's writer.

        Parameters
        ----------
        path : str or os.PathLike
            The file; written under a temporary name beside it and put in place when complete.

        Returns
        -------
        str
            The path written. The bytes are those of ``norvane-trace --format text`` for the same
            trace (with the program's seeds and defaults, those of the norvane program).
        """
        return self._write(path, "text")[0]

    def to_csv(self, path):
        """Write the lines as norvane-trace's CSV tables, with its writer.

        Parameters
        ----------
        path : str or os.PathLike
            The points table (``line,point,x,y,z,bx,by,bz``); the lines table (one row per line:
            seed, points, type, point-limit flags, footpoint latitude and longitude in the grid's
            axes) goes beside it, ``lines.csv`` giving ``lines.lines.csv``. Both are written under
            temporary names and put in place when complete.

        Returns
        -------
        (str, str)
            The points table and the lines table written: the bytes of ``norvane-trace --format csv``
            for the same trace.
        """
        return tuple(self._write(path, "csv"))

    def to_netcdf(self, path, attrs=None):
        """Write the lines as norvane-trace's netCDF file, with its writer: the points as a ragged
        array of trajectories, the per-line table (seed, type, why each half ended, point-limit
        flags, footpoint coordinates, the equatorial crossing) and the grid's instant, frame, name,
        interpolation and internal model as global attributes (`metadata`; `attrs` adds or
        replaces some). Written under a temporary name and put in place when complete; returns
        the path. The same variables, to the bit, as ``norvane-trace -o lines.nc`` for the same
        trace."""
        return self._write(path, "netcdf", attrs)[0]

    def to_vtk(self, path, attrs=None):
        """Write the lines as norvane-trace's VTK XML PolyData file (.vtp), with its writer: one
        polyline a line, B as point data, the per-line table as cell data, `metadata` (and `attrs`)
        as field data. Returns the path."""
        return self._write(path, "vtk", attrs)[0]

    def _write(self, path, fmt, attrs=None):
        metadata = dict(self.metadata)
        metadata.update({str(k): str(v) for k, v in (attrs or {}).items()})
        def codes(names, table):
            lookup = {name: code for code, name in enumerate(table)}
            return np.array([lookup[str(v)] for v in np.asarray(names).ravel()], dtype=np.int8)
        nt = np.asarray(self.not_traced, dtype=np.int32)
        nt_seeds = (np.zeros((0, 3), dtype=np.float32) if self.not_traced_seeds is None
                    else np.ascontiguousarray(self.not_traced_seeds, dtype=np.float32).reshape(-1, 3))
        ends = np.stack([codes(self.reason_along, REASONS), codes(self.reason_against, REASONS)], axis=-1)
        # A seed not traced: its reason for each sense that was asked for, not_traced for the other.
        skipped = codes(self.not_traced_reason, REASONS)
        untraced = np.int8(REASONS.index("not_traced"))
        skipped_ends = np.stack([skipped if self.direction != "against" else np.full_like(skipped, untraced),
                                 skipped if self.direction != "along" else np.full_like(skipped, untraced)], axis=-1)
        return _norvane.write_lines(os.fspath(path), fmt,
                                    np.ascontiguousarray(self.points, dtype=np.float32).reshape(-1, 3),
                                    np.ascontiguousarray(self.field, dtype=np.float32).reshape(-1, 3),
                                    np.ascontiguousarray(self.has_field, dtype=np.uint8), self.counts,
                                    self.along_counts, self.seed_index,
                                    np.ascontiguousarray(self.seeds, dtype=np.float32).reshape(-1, 3),
                                    codes(self.topology, TOPOLOGIES), np.ascontiguousarray(ends, dtype=np.int8),
                                    np.ascontiguousarray(self.footpoints, dtype=np.float32),
                                    np.ascontiguousarray(self.footpoint_coords, dtype=np.float32),
                                    nt, np.ascontiguousarray(skipped_ends, dtype=np.int8), nt_seeds,
                                    bool(self.frame), list(metadata.items()),
                                    np.zeros(0, dtype=np.float32) if self.equator is None
                                    else np.ascontiguousarray(self.equator, dtype=np.float32))

    def footpoint_latlon(self):
        """Latitude and longitude (degrees, in the grid's axes) of the footpoints, (L, 2, 2) float32:
        for the start and the end of each line; NaN where that end is not at the sphere."""
        return self.footpoint_coords[..., :2]


def run_seeds():
    """The norvane program's 2190 seeds, (2190, 3) float32, in its sweep order: radius 2 to 20 Earth
    radii (slowest), azimuth 0 to 360 degrees every 5, height -0.5, 0, 0.5 (fastest)."""
    return _norvane.run_seeds()


def field_line_file_name(grid_path):
    """The name the program gives the field-line file of a grid file (without the directory):
    ``grid_Bxyz_160160160_p00_AKp.dat`` gives ``FL_BXY_160160160_p00_AKp.dat``."""
    return _norvane.field_line_file_name(os.fspath(grid_path))


def read_field_lines(path):
    """Read a field-line file of the norvane program into arrays.

    Parameters
    ----------
    path : str or os.PathLike
        A file of lines, each a count record ``(i6)`` followed by that many point records
        ``(3F10.4, 3f10.1)``: x, y, z, bx, by, bz.

    Returns
    -------
    FieldLines
        The points and the field as float32 (each the float nearest the printed decimal; a field of
        asterisks, a value too wide for it, reads as NaN) and the number of points of each line.

    Raises
    ------
    FileNotFoundError
        No such file.
    ValueError
        A record that is not what the format says, with the file and line number.
    """
    path = os.fspath(path)
    with open(path, "rb"):
        pass
    points, field, counts = _norvane.read_field_lines(path)
    return FieldLines(points, field, counts)


def write_field_lines(path, lines):
    """Write lines as a field-line file of the norvane program.

    Parameters
    ----------
    path : str or os.PathLike
        The file to write; it is written under a temporary name beside it and put in place when
        complete (an existing file is replaced only then).
    lines : FieldLines or TracedLines
        The lines: their `points`, `field` and `counts`. Each line is a count record ``(i6)`` and a
        point record ``(3F10.4, 3f10.1)`` per point, formatted as the program formats them (a value
        too wide for its field is written as asterisks).

    Returns
    -------
    int
        The number of lines written.

    Raises
    ------
    ValueError
        Arrays that do not match, or a file that cannot be created (its path and the reason).
    """
    points = np.ascontiguousarray(lines.points, dtype=np.float32).reshape(-1, 3)
    field = np.ascontiguousarray(lines.field, dtype=np.float32).reshape(-1, 3)
    counts = np.ascontiguousarray(lines.counts, dtype=np.int32)
    if field.shape != points.shape or counts.sum() != len(points) or (counts < 0).any():
        raise ValueError("points, field and counts do not match: "
                         f"{points.shape}, {field.shape}, counts summing to {int(counts.sum())}")
    return _norvane.write_field_lines(os.fspath(path), points, field, counts)


# The maps of a grid (norvane/maps.py).
from . import maps as _maps  # noqa: E402

Grid.open_closed_boundary = _maps.open_closed_boundary
Grid.footprints = _maps.footprints

# The integrals of lines and the invariants of particles (norvane/physics.py).
from . import physics as _physics  # noqa: E402

Grid.line_integrals = _physics.line_integrals
Grid.lstar = _physics.lstar
Grid.values_at = _physics.values_at
