// The hazard layers that show what a host gave them: while that host fails (503) the map's status
// lines name the layer, its [ServiceHosts] key and address, the error and the time of the data
// still shown; the line goes when the host answers again and when the layer is switched off. Each
// layer is served its real file on a loopback host under a fake clock.
#include "hazards/nws_loaders.h"
#include "hazards/nws_products_advisories.h"
#include "hazards/nws_products_spc.h"
#include "hazards/nws_watches.h"
#include "hazards/surface_analysis_load.h"
#include "hazards/tropical_products.h"
#include "hazards/vector_display.h"
#include "hazards/warning_control.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "nws_test_support.h"
#include "support/fake_clock.h"
#include "support/loopback_http.h"
#include "tropical_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::time_t Unix(int year, int month, int day, int hour, int minute) {
    return static_cast<std::time_t>(
        std::llround(core::DateTimeToUnix(core::EncodeDateTime(year, month, day, hour, minute))));
}

struct TShownCase {
    const char *what;     // the layer as the map names it
    const char *hostKey;  // its [ServiceHosts] key
    const char *feed;     // the path of the feed (or the folder of the files) it shows, which its line names
    TDateTime start;      // UTC time of the first pass
    double step;          // seconds between passes, enough for the loader to ask again
    const char *dataTime; // "HH:MM" UTC of the data shown
    std::function<void()> setUp, pass, off;
};

class HazardLoadersShown : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(DataFolder + "Text");
        clock.Install();
        // Every path: the file served for it, else 404; 503 while the host is down.
        server.HandlePrefix("/",
                            [this](const testsupport::TLoopbackRequest &request, testsupport::TLoopbackResponder &out) {
                                // A host that closes every connection unanswered: no reply at all.
                                if (silent)
                                    return;
                                if (down || (request.Path == NeighbourFeed && neighbourFailing)) {
                                    out.Send(503, "busy");
                                    return;
                                }
                                if (request.Path == NeighbourFeed) {
                                    out.Send(200, "neighbour");
                                    return;
                                }
                                std::optional<testsupport::TLoopbackFile> file;
                                {
                                    std::lock_guard guard(filesLock);
                                    if (const auto it = files.find(request.Path); it != files.end())
                                        file = it->second;
                                }
                                if (file)
                                    testsupport::TLoopbackServer::FileHandler (*file)(request, out);
                                else
                                    out.Send(404, "missing");
                            });
    }
    void TearDown() override {
        WaitForTropicalThreads();
        net::ResetLoaderStatus();
        ProductsStatus = savedStatus;
        for (size_t k = 0; k < std::size(keys); ++k)
            *keys[k] = savedHosts[k];
    }
    void Serve(const std::string &path, testsupport::TLoopbackFile file) {
        std::lock_guard guard(filesLock);
        files[path] = std::move(file);
    }
    // The line of the layer that names its failing host; empty when none.
    static std::string FailingLine(const std::string &what) {
        for (const std::string &line : net::LoaderStatusLines())
            if (line.rfind(what + ": [ServiceHosts] ", 0) == 0)
                return line;
        return {};
    }

    gistest::TempDataFolder data;
    testsupport::TFakeClock clock{core::EncodeDateTime(2021, 6, 7, 0, 30)};
    testsupport::TLoopbackServer server;
    std::atomic<bool> down{false};
    // Another feed of the same host, which no layer of these shows.
    static constexpr const char *NeighbourFeed = "/products/other/feed.txt";
    std::atomic<bool> neighbourFailing{false}, silent{false};
    void AskNeighbour() {
        std::ostringstream sink;
        DownloadToStream(server.URL(NeighbourFeed), sink);
    }
    std::mutex filesLock;
    std::map<std::string, testsupport::TLoopbackFile> files;
    const TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    TSharedText *const keys[7] = {&Configuration.serviceHosts.StaticData, &Configuration.serviceHosts.NWSAlerts,
                                  &Configuration.serviceHosts.SPC,        &Configuration.serviceHosts.NHCFTP,
                                  &Configuration.serviceHosts.NHC,        &Configuration.serviceHosts.NWSGateway,
                                  &Configuration.serviceHosts.WPC};
    const std::vector<std::string> savedHosts = [this] {
        std::vector<std::string> hosts;
        for (TSharedText *key : keys)
            hosts.push_back(key->load());
        return hosts;
    }();
};

TEST_F(HazardLoadersShown, AHostThatFailsAfterAnsweringIsNamedWithTheTimeOfWhatIsShown) {
    const std::string host = server.URL("");
    const nws::TWarningServices savedServices = nws::WarningServices();
    const std::vector<TShownCase> cases = {
        // The newest bulletin of the hourly file was sent at 22:17 UTC (its WMO heading 062217).
        {"Warnings", "StaticData", "/warnings_nwws", core::EncodeDateTime(2021, 6, 7, 0, 30), 60, "22:17",
         [&] {
             nws::WarningServices().nowUTC = [this] { return clock.UTC(); };
             nws::WarningServices().dataFolder = [] { return DataFolder; };
             nws::SetWarningSourceSettings({0, "", host});
             nws::FreeHourlyWarningFiles();
             ProductsStatus.TOROn = true;
             Serve("/warnings_nwws/warnings_20210606_22.txt",
                   {.Body = nwstest::ReadFixture("scwx/warnings_20210606_22-19.txt")});
         },
         [] { TNWSWarningsLoaderThread().Pass(); }, nullptr},
        // The watch bundle as its host dated it.
        {"Severe Watches", "StaticData", nws::WatchBundlePath.data(), core::EncodeDateTime(2021, 6, 7, 0, 30), 60,
         "00:10",
         [&] {
             nws::SetWarningSourceSettings({0, "", host});
             ProductsStatus.SVRWatchesOn = true;
             Serve(std::string(nws::WatchBundlePath),
                   {.Body = core::DeflateBytes(nwstest::ReadFixture("pyiem/spc/SAW3.txt") +
                                               nwstest::ReadFixture("pyiem/spc/WWP9.txt")),
                    .LastModified = Unix(2021, 6, 7, 0, 10)});
         },
         [] { TNWSSevereWatchesLoaderThread().Pass(); },
         [] {
             ProductsStatus.SVRWatchesOn = false;
             TNWSSevereWatchesLoaderThread().Pass();
         }},
        // The alerts feed as its host dated it (the feed's own "updated" time).
        {"NWS All Advisories", "NWSAlerts", "/alerts/active.atom", core::EncodeDateTime(2017, 3, 3, 22, 0), 60, "21:34",
         [&] {
             Configuration.serviceHosts.NWSAlerts = host;
             ProductsStatus.NWSAdvisoriesOn = true;
             Serve("/alerts/active.atom", {.Body = nwstest::ReadTestData("nws-alerts/orz006-20170303.atom"),
                                           .LastModified = Unix(2017, 3, 3, 21, 34)});
         },
         [] { nws::LoadNWSAdvisories(); },
         [] {
             ProductsStatus.NWSAdvisoriesOn = false;
             nws::NoteAdvisoriesShown();
         }},
        // The 13:00 UTC day 1 outlook, asked again once it is 3 hours old.
        {"Convective Outlooks day 1", "SPC", "/products/outlook/day1otlk-shp.zip",
         core::EncodeDateTime(2021, 9, 24, 17, 0), 120, "13:00",
         [&] {
             Configuration.serviceHosts.SPC = host;
             nws::ResetSPCLoaderState();
             ProductsStatus.NWSConvectiveOutlooksOn = true;
             ProductsStatus.NWSConvectiveOutlooksDayIdx = 0;
             Serve("/products/outlook/day1otlk-shp.zip",
                   {.Body = nwstest::ReadTestData("spc-outlooks/day1otlk-20210924-1300.zip"),
                    .LastModified = Unix(2021, 9, 24, 13, 0)});
         },
         [] { nws::RunSPCProductLoader(); },
         [] {
             ProductsStatus.NWSConvectiveOutlooksOn = false;
             StartSPCProductLoader(false);
         }},
        // The real feed of three discussions, as its host dated it.
        {"Mesoscale Discussions", "SPC", "/products/spcmdrss.xml", core::EncodeDateTime(2025, 1, 5, 15, 0), 180,
         "14:50",
         [&] {
             Configuration.serviceHosts.SPC = host;
             Configuration.serviceHosts.NWSGateway = host;
             nws::ResetSPCLoaderState();
             ProductsStatus.NWSMesoscaleDiscussionsOn = true;
             Serve("/products/spcmdrss.xml", {.Body = nwstest::ReadTestData("spc-md/md0006-0008-20250105.txt"),
                                              .LastModified = Unix(2025, 1, 5, 14, 50)});
         },
         [] { nws::RunSPCProductLoader(); },
         [] {
             ProductsStatus.NWSMesoscaleDiscussionsOn = false;
             StartSPCProductLoader(false);
         }},
        // Andrea's index line of 2019-05-21 18:00 UTC.
        {"Active Systems", "NHCFTP", "/atcf/com/tcvitals", core::EncodeDateTime(2019, 5, 21, 20, 0), 180, "18:00",
         [&] {
             tropicaltest::ResetTropicalState();
             for (TSharedText *key : {&Configuration.serviceHosts.NHCFTP, &Configuration.serviceHosts.NHC,
                                      &Configuration.serviceHosts.NWSGateway, &Configuration.serviceHosts.StaticData})
                 *key = host;
             ProductsStatus.tropicalSystemsOn = true;
             Serve("/atcf/com/tcvitals",
                   {.Body = tropicaltest::IndexLinesHolding("tcvitals_2019_2022.txt", "ANDREA    20190521 1800"),
                    .LastModified = Unix(2019, 5, 21, 19, 0)});
         },
         [] {
             StartTropicalSystemsUpdater();
             WaitForTropicalThreads();
         },
         [] {
             ProductsStatus.tropicalSystemsOn = false;
             StartTropicalProductsLoader();
         }},
        // The 18:00 UTC analysis; the older ones the host lacks are asked for at every pass.
        {"Surface analysis fronts", "WPC", "/discussions", core::EncodeDateTime(2021, 6, 28, 20, 40), 60, "18:00",
         [&] {
             Configuration.serviceHosts.WPC = host;
             hazards::SurfaceAnalysisHooks() = {};
             hazards::FrontObjectPair.Reset();
             ProductsStatus.saFrontsOn = true;
             Serve("/discussions/codsus18_hr", {.Body = nwstest::ReadTestData("WPC_sfc_fronts_20210628_1800.txt")});
         },
         [] { TSurfaceAnalysisLoaderThread().Pass(); },
         [] {
             ProductsStatus.saFrontsOn = false;
             TSurfaceAnalysisLoaderThread().Pass();
         }},
    };
    for (const TShownCase &c : cases) {
        SCOPED_TRACE(c.what);
        net::ResetLoaderStatus();
        core::ResetResourceUpdateChecks();
        down = false;
        clock.SetUTC(c.start);
        c.setUp();
        c.pass();
        EXPECT_EQ(FailingLine(c.what), "") << "the host answers";

        // Another feed of the host keeps failing (503 twice) while the layer's own feed answers: not
        // this layer's line.
        neighbourFailing = true;
        AskNeighbour();
        clock.Advance(c.step);
        c.pass();
        AskNeighbour();
        EXPECT_EQ(FailingLine(c.what), "") << "another feed of the host fails";
        // The host closes every connection unanswered, first met by the other feed: every layer of
        // the host is named.
        silent = true;
        AskNeighbour();
        EXPECT_NE(FailingLine(c.what).find(" failing since "), std::string::npos) << "the host is down";
        silent = neighbourFailing = false;
        AskNeighbour();
        EXPECT_EQ(FailingLine(c.what), "") << "the host is back";

        down = true;
        clock.Advance(c.step);
        c.pass();
        const std::string line = FailingLine(c.what);
        EXPECT_EQ(line.rfind(std::string(c.what) + ": [ServiceHosts] " + c.hostKey + " (" + host + c.feed +
                                 ") failing since ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find(" (HTTP 503 "), std::string::npos) << line;
        EXPECT_NE(line.find("); still showing data of " + std::string(c.dataTime) + " UTC, "), std::string::npos)
            << line;

        down = false;
        clock.Advance(c.step);
        c.pass();
        EXPECT_EQ(FailingLine(c.what), "") << "the host answers again";

        if (c.off) {
            down = true;
            clock.Advance(c.step);
            c.pass();
            EXPECT_NE(FailingLine(c.what), "");
            c.off();
            EXPECT_EQ(FailingLine(c.what), "") << "switched off";
            // The host answers again, so that no failure it noted stays for later tests.
            down = false;
            clock.Advance(c.step);
            c.pass();
            EXPECT_EQ(FailingLine(c.what), "");
        }
    }
    nws::FreeHourlyWarningFiles();
    nws::WarningServices() = savedServices;
    nws::SetWarningSourceSettings({});
    ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
    PolygonWarnings.clear();
    nws::ReleasePolygonWarnings();
    tropicaltest::ResetTropicalState();
    hazards::FrontObjectPair.Reset();
    nws::ResetSPCLoaderState();
    nws::MesoscaleDiscussionObjects.Free();
    nws::ConvectiveOutlookObjects.Free();
}

} // namespace
