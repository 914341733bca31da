"""Compares the storm-cell cones and live moves printed by viz4_storm_cone_points with GeographicLib's
direct geodesic problem on a sphere of radius 6378.1 km (flattening 0).

Cone corners of a cell moving towards heading + 180 over d = minutes / 60 x knots x 1.852 km: P0 at
heading + 90 and d / 25, P1 at heading + 169 and d, P2 at heading + 191 and d, P3 at heading + 270 and
d / 25. A live move: (minutes / 60) x knots x 1.852 km towards heading + 180.

usage: storm_cone_oracle.py TOOL; exit status 0 when all agree, 1 on a difference, 77 without
GeographicLib."""
import json
import subprocess
import sys

try:
    from geographiclib.geodesic import Geodesic
except ImportError:
    print("geographiclib is not installed; comparison skipped")
    sys.exit(77)

SPHERE = Geodesic(6378.1e3, 0)
TOLERANCE = 2e-4  # degrees: the program works in single precision


def destination(lon, lat, bearing, km):
    g = SPHERE.Direct(lat, lon, bearing, km * 1000)
    return g["lon2"], g["lat2"]


def close(ours, theirs):
    dlon = (ours[0] - theirs[0] + 180) % 360 - 180
    return abs(dlon) <= TOLERANCE and abs(ours[1] - theirs[1]) <= TOLERANCE


failures = 0
counts = {"cone": 0, "move": 0}
out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
for line in out.splitlines():
    case = json.loads(line)
    km = case["minutes"] / 60 * case["knots"] * 1.852
    h = case["heading"]
    if case["kind"] == "cone":
        legs = [(h + 90, km / 25), (h + 169, km), (h + 191, km), (h + 270, km / 25)]
        for k, (bearing, dist) in enumerate(legs):
            expected = destination(case["lon"], case["lat"], bearing, dist)
            if not close(case["corners"][k], expected):
                failures += 1
                print(f"cone {case}: corner {k} ours {case['corners'][k]}, geodesic {expected}")
    else:
        expected = destination(case["lon"], case["lat"], h + 180, km)
        if not close(case["to"], expected):
            failures += 1
            print(f"move {case}: ours {case['to']}, geodesic {expected}")
    counts[case["kind"]] += 1
print(f"{counts['cone']} cones and {counts['move']} moves compared; {failures} differences")
sys.exit(1 if failures or not counts["cone"] or not counts["move"] else 0)
