#!/usr/bin/env python3
"""The NDBC caches of viz4-ndbc compared with an independent reading of the same real lines.

Usage: ndbc_cache_oracle.py VIZ4_NDBC INDEX FIXTURES WORKDIR

Each line is read with Python's split(); station indices come from the index file by identifier, case
ignored; times are days since 1899-12-30. Every record of the cache must equal the line's fields
(floats as 32-bit values), and every accepted line must have its record, in order. The index file
itself must be what the tool writes from latest_obs.txt.
"""
import datetime
import os
import struct
import subprocess
import sys

EPOCH = datetime.datetime(1899, 12, 30)


def days(y, mo, d, h, mi):
    return (datetime.datetime(y, mo, d, h, mi) - EPOCH).total_seconds() / 86400.0


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def number(token, default):
    try:
        return float(token) if token != "MM" else default
    except ValueError:
        return default


def direction(token):
    return {"MM": 65535, "VRB": 65534}.get(token, None) if token in ("MM", "VRB") else int(token)


def stations(index_path):
    ids = {}
    n = 0
    with open(index_path) as f:
        for line in f.read().split("\n"):
            if len(line) == 26:
                ids.setdefault(line[0:5].strip().upper(), n)
                n += 1
    return ids


def expected_buoy(lines, r, ids):
    out = []
    for line in lines[2:]:
        t = line.split()
        if len(line) < 90 or t[0].upper() not in ids:
            continue
        when = days(*(int(x) for x in t[r + 1:r + 6]))
        out.append((ids[t[0].upper()], when, direction(t[r + 6]), number(t[r + 7], -1), number(t[r + 8], -1),
                    number(t[r + 9], -1), number(t[r + 13], -1), number(t[r + 15], 9999), number(t[r + 16], 9999),
                    number(t[r + 17], 9999), number(t[r + 11], -1)))
    return out


def expected_cwind(lines, ids):
    out = []
    for line in lines[2:]:
        t = line.split()
        if len(line) <= 44 or t[0].upper() not in ids:
            continue
        wdir, gdir = int(t[6]), int(t[8])
        out.append((ids[t[0].upper()], days(*(int(x) for x in t[1:6])), -1.0 if t[7] == "99.0" else float(t[7]),
                    -1.0 if t[9] == "99.0" else float(t[9]), 65535 if wdir == 999 else wdir,
                    65535 if gdir == 999 else gdir, 65535 if t[10] == "9999" else int(t[10])))
    return out


def read_cache(path, fmt):
    data = open(path, "rb").read()
    size = struct.calcsize(fmt)
    return [struct.unpack_from(fmt, data, i * size) for i in range(len(data) // size)]


def compare(name, got, want):
    if len(got) != len(want):
        print(f"{name}: {len(got)} records, expected {len(want)}")
        return False
    for i, (g, w) in enumerate(zip(got, want)):
        w = tuple(f32(x) if isinstance(x, float) and j not in (1,) else x for j, x in enumerate(w))
        if g != w:
            print(f"{name}: record {i} is {g}, expected {w}")
            return False
    print(f"{name}: {len(got)} records equal")
    return True


def main():
    tool, index, fixtures, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    ids = stations(index)
    ok = True

    # The installed index is the tool's output from latest_obs.txt with the same provenance line.
    provenance = open(index).read().split("\n", 1)[0][2:]
    remade = os.path.join(work, "NDBC.dat")
    subprocess.run([tool, "index", "latest", os.path.join(fixtures, "latest_obs.txt"), remade, provenance], check=True)
    if open(remade, "rb").read() != open(index, "rb").read():
        print("the index made from latest_obs.txt differs from the installed one")
        ok = False

    latest = open(os.path.join(fixtures, "latest_obs.txt")).read().split("\n")
    path = os.path.join(work, "BuoyLatest.stdmet")
    open(path, "w").write("\n".join(latest))
    subprocess.run([tool, "parse", index, path], check=True)
    ok &= compare("BuoyLatest.stdmet", read_cache(path + ".parsed", "<i4xdH2x8f4x"), expected_buoy(latest, 2, ids))

    # An hourly standard file: 41002's realtime lines with the identifier in front, PTDY after PRES.
    realtime = [l for l in open(os.path.join(fixtures, "41002.txt")).read().split("\n") if l]
    hourly = ["#STN hourly", "#units"]
    for line in realtime[2:]:
        t = line.split()
        hourly.append(" ".join(["41002"] + t[0:13] + [t[17]] + t[13:17] + [t[18]]).ljust(100))
    path = os.path.join(work, "BuoyHour7.stdmet")
    open(path, "w").write("\n".join(hourly) + "\n")
    subprocess.run([tool, "parse", index, path], check=True)
    ok &= compare("BuoyHour7.stdmet", read_cache(path + ".parsed", "<i4xdH2x8f4x"), expected_buoy(hourly, 0, ids))

    cwind = [l for l in open(os.path.join(fixtures, "41008.cwind")).read().split("\n") if l]
    lines = cwind[:2] + ["41008   " + l for l in cwind[2:]]
    path = os.path.join(work, "BuoyHour7.cwind")
    open(path, "w").write("\n".join(lines) + "\n")
    subprocess.run([tool, "parse", index, path], check=True)
    ok &= compare("BuoyHour7.cwind", read_cache(path + ".parsed", "<i4xdff3H2x"), expected_cwind(lines, ids))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
