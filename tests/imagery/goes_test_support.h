// Shared pieces of the GOES-R tests: small Cloud and Moisture Imagery netCDF files written with the
// netCDF library (imager or Lambert projection, radiance and multiband look-alikes, damaged shapes),
// the real CMI file and classic-format copies of real files, the fixed-grid vertex file of the data
// folder, and the key name of a settings field.
#pragma once

#include "core/globals_files.h"
#include "core/settings.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace goestest {

// The application object of the window tests, made on first use.
inline QApplication &App() {
    static int argc = 1;
    static char name[] = "viz4_goes_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = QCoreApplication::instance() ? static_cast<QApplication *>(QCoreApplication::instance())
                                                            : new QApplication(argc, argv);
    return *app;
}

// What a test file holds. The data variable is (y, x) 16-bit; physical value = raw x scale + offset.
struct TCMIFile {
    std::string dataName = "CMI";
    int band = 13;
    double t = 0;
    size_t xDim = 4, yDim = 3;
    std::vector<int16_t> data; // y x x values; empty: zeros
    float scale = 0.1f, offset = 150.0f;
    float xScale = 5.6e-5f, xOffset = -0.101332f, yScale = -5.6e-5f, yOffset = 0.128212f;
    float lat0 = 0, lon0 = -75, pph = 35786023;
    bool lambert = false;
    std::vector<int16_t> xs, ys; // Lambert: the raw coordinates (empty: 0, 1, 2, ...)
    float sParallel = 25, lonCentral = -95, latOrigin = 25;
    size_t xVarLength = 0, yVarLength = 0; // 0: xDim and yDim
    bool withBand = true, withT = true, withDataScale = true;
    size_t bandLength = 1;
    int dataRank = 2; // 1 or 3 make a misshapen data variable; 0 a grid declared but never written
    std::vector<std::string> extraVariables;
    bool classic = false; // classic format instead of netCDF-4
    // netCDF-4 storage of the data: chunks (0: contiguous), zlib level (-1: none), the byte shuffle, a
    // _FillValue attribute, and how many rows are written (the chunks of the others never stored).
    size_t chunkRows = 0, chunkColumns = 0;
    int zlibLevel = -1;
    bool shuffle = false;
    std::optional<int16_t> fillValue;
    size_t writtenRows = SIZE_MAX;
};

#define GOES_NC(call)                                                                                                  \
    do {                                                                                                               \
        ASSERT_EQ((call), NC_NOERR) << #call;                                                                          \
    } while (0)

inline void DefineScalarShort(int nc, const char *name, int dim, int &var) {
    GOES_NC(nc_def_var(nc, name, NC_SHORT, 1, &dim, &var));
}

inline void WriteCMIFileChecked(const std::filesystem::path &path, const TCMIFile &f) {
    int nc = -1;
    GOES_NC(nc_create(path.c_str(), f.classic ? NC_CLOBBER : (NC_CLOBBER | NC_NETCDF4), &nc));
    int yd = -1, xd = -1, zd = -1, bd = -1, xvd = -1, yvd = -1;
    // The image dimensions first (y before x as the imager files declare them).
    GOES_NC(nc_def_dim(nc, "y", f.yDim, &yd));
    GOES_NC(nc_def_dim(nc, "x", f.xDim, &xd));
    GOES_NC(nc_def_dim(nc, "band", f.bandLength, &bd));
    xvd = xd;
    yvd = yd;
    if (f.xVarLength && f.xVarLength != f.xDim)
        GOES_NC(nc_def_dim(nc, "x2", f.xVarLength, &xvd));
    if (f.yVarLength && f.yVarLength != f.yDim)
        GOES_NC(nc_def_dim(nc, "y2", f.yVarLength, &yvd));
    if (f.dataRank == 3)
        GOES_NC(nc_def_dim(nc, "z", 2, &zd));

    int dataVar = -1;
    if (f.dataRank == 1) {
        GOES_NC(nc_def_var(nc, f.dataName.c_str(), NC_SHORT, 1, &xd, &dataVar));
    } else if (f.dataRank == 3) {
        const int dims[3] = {zd, yd, xd};
        GOES_NC(nc_def_var(nc, f.dataName.c_str(), NC_SHORT, 3, dims, &dataVar));
    } else {
        const int dims[2] = {yd, xd};
        GOES_NC(nc_def_var(nc, f.dataName.c_str(), NC_SHORT, 2, dims, &dataVar));
        if (f.chunkRows > 0 && !f.classic) {
            const size_t chunks[2] = {f.chunkRows, f.chunkColumns};
            GOES_NC(nc_def_var_chunking(nc, dataVar, NC_CHUNKED, chunks));
            if (f.zlibLevel >= 0 || f.shuffle)
                GOES_NC(nc_def_var_deflate(nc, dataVar, f.shuffle ? 1 : 0, f.zlibLevel >= 0 ? 1 : 0,
                                           std::max(f.zlibLevel, 0)));
        }
        if (f.fillValue)
            GOES_NC(nc_put_att_short(nc, dataVar, "_FillValue", NC_SHORT, 1, &*f.fillValue));
        if (f.dataRank == 0 && !f.classic) {
            // Declared but never written: chunked and without fill, so the file stays small.
            const size_t chunks[2] = {1, 1024};
            GOES_NC(nc_def_var_chunking(nc, dataVar, NC_CHUNKED, chunks));
            GOES_NC(nc_def_var_fill(nc, dataVar, 1, nullptr));
        }
    }
    if (f.withDataScale) {
        GOES_NC(nc_put_att_float(nc, dataVar, "scale_factor", NC_FLOAT, 1, &f.scale));
        GOES_NC(nc_put_att_float(nc, dataVar, "add_offset", NC_FLOAT, 1, &f.offset));
    }
    int tVar = -1;
    if (f.withT)
        GOES_NC(nc_def_var(nc, "t", NC_DOUBLE, 0, nullptr, &tVar));
    int yVar = -1, xVar = -1;
    DefineScalarShort(nc, "y", yvd, yVar);
    DefineScalarShort(nc, "x", xvd, xVar);
    GOES_NC(nc_put_att_float(nc, xVar, "scale_factor", NC_FLOAT, 1, &f.xScale));
    GOES_NC(nc_put_att_float(nc, xVar, "add_offset", NC_FLOAT, 1, &f.xOffset));
    GOES_NC(nc_put_att_float(nc, yVar, "scale_factor", NC_FLOAT, 1, &f.yScale));
    GOES_NC(nc_put_att_float(nc, yVar, "add_offset", NC_FLOAT, 1, &f.yOffset));
    int projVar = -1;
    if (f.lambert) {
        GOES_NC(nc_def_var(nc, "lambert_projection", NC_INT, 0, nullptr, &projVar));
        GOES_NC(nc_put_att_float(nc, projVar, "standard_parallel", NC_FLOAT, 1, &f.sParallel));
        GOES_NC(nc_put_att_float(nc, projVar, "longitude_of_central_meridian", NC_FLOAT, 1, &f.lonCentral));
        GOES_NC(nc_put_att_float(nc, projVar, "latitude_of_projection_origin", NC_FLOAT, 1, &f.latOrigin));
    } else {
        GOES_NC(nc_def_var(nc, "goes_imager_projection", NC_INT, 0, nullptr, &projVar));
        const double pph = f.pph;
        GOES_NC(nc_put_att_double(nc, projVar, "perspective_point_height", NC_DOUBLE, 1, &pph));
        GOES_NC(nc_put_att_float(nc, projVar, "latitude_of_projection_origin", NC_FLOAT, 1, &f.lat0));
        GOES_NC(nc_put_att_float(nc, projVar, "longitude_of_projection_origin", NC_FLOAT, 1, &f.lon0));
    }
    int bandVar = -1;
    if (f.withBand)
        GOES_NC(nc_def_var(nc, "band_id", NC_BYTE, 1, &bd, &bandVar));
    for (const std::string &name : f.extraVariables) {
        int v = -1;
        const int dims[2] = {yd, xd};
        GOES_NC(nc_def_var(nc, name.c_str(), NC_SHORT, 2, dims, &v));
    }
    if (f.classic)
        GOES_NC(nc_enddef(nc));

    if (f.dataRank == 2 && f.writtenRows >= f.yDim) {
        std::vector<int16_t> data = f.data;
        data.resize(f.xDim * f.yDim, 0);
        GOES_NC(nc_put_var_short(nc, dataVar, data.data()));
    } else if (f.dataRank == 2 && f.writtenRows > 0) {
        std::vector<int16_t> data = f.data;
        data.resize(f.xDim * f.writtenRows, 0);
        const size_t start[2] = {0, 0}, count[2] = {f.writtenRows, f.xDim};
        GOES_NC(nc_put_vara_short(nc, dataVar, start, count, data.data()));
    }
    if (f.withT)
        GOES_NC(nc_put_var_double(nc, tVar, &f.t));
    if (f.withBand) {
        std::vector<signed char> band(f.bandLength, static_cast<signed char>(f.band));
        GOES_NC(nc_put_var_schar(nc, bandVar, band.data()));
    }
    auto coordinates = [](const std::vector<int16_t> &given, size_t n) {
        std::vector<int16_t> v = given;
        for (size_t i = v.size(); i < n; ++i)
            v.push_back(static_cast<int16_t>(i));
        v.resize(n);
        return v;
    };
    const std::vector<int16_t> xs = coordinates(f.xs, f.xVarLength ? f.xVarLength : f.xDim);
    const std::vector<int16_t> ys = coordinates(f.ys, f.yVarLength ? f.yVarLength : f.yDim);
    GOES_NC(nc_put_var_short(nc, xVar, xs.data()));
    GOES_NC(nc_put_var_short(nc, yVar, ys.data()));
    GOES_NC(nc_close(nc));
}

inline std::string WriteCMIFile(const std::filesystem::path &path, const TCMIFile &f) {
    WriteCMIFileChecked(path, f);
    return path.string();
}

// A real GOES-16 Mesoscale-1 band 1 Cloud and Moisture Imagery file (netCDF-4), see data/README.md.
inline std::filesystem::path RealCMIFile() {
    return std::filesystem::path(VIZ4_SOURCE_DIR) / "tests/imagery/data" /
           "OR_ABI-L2-CMIPM1-M3C01_G16_s20171931811268_e20171931811326_c20171931811382.nc";
}

// A classic-format copy of a netCDF-4 file: its dimensions, global and variable attributes and
// variables of classic types (the real CMI files hold nothing else that the import reads).
inline void ClassicCopy(const std::filesystem::path &from, const std::filesystem::path &to) {
    int in = -1, out = -1;
    GOES_NC(nc_open(from.c_str(), NC_NOWRITE, &in));
    GOES_NC(nc_create(to.c_str(), NC_CLOBBER, &out));
    int ndims = 0, nvars = 0, ngatts = 0;
    GOES_NC(nc_inq(in, &ndims, &nvars, &ngatts, nullptr));
    for (int d = 0; d < ndims; ++d) {
        char name[NC_MAX_NAME + 1] = {};
        size_t length = 0;
        int id = -1;
        GOES_NC(nc_inq_dim(in, d, name, &length));
        GOES_NC(nc_def_dim(out, name, length, &id));
    }
    auto copyAttributes = [&](int var, int outVar) {
        int natts = 0;
        if (var == NC_GLOBAL)
            natts = ngatts;
        else
            GOES_NC(nc_inq_varnatts(in, var, &natts));
        for (int a = 0; a < natts; ++a) {
            char name[NC_MAX_NAME + 1] = {};
            nc_type type = NC_NAT;
            GOES_NC(nc_inq_attname(in, var, a, name));
            GOES_NC(nc_inq_atttype(in, var, name, &type));
            if (type <= NC_DOUBLE)
                GOES_NC(nc_copy_att(in, var, name, out, outVar));
        }
    };
    copyAttributes(NC_GLOBAL, NC_GLOBAL);
    std::vector<std::pair<int, int>> copied;
    for (int v = 0; v < nvars; ++v) {
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = NC_NAT;
        int rank = 0, dims[NC_MAX_VAR_DIMS] = {}, id = -1;
        GOES_NC(nc_inq_var(in, v, name, &type, &rank, dims, nullptr));
        if (type > NC_DOUBLE)
            continue;
        GOES_NC(nc_def_var(out, name, type, rank, dims, &id));
        copyAttributes(v, id);
        copied.emplace_back(v, id);
    }
    GOES_NC(nc_enddef(out));
    for (auto [v, id] : copied) {
        std::vector<size_t> lengths;
        int rank = 0, dims[NC_MAX_VAR_DIMS] = {};
        GOES_NC(nc_inq_varndims(in, v, &rank));
        GOES_NC(nc_inq_vardimid(in, v, dims));
        size_t count = 1;
        for (int d = 0; d < rank; ++d) {
            size_t n = 0;
            GOES_NC(nc_inq_dimlen(in, dims[d], &n));
            count *= n;
        }
        std::vector<double> values(count);
        GOES_NC(nc_get_var_double(in, v, values.data()));
        const int status = nc_put_var_double(out, id, values.data());
        // Unsigned samples stored in signed variables come back out of range: the bytes go as read.
        if (status == NC_ERANGE) {
            std::vector<char> bytes(count * 8);
            GOES_NC(nc_get_var(in, v, bytes.data()));
            GOES_NC(nc_put_var(out, id, bytes.data()));
        } else {
            GOES_NC(status);
        }
    }
    GOES_NC(nc_close(out));
    GOES_NC(nc_close(in));
}

// The key of a settings field ("Band14ColorPalette"); empty when no key names it.
inline std::string SettingsKeyOf(const void *field) {
    for (const core::TSettingsKey &k : core::SettingsKeys())
        if (k.field(Settings) == field)
            return k.key;
    return {};
}

// The committed fixed-grid vertex file `name` (geodata/<name>.gz), unpacked into the data folder.
inline void InstallGridFile(const std::string &dataFolder, const std::string &name) {
    std::ifstream in(std::filesystem::path(VIZ4_SOURCE_DIR) / "geodata" / (name + ".gz"), std::ios::binary);
    const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string bytes;
    ASSERT_TRUE(core::InflateBytes(packed, bytes, 1u << 20)) << name;
    std::filesystem::create_directories(dataFolder);
    std::ofstream(dataFolder + name, std::ios::binary | std::ios::trunc) << bytes;
}

// A fixed-grid vertex file of `bytes` bytes in the data folder (its content does not matter here).
inline void WriteGridFile(const std::string &dataFolder, const std::string &name, size_t bytes) {
    std::filesystem::create_directories(dataFolder);
    std::ofstream(dataFolder + name, std::ios::binary | std::ios::trunc) << std::string(bytes, '\0');
}

} // namespace goestest
