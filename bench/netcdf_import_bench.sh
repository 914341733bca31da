#!/usr/bin/env bash
# The import of a 0.5 km full-disk band (21696 x 21696 samples) against netCDF4-python's reading of
# the same array, each three times, with the machine's load beside them.
#   bench/netcdf_import_bench.sh BUILD_DIR [FILE]
# Without FILE a full-size file is made once (in $TMPDIR, 0.4 GB) from the real Mesoscale file's
# layout by bench/goes_fulldisk_file.py; no real full-disk file is stored where this project can
# fetch it. Python is Debian's (python3-netcdf4), reading the raw samples (no masking or scaling).
set -euo pipefail

build=${1:?build folder holding bench/viz4_netcdf_import_bench}
here=$(cd "$(dirname "$0")/.." && pwd)
file=${2:-${TMPDIR:-/tmp}/viz4_fulldisk_c02.nc}
if [ ! -s "$file" ]; then
    /usr/bin/python3 "$here/bench/goes_fulldisk_file.py" \
        "$here/tests/imagery/data/OR_ABI-L2-CMIPM1-M3C01_G16_s20171931811268_e20171931811326_c20171931811382.nc" \
        "$file"
fi
printf 'file: %s (%s bytes)\n' "$file" "$(stat -c %s "$file")"
printf 'load before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
VIZ4_GOES_IMPORT_FILE=$file "$build/bench/viz4_netcdf_import_bench" 2>&1 | grep -E '^BM_'
printf 'load between: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$file" <<'EOF'
import sys, time
import netCDF4
for _ in range(3):
    with netCDF4.Dataset(sys.argv[1]) as d:
        v = d["CMI"]
        v.set_auto_maskandscale(False)
        start = time.time()
        a = v[:]
        print("netCDF4-python CMI[:] %.2f s (%d samples)" % (time.time() - start, a.size))
        del a
EOF
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
