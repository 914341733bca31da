"""Level II as the radar layer shows it: viz4-inspect l2probe (the volume opened by the radar engine's
volume factory, a product built at the lowest tilt as the radar frame selects it, handed to the radar
layer as the live volume, drawn by the renderer with the probe on, the probe read at each place, and the
legend) against the npm package nexrad-level-2-data (l2_layer_npm.js) at the same places.

Each moment (reflectivity, velocity, spectrum width, ZDR, PHI, CC) is read on its own lowest sweep:
places at the centre of a gate (its radial's azimuth, the gate's centre range along the great circle
from the radar's own latitude and longitude in the volume's radials): the first and last radials and
the two either side of north at the first, middle and last gates; gates without data; the highest and
lowest values; and a spread of others. The probe's value is compared with the gate's within half a
step of the probe's 8-bit scale; with the layer's smoothing (on by default) it may lie anywhere between
the gates around it, a gate without data counting as the scale's low end. Where the gate and all the
gates around it hold no data, the probe shows nothing (range-folded gates may read "RF").

KDP, derived by the program from PHI, is checked where the reflectivity at the same place holds no
echo: there the layer shows no KDP (nothing derived from noise). The units of the probe and the legend
are compared with each moment's unit (velocities and spectrum width may be shown in knots or miles per
hour, CC in per cent)."""
import json
import os
import re
import subprocess

import layer_common
from common import Result

HERE = os.path.dirname(os.path.abspath(__file__))

# product of the program's Level II list, the moment, the moment's unit in the npm package's values
PRODUCTS = [(0, "REF", "dBZ"), (1, "VEL", "m/s"), (2, "SW", "m/s"), (3, "ZDR", "dB"), (4, "PHI", "deg"),
            (5, "RHO", "%"), (10, "KDP", "deg/km")]


def npm_places(path, moment, tools):
    p = subprocess.run(["node", os.path.join(HERE, "l2_layer_npm.js"), path, moment], capture_output=True, text=True,
                       timeout=900, env=dict(os.environ, NODE_PATH=tools["node_path"]))
    try:
        return json.loads(p.stdout.splitlines()[-1])
    except (IndexError, ValueError):
        return {"error": "printed nothing: " + p.stderr.strip()[-200:]}


def site_of_name(path):
    """The radar a file's name names (a chunk without the volume header says none itself; the program
    knows it from the feed it fetched the chunk from): "Level2_KLBB_single_chunk" -> KLBB."""
    m = re.search(r"(?:^|[_/])([KPT][A-Z]{3})(?=[_\d])", os.path.basename(path.split("@")[0]))
    return m.group(1) if m else ""


def compare(path, tools):
    if path.endswith((".toml", ".snap", ".md")):
        return None
    r = Result(path)
    compared = False
    for product, moment, unit in PRODUCTS:
        theirs = npm_places(path, moment, tools)
        if "error" in theirs:
            if moment == "REF":
                r.other_failed(f"nexrad-level-2-data: {theirs['error'][:160]}")
                return r
            continue  # a volume without this moment
        compared = True
        scale100 = 100 if moment == "RHO" else 1
        places = [layer_common.destination(theirs["latitude"], theirs["longitude"], p["azimuth"], p["range_km"])
                  for p in theirs["places"]]
        ours = layer_common.run_places(tools, "l2probe", path, places, r,
                                       extra=(f"--product={product}", f"--site={theirs.get('site') or site_of_name(path)}"))
        if ours is None:
            return r
        tag0 = moment
        if ours.get("sweep") is None:
            r.disagree(f"{tag0} sweep", "none built", "a sweep", "the layer built no sweep of the moment")
            continue
        legend, scale = ours.get("legend"), ours.get("display_scale")
        r.check(f"{tag0} legend", legend is not None, True)
        if legend:
            r.check(f"{tag0} legend unit", legend["unit"], unit, tol=layer_common.same_unit)
        units = [layer_common.parse_probe(p["probe"]) for p in ours["places"]]
        shown = next((u for _, n, u in units if n is not None), None)
        if shown is not None:
            r.check(f"{tag0} probe unit", shown, unit, tol=layer_common.same_unit)
        step = (scale["max"] - scale["min"]) / 255 if scale else 0
        for p, got in zip(theirs["places"], ours["places"]):
            tag = f"{tag0} radial {p['radial']} gate {p['gate']} ({p['why']})"
            bound, number, text = layer_common.parse_probe(got["probe"])
            if number is not None and layer_common.same_unit(text, unit):
                number = layer_common.convert(number, text, unit if unit != "%" else text)
            if moment == "KDP":
                if not p["echo"]:
                    r.check(tag + " [no echo]", got["probe"], None, note="no reflectivity echo at the place")
                continue
            value = None if p["value"] is None else p["value"] * scale100
            near = [None if v is None else v * scale100 for v in p["near"]]
            if all(v is None for v in near + [value]):
                ok = got["probe"] is None or (number is None and "RF" in (text or ""))
                r.check(tag + ("" if ok else " [value where the volume has none]"), got["probe"], None,
                        tol=lambda a, b, ok=ok: ok)
                continue
            if number is None:
                ok = value is None
                r.check(tag + ("" if ok else " [no value where the volume has one]"), got["probe"], value,
                        tol=lambda a, b, ok=ok: ok)
                continue
            low = scale["min"] if scale else 0
            vals = [low if v is None else v for v in near + [value]]
            lo, hi = min(vals), max(vals)
            if scale:
                lo, hi = max(min(lo, scale["max"]), scale["min"]), min(max(hi, scale["min"]), scale["max"])
            slack = step * 0.51 + 0.051
            ok = lo - slack <= number <= hi + slack
            r.check(tag + ("" if ok else " [value]"), got["probe"], value, tol=lambda a, b, ok=ok: ok,
                    note=f"gates around {lo:.4g}..{hi:.4g} {unit}")
    return r if compared else None
