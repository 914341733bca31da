#!/usr/bin/python3
# Independent reading of GLM L2 flash files for the lightning tests: per flash, its id, latitude,
# longitude, packed area and energy words, and its time in milliseconds after 2018-07-02 04:00 UTC
# (product time plus the first event's offset), one flash a line, after a line with the count.
import sys

import netCDF4

HOUR_START = 583776000  # 2018-07-02 04:00:00 in seconds since 2000-01-01 12:00:00

rows = []
for path in sys.argv[1:]:
    with netCDF4.Dataset(path) as d:
        d.set_auto_maskandscale(False)
        v = d.variables
        product = int(v["product_time"][...])
        for i in range(d.dimensions["number_of_flashes"].size):
            ms = (product - HOUR_START) * 1000 + int(v["flash_time_offset_of_first_event"][i]) * 2
            rows.append("%d %.6f %.6f %d %d %d" % (int(v["flash_id"][i]) & 0xFFFF, float(v["flash_lat"][i]),
                                                 float(v["flash_lon"][i]), int(v["flash_area"][i]) & 0xFFFF,
                                                 int(v["flash_energy"][i]) & 0xFFFF, ms))
print(len(rows))
print("\n".join(rows))
