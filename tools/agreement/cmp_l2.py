"""Level II: viz4-inspect l2 against the npm package nexrad-level-2-data, sweep by sweep in volume
order: first radial's azimuth and elevation, radial count, and for each moment the gate count, first
gate, spacing, the moment header's own scale and offset, and the values at gates 0, 50, 100, 200."""
import bz2
import gzip
import json
import os
import subprocess

from common import Result, close, inspect_json

HERE = os.path.dirname(os.path.abspath(__file__))


def generation(path):
    """What kind of Level II file this is: whole-file compression, the volume header's version, and
    whether its records are bzip2-compressed (the LDM form since 2008)."""
    with open(path, "rb") as f:
        head = f.read(40)
    out = set()
    try:
        if head[:2] == b"\x1f\x8b":
            out.add("whole file gzip")
            head = gzip.open(path).read(40)
        elif head[:3] == b"BZh":
            out.add("whole file bzip2")
            head = bz2.open(path).read(40)
    except (OSError, EOFError):
        return out
    if head[:4] in (b"AR2V", b"ARCH"):
        out.add("volume header " + head[:9].decode("latin-1").rstrip("."))
        out.add("bzip2 records" if head[28:30] == b"BZ" else "uncompressed records")
    else:
        out.add("no volume header (a chunk)")
    return out


def compare(path, tools):
    r = Result(path)
    r.reached |= generation(path)
    p = subprocess.run(["node", os.path.join(HERE, "l2_npm.js"), path], capture_output=True, text=True,
                       timeout=900, env=dict(os.environ, NODE_PATH=tools["node_path"]))
    try:
        theirs = json.loads(p.stdout.splitlines()[-1])
    except Exception:
        r.other_failed("nexrad-level-2-data printed nothing: " + p.stderr.strip()[-200:])
        return r
    if "error" in theirs:
        r.other_failed("nexrad-level-2-data: " + theirs["error"][:200])
    else:
        r.other_read()
    ours = inspect_json(tools, "l2", path, r)
    if ours is None:
        return r
    if "error" in ours:  # the refusal names the kind of file it met
        r.ours_failed("viz4-inspect l2: " + ours["error"][:200] + " [" + ", ".join(sorted(r.reached)) + "]")
        return r
    if r.failure is not None:
        if ours.get("sweeps"):
            r.failure = ("other", r.failure[1] + f" (ours reads {len(ours['sweeps'])} sweeps)")
        return r
    ts, os_ = theirs["sweeps"], ours.get("sweeps", [])
    moments = set().union(*(s.get("moments", {}) for s in os_)) if os_ else set()
    kind = ", ".join(sorted(generation(path)))  # every note names the kind of file
    r.reached.add("dual-polarization moments" if moments & {"ZDR", "RHO", "PHI"} else "legacy moments only")
    r.check("sweeps", len(os_), len(ts), note=kind)
    for k, (o, t) in enumerate(zip(os_, ts)):
        tag = f"sweep {k + 1}"
        r.check(f"{tag} first azimuth", o["first_azimuth"], t["azimuth"], tol=lambda a, b: close(a, b, abs_=0.01), note=kind)
        r.check(f"{tag} elevation", o["elevation"], t["elevation"], tol=lambda a, b: close(a, b, abs_=0.01), note=kind)
        r.check(f"{tag} radials", o["radials"], t["radials"], note=kind)
        om, tm = o.get("moments", {}), t.get("moments", {})
        r.check(f"{tag} moments", sorted(om), sorted(tm), note=kind)
        for name in sorted(set(om) & set(tm)):
            a, b = om[name], tm[name]
            for key in ("gates", "first_gate_m", "gate_spacing_m"):
                if key in b:
                    r.check(f"{tag} {name} {key}", a[key], b[key], note=kind)
            for key in ("scale", "offset"):
                if key in b:
                    r.check(f"{tag} {name} {key}", a[key], b[key], tol=lambda x, y: close(x, y, rel=1e-5), note=kind)
            for g, (x, y) in zip((0, 50, 100, 200), zip(a["values"], b["values"])):
                r.check(f"{tag} {name} gate {g}", x, y, tol=lambda x, y: close(x, y, rel=1e-4, abs_=1e-3), note=kind)
    return r
