#!/usr/bin/env python3
# Writes the METAR station records expected from weather-util-data's station list: each located
# station in list order, identifier upper-cased, latitude and longitude in degrees as 32-bit floats,
# prominence 0. Usage: metar_stations_oracle.py STATIONS.gz OUTPUT
import gzip
import math
import struct
import sys

out = bytearray()
name = None
with gzip.open(sys.argv[1], "rt", encoding="utf-8") as f:
    for line in f:
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            name = line[1:-1].upper()
        elif name and line.startswith("location") and "=" in line:
            value = line.split("=", 1)[1].strip()
            if value != "None":
                lat, lon = (float(v) for v in value.strip("()").split(","))
                ident = name.encode()
                out += struct.pack("<B7sffB3x", len(ident), ident, lat * 180.0 / math.pi, lon * 180.0 / math.pi, 0)
            name = None
open(sys.argv[2], "wb").write(out)
