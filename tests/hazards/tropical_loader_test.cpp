// The tropical products loader on the real AL01 2019 decks: the kept forecast cycles, the official
// forecast's stand-in and 0-hour point, the model-track strips, the forecast wind fields and the
// stepped wind-field outline; and the swirl timing of the drawing.
#include "hazards/tropical_products.h"

#include "core/globals_files.h"
#include "gis/gis_test_support.h"
#include "gis/road_test_support.h"
#include "support/fake_clock.h"
#include "tropical_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

const TDateTime Now = core::EncodeDateTime(2019, 5, 21, 20, 0);

std::string Fixture(const std::string &name) {
    return (fs::path(VIZ4_FIXTURES) / "atcf" / name).string();
}

std::vector<std::string> ADeckLines() {
    std::string packed = gistest::ReadText(Fixture("aal012019.dat.gz")), text;
    EXPECT_TRUE(core::InflateBytes(packed, text, 64 << 20));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Comma-separated field i of a deck line replaced (fields keep their width).
std::string WithField(std::string line, size_t field, const std::string &value) {
    size_t start = 0;
    for (size_t i = 0; i < field; ++i)
        start = line.find(',', start) + 1;
    const size_t end = line.find(',', start);
    std::string v = value;
    v.insert(0, end - start > v.size() ? end - start - v.size() : 0, ' ');
    return line.replace(start, end - start, v);
}

class TropicalLoader : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Install();
        tropicaltest::ResetTropicalState();
        ForgetProducts();
        fs::create_directories(DataFolder + "Tropical");
        tropicaltest::TTcvitals v;
        v.number = 1, v.name = "ANDREA", v.year = 2019, v.month = 5, v.day = 21, v.hour = 18;
        v.latTenths = 307, v.lonTenths = 688, v.wind = 15;
        gistest::WriteText(TropicalStormIndexFile(), v.Line() + "\n");
        ParseStormIndex();
        ASSERT_EQ(TropicalSystems.Size(), 1u);
        system_ = (*TropicalSystems.Snapshot())[0];
        fs::copy_file(Fixture("bal012019.dat"), TropicalBDeckFile(system_));
    }
    void TearDown() override {
        WaitForTropicalThreads();
        ForgetProducts();
        tropicaltest::ResetTropicalState();
    }
    static void ForgetProducts() { tropicaltest::ForgetTropicalProducts(); }
    void WriteADeck(const std::vector<std::string> &lines) {
        std::string text;
        for (const std::string &l : lines)
            text += l + "\n";
        gistest::WriteText(TropicalADeckFile(system_), core::DeflateBytes(text));
    }
    static TATCFDeck LoadAidDeck() {
        ProductsStatus.tropicalOfficialForecastOn = true;
        StartTropicalProductsLoader();
        WaitForTropicalProductsLoader();
        return (*TropicalADeckLines.Snapshot())[0];
    }

    gistest::TempDataFolder data_;
    testsupport::TFakeClock clock_{Now};
    TTropicalSystem system_;
};

// Threads of this process with the loader's name (the system keeps 15 characters of a name).
int LoaderThreads() {
    int n = 0;
    for (const auto &task : fs::directory_iterator("/proc/self/task"))
        if (gistest::ReadText(task.path() / "comm").rfind("ActiveTropicalP", 0) == 0)
            ++n;
    return n;
}

TEST(TropicalCycles, KeepsTheLastTwoCycles) {
    auto line = [](const char *cycle, const char *tech) { return std::string("AL, 01, ") + cycle + ", 03, " + tech; };
    const std::string a = line("2019052106", "OFCL"), b = line("2019052112", "OFCL"), c = line("2019052118", "OFCL");
    struct {
        std::vector<std::string> in, kept;
    } cases[] = {
        {{c}, {}},                       // one line keeps nothing
        {{b, c}, {c}},                   // the other cycle is the file's first line
        {{a, b, b, c, c}, {b, b, c, c}}, // the older cycle goes
        {{c, c}, {c, c}},                // one cycle only: all of it
    };
    for (const auto &t : cases)
        EXPECT_EQ(TropicalLastTwoCycles(t.in), t.kept);
}

TEST_F(TropicalLoader, BestTrackAndOfficialForecastOfTheRealDecks) {
    fs::copy_file(Fixture("aal012019.dat.gz"), TropicalADeckFile(system_));
    ProductsStatus.tropicalBestTrackOn = true;
    const TATCFDeck aDeck = LoadAidDeck();
    const TATCFDeck &bDeck = (*TropicalBDeckLines.Snapshot())[0];
    ASSERT_EQ(bDeck.size(), 13u);
    EXPECT_FALSE(TropicalBestTrackObjects.IsRenderEmpty());
    EXPECT_FALSE(TropicalForecastTrackObjects.IsRenderEmpty());
    // The official 0-hour point of the latest cycle lies on the newest fix.
    bool zeroHour = false;
    for (const TATCFDataLine &l : aDeck)
        if (l.OFCL && l.Period == 0 && l.Timestamp == bDeck.back().Timestamp) {
            zeroHour = true;
            EXPECT_EQ(l.Position.X, bDeck.back().Position.X);
            EXPECT_EQ(l.Position.Y, bDeck.back().Position.Y);
        }
    EXPECT_TRUE(zeroHour);
    // The first official point up to 12 hours ahead is known to the storm.
    EXPECT_TRUE((*TropicalSystems.Snapshot())[0].SData.FPT);
}

// Anna 1976: the archive's b-deck leaves the pressure of most fixes and every radius blank; each fix
// still has its position, time and intensity, and the best track draws through all of them.
TEST_F(TropicalLoader, ArchiveBestTrackWithBlankFields) {
    clock_.SetUTC(core::EncodeDateTime(1976, 8, 6, 18, 0));
    tropicaltest::TTcvitals v;
    v.number = 6, v.name = "ANNA", v.year = 1976, v.month = 8, v.day = 6, v.hour = 18;
    gistest::WriteText(TropicalStormIndexFile(), v.Line() + "\n");
    ParseStormIndex();
    ASSERT_EQ(TropicalSystems.Size(), 1u);
    const TTropicalSystem anna = (*TropicalSystems.Snapshot())[0];
    ASSERT_EQ(ATCFStormID(anna), "al061976");
    GunzipFile(Fixture("bal061976.dat.gz"), TropicalBDeckFile(anna));
    ProductsStatus.tropicalBestTrackOn = true;
    StartTropicalProductsLoader();
    WaitForTropicalProductsLoader();
    const TATCFDeck &deck = (*TropicalBDeckLines.Snapshot())[0];
    ASSERT_EQ(deck.size(), 37u);
    EXPECT_EQ(deck[0].MSLP, 1015);
    EXPECT_EQ(deck[1].MSLP, 0); // blank: not known
    EXPECT_EQ(deck[1].MaxWind, 20);
    EXPECT_FLOAT_EQ(deck.back().Position.X, -24.6f);
    EXPECT_FLOAT_EQ(deck.back().Position.Y, 38.2f);
    EXPECT_FALSE(TropicalBestTrackObjects.IsRenderEmpty());
}

TEST_F(TropicalLoader, InterpolatedForecastStandsInWithoutAnOfficialOne) {
    std::vector<std::string> lines;
    for (const std::string &l : ADeckLines())
        if (l.find("OFCL") == std::string::npos)
            lines.push_back(l);
    WriteADeck(lines);
    const TATCFDeck deck = LoadAidDeck();
    int stand = 0;
    for (const TATCFDataLine &l : deck)
        if (l.OFCL) {
            EXPECT_EQ(l.Technique.substr(0, 3), "OFC");
            ++stand;
        }
    EXPECT_GT(stand, 0);
}

TEST_F(TropicalLoader, CorruptAidDeckIsDeletedWithTheIndex) {
    gistest::WriteText(TropicalADeckFile(system_), "not gzip at all");
    LoadAidDeck();
    EXPECT_FALSE(fs::exists(TropicalADeckFile(system_)));
    EXPECT_FALSE(fs::exists(TropicalStormIndexFile()));
}

TEST_F(TropicalLoader, ThreeThreadsStartingLoadersLeaveOneRunning) {
    ProductsStatus.tropicalBestTrackOn = true;
    // A loader asked for another pass sleeps between its passes: count the loaders there.
    std::atomic<int> most{0}, sleeps{0};
    clock_.OnSleep([&](uint32_t) {
        const int n = LoaderThreads();
        for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
        }
        ++sleeps;
    });
    std::atomic<bool> go{false};
    std::vector<std::thread> starters;
    for (int t = 0; t < 3; ++t)
        starters.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 200 || sleeps == 0; ++i)
                StartTropicalProductsLoader();
        });
    go = true;
    for (std::thread &t : starters)
        t.join();
    WaitForTropicalProductsLoader();
    clock_.OnSleep({});
    EXPECT_GT(sleeps.load(), 0);
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(LoaderThreads(), 0);
    EXPECT_EQ((*TropicalBDeckLines.Snapshot())[0].size(), 13u);
}

// The whole lines of the tcvitals archives kept in the test data that hold the text, in file order.
std::string ArchiveLines(const std::string &text) {
    return tropicaltest::IndexLinesHolding("tcvitals_2019_2022.txt", text) +
           tropicaltest::IndexLinesHolding("tcvitals_archive_lines.txt", text);
}

// A storm's 5-day archive as the hurricane centre zips it: a cone polygon and a coastal warning segment
// near (lon, lat).
void WriteConeArchive(const TTropicalSystem &storm, double lon, double lat, const fs::path &scratch) {
    const std::string id = ATCFStormID(storm);
    gistest::WriteShapefile((scratch / (id + "_5day_pgn")).string(), SHPT_POLYGON,
                            {{{{{lon, lat}, {lon + 2, lat}, {lon + 2, lat + 2}, {lon, lat + 2}, {lon, lat}}}}});
    gistest::WriteShapefile((scratch / (id + "_ww_wwlin")).string(), SHPT_ARC, {{{{{lon, lat}, {lon + 1, lat}}}}},
                            {"STORMNAME", "STORMTYPE", "ADVDATE", "ADVISNUM", "STORMNUM", "FCSTPRD", "BASIN", "TCWW"},
                            {{"X", "TS", "0", "1", "1", "120", "ep", "TWR"}});
    std::vector<std::pair<std::string, std::string>> members;
    for (const std::string &name : {id + "_5day_pgn", id + "_ww_wwlin"})
        for (const char *ext : {".shp", ".shx", ".dbf"})
            members.emplace_back(name + ext, gistest::ReadText(scratch / (name + ext)));
    roadtest::MakeZip(NHCConeArchive(storm), members);
}

// A storm's products belong to the storm: when the next index no longer holds it, its best track,
// official forecast, model tracks, cone and coastal warnings go, also when another storm without
// decks takes its place in the list (and is the one the filter keeps).
TEST_F(TropicalLoader, AStormThatLeftTheIndexTakesItsProductsWithIt) {
    struct {
        const char *name;
        TDateTime before;
        const char *beforeLines;
        std::vector<std::string> decks;
        TDateTime after;
        const char *afterLines;
        uint8_t newStorm;
    } cases[] = {
        // Andrea (AL01 2019) with its real decks; the next reading lists only invest 91E.
        {"2019",
         core::EncodeDateTime(2019, 5, 21, 20, 0),
         "ANDREA    20190521 1800",
         {"bal012019.dat", "aal012019.dat.gz"},
         core::EncodeDateTime(2019, 5, 22, 12, 0),
         "91E INVEST    20190522 1200",
         91},
        // Felicia (EP06 2021) with its real best track beside typhoon In-fa; then invest 98E takes
        // Felicia's place at the top of the list.
        {"2021",
         core::EncodeDateTime(2021, 7, 22, 14, 0),
         "20210722 1200",
         {"tests/hazards/data/bep062021.dat"},
         core::EncodeDateTime(2021, 7, 23, 2, 0),
         "20210723 0000",
         98},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ForgetProducts();
        tropicaltest::ResetTropicalState();
        for (TThreadSafeVectorObjects *set : {&NHCConeObjects, &NHCWatchWarningObjects})
            set->FreeRenderObjects();
        clock_.SetUTC(c.before);
        gistest::WriteText(TropicalStormIndexFile(), ArchiveLines(c.beforeLines));
        ParseStormIndex();
        ASSERT_GE(TropicalSystems.Size(), 1u);
        const TTropicalSystem left = (*TropicalSystems.Snapshot())[0];
        for (const std::string &deck : c.decks) {
            const fs::path from =
                deck.find('/') == std::string::npos ? fs::path(Fixture(deck)) : fs::path(VIZ4_SOURCE_DIR) / deck;
            fs::copy_file(from, deck[0] == 'a' ? TropicalADeckFile(left) : TropicalBDeckFile(left),
                          fs::copy_options::overwrite_existing);
        }
        const fs::path scratch = data_.Root() / "scratch" / c.name;
        fs::create_directories(scratch);
        WriteConeArchive(left, left.Position.X, left.Position.Y, scratch);
        for (TShared<bool> *on : {&ProductsStatus.tropicalBestTrackOn, &ProductsStatus.tropicalOfficialForecastOn,
                                  &ProductsStatus.tropicalForecastModelsOn, &ProductsStatus.tropicalNHCForecastConeOn,
                                  &ProductsStatus.tropicalWatchesWarningsOn})
            *on = true;
        Settings.tropicalForecastModelTypeIdx = 2; // the GFS ensemble
        StartTropicalProductsLoader();
        WaitForTropicalProductsLoader();
        const bool aids = c.decks.size() > 1;
        ASSERT_FALSE((*TropicalBDeckLines.Snapshot())[0].empty());
        ASSERT_FALSE(TropicalBestTrackObjects.IsRenderEmpty());
        ASSERT_EQ(TropicalForecastTrackObjects.IsRenderEmpty(), !aids);
        ASSERT_FALSE(NHCConeObjects.IsRenderEmpty());
        ASSERT_FALSE(NHCWatchWarningObjects.IsRenderEmpty());
        ASSERT_EQ(TakeTropicalModelTrackBlock().Vertices.empty(), !aids); // the renderer takes the tracks
        TropicalModelTrackReady = false;

        // The next reading of the index, as the updater makes it.
        clock_.SetUTC(c.after);
        gistest::WriteText(TropicalStormIndexFile(), ArchiveLines(c.afterLines));
        ParseStormIndex();
        StartTropicalProductsLoader();
        WaitForTropicalProductsLoader();
        const auto systems = TropicalSystems.Snapshot();
        ASSERT_GE(systems->size(), 1u);
        ASSERT_EQ((*systems)[0].StormID, c.newStorm);
        for (int filter : {-1, 0}) {
            SCOPED_TRACE(filter);
            SetTropicalSystemFilter(filter);
            WaitForTropicalProductsLoader();
            EXPECT_EQ(TropicalBDeckLines.Size(), systems->size());
            EXPECT_EQ(TropicalADeckLines.Size(), systems->size());
            EXPECT_TRUE((*TropicalBDeckLines.Snapshot())[0].empty());
            EXPECT_TRUE((*TropicalADeckLines.Snapshot())[0].empty());
            EXPECT_TRUE(TropicalBestTrackObjects.IsRenderEmpty());
            EXPECT_TRUE(TropicalForecastTrackObjects.IsRenderEmpty());
            EXPECT_TRUE(NHCConeObjects.IsRenderEmpty());
            EXPECT_TRUE(NHCWatchWarningObjects.IsRenderEmpty());
            if (aids) {
                // New (empty) tracks wait for the renderer, so the old ones are not drawn on.
                EXPECT_TRUE(TropicalModelTrackReady);
                EXPECT_TRUE(TakeTropicalModelTrackBlock().Vertices.empty());
            }
        }
    }
    for (TThreadSafeVectorObjects *set : {&NHCConeObjects, &NHCWatchWarningObjects})
        set->FreeRenderObjects();
}

TEST_F(TropicalLoader, ModelTracksByKind) {
    const std::vector<std::string> all = ADeckLines();
    const std::vector<std::string> lastCycle(all.end() - 10, all.end());
    struct {
        std::vector<std::string> deck;
        int kind;
        bool track;
    } cases[] = {{all, 0, true}, {all, 1, true}, {lastCycle, 1, false}};
    for (const auto &t : cases) {
        ForgetProducts();
        TropicalSystems.Modify([](auto &s) { s[0].SData.ATCF_A_DECK_SIZE = 0; });
        WriteADeck(t.deck);
        Settings.tropicalForecastModelTypeIdx = static_cast<uint8_t>(t.kind);
        ProductsStatus.tropicalForecastModelsOn = true;
        StartTropicalProductsLoader();
        WaitForTropicalProductsLoader();
        ASSERT_TRUE(TropicalModelTrackReady);
        const TTropicalModelTrackBlock block = TakeTropicalModelTrackBlock();
        ASSERT_FALSE(block.Segments.empty());
        EXPECT_EQ(block.Segments.back(), block.Vertices.size());
        EXPECT_EQ(block.Segments.size() >= 2 && block.Vertices.size() > 0, t.track) << "kind " << t.kind;
    }
}

TEST_F(TropicalLoader, ForecastWindFieldsFromTwelveHoursOn) {
    std::string official;
    for (const std::string &l : ADeckLines())
        if (l.find("2019052118, 03, OFCL,  12") != std::string::npos)
            official = l;
    ASSERT_FALSE(official.empty());
    const std::string twenty = WithField(official, 13, "20"); // 20 nm towards NE
    const std::string sixHours = WithField(twenty, 5, "6");
    struct {
        std::string line;
        bool field;
    } cases[] = {{twenty, true}, {sixHours, false}};
    for (const auto &t : cases) {
        ForgetProducts();
        TropicalSystems.Modify([](auto &s) { s[0].SData.ATCF_A_DECK_SIZE = 0; });
        WriteADeck({official, t.line});
        ProductsStatus.tropicalForecastRadiiOn = true;
        StartTropicalProductsLoader();
        WaitForTropicalProductsLoader();
        EXPECT_EQ(!TropicalForecastRadiiObjects.IsRenderEmpty(), t.field);
    }
    // 20 nm are 37.04 km: 37 km to the nearest kilometre.
    Settings.tropicalInterpolateWindRadii = false;
    const TVectorObjectVertexArray ring = BuildWindRadiiRing(-67.0f, 31.2f, {37, 0, 0, 0});
    T2DFloatPointSingle expected;
    GreatCircleDestination({-67.0f, 31.2f}, expected, 37, 45);
    EXPECT_NEAR(ring[9].x, expected.X, 1e-4);
    EXPECT_NEAR(ring[9].y, expected.Y, 1e-4);
    Settings.tropicalInterpolateWindRadii = true;
}

TEST(TropicalWindRing, SteppedRingStepsBetweenQuadrantsAndCloses) {
    Settings.tropicalInterpolateWindRadii = false;
    const TVectorObjectVertexArray ring = BuildWindRadiiRing(-70, 25, {100, 50, 50, 100});
    Settings.tropicalInterpolateWindRadii = true;
    ASSERT_GT(ring.size(), 4u);
    EXPECT_EQ(ring.front(), ring.back());
    auto point = [](float bearing, float km) {
        T2DFloatPointSingle p;
        GreatCircleDestination({-70, 25}, p, km, bearing);
        return TD3DXVECTOR2(p.X, p.Y);
    };
    // Inward along 85 degrees, outward along 265 degrees.
    for (const auto &[bearing, from, to] : {std::tuple{85.0f, 100.0f, 50.0f}, std::tuple{265.0f, 50.0f, 100.0f}}) {
        const auto at = std::find(ring.begin(), ring.end(), point(bearing, from));
        ASSERT_NE(at, ring.end()) << bearing;
        ASSERT_NE(at + 1, ring.end());
        EXPECT_EQ(*(at + 1), point(bearing, to)) << bearing;
    }
}

TEST(TropicalSwirl, PeriodAndTurn) {
    EXPECT_EQ(TropicalSwirlPeriod(80), 500);
    EXPECT_EQ(TropicalSwirlPeriod(0), 2000);
    EXPECT_EQ(TropicalSwirlPeriod(110), 1); // a bad index line still turns
    EXPECT_FLOAT_EQ(TropicalSwirlAngle(80, true, 1125), 270.0f);
    EXPECT_FLOAT_EQ(TropicalSwirlAngle(80, false, 1125), 90.0f);
    EXPECT_FLOAT_EQ(TropicalSwirlAngle(0, false, 2500), 90.0f);
    EXPECT_FLOAT_EQ(TropicalSwirlAngle(110, true, 12345), 360.0f);
}

// The index pads a name to its nine columns; the list and the rollover show the name alone.
TEST(TropicalCaption, UpperCaseNameNumberAndBasin) {
    TTropicalSystem s;
    s.StormName = "Andrea   ";
    s.StormID = 1;
    s.Basin = 'L';
    EXPECT_EQ(TropicalSystemCaption(s), "ANDREA (01L)");
    // A real index line: "NHC  18L SAM       20210924 1800 ..." (2021 tcvitals archive).
    const TStormIndexRead read = ReadStormIndexText(
        "NHC  18L SAM       20210924 1800 119N 0443W 280 062 0989 1011 0222 36 028 0093 0074 0056 0093 D 0056 0037 "
        "0028 0037 72 146N  521W 0028 -999 -999 0019 \n",
        core::EncodeDateTime(2021, 9, 24, 18, 0));
    ASSERT_EQ(read.systems.size(), 1u);
    EXPECT_EQ(read.systems[0].StormName, "SAM      ");
    EXPECT_EQ(TropicalSystemCaption(read.systems[0]), "SAM (18L)");
}

} // namespace
