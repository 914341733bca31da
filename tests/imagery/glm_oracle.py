#!/usr/bin/python3
# Independent reading of GLM L2 flash files for the lightning tests: per flash, its id, latitude,
# longitude, area in km^2 and radiant energy in pJ (the file's scale and offset applied by netCDF4),
# and its time in milliseconds after 2018-07-02 04:00 UTC (product time plus the first event's
# offset), one flash a line, after a line with the count.
import sys

import netCDF4

HOUR_START = 583776000  # 2018-07-02 04:00:00 in seconds since 2000-01-01 12:00:00

rows = []
for path in sys.argv[1:]:
    with netCDF4.Dataset(path) as d:
        v = d.variables
        area = v["flash_area"][:]
        energy = v["flash_energy"][:]
        d.set_auto_maskandscale(False)
        product = int(v["product_time"][...])
        for i in range(d.dimensions["number_of_flashes"].size):
            ms = (product - HOUR_START) * 1000 + int(v["flash_time_offset_of_first_event"][i]) * 2
            rows.append("%d %.6f %.6f %.4f %.6f %d" % (int(v["flash_id"][i]) & 0xFFFF, float(v["flash_lat"][i]),
                                                     float(v["flash_lon"][i]), float(area[i]),
                                                     float(energy[i]) * 1e12, ms))
print(len(rows))
print("\n".join(rows))
