// viz4-inspect goesnc FILE...: what the manual GOES-R import reads of each netCDF file, one JSON object
// per file: the band, the grid's columns and rows, the image time, the projection ("imager" or
// "lambert") and the data's minimum, maximum and mean in physical units (fill and out-of-range
// samples left out); or the load error. The files are read by the decoder program viz4-ncdecode
// beside viz4-inspect, in a child process, as the program reads them.
#include "core/globals_time.h"
#include "imagery/netcdf.h"
#include "inspect_registry.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string IsoTime(TDateTime time) {
    // Whole seconds: the files' times are rounded to the second when read.
    const core::TDateTimeParts p = core::DecodeDateTime(time + 0.5 / 86400000.0);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return text;
}

int InspectGOESNetCDF(const std::vector<std::string> &files) {
    bool anyFailed = false;
    for (const std::string &file : files) {
        TGOESNetCDF r;
        LoadGOESNetCDF(file, r);
        std::ostringstream out;
        out << "{\"file\":" << inspect::JsonString(file);
        if (!r.error_str.empty()) {
            anyFailed = true;
            out << ",\"error\":" << inspect::JsonString(r.error_str) << "}";
        } else {
            out << ",\"band\":" << int(r.BandId) << ",\"x_dim\":" << r.XDim << ",\"y_dim\":" << r.YDim << ",\"time\":\""
                << IsoTime(r.timestamp) << "\",\"projection\":\"" << (r.LambertProj ? "lambert" : "imager")
                << "\",\"min\":" << Number(r.MinVal) << ",\"max\":" << Number(r.MaxVal)
                << ",\"avg\":" << Number(r.AvgVal) << "}";
        }
        std::cout << out.str() << '\n';
    }
    return anyFailed ? 1 : 0;
}

inspect::Register reg("goesnc", InspectGOESNetCDF);

} // namespace
