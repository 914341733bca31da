// The warnings and watches list windows, the watch text and the warning text history, driven with a
// fake clock and recording hooks.
#include "hazards/warnings_list.h"

#include "core/globals_time.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "hazards/hazard_ui_hooks.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products_infotext.h"
#include "hazards/nws_watches.h"
#include "hazards/vector_display.h"
#include "hazards/warning_control.h"
#include "hazards/warning_ui_hooks.h"
#include "hazards/watches_list.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "support/widget_grab.h"
#include "watches_test_support.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using core::EncodeDateTime;

const TDateTime kNow = EncodeDateTime(2024, 6, 3, 19, 0);

TNWSPolygonWarning Warning(const char *office, int etn, TNWSSevereAdvisoryType type, TDateTime end,
                           std::vector<TWordPoint> corners = {{9060, 3850}, {9040, 3850}, {9040, 3870}, {9060, 3870}}) {
    TNWSPolygonWarning w;
    w.cccc = office;
    w.ETN = static_cast<int16_t>(etn);
    w.wtype = type;
    w.WMOHeader = std::string("WFUS53 ") + office + " 031830";
    w.polyStates.resize(1);
    w.polyStates[0].vertices = std::move(corners);
    w.polyStates[0].tStart = kNow - nws::kHour;
    w.polyStates[0].tEnd = end;
    w.fullText = {"first text\x03", "####\nsecond text"};
    return w;
}

struct TFlight {
    float lon, lat, zoom;
};

class ListWindows : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    std::vector<TFlight> flights;
    std::vector<std::pair<std::string, std::string>> shown; // caption, text

    void SetUp() override {
        testsupport::EnsureApplication();
        nws::WarningServices().nowUTC = [] { return kNow; };
        hazards::WarningUIHooks.FlyCameraToLatLon = [this](int32_t, float lon, float lat, float zoom, float, float,
                                                           float) {
            flights.push_back({lon, lat, zoom});
        };
        hazards::HazardUIHooks.DisplayLargeString = [this](const std::string &text, const std::string &caption) {
            shown.emplace_back(caption, text);
        };
        Settings.severeWarningsMessageOrderNewestFirst = true;
        Publish({Warning("KLSX", 45, swtTornadoAdvisory, kNow + nws::kMinute),
                 Warning("KLSX", 46, swtSevereThunderstormAdvisory, kNow - nws::kMinute),
                 Warning("KTAE", 12, swtSnowSquallWarning, kNow + nws::kHour),
                 Warning("KTAE", 7, swtSpecialWeatherStatement, kNow + nws::kHour),
                 Warning("KMOB", 3, swtExtremeWindWarning, kNow + nws::kHour),
                 Warning("PGUM", 9, swtSpecialMarineWarning, kNow + nws::kHour, {{14475, 1340}, {14480, 1350}}),
                 Warning("KLIX", 285, swtSpecialMarineWarning, kNow + nws::kHour)});
    }
    void TearDown() override {
        nws::WarningServices().nowUTC = nullptr;
        hazards::WarningUIHooks = {};
        hazards::HazardUIHooks = {};
        Publish({});
        nws::TWatchesLock lock(2000);
        SevereWatches.clear();
    }
    static void Publish(std::vector<TNWSPolygonWarning> warnings) {
        ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
        PolygonWarnings = std::move(warnings);
        nws::ReleasePolygonWarnings();
    }
    static std::vector<std::string> Column(const hazards::TListWindow &w, int column) {
        std::vector<std::string> cells;
        for (const auto &row : w.Rows())
            cells.push_back(row.cells[static_cast<size_t>(column)]);
        return cells;
    }
};

using Cells = std::vector<std::string>;

TEST_F(ListWindows, WarningsListRowsOrderAndColours) {
    TFrmWarningsList list;
    list.show();
    EXPECT_EQ(list.windowTitle(), "Severe Warnings List");
    // Expired a minute ago: not listed; expiring in a minute: listed. First sort: type, descending.
    EXPECT_EQ(Column(list, 0), (Cells{"EWW", "SWS", "SQW", "SMW", "SMW", "TOR"}));
    EXPECT_EQ(Column(list, 1)[0], "KMOB");
    EXPECT_EQ(list.Rows()[0].background, QColor(127, 255, 255));
    EXPECT_EQ(list.Rows()[0].text, QColor(Qt::black));
    EXPECT_EQ(list.Rows()[3].text, QColor(Qt::white)); // special marine: white on blue
    EXPECT_EQ(list.Rows()[5].background, QColor(255, 0, 255));
    EXPECT_NE(list.Rows()[5].cells[4].find(LocalTimeZoneAbbrev()), std::string::npos);
    // "ETN" twice: ascending, then descending.
    list.wListViewColumnClick(2);
    EXPECT_EQ(Column(list, 2), (Cells{"3", "7", "9", "12", "45", "285"}));
    list.wListViewColumnClick(2);
    EXPECT_EQ(Column(list, 2), (Cells{"285", "45", "12", "9", "7", "3"}));
    EXPECT_EQ(list.wListView->topLevelItem(0)->text(2), "285");
    testsupport::GrabWidget(list, "warnings_list");
}

TEST_F(ListWindows, WarningsListKeepsTheRowIndexAndItsRowsWhileABuildHoldsTheFlag) {
    TFrmWarningsList list;
    list.flagWaitMs = 200;
    list.show();
    list.SelectIndex(2);
    ASSERT_EQ(list.SelectedIndex(), 2);
    list.UpdateList();
    EXPECT_EQ(list.SelectedIndex(), 2);
    // A build holds the list: rows kept, the timer runs again.
    ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
    ASSERT_FALSE(list.UpdateTimer->isActive());
    list.UpdateList();
    nws::ReleasePolygonWarnings();
    EXPECT_EQ(list.Rows().size(), 6u);
    EXPECT_TRUE(list.UpdateTimer->isActive());
    EXPECT_EQ(list.UpdateTimer->interval(), 5000);
}

// The 5-second refresh keeps the selected warning selected, wherever new rows put it, and leaves the
// list scrolled where the user left it.
TEST_F(ListWindows, WarningsListRefreshKeepsTheSelectedWarningAndTheScrollPosition) {
    std::vector<TNWSPolygonWarning> many;
    for (int etn = 1; etn <= 40; ++etn)
        many.push_back(Warning("KPSR", etn, swtSevereThunderstormAdvisory, kNow + nws::kHour));
    many.push_back(Warning("PGUM", 14, swtFlashFloodAdvisory, kNow + nws::kHour));
    Publish(many);
    TFrmWarningsList list;
    list.resize(560, 240);
    list.show();
    list.wListViewColumnClick(2); // by ETN, ascending: SVR KPSR 1 .. 13, FFW PGUM 14, SVR KPSR 14 ..
    ASSERT_EQ(list.Rows()[20].cells[2], "20");
    list.SelectIndex(20);
    QScrollBar *scroll = list.wListView->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 5);
    scroll->setValue(3);

    // New warnings with lower numbers come in: the selected warning moves down the list.
    many.insert(many.begin(), Warning("KPSR", 0, swtTornadoAdvisory, kNow + nws::kHour));
    many.push_back(Warning("KTAE", 2, swtSpecialMarineWarning, kNow + nws::kHour));
    Publish(many);
    list.UpdateList();
    const hazards::TListRow *selected = list.SelectedRow();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->cells[0] + " " + selected->cells[1] + " " + selected->cells[2], "SVR KPSR 20");
    EXPECT_EQ(scroll->value(), 3);

    // The selected warning expired: no selection, no other warning selected in its place.
    many.erase(many.begin() + 20);
    Publish(many);
    list.UpdateList();
    EXPECT_EQ(list.SelectedRow(), nullptr);
}

// Full text and zoom of the selected row: a special marine warning, and Guam's east longitudes.
TEST_F(ListWindows, WarningsListShowsTextAndFliesToTheWarning) {
    TFrmWarningsList list;
    list.show();
    list.sSpeedButton1->click(); // no selection: nothing
    list.sSpeedButton2->click();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(flights.empty());
    list.wListViewColumnClick(2); // by ETN: 3, 7, 9 (PGUM), 12, 45, 285 (KLIX marine)
    list.SelectIndex(5);
    list.sSpeedButton1->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "WFUS53 KLIX 031830 / Special Marine Warning Text History");
    EXPECT_EQ(shown[0].second, "####\r\nsecond text\r\nfirst text");
    list.sSpeedButton2->click();
    list.SelectIndex(2);
    list.sSpeedButton2->click();
    ASSERT_EQ(flights.size(), 2u);
    EXPECT_NEAR(flights[0].lon, -90.5, 1e-4);
    EXPECT_NEAR(flights[0].lat, 38.6, 1e-4);
    EXPECT_NEAR(flights[1].lon, 144.775, 1e-4);
    EXPECT_NEAR(flights[1].lat, 13.45, 1e-4);
    EXPECT_FLOAT_EQ(flights[1].zoom, 163.3765f);
}

// The information box of the tornado warning clicked on the map stays while the list flies to that warning
// and goes when it flies to another one.
TEST_F(ListWindows, ZoomToAnotherWarningClosesTheInformationBox) {
    TFrmWarningsList list;
    list.show();
    list.wListViewColumnClick(2); // by ETN: 3, 7, 9, 12, 45 (KLSX tornado), 285
    ASSERT_EQ(list.Rows()[4].cells[2], "45");
    ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
    SelectedWarningInfoText.Generate(PolygonWarnings[0]);
    nws::ReleasePolygonWarnings();
    render::SelectedWarningKey = "TOKLSX45_0";
    list.SelectIndex(4);
    list.sSpeedButton2Click();
    EXPECT_EQ(render::SelectedWarningKey.load(), "TOKLSX45_0");
    EXPECT_NE(SelectedWarningInfoText.GetText(), "");
    list.SelectIndex(5);
    list.sSpeedButton2Click();
    EXPECT_EQ(flights.size(), 2u);
    EXPECT_EQ(render::SelectedWarningKey.load(), "");
    EXPECT_EQ(SelectedWarningInfoText.GetText(), "");
}

// A dust storm and a flood warning of one office with one event number: two rows, each under its own
// name, the flood warning in force until further notice; its text window is titled with its name.
TEST_F(ListWindows, OtherPhenomenaListedUnderTheirOwnNames) {
    TNWSPolygonWarning dust = Warning("KPSR", 1, swtUnlistedPhenomenon, kNow + nws::kHour);
    dust.phenomenon = "DS";
    dust.significance = "W";
    TNWSPolygonWarning flood = Warning("KPSR", 1, swtUnlistedPhenomenon, nws::kUntilFurtherNotice);
    flood.phenomenon = "FL";
    flood.significance = "W";
    Publish({dust, flood});
    TFrmWarningsList list;
    list.show();
    list.wListViewColumnClick(4); // by expiry: the dust storm first
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(Column(list, 0), (Cells{"Dust Storm Warning", "Flood Warning"}));
    EXPECT_NE(list.Rows()[0].cells[4].find(LocalTimeZoneAbbrev()), std::string::npos);
    EXPECT_EQ(list.Rows()[1].cells[4], "Until further notice");
    list.SelectIndex(1);
    list.sSpeedButton1->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "WFUS53 KPSR 031830 / Flood Warning Text History");
}

// Indianapolis' product of eight river flood warnings, listed on the afternoon of 7 December 2014: a row
// each, issued on the 5th, all but the warning begun at 16:36 saying when they begin; the type column
// shows the whole name. A watch county notification in the same hour is no row.
TEST_F(ListWindows, EveryEventIsARowIssuedWithItsProductAndWarningsNotBegunSaySo) {
    TNWSTextAdvisoryFile file;
    file.Tokens = nws::ParseWarningFileText("\x01" + nwstest::ReadTestData("warnings/pyiem-FLSIND_0.txt") + "\x03\x01" +
                                            nwstest::ReadTestData("warnings/pyiem-WCNMPX.txt") + "\x03");
    ASSERT_EQ(file.Tokens.size(), 2u);
    const TDateTime now = EncodeDateTime(2014, 12, 7, 17, 0);
    nws::WarningServices().nowUTC = [now] { return now; };
    Publish(nws::BuildWarningEvents({&file}, nullptr));
    TFrmWarningsList list;
    list.show();
    list.wListViewColumnClick(2); // by ETN
    ASSERT_EQ(list.Rows().size(), 8u);
    const std::string issued = hazards::ListTimeText(hazards::ListLocalTime(EncodeDateTime(2014, 12, 5, 16, 54)));
    for (size_t i = 0; i < 8; ++i) {
        const hazards::TListRow &row = list.Rows()[i];
        SCOPED_TRACE(row.cells[2]);
        EXPECT_EQ(row.cells[0], "Flood Warning");
        EXPECT_EQ(row.cells[2], std::to_string(212 + i));
        EXPECT_EQ(row.cells[3].rfind(issued, 0), 0u) << row.cells[3];
        const bool begun = row.number == 218;
        EXPECT_EQ(row.cells[3].find(", begins ") != std::string::npos, !begun) << row.cells[3];
    }
    EXPECT_EQ(list.Rows()[0].cells[3],
              issued + ", begins " + hazards::ListTimeText(hazards::ListLocalTime(EncodeDateTime(2014, 12, 9, 6, 0))));
    EXPECT_GE(list.wListView->columnWidth(0), list.wListView->fontMetrics().horizontalAdvance("Flood Warning"));
    // The window is wide enough for every column, "Expires" too.
    QHeaderView *header = list.wListView->header();
    EXPECT_LE(header->sectionViewportPosition(4) + header->sectionSize(4), list.wListView->viewport()->width());
    testsupport::GrabWidget(list, "warnings_list_flood");
}

// A warning the map draws offers the flight to it; one it does not draw (no polygon, as a winter storm
// warning by zones, or a phenomenon without a colour of its own, as a gale warning) says so on its row and
// offers none.
TEST_F(ListWindows, WarningsNotOnTheMapSaySoAndOfferNoFlight) {
    TNWSPolygonWarning dust = Warning("KPSR", 1, swtUnlistedPhenomenon, kNow + nws::kHour);
    dust.phenomenon = "DS";
    dust.significance = "W";
    TNWSPolygonWarning winter = Warning("KDMX", 2, swtUnlistedPhenomenon, kNow + nws::kHour, {});
    winter.phenomenon = "WS";
    winter.significance = "W";
    TNWSPolygonWarning gale = Warning("KLWX", 3, swtUnlistedPhenomenon, kNow + nws::kHour);
    gale.phenomenon = "GL";
    gale.significance = "W";
    Publish({dust, winter, gale});
    TFrmWarningsList list;
    list.show();
    list.wListViewColumnClick(2); // by ETN
    EXPECT_EQ(Column(list, 0),
              (Cells{"Dust Storm Warning", "Winter Storm Warning (not on map)", "Gale Warning (not on map)"}));
    for (int row = 0; row < 3; ++row) {
        list.SelectIndex(row);
        EXPECT_EQ(list.sSpeedButton2->isEnabled(), row == 0) << row;
        list.sSpeedButton2Click();
    }
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_NEAR(flights[0].lon, -90.5, 1e-4);
}

TEST_F(ListWindows, TextHistoryTitleAndOrder) {
    TNWSPolygonWarning w = Warning("KLSX", 45, swtTornadoAdvisory, kNow);
    w.fullText = {"\r\nonly"};
    EXPECT_EQ(hazards::WarningTextHistoryCaption(w), "WFUS53 KLSX 031830 / Tornado Warning Text");
    EXPECT_EQ(hazards::WarningTextHistory(w, true), "only");
    w.fullText = {"a", "b", "c"};
    EXPECT_EQ(hazards::WarningTextHistoryCaption(w), "WFUS53 KLSX 031830 / Tornado Warning Text History");
    EXPECT_EQ(hazards::WarningTextHistory(w, true), "c\r\nb\r\na");
    EXPECT_EQ(hazards::WarningTextHistory(w, false), "a\r\nb\r\nc");
    w.fullText.clear();
    ShowWarningTextHistory(w);
    EXPECT_TRUE(shown.empty());
}

// The watch file as it comes, lines ending in CR CR LF: products of watch 205 (a county notice written
// for it, SEL5), 575 (SAW5) and 169 (SEL9), and probabilities of watch 159 labelled with digit 5.
std::string WatchFile() {
    std::string file = watchtest::CountyNotification(
        "011802", "SEVERE THUNDERSTORM WATCH OUTLINE UPDATE FOR WS 205", "205 PM EDT TUE MAY 1 2007",
        {{"INC001-020000-\n", "/O.NEW.KWNS.SV.A.0205.070501T1805Z-070502T0000Z/\n"}});
    file = nwstest::Replaced(file, "WOU3  ", "WOU5  ");
    file += watchtest::FixtureProduct("SAW-cancelled.txt");
    file += watchtest::FixtureProduct("SEL9.txt");
    file += nwstest::Replaced(watchtest::FixtureProduct("WWP9.txt"), "WWP9", "WWP5");
    file += watchtest::FixtureProduct("SEL5_2007.txt");
    return nwstest::Replaced(file, "\n", "\r\r\n");
}

// The products of one watch by its whole number: watches 205 and 575 both end in 5, as do the
// probabilities of watch 159 labelled WWP5; each watch's text holds its own products only.
TEST_F(ListWindows, WatchTextOfAWatchNumberInProductOrder) {
    ShowWatchText("205");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, "") << "no watch file";
    std::filesystem::create_directories(DataFolder + "Text");
    watchtest::WriteFile(nws::WatchTextFile(), WatchFile());
    ShowWatchText("205");
    ShowWatchText("575");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].first, "SPC Watch #205 Text");
    const std::string &text = shown[1].second;
    const size_t wou = text.find("WOU5"), sel = text.find("SEL5");
    ASSERT_NE(wou, std::string::npos);
    ASSERT_NE(sel, std::string::npos);
    EXPECT_LT(wou, sel);
    for (const char *other : {"SEL9", "WW 575", "WT 0159"})
        EXPECT_EQ(text.find(other), std::string::npos) << other;
    EXPECT_EQ(text.find('\x03'), std::string::npos);
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_EQ(text.find("\r\r"), std::string::npos) << "one line end per line";
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
        ASSERT_EQ(text[at - 1], '\r') << at;
    EXPECT_NE(shown[2].second.find("WW 575 SEVERE TSTM CANCELLED"), std::string::npos);
    EXPECT_EQ(shown[2].second.find("SEL5"), std::string::npos);
}

// Every real outline (SAW) ends "SEE WOUS64 KWNS FOR WOU3.", every public watch (SEL) and probability
// product (WWP) names its county notification: each product is shown once, as what its identifier
// line says it is. Watch 153's outline with its county notification; watch 169's public watch.
TEST_F(ListWindows, WatchTextShowsEachProductOnce) {
    std::filesystem::create_directories(DataFolder + "Text");
    std::string file = watchtest::CountyNotification(
        "210915", "SEVERE THUNDERSTORM WATCH OUTLINE UPDATE FOR WS 153", "415 AM CDT THU APR 21 2022",
        {{"OKC025-211700-\n", "/O.NEW.KWNS.SV.A.0153.220421T0915Z-220421T1700Z/\n"}});
    file += watchtest::FixtureProduct("SAW-replaces.txt");
    file += watchtest::FixtureProduct("SEL9.txt");
    watchtest::WriteFile(nws::WatchTextFile(), file);
    const auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    };
    struct TCase {
        const char *watch, *product, *identifier;
    } cases[] = {{"153", "SPC AWW 210917", "SAW3"},
                 {"153", "OUTLINE UPDATE FOR WS 153", "WOU3"},
                 {"169", "Severe Thunderstorm Watch Number 169", "SEL9"}};
    for (const TCase &c : cases) {
        const std::string text = GetWatchText(c.watch);
        EXPECT_EQ(count(text, c.product), 1u) << c.watch << " " << c.product << "\n" << text;
        EXPECT_EQ(count(text, std::string("\r\n") + c.identifier + "  \r\n"), 1u) << c.identifier;
    }
}

// Real warning text ends its lines in CR CR LF: the history shows each line end once.
TEST_F(ListWindows, TextHistoryOfRealTextShowsEachLineEndOnce) {
    TNWSTextAdvisoryFile file;
    file.Tokens = nws::ParseWarningFileText(nwstest::ReadFixture("scwx/warnings_20210606_15.txt"));
    const std::vector<TNWSPolygonWarning> events = nws::BuildWarningEvents({&file}, nullptr);
    ASSERT_FALSE(events.empty());
    const std::string history = hazards::WarningTextHistory(events[0], true);
    EXPECT_NE(history.find("\r\n"), std::string::npos);
    EXPECT_EQ(history.find("\r\r"), std::string::npos);
}

// Flash flood rows: black on the bright green, as yellow and light rows are.
TEST_F(ListWindows, FlashFloodRowsReadBlackOnGreen) {
    Publish({Warning("PGUM", 14, swtFlashFloodAdvisory, kNow + nws::kHour),
             Warning("KPSR", 43, swtSevereThunderstormAdvisory, kNow + nws::kHour)});
    TFrmWarningsList list;
    list.show();
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(list.Rows()[0].cells[0], "FFW");
    EXPECT_EQ(list.Rows()[0].background, QColor(0, 255, 0));
    EXPECT_EQ(list.Rows()[0].text, QColor(Qt::black));
    EXPECT_EQ(list.Rows()[1].text, QColor(Qt::white)) << "severe thunderstorm: white on red";
}

TNWSSevereWatch Watch(int id, bool tor, bool avBox) {
    TNWSSevereWatch w;
    w.id = static_cast<int16_t>(id);
    w.TOR = tor;
    w.polyStates.resize(1);
    w.polyStates[0].tStart = kNow - nws::kHour;
    w.polyStates[0].tEnd = kNow + 3 * nws::kHour;
    w.AvBox = {TD3DXVECTOR2{-98, 34}, TD3DXVECTOR2{-96, 34}, TD3DXVECTOR2{-96, 36}, TD3DXVECTOR2{-98, 36}};
    w.AvBoxDefined = avBox;
    return w;
}

// A watch style the user changed colours the list's rows as it colours the map.
TEST_F(ListWindows, WatchRowsTakeTheColourOfTheirMapStyle) {
    {
        nws::TWatchesLock lock(2000);
        ASSERT_TRUE(lock.Held());
        SevereWatches = {Watch(160, true, false)};
        SevereWatches[0].PDS = true;
    }
    TVectorLineStyle &style = MapObjectLineStyles.emplace_back();
    style.Name = "TORPDSWatch";
    TVectorLineStyleLevel &level = style.Levels.emplace_back();
    level.InteriorLine = true;
    level.InteriorLineEffect.Color = TVector4(0, 0, 128, 255) / 255.0f;
    TFrmWatchesList list;
    list.show();
    MapObjectLineStyles.pop_back();
    ASSERT_EQ(list.Rows().size(), 1u);
    EXPECT_EQ(list.Rows()[0].background, QColor(0, 0, 128));
    EXPECT_EQ(list.Rows()[0].text, QColor(Qt::white));
    list.UpdateList();
    EXPECT_EQ(list.Rows()[0].background, QColor(255, 0, 255)) << "without it, the default style";
}

// A watch known from its county notification alone has no aviation outline: the flight goes to its
// drawn counties, those of the state in force at the map time.
TEST_F(ListWindows, ZoomToAWatchOfCountiesOnly) {
    {
        nws::TWatchesLock lock(2000);
        ASSERT_TRUE(lock.Held());
        SevereWatches = {Watch(705, true, false)};
    }
    const TDateTime savedMapTime = MapTime.load();
    const bool savedOn = ProductsStatus.SVRWatchesOn;
    MapTime = kNow;
    ProductsStatus.SVRWatchesOn = true;
    hazards::WatchObjectPair.Reset();
    const auto outline = [](const char *id, TDateTime from, TDateTime to, std::vector<glm::vec2> ring) {
        TMapVectorObject o;
        o.dStr = id;
        o.tStart = from;
        o.tEnd = to;
        o.area = {std::move(ring)};
        return o;
    };
    // New Castle, DE and Cecil, MD until 18:30; New Castle alone after.
    hazards::WatchObjectPair.Sets[0].push_back(outline("CW705_0", kNow - nws::kHour, kNow - 0.5 * nws::kHour,
                                                       {{-76.2f, 39.4f}, {-75.4f, 39.4f}, {-75.4f, 39.8f}}));
    hazards::WatchObjectPair.Sets[0].push_back(outline("CW705_1", kNow - 0.5 * nws::kHour, kNow + nws::kHour,
                                                       {{-75.8f, 39.4f}, {-75.4f, 39.4f}, {-75.6f, 39.8f}}));
    hazards::WatchObjectPair.Rendered = &hazards::WatchObjectPair.Sets[0];
    TFrmWatchesList list;
    list.show();
    list.SelectIndex(0);
    list.sSpeedButton2Click();
    hazards::WatchObjectPair.Reset();
    MapTime = savedMapTime;
    ProductsStatus.SVRWatchesOn = savedOn;
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_FLOAT_EQ(flights[0].lon, -75.6f);
    EXPECT_FLOAT_EQ(flights[0].lat, 39.6f);
}

TEST_F(ListWindows, WatchesListFromTheWatchListButton) {
    {
        nws::TWatchesLock lock(2000);
        ASSERT_TRUE(lock.Held());
        SevereWatches = {Watch(160, true, true), Watch(205, false, false), Watch(159, true, false)};
        TNWSSevereWatch old = Watch(150, false, true);
        old.polyStates[0].tEnd = kNow - nws::kMinute;
        SevereWatches.push_back(old);
    }
    TFrmWatchesList &list = *FrmWatchesList();
    list.show();
    EXPECT_EQ(list.windowTitle(), "Severe Watches List");
    EXPECT_EQ(Column(list, 0), (Cells{"SVR", "TOR", "TOR"}));
    // The colours the map draws the watches in: without styles of its own, the data folder's defaults.
    EXPECT_EQ(list.Rows()[1].background, QColor(255, 255, 0));
    EXPECT_EQ(list.Rows()[1].text, QColor(Qt::black));
    EXPECT_EQ(list.Rows()[0].background, QColor(219, 112, 147));
    // Without an aviation outline: no flight; with one: its corners' mean.
    list.SelectIndex(0);
    list.sSpeedButton2Click();
    EXPECT_TRUE(flights.empty());
    list.wListViewColumnClick(1);
    EXPECT_EQ(Column(list, 1), (Cells{"159", "160", "205"}));
    list.SelectIndex(0);
    list.sSpeedButton2Click();
    EXPECT_TRUE(flights.empty());
    list.SelectIndex(1);
    list.sSpeedButton2Click();
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_FLOAT_EQ(flights[0].lon, -97);
    EXPECT_FLOAT_EQ(flights[0].lat, 35);
    EXPECT_FLOAT_EQ(flights[0].zoom, 163.44853f);
    // No watch file: the full text is empty.
    list.sSpeedButton1Click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "SPC Watch #160 Text");
    EXPECT_EQ(shown[0].second, "");
    testsupport::GrabWidget(list, "watches_list");
    delete &list;
}

} // namespace
