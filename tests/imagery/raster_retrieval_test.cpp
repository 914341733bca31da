// Frame retrieval against a loopback static data host: the listing, the frames of the loop, triple
// frames, "frames.zip", the download bounds and the checks on what the server sends.
#include "platform/os/thread_pool.h"

#include "raster_test_support.h"
#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <set>

using namespace rastertest;

namespace {

bool NotLive() {
    return false;
}

std::string Listing(const std::vector<std::string> &names) {
    std::string text;
    for (const auto &n : names)
        text += n + "\n";
    return text;
}

std::set<std::string> FilesIn(const fs::path &dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

class RasterRetrieval : public RasterEnv {
protected:
    void SetUp() override {
        RasterEnv::SetUp();
        render::Hooks.TimelineLiveMode = NotLive;
        ProductsStatus.loopLength = 6.0f;
    }

    // Serves the body after a pause, counting the requests under way (the count drops before the
    // answer is complete, so the client cannot start its next request before that).
    void ServeCounted(const std::string &path, const std::string &body) {
        server_.Handle(path, [this, body](const auto &, auto &out) {
            const int now = ++inFlight_;
            for (int seen = maxInFlight_; now > seen && !maxInFlight_.compare_exchange_weak(seen, now);)
                ;
            out.Pause(std::chrono::milliseconds(40));
            --inFlight_;
            out.Send(200, body);
        });
    }
    std::atomic<int> inFlight_{0}, maxInFlight_{0};

    // Frame names of the last `count` minutes, 5 minutes apart, oldest first.
    std::vector<std::string> RecentNames(int count, const std::string &suffix = ".jpg") const {
        std::vector<std::string> names;
        const int64_t now = NowUnixMinute();
        for (int i = count; i >= 1; --i)
            names.push_back(std::to_string(now - i * 300) + suffix);
        return names;
    }
};

TEST_F(RasterRetrieval, LoopFramesAreStoredAsBlocksAndUnsafeNamesRefused) {
    const auto names = RecentNames(3);
    const std::string old = std::to_string(NowUnixMinute() - 7 * 3600) + ".jpg"; // outside the loop
    std::vector<std::string> listed = {old, "../evil.jpg", "..", "sub/x.jpg", ".hidden.jpg"};
    listed.insert(listed.end(), names.begin(), names.end());
    server_.ServeFile("/bref2/ls", {.Body = Listing(listed)});
    const std::string jpeg = FlatJPEG(8, 6, 90, 60, 30);
    for (const auto &n : names)
        server_.ServeFile("/bref2/" + n, {.Body = jpeg});
    server_.ServeFile("/bref2/" + old, {.Body = jpeg});

    auto o = MakeObject("bref2", 8, 6);
    ASSERT_TRUE(WaitIdle(*o));

    EXPECT_EQ(o->FinalDatasetDim.Y, 8);
    for (const auto &n : names) {
        const std::string stored = ReadFile(Cache("bref2") / n);
        ASSERT_EQ(stored.size(), 8u * 8u / 2u) << n; // BC4 of 8 x 8 after padding
        // A flat plane of the blue component: both endpoints equal, no indices.
        EXPECT_NEAR(uint8_t(stored[0]), 30, 2);
        EXPECT_EQ(stored[0], stored[1]);
    }
    EXPECT_EQ(o->LSHrReq, names);
    EXPECT_EQ(FilesIn(Cache("bref2")), (std::set<std::string>{"ls", names[0], names[1], names[2]}));
    EXPECT_FALSE(fs::exists(root_ / "VIZ4" / "Raster" / "evil.jpg"));
    for (const auto &r : server_.Requests())
        EXPECT_EQ(r.Path.find(".."), std::string::npos) << r.Path;
    EXPECT_EQ(server_.RequestsTo("/bref2/" + old).size(), 0u);

    // The frames are in the list, oldest first, with the times of their names.
    const auto frames = o->Frames();
    ASSERT_EQ(frames->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*frames)[i]->Name, names[i]);
        EXPECT_NEAR((*frames)[i]->Time, core::UnixToDateTime(std::stod(names[i])), 1e-9);
    }
    EXPECT_EQ(o->FrameCount, 3u);
    EXPECT_NEAR(o->ShortestFrameInterval, 5.0 / 1440, 1e-9);
}

TEST_F(RasterRetrieval, OnlyWholeAnswersAreStored) {
    const auto names = RecentNames(3);
    server_.ServeFile("/sa/ls", {.Body = Listing(names)});
    const std::string jpeg = FlatJPEG(6, 4, 1, 2, 3);
    // A chunked answer names no length; a cut body is shorter than its length; a 404 is no frame.
    server_.Handle("/sa/" + names[0], [jpeg](const auto &, auto &out) {
        out.SendHead(200, {}, std::nullopt);
        out.WriteChunk(jpeg);
        out.EndChunks();
    });
    server_.Handle("/sa/" + names[1], [jpeg](const auto &, auto &out) {
        out.SendHead(200, {}, jpeg.size() + 10);
        out.Write(jpeg);
    });
    server_.ServeStatus("/sa/" + names[2], 404, jpeg);
    auto o = MakeObject("sa", 6, 4);
    ASSERT_TRUE(WaitIdle(*o));
    for (const auto &n : names)
        EXPECT_FALSE(fs::exists(Cache("sa") / n)) << n;
    EXPECT_GE(server_.RequestsTo("/sa/" + names[0]).size(), 1u);
    EXPECT_GE(server_.RequestsTo("/sa/" + names[1]).size(), 1u);
}

TEST_F(RasterRetrieval, TriplesSplitIntoTheirThreeFrames) {
    const int64_t t = NowUnixMinute() - 600;
    const std::string base = std::to_string(t);
    // A triple at position 2 has fewer than three entries before it and is ignored.
    const std::string early = std::to_string(t - 1200);
    const std::vector<std::string> listed = {early + ".0.jpg", early + ".1.jpg", "999.t.jpg",    base + ".0.jpg",
                                             base + ".1.jpg",  base + ".2.jpg",  base + ".t.jpg"};
    server_.ServeFile("/goes_r/16/c/2/ls", {.Body = Listing(listed)});
    server_.ServeFile("/goes_r/16/c/2/" + base + ".t.jpg", {.Body = FlatJPEG(6, 2, 200, 100, 50)});
    auto o = MakeObject("goes_r/16/c/2", 6, 2, "jpg", true);
    ASSERT_TRUE(WaitIdle(*o));
    EXPECT_EQ(o->LSMulti, std::vector<std::string>{base + ".t.jpg"});
    ASSERT_EQ(o->LSMultiFiles.size(), 1u);
    EXPECT_EQ(o->LSMultiFiles[0][0], base + ".2.jpg");
    // 6 is no multiple of 4: raw planes. ".0." gets blue, ".1." green, ".2." red.
    const std::pair<const char *, int> parts[] = {{".0.jpg", 50}, {".1.jpg", 100}, {".2.jpg", 200}};
    for (auto [suffix, value] : parts) {
        const std::string stored = ReadFile(Cache("goes_r/16/c/2") / (base + suffix));
        ASSERT_EQ(stored.size(), 12u) << suffix;
        for (char c : stored)
            EXPECT_NEAR(uint8_t(c), value, 3) << suffix;
    }
    // The frames came with the triple: none was fetched alone.
    EXPECT_EQ(server_.RequestsTo("/goes_r/16/c/2/" + base + ".0.jpg").size(), 0u);
    EXPECT_EQ(server_.RequestsTo("/goes_r/16/c/2/999.t.jpg").size(), 0u);
}

TEST_F(RasterRetrieval, MesoscaleThirdListsOnlyTheFirstOfEachTriple) {
    Settings.goesMesoThird = true;
    const std::string b = std::to_string(NowUnixMinute() - 120);
    server_.ServeFile("/goes_r/16/m1/13/ls",
                      {.Body = Listing({b + ".0.jpg", b + ".1.jpg", b + ".2.jpg", b + ".t.jpg"})});
    auto o = std::make_shared<TZRK4RasterObject>("goes_r/16/m1/13", 3, 0.f, 0.f, 0.f, 0.f, 330.f, 180.f, 500, 500, 8,
                                                 nullptr, nullptr, nullptr, nullptr, 60, "", "jpg", true);
    ASSERT_TRUE(WaitIdle(*o));
    EXPECT_EQ(o->LSSingle, std::vector<std::string>{b + ".0.jpg"});
    EXPECT_TRUE(o->LSMulti.empty());
    EXPECT_EQ(o->ProjURL, "goes_r/16/m1/proj");
    EXPECT_GE(server_.RequestsTo("/goes_r/16/m1/proj").size(), 1u);
}

TEST_F(RasterRetrieval, ModelGridFramesComeInOneArchiveWhenThreeAreMissing) {
    // Three missing frames: one "frames.zip"; its unsafe member refuses the archive whole.
    const std::vector<std::string> names = {HourName(3) + ".gz", HourName(2) + ".gz", HourName(1) + ".gz"};
    server_.ServeFile("/sa2mt/ls", {.Body = Listing(names)});
    const std::string samples = core::DeflateBytes(std::string(6 * 4, '\x05'));
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto &n : names)
        members.emplace_back(n, samples);
    server_.ServeFile("/sa2mt/frames.zip", {.Body = MakeZip(root_ / "frames.zip", members)});
    auto o = MakeObject("sa2mt", 6, 4, "gz", false, 1);
    ASSERT_TRUE(WaitIdle(*o));
    EXPECT_EQ(server_.RequestsTo("/sa2mt/frames.zip").size(), 1u);
    for (const auto &n : names)
        EXPECT_EQ(ReadFile(Cache("sa2mt") / n), samples) << n;
    // Only the newest frame was asked for alone (before the loop, while the object had no frame).
    EXPECT_EQ(server_.RequestsTo("/sa2mt/" + names[0]).size(), 0u);
    EXPECT_EQ(server_.RequestsTo("/sa2mt/" + names[1]).size(), 0u);
    EXPECT_EQ(o->LSHrReq, names);

    // Two missing frames of another product come one by one (its newest frame is cached).
    server_.ServeFile("/scape/ls", {.Body = Listing(names)});
    for (const auto &n : names)
        server_.ServeFile("/scape/" + n, {.Body = samples});
    WriteFile(Cache("scape") / names[2], std::string(120, 'c'));
    auto p = MakeObject("scape", 6, 4, "gz", false, 1);
    ASSERT_TRUE(WaitIdle(*p));
    EXPECT_EQ(server_.RequestsTo("/scape/frames.zip").size(), 0u);
    EXPECT_EQ(server_.RequestsTo("/scape/" + names[0]).size(), 1u);
    EXPECT_EQ(server_.RequestsTo("/scape/" + names[1]).size(), 1u);
    EXPECT_EQ(server_.RequestsTo("/scape/" + names[2]).size(), 0u);
}

TEST_F(RasterRetrieval, AnArchiveWithAnEscapingMemberIsDeletedAndFramesComeAlone) {
    const std::vector<std::string> names = {HourName(3) + ".gz", HourName(2) + ".gz", HourName(1) + ".gz"};
    server_.ServeFile("/mucape/ls", {.Body = Listing(names)});
    const std::string samples = core::DeflateBytes(std::string(6 * 4, '\x05'));
    server_.ServeFile("/mucape/frames.zip",
                      {.Body = MakeZip(root_ / "bad.zip", {{names[0], samples}, {"../../escaped.gz", samples}})});
    for (const auto &n : names)
        server_.ServeFile("/mucape/" + n, {.Body = samples});
    auto o = MakeObject("mucape", 6, 4, "gz", false, 1);
    ASSERT_TRUE(WaitIdle(*o));
    EXPECT_FALSE(fs::exists(Cache("mucape") / "frames.zip"));
    EXPECT_FALSE(fs::exists(root_ / "VIZ4" / "escaped.gz"));
    EXPECT_FALSE(fs::exists(root_ / "VIZ4" / "Raster" / "escaped.gz"));
    for (const auto &n : names)
        EXPECT_EQ(ReadFile(Cache("mucape") / n), samples) << n;
}

TEST_F(RasterRetrieval, DownloadsStayWithinTheSharedBound) {
    const auto names = RecentNames(20);
    server_.ServeFile("/hsr2/ls", {.Body = Listing(names)});
    const std::string jpeg = FlatJPEG(4, 4, 9, 9, 9);
    for (const auto &n : names)
        ServeCounted("/hsr2/" + n, jpeg);
    auto o = MakeObject("hsr2", 4, 4);
    ASSERT_TRUE(WaitIdle(*o));
    EXPECT_LE(maxInFlight_, 7);
    EXPECT_GE(maxInFlight_, 1);
    for (const auto &n : names)
        EXPECT_TRUE(fs::exists(Cache("hsr2") / n)) << n;
}

TEST_F(RasterRetrieval, TheBoundIsSharedByEveryProductOfTheMode) {
    // Six of the seven places of mode 0 are taken elsewhere: this product downloads one at a time.
    auto &gate = platform::os::NamedSemaphore("RasterEngineDownloadSemaphore0", 7);
    for (int i = 0; i < 6; ++i)
        gate.Acquire();
    const auto names = RecentNames(6);
    server_.ServeFile("/cref2/ls", {.Body = Listing(names)});
    const std::string jpeg = FlatJPEG(4, 4, 9, 9, 9);
    for (const auto &n : names)
        ServeCounted("/cref2/" + n, jpeg);
    auto o = MakeObject("cref2", 4, 4);
    const bool idle = WaitIdle(*o);
    for (int i = 0; i < 6; ++i)
        gate.Release();
    ASSERT_TRUE(idle);
    EXPECT_EQ(maxInFlight_, 1);
    for (const auto &n : names)
        EXPECT_TRUE(fs::exists(Cache("cref2") / n)) << n;
}

TEST_F(RasterRetrieval, LiveModeFetchesOnlyTheNewestFrameAndKeepsAWholeCopy) {
    render::Hooks.TimelineLiveMode = nullptr; // live
    const auto names = RecentNames(3, ".gz");
    server_.ServeFile("/scape2/ls", {.Body = Listing(names)});
    for (const auto &n : names)
        server_.ServeFile("/scape2/" + n, {.Body = std::string(150, 'z')});
    // The newest frame is cached with 120 bytes: not fetched again.
    WriteFile(Cache("scape2") / names[2], std::string(120, 'c'));
    auto o = MakeObject("scape2", 6, 4, "gz", false, 2);
    ASSERT_TRUE(WaitIdle(*o));
    EXPECT_EQ(o->LSHrReq, std::vector<std::string>{names[2]});
    EXPECT_EQ(RequestsUnder("/scape2/1"), 0u);

    // One of 99 bytes is.
    WriteFile(Cache("scape2") / names[2], std::string(99, 'c'));
    o->Update();
    ASSERT_TRUE(WaitIdle(*o));
    EXPECT_EQ(server_.RequestsTo("/scape2/" + names[2]).size(), 1u);
    EXPECT_EQ(RequestsUnder("/scape2/1"), 1u);
    EXPECT_EQ(ReadFile(Cache("scape2") / names[2]), std::string(150, 'z'));
}

TEST_F(RasterRetrieval, EightBitPNGFramesAreStoredAsOnePlane) {
    QImage image(6, 2, QImage::Format_Grayscale8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            image.scanLine(y)[x] = static_cast<uchar>(10 * (y * 6 + x));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const auto names = RecentNames(1, ".png");
    server_.ServeFile("/png/ls", {.Body = Listing(names)});
    server_.ServeFile("/png/" + names[0], {.Body = std::string(png.constData(), static_cast<size_t>(png.size()))});
    auto o = MakeObject("png", 6, 2, "png");
    ASSERT_TRUE(WaitIdle(*o));
    const std::string stored = ReadFile(Cache("png") / names[0]);
    ASSERT_EQ(stored.size(), 12u);
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(uint8_t(stored[i]), 10 * i) << i;
}
