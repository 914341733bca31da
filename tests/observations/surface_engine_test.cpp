// Packed surface-observation files made here: a block with two stations and records in several
// sections decodes into per-station series and merges across two hours; a wrong first word gives no
// stations; a stream that inflates beyond its declared length is cut off and the previous data kept;
// bad offsets and station indices stay inside the data. The product stays dormant with files in Obs.
#include "observations/surface_engine.h"

#include "core/byte_reader.h"
#include "core/globals_files.h"
#include "metar_test_support.h"
#include "render/render.h"

#include <filesystem>

using metartest::At;

namespace {

struct TRecord {
    uint8_t code;
    int8_t minutes;
    uint16_t station;
    uint16_t value;
};

// A block with stations at (lon, lat) and ids, and the records of each section.
std::string Block(const std::vector<std::pair<float, float>> &places, const std::vector<uint64_t> &ids,
                  const std::array<std::vector<TRecord>, 7> &sections) {
    constexpr std::array<size_t, 7> sizes{256, 128, 64, 32, 32, 16, 8};
    const size_t n = places.size();
    std::string data(64 + 16 * n, '\0');
    auto *p = reinterpret_cast<uint8_t *>(data.data());
    core::PutU32LE(p + 4, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        core::PutF32LE(p + 64 + 8 * i, places[i].first);
        core::PutF32LE(p + 68 + 8 * i, places[i].second);
        core::PutU64LE(p + 64 + 8 * n + 8 * i, ids[i]);
    }
    std::array<uint32_t, 7> starts{};
    for (size_t k = 0; k < 7; ++k) {
        starts[k] = static_cast<uint32_t>(data.size());
        for (const TRecord &r : sections[k]) {
            std::string rec(sizes[k], '\0');
            rec[0] = static_cast<char>(r.code);
            rec[1] = static_cast<char>(r.minutes);
            core::PutU16LE(reinterpret_cast<uint8_t *>(rec.data()) + 2, r.station);
            if (sizes[k] >= 12)
                core::PutU16LE(reinterpret_cast<uint8_t *>(rec.data()) + 10, r.value);
            data += rec;
        }
    }
    p = reinterpret_cast<uint8_t *>(data.data());
    for (size_t k = 0; k < 7; ++k)
        core::PutU32LE(p + 8 + 4 * k, starts[k]);
    core::PutU32LE(p, static_cast<uint32_t>(data.size()));
    return data;
}

// Two stations: 1001 with a reading 5 minutes before the hour (section 0) and 20 after (section 3),
// 1002 with one 10 minutes after (section 5); a code that is not read, a reading in section 4 (not
// scanned), a missing value, and a station index beyond the table that ends section 5's scan.
std::string TwoStations() {
    std::array<std::vector<TRecord>, 7> s;
    s[0] = {{0, -5, 0, 2900}};
    s[3] = {{6, 20, 0, 2950}, {3, 25, 0, 3000}, {1, 30, 1, 65535}};
    s[4] = {{0, 40, 1, 2700}};
    s[5] = {{7, 10, 1, 2800}, {2, 15, 9, 2810}, {2, 16, 1, 2820}};
    return Block({{-93.6f, 42.0f}, {-92.4f, 42.55f}}, {1001, 1002}, s);
}

} // namespace

TEST(SurfaceObsFiles, HandMadeFileDecodesIntoStationSeries) {
    EXPECT_EQ(surfaceobs::FileName(At(2026, 12, 13, 16, 0)), "F_2026121316.viz4obs");
    TZRK4SurfaceObsFile f(At(2026, 12, 13, 16, 0));
    ASSERT_TRUE(f.TakeCompressed(core::DeflateBytes(TwoStations())));
    EXPECT_EQ(f.ObsDataRenderIdx, 0);
    ASSERT_EQ(f.StationCount(), 2u);
    f.ComputeProjStationVecs();
    ASSERT_EQ(f.ProjStationVecs.size(), 2u);
    glm::vec3 g;
    LatLonToGlobe(g, -92.4f, 42.55f);
    EXPECT_EQ(f.ProjStationVecs[1], g);
    f.PreprocessParameters(5);
    ASSERT_EQ(f.visParamStnTimeseries.size(), 2u);
    EXPECT_EQ(f.visParamStnTimeseries[1001],
              (TZRK4SurfaceObsTimeseries{{int8_t(-5), uint16_t(2900)}, {int8_t(20), uint16_t(2950)}}));
    EXPECT_EQ(f.visParamStnTimeseries[1002], (TZRK4SurfaceObsTimeseries{{int8_t(10), uint16_t(2800)}}));
}

TEST(SurfaceObsFiles, WrongFirstWordGivesNoStations) {
    std::string block = TwoStations();
    core::PutU32LE(reinterpret_cast<uint8_t *>(block.data()), static_cast<uint32_t>(block.size() + 8));
    TZRK4SurfaceObsFile f(At(2026, 12, 13, 16, 0));
    ASSERT_TRUE(f.TakeCompressed(core::DeflateBytes(block)));
    EXPECT_EQ(f.StationCount(), 0u);
    f.ComputeProjStationVecs();
    f.PreprocessParameters(5);
    EXPECT_TRUE(f.ProjStationVecs.empty());
    EXPECT_TRUE(f.visParamStnTimeseries.empty());
}

// A stream that inflates far beyond the length it declares, one cut short and one that is no zlib at
// all keep the data taken before.
TEST(SurfaceObsFiles, DamagedStreamsKeepThePreviousData) {
    TZRK4SurfaceObsFile f(At(2026, 12, 13, 16, 0));
    ASSERT_TRUE(f.TakeCompressed(core::DeflateBytes(TwoStations())));
    std::string bomb(50u << 20, '\0');
    core::PutU32LE(reinterpret_cast<uint8_t *>(bomb.data()), 100);
    const std::string whole = core::DeflateBytes(TwoStations());
    for (const std::string &bad : {core::DeflateBytes(bomb), whole.substr(0, whole.size() / 2), std::string("junk")}) {
        EXPECT_FALSE(f.TakeCompressed(bad));
        EXPECT_EQ(f.StationCount(), 2u);
    }
    // Section starts beyond the data or before the station tables are passed over.
    std::string block = TwoStations();
    core::PutU32LE(reinterpret_cast<uint8_t *>(block.data()) + 8, 0xFFFFFF00u);
    core::PutU32LE(reinterpret_cast<uint8_t *>(block.data()) + 8 + 4 * 3, 16);
    ASSERT_TRUE(f.TakeCompressed(core::DeflateBytes(block)));
    f.PreprocessParameters(5);
    EXPECT_EQ(f.visParamStnTimeseries.count(1001), 0u);
    EXPECT_EQ(f.visParamStnTimeseries[1002].size(), 1u);
}

// Two hours merged from the earlier one: seconds from its hour, tenths of a kelvin in Fahrenheit, a
// reading before the base time held at 0; then packed as point, count and (key, value) elements.
TEST(SurfaceObsFiles, HoursMergeIntoOneSeriesPerStation) {
    SurfaceObsFiles.ObsFiles = std::make_unique<std::vector<std::unique_ptr<TZRK4SurfaceObsFile>>>();
    for (int hour : {13, 12}) {
        auto &f = SurfaceObsFiles.ObsFiles->emplace_back(std::make_unique<TZRK4SurfaceObsFile>(At(2026, 12, 13, hour, 0)));
        ASSERT_TRUE(f->TakeCompressed(core::DeflateBytes(TwoStations())));
        f->ComputeProjStationVecs();
        f->PreprocessParameters(5);
    }
    SurfaceObsFiles.FullTimeseriesIndex();
    EXPECT_EQ(SurfaceObsFiles.ObsFilesCurrBaseTime, At(2026, 12, 13, 12, 0));
    glm::vec3 a;
    LatLonToGlobe(a, -93.6f, 42.0f);
    const auto &series = SurfaceObsFiles.fullTimeseries.at(a);
    ASSERT_EQ(series.size(), 4u);
    EXPECT_EQ(series[0].Key, 0);
    EXPECT_NEAR(series[0].Value, 2900 * 0.18 - 459.67, 1e-3);
    EXPECT_EQ(series[1].Key, 1200);
    EXPECT_EQ(series[2].Key, 3600 - 300);
    EXPECT_EQ(series[3].Key, 3600 + 1200);
    EXPECT_EQ(SurfaceObsFiles.ftContigSize, 2 * 14 + 6u * (4 + 2));
    SurfaceObsFiles.DestroyObsData();
    EXPECT_FALSE(SurfaceObsFiles.ObsFiles);
}

// The product is dormant: files in Obs are neither listed nor read by its scheduler entry points.
TEST(SurfaceObsFiles, DormantWithFilesInObs) {
    char pattern[] = "/tmp/viz4-obs-XXXXXX";
    const std::string root = mkdtemp(pattern);
    core::SetDataFolderPaths(root);
    std::filesystem::create_directories(DataFolder + "Obs");
    const std::string file = DataFolder + "Obs/" + surfaceobs::FileName(At(2026, 12, 13, 16, 0));
    metartest::WriteFile(file, core::DeflateBytes(TwoStations()));
    CheckSurfaceObservationsUpdate();
    UpdateSurfaceObservations();
    EXPECT_FALSE(SurfaceObsFiles.ObsFiles);
    EXPECT_TRUE(std::filesystem::exists(file));
    core::SetDataFolderPaths("");
    std::filesystem::remove_all(root);
}
