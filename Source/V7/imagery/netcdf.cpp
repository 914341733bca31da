// Reading GOES-R Cloud and Moisture Imagery netCDF files for the manual import.
#include "imagery/netcdf.h"

#include "imagery/raster_engine.h"
#include "platform/os/mem_ini_file.h"
#include "render/render_overlay.h"

#include <netcdf.h>

#include <cmath>
#include <numbers>

namespace {

const char *const kInvalid = "GOES NetCDF load error: Invalid NetCDF file";
// Attributes read here hold one number; a longer list is taken as a damaged file.
constexpr size_t kMaxAttributeValues = 64;
// The J2000 epoch of the files' times, 2000-01-01 12:00:00 UTC.
constexpr TDateTime kEpoch = 36526.5;

class TNetCDFFile {
public:
    explicit TNetCDFFile(const std::string &file) { status = nc_open(file.c_str(), NC_NOWRITE, &id); }
    ~TNetCDFFile() {
        if (status == NC_NOERR)
            nc_close(id);
    }
    TNetCDFFile(const TNetCDFFile &) = delete;
    TNetCDFFile &operator=(const TNetCDFFile &) = delete;
    int id = -1;
    int status = NC_NOERR;
};

// The lengths of a variable's dimensions; False when they cannot be read.
bool VariableShape(int nc, int var, std::vector<size_t> &lengths) {
    int ndims = 0;
    if (nc_inq_varndims(nc, var, &ndims) != NC_NOERR || ndims < 0 || ndims > NC_MAX_VAR_DIMS)
        return false;
    std::vector<int> dims(static_cast<size_t>(ndims));
    if (ndims > 0 && nc_inq_vardimid(nc, var, dims.data()) != NC_NOERR)
        return false;
    lengths.assign(dims.size(), 0);
    for (size_t i = 0; i < dims.size(); ++i)
        if (nc_inq_dimlen(nc, dims[i], &lengths[i]) != NC_NOERR)
            return false;
    return true;
}

// A variable holding exactly one value (a scalar, or every dimension of length 1).
bool SingleValue(int nc, int var) {
    std::vector<size_t> lengths;
    if (!VariableShape(nc, var, lengths))
        return false;
    for (size_t n : lengths)
        if (n != 1)
            return false;
    return true;
}

// The first value of a numeric attribute; False when it is missing, not a finite number or too long.
bool AttributeFloat(int nc, int var, const char *name, float &value) {
    nc_type type = NC_NAT;
    size_t length = 0;
    if (nc_inq_att(nc, var, name, &type, &length) != NC_NOERR || length == 0 || length > kMaxAttributeValues ||
        type == NC_CHAR || type == NC_STRING)
        return false;
    std::vector<float> values(length);
    if (nc_get_att_float(nc, var, name, values.data()) != NC_NOERR)
        return false;
    value = values[0];
    return std::isfinite(value);
}

// A one-dimensional coordinate variable of exactly `length` 16-bit values.
bool ReadCoordinates(int nc, int var, size_t length, std::vector<uint16_t> &out) {
    std::vector<size_t> lengths;
    if (!VariableShape(nc, var, lengths) || lengths.size() != 1 || lengths[0] != length)
        return false;
    std::vector<short> raw(length);
    if (nc_get_var_short(nc, var, raw.data()) != NC_NOERR)
        return false;
    out.resize(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint16_t>(raw[i]);
    return true;
}

bool Contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

// Reads everything after the classification; False: the file is refused as invalid.
bool ReadClassified(int nc, int tVar, int xVar, int yVar, int dataVar, int projVar, TGOESNetCDF &r) {
    double t = 0;
    if (!SingleValue(nc, tVar) || nc_get_var_double(nc, tVar, &t) != NC_NOERR || !std::isfinite(t) ||
        std::fabs(t) > 1e11)
        return false;
    r.timestamp = kEpoch + std::nearbyint(t) / 86400.0;

    if (!AttributeFloat(nc, xVar, "scale_factor", r.XScale) || !AttributeFloat(nc, xVar, "add_offset", r.XOffset) ||
        !AttributeFloat(nc, yVar, "scale_factor", r.YScale) || !AttributeFloat(nc, yVar, "add_offset", r.YOffset) ||
        !AttributeFloat(nc, dataVar, "scale_factor", r.ArrScaleFactor) ||
        !AttributeFloat(nc, dataVar, "add_offset", r.ArrOffset))
        return false;
    unsigned char band = 0;
    if (!SingleValue(nc, r.BandId_id) || nc_get_var_uchar(nc, r.BandId_id, &band) != NC_NOERR)
        return false;
    r.BandId = band;

    // The grid is the data variable's own: rows by its first dimension, columns by its second.
    std::vector<size_t> shape;
    if (!VariableShape(nc, dataVar, shape) || shape.size() != 2)
        return false;
    if (shape[0] == 0 || shape[1] == 0 || shape[0] > GOESNetCDFMaxSide || shape[1] > GOESNetCDFMaxSide)
        return false;
    r.YDim = static_cast<uint32_t>(shape[0]);
    r.XDim = static_cast<uint32_t>(shape[1]);

    if (!r.LambertProj) {
        float pph = 0;
        if (!AttributeFloat(nc, projVar, "latitude_of_projection_origin", r.LatOrigin) ||
            !AttributeFloat(nc, projVar, "longitude_of_projection_origin", r.LonOrigin) ||
            !AttributeFloat(nc, projVar, "perspective_point_height", pph))
            return false;
        GOESPerspectiveHeightKm = pph / 1000.0 + 6378.137;
    } else {
        if (!AttributeFloat(nc, projVar, "standard_parallel", r.SParallel) ||
            !AttributeFloat(nc, projVar, "longitude_of_central_meridian", r.LonOrigin) ||
            !AttributeFloat(nc, projVar, "latitude_of_projection_origin", r.LatOrigin))
            return false;
        if (!ReadCoordinates(nc, xVar, r.XDim, r.XCoords) || !ReadCoordinates(nc, yVar, r.YDim, r.YCoords))
            return false;
        r.XCoordsFloat.resize(r.XDim);
        for (size_t i = 0; i < r.XDim; ++i)
            r.XCoordsFloat[i] = static_cast<float>(r.XCoords[i] * static_cast<double>(r.XScale) + r.XOffset);
        r.YCoordsFloat.resize(r.YDim);
        for (size_t i = 0; i < r.YDim; ++i)
            r.YCoordsFloat[i] = static_cast<float>(r.YCoords[i] * static_cast<double>(r.YScale) + r.YOffset);
    }

    const size_t count = size_t(r.XDim) * r.YDim;
    std::vector<short> raw(count);
    if (nc_get_var_short(nc, dataVar, raw.data()) != NC_NOERR)
        return false;

    // Samples become the texture's 16 bits over 0..2 (reflectance) or 0..5000 (kelvin).
    const double scale = r.ArrScaleFactor, offset = r.ArrOffset;
    const double span = r.BandId < 7 ? 2.0 : 5000.0;
    double sum = 0, low = 1e18, high = 0;
    r.GOES_DATA.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const double v = static_cast<uint16_t>(raw[i]);
        sum += v;
        high = std::max(high, v);
        low = std::min(low, v);
        // Physical values below 0 (and anything not a number) store 0.
        double s = (v * scale + offset) * 65535.0 / span;
        s = s > 0 ? std::min(s, 65535.0) : 0.0;
        r.GOES_DATA[i] = static_cast<uint16_t>(std::nearbyint(s));
    }
    r.MaxVal = high * scale + offset;
    r.MinVal = low * scale + offset;
    r.AvgVal = sum / static_cast<double>(count) * scale + offset;
    return true;
}

} // namespace

void LoadGOESNetCDF(const std::string &file, TGOESNetCDF &r) {
    r = TGOESNetCDF{};
    const TNetCDFFile f(file);
    if (f.status != NC_NOERR) {
        r.error_str = std::string("GOES NetCDF load error: ") + nc_strerror(f.status) + "2";
        return;
    }
    int nvars = 0;
    if (nc_inq(f.id, nullptr, &nvars, nullptr, nullptr) != NC_NOERR)
        nvars = 0;
    int tVar = -1, xVar = -1, yVar = -1, dataVar = -1, imagerVar = -1, lambertVar = -1;
    for (int v = 0; v < nvars; ++v) {
        char buffer[NC_MAX_NAME + 1] = {};
        if (nc_inq_varname(f.id, v, buffer) != NC_NOERR)
            continue;
        const std::string name = buffer;
        if (name == "t")
            tVar = v;
        else if (name == "x")
            xVar = v;
        else if (name == "y")
            yVar = v;
        else if (name == "band_id")
            r.BandId_id = v;
        else if (name == "goes_imager_projection")
            imagerVar = v;
        else if (name == "Sectorized_CMI")
            dataVar = v;
        else if (name == "Rad")
            dataVar = -2;
        else if (name == "CMI")
            dataVar = v;
        else if (Contains(name, "CMI_C"))
            r.BandId_id = -2;
        else if (name == "lambert_projection") {
            lambertVar = v;
            r.LambertProj = true;
        }
    }
    const bool usable =
        xVar >= 0 && tVar >= 0 && yVar >= 0 && r.BandId_id >= 0 && dataVar >= 0 && (imagerVar >= 0 || lambertVar >= 0);
    if (!usable) {
        if (dataVar == -2)
            r.error_str = "GOES NetCDF load error: This is a Radiances file. Only CMI (Cloud and Moisture Imagery) "
                          "files supported.";
        else if (r.BandId_id == -2)
            r.error_str = "GOES NetCDF load error: Multispectral files not supported. Please download and import a "
                          "single-channel file.";
        else
            r.error_str = kInvalid;
        return;
    }
    if (!ReadClassified(f.id, tVar, xVar, yVar, dataVar, r.LambertProj ? lambertVar : imagerVar, r)) {
        const bool lambert = r.LambertProj;
        const int32_t bandVar = r.BandId_id;
        r = TGOESNetCDF{};
        r.LambertProj = lambert;
        r.BandId_id = bandVar;
        r.error_str = kInvalid;
    }
}

std::vector<std::string> GOESNetCDFInfoLines(const TGOESNetCDF &r) {
    if (!r.error_str.empty())
        return {"Error: " + r.error_str};
    using render::FormatFloat;
    std::vector<std::string> lines;
    lines.push_back("Time: " + platform::os::FormatIniDateTime(r.timestamp) + " UTC");
    lines.push_back("XScale: " + FormatFloat("0.000", r.XScale) + " XOffset: " + FormatFloat("0.0", r.XOffset) +
                    " YScale: " + FormatFloat("0.000", r.YScale) + " YOffset: " + FormatFloat("0.0", r.YOffset));
    lines.push_back("Data scale_factor/add_offset: " + FormatFloat("0.000", r.ArrScaleFactor) + " / " +
                    FormatFloat("0.0", r.ArrOffset));
    if (r.LambertProj) {
        lines.push_back("Projection: Lambert");
        lines.push_back("Stand. Parallel: " + FormatFloat("0.0", r.SParallel) + " Lon. of central merid.: " +
                        FormatFloat("0.0", r.LonOrigin) + " Lat. of proj origin: " + FormatFloat("0.0", r.LatOrigin));
    } else {
        lines.push_back("Projection: GOES Imager Projection");
        lines.push_back("Proj. Origin Lat/Lon: " + FormatFloat("0.0", r.LatOrigin) + " / " +
                        FormatFloat("0.0", r.LonOrigin));
        lines.push_back("Persepective point height: " + FormatFloat("0.0", GOESPerspectiveHeightKm.load()));
    }
    lines.push_back("Band/Channel: " + std::to_string(r.BandId) + " Band variable ID: " + std::to_string(r.BandId_id));
    lines.push_back(" X: " + std::to_string(r.XDim) + " Y: " + std::to_string(r.YDim));
    lines.push_back("MaxVal: " + FormatFloat("0.0", r.MaxVal) + " MinVal: " + FormatFloat("0.0", r.MinVal) +
                    " AvgVal: " + FormatFloat("0.0", r.AvgVal));
    return lines;
}

void LambertConformalToLatLon(double R, double x, double y, double lon0, double lat1, double lat2, double &lon,
                              double &lat) {
    constexpr double pi = std::numbers::pi;
    constexpr double deg = 180.0 / pi, rad = pi / 180.0;
    const double p1 = lat1 * rad, p2 = lat2 * rad;
    const double X = x / R, Y = y / R;
    const double n = p1 == p2 ? std::sin(p1)
                              : std::log(std::cos(p1) / std::cos(p2)) /
                                    std::log(std::tan(pi / 4 + p2 / 2) / std::tan(pi / 4 + p1 / 2));
    const double F = std::cos(p1) * std::pow(std::tan(pi / 4 + p1 / 2), n) / n;
    const double rho0 = F * std::pow(std::tan(pi / 4 + p1 / 2), -n);
    const double theta = std::atan(X / (rho0 - Y));
    lon = theta / n * deg + lon0;
    const double rho = (n < 0 ? -1.0 : 1.0) * std::sqrt(X * X + (rho0 - Y) * (rho0 - Y));
    lat = (2 * std::atan(std::pow(F / rho, 1 / n)) - pi / 2) * deg;
}
