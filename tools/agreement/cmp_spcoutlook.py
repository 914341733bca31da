"""SPC convective outlook archives: viz4-inspect spcoutlook (the outlook layer's own reader) against pyshp's
reading of each member's table by field name, the areas SPC's product defines: every polygon record whose
DN is not 0 (DN 0 is the no-risk placeholder), the hatch areas (LABEL "SIGN") of the probability files
left out; its style from DN (categorical 2 TSTM, 3 MRGL, 4 SLGT, 5 ENH, 6 MDT, 8 HIGH; tornado
probabilities COTorn + DN; wind, hail and day 3-8 probabilities COWH + DN; the significant-severe files
one style each). Compared per member: the areas' styles in record order."""
import io
import json
import subprocess
import zipfile

import shapefile  # pyshp

from common import Result

SUFFIXES = ["_cat", "_torn", "_hail", "_wind", "_sigtorn", "_sighail", "_sigwind"]
CATEGORIES = {2: "COCatTSTM", 3: "COCatMRGL", 4: "COCatSLGT", 5: "COCatENH", 6: "COCatMDT", 8: "COCatHIGH"}
SIGNIFICANT = {4: "COSigTorn", 5: "COSigHail", 6: "COSigWind"}


def expected_styles(z, member, type_):
    stem = member[:-4]
    sf = shapefile.Reader(shp=io.BytesIO(z.read(member)), dbf=io.BytesIO(z.read(stem + ".dbf")))
    names = [f[0] for f in sf.fields[1:]]
    out = []
    for shape, rec in zip(sf.shapes(), sf.records()):
        if shape.shapeType == shapefile.NULL or len(shape.points) < 3:
            continue
        row = dict(zip(names, rec))
        dn = int(row.get("DN") or 0)
        if dn == 0:
            continue
        if type_ >= 4:
            out.append(SIGNIFICANT[type_])
        elif str(row.get("LABEL", "")).strip() == "SIGN":
            continue
        elif member.endswith("_cat.shp"):
            out.append(CATEGORIES.get(dn, f"category {dn}"))
        elif member.endswith("_torn.shp"):
            out.append(f"COTorn{dn}")
        else:
            out.append(f"COWH{dn}")
    return out


def compare(path, tools):
    r = Result(path)
    try:
        z = zipfile.ZipFile(path)
        r.other_read()
    except zipfile.BadZipFile as e:
        r.other_failed(f"zip: {e}")
    p = subprocess.run([tools["inspect"], "spcoutlook", path], capture_output=True, timeout=300)
    try:
        ours = [json.loads(l) for l in p.stdout.decode("utf-8", "replace").splitlines() if l.strip()]
    except ValueError:
        ours = []
    if not ours:
        r.ours_failed("viz4-inspect spcoutlook printed no JSON")
    if r.failure:
        return r
    for line in ours:
        member, type_ = line.get("member"), line.get("type", 0)
        if not member or line.get("kind") != "convective":
            r.disagree(f"type {type_}", line.get("reason") or line.get("error"), "a member")
            continue
        inside = [n for n in z.namelist() if n.endswith("/" + member) or n == member]
        if not inside:
            r.other_failed(f"no member {member}")
            continue
        r.check(f"{member} complete", line.get("complete"), True, note=line.get("reason"))
        r.check(f"{member} styles", line.get("styles"), expected_styles(z, inside[0], type_))
    return r
