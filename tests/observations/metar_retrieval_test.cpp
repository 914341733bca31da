// The METAR loader: the ring of gateway collectives, the listing that corrects its start, and passes
// against a loopback gateway.
#include "metar_test_support.h"

#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "observations/metar_retrieval.h"
#include "support/loader_lines.h"
#include "support/loopback_http.h"

#include <cmath>
#include <mutex>

namespace {

using metartest::At;
using metartest::TestNow;
using metartest::TMETARTest;
using Names = std::vector<std::string>;
using Numbers = std::vector<int16_t>;

// A listing line whose date sits in the fixed columns 46-57.
std::string ListingLine(const std::string &date, const std::string &name = "sn.0000.txt") {
    std::string line = "-rw-r--r--    1 ftp      ftp         14620";
    line.resize(45, ' ');
    return line + date + " " + name;
}

TEST(METARRing, FileCountsAndNumbers) {
    EXPECT_EQ(metar::FileCount(3), 37);
    EXPECT_EQ(metar::FileCount(6), 73);
    EXPECT_EQ(metar::FileCount(0.5), 7);
    Names names;
    Numbers numbers;
    metar::FileList(2, 6, names, numbers);
    EXPECT_EQ(numbers, (Numbers{2, 1, 0, 750, 749, 748}));
    EXPECT_EQ(names[0], "sn.0002.txt");
    EXPECT_EQ(names[3], "sn.0750.txt");
}

TEST(METARRing, ComputedStartAndNewestNumber) {
    const TDateTime reference = At(2022, 4, 12, 15, 40);
    const double turn = 225300 / 86400.0;
    EXPECT_NEAR(metar::ComputedRingStart(reference), reference, 1e-9);
    EXPECT_NEAR(metar::ComputedRingStart(reference + 3 * turn + 0.5), reference + 3 * turn, 1e-6);
    EXPECT_NEAR(metar::ComputedRingStart(reference - 0.5), reference - turn, 1e-6);
    const TDateTime base = At(2024, 5, 8, 10, 0);
    EXPECT_EQ(metar::NewestFileNumber(base, At(2024, 5, 8, 10, 4, 59)), 0);
    EXPECT_EQ(metar::NewestFileNumber(base, At(2024, 5, 8, 10, 12)), 2);
    EXPECT_EQ(metar::NewestFileNumber(base, base + turn + 5 / 1440.0), 1);
    EXPECT_EQ(metar::NewestFileNumber(base, At(2024, 5, 8, 9, 50)), 2); // the span counts either way
}

TEST(METARRing, ListingTime) {
    TDateTime time = 0;
    ASSERT_TRUE(metar::ParseListingTime(ListingLine("May  8 10:05"), 2024, time));
    EXPECT_EQ(time, At(2024, 5, 8, 10, 5));
    for (const std::string &bad : {ListingLine("Foo  8 10:05"), ListingLine("May  x 10:05"),
                                   ListingLine("May  8 1x:05"), std::string("total 1234"), ListingLine("Feb 30 10:05")})
        EXPECT_FALSE(metar::ParseListingTime(bad, 2024, time)) << bad;
}

using METARRetrieval = TMETARTest;

TEST_F(METARRetrieval, ListingFromDecemberReadInJanuary) {
    const std::string path = DataFolder + "METARIndex.dat";
    const TDateTime t = At(2024, 1, 2, 8, 0), computed = At(2024, 1, 1, 0, 0);
    EXPECT_EQ(metar::ListingRingStart(t, computed, path), computed); // no listing yet
    metartest::WriteFile(path, ListingLine("Dec 31 23:55") + "\n" + ListingLine("Jan  1 00:00", "sn.0001.txt") + "\n");
    EXPECT_EQ(metar::ListingRingStart(t, computed, path), At(2023, 12, 31, 23, 55));
    metartest::WriteFile(path, "total 1234\n");
    EXPECT_EQ(metar::ListingRingStart(t, computed, path), computed);
}

// A loopback gateway serving the listing and every collective; each collective answer takes a while,
// so that parallel fetches overlap.
class TGateway {
public:
    explicit TGateway(std::chrono::milliseconds delay, TDateTime listingTime) {
        const std::string folder(metar::GatewayFolder);
        server.ServeFile(folder + "ls-l",
                         {.Body = ListingLine("May  8 10:00") + "\n",
                          .LastModified = static_cast<std::time_t>(core::DateTimeToUnix(listingTime))});
        Names names;
        Numbers numbers;
        metar::FileList(750, metar::BulletinCount, names, numbers);
        const auto modified = static_cast<std::time_t>(core::DateTimeToUnix(TestNow() - 1 / 24.0));
        for (const std::string &name : names)
            server.Handle(folder + name, [delay, modified](const testsupport::TLoopbackRequest &,
                                                           testsupport::TLoopbackResponder &out) {
                out.Pause(delay);
                out.Send(200, "METAR\r\r\nKAAA 081425Z 27010KT 10SM CLR 12/08 A2992=\r\r\n",
                         {{"Last-Modified", testsupport::TLoopbackServer::HTTPDate(modified)}});
            });
        saved = Configuration.serviceHosts.NWSGateway;
        Configuration.serviceHosts.NWSGateway = server.URL("");
    }
    ~TGateway() { Configuration.serviceHosts.NWSGateway = saved; }

    size_t Requests(const std::string &name) const {
        return server.RequestsTo(std::string(metar::GatewayFolder) + name).size();
    }

    testsupport::TLoopbackServer server;

private:
    std::string saved;
};

class METARLoaderPass : public TMETARTest {
protected:
    void SetUp() override {
        TMETARTest::SetUp();
        // The pass runs at 14:32 UTC; the listing puts the ring start at 10:00, so the newest file of
        // 14:30 is number 54. File times are compared in local time.
        TestNow() = At(2024, 5, 8, 14, 32);
        core::ProductClock.NowLocal = [] { return core::UTCToLocal(TestNow().load()); };
        savedOn = ProductsStatus.METAROn;
        savedLoop = ProductsStatus.loopLength;
        ProductsStatus.METAROn = true;
        ProductsStatus.loopLength = 1;
        metar::METARGatewayRetries.Clear();
        loader.QueueFile = [this](int n) {
            std::lock_guard guard(lock);
            queued.push_back(static_cast<int16_t>(n));
        };
    }
    void TearDown() override {
        ProductsStatus.METAROn = savedOn;
        ProductsStatus.loopLength = savedLoop;
        TMETARTest::TearDown();
    }

    Numbers Expected(int newest, int count) const {
        Names names;
        Numbers numbers;
        metar::FileList(newest, count, names, numbers);
        return numbers;
    }

    TMETARLoaderThread loader;
    std::mutex lock;
    Numbers queued;
    bool savedOn = false;
    float savedLoop = 0;
};

TEST_F(METARLoaderPass, FetchesTheLoopInParallelAndQueuesNewestFirst) {
    TGateway gateway(std::chrono::milliseconds(150), TestNow() - 1 / 1440.0);
    loader.Pass();
    EXPECT_EQ(queued, Expected(54, 13));
    EXPECT_EQ(loader.FileNumbers, Expected(54, 13));
    EXPECT_EQ(loader.FileNames.front(), "sn.0054.txt");
    for (const std::string &name : loader.FileNames) {
        EXPECT_EQ(gateway.Requests(name), 1u) << name;
        EXPECT_TRUE(std::filesystem::exists(MetarFile(name))) << name;
    }
    EXPECT_EQ(gateway.Requests("sn.0055.txt"), 0u);
    EXPECT_LE(gateway.server.MaxInFlight(), metar::MaxParallelDownloads);
    EXPECT_GE(gateway.server.MaxInFlight(), 2);
    EXPECT_EQ(gateway.Requests("ls-l"), 1u);

    // Again at once: the copies are this turn's files and the listing is fresh.
    queued.clear();
    loader.Pass();
    EXPECT_EQ(queued, Expected(54, 13));
    EXPECT_EQ(gateway.Requests("sn.0054.txt"), 1u);
    EXPECT_EQ(gateway.Requests("ls-l"), 1u);
}

TEST_F(METARLoaderPass, CopiesOlderThanADayAreFetchedAgain) {
    TGateway gateway(std::chrono::milliseconds(0), TestNow() - 30 / 1440.0);
    metartest::WriteFile(MetarFile("sn.0054.txt"), "old");
    metartest::WriteFile(MetarFile("sn.0053.txt"), "old");
    net::SetFileLastWriteTimeUTC(MetarFile("sn.0054.txt"), TestNow() - 20 / 24.0);
    net::SetFileLastWriteTimeUTC(MetarFile("sn.0053.txt"), TestNow() - 30 / 24.0);
    loader.Pass();
    EXPECT_EQ(gateway.Requests("sn.0054.txt"), 0u);
    EXPECT_EQ(gateway.Requests("sn.0053.txt"), 1u);
    EXPECT_EQ(metartest::ReadFile(MetarFile("sn.0054.txt")), "old");
    EXPECT_NE(metartest::ReadFile(MetarFile("sn.0053.txt")), "old");
    // The listing was older than 15 minutes: fetched again on the next pass.
    loader.Pass();
    EXPECT_EQ(gateway.Requests("ls-l"), 2u);
}

TEST_F(METARLoaderPass, LoopLengthIsCutToSixHours) {
    TGateway gateway(std::chrono::milliseconds(0), TestNow());
    ProductsStatus.loopLength = 8;
    loader.Pass();
    EXPECT_EQ(ProductsStatus.loopLength, 6.0f);
    EXPECT_EQ(queued, Expected(54, 73));
    EXPECT_EQ(queued.back(), 733); // 54 back through 0 to 750 and on
}

TEST_F(METARLoaderPass, WithMETAROffNothingIsFetchedOrQueued) {
    TGateway gateway(std::chrono::milliseconds(0), TestNow());
    ProductsStatus.METAROn = false;
    loader.Start(); // one pass on the loader's own thread
    loader.WaitFor();
    EXPECT_TRUE(loader.Finished());
    EXPECT_EQ(loader.FileNumbers.size(), 13u);
    EXPECT_TRUE(queued.empty());
    EXPECT_TRUE(gateway.server.Requests().empty());
}

// A gateway that gives nothing: the loader's status line names it, with the failure; once this
// turn's collectives arrive, or with the layer off, the line goes.
TEST_F(METARLoaderPass, NothingFromTheGatewaySaysSo) {
    net::ResetLoaderStatus();
    {
        TGateway gateway(std::chrono::milliseconds(0), TestNow());
        const std::string address = gateway.server.URL("");
        gateway.server.Stop(); // refuses every connection
        loader.Pass();
        const std::string line = net::LoaderStatusLine("METAR");
        EXPECT_EQ(line.rfind("METAR observations: nothing received yet from [ServiceHosts] NWSGateway (" + address +
                                 ") since ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find("; last error: Couldn't connect to server at "), std::string::npos) << line;
    }
    TGateway gateway(std::chrono::milliseconds(0), TestNow());
    loader.Pass();
    EXPECT_EQ(net::LoaderStatusLine("METAR"), "");

    net::SetLoaderWait("METAR", net::TLoaderWait{"METAR observations", "NWSGateway", "x"});
    ProductsStatus.METAROn = false;
    loader.Pass();
    EXPECT_EQ(net::LoaderStatusLine("METAR"), "");
}

// A gateway answering 503 is asked for the newest collective only, not the whole loop, and then not
// before a growing wait has passed.
TEST_F(METARLoaderPass, AFailingGatewayIsAskedForOneCollectiveThenAfterGrowingWaits) {
    testsupport::TLoopbackServer server;
    server.HandlePrefix("/", [](const auto &, auto &out) { out.Send(503, "Service Unavailable"); });
    const std::string saved = Configuration.serviceHosts.NWSGateway;
    Configuration.serviceHosts.NWSGateway = server.URL("");
    const TDateTime start = TestNow();
    // Passes 2 minutes apart: the waits of 1 to 64 s end before each of the first 8 passes, the wait of
    // 128 s after the 8th skips the 9th.
    for (int pass = 0; pass < 10; ++pass) {
        TestNow() = start + pass * 120 / 86400.0;
        loader.Pass();
    }
    // Each pass that asks: the listing and the newest collective, rather than the listing and 13.
    EXPECT_EQ(server.Requests().size(), 18u);
    EXPECT_EQ(server.RequestsTo(std::string(metar::GatewayFolder) + "ls-l").size(), 9u);
    Configuration.serviceHosts.NWSGateway = saved;
}

// The gateway gives this turn's collectives (the newest the real collective, written by the gateway at
// 14:30 UTC), then answers 503 twenty minutes on: the map names it with the time of the newest
// collective still shown; the line goes when the gateway answers again, and with the layer.
TEST_F(METARLoaderPass, AGatewayThatFailsAfterAnsweringIsNamedWithTheTimeOfWhatIsShown) {
    net::ResetLoaderStatus();
    const auto noted = testsupport::LoaderLinesText;
    TGateway gateway(std::chrono::milliseconds(0), TestNow());
    const std::string collective = std::string(metar::GatewayFolder) + "sn.0054.txt";
    gateway.server.ServeFile(collective, {.Body = metartest::ReadFixture("collective.txt"),
                                          .LastModified = static_cast<std::time_t>(
                                              std::llround(core::DateTimeToUnix(At(2024, 5, 8, 14, 30))))});
    loader.Pass();
    EXPECT_EQ(noted(), "") << "the gateway answers";
    testsupport::NoteAnotherFeedFailing(gateway.server.URL(""));
    EXPECT_EQ(noted(), "") << "another feed of the gateway fails";

    const TDateTime start = TestNow();
    // Twenty minutes on, the listing and the turn's new collectives (55 to 58) are asked.
    const std::string folder(metar::GatewayFolder);
    const std::vector<std::string> fresh = {"ls-l", "sn.0055.txt", "sn.0056.txt", "sn.0057.txt", "sn.0058.txt"};
    for (const std::string &name : fresh)
        gateway.server.ServeStatus(folder + name, 503, "busy");
    TestNow() = start + 20 / 1440.0;
    loader.Pass();
    const std::string line = noted();
    EXPECT_EQ(
        line.rfind("METAR observations: [ServiceHosts] NWSGateway (" + gateway.server.URL(folder) + ") failing since ",
                   0),
        0u)
        << line;
    EXPECT_NE(line.find(" (HTTP 503 "), std::string::npos) << line;
    EXPECT_NE(line.find("); still showing data of 14:30 UTC, "), std::string::npos) << line;

    for (const std::string &name : fresh)
        gateway.server.ServeFile(folder + name, {.Body = name == "ls-l" ? ListingLine("May  8 10:00") + "\n"
                                                                        : metartest::ReadFixture("collective.txt")});
    metar::METARGatewayRetries.Clear();
    TestNow() = start + 40 / 1440.0;
    loader.Pass();
    EXPECT_EQ(noted(), "") << "the gateway answers again";

    // Off: nothing of it is said, whatever the gateway does.
    for (const char *name : {"sn.0063.txt", "sn.0064.txt", "sn.0065.txt", "sn.0066.txt"})
        gateway.server.ServeStatus(folder + name, 503, "busy");
    metar::METARGatewayRetries.Clear();
    TestNow() = start + 60 / 1440.0;
    loader.Pass();
    ASSERT_NE(noted(), "");
    ProductsStatus.METAROn = false;
    loader.Pass();
    EXPECT_EQ(noted(), "");
}

// The real collective fetched from the gateway reaches the hour files.
TEST_F(METARLoaderPass, DownloadedCollectiveIsFiled) {
    TGateway gateway(std::chrono::milliseconds(0), TestNow());
    loader.QueueFile = QueueMETARFile;
    ProductsStatus.loopLength = 0;
    gateway.server.ServeFile(std::string(metar::GatewayFolder) + "sn.0054.txt",
                             {.Body = metartest::ReadFixture("collective.txt")});
    loader.Pass();
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    EXPECT_EQ(HourFile("0813Z.metar").size(), 9u); // the last "report", of a station "1QQQ", is none
    EXPECT_EQ(HourFile("0814Z.metar").size(), 2u);
}

} // namespace

// Switching the layer on asks for a rebuild; a bucket reload still pending from the last filing stays.
TEST(METARReloadRequests, APendingBucketReloadIsNotLowered) {
    core::TProductHooks hooks;
    metar::FillProductHooks(hooks);
    METARReloadRequest = 2;
    hooks.SetMETARReloadRequest(1);
    EXPECT_EQ(METARReloadRequest.load(), 2);
    METARReloadRequest = 0;
    hooks.SetMETARReloadRequest(1);
    EXPECT_EQ(METARReloadRequest.load(), 1);
    hooks.SetMETARReloadRequest(2);
    EXPECT_EQ(METARReloadRequest.load(), 2);
    METARReloadRequest = 2;
}
