"""Grids from netCDF files, xarray datasets and VTK files; field lines to xarray, netCDF and VTK.

The functions behind `Grid.open`, `Grid.from_xarray`, `Grid.from_vtk` and the `to_xarray`,
`to_netcdf` and `to_vtk` methods of the lines. xarray and VTK are imported only when used.
"""

import os

import numpy as np

from . import _checks

NETCDF_MAGIC = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF\r\n\x1a\n")


def is_netcdf(path):
    """Whether the file starts as a netCDF file (classic, 64-bit offset, or netCDF-4/HDF5)."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return False
    return any(head.startswith(m) for m in NETCDF_MAGIC)


def _cell_faces_grid(coords):
    """(lo, hi) of every axis when all three coordinates carry cell_faces and are the centres of that
    even division to the bit (the project's netCDF grids of the run's cube); else None."""
    ext = []
    for c in coords:
        faces = c.attrs.get("cell_faces")
        if faces is None or len(np.ravel(faces)) != 2:
            return None
        lo, hi = (np.float32(v) for v in np.ravel(faces))
        n = len(c)
        d = np.float32((hi - lo) / np.float32(n))
        centres = ((np.arange(n, dtype=np.float32) * d + lo) + d * np.float32(0.5)).astype(np.float32)
        if not np.array_equal(centres.view(np.uint32), np.asarray(c.values, dtype=np.float32).view(np.uint32)):
            return None
        ext += [float(lo), float(hi)]
    return tuple(ext)


def grid_from_xarray(cls, ds, bx="bx", by="by", bz="bz", x="x", y="y", z="z", time=None):
    """See `Grid.from_xarray`."""
    fields = []
    for name in (bx, by, bz):
        if name not in ds.variables:
            raise KeyError(f"the dataset has no field variable {name!r}")
        v = ds[name]
        extra = [d for d in v.dims if d not in (x, y, z)]
        if extra:
            if time is None and all(v.sizes[d] == 1 for d in extra):
                v = v.isel({d: 0 for d in extra})
            elif time is not None and len(extra) == 1:
                v = v.isel({extra[0]: time})
            else:
                raise ValueError(f"variable {name!r}: dimensions {v.dims}; give time= for a series along {extra}")
        if set(v.dims) != {x, y, z}:
            raise ValueError(f"variable {name!r}: dimensions {v.dims} are not the axes {x}, {y}, {z}")
        # The values as they are: from_arrays checks and converts them (no silent cast here).
        fields.append(np.asarray(v.transpose(x, y, z).values))

    def same_layout(name):
        v = ds[name]
        if time is not None and len(v.dims) == 4:
            v = v.isel({[d for d in v.dims if d not in (x, y, z)][0]: time})
        return np.asarray(v.transpose(x, y, z).values)

    for a in (x, y, z):
        # A dimension without a coordinate variable has no node positions: xarray's default index
        # 0..n-1 would make a grid of the wrong size silently.
        if a not in ds.variables:
            raise ValueError(f"the dataset has no coordinate variable {a!r} (the node coordinates along {a})")
    real = [_checks.real_array(f, name) for f, name in zip(fields, (bx, by, bz))]
    if "count" in ds.variables:
        count = same_layout("count")
        if count.dtype.kind == "f":
            # xarray decodes an integer variable with a fill value as floats: whole numbers within
            # 32 bits are those integers; anything else (0.5, NaN, 2**32) is refused, not cast.
            whole = np.isfinite(count) & (count == np.round(count)) & (np.abs(count) <= np.iinfo(np.int32).max)
            if not whole.all():
                first = tuple(int(i) for i in np.argwhere(~whole)[0])
                raise ValueError(f"count holds values that are not 32-bit integers (the first at node {first}: "
                                 f"{count[first]!r})")
            count = count.astype(np.int32)
    elif "mask" in ds.variables:
        mask = same_layout("mask")
        if mask.dtype.kind not in "biuf":
            raise TypeError(f"mask must hold numbers, not {mask.dtype}")
        count = (mask != 0).astype(np.int32)
    else:
        count = np.all([np.isfinite(f) for f in real], axis=0).astype(np.int32)
    v0 = same_layout("v0") if "v0" in ds.variables else None
    coords = [ds[a] for a in (x, y, z)]
    extent = _cell_faces_grid(coords)
    if extent is not None:
        grid = cls.from_arrays(*fields, count=count, extent=extent, v0=v0)
    else:
        grid = cls.from_arrays(*fields, count=count, v0=v0, x=coords[0].values, y=coords[1].values,
                               z=coords[2].values)
    grid._attributes = _dataset_attributes(ds, ds[bx], (x, y, z), time)
    return grid


GRID_ATTRIBUTES = ("frame", "instant", "internal_model", "dipole", "grid_name", "dta", "kp")


def _dataset_attributes(ds, field, axes, time):
    """The global attributes a netCDF grid file may hold, as text, and the instant of the grid's step
    from the time coordinate of the field's other dimension (datetime64, as xarray decodes it)."""
    out = {k: str(ds.attrs[k]) for k in GRID_ATTRIBUTES if k in ds.attrs and str(ds.attrs[k])}
    extra = [d for d in field.dims if d not in axes]
    if len(extra) == 1 and extra[0] in ds.coords:
        t = np.asarray(ds.coords[extra[0]].values)
        if np.issubdtype(t.dtype, np.datetime64) and t.ndim == 1 and len(t):
            step = t[0 if time is None else time]
            if not np.isnat(step):
                out["instant"] = str(step.astype("datetime64[s]"))
    return out


def grid_from_vtk(cls, path, field="B"):
    """See `Grid.from_vtk`."""
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    path = os.fspath(path)
    with open(path, "rb"):
        pass  # the usual OSError for a file that cannot be opened
    ext = os.path.splitext(path)[1].lower()
    readers = {".vti": vtk.vtkXMLImageDataReader, ".vtr": vtk.vtkXMLRectilinearGridReader}
    if ext in readers:
        reader = readers[ext]()
    elif ext == ".vtk":
        reader = vtk.vtkDataSetReader()
    else:
        raise ValueError(f"{path}: not a VTK image or rectilinear grid file (.vti, .vtr or legacy .vtk)")
    reader.SetFileName(path)
    reader.Update()
    data = reader.GetOutput()
    if isinstance(data, vtk.vtkImageData):
        nx, ny, nz = data.GetDimensions()
        ox, oy, oz = data.GetOrigin()
        sx, sy, sz = data.GetSpacing()
        axes = [(o + s * np.arange(n, dtype=np.float64)).astype(np.float32)
                for o, s, n in ((ox, sx, nx), (oy, sy, ny), (oz, sz, nz))]
    elif isinstance(data, vtk.vtkRectilinearGrid):
        nx, ny, nz = data.GetDimensions()
        axes = [vtk_to_numpy(c).astype(np.float32) for c in
                (data.GetXCoordinates(), data.GetYCoordinates(), data.GetZCoordinates())]
    else:
        raise ValueError(f"{path}: holds a {data.GetClassName() if data else 'nothing readable'}, "
                         "not an image or rectilinear grid")
    pd = data.GetPointData()

    def array(name):
        a = pd.GetArray(name)
        return None if a is None else vtk_to_numpy(a)

    b = array(field)
    if b is not None and b.ndim == 2 and b.shape[1] == 3:
        comps = [b[:, c] for c in range(3)]
    else:
        comps = [array(n) for n in ("bx", "by", "bz")]
        if any(c is None for c in comps):
            names = [pd.GetArrayName(i) for i in range(pd.GetNumberOfArrays())]
            raise ValueError(f"{path}: no point array {field!r} of 3 components nor bx, by, bz (arrays: {names})")
    # VTK's points run x fastest: (nz, ny, nx) in C order, turned to (nx, ny, nz).
    fields = [np.ascontiguousarray(np.asarray(c, dtype=np.float32).reshape(nz, ny, nx).transpose(2, 1, 0))
              for c in comps]
    count = array("count")
    count = (np.ascontiguousarray(count.reshape(nz, ny, nx).transpose(2, 1, 0)).astype(np.int32) if count is not None
             else np.all([np.isfinite(f) for f in fields], axis=0).astype(np.int32))
    return cls.from_arrays(*fields, count=count, x=axes[0], y=axes[1], z=axes[2])


def lines_to_xarray(lines, attrs=None):
    """See `FieldLines.to_xarray`."""
    import xarray as xr

    pts = np.asarray(lines.points, dtype=np.float32).reshape(-1, 3)
    b = np.asarray(lines.field, dtype=np.float32).reshape(-1, 3)
    data = {
        "x": ("obs", pts[:, 0], {"units": "R_E", "axis": "X"}),
        "y": ("obs", pts[:, 1], {"units": "R_E", "axis": "Y"}),
        "z": ("obs", pts[:, 2], {"units": "R_E", "axis": "Z"}),
        "bx": ("obs", b[:, 0], {"units": "nT"}),
        "by": ("obs", b[:, 1], {"units": "nT"}),
        "bz": ("obs", b[:, 2], {"units": "nT"}),
        "rowSize": ("trajectory", np.asarray(lines.counts, dtype=np.int32), {"sample_dimension": "obs"}),
    }
    if hasattr(lines, "has_field"):
        from . import TOPOLOGIES
        data["has_field"] = ("obs", np.asarray(lines.has_field, dtype=np.int8), {})
        data["seed"] = ("trajectory", np.asarray(lines.seed_index, dtype=np.int32), {"cf_role": "trajectory_id"})
        seeds = np.asarray(lines.seeds, dtype=np.float32).reshape(-1, 3)
        for c, n in enumerate("xyz"):
            data["seed_" + n] = ("trajectory", seeds[:, c], {"units": "R_E"})
        codes = np.array([TOPOLOGIES.index(t) for t in lines.topology], dtype=np.int32)
        data["type"] = ("trajectory", codes, {"flag_values": np.arange(4, dtype=np.int32),
                                              "flag_meanings": " ".join(TOPOLOGIES)})
        data["minus_counts"] = ("trajectory", np.asarray(lines.along_counts, dtype=np.int32), {})
        data["at_limit"] = ("trajectory", np.asarray(lines.at_limit, dtype=np.int8), {})
        ll = lines.footpoint_latlon().astype(np.float32)
        for e, end in enumerate(("along", "against")):
            data[f"foot_{end}_lat"] = ("trajectory", ll[:, e, 0], {"units": "degrees"})
            data[f"foot_{end}_lon"] = ("trajectory", ll[:, e, 1], {"units": "degrees"})
    ds = xr.Dataset({k: xr.Variable(d, v, a) for k, (d, v, a) in data.items() if k not in "xyz"},
                    coords={k: xr.Variable(*data[k]) for k in "xyz"})
    ds.attrs.update({"Conventions": "CF-1.8", "featureType": "trajectory", "title": "norvane field lines"})
    ds.attrs.update(attrs or {})
    return ds


def _replace_when_done(path, write):
    path = os.fspath(path)
    temp = f"{path}.part{os.getpid()}"
    try:
        write(temp)
        os.replace(temp, path)
    finally:
        if os.path.exists(temp):
            os.remove(temp)
    return path


def lines_to_netcdf(lines, path, attrs=None):
    """See `FieldLines.to_netcdf`."""
    ds = lines_to_xarray(lines, attrs)
    return _replace_when_done(path, lambda p: ds.to_netcdf(p, format="NETCDF4", engine="netcdf4"))


def lines_to_vtk(lines, path, attrs=None):
    """See `FieldLines.to_vtk`."""
    import vtk
    from vtk.util.numpy_support import numpy_to_vtk

    pts = np.ascontiguousarray(lines.points, dtype=np.float32).reshape(-1, 3)
    counts = np.asarray(lines.counts, dtype=np.int64)
    poly = vtk.vtkPolyData()
    points = vtk.vtkPoints()
    points.SetData(numpy_to_vtk(pts, deep=True))
    poly.SetPoints(points)
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
    cells = vtk.vtkCellArray()
    cells.SetData(numpy_to_vtk(offsets, deep=True, array_type=vtk.VTK_ID_TYPE),
                  numpy_to_vtk(np.arange(len(pts), dtype=np.int64), deep=True, array_type=vtk.VTK_ID_TYPE))
    poly.SetLines(cells)
    b = numpy_to_vtk(np.ascontiguousarray(lines.field, dtype=np.float32).reshape(-1, 3), deep=True)
    b.SetName("B")
    poly.GetPointData().SetVectors(b)
    if hasattr(lines, "topology"):
        from . import TOPOLOGIES
        t = numpy_to_vtk(np.array([TOPOLOGIES.index(s) for s in lines.topology], dtype=np.int32), deep=True)
        t.SetName("type")
        poly.GetCellData().AddArray(t)
        s = numpy_to_vtk(np.asarray(lines.seed_index, dtype=np.int32), deep=True)
        s.SetName("seed")
        poly.GetCellData().AddArray(s)
    for k, v in (attrs or {}).items():
        a = vtk.vtkStringArray()
        a.SetName(str(k))
        a.InsertNextValue(str(v))
        poly.GetFieldData().AddArray(a)

    def write(p):
        w = vtk.vtkXMLPolyDataWriter()
        w.SetFileName(p)
        w.SetInputData(poly)
        if w.Write() != 1:
            raise OSError(f"cannot write {path}")
    return _replace_when_done(path, write)
