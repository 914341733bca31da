// The tropical lists the renderer reads while the loader reads new files: a drawing thread takes
// snapshots of the systems, the reconnaissance observations and the outlook points while two versions
// of each file are read in turn, and must only ever see one whole version (also run under the thread
// sanitizer).
#include "hazards/tropical_products.h"

#include "gis/gis_test_support.h"
#include "support/fake_clock.h"
#include "tropical_test_support.h"

#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(TropicalSwap, ReadersSeeWholeListsWhileTheFilesAreReadAgain) {
    gistest::TempDataFolder data;
    testsupport::TFakeClock clock(core::EncodeDateTime(2022, 9, 28, 12, 30));
    clock.Install();
    tropicaltest::ResetTropicalState();

    // Version a: one system of 40 m/s, three observations 1111 m high, two points of 20 %;
    // version b: two systems of 60 m/s, five observations 2222 m high, three points of 70 %.
    auto index = [](int systems, int wind) {
        std::string text;
        for (int i = 0; i < systems; ++i) {
            tropicaltest::TTcvitals v;
            v.number = 9 + i;
            v.wind = wind;
            text += v.Line() + "\n";
        }
        return text;
    };
    auto bulletin = [](int count, const std::string &height) {
        tropicaltest::THDOBLine line;
        line.height = height;
        return tropicaltest::HDOBBulletin(std::vector<std::string>(size_t(count), line.Line()));
    };
    const std::string indexA = index(1, 40), indexB = index(2, 60);
    const std::string hdobA = bulletin(3, "01111"), hdobB = bulletin(5, "02222");
    const std::string hdobFile = (data.Data() / "Tropical" / "HDOB").string();
    const std::string pointsA = (data.Root() / "a" / "gtwo_points_a").string();
    const std::string pointsB = (data.Root() / "b" / "gtwo_points_b").string();
    const std::vector<std::string> columns{"BASIN", "AREA", "PROB2DAY", "RISK2DAY", "PROB7DAY"};
    auto point = [](double lon, double lat) { return gistest::TTestShape{{{{lon, lat}}}}; };
    gistest::WriteShapefile(pointsA, SHPT_POINT, {point(-40, 12), point(-30, 14)}, columns,
                            {{"", "", "", "", "20%"}, {"", "", "", "", "20%"}});
    gistest::WriteShapefile(pointsB, SHPT_POINT, {point(-40, 12), point(-30, 14), point(-20, 16)}, columns,
                            {{"", "", "", "", "70%"}, {"", "", "", "", "70%"}, {"", "", "", "", "70%"}});

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread drawing([&] {
        while (!stop.load()) {
            const auto systems = TropicalSystems.Snapshot();
            for (const TTropicalSystem &s : *systems)
                torn += s.MaxWind != (systems->size() == 1 ? 40 : 60);
            const auto records = HDOBRecords.Snapshot();
            for (const THDOBRecord &r : *records)
                torn += r.AircraftHeight != (records->size() == 3 ? 1111 : 2222);
            const auto points = GTWOPoints.Snapshot();
            for (const TFloatPoint &p : *points)
                torn += p.Z != (points->size() == 2 ? 20 : 70);
            ++seen;
        }
    });
    for (int pass = 0; pass < 60; ++pass) {
        const bool a = pass % 2 == 0;
        gistest::WriteText(TropicalStormIndexFile(), a ? indexA : indexB);
        ParseStormIndex();
        TropicalSystems.Modify([](TTropicalSystemList &list) {
            for (TTropicalSystem &s : list)
                s.SData.ATCF_B_DECK_SIZE += 1;
        });
        gistest::WriteText(hdobFile, a ? hdobA : hdobB);
        ParseHDOBFile(hdobFile);
        LoadGTWOPoints((a ? pointsA : pointsB) + ".shp");
    }
    stop = true;
    drawing.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(TropicalSystems.Size(), 2u);
    EXPECT_EQ(HDOBRecords.Size(), 5u);
    EXPECT_EQ(GTWOPoints.Size(), 3u);
    tropicaltest::ResetTropicalState();
}

} // namespace
