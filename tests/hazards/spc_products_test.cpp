// SPC and WPC products: the real discussion texts with their areas and valid times, outlook
// shapefiles with their styles and label cells, the storm reports of the recorded SPC lists with
// their filters, icons and hover text, and the loader's paths, check times and changed flags against
// a loopback host on a fake clock.
#include "hazards/nws_products_spc.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "spc_test_support.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nws::TMesoscaleDiscussion;

constexpr std::array<bool, 3> kAllKinds = {true, true, true};

std::vector<TMesoscaleDiscussion> Read(const std::string &text, TDateTime now,
                                       const std::array<bool, 3> &kinds = kAllKinds) {
    return nws::ReadMesoscaleDiscussions(text, now, kinds);
}

TEST(MesoscaleDiscussions, RealTextsInsideTheirValidTimes) {
    struct TCase {
        const char *file;
        TDateTime now;
        int category;
        nws::TMDKind kind;
        double area;
        size_t points;
    };
    const TCase cases[] = {
        {"SWOMCD.txt", core::EncodeDateTime(2013, 7, 26, 3, 0), 5, nws::mdkSevere, 4.302, 8},
        {"SWOMCDprob.txt", core::EncodeDateTime(2013, 8, 9, 18, 0), 4, nws::mdkSevere, 2.444, 13},
        {"MPD.txt", core::EncodeDateTime(2013, 6, 10, 7, 0), 7, nws::mdkHeavyRain, 4.657, 9},
    };
    for (const TCase &c : cases) {
        const std::vector<TMesoscaleDiscussion> d =
            Read(nwstest::ReadFixture(std::string("pyiem/spc/") + c.file), c.now);
        ASSERT_EQ(d.size(), 1u) << c.file;
        EXPECT_EQ(d[0].category, c.category) << c.file;
        EXPECT_EQ(d[0].kind, c.kind) << c.file;
        EXPECT_NEAR(spctest::Area(d[0].points), c.area, 0.0015) << c.file;
        EXPECT_EQ(d[0].points.size(), c.points)
            << c.file << ": a ring that repeats its first point is not closed again";
        EXPECT_EQ(d[0].points.front(), d[0].points.back()) << c.file;
        EXPECT_LT(d[0].points.front().first, -70) << c.file << ": west longitudes";
        EXPECT_TRUE(Read(nwstest::ReadFixture(std::string("pyiem/spc/") + c.file), c.now + 1).empty())
            << c.file << ": expired a day later";
        EXPECT_TRUE(Read(nwstest::ReadFixture(std::string("pyiem/spc/") + c.file), c.now - 1).empty())
            << c.file << ": not yet valid a day earlier";
    }
    // The mean of the listed points; the MPD's eastern longitudes of 75.14 W stay west of 60.
    const std::vector<TMesoscaleDiscussion> mpd =
        Read(nwstest::ReadFixture("pyiem/spc/MPD.txt"), core::EncodeDateTime(2013, 6, 10, 7, 0));
    EXPECT_NEAR(mpd[0].captionLat, (37.90 + 38.46 + 39.76 + 40.27 + 40.46 + 39.78 + 38.50 + 37.71 + 37.90) / 9, 1e-4);
    EXPECT_NEAR(mpd[0].captionLon, -(78.22 + 78.38 + 77.31 + 76.26 + 75.27 + 75.14 + 76.22 + 77.53 + 78.22) / 9, 1e-4);
}

std::string ReadDiscussionData(const std::string &name) {
    std::ifstream in(std::string(VIZ4_SOURCE_DIR) + "/tests/hazards/data/spc-md/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Discussions as SPC and WPC word them today ("Concerning...Severe Thunderstorm Watch 222...", mixed
// case), each kind from a real text, valid at the time given.
TEST(MesoscaleDiscussions, RealConcerningLinesOfEachKind) {
    struct TCase {
        const char *file;
        TDateTime now;
        std::vector<int> categories;
        std::vector<nws::TMDKind> kinds;
    };
    const TCase cases[] = {
        {"md0006-0008-20250105.txt",
         core::EncodeDateTime(2025, 1, 5, 14, 0),
         {0, 1, 2},
         {nws::mdkWinter, nws::mdkWinter, nws::mdkWinter}},
        {"md2250-20241205.txt", core::EncodeDateTime(2024, 12, 5, 15, 0), {1}, {nws::mdkWinter}},
        {"md0428-0425-20250406.txt", core::EncodeDateTime(2025, 4, 6, 21, 0), {6}, {nws::mdkSevere}},
        {"md0684-20250504.txt", core::EncodeDateTime(2025, 5, 4, 21, 0), {5}, {nws::mdkSevere}},
        {"pyiem-SWOMCDconcerning.txt", core::EncodeDateTime(2020, 3, 24, 9, 0), {5}, {nws::mdkSevere}},
        {"pyiem-MPD_noconfidence.txt", core::EncodeDateTime(2022, 1, 3, 12, 0), {7}, {nws::mdkHeavyRain}},
    };
    for (const TCase &c : cases) {
        std::vector<int> categories;
        std::vector<nws::TMDKind> kinds;
        for (const TMesoscaleDiscussion &d : Read(ReadDiscussionData(c.file), c.now)) {
            categories.push_back(d.category);
            kinds.push_back(d.kind);
        }
        EXPECT_EQ(categories, c.categories) << c.file;
        EXPECT_EQ(kinds, c.kinds) << c.file;
    }
}

// The category is that of each discussion's own "Concerning" line: a severe thunderstorm watch
// discussion after a heavy snow one in the same feed is no snow discussion.
TEST(MesoscaleDiscussions, EachDiscussionTakesItsOwnCategory) {
    const std::string feed = ReadDiscussionData("md0006-0008-20250105.txt") + ReadDiscussionData("md0684-20250504.txt");
    const std::vector<TMesoscaleDiscussion> d = Read(feed, core::EncodeDateTime(2025, 5, 4, 21, 0));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].category, 5);
    EXPECT_EQ(d[0].kind, nws::mdkSevere);
    EXPECT_TRUE(Read(feed, core::EncodeDateTime(2025, 5, 4, 21, 0), {true, false, true}).size() == 1u)
        << "shown with the winter discussions switched off";
}

TEST(MesoscaleDiscussions, ValidOverTheTurnOfTheYear) {
    const std::string text = spctest::Discussion("HEAVY SNOW", "312330Z - 010130Z", "40009000 41009000 41008900");
    struct TCase {
        TDateTime now;
        bool kept;
    };
    const TCase cases[] = {
        {core::EncodeDateTime(2023, 12, 31, 23, 45), true},
        {core::EncodeDateTime(2024, 1, 1, 0, 30), true}, // after midnight, in the new month
        {core::EncodeDateTime(2023, 12, 31, 23, 15), false},
        {core::EncodeDateTime(2024, 1, 1, 1, 45), false},
    };
    for (const TCase &c : cases) {
        const std::vector<TMesoscaleDiscussion> d = Read(text, c.now);
        ASSERT_EQ(d.size(), c.kept ? 1u : 0u) << nwstest::Iso(c.now);
        if (c.kept) {
            EXPECT_EQ(nwstest::Iso(d[0].start), "2023-12-31T23:30:00Z");
            EXPECT_EQ(nwstest::Iso(d[0].end), "2024-01-01T01:30:00Z");
        }
    }
}

TEST(MesoscaleDiscussions, KindsCategoriesAndBadNumbers) {
    const TDateTime now = core::EncodeDateTime(2024, 2, 10, 12, 0);
    const std::string text =
        spctest::Discussion("HEAVY SNOW", "101100Z - 101300Z", "40009000 41009000 41008900") +
        spctest::Discussion("FREEZING RAIN", "101100Z - 101300Z", "40009000 41009000 4100890X") +
        spctest::Discussion("SOMETHING ELSE", "101100Z - 101300Z", "30009000 31009000 31008900") +
        spctest::Discussion("TORNADO WATCH 12", "10XX00Z - 101300Z", "30009000 31009000 31008900") +
        spctest::Discussion("TORNADO WATCH 12", "101100Z - 101300Z", "35000550 36000550 36000450");
    const std::vector<TMesoscaleDiscussion> all = Read(text, now);
    ASSERT_EQ(all.size(), 3u) << "a bad coordinate and a bad valid time leave out only their discussion";
    EXPECT_EQ(all[0].category, 1);
    EXPECT_EQ(all[1].category, -1) << "no category named: none, whatever came before it in the file";
    EXPECT_EQ(all[1].kind, nws::mdkSevere);
    EXPECT_EQ(all[2].category, 6);
    EXPECT_EQ(all[2].kind, nws::mdkSevere);
    EXPECT_FLOAT_EQ(all[2].points[0].first, -105.5f) << "longitudes below 60 stand for 100 and more";

    const std::vector<TMesoscaleDiscussion> noWinter = Read(text, now, {true, false, true});
    ASSERT_EQ(noWinter.size(), 2u) << "a switched-off kind is left out, the ones after it are read";
    EXPECT_EQ(noWinter[0].category, -1);
    EXPECT_EQ(noWinter[1].category, 6);
}

class SPCFiles : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    fs::path scratch = data.Root() / "scratch";
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    const std::string savedFilter = Settings.NWSLSRTypeFilter.load();
    const bool savedMagnitudeFilter = Settings.NWSLSRMagnitudeFilter;
    const float savedMagnitude = Settings.NWSLSRMagnitudeFilterValue;
    const std::array<bool, 3> savedKinds = {Settings.NWSMesoscaleDiscussionShowSevere,
                                            Settings.NWSMesoscaleDiscussionShowWinter,
                                            Settings.NWSMesoscaleDiscussionShowHeavyRainfall};

    void SetUp() override {
        fs::create_directories(data.Data() / "Text");
        Settings.NWSMesoscaleDiscussionShowSevere = true;
        Settings.NWSMesoscaleDiscussionShowWinter = true;
        Settings.NWSMesoscaleDiscussionShowHeavyRainfall = true;
    }
    void TearDown() override {
        Settings.NWSMesoscaleDiscussionShowSevere = savedKinds[0];
        Settings.NWSMesoscaleDiscussionShowWinter = savedKinds[1];
        Settings.NWSMesoscaleDiscussionShowHeavyRainfall = savedKinds[2];
        ProductsStatus = savedStatus;
        Settings.NWSLSRTypeFilter = savedFilter;
        Settings.NWSLSRMagnitudeFilter = savedMagnitudeFilter;
        Settings.NWSLSRMagnitudeFilterValue = savedMagnitude;
        for (TThreadSafeVectorObjects *set :
             {&nws::ConvectiveOutlookObjects, &nws::FireOutlookObjects, &nws::MesoscaleDiscussionObjects})
            set->Free();
        nws::StormReportsNewList = false;
        nws::ParsedStormReports.clear();
    }
    std::string Shapefile(const std::string &name) { return (scratch / name).string(); }
    // The day-1 fire weather outlook of 2026-08-01 17Z in SPC's current table layout (DN 5, 8, 10): an
    // elevated area around a critical one around an extremely critical one.
    void WriteFireOutlookOf20260801() {
        spctest::WriteSPCOutlook(
            Shapefile("firewx_day1_windrh"),
            {{spctest::Box(-115, 41, 4, 3), 5, "ELEV", "Elevated Fire Risk", "#FF7F00", "#FFBF80"},
             {spctest::Box(-114, 41, 2, 2), 8, "CRIT", "Critical Fire Risk", "#FF0000", "#FF8080"},
             {spctest::Box(-113, 41, 1, 1), 10, "EXTM", "Extremely Critical Fire Risk", "#FF00FF", "#FF80FF"}},
            "202608011700", "202608021200", "202608011654", "Jirak");
    }
};

std::vector<std::string> StyleNames(const std::vector<nws::TOutlookArea> &areas) {
    std::vector<std::string> names;
    for (const nws::TOutlookArea &a : areas)
        names.push_back(nws::OutlookStyleNames(a.group)[size_t(a.style)]);
    return names;
}

std::vector<int> Rows(const std::vector<nws::TOutlookArea> &areas) {
    std::vector<int> rows;
    for (const nws::TOutlookArea &a : areas)
        rows.push_back(a.labelRow ? *a.labelRow : -1);
    return rows;
}

TEST_F(SPCFiles, OutlookAreasTakeTheirStylesAndLabelRows) {
    const gistest::TTestShape triangle = {{{{-95, 35}, {-94, 36}, {-93, 35}}}};
    spctest::WriteOutlook(Shapefile("day1otlk_cat"), {{spctest::Box(-97, 36, 3, 2), "2", "TSTM"},
                                                      {spctest::Box(-97, 36, 2, 1), "5", "ENH"},
                                                      {spctest::Box(-97, 36, 1, 1), "8", "HIGH"},
                                                      {triangle, "4", "SLGT"}});
    const std::vector<nws::TOutlookArea> cat = nws::ReadConvectiveOutlookAreas(Shapefile("day1otlk_cat") + ".shp", 0);
    EXPECT_EQ(StyleNames(cat), (std::vector<std::string>{"COCatTSTM", "COCatENH", "COCatHIGH"}))
        << "three vertices are too few";
    EXPECT_EQ(Rows(cat), (std::vector<int>{0, 57, 95})) << "HIGH is coded 8 and capped at 7";
    ASSERT_FALSE(cat.empty());
    EXPECT_EQ(cat[0].paths.front().front(), cat[0].paths.front().back()) << "rings closed";
    EXPECT_EQ(cat[0].paths.front().front(), (TIntPoint{-100000000, 34000000}));

    spctest::WriteOutlook(Shapefile("day4otlk_prob"), {{spctest::Box(-90, 40, 2, 2), "15", "0.15"},
                                                       {spctest::Box(-90, 40, 1, 1), "30", "0.30"},
                                                       {spctest::Box(-90, 40, 3, 3), "5", "0.05"}});
    const std::vector<nws::TOutlookArea> prob = nws::ReadConvectiveOutlookAreas(Shapefile("day4otlk_prob") + ".shp", 0);
    EXPECT_EQ(StyleNames(prob), (std::vector<std::string>{"COWH15", "COWH30", "COWH5"}));
    EXPECT_EQ(Rows(prob), (std::vector<int>{171, 190, 133}));

    spctest::WriteOutlook(Shapefile("day1otlk_torn"), {{spctest::Box(-90, 40, 2, 2), "5", "0.05"},
                                                       {spctest::Box(-90, 40, 1, 1), "10", "SIGN"},
                                                       {spctest::Box(-90, 40, 3, 3), "7", "0.07"}});
    const std::vector<nws::TOutlookArea> torn = nws::ReadConvectiveOutlookAreas(Shapefile("day1otlk_torn") + ".shp", 1);
    EXPECT_EQ(StyleNames(torn), (std::vector<std::string>{"COTorn5", "COTorn2"})) << "the SIGN hatch area is not drawn";
    EXPECT_EQ(Rows(torn), (std::vector<int>{133, -1})) << "a probability the sheet has no cell for has no label";

    spctest::WriteOutlook(Shapefile("day1otlk_sigtorn"), {{spctest::Box(-90, 40, 1, 1), "10", "SIGN"}});
    const std::vector<nws::TOutlookArea> sig =
        nws::ReadConvectiveOutlookAreas(Shapefile("day1otlk_sigtorn") + ".shp", 4);
    EXPECT_EQ(StyleNames(sig), (std::vector<std::string>{"COSigTorn"}));
    EXPECT_EQ(Rows(sig), (std::vector<int>{-1}));
}

// SPC's tables of recent years carry the forecaster's name in their fifth column, where the older ones
// had the label: categories come from DN and the hatch areas from LABEL in either layout.
TEST_F(SPCFiles, OutlookCategoriesFromDNInSPCsCurrentTable) {
    // The day-1 fire weather outlook of 2026-08-01 17Z: an elevated area around a critical one around an
    // extremely critical one, each told apart here by its centre.
    WriteFireOutlookOf20260801();
    std::map<int64_t, std::string> byCentre;
    for (const nws::TOutlookArea &a : nws::ReadFireOutlookAreas(Shapefile("firewx_day1_windrh") + ".shp")) {
        const auto [west, east] = std::minmax_element(a.paths.front().begin(), a.paths.front().end(),
                                                      [](const TIntPoint &p, const TIntPoint &q) { return p.X < q.X; });
        byCentre[(west->X + east->X) / 2000000] = nws::OutlookStyleNames(a.group)[size_t(a.style)];
    }
    EXPECT_EQ(byCentre,
              (std::map<int64_t, std::string>{{-115, "FOElevated"}, {-114, "FOCritical"}, {-113, "FOExtreme"}}));

    spctest::WriteSPCOutlook(
        Shapefile("day1otlk_torn"),
        {{spctest::Box(-90, 40, 2, 2), 5, "0.05", "5% Tornado Risk", "#8B4726", "#C5A393"},
         {spctest::Box(-90, 40, 1, 1), 10, "SIGN", "10% Significant Tornado Risk", "#000000", "#888888"}},
        "202608011630", "202608021200", "202608011619", "Grams/Thornton");
    EXPECT_EQ(StyleNames(nws::ReadConvectiveOutlookAreas(Shapefile("day1otlk_torn") + ".shp", 1)),
              (std::vector<std::string>{"COTorn5"}))
        << "the SIGN hatch area is not drawn";
}

// SPC's day 1 outlook of 2021-09-24 13Z: its hail and significant-severe files say "no risk" with one
// placeholder record of DN 0 (a small triangle off Nantucket), which is no area to draw.
TEST_F(SPCFiles, NoRiskPlaceholdersOfARealOutlookDrawNothing) {
    const std::string zip = Shapefile("day1otlk-shp.zip");
    fs::create_directories(scratch);
    fs::copy_file(std::string(VIZ4_SOURCE_DIR) + "/tests/hazards/data/spc-outlooks/day1otlk-20210924-1300.zip", zip);
    const std::vector<std::vector<std::string>> expected = {
        {"COCatTSTM", "COCatMRGL"}, {"COTorn2"}, {}, {"COWH5"}, {}, {}, {}};
    for (int type = 0; type < 7; ++type) {
        const nws::TOutlookRead read = nws::ReadConvectiveOutlookZip(zip, 1, type);
        EXPECT_EQ(read.damage, "") << type;
        EXPECT_EQ(StyleNames(read.areas), expected[size_t(type)]) << nws::ConvectiveOutlookSuffix(1, type);
    }
}

TEST_F(SPCFiles, SuffixesByDayAndType) {
    EXPECT_EQ(nws::ConvectiveOutlookSuffix(1, 0), "_cat");
    EXPECT_EQ(nws::ConvectiveOutlookSuffix(2, 6), "_sigwind");
    EXPECT_EQ(nws::ConvectiveOutlookSuffix(3, 0), "_cat");
    EXPECT_EQ(nws::ConvectiveOutlookSuffix(3, 1), "_prob");
    EXPECT_EQ(nws::ConvectiveOutlookSuffix(5, 0), "_prob");
}

TEST_F(SPCFiles, OutlookZipsParsedIntoObjectsAndLabels) {
    spctest::WriteOutlook(Shapefile("day1otlk_cat"),
                          {{spctest::Box(-97, 36, 3, 2), "3", "MRGL"}, {spctest::Box(-97, 36, 1, 1), "6", "MDT"}});
    spctest::WriteOutlook(Shapefile("day1otlk_torn"), {{spctest::Box(-97, 36, 1, 1), "2", "0.02"}});
    spctest::ZipShapefiles(nws::ConvectiveOutlookZip(1), scratch, {"day1otlk_torn", "day1otlk_cat"});
    ProductsStatus.NWSConvectiveOutlooksDayIdx = 0;
    ProductsStatus.NWSConvectiveOutlooksTypeIdx = 0;
    ParseConvectiveOutlook(nws::ConvectiveOutlookZip(1));
    EXPECT_EQ(nws::ConvectiveOutlookObjects.PRenderVecArr->size(), 2u);
    nws::ConvectiveOutlookLabels.Take();
    ASSERT_EQ(nws::ConvectiveOutlookLabels.Rendered.size(), 2u);
    EXPECT_EQ(nws::ConvectiveOutlookLabels.Rendered[1].cvTopPx, 76);
    // The label lies on the outline's first half: the west or north side of the box.
    const TNWSProductTextLabel &mdt = nws::ConvectiveOutlookLabels.Rendered[1];
    EXPECT_TRUE(mdt.cvX == -98.0f || mdt.cvY == 37.0f) << mdt.cvX << " " << mdt.cvY;

    // Fire outlooks: the ordinary file and the dry-thunderstorm file, each read once.
    const gistest::TTestShape box = spctest::Box(-110, 40, 1, 1);
    spctest::WriteSPCOutlook(Shapefile("firewx_day2_windrh"),
                             {{box, 5, "ELEV", "Elevated Fire Risk", "#FF7F00", "#FFBF80"},
                              {box, 8, "CRIT", "Critical Fire Risk", "#FF0000", "#FF8080"},
                              {box, 10, "EXTM", "Extremely Critical Fire Risk", "#FF00FF", "#FF80FF"}},
                             "202606021200", "202606031200", "202606011929", "Weinman");
    spctest::WriteSPCOutlook(Shapefile("firewx_day2_dryltg"),
                             {{box, 5, "IDRT", "Isolated Dry Thunderstorms", "#A52A2A", "#D2B48C"},
                              {box, 8, "SDRT", "Scattered Dry Thunderstorms", "#8B0000", "#CD5C5C"}},
                             "202606021200", "202606031200", "202606011929", "Weinman");
    spctest::ZipShapefiles(nws::FireOutlookZip(2), scratch, {"firewx_day2_windrh", "firewx_day2_dryltg"});
    ProductsStatus.NWSFireOutlooksDayIdx = 1;
    ParseFireOutlook(nws::FireOutlookZip(2));
    EXPECT_EQ(nws::FireOutlookObjects.PRenderVecArr->size(), 5u);
    nws::FireOutlookLabels.Take();
    std::vector<int> labelRows;
    for (const TNWSProductTextLabel &l : nws::FireOutlookLabels.Rendered)
        labelRows.push_back(l.cvTopPx);
    std::sort(labelRows.begin(), labelRows.end());
    EXPECT_EQ(labelRows, (std::vector<int>{0, 19, 38, 57, 76}));
}

const nws::TLSRFilter kEverything;

const TNWSLocalStormReport *ByCity(const TNWSLocalStormReports &reports, const std::string &city) {
    for (const TNWSLocalStormReport &r : reports)
        if (r.CityName == city)
            return &r;
    return nullptr;
}

TEST_F(SPCFiles, RecordedStormReports) {
    std::vector<spctest::TReport> reports = spctest::RecordedReports("hail");
    for (const char *kind : {"wind", "torn"})
        for (const spctest::TReport &r : spctest::RecordedReports(kind))
            reports.push_back(r);
    spctest::WriteReports(Shapefile("lsr_24hour"), reports);
    const TNWSLocalStormReports all = nws::ReadLocalStormReports(Shapefile("lsr_24hour") + ".shp", kEverything);
    ASSERT_EQ(all.size(), reports.size());
    EXPECT_EQ(all.front().CityName, "5 W WYNNE") << "last record first";

    const TNWSLocalStormReport *hail = ByCity(all, "MOSINEE");
    ASSERT_NE(hail, nullptr);
    EXPECT_FLOAT_EQ(hail->Magnitude, 1.0f);
    EXPECT_EQ(nwstest::Iso(hail->Timestamp), "2018-06-15T13:35:00Z");
    EXPECT_NEAR(hail->X, -89.69, 1e-5);
    EXPECT_EQ(hail->WFO, "GRB");
    EXPECT_EQ(hail->CountyName, "MARATHON/WI");
    EXPECT_EQ(hail->TexRect.left, 96) << "hail: icon 12 at column 3, row 0";
    EXPECT_EQ(hail->TexRect.top, 0);
    const TNWSLocalStormReport *marine = ByCity(all, "13 SSE LITTLE MARAIS");
    ASSERT_NE(marine, nullptr);
    EXPECT_EQ(marine->TypeCode, 'M');
    EXPECT_EQ(marine->TexRect.left, nws::LSRIconRect(4).left) << "drawn as a thunderstorm wind gust";
    EXPECT_EQ(marine->TexRect.top, nws::LSRIconRect(4).top);
    const TNWSLocalStormReport *augusta = ByCity(all, "2 WNW AUGUSTA");
    ASSERT_NE(augusta, nullptr);
    EXPECT_EQ(nwstest::Iso(augusta->Timestamp), "2018-06-15T23:57:00Z");
    EXPECT_EQ(nwstest::Iso(ByCity(all, "1 NW CHERRYVALE")->Timestamp), "2018-06-16T01:41:00Z");

    // Filter 50: the 1.00-inch hail goes, the 60 and 63 mph gusts stay; marine winds hidden by type.
    nws::TLSRFilter filter;
    filter.magnitudeFilter = true;
    filter.magnitudeMinimum = 50;
    const TNWSLocalStormReports big = nws::ReadLocalStormReports(Shapefile("lsr_24hour") + ".shp", filter);
    EXPECT_EQ(ByCity(big, "MOSINEE"), nullptr);
    EXPECT_NE(ByCity(big, "1 NW CHERRYVALE"), nullptr);
    EXPECT_EQ(big.size(), 3u) << "78 kt, 63 and 60 mph";
    nws::TLSRFilter noThunderstormWind;
    noThunderstormWind.typeFilter[6] = '0';
    const TNWSLocalStormReports fewer =
        nws::ReadLocalStormReports(Shapefile("lsr_24hour") + ".shp", noThunderstormWind);
    EXPECT_EQ(ByCity(fewer, "13 SSE LITTLE MARAIS"), nullptr) << "code M is filtered as a thunderstorm wind gust";
    EXPECT_NE(ByCity(fewer, "5 W WYNNE"), nullptr);
}

TEST_F(SPCFiles, SpeedsInRemarksAndTheHoverText) {
    spctest::TReport gust{
        -95.5, 30.25,  "202406031830",         "0", "HGX", "N", "NON-TSTM WND GST", "HOUSTON", "HARRIS",
        "TX",  "ASOS", "MEASURED 58 MPH GUST."};
    spctest::TReport tropical = gust;
    tropical.city = "GALVESTON";
    tropical.type = "TROPICAL STORM";
    tropical.code = "G";
    tropical.remark = "GUST TO 58 MPH AT THE PIER";
    spctest::TReport noSpeed = gust;
    noSpeed.city = "KATY";
    noSpeed.remark = "TREES DOWN";
    spctest::TReport badTime = gust;
    badTime.valid = "2024060318X0";
    spctest::WriteReports(Shapefile("lsr_24hour"), {gust, tropical, noSpeed, badTime});
    const TNWSLocalStormReports reports = nws::ReadLocalStormReports(Shapefile("lsr_24hour") + ".shp", kEverything);
    ASSERT_EQ(reports.size(), 3u) << "an unreadable time leaves the record out";
    EXPECT_FLOAT_EQ(ByCity(reports, "HOUSTON")->Magnitude, 58);
    EXPECT_EQ(ByCity(reports, "HOUSTON")->TypeText, "NON-TSTM WND GST");
    const TNWSLocalStormReport *t = ByCity(reports, "GALVESTON");
    EXPECT_FLOAT_EQ(t->Magnitude, 58);
    EXPECT_EQ(t->TypeText, "Wind (Tropical)");
    EXPECT_EQ(t->TexRect.left, nws::LSRIconRect(5).left) << "the non-thunderstorm wind gust icon";
    EXPECT_EQ(t->TexRect.top, nws::LSRIconRect(5).top);
    EXPECT_FLOAT_EQ(ByCity(reports, "KATY")->Magnitude, 0);

    const std::string text = nws::LocalStormReportRolloverText(*ByCity(reports, "HOUSTON"));
    EXPECT_EQ(text.substr(0, 26), "Local Storm Report\r\nTime: ");
    // The position latitude first, as positions are read.
    EXPECT_NE(text.find("\r\nCity: HOUSTON\r\nCounty/State: HARRIS/TX\r\nPosition: 30.25, -95.5\r\nType: NON-TSTM "
                        "WND GST\r\nMagnitude: 58\r\nWFO: HGX\r\nSource: ASOS\r\nRemark: MEASURED 58 MPH GUST."),
              std::string::npos)
        << text;
    // A report without a magnitude says so, not "0".
    const std::string none = nws::LocalStormReportRolloverText(*ByCity(reports, "KATY"));
    EXPECT_NE(none.find("\r\nMagnitude: none\r\n"), std::string::npos) << none;
}

// The loader against a loopback host standing in for the SPC, gateway and mesonet hosts.
class SPCLoader : public SPCFiles {
protected:
    testsupport::TFakeClock clock;
    testsupport::TLoopbackServer server;
    std::vector<std::string> savedHosts = {Configuration.serviceHosts.SPC.load(),
                                           Configuration.serviceHosts.NWSGateway.load(),
                                           Configuration.serviceHosts.MesonetGIS.load()};

    void SetUp() override {
        SPCFiles::SetUp();
        clock.SetLocal(NowLocal());
        clock.Install();
        for (core::TSharedText *host : {&Configuration.serviceHosts.SPC, &Configuration.serviceHosts.NWSGateway,
                                        &Configuration.serviceHosts.MesonetGIS})
            *host = server.URL("");
        nws::ResetSPCLoaderState();
        ProductsStatus.NWSConvectiveOutlooksOn = false;
        ProductsStatus.NWSFireOutlooksOn = false;
        ProductsStatus.NWSMesoscaleDiscussionsOn = false;
        ProductsStatus.NWSLocalStormReportsOn = false;
        Settings.NWSLSRMagnitudeFilter = false;
        Settings.NWSLSRTypeFilter = "111111111111111111";
    }
    void TearDown() override {
        nws::FreeSPCProductLoader();
        Configuration.serviceHosts.SPC = savedHosts[0];
        Configuration.serviceHosts.NWSGateway = savedHosts[1];
        Configuration.serviceHosts.MesonetGIS = savedHosts[2];
        nws::ResetSPCLoaderState();
        SPCFiles::TearDown();
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const testsupport::TLoopbackRequest &r : server.Requests())
            paths.push_back(r.Path);
        return paths;
    }
    std::time_t UnixNow() const { return static_cast<std::time_t>(core::DateTimeToUnix(NowUTC())); }
};

TEST_F(SPCLoader, OutlookPathsByDay) {
    Configuration.serviceHosts.SPC = "https://spc.example";
    EXPECT_EQ(nws::ConvectiveOutlookURL(3), "https://spc.example/products/outlook/day3otlk-shp.zip");
    EXPECT_EQ(nws::ConvectiveOutlookURL(4), "https://spc.example/products/exper/day4-8/day4prob-shp.zip");
    EXPECT_EQ(nws::ConvectiveOutlookURL(8), "https://spc.example/products/exper/day4-8/day8prob-shp.zip");
    EXPECT_EQ(nws::FireOutlookURL(2), "https://spc.example/products/fire_wx/day2firewx-shp.zip");
    EXPECT_EQ(nws::FireOutlookURL(3), "https://spc.example/products/exper/fire_wx/day3firewx-shp.zip");

    Configuration.serviceHosts.SPC = server.URL("");
    ProductsStatus.NWSConvectiveOutlooksOn = true;
    ProductsStatus.NWSConvectiveOutlooksDayIdx = 2;
    ProductsStatus.NWSFireOutlooksOn = true;
    ProductsStatus.NWSFireOutlooksDayIdx = 2;
    nws::RunSPCProductLoader();
    ProductsStatus.NWSConvectiveOutlooksDayIdx = 4;
    nws::RunSPCProductLoader();
    // Nothing came of the first tries, so the fire outlook is tried again at once.
    EXPECT_EQ(Paths(), (std::vector<std::string>{
                           "/products/exper/fire_wx/day3firewx-shp.zip", "/products/outlook/day3otlk-shp.zip",
                           "/products/exper/fire_wx/day3firewx-shp.zip", "/products/exper/day4-8/day5prob-shp.zip"}));
}

// The fire weather outlook says what it waits for, on the map and in its frame, then what it draws.
TEST_F(SPCLoader, FireOutlookSaysWhatItWaitsForAndWhatItShows) {
    net::ResetLoaderStatus();
    ProductsStatus.NWSFireOutlooksOn = true;
    ProductsStatus.NWSFireOutlooksDayIdx = 0;
    nws::RunSPCProductLoader(); // the host has nothing: 404
    const std::string waiting = nws::FireOutlookStatusText();
    EXPECT_EQ(
        waiting.rfind("Fire weather outlook day 1: nothing received yet from [ServiceHosts] SPC (http://127.0.0.1:", 0),
        0u)
        << waiting;
    EXPECT_NE(waiting.find("last error: HTTP 404"), std::string::npos) << waiting;
    const std::vector<std::string> mapLines = net::LoaderStatusLines();
    EXPECT_NE(std::find(mapLines.begin(), mapLines.end(), waiting), mapLines.end()) << "also drawn on the map";

    WriteFireOutlookOf20260801();
    spctest::ZipShapefiles(data.Root() / "served.zip", scratch, {"firewx_day1_windrh"});
    server.ServeFile("/products/fire_wx/day1firewx-shp.zip",
                     {.Body = gistest::ReadText(data.Root() / "served.zip"), .LastModified = UnixNow() - 600});
    clock.Advance(120);
    nws::RunSPCProductLoader();
    const std::string shown = nws::FireOutlookStatusText();
    EXPECT_EQ(shown.rfind("Fire weather outlook day 1 of ", 0), 0u) << shown;
    EXPECT_NE(shown.find(": 1 elevated, 1 critical, 1 extremely critical areas"), std::string::npos) << shown;
    EXPECT_TRUE(net::LoaderStatusLine("SPCFireOutlook").empty());

    ProductsStatus.NWSFireOutlooksOn = false;
    StartSPCProductLoader(false);
    EXPECT_EQ(nws::FireOutlookStatusText(), "");
    net::ResetLoaderStatus();
}

// The outlook is asked for again at the loader's pace, as a conditional request: an update SPC issues
// less than 3 hours after the previous one (the 1630Z day 1 after the 1300Z) comes with the next run
// after it, not hours later; between updates the host answers that nothing changed.
TEST_F(SPCLoader, OutlookFetchedOnlyWhenItMayHaveChanged) {
    const std::string path = "/products/outlook/day1otlk-shp.zip";
    spctest::WriteOutlook(Shapefile("day1otlk_cat"), {{spctest::Box(-97, 36, 3, 2), "4", "SLGT"}});
    spctest::ZipShapefiles(data.Root() / "served.zip", scratch, {"day1otlk_cat"});
    server.ServeFile(path, {.Body = gistest::ReadText(data.Root() / "served.zip"), .LastModified = UnixNow() - 3600});
    ProductsStatus.NWSConvectiveOutlooksOn = true;
    ProductsStatus.NWSConvectiveOutlooksDayIdx = 0;
    ProductsStatus.NWSConvectiveOutlooksTypeIdx = 0;
    nws::RunSPCProductLoader();
    EXPECT_EQ(nws::ConvectiveOutlookObjects.PRenderVecArr->size(), 1u);
    EXPECT_EQ(nws::SPCLoaderState().ConvectiveParsedPath.load(), nws::ConvectiveOutlookZip(1));
    clock.Advance(60);
    nws::RunSPCProductLoader();
    EXPECT_EQ(server.RequestsTo(path).size(), 1u) << "tried a minute ago";

    // Two minutes on, asked again whether it changed: it did not.
    clock.Advance(60);
    nws::RunSPCProductLoader();
    ASSERT_EQ(server.RequestsTo(path).size(), 2u);
    EXPECT_FALSE(server.RequestsTo(path)[1].Header("If-Modified-Since").empty());
    EXPECT_EQ(nws::ConvectiveOutlookObjects.PRenderVecArr->size(), 1u);

    // SPC updates the outlook 40 minutes after the copy the cache holds was issued (two risk areas now):
    // the next run brings it and draws it.
    spctest::WriteOutlook(Shapefile("day1otlk_cat"),
                          {{spctest::Box(-97, 36, 3, 2), "4", "SLGT"}, {spctest::Box(-90, 40, 2, 2), "5", "ENH"}});
    spctest::ZipShapefiles(data.Root() / "served.zip", scratch, {"day1otlk_cat"});
    clock.Advance(2 * 60);
    server.ServeFile(path, {.Body = gistest::ReadText(data.Root() / "served.zip"), .LastModified = UnixNow() - 60});
    nws::RunSPCProductLoader();
    ASSERT_EQ(server.RequestsTo(path).size(), 3u);
    EXPECT_EQ(nws::ConvectiveOutlookObjects.PRenderVecArr->size(), 2u);
}

TEST_F(SPCLoader, FirstRunParsesTheCachedFiles) {
    const TDateTime now = clock.UTC();
    const core::TDateTimeParts p = core::DecodeDateTime(now - 1.0 / 24);
    const core::TDateTimeParts e = core::DecodeDateTime(now + 1.0 / 24);
    char valid[32];
    std::snprintf(valid, sizeof valid, "%02d%02d%02dZ - %02d%02d%02dZ", p.Day, p.Hour, p.Minute, e.Day, e.Hour,
                  e.Minute);
    gistest::WriteText(nws::SPCDiscussionFile(),
                       spctest::Discussion("SEVERE POTENTIAL", valid, "40009000 41009000 41008900"));
    gistest::WriteText(nws::WPCDiscussionFile(),
                       spctest::Discussion("HEAVY RAINFALL", valid, "35009000 36009000 36008900"));
    spctest::WriteReportsZip(nws::StormReportsZip(), spctest::RecordedReports("torn"));
    ProductsStatus.NWSMesoscaleDiscussionsOn = true;
    ProductsStatus.NWSLocalStormReportsOn = true;
    nws::RunSPCProductLoader(); // the hosts have nothing: 404
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(nws::MesoscaleDiscussionObjects.PRenderVecArr->size(), 2u);
    nws::MesoscaleDiscussionCaptions.Take();
    ASSERT_EQ(nws::MesoscaleDiscussionCaptions.Rendered.size(), 2u);
    EXPECT_EQ(nws::MesoscaleDiscussionCaptions.Rendered[0].cvTopPx, 4 * 24);
    EXPECT_EQ(nws::MesoscaleDiscussionCaptions.Rendered[1].cvTopPx, 7 * 24);
    ASSERT_TRUE(nws::StormReportsNewList.load());
    EXPECT_EQ(nws::ParsedStormReports.size(), 1u);
    EXPECT_FALSE(nws::SPCLoaderState().ReportsChanged.load());
    EXPECT_FALSE(nws::SPCLoaderState().DiscussionsChanged.load());
}

TEST_F(SPCLoader, AReportFileThatArrivesWhileTheRendererHoldsTheListIsParsedNextRun) {
    spctest::WriteReportsZip(data.Root() / "served" / "LSR.zip", spctest::RecordedReports("hail"));
    server.ServeFile("/data/gis/shape/4326/us/lsr_24hour.zip",
                     {.Body = gistest::ReadText(data.Root() / "served" / "LSR.zip"), .LastModified = UnixNow() - 60});
    ProductsStatus.NWSLocalStormReportsOn = true;
    nws::StormReportsNewList = true; // the renderer has not taken the last list yet
    nws::RunSPCProductLoader();
    EXPECT_TRUE(fs::is_regular_file(nws::StormReportsZip()));
    EXPECT_TRUE(nws::ParsedStormReports.empty()) << "not parsed while the renderer holds the list";
    EXPECT_TRUE(nws::SPCLoaderState().ReportsChanged.load()) << "the file stays to be parsed";

    nws::StormReportsNewList = false; // the renderer took it
    clock.Advance(30);
    nws::RunSPCProductLoader();
    EXPECT_EQ(server.RequestsTo("/data/gis/shape/4326/us/lsr_24hour.zip").size(), 1u);
    EXPECT_EQ(nws::ParsedStormReports.size(), 20u);
    EXPECT_TRUE(nws::StormReportsNewList.load());
    EXPECT_FALSE(nws::SPCLoaderState().ReportsChanged.load());
}

// A product switched on while a run is under way is loaded by one more run when it ends: the
// convective outlook, switched on while the run fetches the storm reports (its last step).
TEST_F(SPCLoader, AProductSwitchedOnDuringARunIsLoadedByOneMoreRun) {
    std::atomic<bool> release{false};
    server.Handle("/data/gis/shape/4326/us/lsr_24hour.zip", [&release](const auto &, auto &out) {
        while (!release && out.Pause(std::chrono::milliseconds(10))) {
        }
        out.Send(404, "");
    });
    ProductsStatus.NWSLocalStormReportsOn = true;
    StartSPCProductLoader(true);
    ASSERT_TRUE(testsupport::WaitUntil(
        [this] { return !server.RequestsTo("/data/gis/shape/4326/us/lsr_24hour.zip").empty(); }));
    ProductsStatus.NWSConvectiveOutlooksOn = true;
    ProductsStatus.NWSConvectiveOutlooksDayIdx = 0;
    StartSPCProductLoader(true); // the frame's switch
    StartSPCProductLoader(true);
    StartSPCProductLoader(false); // the scheduler's pass asks for nothing more
    release = true;
    EXPECT_TRUE(
        testsupport::WaitUntil([this] { return !server.RequestsTo("/products/outlook/day1otlk-shp.zip").empty(); }));
    ASSERT_TRUE(testsupport::WaitUntil([] { return nws::CurrentSPCProductLoader()->Finished(); }));
    EXPECT_EQ(server.RequestsTo("/data/gis/shape/4326/us/lsr_24hour.zip").size(), 2u) << "one more run, not two";
}

TEST_F(SPCLoader, StarterWaitsTwoMinutesUnlessForced) {
    ProductsStatus.NWSMesoscaleDiscussionsOn = true;
    StartSPCProductLoader(false);
    TNWSSPCProductLoader *first = nws::CurrentSPCProductLoader();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([first] { return first->Finished(); }));
    clock.Advance(90);
    StartSPCProductLoader(false);
    EXPECT_EQ(nws::CurrentSPCProductLoader(), first);
    StartSPCProductLoader(true);
    EXPECT_NE(nws::CurrentSPCProductLoader(), first);
    ASSERT_TRUE(testsupport::WaitUntil([] { return nws::CurrentSPCProductLoader()->Finished(); }));
    ProductsStatus.NWSMesoscaleDiscussionsOn = false;
    TNWSSPCProductLoader *second = nws::CurrentSPCProductLoader();
    StartSPCProductLoader(true);
    EXPECT_EQ(nws::CurrentSPCProductLoader(), second) << "nothing while all four products are off";
}

} // namespace
