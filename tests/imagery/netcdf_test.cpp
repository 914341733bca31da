// GOES-R netCDF import: files made with the netCDF library (imager and Lambert grids), the texts of
// radiance and multiband files, the GLM fixture, and files of bad shapes, absurd sizes and cut
// lengths refused without reading past what they hold.
#include "goes_test_support.h"
#include "imagery/netcdf.h"
#include "imagery/raster_engine.h"

#include <unistd.h>

#include <cmath>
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
    }
    void TearDown() override {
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
    fs::path dir_;
    double savedHeight_ = 0;
};

const char *const kInvalid = "GOES NetCDF load error: Invalid NetCDF file";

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
    EXPECT_EQ(lines[5], "Persepective point height: 42164.2");
    EXPECT_EQ(lines[6], "Band/Channel: 13 Band variable ID: " + std::to_string(r.BandId_id));
    EXPECT_EQ(lines[7], " X: 4 Y: 3");
    EXPECT_EQ(lines[8].rfind("MaxVal: 6703.5 MinVal: 150.0", 0), 0u) << lines[8];
}

TEST_F(GOESNetCDF, ReflectanceBandsScaleOverTwoAndNegativeValuesStoreZero) {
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
    EXPECT_EQ(r.GOES_DATA[1], 0);                            // -0.1: below 0
    EXPECT_EQ(r.GOES_DATA[2], 0);                            // -0.05
    EXPECT_EQ(r.GOES_DATA[3], 0);                            // 0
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
    // The real GLM files hold no imagery.
    for (const auto &entry : fs::directory_iterator(fs::path(VIZ4_FIXTURES) / "glm"))
        EXPECT_EQ(Load(entry.path().string()).error_str, kInvalid) << entry.path();
    // Not a netCDF file at all: the library's text and the digit 2.
    std::ofstream(dir_ / "text.nc") << "not a netCDF file";
    const std::string error = Load((dir_ / "text.nc").string()).error_str;
    EXPECT_EQ(error.rfind("GOES NetCDF load error: ", 0), 0u);
    EXPECT_EQ(error.back(), '2');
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
