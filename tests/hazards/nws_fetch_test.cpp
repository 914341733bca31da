// Hourly warning files fetched over HTTP, and products from the push channel.
#include "nws_test_support.h"

#include "core/networking.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

using nwstest::ReadFixture;

namespace {

struct TTempFolder {
    std::string path = ::testing::TempDir() + "nws_fetch_" + std::to_string(::getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    TTempFolder() { std::filesystem::create_directories(path); }
    ~TTempFolder() { std::filesystem::remove_all(path); }
};

TEST(WarningFetch, HourlyFileFromTheServer) {
    testsupport::TLoopbackServer server;
    const std::string route = "/warnings_nwws/warnings_20210606_22.txt";
    server.ServeFile(route, {.Body = ReadFixture("scwx/warnings_20210606_22-08.txt"), .LastModified = 1623017400});
    TTempFolder folder;

    const nws::TWarningServices saved = nws::WarningServices();
    TDateTime now = core::EncodeDateTime(2021, 6, 6, 22, 10);
    nws::WarningServices().nowUTC = [&] { return now; };
    nws::WarningServices().dataFolder = [&] { return folder.path; };
    nws::SetWarningSourceSettings({0, "", server.URL("")});

    TNWSTextAdvisoryFile file(core::EncodeDateTime(2021, 6, 6, 22));
    EXPECT_EQ(file.remotePath, server.URL(route));
    ASSERT_TRUE(file.Update());
    file.Parse();
    EXPECT_EQ(file.Tokens.size(), 2u);

    // The file grew on the server: a conditional request brings the new copy.
    server.ServeFile(route, {.Body = ReadFixture("scwx/warnings_20210606_22-19.txt"), .LastModified = 1623018000});
    now += 31 * nws::kSecond;
    ASSERT_TRUE(file.Update());
    file.Parse();
    EXPECT_EQ(file.Tokens.size(), 4u);
    // Unchanged on the server: 304, the local copy stays, nothing to parse.
    now += 31 * nws::kSecond;
    EXPECT_FALSE(file.Update());
    // An error answer keeps the local copy too.
    server.ServeStatus(route, 500, "down");
    now += 31 * nws::kSecond;
    EXPECT_FALSE(file.Update());
    EXPECT_EQ(nws::ParseWarningFileText(ReadFixture("scwx/warnings_20210606_22-19.txt")).size(), 4u);
    file.Parse();
    EXPECT_EQ(file.Tokens.size(), 4u);

    const std::vector<testsupport::TLoopbackRequest> requests = server.RequestsTo(route);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[1].Header("If-Modified-Since").empty());

    nws::SetWarningSourceSettings({});
    nws::WarningServices() = saved;
}

TEST(WarningFetch, PushedProductsJoinTheFileProducts) {
    nws::InstallPushedProductParser();
    // The push channel doubles the line feeds of its texts.
    std::string doubled;
    for (char c : ReadFixture("pyiem/warnings/TORE_SVS_E.txt"))
        doubled += c == '\n' ? std::string("\n\n") : std::string(1, c);
    const int64_t issued = 1532034330000; // 2018-07-19 21:05:30 UTC
    {
        std::unique_lock<std::shared_mutex> lock(PushedWarningTextsLock);
        PushedWarningTexts.push_back(std::make_unique<TZRK4SSENWSTextProduct>(doubled, issued));
        PushedWarningTexts.push_back(
            std::make_unique<TZRK4SSENWSTextProduct>(ReadFixture("pyiem/warnings/TORE_TOR.txt"), issued));
    }
    TNWSTextAdvisoryFile file;
    file.Tokens = nws::ParseWarningFileText(ReadFixture("pyiem/warnings/TORE_TOR.txt"));
    const std::vector<TNWSPolygonWarning> w = nws::BuildWarningEvents({&file}, nws::WarningSources().forEachPushed);
    {
        std::unique_lock<std::shared_mutex> lock(PushedWarningTextsLock);
        PushedWarningTexts.clear();
    }
    // Created from the file (pushed copy merged once), continued by the pushed statement.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].issuanceTimestamp, 0);
    EXPECT_EQ(w[0].polyStates.size(), 2u);
    EXPECT_EQ(w[0].trackingStates.size(), 2u);
    EXPECT_EQ(nwstest::Iso(nws::PushNotification().time), "2018-07-19T21:05:30Z");
}

} // namespace
