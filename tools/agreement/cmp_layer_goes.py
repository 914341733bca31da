"""GOES-R ABI imports as the GOES layer shows them: viz4-inspect goesprobe (the file picked in the GOES-R
loader window and loaded by its Load button, drawn by the renderer with the probe on, the probe read at
each place, and the legend) against python3-netcdf4's reading of the same file at the same places.

Places lie at sample centres, placed on the Earth by the ABI fixed grid's navigation (GOES-R PUG vol. 3,
5.1.2.8.1: the scan angles x and y, the perspective point's height and the GRS80 radii the file's
projection variable gives): the image's corners and middle, samples the file marks as fill, the highest
and lowest values, and a spread of others. The value a user reads is the file's own: the reflectance
factor (CMI, or a visible or near-infrared band's radiance times its kappa0) or the brightness
temperature in kelvin (CMI, or an infrared radiance through the file's Planck constants). The probe's
value is compared within its printed digits (a thousandth of reflectance, a tenth of a kelvin) and a step
of the probe's encoding (the frame's values over 2,045 steps), anywhere
between the sample and the samples next to it (the frame is drawn with linear filtering); a fill sample
shows nothing."""
import math
import threading

import layer_common
from common import Result


def navigate(proj, x, y):
    """Latitude and longitude of the scan angles (radians); None off the Earth."""
    req, rpol = float(proj.semi_major_axis), float(proj.semi_minor_axis)
    h = float(proj.perspective_point_height) + req
    lon0 = math.radians(float(proj.longitude_of_projection_origin))
    a = math.sin(x) ** 2 + math.cos(x) ** 2 * (math.cos(y) ** 2 + (req * req) / (rpol * rpol) * math.sin(y) ** 2)
    b = -2 * h * math.cos(x) * math.cos(y)
    c = h * h - req * req
    disc = b * b - 4 * a * c
    if disc < 0:
        return None
    rs = (-b - math.sqrt(disc)) / (2 * a)
    sx, sy, sz = rs * math.cos(x) * math.cos(y), -rs * math.sin(x), rs * math.cos(x) * math.sin(y)
    lat = math.atan((req * req) / (rpol * rpol) * sz / math.sqrt((h - sx) ** 2 + sy * sy))
    lon = lon0 - math.atan(sy / (h - sx))
    return math.degrees(lat), (math.degrees(lon) + 540) % 360 - 180


def theirs_of(path):
    import netCDF4
    ds = netCDF4.Dataset(path)
    var = next((ds.variables[n] for n in ("CMI", "Rad") if n in ds.variables), None)
    if var is None or var.ndim != 2:
        ds.close()
        return None
    var.set_auto_maskandscale(True)
    data = var[:]
    band = int(ds.variables["band_id"][:].ravel()[0])
    proj = ds.variables[var.grid_mapping]
    xs, ys = ds.variables["x"][:], ds.variables["y"][:]
    if var.name == "CMI":
        convert, unit = (lambda v: v), ("reflectance" if band < 7 else "K")
    elif band < 7:
        k0 = float(ds.variables["kappa0"][:])
        convert, unit = (lambda v: v * k0), "reflectance"
    else:
        fk1, fk2 = float(ds.variables["planck_fk1"][:]), float(ds.variables["planck_fk2"][:])
        bc1, bc2 = float(ds.variables["planck_bc1"][:]), float(ds.variables["planck_bc2"][:])
        convert, unit = (lambda v: (fk2 / math.log(fk1 / v + 1) - bc1) / bc2 if v > 0 else None), "K"
    valid = data.compressed()
    span = (convert(float(valid.max())) - convert(float(valid.min()))) if valid.size else 0
    out = {"data": data, "band": band, "proj": proj, "x": xs, "y": ys, "convert": convert, "unit": unit, "ds": ds,
           "span": span or 0}
    return out


def value_at(t, row, col):
    import numpy
    rows, cols = t["data"].shape
    if not (0 <= row < rows and 0 <= col < cols):
        return "outside"
    cell = t["data"][row, col]
    return None if numpy.ma.is_masked(cell) else t["convert"](float(cell))


def places_of(t, path):
    rows, cols = t["data"].shape
    out = [(0, 0, "first sample"), (0, cols - 1, "end of the first row"), (rows - 1, 0, "start of the last row"),
           (rows - 1, cols - 1, "last sample"), (rows // 2, cols // 2, "middle")]
    import numpy
    mask = numpy.ma.getmaskarray(t["data"])
    rnd = layer_common.seeded(path)
    cells = [(rnd.randrange(rows), rnd.randrange(cols)) for _ in range(4000)]
    fill = [c for c in cells if mask[c]]
    data = [c for c in cells if not mask[c]]
    out += [(r, c, "fill sample") for r, c in fill[:3]]
    out += [(r, c, "spread") for r, c in data[:10]]
    if data:
        hi = max(data, key=lambda c: t["data"][c])
        lo = min(data, key=lambda c: t["data"][c])
        out += [(hi[0], hi[1], "highest value met"), (lo[0], lo[1], "lowest value met")]
    return out


NETCDF = threading.Lock()


def compare(path, tools):
    if not (".nc@" in path or path.endswith(".nc")) or "ABI" not in path:
        return None
    r = Result(path)
    try:
        with NETCDF:  # the netCDF library reads one file at a time in a process (the run's workers are threads)
            t = theirs_of(path)
    except Exception as e:
        r.other_failed(f"python3-netcdf4: {e}")
        return r
    if t is None:
        return None
    picks, places = [], []
    for row, col, why in places_of(t, path):
        where = navigate(t["proj"], float(t["x"][col]), float(t["y"][row]))
        if where is not None:
            picks.append((row, col, why))
            places.append(where)
    ours = layer_common.run_places(tools, "goesprobe", path, places, r)
    t["ds"].close()
    if ours is None:
        return r
    if ours.get("frames", 0) == 0:
        r.disagree("frames", 0, 1, "the loader window loaded no frame of the file")
        return r
    # the printed digits, and a step of the probe's 11-bit encoding over the frame's values
    tol = (0.0005 if t["unit"] == "reflectance" else 0.05) + t["span"] / 2045 * 0.51
    for (row, col, why), got in zip(picks, ours["places"]):
        tag = f"row {row} column {col} ({why})"
        want = value_at(t, row, col)
        _, number, text = layer_common.parse_probe(got["probe"])
        if want is None:
            r.check(tag + ("" if got["probe"] is None else " [value at a fill sample]"), got["probe"], None)
            continue
        if number is None:
            r.disagree(tag + " [no value where the file has one]", got["probe"], round(want, 4))
            continue
        near = [value_at(t, row + a, col + b) for a in (-1, 0, 1) for b in (-1, 0, 1)]
        near = [v for v in near if isinstance(v, float)]
        lo, hi = min(near + [want]), max(near + [want])
        unit_ok = (t["unit"] == "K") == (layer_common.unit_key(text) == "k")
        # a reflectance shown in percent, as its legend reads, is the factor times 100
        if t["unit"] == "reflectance" and text.rstrip().endswith("%"):
            number /= 100.0
        ok = unit_ok and lo - tol <= number <= hi + tol
        r.check(tag + ("" if ok else " [value]" if unit_ok else " [unit]"), got["probe"], round(want, 4),
                tol=lambda a, b, ok=ok: ok, note=f"samples around {lo:.4g}..{hi:.4g} {t['unit']}")
    return r
