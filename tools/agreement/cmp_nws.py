"""NWS warning and watch texts: viz4-inspect text (the hazards layer's own reader) against a decoder of ours
written here from the public format documents (P-VTEC as NWS Directive 10-1703 gives it, the
UGC line of 10-1702 with its ">" ranges, its "ALL" zone and its DDHHMM expiry, and the LAT...LON and
TIME...MOT...LOC lines of 10-1701: degrees in hundredths, longitudes given west unless the office writes
east). Only operational P-VTEC lines (product class O) are taken: test and experimental lines (T, E, X)
and the H-VTEC line that may follow are not warnings to show. Segments are paired in text order; when
the two readings hold different numbers of segments, by their first polygon point or, without one,
their first P-VTEC event and action. Compared per segment that has a UGC
line and a P-VTEC line or a polygon: the P-VTEC lines (action,
office, phenomenon, significance, event number, begin and end, "000000T0000Z" as none), the UGC codes
expanded, the expiry's day, hour and minute, every polygon point, and the motion line's time, direction,
speed and points."""
import datetime
import difflib
import json
import re
import subprocess

from common import Result

WMO = re.compile(r"^[A-Z]{4}\d{2} [A-Z]{4} (\d{6})")
UGC_START = re.compile(r"^[A-Z]{2}[CZ](\d{3}|ALL)[->]")
UGC_MORE = re.compile(r"^([A-Z]{2}[CZ])?(\d{3}|ALL)[->]|^\d{6}-$")
PVTEC = re.compile(r"/(O)\.([A-Z]{3})\.([A-Z]{4})\.([A-Z]{2})\.([A-Z])\.(\d{4})\.(\d{6}T\d{4}Z)-(\d{6}T\d{4}Z)/")
# A continuation line of LAT...LON or TIME...MOT...LOC: numbers alone (an office may wrap a line inside
# a pair, its latitude at one line's end and its longitude at the next line's start).
PAIR_LINE = re.compile(r"^\s*\d{4,5}(\s+\d{4,5})*\s*$")
MOTION = re.compile(r"^TIME\.\.\.MOT\.\.\.LOC\s+(\d{4})Z\s+(\d{1,3})DEG\s+(\d{1,3})KT((?:\s+\d{4}\s+\d{4,5})+)\s*$")


def vtec_time(text):
    if text == "000000T0000Z":
        return None
    return datetime.datetime.strptime(text, "%y%m%dT%H%MZ").strftime("%Y-%m-%dT%H:%M:00Z")


def expand_ugc(line):
    """The UGC codes of a whole UGC group (its lines joined) and its expiry DDHHMM."""
    codes, prefix = [], None
    tokens = [t for t in line.strip().split("-") if t]
    expiry = None
    if tokens and re.fullmatch(r"\d{6}", tokens[-1]):
        expiry = tokens.pop()
    for tok in tokens:
        m = re.fullmatch(r"([A-Z]{2}[CZ])?(\d{3}|ALL)(?:>(\d{3}))?", tok)
        if not m:
            codes.append("?" + tok)
            continue
        if m.group(1):
            prefix = m.group(1)
        if prefix is None:
            codes.append("?" + tok)
            continue
        first = 0 if m.group(2) == "ALL" else int(m.group(2))
        last = int(m.group(3)) if m.group(3) else first
        codes += [f"{prefix}{n:03d}" for n in range(first, last + 1)]
    return codes, expiry


def points_of(text, east):
    nums = text.split()
    return [[int(nums[i]) / 100.0, (1 if east else -1) * int(nums[i + 1]) / 100.0] for i in range(0, len(nums) - 1, 2)]


def products_of(raw):
    """Each product of a file: its text from one WMO heading to the next."""
    text = raw.replace("\r", "").replace("\x01", "").replace("\x03", "")
    lines = text.split("\n")
    starts = [i for i, l in enumerate(lines) if WMO.match(l.strip())]
    return [lines[a:b] for a, b in zip(starts, starts[1:] + [len(lines)])]


def segments_of(lines):
    """Each segment with a UGC group: its VTEC lines, UGC codes and expiry, polygon and motion."""
    heading = lines[0].strip()
    east = " PG" in heading  # Guam's office writes east longitudes
    out, seg = [], None
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        if line == "$$":
            if seg:
                out.append(seg)
            seg = None
        elif seg is None and UGC_START.match(line):
            group = line
            while not re.search(r"\d{6}-$", group):
                # the group's next line, past the blank lines of a double-spaced product
                j = i + 1
                while j < len(lines) and not lines[j].strip() and j - i < 3:
                    j += 1
                if j >= len(lines) or not UGC_MORE.match(lines[j].strip()):
                    break
                i = j
                group += lines[i].strip()
            codes, expiry = expand_ugc(group)
            seg = {"ugc": codes, "expiry": expiry, "vtec": [], "polygon": [], "motion": None}
        elif seg is not None:
            m = PVTEC.fullmatch(line)
            if m:
                seg["vtec"].append({"action": m.group(2), "office": m.group(3), "phenomenon": m.group(4),
                                    "significance": m.group(5), "event_number": int(m.group(6)),
                                    "begin": vtec_time(m.group(7)), "end": vtec_time(m.group(8))})
            elif line.startswith("LAT...LON"):
                body = line[len("LAT...LON"):]
                while i + 1 < len(lines) and PAIR_LINE.match(lines[i + 1]):
                    i += 1
                    body += " " + lines[i]
                if re.fullmatch(r"(\s+\d{4}\s+\d{4,5})+\s*", body):
                    seg["polygon"] = points_of(body, east)
            elif line.startswith("TIME...MOT...LOC"):
                body = line
                while i + 1 < len(lines) and PAIR_LINE.match(lines[i + 1]):
                    i += 1
                    body += " " + lines[i].strip()
                m = MOTION.match(body)
                if m:
                    seg["motion"] = {"hhmm": m.group(1), "direction": int(m.group(2)), "speed_kt": int(m.group(3)),
                                     "points": points_of(m.group(4), east)}
        i += 1
    if seg:
        out.append(seg)  # a last segment without its "$$"
    return [s for s in out if s["vtec"] or s["polygon"]]


def theirs_of(path):
    with open(path, "rb") as f:
        raw = f.read().decode("latin-1")
    segs = []
    for product in products_of(raw):
        segs += segments_of(product)
    return segs


def inspect_json_lines(tools, command, path, result, timeout=300):
    """Every JSON line viz4-inspect COMMAND prints for PATH; None (with the failure kept) when it prints none."""
    p = subprocess.run([tools["inspect"], command, path], capture_output=True, timeout=timeout)
    p.stdout = p.stdout.decode("utf-8", "replace")
    try:
        lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    except ValueError:
        lines = []
    if not lines:
        result.ours_failed(f"viz4-inspect {command} printed no JSON (status {p.returncode})")
        return None
    return lines


def segment_key(seg):
    """What pairs a segment of ours with one of the decoder's when their counts differ: its first
    polygon point (and whether it cancels: a statement's cancelled and continued segments of one
    warning may carry the same polygon), or without a polygon its first P-VTEC event and action, or
    without either (a cut segment) its first UGC code."""
    if seg["polygon"]:
        cancels = bool(seg["vtec"]) and seg["vtec"][0].get("action") == "CAN"
        return ("polygon",) + tuple(round(x, 2) for x in seg["polygon"][0]) + (("CAN",) if cancels else ())
    if seg["vtec"]:
        v = seg["vtec"][0]
        return (v["action"], v["office"], v["phenomenon"], v["significance"], v["event_number"])
    return ("ugc",) + tuple(seg["ugc"][:1])


def actions(seg):
    """A segment's P-VTEC lines as ACTION.PP.S.NNNN (no P-VTEC: "no P-VTEC")."""
    return ",".join(f"{v.get('action')}.{v.get('phenomenon')}.{v.get('significance')}.{v.get('event_number') or 0:04d}"
                    for v in seg["vtec"]) or "no P-VTEC"


def summary(segs):
    """What the decoder here read of a file: each segment's P-VTEC and polygon."""
    return "; ".join(f"{actions(s)}, {len(s['polygon'])} polygon points" for s in segs)


def describe(key):
    return ".".join(str(x) for x in key)


def near(a, b):
    return a is not None and b is not None and abs(a - b) < 0.005


def compare(path, tools):
    r = Result(path)
    try:
        theirs = theirs_of(path)
        r.other_read()
    except Exception as e:
        r.other_failed(f"decoder of ours: {e}")
        return r
    lines = inspect_json_lines(tools, "text", path, r)
    if lines is None:
        return r if theirs else None
    r.other_summary = summary(theirs)
    ours = [l for l in lines if "error" not in l and (l.get("ugc") or l.get("vtec"))]
    if not ours and not theirs:
        return None  # no warning segment in either reading: not a warning product
    if not ours:
        r.ours_failed("viz4-inspect text: " + str((lines[0] if lines else {}).get("error", "no segment")))
        return r
    for seg in theirs:
        r.reached |= {f"{v['phenomenon']}.{v['significance']}" for v in seg["vtec"]}
    r.reached |= {"product " + (l.get("product") or {}).get("awips_id", "")[:3] for l in ours
                  if (l.get("product") or {}).get("awips_id")}
    r.check("segments", len(ours), len(theirs),
            note="ours: " + " | ".join(actions(o) for o in ours) + "; theirs: " + " | ".join(actions(t) for t in theirs))
    pairs = [(k, k) for k in range(len(ours))] if len(ours) == len(theirs) else []
    if not pairs:
        match = difflib.SequenceMatcher(None, [segment_key(o) for o in ours], [segment_key(t) for t in theirs],
                                        autojunk=False)
        for a, b, n in match.get_matching_blocks():
            pairs += [(a + i, b + i) for i in range(n)]
    paired_ours = {a for a, _ in pairs}
    paired_theirs = {b for _, b in pairs}
    for k, t in enumerate(theirs):
        if k not in paired_theirs:
            r.disagree(f"segment {k + 1} (ours has none like it)", None, describe(segment_key(t)),
                       f"theirs has {actions(t)} beside " + " | ".join(actions(x) for x in theirs if x is not t))
    for k, o in enumerate(ours):
        if k not in paired_ours:
            r.disagree(f"segment of ours {k + 1} (theirs has none like it)", describe(segment_key(o)), None)
    for a, b in pairs:
        o, t, k = ours[a], theirs[b], b
        tag = f"segment {k + 1}"
        r.check(f"{tag} complete", o.get("complete"), True)
        r.check(f"{tag} vtec count", len(o["vtec"]), len(t["vtec"]), note="ours: " + actions(o))
        for j, (ov, tv) in enumerate(zip(o["vtec"], t["vtec"])):
            for key in ("action", "office", "phenomenon", "significance", "event_number", "begin", "end"):
                r.check(f"{tag} vtec {j + 1} {key}", ov.get(key), tv[key], note=f"theirs: {actions(t)}")
        prefix = 0 < len(o["ugc"]) < len(t["ugc"]) and t["ugc"][:len(o["ugc"])] == o["ugc"]
        r.check(f"{tag} ugc", o["ugc"], t["ugc"], note=f"ours holds the first {len(o['ugc'])} codes of theirs" if prefix else None)
        expires = o.get("expires")
        r.check(f"{tag} ugc expiry", expires[8:10] + expires[11:13] + expires[14:16] if expires else None, t["expiry"])
        r.check(f"{tag} polygon points", len(o["polygon"]), len(t["polygon"]))
        for j, (op, tp) in enumerate(zip(o["polygon"], t["polygon"])):
            r.check(f"{tag} polygon point {j + 1}", op, tp, tol=lambda a, b: near(a[0], b[0]) and near(a[1], b[1]))
        om, tm = o.get("motion"), t["motion"]
        if r.check(f"{tag} motion", om is not None, tm is not None) and om and tm:
            r.check(f"{tag} motion time", (om["time"] or "")[11:13] + (om["time"] or "")[14:16], tm["hhmm"])
            r.check(f"{tag} motion direction", om["direction"], tm["direction"])
            r.check(f"{tag} motion speed kt", om["speed_kt"], tm["speed_kt"])
            r.check(f"{tag} motion points", om["points"], tm["points"],
                    tol=lambda a, b: len(a) == len(b) and all(near(x[0], y[0]) and near(x[1], y[1]) for x, y in zip(a, b)))
    return r
