// NWS alerts by forecast zone: the alert type lines, the feed entries' zone codes (with the county
// table for county-only alerts), the built-in county-to-zone table, the loader against a loopback
// alert host on a fake clock, and the hand-over of the alert list and the derived styles to readers
// on other threads.
#include "hazards/nws_products_advisories.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

// One alert as the test feeds carry it, each field being the text put between its tags. Several
// county or zone codes go into one string, parted by spaces.
struct TFeedEntry {
    std::string id, event, effective, expires, fips, ugc;
};

// Joins the fields in as they are, without XML escaping, so they must hold no "&" or "<". An empty
// vector still gives a well-formed feed, one without entries.
std::string Feed(const std::vector<TFeedEntry> &entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" "
                      "xmlns:cap=\"urn:oasis:names:tc:emergency:cap:1.2\">\n<title>Current Watches, Warnings and "
                      "Advisories</title>\n";
    for (const TFeedEntry &e : entries) {
        xml += "<entry>\n<id>" + e.id + "</id>\n<title>" + e.event + "</title>\n";
        // An empty event leaves the element out instead of writing an empty one; the test of an
        // entry without an event relies on this.
        if (!e.event.empty())
            xml += "<cap:event>" + e.event + "</cap:event>\n";
        xml += "<cap:effective>" + e.effective + "</cap:effective>\n<cap:expires>" + e.expires +
               "</cap:expires>\n<cap:geocode>\n<valueName>FIPS6</valueName>\n<value>" + e.fips +
               "</value>\n<valueName>UGC</valueName>\n<value>" + e.ugc + "</value>\n</cap:geocode>\n</entry>\n";
    }
    return xml + "</feed>\n";
}

// The tests use the positions in this table as type numbers: Wind 0, Small Craft 1, Gale 2, Winter
// Storm 3. Gale Warning is hidden and must still be found by name, and the alpha of 128 is what
// the style test looks for in the fill.
const std::string kTypes = "Wind Advisory|1|210,180,140,255|\r\nSmall Craft Advisory|1|216,191,216,255|\r\n"
                           "Gale Warning|0|221,160,221,255|\r\nWinter Storm Warning|1|255,105,180,128|\r\n";

// The alert code works on globals, so the fixture copies the ones it changes while it is
// constructed, before SetUp touches them, and puts them back in TearDown. Each test starts from
// the four types of kTypes; a test that writes another type file has to call LoadNWSAdvisoryTypes
// again.
class NWSAdvisories : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    const bool savedOn = ProductsStatus.NWSAdvisoriesOn;
    const std::string savedHost = Configuration.serviceHosts.NWSAlerts.load();
    core::TProductHooks savedHooks = core::ProductHooks;

    void SetUp() override {
        fs::create_directories(data.Data() / "Text");
        gistest::WriteText(data.Data() / "NWSAdvisories.dat", kTypes);
        LoadNWSAdvisoryTypes();
    }
    void TearDown() override {
        // The loader goes before the things it works with are put back: in the loader tests the
        // UpdateCounties hook counts into the fixture object, and the host is a server that ends
        // with it.
        nws::FreeNWSAdvisoryLoader();
        // An empty list and not a null pointer, because readers use the loaded pointer without
        // testing it.
        ActiveNWSAdvisories.store(std::make_shared<const TNWSAdvisoryList>());
        ProductsStatus.NWSAdvisoriesOn = savedOn;
        Configuration.serviceHosts.NWSAlerts = savedHost;
        core::ProductHooks = savedHooks;
        std::unique_lock lock(NWSAdvisoryTypesLock());
        NWSAdvisoryTypes.clear();
    }
};

// The written line is the normal form of the record and need not equal the line read: "Frost
// Advisory|yes|100,149,237|" has only three colour numbers and comes back as "Frost
// Advisory|1|0,0,0,0|". Spaces around the style name are dropped.
TEST(NWSAdvisoryRecord, LinesReadAndWriteBack) {
    struct TCase {
        std::string line;
        std::string name;
        bool visible;
        uint8_t r, g, b, a;
        std::string custom, written;
    };
    const TCase cases[] = {
        {"Wind Advisory|0|210,180,140,255|", "Wind Advisory", false, 210, 180, 140, 255, "",
         "Wind Advisory|0|210,180,140,255|"},
        {"Flood Watch|1|46,139,87,128| MyStyle ", "Flood Watch", true, 46, 139, 87, 128, "MyStyle",
         "Flood Watch|1|46,139,87,128|MyStyle"},
        // Fewer than four numbers: transparent black; a part that is no number: opaque white.
        {"Frost Advisory|yes|100,149,237|", "Frost Advisory", true, 0, 0, 0, 0, "", "Frost Advisory|1|0,0,0,0|"},
        {"Gale Watch|1|a,b,c,d|", "Gale Watch", true, 255, 255, 255, 255, "", "Gale Watch|1|255,255,255,255|"},
        // Only a second field of exactly "0" hides the type, an empty one too shows it.
        {"Storm Watch|", "Storm Watch", true, 0, 0, 0, 0, "", "Storm Watch|1|0,0,0,0|"},
    };
    for (const TCase &c : cases) {
        // A new record for each line, so a field the parser fails to set cannot pass with the
        // value of the case before.
        TNWSAdvisoryRecord r;
        r.FromString(c.line);
        EXPECT_EQ(r.Name, c.name) << c.line;
        EXPECT_EQ(r.Visible, c.visible) << c.line;
        // The channels are widened to int, which compares all four at once and prints them as
        // numbers, not characters, when they differ.
        EXPECT_EQ(std::vector<int>({r.Color.Red, r.Color.Green, r.Color.Blue, r.Color.Alpha}),
                  std::vector<int>({c.r, c.g, c.b, c.a}))
            << c.line;
        EXPECT_EQ(r.CustomStyle, c.custom) << c.line;
        EXPECT_EQ(r.ToString(), c.written) << c.line;
    }
}

// The input mixes a byte order mark, LF and CRLF ends and a line without "|". Only the two lines
// with separators become records, and saving writes them with CRLF throughout and without the
// mark.
TEST_F(NWSAdvisories, TypeFileReadAndSavedAsCRLF) {
    gistest::WriteText(data.Data() / "NWSAdvisories.dat",
                       "\xEF\xBB\xBFWind Advisory|0|210,180,140,255|\nno separator here\r\nGale Warning|1|1,2,3,4|\n");
    LoadNWSAdvisoryTypes();
    ASSERT_EQ(NWSAdvisoryTypes.size(), 2u);
    // This holds only if the three bytes of the byte order mark were taken off; they would
    // otherwise be the start of the first name.
    EXPECT_EQ(NWSAdvisoryTypes[0].Name, "Wind Advisory");
    SaveNWSAdvisoryTypes();
    EXPECT_EQ(gistest::ReadText(data.Data() / "NWSAdvisories.dat"),
              "Wind Advisory|0|210,180,140,255|\r\nGale Warning|1|1,2,3,4|\r\n");
}

TEST_F(NWSAdvisories, SmallCraftVariantsAreOneType) {
    EXPECT_EQ(FindNWSAdvisoryType("Small Craft Advisory for Hazardous Seas"), 1);
    EXPECT_EQ(FindNWSAdvisoryType("Small Craft Advisory for Winds"), 1);
    EXPECT_EQ(FindNWSAdvisoryType("Small Craft Advisory"), 1);
    EXPECT_EQ(FindNWSAdvisoryType("Gale Warning"), 2);
    EXPECT_EQ(FindNWSAdvisoryType("gale warning"), NWSAdvisoryTypeNone) << "case counts";
    EXPECT_EQ(FindNWSAdvisoryType("Tsunami Warning"), NWSAdvisoryTypeNone);
}

// Four entries take the reader through its cases: zones given, an unreadable time, a county code
// only, and no event at all. "MOZ061" becomes "MO061": the Z in the middle is dropped, which gives
// the five-character form of the county table.
TEST_F(NWSAdvisories, FeedEntriesGiveTheirZones) {
    TNWSAdvisoryList list;
    ASSERT_TRUE(nws::ReadNWSAdvisoryFeed(
        Feed({{"https://alerts.example/cap?x=A", "Wind Advisory", "2024-03-05T10:00:00-06:00",
               "2024-03-05T18:00:00-06:00", "029071 029099", "MOZ061 MOZ062"},
              {"https://alerts.example/cap?x=B", "Small Craft Advisory for Hazardous Seas", "2024-03-05T16:00:00Z",
               "not a time", "073630 057570", "AMZ630 PZZ570"},
              {"https://alerts.example/cap?x=C", "Winter Storm Warning", "", "", "02907X 029071", "MOC071"},
              {"https://alerts.example/cap?x=D", "", "", "", "", "MOZ001"}}),
        list));
    ASSERT_EQ(list.size(), 4u);
    // The list holds local times counted in days, so the expected UTC values are moved by the
    // machine's own offset and the test passes in any time zone. 10:00 at -06:00 is 16:00 UTC, and
    // 18:00 at -06:00 is midnight of the next day. The tolerance of 1e-6 days is about 0.09
    // seconds.
    const double offset = LocalUTCOffsetHours() / 24.0;
    EXPECT_EQ(list[0].advType, 0);
    EXPECT_EQ(list[0].cUGC, (std::vector<std::string>{"MO061", "MO062"})) << "zones as given, no table lookup";
    EXPECT_EQ(list[0].cFIPS, (std::vector<int32_t>{29071, 29099}));
    EXPECT_NEAR(list[0].effective, core::EncodeDateTime(2024, 3, 5, 16) + offset, 1e-6);
    EXPECT_NEAR(list[0].expires, core::EncodeDateTime(2024, 3, 6, 0) + offset, 1e-6);
    EXPECT_EQ(list[1].advType, 1);
    EXPECT_EQ(list[1].advTypeString, "Small Craft Advisory for Hazardous Seas");
    EXPECT_EQ(list[1].cUGC, (std::vector<std::string>{"AM630", "PZ570"}));
    EXPECT_EQ(list[1].expires, 0) << "an unreadable time is 0";
    EXPECT_NEAR(list[1].effective, core::EncodeDateTime(2024, 3, 5, 16) + offset, 1e-6);
    // A county code that is no number is left out; the county-only alert takes its zones from the table.
    EXPECT_EQ(list[2].cFIPS, (std::vector<int32_t>{29071}));
    EXPECT_EQ(list[2].cUGC, nws::ZonesOfCounty(29071));
    // The comparison with ZonesOfCounty would also hold if both sides were empty; the literal
    // rules that out.
    EXPECT_EQ(list[2].cUGC, (std::vector<std::string>{"MO062"}));
    EXPECT_EQ(list[3].advType, 0) << "an entry without an event keeps the zero type";
    EXPECT_EQ(list[2].link, "https://alerts.example/cap?x=C");

    // Text that is not well-formed XML makes the reader return false, which differs from a valid
    // feed without alerts, and leaves the list empty.
    TNWSAdvisoryList none;
    EXPECT_FALSE(nws::ReadNWSAdvisoryFeed("<html><body>Service Unavailable", none));
    EXPECT_TRUE(none.empty());
}

// The geocode of a feed entry is read by its value names, whatever their order and however its codes
// are spread over the pairs: the real entry of Pendleton's statement as the first alert service wrote
// it (FIPS6, then UGC, the codes of each kind in one value), its pairs the other way round, and as the
// alert service of api.weather.gov writes them: SAME before UGC, one pair per code.
TEST_F(NWSAdvisories, GeocodesAreReadByTheirValueNames) {
    const std::string feed =
        testsupport::Slurp(std::string(VIZ4_SOURCE_DIR) + "/tests/hazards/data/nws-alerts/orz006-20170303.atom");
    const std::string written = "<valueName>FIPS6</valueName>\n<value>041059 041061 041063</value>\n"
                                "<valueName>UGC</valueName>\n<value>ORZ049 ORZ050 ORZ502</value>";
    // Guards the replacement below: if the fixture's text changed, find would give npos and
    // std::string::replace would throw.
    ASSERT_NE(feed.find(written), std::string::npos);
    // Six pairs, each name repeated three times, so a reader that kept only the last value of a
    // name would lose two codes of each kind.
    std::string perCode;
    for (const char *same : {"041059", "041061", "041063"})
        perCode += std::string("<valueName>SAME</valueName>\n<value>") + same + "</value>\n";
    for (const char *ugc : {"ORZ049", "ORZ050", "ORZ502"})
        perCode += std::string("<valueName>UGC</valueName>\n<value>") + ugc + "</value>\n";
    const std::string geocodes[] = {
        written,
        "<valueName>UGC</valueName>\n<value>ORZ049 ORZ050 ORZ502</value>\n"
        "<valueName>FIPS6</valueName>\n<value>041059 041061 041063</value>",
        perCode,
    };
    for (const std::string &geocode : geocodes) {
        // Each form is put into a fresh copy, as the replacement removes the text that the next
        // round has to find.
        std::string text = feed;
        text.replace(text.find(written), written.size(), geocode);
        TNWSAdvisoryList list;
        ASSERT_TRUE(nws::ReadNWSAdvisoryFeed(text, list));
        ASSERT_EQ(list.size(), 1u);
        // All three forms must give the same codes in the same order. The county codes are
        // numbers, so "041059" loses its leading zero.
        EXPECT_EQ(list[0].cUGC, (std::vector<std::string>{"OR049", "OR050", "OR502"})) << geocode;
        EXPECT_EQ(list[0].cFIPS, (std::vector<int32_t>{41059, 41061, 41063})) << geocode;
        EXPECT_EQ(list[0].areaDesc, "Grande Ronde Valley; Northern Blue Mountains of Oregon; Wallowa County");
    }
}

// The rows are ordered by county, and a county with several zones has several rows: 1003 has
// three. The order check therefore allows equal neighbours.
TEST(FIPSForecastZoneTable, SortedCodesAndNamedRows) {
    // Also makes sure the table is not empty before its last row is read at the end, where the
    // unsigned count minus one would wrap.
    ASSERT_GT(FIPSForecastZoneTableCount, 3000u);
    std::set<int32_t> counties;
    for (size_t i = 0; i < FIPSForecastZoneTableCount; ++i) {
        const TFIPSForecastZoneCorrelation &r = FIPSForecastZoneTable[i];
        const std::string ugc = r.UGC;
        ASSERT_EQ(ugc.size(), 5u) << i;
        // The cast to unsigned char is needed because isupper and isdigit are undefined for
        // negative char values. The size was asserted first, so the two letters can be indexed.
        EXPECT_TRUE(
            std::isupper(static_cast<unsigned char>(ugc[0])) && std::isupper(static_cast<unsigned char>(ugc[1])) &&
            std::all_of(ugc.begin() + 2, ugc.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            << ugc;
        if (i > 0) {
            ASSERT_LE(FIPSForecastZoneTable[i - 1].FIPS, r.FIPS) << i;
        }
        counties.insert(r.FIPS);
    }
    EXPECT_GT(counties.size(), 3100u);
    EXPECT_EQ(nws::ZonesOfCounty(1001), (std::vector<std::string>{"AL041"}));
    EXPECT_EQ(nws::ZonesOfCounty(1003), (std::vector<std::string>{"AL262", "AL264", "AL266"}));
    EXPECT_EQ(nws::ZonesOfCounty(1005), (std::vector<std::string>{"AL050"}));
    EXPECT_EQ(nws::ZonesOfCounty(29071), (std::vector<std::string>{"MO062"}));
    // Two counties can share a zone, so the table cannot be turned round into one county per zone.
    EXPECT_EQ(nws::ZonesOfCounty(78020), (std::vector<std::string>{"VI001"}));
    // 78030 is the table's last row, so this lookup has to stop at the end of the table by itself.
    EXPECT_EQ(nws::ZonesOfCounty(78030), (std::vector<std::string>{"VI001"}));
    // An unknown county gives an empty list, not the zones of a neighbouring row.
    EXPECT_TRUE(nws::ZonesOfCounty(99999).empty());
    EXPECT_EQ(FIPSForecastZoneTable[FIPSForecastZoneTableCount - 1].FIPS, 78030);
}

// The loader against a loopback alert host: the land and marine feeds by their query.
class NWSAdvisoryLoader : public NWSAdvisories {
protected:
    testsupport::TFakeClock clock{core::EncodeDateTime(2024, 3, 5, 17, 0)};
    // Atomic because the hook can run on the loader's thread while the test reads the count.
    std::atomic<int> countyUpdates{0};
    // With one land and one marine alert a complete list has two entries, the land one first; the
    // tests below count on both.
    std::string land = Feed({{"x", "Wind Advisory", "", "", "029071", "MOZ061 MOZ062"}});
    std::string marine = Feed({{"y", "Small Craft Advisory for Winds", "", "", "", "AMZ630"}});
    // Guards `land` and `marine`, which the request handler reads while a test replaces them.
    std::mutex feedLock;
    // After the feeds it serves: it stops, and its threads end, before they go.
    testsupport::TLoopbackServer server;

    // The base part goes first, as it loads the types the feeds are matched against. The host,
    // switch and hooks set here are put back by the base TearDown.
    void SetUp() override {
        NWSAdvisories::SetUp();
        clock.Install();
        ProductsStatus.NWSAdvisoriesOn = true;
        Configuration.serviceHosts.NWSAlerts = server.URL("");
        core::ProductHooks.UpdateCounties = [this] { ++countyUpdates; };
        // Both feeds come from one path. A request whose target names the marine region type gets
        // the marine feed, any other the land feed.
        server.Handle("/alerts/active.atom", [this](const testsupport::TLoopbackRequest &req, auto &out) {
            std::lock_guard lock(feedLock);
            out.Send(200, req.Target.find("region_type=marine") != std::string::npos ? marine : land);
        });
    }
    // False means that no loader was started or that it did not finish in the waiting time.
    // Callers can use the new list as soon as this returns true.
    bool StartAndWait() {
        if (!StartNWSAdvisoryLoader())
            return false;
        TNWSAdvisoryLoader *loader = nws::CurrentNWSAdvisoryLoader();
        return testsupport::WaitUntil([loader] { return loader->Finished(); });
    }
};

// The times add up like this: a run at 0 s, a refusal at 180 s, a run at 241 s, one second past
// the four minutes, a refusal ten seconds later, then a forced run. Three runs of two requests
// each make the six requests at the end.
TEST_F(NWSAdvisoryLoader, RunsAtMostEveryFourMinutesUnlessForced) {
    ASSERT_TRUE(StartAndWait());
    const std::shared_ptr<const TNWSAdvisoryList> first = ActiveNWSAdvisories.load();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].cUGC, (std::vector<std::string>{"MO061", "MO062"}));
    EXPECT_EQ((*first)[1].advType, 1);
    EXPECT_EQ(countyUpdates.load(), 1) << "the zone layers follow the new list";
    EXPECT_EQ(server.RequestsTo("/alerts/active.atom").size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(data.Data() / "Text/land_advisories.xml"));
    EXPECT_TRUE(fs::is_regular_file(data.Data() / "Text/marine_advisories.xml"));

    clock.Advance(3 * 60);
    EXPECT_FALSE(StartNWSAdvisoryLoader()) << "two starts within 4 minutes: one loader";
    clock.Advance(61);
    ASSERT_TRUE(StartAndWait());
    clock.Advance(10);
    EXPECT_FALSE(StartNWSAdvisoryLoader());
    ForceNWSAdvisoryReload();
    EXPECT_TRUE(StartAndWait()) << "a forced reload starts once the running loader has finished";
    EXPECT_EQ(server.RequestsTo("/alerts/active.atom").size(), 6u);

    ProductsStatus.NWSAdvisoriesOn = false;
    // The reload is forced first, so the four-minute limit cannot be the cause of the refusal;
    // only the switch is left.
    ForceNWSAdvisoryReload();
    EXPECT_FALSE(StartNWSAdvisoryLoader()) << "nothing while the alerts are off";
}

// LoadNWSAdvisories is called directly here, so its result is there when it returns and no waiting
// is needed. Only the marine feed is broken, which shows that one bad feed of the two holds back
// the whole list.
TEST_F(NWSAdvisoryLoader, AFeedThatIsNoXMLKeepsTheLastList) {
    nws::LoadNWSAdvisories();
    const std::shared_ptr<const TNWSAdvisoryList> good = ActiveNWSAdvisories.load();
    ASSERT_EQ(good->size(), 2u);
    {
        // The lock must end before the load below: the handler takes it too, and the load would
        // wait for an answer the handler could not give.
        std::lock_guard lock(feedLock);
        marine = "<feed><entry><id>cut off";
    }
    nws::LoadNWSAdvisories();
    // Compares the pointers, not the contents: the very same list object must still be in place,
    // so nothing was stored.
    EXPECT_EQ(ActiveNWSAdvisories.load(), good);
    EXPECT_EQ(countyUpdates.load(), 1) << "no rebuild of the zone layers";
    EXPECT_FALSE(NWSAdvisoriesLoading.load());
}

// Readers on other threads (the zone layer thread, the hover, the advisories window) during reloads:
// every list they take is one whole list of a run.
TEST_F(NWSAdvisoryLoader, ReadersNeverSeeAHalfList) {
    // With the one land alert these 60 make a list of 61. Counting from 10 keeps the number at two
    // digits, which gives the codes AMZ610 to AMZ669.
    std::vector<TFeedEntry> many;
    for (int i = 0; i < 60; ++i)
        many.push_back({"z" + std::to_string(i), "Gale Warning", "", "", "", "AMZ6" + std::to_string(10 + i)});
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    // Each round takes the shared pointer once and stays with that list, which keeps it alive
    // while a reload stores another. The sizes allowed are 0 before the first run, 2 for the short
    // marine feed and 61 for the long one.
    auto reader = [&] {
        while (!stop) {
            const std::shared_ptr<const TNWSAdvisoryList> list = ActiveNWSAdvisories.load();
            if (list->size() != 0 && list->size() != 2 && list->size() != 61)
                ++bad;
            for (const TNWSAdvisory &a : *list)
                if (a.cUGC.empty())
                    ++bad;
            if (gis::AdvisoryHooks.ActiveAdvisories)
                (void)gis::AdvisoryHooks.ActiveAdvisories();
            ++reads;
        }
    };
    // The hooks are set before the readers start and cleared after they have joined, because
    // nothing guards the function objects themselves against a change during a call.
    nws::InstallAdvisoryHooks();
    std::thread a(reader), b(reader);
    for (int run = 0; run < 20; ++run) {
        {
            std::lock_guard lock(feedLock);
            // Even runs serve one marine alert and odd runs 60, so the list changes its size with
            // every reload and a mixture would show.
            marine = Feed(run % 2 ? many : std::vector<TFeedEntry>{{"y", "Gale Warning", "", "", "", "AMZ630"}});
        }
        nws::LoadNWSAdvisories();
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
    // Without this the test would pass even if the readers had never run.
    EXPECT_GT(reads.load(), 0);
    gis::AdvisoryHooks = {};
}

// The zone layers keep pointers to the derived styles: a colour change and a longer table leave
// them in place, drawing the new colour.
TEST_F(NWSAdvisories, DerivedStylesStayWhereTheyAre) {
    nws::InstallAdvisoryHooks();
    TVectorLineStyle *line = gis::AdvisoryHooks.AdvisoryLineStyle(0);
    TVectorPolygonStyle *fill = gis::AdvisoryHooks.AdvisoryPolygonStyle(3);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(fill, nullptr);
    ASSERT_EQ(line->Levels.size(), 1u);
    EXPECT_TRUE(line->Levels[0].InteriorLine);
    EXPECT_FLOAT_EQ(line->Levels[0].InteriorLineEffect.Width, 1.8f);
    EXPECT_NEAR(line->Levels[0].InteriorLineEffect.Color.r, 210 / 255.0, 1e-6);
    EXPECT_NEAR(fill->Levels[0].Color.a, 128 / 255.0, 1e-6) << "without a base style the fill keeps the type's alpha";

    {
        // The braces end the lock before UpdateNWSAdvisoryStyles is called, which leaves that
        // function free to take it.
        std::unique_lock lock(NWSAdvisoryTypesLock());
        NWSAdvisoryTypes[0].Color = {10, 20, 30, 255};
    }
    UpdateNWSAdvisoryStyles();
    // A fifth type makes the table longer, which may move its records in memory; the styles handed
    // out before must not move with them.
    gistest::WriteText(data.Data() / "NWSAdvisories.dat", kTypes + "Heat Advisory|1|255,127,80,255|\r\n");
    LoadNWSAdvisoryTypes();
    {
        std::unique_lock lock(NWSAdvisoryTypesLock());
        // Loading the file brought back its own colour for type 0, so the change is made again.
        NWSAdvisoryTypes[0].Color = {10, 20, 30, 255};
    }
    UpdateNWSAdvisoryStyles();
    EXPECT_EQ(gis::AdvisoryHooks.AdvisoryLineStyle(0), line);
    EXPECT_EQ(gis::AdvisoryHooks.AdvisoryPolygonStyle(3), fill);
    // Read through the old pointer, as a zone layer would do. The braces above fill the colour's
    // members in the order they are declared, and the first number is expected as blue: 10 is blue
    // and 20 green.
    EXPECT_NEAR(line->Levels[0].InteriorLineEffect.Color.b, 10 / 255.0, 1e-6);
    EXPECT_NE(gis::AdvisoryHooks.AdvisoryLineStyle(4), nullptr);
    // There are five types, so 5 is one past the last and gives null.
    EXPECT_EQ(gis::AdvisoryHooks.AdvisoryLineStyle(5), nullptr);

    // With the GIS styles "NWSAdvisories" the levels are theirs, in the type's colour.
    TVectorLineStyle &base = GISLineStyles.emplace_back();
    base.Name = "NWSAdvisories";
    // Two levels instead of the single built-in one, to show that every level of the base style is
    // taken over.
    for (float zoom : {0.5f, 4.0f}) {
        TVectorLineStyleLevel &l = base.Levels.emplace_back();
        InitDefaultLineStyleLevel(l);
        l.Zoom = zoom;
        l.InteriorLineEffect.Width = 3;
    }
    TVectorPolygonStyle &baseFill = GISPolygonStyles.emplace_back();
    baseFill.Name = "NWSAdvisories";
    InitDefaultPolygonStyleLevel(baseFill.Levels.emplace_back());
    // A dark grey unlike the type's colour tells the sources apart: red must come out as 1.0 from
    // the type's 255, while the alpha of 0.35 stays that of the base style.
    baseFill.Levels[0].Color = {0.1f, 0.1f, 0.1f, 0.35f};
    UpdateNWSAdvisoryStyles();
    EXPECT_EQ(gis::AdvisoryHooks.AdvisoryLineStyle(0), line);
    ASSERT_EQ(line->Levels.size(), 2u);
    EXPECT_FLOAT_EQ(line->Levels[1].InteriorLineEffect.Width, 3);
    EXPECT_NEAR(line->Levels[1].InteriorLineEffect.Color.g, 20 / 255.0, 1e-6);
    EXPECT_FLOAT_EQ(line->Levels[1].InteriorLineEffect.Color.a, 1);
    EXPECT_NEAR(fill->Levels[0].Color.r, 1.0, 1e-6);
    EXPECT_NEAR(fill->Levels[0].Color.a, 0.35, 1e-6) << "the base style's alpha";
    // The fixture does not restore these lists. A base style left behind would change the width
    // and alpha that the first half of this test expects.
    GISLineStyles.clear();
    GISPolygonStyles.clear();
    gis::AdvisoryHooks = {};
}

} // namespace
