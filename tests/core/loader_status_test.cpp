// The loaders' status lines: one form for every loader, its "since" kept while the same wait goes
// on, and the host's last failure as the download routines noted it against a loopback server.
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

class LoaderStatus : public ::testing::Test {
protected:
    void SetUp() override {
        net::ResetLoaderStatus();
        clock.Install();
    }
    void TearDown() override { net::ResetLoaderStatus(); }
    testsupport::TFakeClock clock{core::EncodeDateTime(2025, 12, 1, 14, 2, 7)};
};

TEST_F(LoaderStatus, AWaitReadsWhatFromWhichHostSinceWhen) {
    const net::TLoaderWait glm{"Lightning", "StaticData", "http://127.0.0.1:9"};
    net::SetLoaderWait("GLM", glm);
    EXPECT_EQ(net::LoaderStatusLine("GLM"),
              "Lightning: nothing received yet from [ServiceHosts] StaticData (http://127.0.0.1:9) since 14:02:07 UTC");
    // The same wait reported again keeps its start; another wait of the loader starts anew.
    clock.Advance(65);
    net::SetLoaderWait("GLM", glm);
    EXPECT_NE(net::LoaderStatusLine("GLM").find("since 14:02:07 UTC"), std::string::npos);
    net::SetLoaderWait("GLM", net::TLoaderWait{"Lightning", "StaticData", "http://127.0.0.1:10"});
    EXPECT_NE(net::LoaderStatusLine("GLM").find("since 14:03:12 UTC"), std::string::npos);

    // A loader with part of its files names the rest; what is missing changes, the wait goes on.
    net::TLoaderWait stp{"STP/SCP", "NOMADS", "http://127.0.0.1:12", "rap.t13z.awp130pgrbf01.grib2.idx (HTTP 404)"};
    net::SetLoaderWait("STP", stp);
    clock.Advance(60);
    stp.Missing = "rap.t12z.awp130pgrbf01.grib2.idx (HTTP 404)";
    net::SetLoaderWait("STP", stp);
    EXPECT_EQ(net::LoaderStatusLine("STP"), "STP/SCP: missing rap.t12z.awp130pgrbf01.grib2.idx (HTTP 404) from "
                                            "[ServiceHosts] NOMADS (http://127.0.0.1:12) since 14:03:12 UTC");
    net::SetLoaderWait("STP", std::nullopt);

    // Every waiting loader has its own line, in the order the waits began; a loader that received its
    // data takes its line away.
    net::SetLoaderWait("METAR", net::TLoaderWait{"METAR observations", "NWSGateway", "http://127.0.0.1:11"});
    std::vector<std::string> lines = net::LoaderStatusLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Lightning: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("METAR observations: ", 0), 0u);
    net::SetLoaderWait("GLM", std::nullopt);
    EXPECT_EQ(net::LoaderStatusLine("GLM"), "");
    EXPECT_EQ(net::LoaderStatusLines().size(), 1u);
}

// A loader showing data of a host says nothing while the host answers. From the first exchange that
// gets no answer or a server error, its line names the host, the error and the age of what it
// shows; a file the host lacks (404) is an answer; the host's next answer takes the line away.
TEST_F(LoaderStatus, AShownLayerIsNamedWhileItsHostFails) {
    const std::string host = "http://127.0.0.1:13";
    net::SetLoaderShown("Radar", net::TLoaderShown{"National radar", "StaticData", host, clock.UTC() - 300.0 / 86400});
    EXPECT_EQ(net::LoaderStatusLine("Radar"), "");
    struct {
        const char *failure;
        int advance;
        const char *line; // "" for none
    } steps[] = {
        {"", 0, ""},
        {"HTTP 404 Not Found", 60, ""},
        {"HTTP 503 Service Unavailable", 60,
         "National radar: [ServiceHosts] StaticData (http://127.0.0.1:13) failing since 14:04:07 UTC (HTTP 503 "
         "Service Unavailable); still showing data of 13:57 UTC, 7 min old"},
        {"Couldn't connect to server", 3600,
         "National radar: [ServiceHosts] StaticData (http://127.0.0.1:13) failing since 14:04:07 UTC (Couldn't "
         "connect to server); still showing data of 13:57 UTC, 1 h 07 min old"},
        {"aborted", 60,
         "National radar: [ServiceHosts] StaticData (http://127.0.0.1:13) failing since 14:04:07 UTC (Couldn't "
         "connect to server); still showing data of 13:57 UTC, 1 h 08 min old"},
        {"", 60, ""},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.failure);
        clock.Advance(step.advance);
        net::NoteExchangeFailure(host + "/bref2/ls", step.failure);
        EXPECT_EQ(net::LoaderStatusLine("Radar"), step.line);
        const std::vector<std::string> lines = net::LoaderStatusLines();
        EXPECT_EQ(lines, *step.line ? std::vector<std::string>{step.line} : std::vector<std::string>{});
    }
    // Another host failing says nothing of this layer; the layer gone, its line goes.
    net::NoteExchangeFailure("http://127.0.0.1:14/x", "HTTP 500 Internal Server Error");
    EXPECT_EQ(net::LoaderStatusLine("Radar"), "");
    net::NoteExchangeFailure(host + "/bref2/ls", "HTTP 502 Bad Gateway");
    EXPECT_NE(net::LoaderStatusLine("Radar"), "");
    net::SetLoaderShown("Radar", std::nullopt);
    EXPECT_TRUE(net::LoaderStatusLines().empty());
}

// Data a day old or older is named by its date, its age in days: a weekly map, an old file a
// host still serves.
TEST_F(LoaderStatus, DataADayOldOrOlderIsNamedByItsDate) {
    const std::string host = "http://127.0.0.1:13";
    const struct {
        double hours;
        const char *shown;
    } cases[] = {
        {23.5, "still showing data of 14:32 UTC, 23 h 30 min old"},
        {49, "still showing data of 2025-11-29 13:02 UTC, 2 days old"},
        {24 * 1800 + 3, "still showing data of 2020-12-27 11:02 UTC, 1800 days old"},
    };
    net::NoteExchangeFailure(host + "/x", "HTTP 503 Service Unavailable");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hours);
        net::SetLoaderShown("Drought",
                            net::TLoaderShown{"Drought monitor", "DroughtMonitor", host, clock.UTC() - c.hours / 24});
        const std::string line = net::LoaderStatusLine("Drought");
        EXPECT_EQ(line.substr(line.find("still showing")), c.shown) << line;
    }
    net::SetLoaderShown("Drought", std::nullopt);
}

TEST_F(LoaderStatus, TheLastErrorIsTheHostsLastFailedExchange) {
    testsupport::TLoopbackServer server;
    server.ServeStatus("/gone.txt", 404);
    server.ServeFile("/here.txt", {.Body = "x"});
    const std::string address = server.URL("");
    net::SetLoaderWait("Marine", net::TLoaderWait{"Marine observations", "NDBC", address});
    EXPECT_EQ(net::LoaderStatusLine("Marine").find("last error"), std::string::npos) << "nothing failed yet";

    clock.Advance(3);
    std::ostringstream sink;
    EXPECT_FALSE(DownloadToStream(server.URL("/gone.txt"), sink));
    EXPECT_NE(
        net::LoaderStatusLine("Marine").find("since 14:02:07 UTC; last error: HTTP 404 Not Found at 14:02:10 UTC"),
        std::string::npos)
        << net::LoaderStatusLine("Marine");
    // A good answer from the host leaves the last failure named; a failure of another host does not
    // reach this line.
    EXPECT_TRUE(DownloadToStream(server.URL("/here.txt"), sink));
    EXPECT_NE(net::LoaderStatusLine("Marine").find("HTTP 404 Not Found"), std::string::npos);

    // A host that refuses the connection: the client's error.
    server.Stop();
    clock.Advance(1);
    EXPECT_FALSE(DownloadToStream(server.URL("/here.txt"), sink));
    const std::string line = net::LoaderStatusLine("Marine");
    EXPECT_NE(line.find("; last error: Couldn't connect to server at 14:02:11 UTC"), std::string::npos) << line;
}

// One host serves many feeds. A feed that keeps failing (503) is named while the host answers for
// its other paths, whether the line names the host or the feed; a file of a series that failed once,
// followed by the next file answering, is no outage; the feed's own answer ends its line.
TEST_F(LoaderStatus, AFeedFailingBesideAnsweringPathsOfItsHostIsNamed) {
    testsupport::TLoopbackServer server;
    const std::string feed = "/earthquakes/feed/v1.0/summary/all_day.csv";
    server.ServeStatus(feed, 503);
    server.ServeFile("/bref2/ls", {.Body = "listing"});
    server.ServeStatus("/level2/KTLX/KTLX20251201_140000_V06", 503);
    server.ServeFile("/level2/KTLX/KTLX20251201_140500_V06", {.Body = "volume"});
    const std::string host = server.URL("");
    const TDateTime shownTime = clock.UTC() - 240.0 / 86400;
    net::SetLoaderShown("Quakes", net::TLoaderShown{"Earthquakes", "Earthquakes", host, shownTime});
    net::SetLoaderShown("QuakeFeed", net::TLoaderShown{"Earthquakes", "Earthquakes", server.URL(feed), shownTime});
    net::SetLoaderShown("Level2", net::TLoaderShown{"Level 2 radar KTLX", "NEXRADLevel2", host, shownTime});
    std::ostringstream sink;
    const auto ask = [&](const std::string &path) { DownloadToStream(server.URL(path), sink); };

    // The feed's loader asks every two minutes; the host answers for the radar's listing meanwhile.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ask(feed);
        ask("/bref2/ls");
        EXPECT_NE(net::LoaderStatusLine("QuakeFeed").find("failing since 14:02:07 UTC (HTTP 503"), std::string::npos)
            << net::LoaderStatusLine("QuakeFeed");
        if (round > 0) {
            EXPECT_NE(net::LoaderStatusLine("Quakes").find("failing since 14:02:07 UTC (HTTP 503"), std::string::npos)
                << net::LoaderStatusLine("Quakes");
        }
        clock.Advance(120);
        ask("/bref2/ls");
    }
    // A volume that failed once, then the next volume of the radar's folder answering: the radar's
    // host is not failing for the radar.
    ask("/level2/KTLX/KTLX20251201_140000_V06");
    ask("/level2/KTLX/KTLX20251201_140500_V06");
    net::SetLoaderShown("Level2",
                        net::TLoaderShown{"Level 2 radar KTLX", "NEXRADLevel2", server.URL("/level2/KTLX"), shownTime});
    EXPECT_EQ(net::LoaderStatusLine("Level2"), "");

    // The feed answers: both of its lines go.
    server.ServeFile(feed, {.Body = "time,latitude\n"});
    ask(feed);
    EXPECT_EQ(net::LoaderStatusLine("QuakeFeed"), "");
    EXPECT_EQ(net::LoaderStatusLine("Quakes"), "");
}

// Two layers with their own feeds on one host: a feed that keeps failing (503) names its own layer
// alone while the other feed answers; a host that refuses every connection names both, whichever
// feed met the refusal; the host answering again takes both lines away.
TEST_F(LoaderStatus, AFeedsServerErrorNamesItsLayerAloneAndAHostDownNamesEveryLayer) {
    testsupport::TLoopbackServer server;
    const std::string buoys = "/data/latest_obs/latest_obs.txt", quakes = "/earthquakes/feed/v1.0/summary/all_day.csv";
    server.ServeFile(buoys, {.Body = "#STN LAT LON\n"});
    server.ServeStatus(quakes, 503);
    const TDateTime shownTime = clock.UTC() - 240.0 / 86400;
    net::SetLoaderShown("Marine", net::TLoaderShown{"Marine observations", "NDBC", server.URL("/data"), shownTime});
    net::SetLoaderShown("Quakes", net::TLoaderShown{"Earthquakes", "Earthquakes", server.URL(quakes), shownTime});
    std::ostringstream sink;
    const auto ask = [&](const std::string &path) { DownloadToStream(server.URL(path), sink); };
    const auto named = [] {
        std::vector<std::string> what;
        for (const net::TLoaderStatus &s : net::LoaderStatuses())
            what.push_back(s.What);
        return what;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ask(quakes);
        ask(buoys);
        EXPECT_EQ(named(), std::vector<std::string>{"Earthquakes"});
        clock.Advance(120);
    }

    server.ServeFile(quakes, {.Body = "time,latitude\n"});
    ask(quakes);
    EXPECT_TRUE(named().empty());

    // The host goes down; the buoys' loader is the first to ask.
    server.Stop();
    ask(buoys);
    EXPECT_EQ(named(), (std::vector<std::string>{"Marine observations", "Earthquakes"}));
    for (const char *id : {"Marine", "Quakes"}) {
        const std::string line = net::LoaderStatusLine(id);
        EXPECT_NE(line.find(") failing since 14:08:07 UTC (Couldn't connect to server)"), std::string::npos) << line;
    }
    EXPECT_NE(net::LoaderStatusLine("Marine").find("(" + server.URL("/data") + ") failing"), std::string::npos);

    // The host answers again: both lines go.
    net::NoteExchangeFailure(server.URL(buoys), "");
    EXPECT_TRUE(named().empty());
}

// The lines in the order that matters to the user: data on the map of a host that fails, then the
// last whole copy of a file that is not whole, then a file with nothing to show, then the layers that
// wait for their first data; each with the layer it names.
TEST_F(LoaderStatus, DataOnTheMapThatIsNoLongerCurrentComesFirst) {
    const std::string host = "http://127.0.0.1:13";
    net::SetLoaderWait("GLM", net::TLoaderWait{"Lightning", "StaticData", host});
    net::SetLoaderDamage(
        "Fires", net::TLoaderDamage{"Fire detections", "FIRMS", host, "table", "no rows", 0, "nothing to show"});
    net::SetLoaderDamage("Quakes", net::TLoaderDamage{"Earthquakes", "Earthquakes", host, "feed", "the text is empty",
                                                      clock.UTC() - 0.01, ""});
    net::SetLoaderShown("Warnings", net::TLoaderShown{"NWS warnings", "StaticData", host, clock.UTC() - 0.01});
    net::NoteExchangeFailure(host + "/warnings/push", "HTTP 503 Service Unavailable");
    std::vector<std::string> what;
    for (const net::TLoaderStatus &s : net::LoaderStatuses()) {
        EXPECT_EQ(s.Line.rfind(s.What + ": ", 0), 0u) << s.Line;
        what.push_back(s.What);
    }
    EXPECT_EQ(what, (std::vector<std::string>{"NWS warnings", "Earthquakes", "Fire detections", "Lightning"}));
}

TEST(LoaderStatusOrigin, SchemeAndHostOfAURL) {
    EXPECT_EQ(net::URLOrigin("HTTPS://Example.org:8443/a/b?c"), "https://example.org:8443");
    EXPECT_EQ(net::URLOrigin("http://127.0.0.1:9"), "http://127.0.0.1:9");
    EXPECT_EQ(net::URLOrigin("http://127.0.0.1:9/"), "http://127.0.0.1:9");
}

} // namespace
