"""GRIB: the decoder program's grids (degrib -Data, read back through viz4-inspect degrib) and its
probe of single cells (degrib -P: the cell's latitude, longitude and value) against ecCodes' own
reading of each message (python3-eccodes): grid size, minimum and maximum of the present values, and
at the four corners and the middle of each grid the place (within 0.01 degree) and the value there."""
import json
import os
import re
import subprocess
import tempfile

import eccodes
import numpy as np

from common import Result, close


# Our decoder gives values in the units the program shows (its inventory names them); ecCodes gives
# them as encoded. The standard conversions between the two:
CONVERSIONS = {
    ("F", "K"): lambda v: (v - 273.15) * 1.8 + 32.0,
    ("in", "kg m**-2"): lambda v: v / 25.4,
    ("in", "m"): lambda v: v / 0.0254,
    ("kt", "m s**-1"): lambda v: v * 3600.0 / 1852.0,
    ("ft", "m"): lambda v: v / 0.3048,
    ("mi", "m"): lambda v: v / 1609.344,
}


def table_units(gid):
    """The unit WMO's code table 4.2 gives the message's parameter, written as ecCodes writes units
    ("kg m-2" as "kg m**-2"): for a message whose parameter ecCodes names "unknown" (CMC's
    precipitation analyses, whose statistical processing no parameter definition matches)."""
    try:
        return re.sub(r"(\w)-(\d)", r"\1**-\2", eccodes.codes_get_string(gid, "parameterUnits"))
    except eccodes.CodesInternalError:
        return "unknown"


def ecc_messages(path):
    out = []
    eccodes.codes_grib_multi_support_on()
    with open(path, "rb") as f:
        last_offset, field = None, 0
        while True:
            gid = eccodes.codes_grib_new_from_file(f)
            if gid is None:
                break
            try:
                offset = eccodes.codes_get(gid, "offset")
                field = field + 1 if offset == last_offset else 1
                last_offset = offset
                m = {"edition": eccodes.codes_get(gid, "edition"), "offset": offset, "field": field}
                try:
                    m["units"] = eccodes.codes_get(gid, "units")
                except eccodes.CodesInternalError:
                    m["units"] = "?"
                if m["units"] in ("unknown", "?") and m["edition"] == 2:
                    m["units"] = table_units(gid)
                try:
                    m["packing"] = f"{eccodes.codes_get(gid, 'packingType')}, " \
                                   f"{eccodes.codes_get(gid, 'bitsPerValue')} bits per value"
                except eccodes.CodesInternalError:
                    m["packing"] = None
                m["short"] = eccodes.codes_get(gid, "shortName")
                m["grid"] = eccodes.codes_get(gid, "gridType")
                m["template"] = eccodes.codes_get(gid, "gridDefinitionTemplateNumber") if m["edition"] == 2 else None
                try:
                    m["nx"] = eccodes.codes_get(gid, "Ni")
                    m["ny"] = eccodes.codes_get(gid, "Nj")
                except eccodes.CodesInternalError:
                    m["nx"] = m["ny"] = None
                vals = eccodes.codes_get_values(gid)
                miss = eccodes.codes_get(gid, "missingValue")
                # Missing points come back as missingValue whether a bitmap or the packing's own
                # missing-value management marks them.
                bitmap = True
                present = vals[vals != miss]
                m["min"] = float(present.min()) if present.size else None
                m["max"] = float(present.max()) if present.size else None
                if m["nx"] and m["ny"] and m["nx"] > 0 and m["ny"] > 0 and m["grid"] not in ("sh",):
                    try:
                        lats = eccodes.codes_get_array(gid, "latitudes")
                        lons = eccodes.codes_get_array(gid, "longitudes")
                        m["points"] = (lats, lons, vals, miss if bitmap else None)
                    except eccodes.CodesInternalError as e:
                        m["no_places"] = str(e)  # a grid ecCodes cannot place: values only
                out.append(m)
            finally:
                eccodes.codes_release(gid)
    return out


def inventory(path, tools):
    """Our decoder's inventory: (byte, field number) -> (message text, output unit)."""
    p = run([tools["degrib"], path, "-I"])
    out = {}
    for line in p.stdout.splitlines()[1:]:
        parts = [x.strip() for x in line.split(",")]
        if len(parts) < 4 or "." not in parts[0]:
            continue
        msg, byte = parts[0], int(parts[1])
        field = int(msg.split(".")[1]) + 1  # "12.0", "12.1": the message's first and second fields
        unit = line[line.index("[") + 1:line.index("]")] if "[" in line and "]" in line else "?"
        out[(byte, field)] = (msg, unit)
    return out


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kw)


def nearest(points, lat, lon):
    lats, lons, vals, miss = points
    dlon = (lons - lon + 540.0) % 360.0 - 180.0
    d = (lats - lat) ** 2 + (dlon * np.cos(np.radians(lat))) ** 2
    k = int(np.argmin(d))
    v = vals[k]
    return float(np.sqrt(d[k])), (None if miss is not None and v == miss else float(v))


def compare(path, tools):
    r = Result(path)
    try:
        ecc = ecc_messages(path)
        if not ecc:
            raise ValueError("no GRIB message")
        r.other_read()
        for e in ecc:
            r.reached.add(f"edition {e['edition']}")
            r.reached.add("grid rotated (NCEP 32769)" if e["template"] == 32769 else f"grid {e['grid']}")
            if e["packing"]:
                r.reached.add("packing " + e["packing"].split(",")[0])
    except Exception as e:  # the other decoder refuses the file
        r.other_failed(f"ecCodes: {e}")
    with tempfile.TemporaryDirectory() as tmp:
        dat, ind = os.path.join(tmp, "g.dat"), os.path.join(tmp, "g.ind")
        p = run([tools["degrib"], path, "-Data", "-out", dat, "-Index", ind, "-msg", "all"])
        if p.returncode != 0:  # both refusing is a row of its own (neither reads it), never agreement
            r.ours_failed("degrib -Data: " + (p.stdout + p.stderr).strip()[:200])
        if r.failure:
            return r
        p = run([tools["inspect"], "degrib", dat])
        try:
            ours = json.loads(p.stdout.splitlines()[0])
        except Exception:
            r.ours_failed("viz4-inspect degrib printed no JSON")
            return r
        grids = ours.get("grids", [])
        if not ours.get("complete", False):
            r.disagree("complete", False, True, ours.get("reason"))
        inv = inventory(path, tools)
        by_message = {g["message"]: g for g in grids}
        # Our index names messages "N.K" (field K from 0 of a message); each ecCodes handle
        # is one field: they pair by the message's byte offset and the field's number in it.
        r.check("grids", len(grids), len(ecc))
        sizes = {(e["nx"], e["ny"]) for e in ecc}
        if len(sizes) > 1:  # viz4-inspect degrib finds grid k at k times the grid's size (NDFD's frames)
            for e in ecc:
                e["packing"] = f"{e['packing']}; the file mixes grids of {len(sizes)} sizes"
        for k, e in enumerate(ecc):
            msg, unit = inv.get((e["offset"], e["field"]), (None, "?"))
            g = by_message.get(msg) or by_message.get(msg.split(".")[0] if msg else None)
            tag = f"message {msg or '?'} ({e['short']}, {e['grid']})"
            if g is None:
                r.disagree(f"{tag} decoded", None, "a grid")
                continue
            convert = CONVERSIONS.get((unit, e["units"]), lambda v: v)
            for key in ("min", "max"):
                if e[key] is not None:
                    e[key] = convert(e[key])
            if "points" in e:
                lats, lons, vals, miss = e["points"]
                present = vals != miss
                vals = np.where(present, convert(vals), miss)
                e["points"] = (lats, lons, vals, miss)
            if e["nx"] and e["nx"] > 0:
                r.check(f"{tag} nx", g["nx"], e["nx"])
                r.check(f"{tag} ny", g["ny"], e["ny"])
            for key in ("min", "max"):
                r.check(f"{tag} {key}", g[key], e[key], tol=lambda a, b: close(a, b, rel=1e-4, abs_=1e-3),
                        note=e["packing"])
            if "no_places" in e:
                r.disagree(f"{tag} places", "compared", "not compared", "ecCodes: " + e["no_places"])
            if "points" not in e or not g["nx"] or not g["ny"]:
                continue
            nx, ny = g["nx"], g["ny"]
            cells = [(0, 0), (nx - 1, 0), (0, ny - 1), (nx - 1, ny - 1), (nx // 2, ny // 2)]
            pnt = os.path.join(tmp, "p.txt")
            with open(pnt, "w") as f:
                for n, (i, j) in enumerate(cells):
                    f.write(f"c{n},{j + 0.5},{i + 0.5}\n")
            out = os.path.join(tmp, "p.out")
            msg = g["message"].split(".")[0]
            if "." in g["message"] and not g["message"].endswith(".0"):
                continue  # -P reads a message's first field only
            p = run([tools["degrib"], path, "-out", out, "-P", "-msg", msg, "-pntFile", pnt, "-Interp", "bilinear",
                     "-nLabel", "-cells", "true", "-pntStyle", "1"])
            if p.returncode != 0 or not os.path.exists(out):
                r.ours_failed(f"{tag}: degrib -P: " + (p.stdout + p.stderr).strip()[:200])
                continue
            lines = open(out).read().splitlines()[1:]
            for (i, j), line in zip(cells, lines):
                inner = line[line.index("(") + 1:line.index(")")].split(",")
                lat, lon = float(inner[2]), float(inner[3])
                value = float(line.rsplit(",", 1)[1])
                dist, theirs = nearest(e["points"], lat, lon)
                where = f"{tag} cell ({i},{j})"
                r.check(f"{where} place", round(dist, 3) <= 0.01, True, note=f"ours {lat:.4f},{lon:.4f} is {dist:.4f} deg from the nearest ecCodes point")
                ours_v = None if value == 9999 else value
                r.check(f"{where} value", ours_v, theirs, tol=lambda a, b: close(a, b, rel=1e-4, abs_=1e-3),
                        note=e["packing"])
    return r
