"""What the comparisons of the layers share: places on the globe, the probe's lines, running a layer
command of viz4-inspect with its places, and the checks of a probed value against a decoded one."""
import json
import math
import random
import re
import subprocess

EARTH_KM = 6371.0


def destination(lat, lon, bearing, km):
    """The place km along the great circle from (lat, lon) at bearing (degrees from true north)."""
    p1, l1, t, d = math.radians(lat), math.radians(lon), math.radians(bearing), km / EARTH_KM
    p2 = math.asin(math.sin(p1) * math.cos(d) + math.cos(p1) * math.sin(d) * math.cos(t))
    l2 = l1 + math.atan2(math.sin(t) * math.sin(d) * math.cos(p1), math.cos(d) - math.sin(p1) * math.sin(p2))
    return math.degrees(p2), (math.degrees(l2) + 540) % 360 - 180


PROBE_NUMBER = re.compile(r"^\s*([<>])?\s*([-+]?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)\s*(.*?)\s*$")


def parse_probe(line):
    """A probe line as (bound, number, unit): bound '>' or '<' where the probe says the value lies
    beyond what it shows; number None for a line without one (a class name, "RF")."""
    if line is None:
        return None, None, None
    m = PROBE_NUMBER.match(line)
    if not m:
        return None, None, line.strip()
    number, unit = float(m.group(2)), m.group(3).replace("\x7f", "°")
    # Velocities may be written as speeds toward or away from the radar: toward is negative.
    for word, sign in ((" Incoming", -1), (" Outgoing", 1)):
        if unit.endswith(word):
            number, unit = sign * abs(number), unit[: -len(word)]
    return m.group(1), number, unit


def run_places(tools, command, path, places, result, extra=(), timeout=300):
    """The JSON line viz4-inspect COMMAND prints for PATH read at the places ((lat, lon) pairs); None
    (the failure kept in result) when it prints none or does not end in time."""
    at = ";".join(f"{lat:.6f},{lon:.6f}" for lat, lon in places)
    try:
        p = subprocess.run([tools["inspect"], command, f"--at={at}", *extra, path], capture_output=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        result.ours_failed(f"viz4-inspect {command} did not end within {timeout} s")
        return None
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        try:
            return json.loads(line)
        except ValueError:
            continue
    result.ours_failed(f"viz4-inspect {command} printed no JSON (status {p.returncode}): "
                       + p.stderr.decode("utf-8", "replace").strip()[-160:])
    return None


def seeded(path):
    """A random source fixed by the file's name, so that a run picks the same places again."""
    return random.Random(path.split("/")[-1])


UNIT_ALIASES = {
    "dbz": {"dbz"}, "m/s": {"m/s", "mps"}, "kt": {"kt", "kts", "knots"}, "mph": {"mph"}, "in": {"in", '"', "inch", "inches"},
    "kft": {"kft"}, "db": {"db"}, "%": {"%"}, "deg/km": {"°/km", "deg/km"}, "kg/m2": {"kg/m²", "kg/m2", "kg/m^2"},
    "deg": {"°", "deg"}, "k": {"k"}, "f": {"°f", "f"}, "c": {"°c", "c"}, "mm": {"mm"}, "mm/hr": {"mm/hr", "mm/h"}, "in/hr": {"in/hr"},
}


def unit_key(unit):
    """The unit a text names (a key of UNIT_ALIASES), or the text itself."""
    u = (unit or "").replace("\x7f", "°").strip().lower()
    for key, names in UNIT_ALIASES.items():
        if u in names:
            return key
    return u


# Factors from a unit to another that a layer may show its values in (the user's setting: velocities in
# miles per hour, temperatures in Fahrenheit ...): value in `to` = value in `frm` x factor (+ offset).
CONVERSIONS = {("kt", "mph"): (1.15078, 0), ("m/s", "kt"): (1.943844, 0), ("m/s", "mph"): (2.236936, 0),
               ("mph", "kt"): (1 / 1.15078, 0), ("mph", "m/s"): (1 / 2.236936, 0), ("kt", "m/s"): (1 / 1.943844, 0), ("c", "f"): (1.8, 32),
               ("k", "f"): (1.8, -459.67), ("k", "c"): (1, -273.15), ("mm", "in"): (1 / 25.4, 0),
               ("in", "mm"): (25.4, 0), ("m", "kft"): (1 / 304.8, 0), ("km", "kft"): (1 / 0.3048, 0)}


def convert(value, frm, to):
    """A value in unit frm written in unit to; None when no rule converts between them."""
    a, b = unit_key(frm), unit_key(to)
    if a == b:
        return value
    if (a, b) not in CONVERSIONS or value is None:
        return None
    f, o = CONVERSIONS[(a, b)]
    return value * f + o


def same_unit(ours, theirs):
    """Ours names the unit theirs is (case and the degree sign's form aside), or one the layer may show
    it in (see CONVERSIONS)."""
    if ours is None or theirs is None:
        return ours == theirs
    a, b = unit_key(ours), unit_key(theirs)
    return a == b or (b, a) in CONVERSIONS
