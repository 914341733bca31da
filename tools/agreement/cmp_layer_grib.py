"""Model fields as the model fill shows them: viz4-inspect modelprobe (each GRIB file chosen as the Custom
GRIB model's file, each Custom GRIB product it holds selected as the fill, fetched out of the file and
loaded as the model download does, drawn by the renderer with the probe on, the probe read at each place,
and the legend) against ecCodes (grib_get_data and grib_ls of libeccodes-tools) at the same places.

The message compared is the one of the product's field (by ecCodes' own short name, level type and level)
valid at the time of the grid the program loaded; a wind product's fill is the speed of its two
components. Places lie on grid points: the grid's four corners and its middle, the seam between the
last and first columns of a grid that wraps the globe, the poles where the grid reaches them, points
the message marks missing, its highest and lowest values, and a spread of others. The probe's value is
compared with the point's value in the product's unit (kelvin to Fahrenheit, metres a second to knots,
kilograms a square metre to inches): within the 16-bit probe's step over the legend's range, anywhere
between the nine nearest points with the fill's smoothing (on by default), the seam between its two
columns. A missing point shows nothing; a value beyond the legend's range shows that value."""
import json
import math
import subprocess

import layer_common
from common import Result

# The product's inventory text and the ecCodes messages that are that field: short names, with the
# level type and level where the short name alone does not say them.
FIELDS = [
    ("TMP:2 m above ground", [("2t", None, None), ("t", "heightAboveGround", 2)]),
    ("DPT:2 m above ground", [("2d", None, None), ("dpt", "heightAboveGround", 2)]),
    ("RH:2 m above ground", [("2r", None, None), ("r", "heightAboveGround", 2)]),
    ("UGRD:10 m above ground", [("10u", None, None), ("u", "heightAboveGround", 10)]),
    ("VGRD:10 m above ground", [("10v", None, None), ("v", "heightAboveGround", 10)]),
    ("GUST:surface", [("gust", "surface", None), ("i10fg", None, None)]),
    ("CAPE:surface", [("cape", "surface", None)]),
    ("APCP:surface", [("tp", "surface", None)]),
    ("REFC:entire atmosphere", [("refc", None, None)]),
    ("TMAX:", [("tmax", None, None), ("mx2t", None, None)]),
    ("TMIN:", [("tmin", None, None), ("mn2t", None, None)]),
    ("UGRD:500 mb", [("u", "isobaricInhPa", 500)]),
    ("VGRD:500 mb", [("v", "isobaricInhPa", 500)]),
    ("UGRD:250 mb", [("u", "isobaricInhPa", 250)]),
    ("VGRD:250 mb", [("v", "isobaricInhPa", 250)]),
]
UNITS = {"K": "k", "m s**-1": "m/s", "kg m**-2": "kg/m2", "%": "%", "J kg**-1": "j/kg", "Pa": "pa", "gpm": "m",
         "m": "m", "dB": "dbz"}
CONVERT = {("k", "f"): lambda v: (v - 273.15) * 1.8 + 32, ("m/s", "kt"): lambda v: v * 1.943844,
           ("kg/m2", "in"): lambda v: v / 25.4, ("dbz", "dbz"): lambda v: v}
KEYS = "count,shortName,typeOfLevel,level,validityDate,validityTime,units,Ni,Nj,gridType"


def messages(path):
    p = subprocess.run(["grib_ls", "-j", "-p", KEYS, path], capture_output=True, text=True, timeout=300)
    try:
        found = json.loads(p.stdout)["messages"]
    except (ValueError, KeyError):
        return []
    return [{k: str(m.get(k, "")) for k in KEYS.split(",")} for m in found]


def matches(msg, field, valid):
    for text, names in FIELDS:
        if text not in field:
            continue
        for name, level_type, level in names:
            if msg["shortName"] == name and (level_type is None or msg["typeOfLevel"] == level_type) and (
                    level is None or msg["level"] == str(level)):
                vd, vt = msg["validityDate"], msg["validityTime"].zfill(4)
                when = f"{vd[:4]}-{vd[4:6]}-{vd[6:]}T{vt[:2]}:{vt[2:]}:00Z"
                return valid is None or when == valid
    return False


def points(path, count):
    """Latitude, longitude and value (None: missing) of every point of the message, in its order."""
    p = subprocess.run(["grib_get_data", "-m", "MISSING", "-w", f"count={count}", path], capture_output=True,
                       text=True, timeout=600)
    lat, lon, val = [], [], []
    for line in p.stdout.splitlines()[1:]:
        cells = line.split()
        if len(cells) != 3:
            continue
        lat.append(float(cells[0]))
        lon.append((float(cells[1]) + 540) % 360 - 180)
        val.append(None if cells[2] == "MISSING" else float(cells[2]))
    return lat, lon, val


def field_values(path, product, valid):
    """The product's values at every point (its fields combined: the speed of a wind's two), in the
    unit ecCodes gives; None when the file holds no message of its fields."""
    fields = [f for f in product["fields"].replace("@", ",").split(";") if f.strip()]
    grids, unit, msg0 = [], None, None
    all_msgs = messages(path)
    for field in fields:
        msg = next((m for m in all_msgs if matches(m, field, valid)), None)
        if msg is None:
            return None
        msg0 = msg0 or msg
        unit = UNITS.get(msg["units"], msg["units"])
        grids.append(points(path, msg["count"]))
    lat, lon = grids[0][0], grids[0][1]
    if len(grids) == 2:
        val = [None if a is None or b is None else math.hypot(a, b) for a, b in zip(grids[0][2], grids[1][2])]
    else:
        val = grids[0][2]
    return {"lat": lat, "lon": lon, "value": val, "unit": unit, "Ni": int(msg0["Ni"]) if msg0["Ni"].isdigit() else 0,
            "Nj": int(msg0["Nj"]) if msg0["Nj"].isdigit() else 0}


def to_product_unit(value, unit, shown):
    f = CONVERT.get((unit, layer_common.unit_key(shown)))
    if value is None:
        return None
    if f is None:
        return value if unit == layer_common.unit_key(shown) else None
    return f(value)


def places_of(grid, path):
    """(index, why) of the places, plus the seam places ((index a, index b), why)."""
    n, ni, nj = len(grid["value"]), grid["Ni"], grid["Nj"]
    out = []
    if ni and nj and ni * nj == n:
        for k, why in ((0, "first point"), (ni - 1, "end of the first row"), (n - ni, "start of the last row"),
                       (n - 1, "last point"), ((nj // 2) * ni + ni // 2, "middle")):
            out.append((k, why))
        lons = grid["lon"]
        span = (lons[ni - 1] - lons[0]) % 360
        step = span / max(ni - 1, 1)
        if abs(span + step - 360) < step / 2:  # the columns close the globe
            row = (nj // 2) * ni
            out.append(((row + ni - 1, row), "seam between the last and first columns"))
    lats = grid["lat"]
    for k in (min(range(n), key=lambda i: -lats[i]), min(range(n), key=lambda i: lats[i])):
        if abs(lats[k]) > 89.99:
            out.append((k, "pole"))
    rnd = layer_common.seeded(path)
    present = [k for k in range(n) if grid["value"][k] is not None]
    missing = [k for k in range(n) if grid["value"][k] is None]
    out += [(k, "missing point") for k in rnd.sample(missing, min(4, len(missing)))]
    out += [(k, "spread") for k in rnd.sample(present, min(10, len(present)))]
    if present:
        out.append((max(present, key=lambda k: grid["value"][k]), "highest value"))
        out.append((min(present, key=lambda k: grid["value"][k]), "lowest value"))
    return out


def place_latlon(grid, k):
    if isinstance(k, tuple):  # the seam: halfway between the last column and the first, eastwards
        a, b = k
        lon = grid["lon"][a] + ((grid["lon"][b] - grid["lon"][a]) % 360) / 2
        return grid["lat"][a], (lon + 540) % 360 - 180
    return grid["lat"][k], grid["lon"][k]


def around(grid, k):
    """The points next to point k (and k) in the grid's rows and columns; the first and last columns of a
    grid that closes the globe are next to each other."""
    ni, nj, n = grid["Ni"], grid["Nj"], len(grid["value"])
    if isinstance(k, tuple):
        return [x for p in k for x in around(grid, p)]
    if not ni or ni * nj != n:
        return [k]
    j, i = divmod(k, ni)
    wraps = any(isinstance(x, tuple) for x, _ in grid.get("picks", []))
    out = []
    for dj in (-1, 0, 1):
        for di in (-1, 0, 1):
            jj, ii = j + dj, i + di
            if wraps:
                ii %= ni
            if 0 <= jj < nj and 0 <= ii < ni:
                out.append(jj * ni + ii)
    return out


def compare(path, tools):
    if path.endswith((".idx", ".md", ".txt", ".nc", ".ncml")):
        return None
    r = Result(path)
    probe = layer_common.run_places(tools, "modelprobe", path, [], r)
    if probe is None:
        return r
    if "error" in probe:
        r.ours_failed(probe["error"])
        return r
    if not probe.get("products"):
        return None  # no Custom GRIB product is in the file: nothing to show
    jobs = []
    for product in probe["products"]:
        grid = field_values(path, product, product["grid"]["valid"] if product.get("grid") else None)
        if grid is None:
            r.disagree(f"{product['caption']} field", "loaded" if product.get("grid") else "not loaded",
                       "no message of the field", "ecCodes finds no message of the product's field and time")
            continue
        if not grid["value"]:
            r.disagree(f"{product['caption']} field", "loaded" if product.get("grid") else "not loaded",
                       "no points", "ecCodes' grib_get_data prints no point of the field's grid")
            continue
        grid["picks"] = places_of(grid, path)
        jobs.append((product, grid, grid["picks"]))
    places = [place_latlon(g, k) for _, g, picks in jobs for k, _ in picks]
    ours = layer_common.run_places(tools, "modelprobe", path, places, r)
    if ours is None:
        return r
    got_by_caption = {p["caption"]: p for p in ours["products"]}
    offset = 0
    for product, grid, picks in jobs:
        o = got_by_caption.get(product["caption"])
        tag0 = product["caption"]
        mine = o["places"][offset:offset + len(picks)] if o else []
        offset += len(picks)
        if o is None or o.get("grid") is None:
            r.disagree(f"{tag0} loaded", "no", "yes", "the model fill loaded nothing of the product")
            continue
        unit = product["unit"]
        legend = o.get("legend")
        r.check(f"{tag0} legend", legend is not None, True)
        if legend:
            r.check(f"{tag0} legend unit", legend["unit"], unit, tol=layer_common.same_unit)
        step = ((legend["max"] - legend["min"]) / 2047 if legend else 0) * 0.51 + 0.051
        for (k, why), got in zip(picks, mine):
            lat, lon = place_latlon(grid, k)
            tag = f"{tag0} {lat:.3f},{lon:.3f} ({why})"
            _, number, text = layer_common.parse_probe(got["probe"])
            if isinstance(k, tuple):
                want = [to_product_unit(grid["value"][i], grid["unit"], unit) for i in k]
            else:
                want = [to_product_unit(grid["value"][k], grid["unit"], unit)]
            if all(w is None for w in want):
                ok = got["probe"] is None
                r.check(tag + ("" if ok else " [value at a missing point]"), got["probe"], None,
                        tol=lambda a, b, ok=ok: ok)
                continue
            if number is None:
                beyond = legend and want[-1] is not None and not legend["min"] <= want[-1] <= legend["max"]
                r.disagree(tag + (" [beyond the palette]" if beyond else " [no value where the field has one]"),
                           got["probe"], want[-1])
                continue
            near = [to_product_unit(grid["value"][i], grid["unit"], unit) for i in around(grid, k)]
            span = [w for w in want + near if w is not None]
            lo, hi = min(span), max(span)
            ok = lo - step <= number <= hi + step
            beyond = legend and (want[-1] is not None and (want[-1] > legend["max"] or want[-1] < legend["min"]))
            # a point next to a missing one: the fill blends what the texture holds there
            edge = any(grid["value"][i] is None for i in around(grid, k))
            kind = "" if ok else (" [beyond the palette]" if beyond else " [next to a missing point]" if edge
                                  else " [value]")
            r.check(tag + kind, got["probe"], round(want[-1], 3) if want[-1] is not None else None,
                    tol=lambda a, b, ok=ok: ok, note=f"points around {lo:.4g}..{hi:.4g} {unit}")
    return r
