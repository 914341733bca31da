// Precipitation typing: the newest valid hour, the three planes of a cell, the remap table against
// ecCodes' coordinates of the HRRR grid, sampling at the grid's edges, and manager passes against a
// loopback server (own cache, archive from the static data host, a locked or wrong-sized cache).
#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "models/hourly_analysis.h"
#include "models/models_test_support.h"
#include "models/ptype_frames.h"
#include "render/render_dx11_test_support.h"
#include "render/render_timeline.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>

namespace {

using core::EncodeDateTime;
using modelstest::fs::path;
namespace fs = std::filesystem;

TEST(HourlyAnalysisTimes, NewestValidHourOfEachLayer) {
    struct Case {
        TDateTime (*rule)(TDateTime);
        int hour, minute;
        int day, validHour;
    };
    const Case cases[] = {
        {analysis::NewestTypingTime, 12, 54, 1, 12},     {analysis::NewestTypingTime, 12, 55, 1, 13},
        {analysis::NewestSevereTime, 14, 50, 1, 13},     {analysis::NewestSevereTime, 14, 51, 1, 14},
        {analysis::NewestRAPAnalysisTime, 15, 0, 1, 13}, {analysis::NewestRAPAnalysisTime, 15, 1, 1, 14},
        {analysis::NewestRAPAnalysisTime, 1, 20, 0, 23}, {analysis::NewestRAPAnalysisTime, 1, 30, 1, 0},
    };
    for (const Case &c : cases) {
        const TDateTime got = c.rule(EncodeDateTime(2024, 5, 2, c.hour, c.minute));
        const TDateTime want = EncodeDateTime(2024, 5, 1 + c.day, c.validHour);
        EXPECT_NEAR(got, want, 1e-9) << c.hour << ":" << c.minute;
    }
    // The run of the typing hour is the hour before it.
    EXPECT_EQ(analysis::Hh(analysis::NewestTypingTime(EncodeDateTime(2024, 5, 2, 12, 54)) - analysis::OneHour), "11");
}

TEST(HourlyAnalysisTimes, FramePositionBlendsTowardsTheLaterFrame) {
    const std::vector<TDateTime> ts{0, 10.0 / 24, 11.0 / 24, 12.0 / 24};
    auto at = [&](TDateTime t) {
        return analysis::FrameIndexAtTime(
            4, [&](int32_t i) { return ts[size_t(i)]; }, t);
    };
    EXPECT_DOUBLE_EQ(at(13.0 / 24), 3);
    EXPECT_DOUBLE_EQ(at(10.5 / 24), 1.5);
    EXPECT_DOUBLE_EQ(at(10.0 / 24), 1);
    EXPECT_DOUBLE_EQ(at(9.0 / 24), 1); // before the first filled frame: that frame
    EXPECT_DOUBLE_EQ(analysis::FrameIndexAtTime(0, nullptr, 1), -1);
}

TEST(PrecipTypingPlanes, FrozenShareAndSubFreezingFactor) {
    EXPECT_EQ(TypingFrozenShare(-50, 32.0f), 255);
    EXPECT_EQ(TypingFrozenShare(-50, 32.1f), 0);
    EXPECT_EQ(TypingFrozenShare(50, 40), 128); // 127.5 ties to even
    EXPECT_EQ(TypingFrozenShare(100, 40), 255);
    EXPECT_EQ(TypingSubFreezingFactor(30.75f), 128);
    EXPECT_EQ(TypingSubFreezingFactor(31.5f), 0);
    EXPECT_EQ(TypingSubFreezingFactor(30), 255);
}

TEST(PrecipTypingPlanes, RemapEntriesOutsideTheGridGiveOutsideCells) {
    std::vector<float> tmp(HRRRGridPoints, 20), cpofp(HRRRGridPoints, 100), cicep(HRRRGridPoints, 1);
    std::vector<uint32_t> remap(PTypePlaneBytes, (500u << 16) | 900u);
    remap[0] = (500u << 16) | 0u;     // column 0
    remap[1] = (1059u << 16) | 900u;  // row 1059
    remap[2] = 0xFFFFFFFFu;           // -1, -1
    remap[3] = (1058u << 16) | 1798u; // the last valid entry
    std::vector<uint8_t> planes(PTypeFrameBytes);
    BuildPrecipTypingPlanes(remap.data(), tmp.data(), cpofp.data(), cicep.data(), planes.data());
    auto cell = [&](size_t k) {
        return std::array<int, 4>{planes[k], planes[PTypePlaneBytes + k], planes[2 * PTypePlaneBytes + k],
                                  planes[3 * PTypePlaneBytes + k]};
    };
    for (size_t k : {0, 1, 2})
        EXPECT_EQ(cell(k), (std::array<int, 4>{0, 0, 0, 255})) << k;
    EXPECT_EQ(cell(3), (std::array<int, 4>{255, 255, 255, 0}));
    EXPECT_EQ(cell(4), (std::array<int, 4>{255, 255, 255, 0}));
}

std::vector<uint8_t> RampPlanes() {
    // plane 0 rises with the column, plane 1 with the row, plane 2 is 7, all inside.
    std::vector<uint8_t> planes(PTypeFrameBytes, 0);
    for (int r = 0; r < PTypeRows; ++r)
        for (int c = 0; c < PTypeColumns; ++c) {
            const size_t k = size_t(r) * PTypeColumns + c;
            planes[k] = static_cast<uint8_t>(c / 4);
            planes[PTypePlaneBytes + k] = static_cast<uint8_t>(r / 2);
            planes[2 * PTypePlaneBytes + k] = 7;
        }
    return planes;
}

TEST(PrecipTypingSampling, EdgesAndInterpolation) {
    const std::vector<uint8_t> planes = RampPlanes();
    uint8_t out[4];
    SamplePrecipTypingPoint(planes.data(), -127.0f, 40.0f, false, out); // west edge: gx = 0
    EXPECT_EQ((std::array<int, 4>{out[0], out[1], out[2], out[3]}), (std::array<int, 4>{0, 0, 0, 0}));
    // Half a cell into column 400, row 100: the mean of its neighbours.
    const float lon = -127.0f + 63.0f * 400.5f / 1023.0f, lat = 50.0f - 25.5f * 100.25f / 511.0f;
    SamplePrecipTypingPoint(planes.data(), lon, lat, false, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 100);
    EXPECT_EQ(out[2], 50);
    EXPECT_EQ(out[3], 7);
    // The last row and column lack neighbours: they stand in for them.
    SamplePrecipTypingPoint(planes.data(), -64.0f + 1e-4f, 24.5f, false, out);
    EXPECT_EQ((std::array<int, 4>{out[0], out[1], out[2], out[3]}), (std::array<int, 4>{255, 255, 255, 7}));
    // Flipped (the planes hold the south first), the north edge reads the last rows.
    SamplePrecipTypingPoint(planes.data(), lon, 50.0f - 25.5f * 0.5f / 511.0f, true, out);
    EXPECT_EQ(out[2], 255);
    SamplePrecipTypingPoint(planes.data(), lon, 24.5f + 25.5f * 0.5f / 511.0f, true, out);
    EXPECT_EQ(out[2], 0);
}

// The committed remap table, unpacked.
std::vector<uint32_t> CommittedRemap() {
    std::string packed, plain;
    EXPECT_TRUE(core::ReadFileBytes(std::string(VIZ4_SOURCE_DIR) + "/geodata/HRRRPTypeRemap.dat.gz", packed));
    EXPECT_TRUE(core::InflateBytes(packed, plain, PTypeFrameBytes));
    std::vector<uint32_t> remap(plain.size() / 4);
    std::memcpy(remap.data(), plain.data(), remap.size() * 4);
    return remap;
}

// ecCodes' coordinates of every point of a grid set up like the HRRR's with grib_filter: each remap
// cell's HRRR point lies within half a grid step (in both directions) of the cell's point.
TEST(PrecipTypingRemap, CellsLieWithinHalfAStepOfTheirHRRRPoint) {
    const std::vector<uint32_t> remap = CommittedRemap();
    ASSERT_EQ(remap.size(), PTypePlaneBytes);
    const path dir = fs::temp_directory_path() / ("viz4-remap-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto samples = platform::os::RunProcess({"codes_info", "-s"});
    ASSERT_TRUE(samples.started);
    const std::string rules = (dir / "hrrr.rules").string(), grib = (dir / "hrrr.grib2").string();
    modelstest::WriteBytes(rules, "set gridDefinitionTemplateNumber = 30;\nset shapeOfTheEarth = 6;\n"
                                  "set Nx = 1799;\nset Ny = 1059;\nset latitudeOfFirstGridPointInDegrees = 21.138123;\n"
                                  "set longitudeOfFirstGridPointInDegrees = 237.280472;\nset LaDInDegrees = 38.5;\n"
                                  "set LoVInDegrees = 262.5;\nset DxInMetres = 3000;\nset DyInMetres = 3000;\n"
                                  "set Latin1InDegrees = 38.5;\nset Latin2InDegrees = 38.5;\nset scanningMode = 64;\n"
                                  "set numberOfValues = 1905141;\nset numberOfDataPoints = 1905141;\nwrite;\n");
    auto made =
        platform::os::RunProcess({"grib_filter", "-o", grib, rules, core::TrimBlanks(samples.output) + "/GRIB2.tmpl"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    auto data = platform::os::RunProcess({"grib_get_data", "-L", "%.5f %.5f", "-F", "%.1f", grib});
    ASSERT_EQ(data.exitCode, 0);
    std::istringstream lines(data.output);
    std::string header;
    std::getline(lines, header);
    std::vector<float> lats, lons;
    lats.reserve(HRRRGridPoints);
    lons.reserve(HRRRGridPoints);
    float lat = 0, lon = 0, value = 0;
    while (lines >> lat >> lon >> value) {
        lats.push_back(lat);
        lons.push_back(lon > 180 ? lon - 360 : lon);
    }
    ASSERT_EQ(lats.size(), HRRRGridPoints);
    fs::remove_all(dir);

    int inside = 0, outside = 0;
    for (int row = 0; row < PTypeRows; row += 7)
        for (int col = 0; col < PTypeColumns; col += 5) {
            const uint32_t e = remap[size_t(row) * PTypeColumns + col];
            const auto i = static_cast<int16_t>(e & 0xFFFF), j = static_cast<int16_t>(e >> 16);
            if (i < 0) {
                ++outside;
                continue;
            }
            ++inside;
            const size_t k = size_t(j) * HRRRColumns + size_t(i);
            const float cellLat = 24.5f + 25.5f * static_cast<float>(row) / 511.0f; // rows from the south
            const float cellLon = -127.0f + 63.0f * static_cast<float>(col) / 1023.0f;
            // Half a step each way is at most 1.5 km x sqrt 2 away.
            const float km = SphericalDistance({cellLon, cellLat}, {lons[k], lats[k]}, 6371.229f);
            ASSERT_LT(km, 2.13f) << row << " " << col << " -> " << i << " " << j;
        }
    EXPECT_GT(inside, 10000);
    EXPECT_GT(outside, 100); // the grid's corners do not reach the box's corners
}

// A temporary data folder, a fake clock at 12:30 UTC (newest typing hour 12:00) and a loopback
// server standing in for the model server and the static data host.
class PrecipTypingPass : public modelstest::DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        clock_.Install();
        Configuration.serviceHosts.NOMADS = server_.URL("");
        Configuration.serviceHosts.StaticData = server_.URL("");
        Settings.nexradPrecipitationTyping = true;
        TimelineLiveMode = true;
        ProductsStatus.loopLength = 1;
        FreePrecipTypingManager();
    }
    void TearDown() override {
        FreePrecipTypingManager();
        Settings.nexradPrecipitationTyping = false;
        ptype::Hooks = {};
        DataFolderFixture::TearDown();
    }
    static std::string Packed(const std::vector<uint8_t> &planes) {
        return core::DeflateBytes(std::string_view(reinterpret_cast<const char *>(planes.data()), planes.size()));
    }
    TPrecipitationTypeFrame &Newest() { return *PrecipTypingFrames.back(); }

    const TDateTime hour_ = EncodeDateTime(2024, 5, 1, 12);
    testsupport::TFakeClock clock_{EncodeDateTime(2024, 5, 1, 12, 30)};
    testsupport::TLoopbackServer server_;
};

TEST_F(PrecipTypingPass, OwnCacheFillsTheNewestFrame) {
    const std::vector<uint8_t> planes = RampPlanes();
    modelstest::WriteBytes(PrecipTypingCacheFile(hour_), Packed(planes));
    EXPECT_EQ(fs::path(PrecipTypingCacheFile(hour_)).filename(), "PTYPE2024050112");
    ptype::RunPrecipTypingPass();
    ASSERT_EQ(PrecipTypingFrames.size(), size_t(analysis::InitialFrameCount));
    EXPECT_DOUBLE_EQ(Newest().Timestamp, hour_);
    ASSERT_TRUE(Newest().Loaded);
    EXPECT_EQ(Newest().Data, planes);
    EXPECT_TRUE(PrecipTypingAnyLoaded);
    // The CONUS image waits for the renderer: 512 x 256, its first row the north.
    ASSERT_EQ(Newest().CONUSTextureData.size(), PTypeCONUSTextureBytes);
    EXPECT_TRUE(Newest().CONUSTextureLoad);
    EXPECT_EQ(PrecipTypingFrameIndexAtTime(hour_ + 0.01), 23);
    // Without a radar site no site image.
    EXPECT_TRUE(Newest().NEXRADTextureData.empty());
}

TEST_F(PrecipTypingPass, WrongSizedStreamsLeaveTheFrameUnloaded) {
    for (size_t size : {PTypeFrameBytes - 1, PTypeFrameBytes + 1}) {
        FreePrecipTypingManager();
        std::vector<uint8_t> planes(size, 9);
        modelstest::WriteBytes(PrecipTypingCacheFile(hour_), Packed(planes));
        ptype::RunPrecipTypingPass();
        EXPECT_FALSE(Newest().Loaded) << size;
    }
    // A remap table of another size is refused too.
    modelstest::WriteBytes(DataFolder + "HRRRPTypeRemap.dat", std::string(PTypeFrameBytes - 4, '\0'));
    EXPECT_FALSE(LoadPrecipTypingRemapTable());
}

TEST_F(PrecipTypingPass, LockedOwnCacheFallsBackToTheArchive) {
    std::vector<uint8_t> own(PTypeFrameBytes, 1), archived = RampPlanes();
    modelstest::WriteBytes(PrecipTypingCacheFile(hour_), Packed(own));
    const int fd = ::open(PrecipTypingCacheFile(hour_).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The archive: one gzip-or-zlib stream an hour.
    const path zipFile = path(Root) / "frames.zip";
    int error = 0;
    zip_t *z = zip_open(zipFile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::string member = Packed(archived);
    zip_file_add(z, "2024050112.gz", zip_source_buffer(z, member.data(), member.size(), 0), ZIP_FL_OVERWRITE);
    zip_close(z);
    server_.ServeFile("/ptype/frames.zip", {.Body = modelstest::ReadBytes(zipFile.string())});
    ptype::RunPrecipTypingPass();
    ::close(fd);
    ASSERT_TRUE(Newest().Loaded);
    EXPECT_EQ(Newest().Data, archived);
    EXPECT_EQ(server_.RequestsTo("/ptype/frames.zip").size(), 1u);
}

TEST_F(PrecipTypingPass, SiteImageAroundTheRadarAndNoneForSanJuan) {
    modelstest::WriteBytes(PrecipTypingCacheFile(hour_), Packed(RampPlanes()));
    std::string site = "KTLX";
    ptype::Hooks.SelectedRadarSite = [&](int32_t &index, std::string &id, float &lat, float &lon) {
        index = site == "KTLX" ? 5 : 6;
        id = site;
        lat = site == "KTLX" ? 35.333f : 18.116f;
        lon = site == "KTLX" ? -97.278f : -66.078f;
        return true;
    };
    ptype::RunPrecipTypingPass();
    ASSERT_EQ(Newest().NEXRADTextureData.size(), PTypeSiteTextureBytes);
    EXPECT_EQ(Newest().NEXRADTextureSite, 6);
    // Row 0 (north), range step 0 is the site itself; due east at the last range step lies further
    // east: plane 0 (which rises with the column) grows.
    const std::vector<uint8_t> &image = Newest().NEXRADTextureData;
    uint8_t atSite[4];
    SamplePrecipTypingPoint(Newest().Data.data(), -97.278f, 35.333f, true, atSite);
    EXPECT_EQ(image[0], 255);
    EXPECT_EQ(image[1], atSite[1]);
    const size_t east = (64 * 128 + 127) * 4;
    EXPECT_GT(image[east + 1], image[1]);

    FreePrecipTypingManager();
    site = "TJUA";
    ptype::RunPrecipTypingPass();
    ASSERT_TRUE(Newest().Loaded);
    EXPECT_TRUE(Newest().NEXRADTextureData.empty());
    EXPECT_EQ(Newest().NEXRADTextureSite, 0);
}

TEST_F(PrecipTypingPass, OverADayTheListStaysBoundedAndFramesNeverMove) {
    modelstest::WriteBytes(PrecipTypingCacheFile(hour_), Packed(RampPlanes()));
    ptype::RunPrecipTypingPass();
    const TPrecipitationTypeFrame *first = PrecipTypingFrames.back().get();
    for (int h = 1; h <= 30; ++h) {
        clock_.SetUTC(hour_ + h / 24.0 + 10.0 / 1440);
        ptype::RunPrecipTypingPass();
        EXPECT_LE(PrecipTypingFrames.size(), size_t(analysis::MaxFrameCount));
        EXPECT_NEAR(PrecipTypingFrames.back()->Timestamp, hour_ + h / 24.0, 1e-9);
        if (h < 6) { // still in the list: the same frame
            EXPECT_EQ(PrecipTypingFrames[PrecipTypingFrames.size() - 1 - size_t(h)].get(), first);
        }
    }
    for (size_t i = 1; i < PrecipTypingFrames.size(); ++i)
        if (PrecipTypingFrames[i - 1]->Timestamp > 0) {
            EXPECT_NEAR(PrecipTypingFrames[i]->Timestamp - PrecipTypingFrames[i - 1]->Timestamp, 1.0 / 24, 1e-9);
        }
}

// The radar display's hook on the device: the frame nearest the timeline time (ties keep the newer),
// its site image uploaded once, nil for another site; the raster hook's CONUS texture.
class PrecipTypingHooks : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        ASSERT_TRUE(Init());
        fs::create_directories(DataFolder + "Model");
        clock_.Install();
        Configuration.serviceHosts.NOMADS = "http://127.0.0.1:9";
        Configuration.serviceHosts.StaticData = "";
        TimelineLiveMode = true;
        Settings.nexradSiteIdx = 5;
        FreePrecipTypingManager();
        ptype::Hooks.SelectedRadarSite = [](int32_t &index, std::string &id, float &lat, float &lon) {
            index = 5;
            id = "KTLX";
            lat = 35.333f;
            lon = -97.278f;
            return true;
        };
    }
    void TearDown() override {
        FreePrecipTypingManager();
        ptype::Hooks = {};
        Settings.nexradSiteIdx = 0;
        DX11Env::TearDown();
    }
    testsupport::TFakeClock clock_{EncodeDateTime(2024, 5, 1, 12, 30)};
};

TEST_F(PrecipTypingHooks, RadarHookTakesTheNearestFrameForTheSelectedSiteOnly) {
    const TDateTime h12 = EncodeDateTime(2024, 5, 1, 12), h11 = h12 - 1.0 / 24;
    const std::vector<uint8_t> planes = RampPlanes();
    const std::string packed =
        core::DeflateBytes(std::string_view(reinterpret_cast<const char *>(planes.data()), planes.size()));
    modelstest::WriteBytes(PrecipTypingCacheFile(h12), packed);
    modelstest::WriteBytes(PrecipTypingCacheFile(h11), packed);
    ptype::RunPrecipTypingPass();
    ASSERT_EQ(PrecipTypingFrames.size(), 24u);
    TPrecipitationTypeFrame &newest = *PrecipTypingFrames[23], &older = *PrecipTypingFrames[22];
    ASSERT_TRUE(newest.Loaded && older.Loaded);
    ASSERT_FALSE(newest.NEXRADTextureData.empty());

    TDirect3DManagedTexture *t = ptype::PrecipTypeAnalysis(h12 - 20.0 / 1440);
    EXPECT_EQ(t, &newest.NEXRADTexture);
    ASSERT_TRUE(t && t->Ready());
    EXPECT_TRUE(newest.NEXRADTextureData.empty()); // uploaded and freed
    EXPECT_FALSE(newest.NEXRADTextureLoad);
    const auto uploaded = t->Texture;
    EXPECT_EQ(ptype::PrecipTypeAnalysis(h12 - 30.0 / 1440), &newest.NEXRADTexture); // a tie keeps the newer
    EXPECT_EQ(t->Texture, uploaded);                                                // not uploaded again
    EXPECT_EQ(ptype::PrecipTypeAnalysis(h11 + 10.0 / 1440), &older.NEXRADTexture);
    Settings.nexradSiteIdx = 7;
    EXPECT_EQ(ptype::PrecipTypeAnalysis(h12), nullptr);
    // A site change releases the textures of the old site.
    ReleasePrecipTypingSiteTextures();
    EXPECT_FALSE(newest.NEXRADTexture.Ready());

    TDirect3DManagedTexture *conus = ptype::PrecipTypingTexture(23);
    ASSERT_NE(conus, nullptr);
    EXPECT_TRUE(conus->Ready());
    EXPECT_TRUE(newest.CONUSTextureData.empty());
    EXPECT_EQ(ptype::PrecipTypingTexture(5), nullptr); // an empty slot
}

} // namespace
