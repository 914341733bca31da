#!/usr/bin/env python3
"""Compares our degrib program with ecCodes' own command-line tools on real GRIB files.

For every file: the inventory's message offsets equal grib_ls's; every decoded value equals
grib_get_data's after the unit conversion and with row 0 the southernmost row; the metadata
keys equal grib_ls's grid keys; probe positions at cell centres equal grib_get_data's
coordinates. Usage: degrib_oracle.py DEGRIB WORKDIR GRIBFILE...
"""
import math
import os
import struct
import subprocess
import sys

# Units the program expects of the decoder: (discipline, category, number) -> conversion.
K_TO_F = {(0, 0, n) for n in (0, 1, 2, 3, 4, 5, 6, 12, 13, 15, 17, 21)}
KGM2_TO_IN = {(0, 1, 8), (0, 1, 9), (0, 1, 10)}
M_TO_IN = {(0, 1, 11), (0, 1, 29)}
MS_TO_KT = {(0, 2, 1), (0, 2, 22)}
M_TO_FT = {(10, 0, 3), (10, 0, 5), (10, 0, 8)}
M_TO_MI = {(0, 19, 0)}

# GRIB1 parameters of the WMO and NCEP tables (versions 1 to 3): indicator -> conversion.
GRIB1_CONVERSIONS = {11: "F", 12: "F", 13: "F", 15: "F", 16: "F", 17: "F", 61: "in", 62: "in", 63: "in",
                     66: "snow", 32: "kt", 180: "kt", 100: "ft", 20: "mi"}

GRID_KEYS = [
    "offset", "editionNumber", "table2Version", "indicatorOfParameter", "discipline", "parameterCategory", "parameterNumber", "productDefinitionTemplateNumber",
    "Ni", "Nj", "iScansNegatively", "jScansPositively", "jPointsAreConsecutive", "gridType",
    "latitudeOfFirstGridPointInDegrees", "longitudeOfFirstGridPointInDegrees",
    "latitudeOfLastGridPointInDegrees", "longitudeOfLastGridPointInDegrees",
    "iDirectionIncrementInDegrees", "jDirectionIncrementInDegrees", "DxInMetres", "DyInMetres",
    "scanningMode", "validityDate", "validityTime", "dataDate", "dataTime",
]

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def run(args, check=True):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args, r.stderr.decode(errors="replace")))
    return r.stdout


def grib_ls(path):
    keys = [k + ":i" if k == "offset" else k for k in GRID_KEYS]
    out = run(["grib_ls", "-j", "-F", "%.10g", "-p", ",".join(keys), path]).decode()
    import json
    messages = json.loads(out)["messages"]
    rows = []
    for m in messages:
        row = {}
        for k in GRID_KEYS:
            v = m.get(k)
            row[k] = v
        rows.append(row)
    return rows


def grib_get_data(path):
    """Per field: list of (lat, lon, value); lat/lon None when ecCodes gives no geography."""
    text = run(["grib_get_data", "-m", "9999", "-F", "%.12e", path]).decode()
    fields, cur = [], None
    for line in text.splitlines():
        parts = line.split()
        if not parts:
            continue
        if parts[0] in ("Latitude", "Value"):
            cur = []
            fields.append(cur)
            continue
        if len(parts) == 3:
            cur.append((float(parts[0]), float(parts[1]), float(parts[2])))
        else:
            cur.append((None, None, float(parts[0])))
    return fields


def to_int(v, default=0):
    try:
        return int(v)
    except (TypeError, ValueError):
        return default


def convert(key, pdt, v):
    if v == 9999:
        return 9999.0
    if pdt in (5, 9):
        return v
    if key[0] == "grib1":
        kind = GRIB1_CONVERSIONS.get(key[2]) if 1 <= key[1] <= 3 else None
        return {None: v, "F": (v - 273.15) * 1.8 + 32.0, "in": v / 25.4, "snow": v / 0.0254,
                "kt": v * 3600.0 / 1852.0, "ft": v / 0.3048, "mi": v / 1609.344}[kind]
    if key in K_TO_F:
        return (v - 273.15) * 1.8 + 32.0
    if key in KGM2_TO_IN:
        return v / 25.4
    if key in M_TO_IN:
        return v / 0.0254
    if key in MS_TO_KT:
        return v * 3600.0 / 1852.0
    if key in M_TO_FT:
        return v / 0.3048
    if key in M_TO_MI:
        return v / 1609.344
    return v


_orders = {}


def output_order(meta):
    """For every encoded point (in grib_get_data's order), its row-major south-first position."""
    nx, ny = to_int(meta["Ni"]), to_int(meta["Nj"])
    mode = to_int(meta["scanningMode"])
    ineg = to_int(meta["iScansNegatively"], (mode >> 7) & 1)
    jpos = to_int(meta["jScansPositively"], (mode >> 6) & 1)
    jcons = to_int(meta["jPointsAreConsecutive"], (mode >> 5) & 1)
    key = (nx, ny, ineg, jpos, jcons)
    if key not in _orders:
        order = []
        for k in range(nx * ny):
            if jcons:
                ii, jj = k // ny, k % ny
            else:
                jj, ii = k // nx, k % nx
            i = nx - 1 - ii if ineg else ii
            j = jj if jpos else ny - 1 - jj
            order.append(j * nx + i)
        _orders[key] = order
    return _orders[key]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def read_floats(path):
    data = open(path, "rb").read()
    return struct.unpack("<%df" % (len(data) // 4), data)


def parse_meta(path):
    keys = {}
    for line in open(path):
        items = line.rstrip("\r\n").split("|")
        if len(items) > 2:
            keys[items[1]] = items[2]
    return keys


def number_before_paren(text):
    return float(text.split("(")[0])


def check_file(degrib, work, path):
    name = os.path.basename(path)
    meta = grib_ls(path)
    data = grib_get_data(path)
    if len(meta) != len(data):
        fail("%s: grib_ls lists %d fields, grib_get_data %d" % (name, len(meta), len(data)))
        return

    # Inventory: one CR LF line per field, message offsets as grib_ls gives them.
    inv = run([degrib, path, "-I"]).decode()
    lines = inv.split("\r\n")
    if not lines[0].startswith("MsgNum, Byte, GRIB-Version"):
        fail("%s: inventory header %r" % (name, lines[0]))
    body = [l for l in lines[1:] if l]
    if "\n" in "".join(body):
        fail("%s: inventory lines not ended by CR LF" % name)
    if len(body) != len(meta):
        fail("%s: inventory has %d lines, grib_ls %d fields" % (name, len(body), len(meta)))
    for k, (line, m) in enumerate(zip(body, meta)):
        items = line.split(", ")
        if int(items[1]) != to_int(m["offset"]):
            fail("%s field %d: offset %s, grib_ls %s" % (name, k, items[1], m["offset"]))
        # Valid time (field 7) equals ecCodes' validity date and time.
        vd, vt = to_int(m["validityDate"]), to_int(m["validityTime"])
        expect = "%02d/%02d/%04d %02d:%02d" % (vd // 100 % 100, vd % 100, vd // 10000, vt // 100, vt % 100)
        if items[6] != expect:
            fail("%s field %d: valid time %s, grib_ls %s" % (name, k, items[6], expect))

    # Decoded grids of every message, in file order.
    dat = os.path.join(work, name + ".dat")
    ind = os.path.join(work, name + ".ind")
    out = run([degrib, path, "-Data", "-out", dat, "-Index", ind, "-msg", "all"]).decode()
    if "ERROR" in out:
        fail("%s: decode printed %s" % (name, out.strip()))
        return
    values = read_floats(dat)
    os.remove(dat)
    os.remove(ind)
    offset = 0
    mismatches = 0
    for k, (m, points) in enumerate(zip(meta, data)):
        nx, ny = to_int(m["Ni"]), to_int(m["Nj"])
        n = nx * ny
        if len(points) != n:
            fail("%s field %d: grib_get_data gives %d points for %dx%d" % (name, k, len(points), nx, ny))
            return
        if to_int(m["editionNumber"]) == 1:
            key = ("grib1", to_int(m["table2Version"]), to_int(m["indicatorOfParameter"]))
        else:
            key = (to_int(m["discipline"]), to_int(m["parameterCategory"]), to_int(m["parameterNumber"]))
        pdt = to_int(m["productDefinitionTemplateNumber"])
        grid = values[offset:offset + n]
        if len(grid) != n:
            fail("%s field %d: decoded file too short" % (name, k))
            return
        order = output_order(m)
        for e, (lat, lon, v) in enumerate(points):
            expect = f32(convert(key, pdt, v))
            got = grid[order[e]]
            if not (abs(got - expect) <= 1e-6 * max(1.0, abs(expect))):
                mismatches += 1
                if mismatches < 5:
                    fail("%s field %d point %d: %r, grib_get_data %r -> %r" % (name, k, e, got, v, expect))
        # Row 0 is the southern edge and rows run west to east, by ecCodes' own geography.
        if points[0][0] is not None and ny > 1 and nx > 1:
            lat_of = {}
            for e, (lat, lon, v) in enumerate(points):
                lat_of[order[e]] = (lat, lon)
            if lat_of[0] == lat_of[nx * ny - 1]:
                pass  # a degenerate sample grid (no spacing) has no orientation to check
            elif lat_of[0][0] >= lat_of[(ny - 1) * nx][0]:
                fail("%s field %d: row 0 is not south of the last row" % (name, k))
            dlon = (lat_of[nx - 1][1] - lat_of[0][1]) % 360.0
            if lat_of[0] != lat_of[nx * ny - 1] and not (0 < dlon < 360):
                fail("%s field %d: rows do not run west to east" % (name, k))
        offset += n
    if offset != len(values):
        fail("%s: decoded file holds %d values, expected %d" % (name, len(values), offset))

    # Metadata of message 1.
    metafile = os.path.join(work, name + ".meta")
    out = run([degrib, path, "-C", "-msg", "1", "-Met", "-Interp", "1", "-out", metafile]).decode()
    if "ERROR" in out:
        fail("%s: metadata printed %s" % (name, out.strip()))
        return
    keys = parse_meta(metafile)
    os.remove(metafile)
    m = meta[0]
    nx, ny = to_int(m["Ni"]), to_int(m["Nj"])
    if int(keys[" Nx (Number of points on parallel) "]) != nx or int(keys[" Ny (Number of points on meridian) "]) != ny:
        fail("%s: metadata size differs from grib_ls" % name)
    ptype = keys[" Projection Type "].strip()
    lat1, lon1 = float(keys[" Lat1 "]), float(keys[" Lon1 "])
    if m["gridType"] == "regular_ll":
        if ptype != "0 (Latitude/Longitude)":
            fail("%s: projection %s" % (name, ptype))
        la = [float(m["latitudeOfFirstGridPointInDegrees"]), float(m["latitudeOfLastGridPointInDegrees"])]
        if abs(lat1 - max(la)) > 1e-5 or abs(float(keys[" Lat2 "]) - min(la)) > 1e-5:
            fail("%s: metadata corners %s/%s, grib_ls %s" % (name, lat1, keys[" Lat2 "], la))
        if abs(number_before_paren(keys[" Dx "]) - float(m["iDirectionIncrementInDegrees"])) > 1e-6:
            fail("%s: Dx %s, grib_ls %s" % (name, keys[" Dx "], m["iDirectionIncrementInDegrees"]))
    elif m["gridType"] == "lambert":
        if ptype != "30 (Lambert Conformal)" or "(m)" not in keys[" Dx "]:
            fail("%s: projection %s, Dx %s" % (name, ptype, keys[" Dx "]))
        if abs(lat1 - float(m["latitudeOfFirstGridPointInDegrees"])) > 1e-5 or \
           abs(lon1 - float(m["longitudeOfFirstGridPointInDegrees"])) > 1e-5:
            fail("%s: Lat1/Lon1 %s %s" % (name, lat1, lon1))
        if abs(number_before_paren(keys[" Dx "]) - float(m["DxInMetres"])) > 1e-3 * float(m["DxInMetres"]):
            fail("%s: Dx %s, grib_ls %s" % (name, keys[" Dx "], m["DxInMetres"]))
    elif m["gridType"] == "mercator":
        if ptype != "10 (Mercator)":
            fail("%s: projection %s" % (name, ptype))
    # Field minimum and maximum are those of the decoded first grid.
    grid = read_first_grid(degrib, path, work, nx * ny)
    present = [v for v in grid if v != 9999.0]
    if present:
        if abs(float(keys[" Field minimum value "]) - min(present)) > 1e-3 * max(1, abs(min(present))) or \
           abs(float(keys[" Field maximum value "]) - max(present)) > 1e-3 * max(1, abs(max(present))):
            fail("%s: field range %s..%s, decoded %s..%s" % (name, keys[" Field minimum value "],
                                                            keys[" Field maximum value "], min(present), max(present)))

    # Probe at cell centres: positions i + 0.5, j + 0.5 give the grid points' own coordinates.
    points = data[0]
    if points[0][0] is None:
        print("ok: %s (%d fields, no ecCodes geography to compare probes with)" % (name, len(meta)))
        return
    by_output = {}
    m = meta[0]
    nx, ny = to_int(m["Ni"]), to_int(m["Nj"])
    order = output_order(m)
    if to_int(m["editionNumber"]) == 1:
        key = ("grib1", to_int(m["table2Version"]), to_int(m["indicatorOfParameter"]))
    else:
        key = (to_int(m["discipline"]), to_int(m["parameterCategory"]), to_int(m["parameterNumber"]))
    pdt = to_int(m["productDefinitionTemplateNumber"])
    for e, (lat, lon, v) in enumerate(points):
        by_output[order[e]] = (lat, lon, f32(convert(key, pdt, v)))
    step_i = max(1, nx // 23)
    step_j = max(1, ny // 19)
    cells = [(i, j) for j in list(range(0, ny, step_j)) + [ny - 1] for i in list(range(0, nx, step_i)) + [nx - 1]]
    pf = os.path.join(work, name + ".pf")
    with open(pf, "w") as f:
        for k, (i, j) in enumerate(cells):
            f.write("%d,%.4f,%.4f\n" % (k, j + 0.5, i + 0.5))
    prb = os.path.join(work, name + ".prb")
    out = run([degrib, path, "-out", prb, "-P", "-msg", "1", "-pntFile", pf, "-Interp", "bilinear", "-nLabel",
               "-cells", "true", "-pntStyle", "1"]).decode()
    if "ERROR" in out:
        fail("%s: probe printed %s" % (name, out.strip()))
        return
    lines = open(prb).read().splitlines()[1:]
    os.remove(prb)
    os.remove(pf)
    if len(lines) != len(cells):
        fail("%s: probe gave %d lines for %d points" % (name, len(lines), len(cells)))
        return
    for line, (i, j) in zip(lines, cells):
        items = line.split(",")
        lat = float(items[2])
        lon = float(items[3][:-1] + "0")
        elat, elon, evalue = by_output[j * nx + i]
        dlon = (lon - elon + 180.0) % 360.0 - 180.0
        if abs(lat - elat) > 1.5e-3 or abs(dlon) > 1.5e-3:
            fail("%s: probe cell (%d,%d) at %.5f,%.5f, grib_get_data %.3f,%.3f" % (name, i, j, lat, lon, elat, elon))
            break
        # At a cell centre the probe gives the grid point's own value (printed to four decimals).
        value = float(items[-1])
        if abs(value - evalue) > 1e-4 + 1e-6 * abs(evalue):
            fail("%s: probe cell (%d,%d) value %r, grib_get_data %r" % (name, i, j, value, evalue))
            break
    print("ok: %s (%d fields)" % (name, len(meta)))


def read_first_grid(degrib, path, work, n):
    dat = os.path.join(work, "first.dat")
    run([degrib, path, "-Data", "-out", dat, "-Index", dat + ".ind", "-msg", "1"])
    grid = read_floats(dat)[:n]
    os.remove(dat)
    os.remove(dat + ".ind")
    return grid


def main():
    degrib, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    for path in sys.argv[3:]:
        try:
            check_file(degrib, work, path)
        except Exception as e:  # a crash of one file is a failure, the others still run
            fail("%s: %s" % (path, e))
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
