#!/usr/bin/env python3
"""Checks viz4-inspect goesnc against the netCDF4 Python module.

Writes a few Cloud and Moisture Imagery look-alikes with netCDF4 (imager and Lambert grids, random
16-bit samples including the fill value, a radiance file), reads each back with netCDF4 without its
automatic scaling and compares what viz4-inspect prints: band, grid size, time (J2000 seconds rounded,
ISO 8601), projection, and minimum, maximum and mean of the samples taken as unsigned 16-bit values
times scale_factor plus add_offset.
Usage: goes_netcdf_oracle.py VIZ4_INSPECT WORKDIR
"""
import datetime
import json
import os
import subprocess
import sys

import numpy as np
from netCDF4 import Dataset

failures = []
rng = np.random.default_rng(20240517)


def write(path, band, t, nx, ny, scale, offset, data_name="CMI", lambert=False):
    with Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("y", ny)
        ds.createDimension("x", nx)
        ds.createDimension("band", 1)
        v = ds.createVariable(data_name, "i2", ("y", "x"))
        v.set_auto_maskandscale(False)
        v.scale_factor = np.float32(scale)
        v.add_offset = np.float32(offset)
        raw = rng.integers(0, 4096, size=(ny, nx), dtype=np.int16)
        raw[0, 0] = -1  # the fill value
        v[:] = raw
        tv = ds.createVariable("t", "f8")
        tv[...] = t
        for name, n, sf, ao in (("y", ny, -5.6e-5, 0.128212), ("x", nx, 5.6e-5, -0.101332)):
            c = ds.createVariable(name, "i2", (name,))
            c.set_auto_maskandscale(False)
            c.scale_factor = np.float32(sf)
            c.add_offset = np.float32(ao)
            c[:] = np.arange(n, dtype=np.int16)
        if lambert:
            p = ds.createVariable("lambert_projection", "i4")
            p.standard_parallel = np.float32(25.0)
            p.longitude_of_central_meridian = np.float32(-95.0)
            p.latitude_of_projection_origin = np.float32(25.0)
        else:
            p = ds.createVariable("goes_imager_projection", "i4")
            p.perspective_point_height = 35786023.0
            p.latitude_of_projection_origin = 0.0
            p.longitude_of_projection_origin = -75.0
        b = ds.createVariable("band_id", "i1", ("band",))
        b[:] = band


def expected(path, data_name="CMI"):
    with Dataset(path) as ds:
        v = ds.variables[data_name]
        v.set_auto_maskandscale(False)
        raw = np.asarray(v[:]).astype(np.int16).view(np.uint16).astype(np.float64)
        scale = float(np.float32(v.scale_factor))
        offset = float(np.float32(v.add_offset))
        t = float(ds.variables["t"][...])
        band = int(ds.variables["band_id"][0])
        ny, nx = raw.shape
        lambert = "lambert_projection" in ds.variables
    epoch = datetime.datetime(2000, 1, 1, 12, tzinfo=datetime.timezone.utc)
    time = (epoch + datetime.timedelta(seconds=round(t))).strftime("%Y-%m-%dT%H:%M:%SZ")
    return {
        "band": band, "x_dim": nx, "y_dim": ny, "time": time, "projection": "lambert" if lambert else "imager",
        "min": raw.min() * scale + offset, "max": raw.max() * scale + offset, "avg": raw.mean() * scale + offset,
    }


def main():
    inspect, work = sys.argv[1:3]
    os.makedirs(work, exist_ok=True)
    cases = [
        ("band13.nc", 13, 640000000.3, 57, 31, 0.0634, 89.62, False),
        ("band2.nc", 2, 0.0, 40, 22, 0.000244, 0.0, False),
        ("band7_lambert.nc", 7, 712345678.7, 25, 19, 0.0422, 197.3, True),
    ]
    files = []
    for name, band, t, nx, ny, scale, offset, lambert in cases:
        path = os.path.join(work, name)
        write(path, band, t, nx, ny, scale, offset, lambert=lambert)
        files.append(path)
    radiance = os.path.join(work, "radiance.nc")
    write(radiance, 13, 0.0, 5, 4, 0.04, -1.6, data_name="Rad")
    out = subprocess.run([inspect, "goesnc", *files, radiance], capture_output=True, text=True)
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    if len(lines) != len(files) + 1:
        print(out.stdout, out.stderr)
        return 1
    for path, got in zip(files, lines):
        want = expected(path)
        for key in ("band", "x_dim", "y_dim", "time", "projection"):
            if got.get(key) != want[key]:
                failures.append(f"{path} {key}: {got.get(key)} against {want[key]}")
        for key in ("min", "max", "avg"):
            if abs(got.get(key, float("nan")) - want[key]) > 1e-6 * max(1.0, abs(want[key])):
                failures.append(f"{path} {key}: {got.get(key)} against {want[key]}")
    if "Radiances" not in lines[-1].get("error", ""):
        failures.append(f"radiance file: {lines[-1]}")
    if out.returncode == 0:
        failures.append("the radiance file did not make the exit status non-zero")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
