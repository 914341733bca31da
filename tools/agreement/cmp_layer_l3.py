"""Level III as the radar layer shows it: viz4-inspect l3probe (the product loaded into the radar layer
as the loader loads a frame, drawn by the renderer with the probe on, the probe read at each place, and
the legend) against l3_icd.py, the decoder written here from the interface control document, at the
same places.

Places lie at the centre of a bin of the decoded product, the range along the great circle from the
radar's own latitude and longitude (its product description), the bearing the radial's middle: the
first and last radials (the wrap across north among them) at the first, middle and last bins; bins
without data; range-folded bins; the product's highest and lowest values; and a spread of others. At
each place the probe's value is compared with the bin's physical value by the document's rule (the
correlation coefficient in per cent, classes by their code), within half a step of the display scale
the layer draws with; the probe may also read a neighbouring bin (one radial or one bin away: the
mesh's straight edges against the polar grid). A value beyond the display scale is read as its end
with the probe's ">" or "<". The probe's unit is compared with the legend's and with the product's unit
by the document."""
import math

import l3_icd
import layer_common
from common import Result

REFLECTIVITY = {19, 20, 32, 37, 38, 94, 153, 180, 186, 195}
VELOCITY_MS = {27, 99, 154, 182}
UNITS = {**{c: "dBZ" for c in REFLECTIVITY}, **{c: "m/s" for c in VELOCITY_MS}, 56: "kt", 30: "kt",
         **{c: "in" for c in (78, 79, 80, 138, 169, 170, 171, 172, 173, 174, 175)}, 57: "kg/m2", 134: "kg/m2",
         41: "kft", 135: "kft", 159: "dB", 161: "%", 163: "deg/km"}
# Hydrometeor classes of the document's digital classification products (165, 177), by code.
CLASSES = {10: ("BI", "biological"), 20: ("GC", "clutter"), 30: ("IC", "ice crystals"), 40: ("DS", "dry snow"),
           50: ("WS", "wet snow"), 60: ("RA", "rain"), 70: ("HR", "heavy rain"), 80: ("BD", "big drops"),
           90: ("GR", "graupel"), 100: ("HA", "hail"), 110: ("LH", "large hail"), 120: ("GH", "giant hail"),
           140: ("UK", "unknown"), 150: ("RH", "range folded")}


# Bin length (km) of each radial product, as the document's product table gives its resolution (the
# packet's range scale field is not the bin length of every product).
BIN_KM = {19: 1, 20: 2, 25: 0.25, 27: 1, 28: 0.25, 30: 1, 32: 1, 56: 1, 78: 2, 79: 2, 80: 2, 94: 1, 99: 0.25,
          134: 1, 135: 1, 138: 2, 153: 0.25, 154: 0.25, 159: 0.25, 161: 0.25, 163: 0.25, 165: 0.25, 169: 2,
          170: 0.25, 171: 2, 172: 0.25, 173: 0.25, 174: 0.25, 175: 0.25, 176: 0.25, 177: 0.25, 180: 0.15,
          182: 0.15, 186: 0.3}


def expected(code, hw, level):
    """The bin's value by the document: a number, a class ("class", code), "RF" or None (no data)."""
    if code in (165, 177):
        return ("class", level) if level in CLASSES else None
    if code in VELOCITY_MS and level == 1:
        return "RF"
    if code in l3_icd.SIXTEEN_LEVEL and hw[level & 15] & 0x8000 and hw[level & 15] & 0xFF == 3:
        return "RF"  # a level the threshold table flags range folded
    v = l3_icd.value_of(code, hw, level)
    if v is not None and code == 161:
        v *= 100
    return v


def places_of(theirs, path):
    """(radial, bin, why) of the places to read."""
    rows, n, nb = theirs["rows"], theirs["radials"], theirs["bins"]
    angles = theirs["angles"]
    out = []
    wrap = min(range(n), key=lambda r: angles[r] % 360)  # the radial starting nearest north
    for r, why in ((0, "first radial"), (n - 1, "last radial"), (wrap, "wrap across north"),
                   ((wrap - 1) % n, "wrap across north")):
        for b, where in ((min(2, nb - 1), "first bins"), (nb // 2, "middle bin"), (nb - 1, "last bin")):
            out.append((r, b, f"{why}, {where}"))
    rnd = layer_common.seeded(path)
    cells = [(r, b) for r in range(n) for b in range(min(nb, len(rows[r])))]
    data = [(r, b) for r, b in cells if rows[r][b] >= 2]
    empty = [(r, b) for r, b in cells if rows[r][b] == 0 and b > 4]
    folded = [(r, b) for r, b in cells if rows[r][b] == 1 and b > 4]
    for group, count, why in ((empty, 4, "no data"), (folded, 2, "level 1 (range folded or flagged)"),
                              (data, 12, "spread")):
        for r, b in rnd.sample(group, min(count, len(group))):
            out.append((r, b, why))
    if data:
        top = max(data, key=lambda c: rows[c[0]][c[1]])
        low = min(data, key=lambda c: rows[c[0]][c[1]])
        out += [(top[0], top[1], "highest level"), (low[0], low[1], "lowest level")]
    return out


def place_of(theirs, r, b):
    start, delta = theirs["angles"][r], theirs["deltas"][r]
    bearing = (start + delta / 2) % 360
    km = (theirs.get("first_bin", 0) + b + 0.5) * BIN_KM[theirs["description_code"]]
    return layer_common.destination(theirs["latitude"], theirs["longitude"], bearing, km)


def agrees(ours_line, want, step, scale, span=None, unit=None):
    """The probe's line shows the value want (see expected; in the product's unit) within the display
    scale's half step; or, given span (the lowest and highest value the resampled sweep can take there),
    any value in it. A line in another unit the layer may show (miles per hour) is read back into the
    product's."""
    bound, number, text = layer_common.parse_probe(ours_line)
    if number is not None and unit and not layer_common.unit_key(text) == layer_common.unit_key(unit):
        # a unit the product is not in, and no rule to convert it: the number is compared as it is and
        # the unit on its own (see compare)
        number = layer_common.convert(number, text, unit) if layer_common.same_unit(text, unit) else number
    if isinstance(want, tuple):
        abbr, name = CLASSES[want[1]]
        return ours_line is not None and number is None and (abbr in ours_line or name in ours_line.lower())
    if span is not None:
        return number is not None and span[0] - step * 0.51 - 0.051 <= number <= span[1] + step * 0.51 + 0.051
    if want is None:
        return ours_line is None
    if want == "RF":
        return text is not None and "RF" in text and number is None
    if number is None:
        return False
    lo, hi = scale["min"], scale["max"]
    if want >= hi - step / 2 and bound in (">", None):
        return abs(number - hi) <= step * 0.51 + 0.051
    if want <= lo + step / 2 and bound in ("<", None):
        return abs(number - lo) <= step * 0.51 + 0.051
    return bound is None and abs(number - want) <= step * 0.51 + 0.051


def neighbours(theirs, a, b):
    """The radials either side that a pixel at the bin's centre may fall on: one, or near the radar
    where a radial is narrower than the probe's pixel, as many as 30 m of arc hold."""
    arc_km = math.radians(theirs["deltas"][a] or 1) * (b + 0.5) * BIN_KM[theirs["description_code"]]
    return max(1, min(8, math.ceil(0.03 / max(arc_km, 1e-6))))


def span_around(code, hw, rows, a, b, scale, step, wide=1):
    """The values the sweep resampled linearly (the radar layer's smoothing, on by default) can show
    within a bin of (a, b): between the lowest and the highest of the bins around it, a bin without data
    counting as the display code it is drawn with (0, two steps below the scale; range folded 1)."""
    values = []
    for x in range(a - wide, a + wide + 1):
        row = rows[x % len(rows)]
        for y in (b - 1, b, b + 1):
            if not 0 <= y < len(row):
                continue
            w = expected(code, hw, row[y])
            if isinstance(w, float):
                values.append(min(max(w, scale["min"]), scale["max"]))
            elif scale["reserved"]:
                values.append(scale["min"] - (2 if row[y] == 0 else 1) * step)
            else:
                values.append(scale["min"])
    return (min(values), max(values)) if values else None


def compare(path, tools):
    r = Result(path)
    try:
        theirs = l3_icd.decode(path)
    except Exception as e:  # a file the document's layout does not fit
        r.other_failed(f"document decoder: {str(e)[:100]}")
        return r
    code = theirs.get("description_code")
    if ("rows" not in theirs or theirs.get("radials") is None or not theirs["rows"] or code not in BIN_KM
            or not l3_icd.has_rule(code)):
        return None  # no radial data to show (rasters, tables, texts), or no rule for its values
    picks = places_of(theirs, path)
    ours = layer_common.run_places(tools, "l3probe", path, [place_of(theirs, a, b) for a, b, _ in picks], r)
    if ours is None:
        return r
    if ours.get("product") is None:
        return None  # no product of the program shows this product code
    if "error" in ours:
        r.ours_failed(f"viz4-inspect l3probe: {ours['error']}")
        return r
    legend, scale = ours.get("legend"), ours.get("display_scale")
    r.check("legend", legend is not None, True, note="the layer draws a legend for the product shown")
    unit = UNITS.get(code)
    if legend and code not in (165, 177):
        r.check("legend unit", legend["unit"], unit, tol=layer_common.same_unit)
    shown_units = {layer_common.parse_probe(p["probe"])[2] for p in ours["places"]} - {None}
    if code not in (165, 177) and any(layer_common.parse_probe(p["probe"])[1] is not None for p in ours["places"]):
        probe_unit = next(u for u in shown_units if u is not None and not u.strip().startswith("RF"))
        r.check("probe unit", probe_unit, unit, tol=layer_common.same_unit)
    hw = theirs["thresholds"]
    rows = theirs["rows"]
    step = (scale["max"] - scale["min"]) / (253 if scale["reserved"] else 255)
    for (a, b, why), got in zip(picks, ours["places"]):
        want = expected(code, hw, rows[a][b])
        tag = f"radial {a} bin {b} ({why})"
        wide = neighbours(theirs, a, b)
        near = [expected(code, hw, rows[x % len(rows)][y]) for x in range(a - wide, a + wide + 1)
                for y in (b - 1, b, b + 1) if 0 <= y < len(rows[x % len(rows)])]
        _, number, _ = layer_common.parse_probe(got["probe"])
        # With data around, a number may be the sweep resampled between the bins (not for classes:
        # a class between two classes is no class).
        span = span_around(code, hw, rows, a, b, scale, step, wide) if (
            number is not None and code not in (165, 177) and any(isinstance(w, float) for w in near)) else None
        # no value where a bin around holds none: the resampled sweep's code fell below the data's there
        edge = got["probe"] is None and any(not isinstance(w, float) for w in near)
        if edge or agrees(got["probe"], want, step, scale, unit=unit) or any(
                agrees(got["probe"], w, step, scale, unit=unit) for w in near) or (
                span and agrees(got["probe"], want, step, scale, span, unit)):
            r.check(tag, got["probe"], want, tol=lambda x, y: True)
        else:
            if True:
                r.disagree(tag + kind_of(got["probe"], want), got["probe"], describe(want, unit),
                           f"level {rows[a][b]}; display scale {scale['min']:.4g}..{scale['max']:.4g}")
        _, number, text = layer_common.parse_probe(got["probe"])
        if number is not None and legend:
            r.check(f"{tag} unit against the legend", text, legend["unit"],
                    tol=lambda x, y: layer_common.unit_key(x) == layer_common.unit_key(y))
    return r


def kind_of(ours_line, want):
    """The disagreement's kind, for the rules: what the user meets."""
    _, number, _ = layer_common.parse_probe(ours_line)
    if isinstance(want, tuple):
        return " [class shown as a number]" if number is not None else " [class]"
    if want is None:
        return " [value where the product has none]"
    if ours_line is None:
        return " [no value where the product has one]"
    return " [value]"


def describe(want, unit):
    if isinstance(want, tuple):
        return f"class {want[1]} {CLASSES[want[1]][0]}"
    if isinstance(want, float):
        return f"{want:.4g} {unit or ''}".strip()
    return want
