#!/usr/bin/env python3
"""Makes the two land-proximity rasters of the terrain's coastline shadow (run from the repository
root; the gzip files under geodata/ are committed and scripts/setup-data-folder unpacks them into
the data folder).

Source: the GSHHG coastlines of Debian's gmt-gshhg-low package (crude/low resolution), rasterised
by GMT's grdlandmask (Debian's gmt package): `apt-get install gmt gmt-gshhg-low`.

Each raster is 8-bit, one byte a sample: columns span 180 W to 180 E, the first 0.892578125 of the
rows span 80.3 N to 80.3 S and the rest are zero. A land sample is 255; over water the value falls
with the great-circle distance d to the nearest land sample as 255 * exp(-d / L), L being 250 km
for the smooth raster (2048 x 1024) and 80 km for the sharp one (4096 x 2048).
"""
import array
import gzip
import math
import os
import subprocess
import sys
import tempfile

EARTH_KM = 6371.0
LAT_EDGE = 80.3


def land_mask(width, rows, folder):
    grid = os.path.join(folder, "mask.nc")
    inc = f"{360 / width!r}/{2 * LAT_EDGE / rows!r}"
    subprocess.run(["gmt", "grdlandmask", f"-R-180/180/-{LAT_EDGE}/{LAT_EDGE}", f"-I{inc}", "-r", "-Dl", "-A0",
                    "-N0/1", f"-G{grid}"], check=True)
    raw = subprocess.run(["gmt", "grd2xyz", grid, "-ZTLu"], check=True, capture_output=True).stdout
    if len(raw) != width * rows:
        sys.exit(f"grdlandmask gave {len(raw)} samples, expected {width * rows}")
    return raw


def distance_km(mask, width, rows):
    """Two-pass chamfer distance to the nearest land sample, with the east-west step shrinking with
    latitude and the columns wrapping round the date line (the passes run twice to carry distances
    across it)."""
    inf = 1e9
    dy = math.radians(2 * LAT_EDGE / rows) * EARTH_KM
    dist = array.array("d", (0.0 if m else inf for m in mask))
    dx = [math.radians(360 / width) * EARTH_KM * math.cos(math.radians(LAT_EDGE - (r + 0.5) * 2 * LAT_EDGE / rows))
          for r in range(rows)]
    for _ in range(2):
        for r in range(rows):
            row = r * width
            sx, sd = dx[r], math.hypot(dx[r], dy)
            for c in range(width):
                i = row + c
                d = dist[i]
                if d == 0.0:
                    continue
                left = row + (c - 1) % width
                d = min(d, dist[left] + sx)
                if r > 0:
                    up = i - width
                    d = min(d, dist[up] + dy, dist[up - c + (c - 1) % width] + sd,
                            dist[up - c + (c + 1) % width] + sd)
                dist[i] = d
        for r in range(rows - 1, -1, -1):
            row = r * width
            sx, sd = dx[r], math.hypot(dx[r], dy)
            for c in range(width - 1, -1, -1):
                i = row + c
                d = dist[i]
                if d == 0.0:
                    continue
                right = row + (c + 1) % width
                d = min(d, dist[right] + sx)
                if r < rows - 1:
                    down = i + width
                    d = min(d, dist[down] + dy, dist[down - c + (c - 1) % width] + sd,
                            dist[down - c + (c + 1) % width] + sd)
                dist[i] = d
    return dist


def make(name, width, height, falloff_km, folder):
    rows = round(height * 0.892578125)
    mask = land_mask(width, rows, folder)
    dist = distance_km(mask, width, rows)
    samples = bytes(min(255, round(255 * math.exp(-d / falloff_km))) for d in dist)
    samples += bytes(width * (height - rows))
    with gzip.GzipFile(os.path.join("geodata", name), "wb", compresslevel=9, mtime=0) as f:
        f.write(samples)


def main():
    os.makedirs("geodata", exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        make("LandProximitySmooth.dat.gz", 2048, 1024, 250.0, folder)
        make("LandProximitySharp.dat.gz", 4096, 2048, 80.0, folder)


if __name__ == "__main__":
    main()
