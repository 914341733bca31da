// GOES-R netCDF import: files made with the netCDF library (imager and Lambert grids), the texts of
// radiance and multiband files, the GLM fixture, and files of bad shapes, absurd sizes and cut
// lengths refused without reading past what they hold; real files damaged so that the libraries
// crash or loop refused by the decoder program; a real file's fill and out-of-range samples.
#include "goes_test_support.h"
#include "imagery/netcdf.h"
#include "imagery/raster_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class GOESNetCDF : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("viz4_goesnc_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        savedHeight_ = GOESPerspectiveHeightKm;
        NetCDFDecoderProgram = VIZ4_NCDECODE;
    }
    void TearDown() override {
        NetCDFDecoderProgram.clear();
        NetCDFDecodeTimeoutMs = savedTimeout_;
        NetCDFDecodeMemoryMiB = savedMemory_;
        GOESPerspectiveHeightKm = savedHeight_;
        fs::remove_all(dir_);
    }
    std::string Write(const std::string &name, const goestest::TCMIFile &f) {
        return goestest::WriteCMIFile(dir_ / name, f);
    }
    static TGOESNetCDF Load(const std::string &file) {
        TGOESNetCDF r;
        LoadGOESNetCDF(file, r);
        return r;
    }
    // A copy of a real file with `bytes` written at `offset`.
    std::string Damaged(const fs::path &real, uint64_t offset, const std::string &bytes) {
        const fs::path copy = dir_ / ("damaged_" + std::to_string(offset) + "_" + real.filename().string());
        fs::copy_file(real, copy, fs::copy_options::overwrite_existing);
        std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return copy.string();
    }
    fs::path dir_;
    double savedHeight_ = 0;
    uint32_t savedTimeout_ = NetCDFDecodeTimeoutMs, savedMemory_ = NetCDFDecodeMemoryMiB;
};

const char *const kInvalid = "GOES NetCDF load error: Invalid NetCDF file";
const char *const kUnreadable = "GOES NetCDF load error: this file could not be read (";

const fs::path kRealCMI = goestest::RealCMIFile();

} // namespace

TEST_F(GOESNetCDF, AnImagerFileReadsItsTimeProjectionAndRescaledSamples) {
    goestest::TCMIFile f;
    f.band = 13;
    f.t = 0;
    // Raw 1500 is 300 K (x 0.1 + 150); 65535 (-1) is the fill value; raw 0 is 150 K.
    f.data = {1500, 1500, 0, -1, 1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500};
    const TGOESNetCDF r = Load(Write("cmi.nc", f));
    ASSERT_EQ(r.error_str, "");
    EXPECT_FALSE(r.LambertProj);
    EXPECT_EQ(r.XDim, 4u);
    EXPECT_EQ(r.YDim, 3u);
    EXPECT_EQ(r.BandId, 13);
    EXPECT_GE(r.BandId_id, 0);
    // t = 0 is 2000-01-01 12:00:00 UTC.
    const core::TDateTimeParts p = core::DecodeDateTime(r.timestamp);
    EXPECT_EQ(std::tie(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second), std::make_tuple(2000, 1, 1, 12, 0, 0));
    ASSERT_EQ(r.GOES_DATA.size(), 12u);
    EXPECT_EQ(r.GOES_DATA[0], 3932); // Round(300 x 65535 / 5000)
    EXPECT_EQ(r.GOES_DATA[2], 1966); // 150 K
    EXPECT_EQ(r.GOES_DATA[3], 65535);
    EXPECT_FLOAT_EQ(r.XScale, 5.6e-5f);
    EXPECT_FLOAT_EQ(r.YOffset, 0.128212f);
    EXPECT_FLOAT_EQ(r.LonOrigin, -75);
    EXPECT_NEAR(GOESPerspectiveHeightKm.load(), 42164.16, 0.01); // the height is read as a single
    EXPECT_NEAR(r.MaxVal, 65535 * 0.1 + 150, 1e-3);
    EXPECT_NEAR(r.MinVal, 150, 1e-4);
    const double sum = 10 * 1500.0 + 0 + 65535;
    EXPECT_NEAR(r.AvgVal, sum / 12 * 0.1 + 150, 1e-3);

    const std::vector<std::string> lines = GOESNetCDFInfoLines(r);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Time: 1/1/2000 12:00:00 PM UTC");
    EXPECT_EQ(lines[3], "Projection: GOES Imager Projection");
    EXPECT_EQ(lines[5], "Perspective point height: 42164.2");
    EXPECT_EQ(lines[6], "Band/Channel: 13 Band variable ID: " + std::to_string(r.BandId_id));
    EXPECT_EQ(lines[7], " X: 4 Y: 3");
    EXPECT_EQ(lines[8].rfind("MaxVal: 6703.5 MinVal: 150.0", 0), 0u) << lines[8];
}

TEST_F(GOESNetCDF, ReflectanceBandsScaleOverTwoAndNegativeValuesStoreTheLowestDataCode) {
    goestest::TCMIFile f;
    f.band = 2;
    f.t = 86400.4;
    f.scale = 0.001f;
    f.offset = -0.1f;
    f.data = {600, 0, 50, 100};
    f.xDim = 2;
    f.yDim = 2;
    const TGOESNetCDF r = Load(Write("vis.nc", f));
    ASSERT_EQ(r.error_str, "");
    EXPECT_EQ(r.GOES_DATA[0], std::lround(0.5 * 65535 / 2)); // 0.5 reflectance
    // Below the lowest data code (0 is no-data): the lowest code.
    EXPECT_EQ(r.GOES_DATA[1], GOESNetCDFLowestCode); // -0.1: below 0
    EXPECT_EQ(r.GOES_DATA[2], GOESNetCDFLowestCode); // -0.05
    EXPECT_EQ(r.GOES_DATA[3], GOESNetCDFLowestCode); // 0
    const core::TDateTimeParts p = core::DecodeDateTime(r.timestamp);
    EXPECT_EQ(std::tie(p.Day, p.Hour, p.Second), std::make_tuple(2, 12, 0));
}

TEST_F(GOESNetCDF, ALambertFileReadsItsCoordinates) {
    goestest::TCMIFile f;
    f.lambert = true;
    f.xDim = 3;
    f.yDim = 2;
    f.xs = {0, 10, 20};
    f.ys = {5, 0};
    f.xScale = 1000;
    f.xOffset = -10000;
    f.yScale = 1000;
    f.yOffset = 2000;
    const TGOESNetCDF r = Load(Write("lambert.nc", f));
    ASSERT_EQ(r.error_str, "");
    EXPECT_TRUE(r.LambertProj);
    EXPECT_EQ(r.XCoordsFloat, (std::vector<float>{-10000, 0, 10000}));
    EXPECT_EQ(r.YCoordsFloat, (std::vector<float>{7000, 2000}));
    EXPECT_FLOAT_EQ(r.SParallel, 25);
    EXPECT_FLOAT_EQ(r.LonOrigin, -95);
    const std::vector<std::string> lines = GOESNetCDFInfoLines(r);
    EXPECT_EQ(lines[3], "Projection: Lambert");
    EXPECT_EQ(lines[4], "Stand. Parallel: 25.0 Lon. of central merid.: -95.0 Lat. of proj origin: 25.0");
}

TEST_F(GOESNetCDF, RadianceMultibandAndOtherFilesAreRefusedWithTheirTexts) {
    goestest::TCMIFile rad;
    rad.dataName = "Rad";
    goestest::TCMIFile multi;
    multi.withBand = false;
    multi.dataName = "CMI_C01";
    goestest::TCMIFile noTime;
    noTime.withT = false;
    struct Case {
        const char *name;
        const goestest::TCMIFile &file;
        const char *error;
    };
    const Case cases[] = {
        {"rad.nc", rad,
         "GOES NetCDF load error: This is a Radiances file. Only CMI (Cloud and Moisture Imagery) files supported."},
        {"multi.nc", multi,
         "GOES NetCDF load error: Multispectral files not supported. Please download and import a single-channel "
         "file."},
        {"notime.nc", noTime, kInvalid},
    };
    for (const Case &c : cases) {
        const TGOESNetCDF r = Load(Write(c.name, c.file));
        EXPECT_EQ(r.error_str, c.error) << c.name;
        EXPECT_EQ(GOESNetCDFInfoLines(r), std::vector<std::string>{"Error: " + std::string(c.error)}) << c.name;
    }
    // The real GLM files are sound lightning files, not damaged ones: the text says what they are.
    for (const auto &entry : fs::directory_iterator(fs::path(VIZ4_FIXTURES) / "glm"))
        EXPECT_EQ(Load(entry.path().string()).error_str,
                  "GOES NetCDF load error: This is a GLM lightning file, not an image. Only CMI (Cloud and Moisture "
                  "Imagery) files supported.")
            << entry.path();
    // Sound GOES-R products that are not Cloud and Moisture Imagery: the text names the product by the
    // title the file gives itself (read with python3-netcdf4: the gridded GLM file and the ABI fire
    // detections have x, y and the imager projection but neither band_id nor CMI).
    const fs::path data = fs::path(VIZ4_SOURCE_DIR) / "tests/imagery/data";
    const std::pair<const char *, const char *> products[] = {
        {"OR_GLM-L2-GLMC-M3_G16_s20181830433000_e20181830434000_c20182551446.nc",
         "GLM L2 Lightning Detection Gridded Product"},
        {"OR_ABI-L2-FDCC-M6_G17_s20193002001196_e20193002003569_c20193002004132.nc",
         "ABI L2 Fire - Hot Spot Characterization"},
    };
    for (const auto &[name, title] : products)
        EXPECT_EQ(Load((data / name).string()).error_str,
                  std::string("GOES NetCDF load error: This file is \"") + title +
                      "\", not Cloud and Moisture Imagery. Only CMI (Cloud and Moisture Imagery) files supported.")
            << name;
    // Not a netCDF file at all: the library's own text, nothing after it.
    std::ofstream(dir_ / "text.nc") << "not a netCDF file";
    EXPECT_EQ(Load((dir_ / "text.nc").string()).error_str, std::string(kUnreadable) + "NetCDF: Unknown file format)");
}

TEST_F(GOESNetCDF, RealFilesDamagedToCrashOrHangTheLibrariesAreRefusedAndTheProgramGoesOn) {
    // Two seconds: the looping file is given up after them; the whole files read well within.
    NetCDFDecodeTimeoutMs = 2000;
    const fs::path glm = fs::path(VIZ4_FIXTURES) / "glm";
    struct Case {
        std::string file;
        std::string reason; // the start of the reason given
    };
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", NetCDFDecodeLimitMs(fs::file_size(kRealCMI)) / 1000.0);
    const Case cases[] = {
        // A link table entry of the GLM file's group damaged: HDF5 frees a pointer it never
        // allocated while the file opens ("NetCDF: HDF error" in the plain build, its fault under
        // the address sanitizer).
        {Damaged(glm / "OR_GLM-L2-LCFA_G16_s20181830433000_e20181830433200_c20181830433231.nc", 3741,
                 std::string("\0\0\0\1", 4)),
         ""},
        {Damaged(glm / "OR_GLM-L2-LCFA_G16_s20181830433200_e20181830433400_c20181830433424.nc", 3741,
                 std::string("\0\0\0\1", 4)),
         ""},
        // One byte of the global heap that holds the dimension-scale references of the CMI file:
        // reading a variable's scales loops in the heap for ever. The two seconds grow a little with the
        // file's size.
        {Damaged(kRealCMI, 1535, "\xff"), "its reading did not end within " + std::string(limit) + " s"},
    };
    for (const Case &c : cases) {
        const TGOESNetCDF r = Load(c.file);
        EXPECT_EQ(r.error_str.rfind(std::string(kUnreadable) + c.reason, 0), 0u) << c.file << ": " << r.error_str;
        EXPECT_TRUE(r.GOES_DATA.empty()) << c.file;
    }
    // The program goes on: the whole file reads as before.
    NetCDFDecodeTimeoutMs = savedTimeout_;
    const TGOESNetCDF whole = Load(kRealCMI.string());
    ASSERT_EQ(whole.error_str, "");
    EXPECT_EQ(whole.BandId, 1);
    EXPECT_EQ(whole.XDim, 1000u);
    EXPECT_EQ(whole.YDim, 1000u);
    // A file that needs more memory than the decoder may take is refused. The decoder holds one band of
    // rows at a time: the libraries alone need more than 1 MiB.
    NetCDFDecodeMemoryMiB = 1;
    EXPECT_EQ(Load(kRealCMI.string()).error_str.rfind(kUnreadable, 0), 0u);
    NetCDFDecodeMemoryMiB = savedMemory_;
    // A decoder that cannot be started is said as such.
    NetCDFDecoderProgram = (dir_ / "no-such-decoder").string();
    EXPECT_EQ(Load(kRealCMI.string()).error_str.rfind(std::string(kUnreadable) + "the netCDF decoder did not start", 0),
              0u);
}

// Examine shows the real file's navigation and sample scaling as its attributes hold them (ncdump:
// x scale_factor 2.8e-05, add_offset -0.04032; y -2.8e-05, 0.12264; CMI scale_factor 0.0002442,
// add_offset 0), not rounded to nothing.
TEST_F(GOESNetCDF, ExamineLinesOfARealFileKeepTheDigitsOfItsScalesAndOffsets) {
    const std::vector<std::string> lines = GOESNetCDFInfoLines(Load(kRealCMI.string()));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], "XScale: 0.000028 XOffset: -0.04032 YScale: -0.000028 YOffset: 0.12264");
    EXPECT_EQ(lines[2], "Data scale_factor/add_offset: 0.0002442 / 0.0");
    EXPECT_EQ(lines[5], "Perspective point height: 42164.2");
}

TEST_F(GOESNetCDF, FillAndOutOfRangeSamplesOfARealFileAreNoData) {
    // The real file's corner of 100 x 100 samples set to its _FillValue, as space is in a full disk, and
    // a row of samples above its valid_range (0..4095).
    const fs::path file = dir_ / "fill_corner.nc";
    fs::copy_file(kRealCMI, file);
    int nc = -1, cmi = -1;
    GOES_NC(nc_open(file.c_str(), NC_WRITE, &nc));
    GOES_NC(nc_inq_varid(nc, "CMI", &cmi));
    short fill = 0, range[2] = {};
    GOES_NC(nc_get_att_short(nc, cmi, "_FillValue", &fill));
    GOES_NC(nc_get_att_short(nc, cmi, "valid_range", range));
    ASSERT_EQ(fill, -1);
    ASSERT_EQ(range[1], 4095);
    const std::vector<short> corner(100 * 100, fill), above(1000, 4096);
    const size_t cornerStart[2] = {0, 0}, cornerCount[2] = {100, 100};
    const size_t rowStart[2] = {500, 0}, rowCount[2] = {1, 1000};
    GOES_NC(nc_put_vara_short(nc, cmi, cornerStart, cornerCount, corner.data()));
    GOES_NC(nc_put_vara_short(nc, cmi, rowStart, rowCount, above.data()));
    // The statistics the remaining samples give, in reflectance.
    std::vector<short> raw(1000 * 1000);
    GOES_NC(nc_get_var_short(nc, cmi, raw.data()));
    float scale = 0, offset = 0;
    GOES_NC(nc_get_att_float(nc, cmi, "scale_factor", &scale));
    GOES_NC(nc_get_att_float(nc, cmi, "add_offset", &offset));
    GOES_NC(nc_close(nc));
    double sum = 0, low = 1e9, high = -1e9;
    size_t n = 0;
    for (short v : raw)
        if (v != fill && v <= range[1]) {
            sum += v, low = std::min<double>(low, v), high = std::max<double>(high, v), ++n;
        }
    ASSERT_EQ(n, 1000u * 1000u - 100u * 100u - 1000u);

    const TGOESNetCDF r = Load(file.string());
    ASSERT_EQ(r.error_str, "");
    ASSERT_EQ(r.GOES_DATA.size(), 1000u * 1000u);
    EXPECT_EQ(r.GOES_DATA[0], GOESNetCDFNoData);
    EXPECT_EQ(r.GOES_DATA[99 * 1000 + 99], GOESNetCDFNoData);
    EXPECT_EQ(r.GOES_DATA[500 * 1000 + 999], GOESNetCDFNoData);
    // Data next to them keep their values: reflectance x 65535 / 2, never the no-data code.
    for (size_t i : {size_t(100), size_t(100 * 1000), size_t(501 * 1000 + 999)}) {
        EXPECT_EQ(r.GOES_DATA[i], std::max<long>(std::lround((raw[i] * double(scale) + offset) * 65535 / 2), 65)) << i;
        EXPECT_GE(r.GOES_DATA[i], 65) << i;
    }
    EXPECT_NEAR(r.MaxVal, high * scale + offset, 1e-6);
    EXPECT_NEAR(r.MinVal, low * scale + offset, 1e-6);
    EXPECT_NEAR(r.AvgVal, sum / double(n) * scale + offset, 1e-6);
    // The whole file's reflectance tops at 1.0 (raw 4095), not at the fill code's 16.
    EXPECT_LT(r.MaxVal, 1.0001);
}

TEST_F(GOESNetCDF, BadShapesMissingAttributesAndAbsurdSizesAreRefused) {
    std::vector<goestest::TCMIFile> files(8);
    files[0].dataRank = 1; // the data is not a grid
    files[1].dataRank = 3; // nor is it
    files[2].lambert = true;
    files[2].xVarLength = 7; // Lambert x of another length than the grid's
    files[3].lambert = true;
    files[3].yVarLength = 1;
    files[4].withDataScale = false; // no scale_factor
    files[5].bandLength = 4;        // band_id of four values
    // Far beyond any ABI grid: refused before anything is read.
    files[6].xDim = 100000;
    files[6].yDim = 100000;
    files[6].dataRank = 0;
    files[7].xDim = GOESNetCDFMaxSide + 1;
    files[7].yDim = 1;
    files[7].dataRank = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const TGOESNetCDF r = Load(Write("bad" + std::to_string(i) + ".nc", files[i]));
        EXPECT_EQ(r.error_str, kInvalid) << i;
        EXPECT_TRUE(r.GOES_DATA.empty()) << i;
    }
}

TEST_F(GOESNetCDF, CutFilesAreRefused) {
    goestest::TCMIFile f;
    f.xDim = 64;
    f.yDim = 48;
    for (bool classic : {false, true}) {
        f.classic = classic;
        const std::string whole = Write(classic ? "whole.nc" : "whole4.nc", f);
        ASSERT_EQ(Load(whole).error_str, "");
        const auto size = fs::file_size(whole);
        for (uintmax_t keep : {uintmax_t(0), uintmax_t(8), size / 4, size / 2, size - 16}) {
            const fs::path cut = dir_ / ("cut_" + std::to_string(classic) + "_" + std::to_string(keep) + ".nc");
            fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
            fs::resize_file(cut, keep);
            const TGOESNetCDF r = Load(cut.string());
            // Either refused, or read whole from what the file still holds; never past it.
            if (!r.error_str.empty())
                EXPECT_TRUE(r.GOES_DATA.empty()) << cut;
            else
                EXPECT_EQ(r.GOES_DATA.size(), 64u * 48u) << cut;
        }
    }
}

TEST_F(GOESNetCDF, AClassicFileCutBeforeTheEndOfItsVariablesIsRefused) {
    // No real GOES-R file is in the classic format: a classic copy of the real CMI file's data.
    const fs::path classic = dir_ / "classic.nc";
    goestest::ClassicCopy(kRealCMI, classic);
    if (HasFatalFailure())
        return;
    const TGOESNetCDF whole = Load(classic.string()), original = Load(kRealCMI.string());
    ASSERT_EQ(whole.error_str, "");
    EXPECT_EQ(whole.GOES_DATA, original.GOES_DATA);
    EXPECT_EQ(whole.BandId, 1);
    const auto size = fs::file_size(classic);
    // Inside the header, inside the image and just before the end of the last variable.
    for (uintmax_t keep : {uintmax_t(600), size / 2, size - 4}) {
        const fs::path cut = dir_ / ("classic_" + std::to_string(keep) + ".nc");
        fs::copy_file(classic, cut);
        fs::resize_file(cut, keep);
        const TGOESNetCDF r = Load(cut.string());
        EXPECT_EQ(r.error_str.rfind(kUnreadable, 0), 0u) << keep << ": " << r.error_str;
        EXPECT_TRUE(r.GOES_DATA.empty()) << keep;
        EXPECT_EQ(r.timestamp, 0) << keep;
    }
}

TEST(GOESLambert, InverseProjectionMeetsTheForwardFormula) {
    // Forward spherical Lambert conformal with one standard parallel at 25 N, centre -95.
    const double R = 6371200, lat1 = 25, lon0 = -95, pi = 3.14159265358979323846;
    const double p1 = lat1 * pi / 180, n = std::sin(p1);
    const double F = std::cos(p1) * std::pow(std::tan(pi / 4 + p1 / 2), n) / n;
    const double rho0 = F * std::pow(std::tan(pi / 4 + p1 / 2), -n);
    for (auto [lon, lat] : {std::pair{-95.0, 25.0}, {-80.0, 40.0}, {-120.0, 30.0}, {-100.0, 50.0}}) {
        const double rho = F * std::pow(std::tan(pi / 4 + lat * pi / 360), -n);
        const double theta = n * (lon - lon0) * pi / 180;
        const double x = R * rho * std::sin(theta), y = R * (rho0 - rho * std::cos(theta));
        double outLon = 0, outLat = 0;
        LambertConformalToLatLon(R, x, y, lon0, lat1, lat1, outLon, outLat);
        EXPECT_NEAR(outLon, lon, 1e-9) << lon << " " << lat;
        EXPECT_NEAR(outLat, lat, 1e-9) << lon << " " << lat;
    }
}

namespace {

// The frame codes of samples as the import makes them, from the library's own reading of the file:
// no-data for the fill value, else value x scale + offset over 0..2 (bands 1-6) or 0..5000 kelvin,
// at least the lowest data code.
std::vector<uint16_t> LibraryCodes(const fs::path &file, int band, short fill) {
    int nc = -1, cmi = -1;
    std::vector<uint16_t> codes;
    if (nc_open(file.c_str(), NC_NOWRITE, &nc) != NC_NOERR)
        return codes;
    size_t rows = 0, columns = 0;
    int dims[2] = {};
    float scale = 0, offset = 0;
    if (nc_inq_varid(nc, "CMI", &cmi) == NC_NOERR && nc_inq_vardimid(nc, cmi, dims) == NC_NOERR &&
        nc_inq_dimlen(nc, dims[0], &rows) == NC_NOERR && nc_inq_dimlen(nc, dims[1], &columns) == NC_NOERR &&
        nc_get_att_float(nc, cmi, "scale_factor", &scale) == NC_NOERR &&
        nc_get_att_float(nc, cmi, "add_offset", &offset) == NC_NOERR) {
        std::vector<short> raw(rows * columns);
        if (nc_get_var_short(nc, cmi, raw.data()) == NC_NOERR)
            for (short v : raw) {
                if (v == fill) {
                    codes.push_back(GOESNetCDFNoData);
                    continue;
                }
                const double physical = uint16_t(v) * double(scale) + offset;
                const double code = physical * 65535 / (band < 7 ? 2.0 : 5000.0);
                codes.push_back(uint16_t(std::lround(std::clamp(code, double(GOESNetCDFLowestCode), 65535.0))));
            }
    }
    nc_close(nc);
    return codes;
}

} // namespace

// The grid goes from the decoder into the frame through a pipe: with no room for a file in the
// temporary folder, the real file still imports, every sample as the library reads it.
TEST_F(GOESNetCDF, AnImportWritesNoCopyOfTheGridToDisk) {
    const char *saved = std::getenv("TMPDIR");
    const std::string savedText = saved ? saved : "";
    ::setenv("TMPDIR", "/proc", 1); // a folder no file can be made in, not even by root
    const TGOESNetCDF r = Load(kRealCMI.string());
    saved ? ::setenv("TMPDIR", savedText.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_EQ(r.error_str, "");
    ASSERT_EQ(r.GOES_DATA.size(), 1000u * 1000u);
    const std::vector<uint16_t> expected = LibraryCodes(kRealCMI, 1, -1);
    ASSERT_EQ(expected.size(), r.GOES_DATA.size());
    size_t differ = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        differ += expected[i] != r.GOES_DATA[i];
    EXPECT_EQ(differ, 0u);
}

// netCDF-4 grids stored as the ABI files are (zlib-compressed chunks, shuffled or not) and otherwise,
// with chunks that run over the grid's edges and chunks never stored (their rows left unwritten: the
// fill value, no data): every sample and the statistics as the library reads the file.
TEST_F(GOESNetCDF, ChunkedGridsOfEveryLayoutReadAsTheLibraryReadsThem) {
    struct Layout {
        const char *name;
        size_t chunkRows, chunkColumns;
        int zlib;
        bool shuffle;
        size_t writtenRows;
    };
    const Layout layouts[] = {
        {"zlib", 64, 50, 1, false, 157},     {"zlib-shuffle", 64, 50, 6, true, 157},
        {"shuffle", 30, 203, -1, true, 157}, {"plain-chunks", 64, 64, -1, false, 157},
        {"unstored", 40, 50, 1, false, 90},
    };
    goestest::TCMIFile f;
    f.band = 13;
    f.xDim = 203;
    f.yDim = 157;
    f.fillValue = -1;
    uint32_t seed = 7;
    for (size_t i = 0; i < f.xDim * f.yDim; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int v = int(seed >> 16) % 4200; // some above 4095, as high as the raw codes go
        f.data.push_back(int16_t(i % 97 == 0 ? -1 : v));
    }
    for (const Layout &l : layouts) {
        f.chunkRows = l.chunkRows;
        f.chunkColumns = l.chunkColumns;
        f.zlibLevel = l.zlib;
        f.shuffle = l.shuffle;
        f.writtenRows = l.writtenRows;
        const std::string file = Write(std::string(l.name) + ".nc", f);
        const TGOESNetCDF r = Load(file);
        ASSERT_EQ(r.error_str, "") << l.name;
        const std::vector<uint16_t> expected = LibraryCodes(file, 13, -1);
        ASSERT_EQ(expected.size(), f.xDim * f.yDim) << l.name;
        ASSERT_EQ(r.GOES_DATA.size(), expected.size()) << l.name;
        size_t differ = 0, noData = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            differ += expected[i] != r.GOES_DATA[i];
            noData += r.GOES_DATA[i] == GOESNetCDFNoData;
        }
        EXPECT_EQ(differ, 0u) << l.name;
        EXPECT_GE(noData, (f.yDim - l.writtenRows) * f.xDim) << l.name;
        int low = 1 << 20, high = -1;
        for (size_t i = 0; i < l.writtenRows * f.xDim; ++i)
            if (f.data[i] != -1)
                low = std::min<int>(low, f.data[i]), high = std::max<int>(high, f.data[i]);
        EXPECT_NEAR(r.MaxVal, high * 0.1f + 150, 1e-3) << l.name;
        EXPECT_NEAR(r.MinVal, low * 0.1f + 150, 1e-3) << l.name;
    }
}

// The time the decoder may take grows with the file: a small file keeps the short limit, a 0.5 km full
// disk of 400 MB gets more than a minute more.
TEST(GOESNetCDFLimit, TheTimeLimitGrowsWithTheFileSize) {
    const uint32_t base = NetCDFDecodeTimeoutMs;
    EXPECT_EQ(NetCDFDecodeLimitMs(0), base);
    EXPECT_EQ(NetCDFDecodeLimitMs(1153538), base + 144); // the real Mesoscale file
    EXPECT_GE(NetCDFDecodeLimitMs(uint64_t(400) << 20), base + 50000);
}
