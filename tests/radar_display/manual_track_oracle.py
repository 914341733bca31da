"""Compares the manual storm track's cones, swath cities and arrival times printed by
viz4_manual_track_points with GeographicLib (a sphere of radius 6378.1 km for the cone corners, and of
3963.1675 statute miles for the arrival distances; flattening 0) and Shapely (a city on the swath's
edge counts as inside: `covers`).

usage: manual_track_oracle.py TOOL; exit status 0 when all agree, 1 on a difference, 77 without
GeographicLib or Shapely."""
import json
import subprocess
import sys

try:
    from geographiclib.geodesic import Geodesic
    from shapely.geometry import Point, Polygon
except ImportError:
    print("geographiclib or shapely is not installed; comparison skipped")
    sys.exit(77)

KM = Geodesic(6378.1e3, 0)
MILES = Geodesic(3963.1675, 0)
TOLERANCE = 2e-4  # degrees: the program works in single precision

failures = 0
counts = {"cone": 0, "city": 0}
out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
for line in out.splitlines():
    case = json.loads(line)
    if case["kind"] == "cone":
        km = case["miles"] * 1.6093
        h = case["heading"]
        legs = [(h + 90, km / 25), (h + 169, km), (h + 191, km), (h + 270, km / 25)]
        for k, (bearing, dist) in enumerate(legs):
            g = KM.Direct(case["lat"], case["lon"], bearing + 180, dist * 1000)
            ours = case["corners"][k]
            if abs((ours[0] - g["lon2"] + 180) % 360 - 180) > TOLERANCE or abs(ours[1] - g["lat2"]) > TOLERANCE:
                failures += 1
                print(f"cone {case['lon']},{case['lat']} corner {k}: ours {ours}, geodesic {g['lon2']},{g['lat2']}")
        counts["cone"] += 1
        continue
    swath = Polygon(case["polygon"])
    inside = {name for name, lon, lat in case["cities"] if swath.covers(Point(lon, lat))}
    ours = {name: t for name, t in case["impacts"]}
    if set(ours) != inside:
        failures += 1
        print(f"cities inside differ: ours only {sorted(set(ours) - inside)}, shapely only {sorted(inside - set(ours))}")
    lon0, lat0 = case["start"]
    for name, lon, lat in case["cities"]:
        if name not in ours:
            continue
        d = MILES.Inverse(lat0, lon0, lat, lon)["s12"]
        expected = case["t0"] + d / case["miles"] * case["minutes"] / 1440
        if abs(ours[name] - expected) * 86400 > 0.5:
            failures += 1
            print(f"{name}: arrival ours {ours[name]}, geodesic {expected}")
        counts["city"] += 1
    times = [t for _, t in case["impacts"]]
    if times != sorted(times):
        failures += 1
        print("the impacts are not in arrival order")
print(f"{counts['cone']} cones and {counts['city']} cities compared; {failures} differences")
sys.exit(1 if failures or not counts["cone"] or not counts["city"] else 0)
