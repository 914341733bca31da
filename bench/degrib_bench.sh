#!/usr/bin/env bash
# Decoding speed of our decoder program against ecCodes' grib_get_data on the same file: seconds
# per million grid points, best of a few runs each.
#   bench/degrib_bench.sh BUILD_DIR [GRIB_FILE] [RUNS]
set -euo pipefail

build=${1:?build folder holding tools/degrib}
here=$(cd "$(dirname "$0")/.." && pwd)
file=${2:-$here/../shared/fixtures/grib2/pygrib/gfs.t12z.pgrbf120.2p5deg.grib2}
runs=${3:-5}
degrib=$build/tools/degrib
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

points=$(grib_get -p numberOfDataPoints "$file" | awk '{s += $1} END {print s}')

best() { # command... ; prints the shortest wall time of $runs runs in seconds
    local best=""
    for _ in $(seq "$runs"); do
        local start end t
        start=$(date +%s.%N)
        "$@" > /dev/null
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN {exit !(t < b)}'; then best=$t; fi
    done
    echo "$best"
}

ours=$(best "$degrib" "$file" -Data -out "$work/grids.dat" -Index "$work/grids.ind" -msg all)
theirs=$(best grib_get_data -m 9999 "$file")
inventory=$(best "$degrib" "$file" -I)

printf 'file: %s (%d points)\n' "$(basename "$file")" "$points"
per_million() { awk -v t="$1" -v n="$points" 'BEGIN {print t * 1000000 / n}'; }
printf 'degrib -Data -msg all : %.3f s, %.3f s per million points\n' "$ours" "$(per_million "$ours")"
printf 'grib_get_data -m 9999 : %.3f s, %.3f s per million points\n' "$theirs" "$(per_million "$theirs")"
printf 'degrib -I             : %.3f s\n' "$inventory"
