// Tracked requests and the download routines against a loopback server.
#include "core/networking.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <zip.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TLoopbackFile;
using testsupport::TLoopbackRequest;
using testsupport::TLoopbackResponder;
using testsupport::TLoopbackServer;
using testsupport::WaitUntil;

namespace {

std::string ReadFile(const fs::path &Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path &Path, const std::string &Bytes) {
    std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string Pattern(size_t Size) {
    std::string bytes(Size, '\0');
    for (size_t i = 0; i < Size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

std::time_t UnixMTime(const fs::path &Path) {
    return static_cast<std::time_t>(
        std::llround((net::FileLastWriteTimeUTC(Path.string()) - core::UnixEpochDateTime) * core::SecondsPerDay));
}

class Networking : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/viz4-net-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
    }
    void TearDown() override {
        server.Stop();
        net::SetDefaultTimeouts({});
        net::UIHooks() = {};
        fs::remove_all(Dir);
        EXPECT_TRUE(TrackedHTTPRequests.empty());
    }
    std::string Path(const std::string &Name) const { return (Dir / Name).string(); }
    std::vector<std::string> FilesInDir() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(Dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path Dir;
    TLoopbackServer server;
};

// ---- Tracked requests ----

TEST_F(Networking, EmptyTrackingIdCreatesNoRequestAndTheRoutineFails) {
    EXPECT_EQ(VIZ4CreateTrackedHTTPClient("", server.URL("/x"), nullptr), nullptr);
    server.ServeStatus("/dir/", 200, "listing");
    EXPECT_EQ(DownloadToString(server.URL("/dir/")), "");
    EXPECT_FALSE(DownloadFileIfModified(server.URL("/dir/"), Path("f")));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Networking, StatusBarCountsEveryRequestAndSumsKnownLengthsOfLiveOnes) {
    struct Shown {
        std::string Text;
        int64_t Total = -9, Done = -9;
    } shown;
    net::UIHooks().ShowActiveDownloads = [&](const std::string &text, int64_t total, int64_t done) {
        shown = {text, total, done};
    };
    auto *a = VIZ4CreateTrackedHTTPClient("A", "u", nullptr);
    EXPECT_EQ(shown.Text, "1 active request");
    auto *b = VIZ4CreateTrackedHTTPClient("B", "u", nullptr);
    auto *c = VIZ4CreateTrackedHTTPClient("C", "u", nullptr);
    bool abort = false;
    a->OnReceiveData(100, 40, abort);
    b->OnReceiveData(-1, 5, abort); // no length: counted in the text only
    c->OnReceiveData(50, 10, abort);
    EXPECT_FALSE(abort);
    c->DoAbort = true; // aborted: left out of the gauge
    c->OnReceiveData(50, 20, abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(shown.Text, "3 active requests");
    EXPECT_EQ(shown.Total, 100);
    EXPECT_EQ(shown.Done, 40);
    VIZ4DestroyTrackedHTTPRequest(c);
    VIZ4DestroyTrackedHTTPRequest(b);
    EXPECT_EQ(shown.Text, "1 active request");
    VIZ4DestroyTrackedHTTPRequest(a);
    EXPECT_EQ(shown.Text, "");
    EXPECT_EQ(shown.Total, 0);
    EXPECT_EQ(shown.Done, 0);
}

TEST_F(Networking, RequestsSharingAnIdAreRemovedByIdentityAndAbortedByPrefixIgnoringCase) {
    auto *first = VIZ4CreateTrackedHTTPClient("Radar_KTLX", "u1", nullptr);
    auto *second = VIZ4CreateTrackedHTTPClient("Radar_KTLX", "u2", nullptr);
    bool abort = false;
    first->OnReceiveData(10, 3, abort);
    AbortDownloadsByPrefix("radar_", true);
    EXPECT_TRUE(first->DoAbort);
    EXPECT_TRUE(second->DoAbort);
    AbortDownloadsByPrefix("RADAR", false);
    EXPECT_FALSE(first->DoAbort);
    first->OnReceiveData(10, 4, abort);
    EXPECT_FALSE(abort);

    VIZ4DestroyTrackedHTTPRequest(second);
    ASSERT_EQ(TrackedHTTPRequests.size(), 1u);
    EXPECT_EQ(TrackedHTTPRequests[0].get(), first);
    int64_t read = 0, length = 0;
    GetTrackedRequestProgress("Radar_KTLX", read, length);
    EXPECT_EQ(read, 4);
    EXPECT_EQ(length, 10);
    GetTrackedRequestProgress("radar_ktlx", read, length); // exact match only
    EXPECT_EQ(read, -1);
    EXPECT_EQ(length, -1);
    VIZ4DestroyTrackedHTTPRequest(first);
}

TEST_F(Networking, StatusRecordFollowsEachRequestFromResetThroughItsReports) {
    static std::vector<std::pair<int64_t, int64_t>> seen;
    seen.clear();
    TZRK4HTTPRequestStatus status;
    status.Initialize();
    status.Callback = [](PZRK4HTTPRequestStatus s) { seen.emplace_back(s->LastReadCount, s->LastContentLength); };
    const std::string body = Pattern(300000);
    server.ServeFile("/big.bin", {.Body = body, .PieceSize = 100000, .PieceDelay = 5ms});
    std::ostringstream out;
    for (int round = 0; round < 2; ++round) {
        seen.clear();
        ASSERT_TRUE(DownloadToStream(server.URL("/big.bin"), out, {}, "Big", "", &status));
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), std::make_pair(int64_t{-1}, int64_t{-1})); // reset by the new request
        EXPECT_EQ(seen[1], std::make_pair(int64_t{0}, int64_t{300000}));   // first report before any byte
        EXPECT_EQ(seen.back(), std::make_pair(int64_t{300000}, int64_t{300000}));
        for (size_t i = 2; i < seen.size(); ++i)
            EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
    EXPECT_EQ(status.GetParentTrackingID(), "Big");
    EXPECT_FALSE(status.IsActive());
}

TEST(NetworkingStatus, ProgressPercentage) {
    struct Case {
        int64_t Read, Length;
        bool Ok;
        std::string Text;
    };
    const Case cases[] = {{50, 200, true, "25"}, {1, 8, true, "12"}, {3, 8, true, "38"}, {0, 5, true, "0"},
                          {-2, 100, false, ""},  {10, 0, false, ""}, {10, -1, false, ""}};
    for (const auto &c : cases) {
        TZRK4HTTPRequestStatus status;
        status.LastReadCount = c.Read;
        status.LastContentLength = c.Length;
        std::string text;
        EXPECT_EQ(status.GetProgressPercentageStr(&text), c.Ok) << c.Read << "/" << c.Length;
        EXPECT_EQ(text, c.Text) << c.Read << "/" << c.Length;
    }
    TZRK4HTTPRequestStatus status;
    status.LastReadCount = 1;
    status.LastContentLength = 8;
    EXPECT_FALSE(status.GetProgressPercentage(nullptr));
    status.StartActive();
    EXPECT_EQ(status.LastReadCount, -2);
    EXPECT_FALSE(status.IsActive());
}

TEST_F(Networking, AbortingAPrefixAbortsExactlyItsRequests) {
    const std::string body = Pattern(40000);
    server.ServeFile("/slow.bin", {.Body = body, .PieceSize = 1000, .PieceDelay = 25ms});
    TZRK4HTTPRequestStatus statusA;
    statusA.Initialize();
    const auto start = [&](const std::string &id, PZRK4HTTPRequestStatus status) {
        return std::async(std::launch::async, [&, id, status] {
            std::ostringstream out;
            const bool ok = DownloadToStream(server.URL("/slow.bin"), out, {}, id, "", status);
            return std::make_pair(ok, out.str());
        });
    };
    auto a1 = start("GroupA_1", &statusA);
    auto a2 = start("groupa_2", nullptr);
    auto b1 = start("GroupB_1", nullptr);
    // Wait until every transfer has delivered bytes.
    ASSERT_TRUE(WaitUntil([&] {
        std::shared_lock lock(TrackedHTTPRequestsLock);
        return TrackedHTTPRequests.size() == 3 && std::all_of(TrackedHTTPRequests.begin(), TrackedHTTPRequests.end(),
                                                              [](const auto &r) { return r->LastReadCount > 0; });
    }));
    statusA.SetAbortion(true); // prefix "GroupA_1" (the record's last request)
    AbortDownloadsByPrefix("GROUPA", true);
    EXPECT_FALSE(a1.get().first);
    EXPECT_FALSE(a2.get().first);
    const auto [okB, bodyB] = b1.get();
    EXPECT_TRUE(okB);
    EXPECT_EQ(bodyB, body);
    EXPECT_EQ(statusA.LastReadCount, -1); // reset by the abort
}

// ---- Conditional download ----

TEST_F(Networking, ConditionalDownloadStampsTheFileAndThenAsksIfModifiedSince) {
    const std::time_t modified = 1709269567; // Fri, 01 Mar 2024 05:06:07 GMT
    server.ServeFile("/data/listing.txt", {.Body = "first body", .LastModified = modified});
    const std::string file = Path("listing.txt");

    EXPECT_TRUE(DownloadFileIfModified(server.URL("/data/listing.txt"), file));
    EXPECT_EQ(ReadFile(file), "first body");
    EXPECT_EQ(UnixMTime(file), modified);
    auto requests = server.RequestsTo("/data/listing.txt");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("If-Modified-Since"));
    EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].Header("User-Agent"), "VIZ4");

    // Unchanged on the server: 304, the file and its time stay; the copy's time is sent as it is.
    EXPECT_FALSE(DownloadFileIfModified(server.URL("/data/listing.txt"), file));
    EXPECT_EQ(net::LastExchangeFailure(), "");
    requests = server.RequestsTo("/data/listing.txt");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("If-Modified-Since"), "Fri, 01 Mar 2024 05:06:07 GMT");
    EXPECT_EQ(ReadFile(file), "first body");
    EXPECT_EQ(UnixMTime(file), modified);
    std::string text;
    EXPECT_FALSE(DownloadStringIfModified(server.URL("/data/listing.txt"), file, text));
    EXPECT_EQ(text, "first body");

    // An edit one second after that version is newer on the server: replaced, with the caller's
    // headers and agent after our own.
    server.ServeFile("/data/listing.txt", {.Body = "second", .LastModified = modified + 1});
    EXPECT_TRUE(
        DownloadStringIfModified(server.URL("/data/listing.txt"), file, text, "Listing", {{"X-Key", "k"}}, "Agent/2"));
    EXPECT_EQ(text, "second");
    EXPECT_EQ(UnixMTime(file), modified + 1);
    const auto last = server.RequestsTo("/data/listing.txt").back();
    EXPECT_EQ(last.Header("X-Key"), "k");
    EXPECT_EQ(last.Header("User-Agent"), "Agent/2");
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"listing.txt"}); // no temporary left behind
}

// Without a Last-Modified the copy is of the time it was received (the products' status lines date
// their data by it), and the next request asks for anything newer than that.
TEST_F(Networking, AnswerWithoutLastModifiedIsDatedWhenReceived) {
    const auto now = [] {
        return core::UnixToDateTime(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    server.ServeStatus("/nodate", 200, "x");
    const std::string file = Path("nodate");
    const TDateTime before = now();
    EXPECT_TRUE(DownloadFileIfModified(server.URL("/nodate"), file));
    const TDateTime after = now();
    const TDateTime received = net::FileLastWriteTimeUTC(file);
    // The file system keeps its times to the tick of its own clock.
    EXPECT_GE(received, before - 0.01 / core::SecondsPerDay);
    EXPECT_LE(received, after + 0.01 / core::SecondsPerDay);
    EXPECT_TRUE(DownloadFileIfModified(server.URL("/nodate"), file));
    EXPECT_EQ(server.RequestsTo("/nodate").back().Header("If-Modified-Since"), FormatHTTPDate(received));
}

TEST_F(Networking, FailuresKeepTheCachedCopyAndAnEmptyAnswerEmptiesIt) {
    const std::string file = Path("cache.txt");
    WriteFile(file, "cached");
    net::SetFileLastWriteTimeUTC(file, core::UnixToDateTime(1600000000));
    server.ServeStatus("/missing", 404, "<html>error page</html>");
    std::string text;
    EXPECT_FALSE(DownloadStringIfModified(server.URL("/missing"), file, text));
    EXPECT_EQ(net::LastExchangeFailure(), "HTTP 404 Not Found");
    EXPECT_EQ(text, "cached");
    EXPECT_EQ(ReadFile(file), "cached");
    EXPECT_EQ(UnixMTime(file), 1600000000);

    std::stringstream stream;
    EXPECT_FALSE(DownloadIfModifiedToStream(server.URL("/missing"), file, &stream, "", {}, false));
    EXPECT_EQ(stream.str(), "");
    EXPECT_FALSE(DownloadIfModifiedToStream(server.URL("/missing"), file, nullptr, "", {}, true));

    // Nothing listens here any more: the exchange fails, nothing raises.
    TLoopbackServer gone;
    const std::string goneURL = gone.URL("/x");
    gone.Stop();
    EXPECT_FALSE(DownloadStringIfModified(goneURL, file, text));
    EXPECT_NE(net::LastExchangeFailure(), "");
    EXPECT_EQ(net::LastExchangeFailure().rfind("HTTP", 0), std::string::npos);
    EXPECT_EQ(text, "cached");

    server.ServeStatus("/empty", 200, "");
    EXPECT_FALSE(DownloadFileIfModified(server.URL("/empty"), file));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    // A file of size 0 is asked for without If-Modified-Since.
    EXPECT_FALSE(DownloadFileIfModified(server.URL("/empty"), file));
    EXPECT_FALSE(server.RequestsTo("/empty").back().HasHeader("If-Modified-Since"));
}

TEST_F(Networking, LocalFileErrorsRaise) {
    server.ServeStatus("/a", 200, "body");
    EXPECT_THROW(DownloadFileIfModified(server.URL("/a"), Path("no-such-folder/a")), core::EFileError);
    EXPECT_THROW(DownloadFileResumable(server.URL("/a"), Path("no-such-folder/a"), "", false), core::EFileError);
}

TEST(NetworkingDates, FormatHTTPDate) {
    struct Case {
        TDateTime Value;
        std::string Text;
    };
    const Case cases[] = {
        {core::EncodeDateTime(1994, 11, 6, 8, 49, 37), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {core::EncodeDateTime(2024, 3, 1, 5, 6, 7), "Fri, 01 Mar 2024 05:06:07 GMT"},
        {core::EncodeDateTime(2000, 2, 29, 23, 59, 59), "Tue, 29 Feb 2000 23:59:59 GMT"},
        {0.0, "Sat, 30 Dec 1899 00:00:00 GMT"},
        {10.0 / 86400.0, "Sat, 30 Dec 1899 00:00:10 GMT"},
        {std::nan(""), ""},
        {1e9, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatHTTPDate(c.Value), c.Text) << c.Value;
    for (const auto &c : cases) {
        if (!c.Text.empty()) {
            EXPECT_NEAR(*net::ParseHTTPDate(c.Text), c.Value, 1e-9) << c.Text;
        }
    }
    EXPECT_FALSE(net::ParseHTTPDate("not a date"));
}

// ---- Resumable download ----

TEST_F(Networking, ResumeAsksForTheMissingBytesAndAppendsOnlyAPartialAnswer) {
    const std::string body = Pattern(3000);
    const std::string file = Path("volume.bin");

    server.ServeFile("/vol", {.Body = body});
    WriteFile(file, body.substr(0, 1000));
    EXPECT_TRUE(DownloadFileResumable(server.URL("/vol"), file, "", true));
    EXPECT_EQ(server.RequestsTo("/vol").back().Header("Range"), "bytes=1000-");
    EXPECT_EQ(server.RequestsTo("/vol").back().Header("Cache-Control"), "no-cache");
    EXPECT_EQ(ReadFile(file), body);

    // A server that ignores the range sends the whole file: it replaces the local bytes.
    server.ServeFile("/vol", {.Body = body, .HonourRanges = false});
    WriteFile(file, body.substr(0, 1000));
    EXPECT_TRUE(DownloadFileResumable(server.URL("/vol"), file, "", true));
    EXPECT_EQ(server.RequestsTo("/vol").back().Header("Range"), "bytes=1000-");
    EXPECT_EQ(ReadFile(file), body);

    // Nothing left to send (416): the file is deleted.
    server.ServeFile("/vol", {.Body = body});
    EXPECT_FALSE(DownloadFileResumable(server.URL("/vol"), file, "", true));
    EXPECT_EQ(server.RequestsTo("/vol").back().Header("Range"), "bytes=3000-");
    EXPECT_FALSE(fs::exists(file));

    // Without resume: no range, a fresh file.
    WriteFile(file, "stale");
    EXPECT_TRUE(DownloadFileResumable(server.URL("/vol"), file, "", false));
    EXPECT_FALSE(server.RequestsTo("/vol").back().HasHeader("Range"));
    EXPECT_EQ(ReadFile(file), body);

    // A failed exchange deletes the partial file.
    server.ServeStatus("/gone", 404, "no");
    WriteFile(file, body.substr(0, 10));
    EXPECT_FALSE(DownloadFileResumable(server.URL("/gone"), file, "", true));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{});
}

// A program ended while a fresh copy arrives leaves nothing under the name: neither an empty file
// made before the exchange nor a cut one.
TEST_F(Networking, AFreshResumableDownloadPutsNoFileUnderTheNameBeforeItIsWhole) {
    const std::string body = Pattern(3000);
    const std::string file = Path("dir.list");
    std::atomic<int> seen{-1};
    server.Handle("/list", [&](const testsupport::TLoopbackRequest &, testsupport::TLoopbackResponder &out) {
        seen = fs::exists(file) ? 1 : 0;
        out.SendHead(200, {}, body.size());
        out.Write(body.substr(0, 1000));
        // The rest of the body is still on its way here.
        seen = seen * 2 + (fs::exists(file) ? 1 : 0);
        out.Write(body.substr(1000));
    });
    WriteFile(file, "old");
    EXPECT_TRUE(DownloadFileResumable(server.URL("/list"), file, "", false));
    EXPECT_EQ(seen.load(), 0) << "a file stood under the name while the copy arrived";
    EXPECT_EQ(ReadFile(file), body);
}

// ---- Other routines ----

TEST_F(Networking, StringsAreDecodedByTheAnswersCharsetWhateverTheStatus) {
    server.ServeStatus("/latin", 200, "\xE9t\xE9", {{"Content-Type", "text/plain; charset=ISO-8859-1"}});
    server.ServeStatus("/utf8", 404, "\xC3\xA9t\xC3\xA9 not found", {{"Content-Type", "text/plain"}});
    EXPECT_EQ(DownloadToString(server.URL("/latin")), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(DownloadToString(server.URL("/utf8")), "\xC3\xA9t\xC3\xA9 not found");
}

TEST_F(Networking, GetIntoAStreamWithAndWithoutTheTemporaryStream) {
    server.ServeStatus("/ok", 200, "payload", {{"X-Answer", "yes"}});
    server.ServeStatus("/bad", 500, "server error");
    std::optional<net::THTTPResponse> response;
    std::ostringstream direct;
    EXPECT_FALSE(HTTPGetToStream(server.URL("/bad"), direct, {}, response));
    EXPECT_EQ(direct.str(), "server error"); // written as it arrived
    ASSERT_TRUE(response);
    EXPECT_EQ(response->StatusCode, 500);

    std::ostringstream buffered;
    EXPECT_FALSE(HTTPGetToStream(server.URL("/bad"), buffered, {}, response, "", "", nullptr, true));
    EXPECT_EQ(buffered.str(), "");
    EXPECT_TRUE(HTTPGetToStream(server.URL("/ok"), buffered, {{"Range", "bytes=0-"}}, response, "", "", nullptr, true));
    EXPECT_EQ(buffered.str(), "payload");
    EXPECT_EQ(response->HeaderValue("x-answer"), "yes");
    EXPECT_EQ(server.RequestsTo("/ok").back().Header("Range"), "bytes=0-");

    HTTPHead(server.URL("/ok"), "", {}, "", nullptr, response);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_EQ(response->ContentLength, 7);
    EXPECT_EQ(server.RequestsTo("/ok").back().Method, "HEAD");
}

TEST_F(Networking, RedirectsAreFollowed) {
    server.Handle("/old", [&](const TLoopbackRequest &, TLoopbackResponder &out) {
        out.Send(302, "moved", {{"Location", server.URL("/new")}});
    });
    server.ServeStatus("/new", 200, "here");
    EXPECT_EQ(DownloadToString(server.URL("/old")), "here");
}

TEST_F(Networking, UnzipsTheArchiveAlsoWhenItIsUnchanged) {
    std::string archive;
    {
        const std::string zipPath = Path("build.zip");
        int error = 0;
        zip_t *zip = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr);
        static const char content[] = "shape data";
        zip_source_t *source = zip_source_buffer(zip, content, sizeof content - 1, 0);
        ASSERT_GE(zip_file_add(zip, "inner.txt", source, ZIP_FL_OVERWRITE), 0);
        ASSERT_EQ(zip_close(zip), 0);
        archive = ReadFile(zipPath);
        fs::remove(zipPath);
    }
    server.ServeFile("/gis/counties.zip", {.Body = archive, .LastModified = 1700000000});
    const std::string file = Path("counties.zip");
    DownloadAndUnzip(server.URL("/gis/counties.zip"), file);
    EXPECT_EQ(ReadFile(Path("inner.txt")), "shape data");
    fs::remove(Path("inner.txt"));
    DownloadAndUnzip(server.URL("/gis/counties.zip"), file); // answered 304
    EXPECT_TRUE(server.RequestsTo("/gis/counties.zip").back().HasHeader("If-Modified-Since"));
    EXPECT_EQ(ReadFile(Path("inner.txt")), "shape data");
}

// ---- Time-outs ----

TEST_F(Networking, StalledServersAreCutAtTheResponseTimeOut) {
    net::SetDefaultTimeouts({3000ms, 300ms});
    server.ServeFile("/stall-body", {.Body = Pattern(5000), .LastModified = 1700000000, .StallAfter = 1000});
    server.Handle("/stall-head", [](const TLoopbackRequest &, TLoopbackResponder &out) { out.Stall(); });
    // A slow body that keeps coming is not cut.
    server.ServeFile("/slow", {.Body = Pattern(2000), .PieceSize = 100, .PieceDelay = 40ms});

    EXPECT_FALSE(DownloadFileIfModified(server.URL("/stall-body"), Path("f")));
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{});
    EXPECT_EQ(DownloadToString(server.URL("/stall-head")), "");
    EXPECT_EQ(DownloadToString(server.URL("/slow")), Pattern(2000));
    EXPECT_TRUE(WaitUntil([&] { return server.InFlight() == 0; })); // the server saw the client leave
}

TEST_F(Networking, DefaultResponseTimeOutCutsAStalledBody) {
    server.ServeFile("/stall", {.Body = Pattern(100), .StallAfter = 10});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DownloadToString(server.URL("/stall")), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
}

// ---- Many at once ----

TEST_F(Networking, HundredConcurrentDownloadsComplete) {
    constexpr int Count = 100;
    for (int i = 0; i < Count; ++i)
        server.ServeFile(
            "/f" + std::to_string(i),
            {.Body = Pattern(20000 + i), .LastModified = 1700000000 + i, .PieceSize = 5000, .PieceDelay = 2ms});
    TZRK4HTTPRequestStatus shared;
    shared.Initialize();
    std::atomic<int> displays{0};
    net::UIHooks().ShowActiveDownloads = [&](const std::string &, int64_t, int64_t) { ++displays; };
    std::vector<std::future<bool>> results;
    for (int i = 0; i < Count; ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            const std::string url = server.URL("/f" + std::to_string(i));
            if (i % 3 == 0)
                return DownloadToString(url, "Many_" + std::to_string(i), {}, "", &shared) == Pattern(20000 + i);
            if (i % 3 == 1)
                return DownloadFileResumable(url, Path("r" + std::to_string(i)), "Many", false, "", &shared);
            return DownloadFileIfModified(url, Path("c" + std::to_string(i)), "Many");
        }));
    std::thread aborter([] {
        for (int i = 0; i < 20; ++i) {
            AbortDownloadsByPrefix("Nobody", true);
            VIZ4DisplayActiveDownloads();
            std::this_thread::sleep_for(1ms);
        }
    });
    for (auto &result : results)
        EXPECT_TRUE(result.get());
    aborter.join();
    for (int i = 0; i < Count; ++i) {
        if (i % 3 == 1) {
            EXPECT_EQ(ReadFile(Path("r" + std::to_string(i))), Pattern(20000 + i));
        } else if (i % 3 == 2) {
            EXPECT_EQ(UnixMTime(Path("c" + std::to_string(i))), 1700000000 + i);
        }
    }
    EXPECT_GT(server.MaxInFlight(), 1);
    EXPECT_GT(displays, 0);
    EXPECT_TRUE(TrackedHTTPRequests.empty());
}

} // namespace
