"""Shapefile attributes by field name: viz4-inspect shapefile --fields (the program's general shapefile
reader and the table reading of its shapefile extractor, both through shapelib) against pyshp's reading of
the same shapefile: the shapes loaded, the table's field names in order and, for every field by name, its
distinct values in order of first appearance (text fields as text with the blanks around them left out,
numbers as numbers, dates as YYYYMMDD, logicals as T or F; an empty number or date is no value). A .zip
is unpacked into the cache and each shapefile in it compared."""
import datetime
import io
import json
import os
import subprocess
import zipfile

import shapefile  # pyshp

from common import Result


def encoding_of(shp):
    cpg = os.path.splitext(shp)[0] + ".cpg"
    if os.path.exists(cpg):
        return open(cpg, "rb").read().decode("ascii", "replace").strip() or "utf-8"
    return "utf-8"


def canonical(kind, value):
    """One value of a field as both readings can state it."""
    if value is None:
        return None
    if kind in ("N", "F"):
        if isinstance(value, str):
            text = value.strip()
            if not text or set(text) <= {"*"}:
                return None
            try:
                value = float(text)
            except ValueError:
                return "?" + text
        return round(float(value), 9)
    if kind == "D":
        if isinstance(value, (datetime.date, datetime.datetime)):
            return value.strftime("%Y%m%d")
        text = str(value).strip()
        return text if text and text != "00000000" else None
    if kind == "L":
        text = str(value).strip().upper()
        if text in ("T", "Y", "TRUE"):
            return "T"
        if text in ("F", "N", "FALSE"):
            return "F"
        return None
    return str(value).strip()


def distinct(values):
    out = []
    for v in values:
        if v not in out:
            out.append(v)
    return out


def theirs_of(shp):
    sf = shapefile.Reader(shp, encoding=encoding_of(shp), encodingErrors="replace")
    fields = [(f[0], f[1]) for f in sf.fields[1:]]
    records = sf.records()
    values = {name: distinct(canonical(kind, r[i]) for r in records) for i, (name, kind) in enumerate(fields)}
    shapes = sum(1 for s in sf.shapes() if s.shapeType != shapefile.NULL)
    return {"fields": [n for n, _ in fields], "kinds": dict(fields), "values": values, "shapes": shapes}


def shapefiles_of(path, cache):
    """The .shp files to compare: the file itself, or those a .zip holds, unpacked under cache."""
    if not path.lower().endswith(".zip"):
        return [path]
    # (pyshp takes any path holding ".zip" for an archive: the folder's name has none.)
    where = os.path.relpath(path, cache) if path.startswith(cache) else os.path.basename(path)
    target = os.path.join(cache, "shapefile-zips", where.replace("/", "+").replace(".zip", "-zip"))
    os.makedirs(target, exist_ok=True)
    try:
        with zipfile.ZipFile(path) as z:
            for name in z.namelist():
                base = os.path.basename(name)
                if base and not name.endswith("/") and os.path.splitext(base)[1].lower() in (
                        ".shp", ".shx", ".dbf", ".cpg", ".prj"):
                    with open(os.path.join(target, base), "wb") as f:
                        f.write(z.read(name))
    except (zipfile.BadZipFile, OSError):
        return []
    return sorted(os.path.join(target, n) for n in os.listdir(target) if n.lower().endswith(".shp"))


def compare(shp, label, tools):
    r = Result(label)
    try:
        theirs = theirs_of(shp)
        r.other_read()
    except Exception as e:
        r.other_failed(f"pyshp: {e}")
    p = subprocess.run([tools["inspect"], "shapefile", "--fields", shp], capture_output=True, timeout=300)
    try:
        ours = json.loads(p.stdout.decode("utf-8", "replace").splitlines()[0])
    except (IndexError, ValueError):
        r.ours_failed("viz4-inspect shapefile printed no JSON")
        return r
    if "error" in ours:
        r.ours_failed(ours["error"])
    elif r.failure and ours.get("complete") is False:
        r.ours_failed(ours.get("reason") or "incomplete")
    if r.failure:
        return r
    r.check("complete", ours.get("complete"), True, note=ours.get("reason"))
    r.check("shapes", ours.get("shapes"), theirs["shapes"], note=ours.get("reason"))
    r.check("field names", ours.get("fields"), theirs["fields"])
    for name in theirs["fields"]:
        kind = theirs["kinds"][name]
        mine = distinct(canonical(kind, v) for v in (ours.get("values") or {}).get(name, []))
        r.check(f"values of {name} ({kind})", mine, theirs["values"][name])
    return r
