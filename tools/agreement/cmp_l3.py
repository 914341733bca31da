"""Level III: the program's reader (viz4-inspect l3) and the frame the Level III loader makes of a
product (viz4-inspect l3frame) against the npm package nexrad-level-3-data where it reads the product,
and otherwise against l3_icd.py, a decoder written from the interface control document: the message
code, the volume and generation times, the site, the elevation number, the threshold halfwords 31..46;
the radial or raster packet's radial (row) count, bin count, every radial's start angle, the levels of
the first radial and the sum of every radial's levels; and at 30 places, the data level and its
physical value: ours as the loader's display byte reads on the display scale's legend (what the probe
shows), theirs by the document's rule for the product (the npm package's own scaled values where it
gives them)."""
import json
import math
import os
import re
import subprocess

import l3_icd
from common import Result, close, inspect_json

HERE = os.path.dirname(os.path.abspath(__file__))

# The products the program draws (its Level III product list); values of other products are not
# compared (their frames are made, but no palette or probe reads them).
DRAWN = {94, 32, 135, 37, 38, 41, 99, 56, 30, 138, 172, 80, 134, 57, 170, 169, 78, 79, 174, 175, 165, 177, 159,
         161, 163}


def npm(path, tools):
    p = subprocess.run(["node", os.path.join(HERE, "l3_npm.js"), path], capture_output=True, text=True, timeout=300,
                       env=dict(os.environ, NODE_PATH=tools["node_path"]))
    try:
        return json.loads(p.stdout.splitlines()[-1])
    except (IndexError, ValueError):
        return {"error": "printed nothing: " + p.stderr.strip()[-200:]}


def iso(date, seconds):
    if not date:
        return None
    import datetime
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(days=date - 1, seconds=seconds)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def ours_value(frame, byte):
    """The value the display byte stands for on the display scale's legend (None: no data or a flag)."""
    lo, hi = frame["value_min"], frame["value_max"]
    if frame["scale_mode"] == 2:  # classes: the byte is the class code
        return byte if byte >= 2 else None
    if frame["reserved_codes"]:
        return None if byte < 2 else lo + (byte - 2) * (hi - lo) / 253
    # without reserved codes, byte 0 is no data and anything within half a step of the scale's low end
    return None if byte == 0 else lo + byte * (hi - lo) / 255


def bearing_nm(lat0, lon0, lat, lon):
    """Great-circle bearing (degrees from north) and distance (nautical miles) from the radar."""
    p0, p1, dl = math.radians(lat0), math.radians(lat), math.radians(lon - lon0)
    y = math.sin(dl) * math.cos(p1)
    x = math.cos(p0) * math.sin(p1) - math.sin(p0) * math.cos(p1) * math.cos(dl)
    c = math.acos(max(-1.0, min(1.0, math.sin(p0) * math.sin(p1) + math.cos(p0) * math.cos(p1) * math.cos(dl))))
    return math.degrees(math.atan2(y, x)) % 360, c * 6371.0 / 1.852


def tabular(r, ours, formatted, pd, raw):
    """Storm cells (58) and hail (59) by cell id against the npm package's table: the cell's place as
    bearing and range from the radar (ours from the longitude and latitude the program turned them
    into), its motion, and the hail probabilities and size."""
    fields = ours.get("tabular_fields") or []
    rows = {row["id"]: dict(zip(fields, row["numbers"])) for row in ours.get("tabular_rows") or []}
    table = formatted.get("storms") or formatted.get("hail") or {}
    if "hail" in formatted:
        # cells whose probabilities and size the product gives as UNKNOWN: the npm package lists no such
        # cell, the program keeps it with its size unknown (255) and shows no hail values for it
        rows = {k: v for k, v in rows.items() if v.get("max_hail_size") != 255 or k in table}
    # cells the npm package lacks although the product's own text pages list them
    missing = sorted(set(rows) - set(table))
    listed = bool(missing) and not set(table) - set(rows) and all(re.search(rb"\b" + k.encode() + rb"\b", raw) for k in missing)
    r.check("cell ids", sorted(rows), sorted(table),
            note=f"npm; it lacks {', '.join(missing)}, which the product's pages list" if listed else "npm")
    for cell in sorted(set(rows) & set(table)):
        o, t = rows[cell], table[cell]
        if "storms" in formatted:
            deg, nm = bearing_nm(pd["latitude"], pd["longitude"], o["latitude"], o["longitude"])
            # the product gives whole degrees and whole nautical miles
            r.check(f"cell {cell} bearing", round(deg, 1), t["current"]["deg"],
                    tol=lambda a, b: abs((a - b + 180) % 360 - 180) <= 0.6 + 30 / max(nm, 1), note="npm")
            r.check(f"cell {cell} range nm", round(nm, 2), t["current"]["nm"], tol=lambda a, b: abs(a - b) <= 0.6,
                    note="npm")
            move = t.get("movement")
            move = move if isinstance(move, dict) else {}  # "new": a cell without a track
            r.check(f"cell {cell} motion", [o.get("forecast_direction"), o.get("forecast_speed")],
                    [move.get("deg"), move.get("kts")], note="npm")
        else:
            size = o.get("max_hail_size")
            r.check(f"cell {cell} hail", [o.get("hail_probability"), o.get("severe_hail_probability"),
                                          None if size in (None, 255) else size * 0.25],
                    [t.get("probHail"), t.get("probSevere"), t.get("maxSize")], note="npm")


def compare(path, tools):
    r = Result(path)
    theirs = npm(path, tools)
    decoder = "npm"
    if "error" in theirs:
        try:
            theirs = l3_icd.decode(path)
            decoder = "icd"
        except Exception as e:  # a file the document's layout does not fit
            r.other_failed(f"nexrad-level-3-data: {theirs['error'][:100]}; document decoder: {str(e)[:100]}")
    if r.failure is None:
        r.other_read()
    r.decoder = decoder
    # the threshold halfwords 31..46 are read by the document decoder for every product (the npm
    # package keeps them only in its own shapes, product by product)
    document = theirs if decoder == "icd" else None
    ours = inspect_json(tools, "l3", path, r)
    if ours is not None and "error" in ours:
        r.ours_failed("viz4-inspect l3: " + ours["error"][:200])
    if ours is None or r.failure is not None:
        return r
    code = theirs["code"]
    pd = ours.get("product_description") or {}
    r.reached.add(f"code {ours['message_header']['code']}")
    r.check("message code", ours["message_header"]["code"], code, note=decoder)
    if code == 2:
        g = ours.get("general_status") or {}
        r.check("status vcp", g.get("vcp"), theirs.get("vcp"), note=decoder)
        r.check("status cuts", g.get("cuts"), theirs.get("cuts"), note=decoder)
        r.check("status cut angles", (g.get("angles") or [])[:20], theirs.get("angles"), note=decoder)
        return r
    r.check("product code", pd.get("code"), theirs["description_code"], note=decoder)
    for key, theirs_key in (("latitude", "latitude"), ("longitude", "longitude")):
        r.check(key, pd.get(key), theirs[theirs_key], tol=lambda a, b: close(a, b, abs_=0.0005), note=decoder)
    r.check("elevation number", pd.get("elevation_number"), theirs["elevation_number"], note=decoder)
    r.check("volume time", ours["volume_time"], iso(theirs["volume_scan_date"], theirs["volume_scan_time"]),
            note=decoder)
    r.check("generation time", ours["generation_time"], iso(theirs["generation_date"], theirs["generation_time"]),
            note=decoder)
    if theirs.get("formatted"):
        with open(path, "rb") as f:
            tabular(r, ours, theirs["formatted"], pd, l3_icd.unwrap(f.read()))
    frame = None
    if theirs.get("radials") is not None or theirs.get("raster_rows") is not None:
        radial = theirs.get("radials") is not None
        count = theirs["radials"] if radial else theirs["raster_rows"]
        r.check("radials" if radial else "rows", ours["radials"] if radial else ours["rows"], count, note=decoder)
        r.check("bins", ours["bins"], theirs["bins"], note=decoder)
        if radial and ours.get("angles") is not None:
            bad = [k for k, (a, b) in enumerate(zip(ours["angles"], theirs["angles"])) if abs(a - b) > 0.05]
            r.check("radial angles", bad[:5], [], note=decoder)
        r.check("first radial levels", ours["levels"], theirs["levels"][:20], note=decoder)
        bad = [k for k, (a, b) in enumerate(zip(ours["level_sums"] or [], theirs["level_sums"])) if a != b]
        r.check("radial level sums", bad[:5], [], note=f"{decoder}: radials whose levels differ")
        frame_p = subprocess.run([tools["inspect"], "l3frame", path], capture_output=True, text=True, timeout=300)
        try:
            frame = json.loads(frame_p.stdout.splitlines()[0])
        except (IndexError, ValueError):
            frame = None
        if not frame or not frame.get("ok"):
            r.disagree("frame", "not made", "data rows", note="the loader made no frame of a product with data rows")
            return r
        if document is None:
            try:
                document = l3_icd.decode(path)
            except Exception:
                document = {}
        thresholds = document.get("thresholds")
        r.check("thresholds", frame["thresholds"], thresholds, note="icd")
        levels = {(a, b): v for a, b, v in ours.get("samples", [])}
        shown = {(a, b): v for a, b, v in frame.get("samples", [])}
        drawn = code in DRAWN
        step = (frame["value_max"] - frame["value_min"]) / 253
        for s in theirs.get("samples", []):
            at = (s["radial"], s["bin"])
            tag = f"radial {at[0]} bin {at[1]}"
            r.check(f"{tag} level", levels.get(at), s["level"], note=decoder)
            if not drawn or not l3_icd.has_rule(code):
                continue
            value = s.get("value")
            if decoder == "npm" and code not in (170, 172, 165, 177):
                value = l3_icd.value_of(code, thresholds, s["level"])
            if code in (165, 177) and value == 0:
                value = None  # the npm package's class key: 0 is "ND: Below Threshold"
            if value is not None and code == 161:
                value *= 100  # the correlation coefficient is shown in per cent
            if value is not None and frame["scale_mode"] != 2:
                value = min(max(value, frame["value_min"]), frame["value_max"])
            mine = ours_value(frame, shown[at]) if at in shown else "absent"
            low = frame["value_min"]

            def same(a, b):
                if a == "absent":
                    return False
                if a is None:
                    return b is None or (not frame["reserved_codes"] and abs(b - low) <= step * 0.51 + 1e-6)
                return b is not None and abs(a - b) <= step * 0.51 + 1e-6
            r.check(f"{tag} value", mine, value, tol=same,
                note=f"{decoder}: display byte {shown.get(at)} on {frame['value_min']:.4g}..{frame['value_max']:.4g}")
    return r
