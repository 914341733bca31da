// viz4-ndbc: the buoy station index and the NDBC caches, from the command line.
// Usage:
//   viz4-ndbc index table|latest INPUT OUTPUT PROVENANCE   writes an index file (NDBC.dat)
//   viz4-ndbc parse INDEX FILE                             writes FILE.parsed with INDEX's stations
#include "core/globals_files.h"
#include "observations/marine_products.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: viz4-ndbc index table|latest INPUT OUTPUT PROVENANCE\n"
                         "       viz4-ndbc parse INDEX FILE\n");
    return 2;
}

int WriteIndex(const std::string &kind, const std::string &input, const std::string &output,
               const std::string &provenance) {
    std::string text;
    if (!core::ReadFileBytes(input, text)) {
        std::fprintf(stderr, "viz4-ndbc: cannot read %s\n", input.c_str());
        return 1;
    }
    const std::string index = kind == "table" ? marine::StationIndexFromTable(text, provenance)
                                              : marine::StationIndexFromLatestObs(text, provenance);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << index;
    if (!out) {
        std::fprintf(stderr, "viz4-ndbc: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 6 && std::string(argv[1]) == "index" &&
        (std::string(argv[2]) == "table" || std::string(argv[2]) == "latest"))
        return WriteIndex(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 4 && std::string(argv[1]) == "parse") {
        marine::LoadNDBCStationsFrom(argv[2]);
        if (NDBCStations.empty()) {
            std::fprintf(stderr, "viz4-ndbc: no stations in %s\n", argv[2]);
            return 1;
        }
        marine::ParseNDBCTextFile(argv[3]);
        return 0;
    }
    return Usage();
}
