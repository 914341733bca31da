"""METAR station plots as the user reads them: viz4-inspect metarplot (each report decoded as the METAR
layer's parsers decode it into its hour files, and the numbers, units and wind barb of its station plot)
against Geo::METAR (metar_geo.pl), report by report over the METAR corpora (each report in a bulletin of
its own, as cmp_metar.py makes them).

Compared: temperature and dew point in degrees Fahrenheit from the report's main group (the whole
degrees Celsius the layer's hour files keep: the plot does not show the remark's tenths); wind and gust in miles per hour within half a mile per hour; the barb's
direction and knots; the altimeter in hectopascals within the report's hundredth of an inch; relative
humidity from temperature and dew point (the Magnus formula over water) within 3 per cent; wind chill
and heat index by the NWS formulas within 2 degrees, where the plot shows them (humidity, wind chill and
heat index from the main group's whole degrees, the record the plots are made from). A value the report
lacks is not plotted; a gust the plot leaves out (10 mph or less) is not compared."""
import json
import math
import os
import subprocess
import tempfile

import cmp_metar
from common import Result


def num(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def fahrenheit(c):
    return None if c is None else c * 1.8 + 32


def rh(t, d):
    if t is None or d is None:
        return None
    e = lambda x: math.exp(17.625 * x / (243.04 + x))
    return 100 * e(d) / e(t)


def wind_chill(t_f, mph):
    if t_f is None or mph is None or t_f > 50 or mph <= 3:
        return None
    v = mph ** 0.16
    return 35.74 + 0.6215 * t_f - 35.75 * v + 0.4275 * t_f * v


def heat_index(t_f, humidity):
    """The NWS heat index (the simple formula, or Rothfusz's regression with its adjustments where the
    simple one gives 80 F or more)."""
    if t_f is None or humidity is None:
        return None
    t, r = t_f, humidity
    simple = 0.5 * (t + 61.0 + (t - 68.0) * 1.2 + r * 0.094)
    if (simple + t) / 2 < 80:
        return simple
    hi = (-42.379 + 2.04901523 * t + 10.14333127 * r - 0.22475541 * t * r - 0.00683783 * t * t
          - 0.05481717 * r * r + 0.00122874 * t * t * r + 0.00085282 * t * r * r - 0.00000199 * t * t * r * r)
    if r < 13 and 80 <= t <= 112:
        hi -= ((13 - r) / 4) * math.sqrt((17 - abs(t - 95.0)) / 17)
    elif r > 85 and 80 <= t <= 87:
        hi += ((r - 85) / 10) * ((87 - t) / 5)
    return hi


def whole(c):
    """A temperature as the report's main group gives it: whole degrees."""
    return None if c is None else float(round(c))


def compare_reports(label_reports, tools):
    theirs = cmp_metar.geo_metar([r for _, r in label_reports])
    ours = {}
    with tempfile.TemporaryDirectory() as tmp:
        files = cmp_metar.write_bulletins(tmp, label_reports)
        for k in range(0, len(files), 500):
            p = subprocess.run([tools["inspect"], "metarplot"] + files[k:k + 500], capture_output=True, text=True,
                               timeout=600)
            for line in p.stdout.splitlines():
                o = json.loads(line)
                if o.get("reports"):
                    ours[o["file"]] = o["reports"][0]
    results = []
    for n, ((label, report), t) in enumerate(zip(label_reports, theirs)):
        r = Result(label)
        r.report = report
        o = ours.get(files[n])
        if "error" in t:
            r.other_failed("Geo::METAR: " + t["error"][:120])
            results.append(r)
            continue
        if o is None:
            r.ours_failed("not decoded")
            results.append(r)
            continue
        plots = o["plots"]
        # The plots are made from the report's main group (whole degrees Celsius, as the layer's hour
        # files keep them), not from the remark's tenths.
        tc, dc = num(t.get("temp_c")), num(t.get("dew_c"))
        check_value(r, "temperature F", plots["temperature"], fahrenheit(tc), 0.15)
        check_value(r, "dew point F", plots["dew_point"], fahrenheit(dc), 0.15)
        wind = t.get("wind") or ""
        kts, gust = num(t.get("wind_kts")), num(t.get("gust_kts"))
        direction = num(t.get("wind_dir"))
        if wind and not wind.startswith("/") and not wind.startswith("VRB") and direction is not None:
            tol = 0.6 + (1.2 if "MPS" in wind else 0)  # m/s winds are kept in whole knots
            check_value(r, "wind mph", plots["wind"], None if kts is None else kts * 1.15078, tol)
            barb = o.get("barb")
            r.check("barb direction", barb and barb["direction"], int(direction))
            r.check("barb knots", barb and barb["knots"], None if kts is None else round(kts),
                    tol=lambda a, b: a is not None and b is not None and abs(a - b) <= (1 if "MPS" in wind else 0.5))
            if gust is not None and gust * 1.15078 > 10.5:
                check_value(r, "gust mph", plots["gust"], gust * 1.15078, tol)
        # The altimeter: the A group in inches, or the Q group in whole hectopascals; a report with both
        # may be plotted from either.
        alt, qnh = num(t.get("alt")), num(t.get("alt_hp"))
        wanted = [x for x in (None if alt is None else alt * 33.8638866667, qnh) if x is not None]
        ours_alt = plots["altimeter"]["value"] if plots["altimeter"] else None
        r.check("altimeter hPa", ours_alt, round(wanted[0], 2) if wanted else None,
                tol=lambda a, b: (a is None and not wanted) or (
                    a is not None and any(abs(a - w) <= 0.51 for w in wanted)))
        # Humidity, wind chill and heat index from the main group's whole degrees, which the plots are
        # made from; the tenths of the remark give them within a few per cent and degrees more.
        tw, dw = whole(tc), whole(dc)
        humidity = rh(tw, dw)
        check_value(r, "rh %", plots["rh"], humidity, 3.0)
        mph = None if kts is None else kts * 1.15078
        chill = wind_chill(fahrenheit(tw), mph)
        if chill is not None and plots["wind_chill"] is not None:
            check_value(r, "wind chill F", plots["wind_chill"], chill, 2.0)
        elif plots["wind_chill"] is not None and fahrenheit(tw) is not None and mph is not None:
            r.check("wind chill F [plotted where the NWS defines none]", plots["wind_chill"]["value"], None,
                    tol=lambda a, b: fahrenheit(tw) <= 51 and mph >= 2.5)
        heat = heat_index(fahrenheit(tw), humidity)
        if plots["heat_index"] is not None:
            check_value(r, "heat index F", plots["heat_index"], heat, 2.0)
        results.append(r)
    return results


def check_value(r, field, plotted, want, tol):
    ours = plotted["value"] if plotted else None
    r.check(field, ours, None if want is None else round(want, 2),
            tol=lambda a, b: (a is None and b is None) or (a is not None and b is not None and abs(a - b) <= tol))
