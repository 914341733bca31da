// viz4-metarstations: writes the default METAR station table (geodata/METARStations.dat) from the
// station list of Debian's weather-util-data (ISC licence; public domain NWS data).
// Usage: viz4-metarstations STATIONS.gz OUTPUT
#include "core/globals_files.h"
#include "observations/metar_station_source.h"

#include <zlib.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: viz4-metarstations STATIONS.gz OUTPUT\n");
        return 2;
    }
    gzFile in = gzopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "viz4-metarstations: cannot open %s\n", argv[1]);
        return 1;
    }
    std::string text;
    char buffer[65536];
    int n = 0;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    const bool readError = n < 0;
    gzclose(in);
    if (readError) {
        std::fprintf(stderr, "viz4-metarstations: %s is damaged\n", argv[1]);
        return 1;
    }
    const std::vector<TMETARStation> stations = metar::ParseWeatherUtilStations(text);
    if (stations.empty()) {
        std::fprintf(stderr, "viz4-metarstations: %s holds no located station\n", argv[1]);
        return 1;
    }
    try {
        core::WriteFileAtomically(argv[2], metar::EncodeMETARStations(stations));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "viz4-metarstations: %s\n", e.what());
        return 1;
    }
    std::printf("%zu stations\n", stations.size());
    return 0;
}
