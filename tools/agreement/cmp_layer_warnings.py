"""The warnings and watches lists as the user reads them: viz4-inspect warninglist (the hourly file loader,
the warning event builder, the watch parsers and the two list windows, after each product of a text
arrived) against the P-VTEC, UGC and LAT...LON reading of cmp_nws.py, taken further here into the events
a forecaster expects listed:

- every operational P-VTEC warning (significance W) of the products received so far that is in force
  or still to come (its last action not CAN, EXP or UPG, its end not past) is one row of the warnings
  list, whichever segment of its product names it; a watch, an advisory or a statement is none; its
  kind comes from phenomenon and significance (TO.W a tornado warning "TOR", a flood warning by its
  name), office and event number from the P-VTEC line;
- "issued" is the issuance of the product that first named the event, its begin the P-VTEC begin (a
  warning that begins ahead is listed with that begin), its end the latest P-VTEC end;
- the outline drawn has the corners of the event's latest LAT...LON;
- tornado and severe thunderstorm watches of SPC's county notifications (WOU) are rows of the watches
  list, by watch number.

Each product's own segments are compared against the rows right after it arrived."""
import datetime
import re

from common import Result
import cmp_nws
import layer_common

SEVEN = {("TO", "W"): "TOR", ("SV", "W"): "SVR", ("FF", "W"): "FFW", ("MA", "W"): "SMW", ("SQ", "W"): "SQW",
         ("EW", "W"): "EWW"}
SIGNIFICANCE = {"W": "Warning", "A": "Watch", "Y": "Advisory", "S": "Statement", "F": "Forecast", "O": "Outlook",
                "N": "Synopsis"}
ZONES = {"UTC": 0, "GMT": 0, "Z": 0, "EST": -5, "EDT": -4, "CST": -6, "CDT": -5, "MST": -7, "MDT": -6, "PST": -8,
         "PDT": -7, "AKST": -9, "AKDT": -8, "HST": -10, "AST": -4, "ADT": -3, "CHST": 10, "SST": -11, "NST": -3.5,
         "NDT": -2.5}
MONTHS = {m: i + 1 for i, m in enumerate("JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC".split())}
ISSUANCE = re.compile(r"^(\d{1,4}) (AM|PM) ([A-Z]{1,4}) [A-Z]{3} ([A-Z]{3}) (\d{1,2}) (\d{4})$")
ENDING = ("CAN", "EXP", "UPG")


def issuance_of(lines):
    """The times a product may be said to be issued at (UTC): its issuance line's ("756 PM CDT THU JUN 4
    2015", in a zone this table knows), then the WMO heading's day, hour and minute on the day of that
    number nearest the issuance line's time, or nearest the first P-VTEC begin (a product whose line
    names another month than its events). The first is the product's issuance as its text states it."""
    heading = cmp_nws.WMO.match(lines[0].strip())
    times, near = [], []
    for line in lines[1:40]:
        m = ISSUANCE.match(line.strip().upper())
        if not m or m.group(4) not in MONTHS or m.group(3) not in ZONES:
            continue
        hhmm = int(m.group(1))
        hour, minute = divmod(hhmm, 100) if hhmm >= 100 else (hhmm, 0)
        if hour == 12:
            hour = 0
        if m.group(2) == "PM":
            hour += 12
        try:
            local = datetime.datetime(int(m.group(6)), MONTHS[m.group(4)], int(m.group(5)), hour, minute)
        except ValueError:
            break
        times.append(local - datetime.timedelta(hours=ZONES[m.group(3)]))
        near.append(times[0])
        break
    begins = [v.group(7) for v in map(cmp_nws.PVTEC.search, lines) if v and v.group(7) != "000000T0000Z"]
    if begins:
        near.append(datetime.datetime.strptime(begins[0], "%y%m%dT%H%MZ"))
    if heading:
        day, hh, mm = int(heading.group(1)[:2]), int(heading.group(1)[2:4]), int(heading.group(1)[4:])
        for t in near:
            for shift in (0, -1, 1, -2, 2):
                d = (t + datetime.timedelta(days=shift)).date()
                if d.day == day:
                    w = datetime.datetime(d.year, d.month, d.day, hh, mm)
                    if w not in times:
                        times.append(w)
                    break
    return times


def same_time(ours, times):
    """Ours (ISO) is one of the times, to the minute."""
    t = parse_iso(ours) if ours else None
    return t is not None and any(abs((t - x).total_seconds()) < 60 for x in times)


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:00Z") if t else None


def parse_iso(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ") if text else None


def kind_of(phenomenon, significance):
    return SEVEN.get((phenomenon, significance)) or (
        "SWS" if phenomenon == "SS" and not significance else f"{phenomenon}.{significance}")


def kind_agrees(ours, phenomenon, significance):
    """The row's kind against phenomenon and significance: one of the seven codes exactly; any other
    event by its name, which must say what the significance says (a watch is a watch)."""
    want = SEVEN.get((phenomenon, significance))
    if want or (phenomenon == "SS" and not significance):
        return ours == (want or "SWS")
    word = SIGNIFICANCE.get(significance)
    return ours not in SEVEN.values() and ours != "SWS" and (word is None or word.lower() in ours.lower())


class Event:
    def __init__(self, key, issued, product):
        self.key = key  # office, phenomenon, significance, event number
        self.issued = issued
        self.product = product
        self.begin = None
        self.end = None
        self.open_end = False
        self.action = None
        self.polygon = None


def events_of(products, upto):
    """The events of products[0..upto] (each (lines, issuance, segments)) as P-VTEC tells them."""
    events = {}
    for index, (lines, issued, segments) in enumerate(products[: upto + 1]):
        for seg in segments:
            for v in seg["vtec"]:
                key = (v["office"], v["phenomenon"], v["significance"], v["event_number"])
                e = events.get(key)
                if e is None:
                    e = events[key] = Event(key, issued, index)
                    e.begin = parse_iso(v["begin"]) or (issued[0] if issued else None)
                    e.segment = seg["index"]
                e.action = v["action"]
                if v["end"]:
                    e.end, e.open_end = parse_iso(v["end"]), False
                elif v["action"] not in ENDING:
                    e.end, e.open_end = None, True
                if v["action"] in ("CAN", "UPG"):
                    e.end = parse_iso(v["begin"]) or (issued[0] if issued else None)
                if seg["polygon"]:
                    e.polygon = seg["polygon"]
    return events


def in_force(e, now):
    """Listed now: not cancelled or upgraded, and its end (an expiry's own end too) not past."""
    return e.action not in ("CAN", "UPG") and (e.open_end or (e.end is not None and e.end > now))


def theirs_of(path):
    with open(path, "rb") as f:
        raw = f.read().decode("latin-1")
    out = []
    for lines in cmp_nws.products_of(raw):
        segments = cmp_nws.segments_of(lines)
        for k, seg in enumerate(s for s in segments if s["vtec"]):
            seg["index"] = k  # among the product's segments with P-VTEC
        out.append((lines, issuance_of(lines), segments))
    return out


def ours_of(tools, path, result):
    return layer_common.run_lines(tools, "warninglist", [path], result, timeout=600)


def column(columns, *names):
    for i, c in enumerate(columns):
        if any(re.search(n, c, re.I) for n in names):
            return i
    return None


def compare(path, tools):
    theirs = theirs_of(path)
    if not any(seg["vtec"] for _, _, segs in theirs for seg in segs):
        return None  # no P-VTEC event: nothing either list would show
    r = Result(path)
    ours = ours_of(tools, path, r)
    if ours is None:
        return r
    used = set()
    for index, (lines, issued, segments) in enumerate(theirs):
        events = [(v["office"], v["phenomenon"], v["significance"], v["event_number"])
                  for seg in segments for v in seg["vtec"]]
        if not events:
            continue
        heading = lines[0].strip()
        tag = f"product {index + 1} ({heading})"
        snap = next((k for k, o in enumerate(ours) if k not in used and o.get("wmo") == heading), None)
        if snap is None:
            r.disagree(f"{tag} rows", None, "listed", "the product made no list (not read as a product)")
            continue
        used.add(snap)
        o = ours[snap]
        r.check(f"{tag} issuance", o["issued"], iso(issued[0]) if issued else None,
                tol=lambda a, b, t=issued: same_time(a, t))
        known = events_of(theirs, index)
        # The lists stand as of the latest product received, by the time the program keeps for it.
        now = max([parse_iso(x["issued"]) for x in ours[: snap + 1] if x.get("issued")] or [None])
        if now is None:
            continue
        compare_warning_rows(r, tag, o["warnings"], known, set(events), now, heading)
        compare_watch_rows(r, tag, o["watches"], known, set(events), now, heading)
    return r


def row_key(columns, row):
    cells = row["cells"]
    office = cells[column(columns, "WFO|office")] if column(columns, "WFO|office") is not None else None
    number = cells[column(columns, "ETN|#|number")] if column(columns, "ETN|#|number") is not None else None
    return cells[0], office, int(number) if number and number.lstrip("-").isdigit() else number


SHOWN_BEGIN = re.compile(r"begins (\d{1,2})/(\d{1,2})/(\d{4}) (\d{1,2}):(\d{2}):(\d{2}) (AM|PM) UTC")


def shown_begin(row, columns, begin_col):
    """The begin the row shows (UTC, as iso() writes it): its begin column, or the ", begins ..." the list
    adds to the issuance of an event that begins ahead; None when it shows none."""
    if begin_col is not None:
        return row["cells"][begin_col] or None
    issued_col = column(columns, "issued")
    m = SHOWN_BEGIN.search(row["cells"][issued_col]) if issued_col is not None else None
    if not m:
        return None
    month, day, year, hour, minute, second = (int(x) for x in m.groups()[:6])
    hour = hour % 12 + (12 if m.group(7) == "PM" else 0)
    return iso(datetime.datetime(year, month, day, hour, minute, second))


def compare_warning_rows(r, tag, listing, known, named, now, heading):
    columns, rows = listing["columns"], listing["rows"]
    begin_col = column(columns, "begin|start|from|effective")
    watch_notice = heading.startswith("WOUS64 KWNS")  # SPC's county notifications feed the watches list
    for key in sorted(named):
        office, phen, sig, etn = key
        e = known[key]
        if watch_notice and sig == "A":
            continue
        # The warnings list lists warnings: a watch, an advisory or a statement of P-VTEC is no row of it.
        want = in_force(e, now) and sig == "W"
        name = f"{tag} {office}.{phen}.{sig}.{etn:04d}"
        # Rows of this office and number (the kind is compared, not matched on) that are not the row of
        # another event of that office and number (a watch and a warning may share the number).
        others = [k for k in known if k[0] == office and k[3] == etn and k != key]
        found = [x for x in rows if row_key(columns, x)[1] == office and row_key(columns, x)[2] == etn and
                 (kind_agrees(x["cells"][0], phen, sig) or
                  not any(kind_agrees(x["cells"][0], k[1], k[2]) for k in others))]
        found.sort(key=lambda x: not kind_agrees(x["cells"][0], phen, sig))
        if not want:
            if found and kind_agrees(found[0]["cells"][0], phen, sig):
                r.disagree(f"{name} row", "listed", "not listed",
                           f"the event's last action {e.action}, end {iso(e.end)} at {iso(now)}")
            else:
                r.fields += 1
            continue
        if not found:
            # Why the reader may not have it: the continuation of an event whose issuance the text does
            # not hold, or a new event in a segment after the product's first with P-VTEC.
            why = "issuance not held" if e.action not in ("NEW", "EXB", "EXA") else (
                "later segment" if e.segment > 0 else "first segment")
            r.disagree(f"{name} row [{why}]", "not listed", "listed",
                       f"{e.action} in force {iso(e.begin)}..{iso(e.end) if not e.open_end else 'further notice'}")
            continue
        row = found[0]
        r.check(f"{name} kind", row["cells"][0], kind_of(phen, sig),
                tol=lambda a, b, p=phen, s=sig: kind_agrees(a, p, s))
        r.check(f"{name} issued", row["issued"], iso(e.issued[0]) if e.issued else None,
                tol=lambda a, b, t=e.issued: same_time(a, t))
        r.check(f"{name} expires", row["expires"], None if e.open_end else iso(e.end))
        if e.begin and e.issued and e.begin > max(e.issued) + datetime.timedelta(minutes=1):
            shown = shown_begin(row, columns, begin_col)
            r.check(f"{name} begins", shown, iso(e.begin),
                    note="the event begins after its issuance: when does the list say?")
        if e.polygon:
            r.check(f"{name} outline vertices", row["vertices"], len(e.polygon))


def compare_watch_rows(r, tag, listing, known, named, now, heading):
    if not heading.startswith("WOUS64 KWNS"):
        return
    columns, rows = listing["columns"], listing["rows"]
    for key in sorted(named):
        office, phen, sig, etn = key
        if sig != "A" or phen not in ("TO", "SV"):
            continue
        e = known[key]
        name = f"{tag} watch {phen}.A.{etn:04d}"
        found = [x for x in rows if row_key(columns, x)[2] == etn]
        if not in_force(e, now):
            r.check(f"{name} row", "listed" if found else "not listed", "not listed")
            continue
        if not found:
            r.disagree(f"{name} row", "not listed", "listed", f"{e.action} until {iso(e.end)}")
            continue
        row = found[0]
        r.check(f"{name} kind", row["cells"][0], "TOR" if phen == "TO" else "SVR")
        r.check(f"{name} issued", row["issued"], iso(e.issued[0]) if e.issued else None,
                tol=lambda a, b, t=e.issued: same_time(a, t))
        r.check(f"{name} expires", row["expires"], iso(e.end))
