// viz4-inspect glm FILE...: one JSON line per hourly GLM flash file (16-byte flash records, named
// F_YYYY_MM_DD_HH for the UTC hour they cover), read as the lightning loader reads it:
//   file, hour (the hour the name stands for, null for another name), bytes, records (whole
//   records), flashes (records the loader bins: a position on the map and a time inside the hour),
//   first_flash, last_flash (times of those, null without a named hour), sample (the first three
//   records: lat, lon, area_km2, energy_pj, id, seconds after the hour start), complete (false with
//   a reason for a partial last record, records left out or bytes past the read cap).
#include "inspect_registry.h"

#include "hazards/nws_products.h"
#include "imagery/glm_products.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace {

using inspect::JsonString;

std::string Number(double v, const char *format) {
    if (!std::isfinite(v))
        return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

int InspectGLM(const std::vector<std::string> &files) {
    if (files.empty()) {
        std::cerr << "usage: viz4-inspect glm FILE...\nfields: file, hour, bytes, records, flashes, first_flash, "
                     "last_flash, sample [{lat, lon, area_km2, energy_pj, id, seconds}], complete, reason\n";
        return 2;
    }
    int status = 0;
    for (const std::string &file : files) {
        TGLMDataFile entry;
        entry.name = std::filesystem::path(file).filename().string();
        entry.fileTime = GLMFileNameTime(entry.name);
        const int64_t size = ReadGLMDataFile(file, entry, 0);
        if (size < 0) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"cannot open the file\"}\n";
            status = 1;
            continue;
        }
        entry.size = static_cast<uint32_t>(size);
        std::error_code ec;
        const uint64_t bytes = std::filesystem::file_size(file, ec);
        const std::string damage = GLMDataFileDamage(entry, ec ? entry.size : bytes);
        uint32_t flashes = 0;
        uint16_t first = 0xFFFF, last = 0;
        for (uint32_t i = 0; i < entry.RecordCount(); ++i) {
            const TGLMFlashRecord r = entry.Record(i);
            if (!GLMRecordUsable(r))
                continue;
            ++flashes;
            first = std::min(first, r.time);
            last = std::max(last, r.time);
        }
        auto timeOf = [&](uint16_t tenths) {
            return entry.fileTime == 0 || flashes == 0
                       ? std::string("null")
                       : JsonString(nws::FormatISOTime(entry.fileTime + tenths / 864000.0));
        };
        std::string out = "{\"file\":" + JsonString(file) + ",\"hour\":" +
                          (entry.fileTime == 0 ? std::string("null") : JsonString(nws::FormatISOTime(entry.fileTime))) +
                          ",\"bytes\":" + std::to_string(ec ? entry.size : bytes) +
                          ",\"records\":" + std::to_string(entry.RecordCount()) +
                          ",\"flashes\":" + std::to_string(flashes) + ",\"first_flash\":" + timeOf(first) +
                          ",\"last_flash\":" + timeOf(last) + ",\"sample\":[";
        for (uint32_t i = 0; i < std::min<uint32_t>(3, entry.RecordCount()); ++i) {
            const TGLMFlashRecord r = entry.Record(i);
            out += (i ? "," : "") + std::string("{\"lat\":") + Number(r.latitude, "%.6g") +
                   ",\"lon\":" + Number(r.longitude, "%.6g") + ",\"area_km2\":" + Number(r.area * 0.15260186, "%.4f") +
                   ",\"energy_pj\":" + Number(r.energy * 0.00152597, "%.5f") + ",\"id\":" + std::to_string(r.id) +
                   ",\"seconds\":" + Number(r.time / 10.0, "%.1f") + "}";
        }
        out += std::string("],\"complete\":") + (damage.empty() ? "true" : "false");
        if (!damage.empty()) {
            out += ",\"reason\":" + JsonString(damage);
            status = 1;
        }
        std::cout << out << "}\n";
    }
    return status;
}

const inspect::Register reg("glm", InspectGLM);

} // namespace
