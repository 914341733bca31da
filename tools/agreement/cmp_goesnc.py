"""GOES-R ABI netCDF files: viz4-inspect goesnc (the manual GOES-R import, through the decoder program
viz4-ncdecode) against python3-netcdf4's reading of the same file: the band, the grid's size, the image
time (the "t" variable, to the second), the projection and its numbers (the fixed grid's origin and the
perspective point's distance from the Earth's centre, semi_major_axis + perspective_point_height), the
x and y coordinates' scale and offset, the minimum, maximum and mean of the scaled data (fill and
samples outside valid_range left out), and the scaled values at the four corners and the middle.

The program keeps each sample as a 16-bit frame code over 0..2 (reflectance) or 0..5000 K, the lowest
data code 65: a value agrees when it lies within one code step of the file's, or the file's lies below
the lowest code and the program's is that code."""
import datetime

import netCDF4
import numpy

from common import Result, close, inspect_json

LOWEST_CODE = 65


def span_of(band):
    return 2.0 if band < 7 else 5000.0


def data_variable(ds):
    for name in ("CMI", "Rad", "Sectorized_CMI"):
        if name in ds.variables:
            return ds.variables[name]
    return None


def theirs_of(path):
    with netCDF4.Dataset(path) as ds:
        var = data_variable(ds)
        if var is None or var.ndim != 2:
            raise ValueError("no two-dimensional CMI or Rad variable")
        var.set_auto_maskandscale(True)
        data = var[:]
        out = {"name": var.name, "y_dim": int(data.shape[0]), "x_dim": int(data.shape[1])}
        out["band"] = int(ds.variables["band_id"][:].ravel()[0]) if "band_id" in ds.variables else None
        t = ds.variables["t"]
        when = netCDF4.num2date(float(t[:].ravel()[0]), t.units, only_use_cftime_datetimes=False,
                                only_use_python_datetimes=True)
        when = (when + datetime.timedelta(microseconds=500000)).replace(microsecond=0)
        out["time"] = when.strftime("%Y-%m-%dT%H:%M:%SZ")
        proj = ds.variables[var.grid_mapping]
        out["projection"] = "lambert" if proj.grid_mapping_name == "lambert_conformal_conic" else "imager"
        out["lat_origin"] = float(proj.latitude_of_projection_origin)
        if out["projection"] == "imager":
            out["lon_origin"] = float(proj.longitude_of_projection_origin)
            out["perspective_km"] = (float(proj.semi_major_axis) + float(proj.perspective_point_height)) / 1000.0
        else:
            out["lon_origin"] = float(proj.longitude_of_central_meridian)
            out["standard_parallel"] = float(proj.standard_parallel)
        for axis in ("x", "y"):
            out[f"{axis}_scale"] = float(ds.variables[axis].scale_factor)
            out[f"{axis}_offset"] = float(ds.variables[axis].add_offset)
        valid = data.compressed()
        out["min"] = float(valid.min()) if valid.size else None
        out["max"] = float(valid.max()) if valid.size else None
        out["avg"] = float(valid.astype("float64").mean()) if valid.size else None
        out["data"] = data
    return out


def sample_agrees(ours, theirs, band):
    if theirs is None or ours is None:
        return ours is None and theirs is None
    step = span_of(band) / 65535.0
    lowest = LOWEST_CODE * step
    if theirs < lowest:
        return abs(ours - lowest) <= step / 2 + 1e-9
    return abs(ours - min(theirs, span_of(band))) <= step / 2 + 1e-7


def compare(path, tools):
    r = Result(path)
    try:
        theirs = theirs_of(path)
        r.other_read()
        r.reached.add(f"{theirs['name']} band {theirs['band']}")
    except Exception as e:
        theirs = None
        r.other_failed(f"python3-netcdf4: {e}")
    ours = inspect_json(tools, "goesnc", path, r)
    if ours is not None and "error" in ours:
        r.ours_failed(ours["error"] + ("" if theirs is None else f" (the file holds {theirs['name']})"))
    if r.failure:
        return r
    for key in ("band", "x_dim", "y_dim", "time", "projection"):
        r.check(key, ours.get(key), theirs[key])
    numbers = ["lat_origin", "lon_origin", "x_scale", "x_offset", "y_scale", "y_offset"]
    numbers += ["perspective_km"] if theirs["projection"] == "imager" else ["standard_parallel"]
    for key in numbers:
        r.check(key, ours.get(key), theirs[key], tol=lambda a, b: close(a, b, rel=1e-6, abs_=1e-9))
    # The statistics come from the raw codes times the file's float scale: float precision.
    for key in ("min", "max", "avg"):
        r.check(key, ours.get(key), theirs[key], tol=lambda a, b: close(a, b, rel=2e-6, abs_=1e-7))
    data = theirs["data"]
    for row, col, value in ours.get("samples", []):
        cell = data[row, col]
        other_value = None if numpy.ma.is_masked(cell) else float(cell)
        r.check(f"sample row {row} column {col}", value, other_value,
                tol=lambda a, b: sample_agrees(a, b, theirs["band"]),
                note=f"one frame code is {span_of(theirs['band']) / 65535.0:.3g}")
    return r
