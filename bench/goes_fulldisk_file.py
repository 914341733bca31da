#!/usr/bin/python3
"""Writes a GOES-R ABI Cloud and Moisture Imagery file at the size of a 0.5 km full disk (band 2,
21696 x 21696 samples) in the layout of the real Mesoscale file the import tests read: netCDF-4,
`CMI` int16 with `_Unsigned` "true", chunks of 250 x 250, zlib level 1 without shuffle, the same
attributes and the same small variables. No full-disk file of the real size is stored anywhere this
project can fetch from; this is the real file's layout at the real size.

Samples inside the Earth's disk repeat the real file's own 1000 x 1000 samples; outside it they are
the file's _FillValue (-1), as in space on a real full disk. x and y are the 0.5 km full-disk scan
angles of the GOES-R Product User's Guide (scale 14 microradians, offsets -/+0.151865 rad).

    goes_fulldisk_file.py SOURCE.nc OUTPUT.nc
"""
import sys

import netCDF4
import numpy as np

SIDE = 21696
SCALE = 1.4e-05
OFFSET = 0.151865
# The Earth's limb seen from the imager's distance, as scan angles (equatorial and polar radius).
LIMB_X = np.arcsin(6378.137 / 42164.16)
LIMB_Y = np.arcsin(6356.7523 / 42164.16)


def main(source_path, output_path):
    src = netCDF4.Dataset(source_path)
    src.set_auto_maskandscale(False)
    out = netCDF4.Dataset(output_path, "w", format="NETCDF4")
    out.setncatts({a: src.getncattr(a) for a in src.ncattrs()})
    for name, dim in src.dimensions.items():
        out.createDimension(name, SIDE if name in ("x", "y") else len(dim))
    tile = src["CMI"][:]
    for name, var in src.variables.items():
        if name in ("DQF",):
            continue  # the import reads no quality flags
        attrs = {a: var.getncattr(a) for a in var.ncattrs() if a != "_FillValue"}
        fill = var.getncattr("_FillValue") if "_FillValue" in var.ncattrs() else None
        if name == "CMI":
            chunks = var.chunking()
            filters = var.filters()
            v = out.createVariable(name, var.dtype, var.dimensions, zlib=filters["zlib"],
                                   complevel=filters["complevel"], shuffle=filters["shuffle"],
                                   chunksizes=chunks, fill_value=fill)
            v.set_auto_maskandscale(False)
            v.setncatts(attrs)
            angles = np.arange(SIDE, dtype=np.float64) * SCALE
            x = -OFFSET + angles
            # Row blocks of the chunk height: the whole grid is never held twice.
            block = chunks[0] * 8
            for top in range(0, SIDE, block):
                rows = min(block, SIDE - top)
                y = (OFFSET - angles[top:top + rows])[:, None]
                inside = (x[None, :] / LIMB_X) ** 2 + (y / LIMB_Y) ** 2 < 1.0
                r = np.arange(top, top + rows) % tile.shape[0]
                c = np.arange(SIDE) % tile.shape[1]
                data = tile[np.ix_(r, c)]
                v[top:top + rows, :] = np.where(inside, data, np.int16(fill))
            continue
        if name in ("x", "y"):
            v = out.createVariable(name, var.dtype, var.dimensions, fill_value=fill)
            v.set_auto_maskandscale(False)
            attrs["scale_factor"] = np.float32(SCALE if name == "x" else -SCALE)
            attrs["add_offset"] = np.float32(-OFFSET if name == "x" else OFFSET)
            v.setncatts(attrs)
            v[:] = np.arange(SIDE, dtype=np.int16)
            continue
        v = out.createVariable(name, var.dtype, var.dimensions, fill_value=fill)
        v.set_auto_maskandscale(False)
        v.setncatts(attrs)
        if var.shape == () or var.size > 0:
            v[...] = var[...]
        if name == "band_id":
            v[...] = 2  # the 0.5 km band
    out.close()
    src.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
