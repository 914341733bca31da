// viz4-inspect degrib FILE.dat...: the decoder program's output (FILE.dat, the grids as 4-byte
// little-endian floats, and FILE.ind beside it, one line per grid) read as the model, NDFD and MRMS
// loaders read it. One JSON line per .dat file:
//   file, bytes, grids: [{message, parameter, level, nx, ny, byte, winds_grid, read (the grid reads
//   whole as the NDFD loader reads a frame), min, max (of the values other than the decoder's 9999
//   for missing; null when none)}], complete (false with a reason when the index is missing or cut,
//   its grids do not follow one another or the .dat holds other than they take).
#include "inspect_registry.h"

#include "models/forecast_products.h"
#include "models/model_pro_products.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using inspect::JsonString;

std::string Text(const std::string &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Number(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

int InspectDegrib(const std::vector<std::string> &files) {
    if (files.empty()) {
        std::cerr << "usage: viz4-inspect degrib FILE.dat...\nfields: file, bytes, grids [{message, parameter, "
                     "level, nx, ny, byte, winds_grid, read, min, max}], complete, reason\n";
        return 2;
    }
    int status = 0;
    const fs::path work = fs::temp_directory_path() / ("viz4-inspect-degrib-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(work, ec);
    for (const std::string &file : files) {
        bool datOk = false, indOk = false;
        const std::string dat = Text(file, datOk);
        const std::string ind = Text(fs::path(file).replace_extension(".ind").string(), indOk);
        if (!datOk) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"cannot read the file\"}\n";
            status = 1;
            continue;
        }
        std::string damage;
        const std::vector<models::TDecodedGridPlace> grids = models::ReadDecodedGridPlaces(ind, dat.size(), damage);
        if (!indOk)
            damage = "the .ind file does not open";
        // The NDFD loader's frame reader, on a copy (it removes the index beside the grids it read).
        const std::string copy = (work / "grids.dat").string();
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
        std::string out = "{\"file\":" + JsonString(file) + ",\"bytes\":" + std::to_string(dat.size()) + ",\"grids\":[";
        for (size_t k = 0; k < grids.size(); ++k) {
            const models::TDecodedGridPlace &g = grids[k];
            std::vector<float> grid;
            const bool read = ReadNDFDGridFrame(int(k), copy, grid, int32_t(g.Nx), int32_t(g.Ny));
            double lo = 0, hi = 0;
            bool any = false;
            for (const float v : grid)
                if (v != 9999.0f) {
                    lo = any ? std::min(lo, double(v)) : v;
                    hi = any ? std::max(hi, double(v)) : v;
                    any = true;
                }
            out += (k ? "," : "") + std::string("{\"message\":") + JsonString(g.Message) +
                   ",\"parameter\":" + JsonString(g.Parameter) + ",\"level\":" + JsonString(g.Level) +
                   ",\"nx\":" + std::to_string(g.Nx) + ",\"ny\":" + std::to_string(g.Ny) +
                   ",\"byte\":" + std::to_string(g.Byte) +
                   ",\"winds_grid\":" + (g.GridRelativeWinds ? "true" : "false") +
                   ",\"read\":" + (read ? "true" : "false") + ",\"min\":" + (any ? Number(lo) : "null") +
                   ",\"max\":" + (any ? Number(hi) : "null") + "}";
        }
        out += std::string("],\"complete\":") + (damage.empty() ? "true" : "false");
        if (!damage.empty()) {
            out += ",\"reason\":" + JsonString(damage);
            status = 1;
        }
        std::cout << out << "}\n";
    }
    fs::remove_all(work, ec);
    return status;
}

const inspect::Register reg("degrib", InspectDegrib);

} // namespace
