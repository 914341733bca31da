"""US Drought Monitor archives: viz4-inspect drought (the drought layer's own reader) against pyshp's
reading of the same archive's shapefile, its class taken from the table's "DM" field by name: the
classes in order, and each area's parts and vertices."""
import io
import zipfile

import shapefile  # pyshp

from common import Result, inspect_json


def theirs_of(path):
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        shp = [n for n in names if n.lower().endswith(".shp")]
        if not shp:
            raise ValueError("no .shp member")
        stem = shp[0][:-4]
        member = {ext: io.BytesIO(z.read(stem + ext)) for ext in (".shp", ".shx", ".dbf")
                  if stem + ext in names}
    sf = shapefile.Reader(shp=member[".shp"], shx=member.get(".shx"), dbf=member[".dbf"])
    fields = [f[0] for f in sf.fields[1:]]
    key = next(f for f in fields if f.upper() == "DM")
    out = []
    for sr in sf.iterShapeRecords():
        out.append({"class": f"D{int(sr.record[key])}", "parts": len(sr.shape.parts), "vertices": len(sr.shape.points)})
    return out


def compare(path, tools):
    r = Result(path)
    try:
        theirs = theirs_of(path)
        r.other_read()
    except Exception as e:
        r.other_failed(f"pyshp: {e}")
    ours = inspect_json(tools, "drought", path, r)
    if ours is not None and not ours.get("complete"):
        r.ours_failed("viz4-inspect drought: " + str(ours.get("reason") or ours.get("error")))
    if r.failure:
        return r
    areas = ours.get("areas", [])
    r.check("classes", [a["class"] for a in areas], [a["class"] for a in theirs])
    for a, b in zip(areas, theirs):
        r.check(f"{b['class']} parts", a["parts"], b["parts"])
        r.check(f"{b['class']} vertices", a["vertices"], b["vertices"])
    return r
