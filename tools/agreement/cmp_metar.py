"""METAR: each report through viz4-inspect metar (the program's bulletin splitter and report decoder,
one report a bulletin) and through Geo::METAR (perl, libgeo-metar-perl): station, day and time,
wind direction, speed and gust, temperature and dew point (whole degrees; the remark's tenths
where both give them), altimeter."""
import json
import os
import re
import subprocess
import tempfile

from common import Result, close

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = re.compile(r"^(METAR |SPECI )?[A-Z][A-Z0-9]{3} \d{6}Z ")


def reports_of(path, kind):
    """The reports a corpus file holds: 'ob:' lines of station report files (alone or in a .tgz of
    them), report strings, or the reports of WMO bulletins (metar-bulletins: a report runs from its
    station to its "=", over wrapped lines)."""
    if kind == "metar-reports-tgz":
        import tarfile
        out = []
        with tarfile.open(path) as t:
            for m in t.getmembers():
                if m.isfile():
                    for line in t.extractfile(m).read().decode("latin-1").splitlines():
                        if line.startswith("ob: "):
                            out.append((m.name, line[4:].strip()))
        return [(n, r) for n, r in out if REPORT.match(r)]
    text = open(path, encoding="latin-1").read()
    out = []
    if kind == "metar-strings":
        for s in re.findall(r'"((?:METAR |SPECI )?[A-Z][A-Z0-9]{3} \d{6}Z [^"\n]{5,})"', text):
            out.append(s.strip())
    elif kind == "metar-bulletins":
        current = None
        for line in text.replace("\r", "").replace("\x01", "").replace("\x03", "").split("\n"):
            line = line.strip()
            if current is None and REPORT.match(line):
                current = line
            elif current is not None and line and not REPORT.match(line):
                current += " " + line
            elif current is not None:
                out.append(current)
                current = REPORT.match(line) and line or None
            if current is not None and current.endswith("="):
                out.append(current[:-1].strip())
                current = None
        if current:
            out.append(current)
    else:
        for line in text.splitlines():
            if line.startswith("ob: "):
                out.append(line[4:].strip())
    return [(os.path.basename(path), r) for r in out if REPORT.match(r)]


def geo_metar(reports):
    p = subprocess.run(["perl", os.path.join(HERE, "metar_geo.pl")], input="\n".join(reports) + "\n",
                       capture_output=True, text=True, timeout=600)
    return [json.loads(l) for l in p.stdout.splitlines()]


def num(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def write_bulletins(folder, label_reports):
    """Each report as a one-report framed bulletin in `folder`; the files' paths, in order."""
    files = []
    for n, (_, report) in enumerate(label_reports):
        f = os.path.join(folder, f"r{n}.txt")
        body = report if report.startswith(("METAR ", "SPECI ")) else "METAR " + report
        with open(f, "w") as out:
            out.write(f"SAUS70 KWBC 010000\r\r\n{body}=\r\r\n\x03")
        files.append(f)
    return files


def compare_reports(label_reports, tools):
    """label_reports: [(label, report)]. One Result a report."""
    results = []
    theirs = geo_metar([r for _, r in label_reports])
    with tempfile.TemporaryDirectory() as tmp:
        files = write_bulletins(tmp, label_reports)
        ours = {}
        for k in range(0, len(files), 500):
            p = subprocess.run([tools["inspect"], "metar"] + files[k:k + 500], capture_output=True, text=True,
                               timeout=600)
            for line in p.stdout.splitlines():
                o = json.loads(line)
                ours.setdefault(o["file"], o)
    for n, ((label, report), t) in enumerate(zip(label_reports, theirs)):
        r = Result(label)
        r.report = report
        o = ours.get(files[n])
        if "error" in t:
            r.other_failed("Geo::METAR: " + t["error"][:120])
        else:
            r.other_read()
        if o is None:
            r.ours_failed("not decoded")
        elif r.failure is None:
            r.check("station", o["station"], t["station"])
            dt = t.get("date_time") or ""
            if len(dt) == 7 and dt[:6].isdigit():
                r.check("time", (o["time"]["day"], o["time"]["hour"], o["time"]["minute"]),
                        (int(dt[0:2]), int(dt[2:4]), int(dt[4:6])))
            wind = t.get("wind") or ""
            if wind and not wind.startswith("/"):
                d = t.get("wind_dir")
                ours_d = o["wind_direction"]
                their_d = "VRB" if wind.startswith("VRB") else (int(d) if str(d).isdigit() else None)
                r.check("wind direction", ours_d, their_d)
                # Winds in m/s are kept in whole knots.
                kt = (lambda a, b: close(a, b, abs_=0.5)) if "MPS" in wind else close
                r.check("wind speed kt", num(o["wind_speed_kt"]), num(t.get("wind_kts")), tol=kt)
                r.check("wind gust kt", num(o["wind_gust_kt"]), num(t.get("gust_kts")), tol=kt)
            tc = num(t.get("hourly_temp_c")) if t.get("hourly_temp_c") is not None else num(t.get("temp_c"))
            dc = num(t.get("hourly_dew_c")) if t.get("hourly_dew_c") is not None else num(t.get("dew_c"))
            if tc is not None or o["temperature_c"] is not None:
                r.check("temperature C", num(o["temperature_c"]), tc, tol=lambda a, b: close(a, b, abs_=0.051))
            if dc is not None or o["dew_point_c"] is not None:
                r.check("dew point C", num(o["dew_point_c"]), dc, tol=lambda a, b: close(a, b, abs_=0.051))
            alt = num(t.get("alt"))
            if alt is not None or o["altimeter_inhg"] is not None:
                r.check("altimeter inHg", num(o["altimeter_inhg"]), alt, tol=lambda a, b: close(a, b, abs_=0.011))
        results.append(r)
    return results
