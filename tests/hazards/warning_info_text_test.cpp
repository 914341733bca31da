// The severe warning info box's text: the fixed part, the storm motion line and the impact or location
// text picked for the map time, with the real KLIX warnings of 6 June 2021.
#include "hazards/nws_products_infotext.h"

#include "core/globals_time.h"
#include "core/settings.h"
#include "hazards/vector_display.h"
#include "nws_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace {

using core::EncodeDateTime;

// Parses one fixture file as a single hour and builds its warning events from it. The visitor for
// pushed products does nothing here, as only the returned events matter.
std::vector<TNWSPolygonWarning> HourWarnings(const std::string &file) {
    TNWSTextAdvisoryFile hour;
    hour.Tokens = nws::ParseWarningFileText(nwstest::ReadFixture("scwx/" + file));
    return nws::BuildWarningEvents({&hour}, [](const nws::TPushedProductVisitor &) {});
}

// Matches on office, event number and type together. The result refers into the given list, so
// callers hold that list in a named variable for as long as they use the warning; a temporary
// would leave the reference dangling.
const TNWSPolygonWarning &Find(const std::vector<TNWSPolygonWarning> &list, const char *office, int etn,
                               const char *phenomenon) {
    const auto w = std::find_if(list.begin(), list.end(), [&](const TNWSPolygonWarning &x) {
        return x.cccc == office && x.ETN == etn && x.wtype == VTECPhenomenonToAdvisoryType(phenomenon);
    });
    // Throwing ends the test at once with a clear message, where dereferencing end() would be
    // undefined.
    if (w == list.end())
        throw std::runtime_error("warning not in the fixture");
    return *w;
}

class WarningInfoText : public ::testing::Test {
protected:
    // Each test starts with the five fixed and impact parts on, locations off and a wrap width of
    // 35. A test that needs other values sets them after this and before it generates the text.
    void SetUp() override {
        // Times in UTC with the zone's name.
        Configuration.labelTimeFmt = "h:nn";
        Configuration.labelIncTimestamp = 1;
        Configuration.labelTimeZone = true;
        for (auto *flag :
             {&Settings.severeWarningsInfoBoxTextWarningType, &Settings.severeWarningsInfoBoxTextIssued,
              &Settings.severeWarningsInfoBoxTextExpiration, &Settings.severeWarningsInfoBoxTextStormMotion,
              &Settings.severeWarningsInfoBoxTextImpactFields})
            *flag = true;
        Settings.severeWarningsInfoBoxTextLocations = false;
        Settings.severeWarningsInfoBoxTextWrappingMaxCharWidth = 35;
        text.Clear();
    }
    // SelectedWarningInfoText and PolygonWarnings are globals, so both are emptied for the next
    // test. The list is changed only while its flag is held.
    void TearDown() override {
        SelectedWarningInfoText.Clear();
        if (nws::AcquirePolygonWarnings(2000)) {
            PolygonWarnings.clear();
            nws::ReleasePolygonWarnings();
        }
    }
    // Reads the box as the map would show it at t. One Generate serves many map times: the choice
    // among reports and states is made here, on reading.
    std::string At(TDateTime t) const {
        std::string out;
        text.GetText(out, t);
        return out;
    }
    TNWSPolygonWarningInfoText text;
};

// The given direction is where the storm comes from, so the text turns it by 180 degrees: 253 +
// 180 = 433, less 360 is 73. The speed goes from knots to miles per hour, rounded: 37 * 1.15078 =
// 42.6, shown as 43. The compass has eight points, so 73 reads E and not ENE. A storm at 0, 0
// still gets a line, with direction 180.
TEST(StormMotionText, ShowsWhereTheStormGoesInMilesPerHour) {
    const struct {
        int dir, kt;
        const char *line;
    } cases[] = {
        {253, 37, "Storm Motion: E (73\x7f) at 43 MPH"},
        {180, 20, "Storm Motion: N (0\x7f) at 23 MPH"},
        {188, 14, "Storm Motion: N (8\x7f) at 16 MPH"},
        {0, 0, "Storm Motion: S (180\x7f) at 0 MPH"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nws::StormMotionText(c.dir, c.kt), c.line) << c.dir;
}

TEST_F(WarningInfoText, TheKlixTornadoWarningAtItsReports) {
    const auto warnings = HourWarnings("warnings_20210606_15.txt");
    const TNWSPolygonWarning &w = Find(warnings, "KLIX", 32, "TO");
    // Stops here if the fixture's reports are not read as expected, since the motion checks below
    // depend on them.
    ASSERT_EQ(w.trackingStates.size(), 3u);
    text.Generate(w);
    const std::string at1510 = At(EncodeDateTime(2021, 6, 6, 15, 10));
    // rfind with position 0 tests for a prefix: the type, issue and expiry lines must open the box
    // in this order.
    EXPECT_EQ(at1510.rfind("Tornado Warning\r\nIssued: 15:01 UTC\r\nExpires: ", 0), 0u) << at1510;
    EXPECT_NE(at1510.find("Storm Motion: N (8\x7f) at 16 MPH\r\n"), std::string::npos) << at1510;
    EXPECT_NE(at1510.find("Tornado: Radar Indicated"), std::string::npos) << at1510;
    // Before the first report there is no motion line, yet the fixed part stays.
    EXPECT_EQ(At(EncodeDateTime(2021, 6, 6, 14, 50)).find("Storm Motion"), std::string::npos);
    EXPECT_EQ(text.SelectedWMOHeader(), w.WMOHeader);
}

// The follow-up of 15:17 keeps the polygon but reports no more hail (HAIL...0.00IN): the info box shows
// its tags from 15:17 on; the polygon stays one state.
TEST_F(WarningInfoText, AFollowUpKeepingThePolygonUpdatesTheImpactTags) {
    const auto warnings = HourWarnings("warnings_20210606_15.txt");
    const TNWSPolygonWarning &w = Find(warnings, "KLIX", 32, "TO");
    // With a single polygon state, the difference between the two texts below cannot come from a
    // change of state; the tags must carry times of their own.
    ASSERT_EQ(w.polyStates.size(), 1u);
    text.Generate(w);
    // 15:10 lies before the follow-up of 15:17 and 15:20 after it, so one Generate has to yield
    // both sets of tags.
    const std::string before = At(EncodeDateTime(2021, 6, 6, 15, 10));
    const std::string after = At(EncodeDateTime(2021, 6, 6, 15, 20));
    EXPECT_NE(before.find("Hail: <.75"), std::string::npos) << before;
    EXPECT_EQ(after.find("Hail"), std::string::npos) << after;
    EXPECT_NE(after.find("Tornado: Radar Indicated"), std::string::npos) << after;
}

// Reports at 18:30 and 18:50 (and one report alone): the line shown at each map time.
TEST_F(WarningInfoText, PicksTheReportValidAtTheMapTime) {
    TNWSPolygonWarning w;
    w.WMOHeader = "WFUS53 KLSX 031830";
    w.polyStates.resize(1);
    w.polyStates[0].tStart = EncodeDateTime(2024, 6, 3, 18, 30);
    w.polyStates[0].tEnd = EncodeDateTime(2024, 6, 3, 19, 15);
    w.trackingStates.resize(2);
    // Speed comes before direction here, the reverse of StormMotionText's arguments: 20 knots from
    // 270 reads as E (90) at 23 MPH, and 30 knots from 250 as E (70) at 35 MPH.
    w.trackingStates[0] = {{}, EncodeDateTime(2024, 6, 3, 18, 30), 20, 270};
    w.trackingStates[1] = {{}, EncodeDateTime(2024, 6, 3, 18, 50), 30, 250};
    const std::string first = "Storm Motion: E (90\x7f) at 23 MPH", second = "Storm Motion: E (70\x7f) at 35 MPH";
    text.Generate(w);
    // A report holds from its own minute until the next one: 18:30 already shows the first, 18:50
    // already the second, and 18:20, before both, shows no line.
    const struct {
        int minute;
        std::string line;
    } times[] = {{20, ""}, {30, first}, {40, first}, {50, second}, {55, second}};
    for (const auto &c : times) {
        const std::string shown = At(EncodeDateTime(2024, 6, 3, 18, c.minute));
        EXPECT_EQ(shown.find("Storm Motion") != std::string::npos, !c.line.empty()) << c.minute;
        if (!c.line.empty()) {
            // The line end right after the text shows that the line was not wrapped: its 31
            // characters fit the width of 35.
            EXPECT_NE(shown.find(c.line + "\r\n"), std::string::npos) << c.minute << shown;
        }
    }
    // A report that stands alone is shown at every map time, even at 18:00, half an hour before
    // its own time. Only with several reports does the time before the first stay empty.
    w.trackingStates.resize(1);
    text.Generate(w);
    for (const int minute : {0, 40, 59})
        EXPECT_NE(At(EncodeDateTime(2024, 6, 3, 18, minute)).find(first), std::string::npos) << minute;
}

// The snow squall warning's tags: both lines in the box, the significant impact as its caption's threat;
// a river flood warning in force until further notice says so.
TEST_F(WarningInfoText, SnowSquallTagsAndAnOpenEnd) {
    // Takes the same path as HourWarnings, but for a test file holding one product, which gets the
    // \x01 that marks a product's start put before it.
    const auto events = [](const char *file) {
        TNWSTextAdvisoryFile hour;
        hour.Tokens = nws::ParseWarningFileText("\x01" + nwstest::ReadTestData(std::string("warnings/") + file));
        return nws::BuildWarningEvents({&hour}, [](const nws::TPushedProductVisitor &) {});
    };
    const auto squall = events("pyiem-SQWDVN.txt");
    ASSERT_EQ(squall.size(), 1u);
    ASSERT_EQ(squall[0].polyStates.size(), 1u);
    // The state keeps the tag in capitals as the caption shows it, while the box below writes it
    // as "Significant".
    EXPECT_EQ(squall[0].polyStates[0].damageImpactStr, "SIGNIFICANT");
    text.Generate(squall[0]);
    const std::string box = At(EncodeDateTime(2022, 2, 19, 4, 0));
    EXPECT_NE(box.find("Snow Squall Warning\r\n"), std::string::npos) << box;
    EXPECT_NE(box.find("Snow Squall: Observed"), std::string::npos) << box;
    EXPECT_NE(box.find("Snow Squall Impact: Significant"), std::string::npos) << box;
    // SetUp does not touch this setting, so the test puts it back itself. A failing EXPECT does
    // not leave the test, so the restoring line still runs.
    const bool savedDamage = Settings.severeWarningsShowDamageImpactCaption;
    Settings.severeWarningsShowDamageImpactCaption = true;
    EXPECT_EQ(hazards::ImpactCaption(squall[0].polyStates[0]), "SIGNIFICANT");
    Settings.severeWarningsShowDamageImpactCaption = savedDamage;

    const auto flood = events("pyiem-FLWMOB.txt");
    ASSERT_EQ(flood.size(), 1u);
    text.Generate(flood[0]);
    const std::string floodBox = At(EncodeDateTime(2018, 12, 29, 6, 0));
    // The hour has no leading zero because the label format is "h:nn".
    EXPECT_EQ(floodBox.rfind("Flood Warning\r\nIssued: 3:41 UTC\r\nExpires: Until further notice\r\n", 0), 0u)
        << floodBox;
}

TEST_F(WarningInfoText, LocationsOnlyShowEachStatesLocations) {
    TNWSPolygonWarning w;
    w.polyStates.resize(2);
    w.polyStates[0].tStart = EncodeDateTime(2024, 6, 3, 18, 30);
    w.polyStates[0].tEnd = EncodeDateTime(2024, 6, 3, 18, 45);
    // Impact text is present but switched off below, so the exact comparisons also show that it
    // stays out of the box.
    w.polyStates[0].impactStr = "Hail: 1.00\"\r\n";
    w.polyStates[0].locationsStr = "Eureka,  Pacific  and Gray Summit ";
    w.polyStates[1].tStart = EncodeDateTime(2024, 6, 3, 18, 45);
    w.polyStates[1].tEnd = EncodeDateTime(2024, 6, 3, 19, 15);
    w.polyStates[1].locationsStr = "Pacific";
    Settings.severeWarningsInfoBoxTextImpactFields = false;
    Settings.severeWarningsInfoBoxTextLocations = true;
    Settings.severeWarningsInfoBoxTextWarningType = false;
    Settings.severeWarningsInfoBoxTextIssued = false;
    Settings.severeWarningsInfoBoxTextExpiration = false;
    // The first line has 42 characters and would be wrapped at the usual 35.
    Settings.severeWarningsInfoBoxTextWrappingMaxCharWidth = 60;
    text.Generate(w);
    // The whole box is compared. Runs of spaces shrink to one, the trailing space goes, and the
    // line break before "Locations" stays although nothing precedes it. The motion line is still
    // switched on, but this warning has no reports.
    EXPECT_EQ(At(EncodeDateTime(2024, 6, 3, 18, 40)), "\r\nLocations: Eureka, Pacific and Gray Summit");
    EXPECT_EQ(At(EncodeDateTime(2024, 6, 3, 18, 50)), "\r\nLocations: Pacific");
}

TEST_F(WarningInfoText, RefreshFollowsTheProductAndKeepsTheTextWhenItIsGone) {
    auto warnings = HourWarnings("warnings_20210606_15.txt");
    const TNWSPolygonWarning w = Find(warnings, "KLIX", 32, "TO");
    ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
    PolygonWarnings = warnings;
    nws::ReleasePolygonWarnings();
    SelectedWarningInfoText.Generate(w);
    const std::string before = SelectedWarningInfoText.GetText();
    // A narrower wrap is taken up by the refresh.
    Settings.severeWarningsInfoBoxTextWrappingMaxCharWidth = 12;
    SelectedWarningInfoText.Refresh();
    std::string narrow;
    SelectedWarningInfoText.GetText(narrow, EncodeDateTime(2021, 6, 6, 15, 10));
    // Wrapping at 12 keeps the space before each break: "Storm Motion:" would take 13 characters,
    // "Motion: N (8\x7f)" 14 and "(8\x7f) at 16 MPH" 14, so each breaks before its last word.
    EXPECT_NE(narrow.find("Storm \r\nMotion: N \r\n(8\x7f) at 16 \r\nMPH\r\n"), std::string::npos) << narrow;
    // The product gone from the list: the text stays as it was.
    ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
    PolygonWarnings.clear();
    nws::ReleasePolygonWarnings();
    // Back to the wide wrap, so that a rebuild would show: had Refresh made the text anew, its
    // breaks would differ from the narrow one.
    Settings.severeWarningsInfoBoxTextWrappingMaxCharWidth = 35;
    SelectedWarningInfoText.Refresh();
    std::string kept;
    SelectedWarningInfoText.GetText(kept, EncodeDateTime(2021, 6, 6, 15, 10));
    EXPECT_EQ(kept, narrow);
    EXPECT_FALSE(before.empty());
}

// The renderer reads whole texts while the click rebuilds it on another thread.
// One product, eight river flood warnings: the box says when the selected one was issued (its product's
// time, days before it begins), and a rebuild keeps the box on that warning, not on the product's first.
TEST_F(WarningInfoText, OneWarningOfAProductOfSeveral) {
    TNWSTextAdvisoryFile hour;
    hour.Tokens = nws::ParseWarningFileText(nwstest::ReadTestData("warnings/pyiem-FLSIND_0.txt"));
    const std::vector<TNWSPolygonWarning> warnings = nws::BuildWarningEvents({&hour}, nullptr);
    // Must hold before the fifth warning is indexed below.
    ASSERT_EQ(warnings.size(), 8u);
    ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
    PolygonWarnings = warnings;
    SelectedWarningInfoText.Generate(PolygonWarnings[4]); // event 216, from 12-11 00:00 UTC
    nws::ReleasePolygonWarnings();
    const std::string shown = SelectedWarningInfoText.GetText();
    EXPECT_EQ(shown.rfind("Flood Warning\r\nIssued: 16:54 UTC\r\nExpires: ", 0), 0u) << shown;
    ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
    // Only the selected warning gets the new end. A refresh that fell back to the first warning of
    // the product would not show 9:00.
    PolygonWarnings[4].polyStates.back().tEnd = EncodeDateTime(2014, 12, 13, 9, 0); // a rebuild with a new end
    nws::ReleasePolygonWarnings();
    SelectedWarningInfoText.Refresh();
    const std::string refreshed = SelectedWarningInfoText.GetText();
    EXPECT_NE(refreshed.find("Expires: 9:00 UTC"), std::string::npos) << refreshed;
}

// Both texts are first made on one thread as references. While the writer then alternates between
// the two warnings, every read must equal one of them in full; a mixture counts as torn.
TEST_F(WarningInfoText, GetTextDuringGeneratesIsAlwaysWhole) {
    const auto warnings = HourWarnings("warnings_20210606_15.txt");
    const TNWSPolygonWarning &a = Find(warnings, "KLIX", 32, "TO");
    const TNWSPolygonWarning &b = Find(warnings, "KLIX", 285, "MA");
    const TDateTime t = EncodeDateTime(2021, 6, 6, 15, 20);
    text.Generate(a);
    const std::string textA = At(t);
    text.Generate(b);
    const std::string textB = At(t);
    // Equal texts would make a mixture impossible to detect.
    ASSERT_NE(textA, textB);
    std::atomic<bool> done{false};
    // The thread uses the test's locals by reference, so it has to be joined before they go. No
    // ASSERT may stand between here and the join, as its early return would destroy a running
    // thread and end the program.
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i)
            text.Generate(i % 2 ? a : b);
        done = true;
    });
    int reads = 0, torn = 0;
    while (!done.load()) {
        const std::string s = At(t);
        // Adds 1 when the text matches neither reference. Counting, with one check after the join,
        // gives a single failure message instead of one per read.
        torn += s != textA && s != textB;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads;
}

} // namespace
