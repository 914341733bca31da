"""NDFD forecast grids as the NDFD layer shows them: viz4-inspect ndfdprobe (the file put where the layer
keeps the product's download for a region, loaded by the layer's loader step, its first grid drawn with
the probe on, the probe read at each place, and the legend) against ecCodes' grib_get_data at the same
places.

The files are those of the GRIB corpora named as NDFD names its products (ds.ELEMENT.bin, with a region's
letters after "ds": dspr.temp.bin is Puerto Rico's temperature); a CONUS grid is loaded in the Central
Plains' slot (the layer draws any grid size by the file's own projection). The first grid of the file is
compared with ecCodes' first message: at its corners and middle, points outside the forecast area
(missing), its highest and lowest values and a spread of others (cmp_layer_grib.py picks them), within the
probe's step over the range, anywhere between the nine nearest points (the layer's smoothing). A missing
point shows nothing; the value in the unit of the legend (kelvin to Fahrenheit, metres to feet)."""
import os
import re

import cmp_layer_grib as grib
import layer_common
from common import Result

REGIONS = {"": "crplains", "pr": "puertori", "hi": "hawaii", "ak": "alaska", "gu": "guam"}
NAME = re.compile(r"^ds(pr|hi|ak|gu)?\.([a-z0-9]+)\.")
CONVERT = {("k", "f"): lambda v: (v - 273.15) * 1.8 + 32, ("m", "ft"): lambda v: v / 0.3048,
           ("kg/m2", "in"): lambda v: v / 25.4, ("m/s", "kt"): lambda v: v * 1.943844, ("%", "%"): lambda v: v,
           ("deg", "deg"): lambda v: v}
UNITS = {"K": "k", "m": "m", "kg m**-2": "kg/m2", "m s**-1": "m/s", "%": "%", "Degree true": "deg"}


def product_of(path):
    """(region code, product file) of an NDFD file's name, or None."""
    m = NAME.match(os.path.basename(path).split("@")[0])
    return (REGIONS[m.group(1) or ""], f"ds.{m.group(2)}.bin") if m else None


def compare(path, tools):
    which = product_of(path)
    if which is None:
        return None
    region, product = which
    r = Result(path)
    msgs = grib.messages(path)
    if not msgs:
        r.other_failed("ecCodes reads no message")
        return r
    lat, lon, val = grib.points(path, 1)
    grid = {"lat": lat, "lon": lon, "value": val, "Ni": int(msgs[0]["Ni"]) if msgs[0]["Ni"].isdigit() else 0,
            "Nj": int(msgs[0]["Nj"]) if msgs[0]["Nj"].isdigit() else 0}
    unit = UNITS.get(msgs[0]["units"], msgs[0]["units"])
    grid["picks"] = grib.places_of(grid, path)
    places = [grib.place_latlon(grid, k) for k, _ in grid["picks"]]
    ours = layer_common.run_places(tools, "ndfdprobe", path, places, r,
                                   extra=(f"--region={region}", f"--product={product}"))
    if ours is None:
        return r
    if "error" in ours:
        r.ours_failed(ours["error"])
        return r
    r.check("grid", ours.get("grid"), [grid["Ni"], grid["Nj"]])
    legend = ours.get("legend")
    r.check("legend", legend is not None, True)
    shown = legend["unit"] if legend else ""
    convert = CONVERT.get((unit, layer_common.unit_key(shown)))
    r.check("legend unit", shown, unit, tol=lambda a, b: convert is not None,
            note=f"ecCodes gives {msgs[0]['units']}")
    if convert is None:
        return r
    # The probe reads the product's range (not the legend's) in 2048 steps, and prints a tenth.
    low, high = ours.get("range") or (legend["min"], legend["max"])
    step = ((high - low) / 2047) * 0.51 + 0.051
    for (k, why), got in zip(grid["picks"], ours["places"]):
        la, lo = grib.place_latlon(grid, k)
        tag = f"{la:.3f},{lo:.3f} ({why})"
        want = val[k] if not isinstance(k, tuple) else val[k[0]]
        _, number, _ = layer_common.parse_probe(got["probe"])
        if want is None:
            ok = got["probe"] is None
            r.check(tag + ("" if ok else " [value at a missing point]"), got["probe"], None,
                    tol=lambda a, b, ok=ok: ok)
            continue
        want = convert(want)
        near = [convert(val[i]) for i in grib.around(grid, k) if val[i] is not None]
        lo_, hi_ = min(near + [want]), max(near + [want])
        edge = any(val[i] is None for i in grib.around(grid, k))
        if number is None:
            beyond = not low <= want <= high
            r.disagree(tag + (" [beyond the range]" if beyond else " [next to a missing point]" if edge
                              else " [no value where the field has one]"),
                       got["probe"], round(want, 3))
            continue
        ok = lo_ - step <= number <= hi_ + step
        kind = "" if ok else " [next to a missing point]" if edge else " [value]"
        r.check(tag + kind, got["probe"], round(want, 3), tol=lambda a, b, ok=ok: ok,
                note=f"points around {lo_:.4g}..{hi_:.4g} {shown}")
    return r
