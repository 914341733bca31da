// The lightning data: hourly names, the download rules, reading and growing the hourly files, the
// minute bins of the real GOES-16 flashes against an independent reading, damaged and oversized
// files, the loader's passes and the hand-over to the renderer.
#include "glm_test_support.h"

#include "core/loader_status.h"
#include "support/loader_lines.h"

#include <atomic>
#include <set>
#include <thread>

using namespace glmtest;

namespace {

int BinnedCount(const TGLMRenderList &list) {
    int n = 0;
    for (const auto &bin : list.mBins)
        n += static_cast<int>(bin.size());
    return n;
}

void RunLoader() {
    RequestGLMUpdate();
    if (TGLMLoaderThread *l = lightning::CurrentLoader())
        l->WaitFor();
}

} // namespace

TEST(GLMNames, TheLoopAndThreeHoursBackRollingOverMidnight) {
    struct Case {
        TDateTime now;
        float loop;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {core::EncodeDateTime(2018, 7, 2, 4, 40), 0, {"F_2018_07_02_04", "F_2018_07_02_03", "F_2018_07_02_02"}},
        {core::EncodeDateTime(2024, 5, 1, 7, 0),
         2.5f,
         {"F_2024_05_01_07", "F_2024_05_01_06", "F_2024_05_01_05", "F_2024_05_01_04", "F_2024_05_01_03"}},
        {core::EncodeDateTime(2024, 1, 1, 0, 10), 0, {"F_2024_01_01_00", "F_2023_12_31_23", "F_2023_12_31_22"}},
        {core::EncodeDateTime(2024, 3, 1, 0, 59, 59), 0, {"F_2024_03_01_00", "F_2024_02_29_23", "F_2024_02_29_22"}},
    };
    for (const Case &c : cases) {
        const std::vector<TGLMHourlyFile> names = BuildGLMHourlyFileNames(c.now, c.loop);
        ASSERT_EQ(names.size(), c.names.size()) << c.names[0];
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(names[i].name, c.names[i]);
            EXPECT_NEAR(names[i].time, GLMFileNameTime(c.names[i]), 1e-9) << c.names[i];
            EXPECT_EQ(core::DecodeDateTime(names[i].time + 1e-6).Minute, 0);
        }
    }
    EXPECT_EQ(GLMFileNameTime("F_2018_07_02_4x"), 0);
    EXPECT_EQ(GLMFileNameTime("G_2018_07_02_04"), 0);
}

TEST_F(GLMEnv, ShortFilesAndTrailingPartialRecords) {
    const auto names = BuildGLMHourlyFileNames(clock_.UTC(), 0);
    const std::string one = Bytes({Flash(35, -97, 100)});
    WriteBytes(Text(FixtureName()), one);
    AppendGLMDataFiles(names);
    EXPECT_EQ(IndexOfGLMDataFile(FixtureName()), -1) << "a 16-byte file is not taken";
    WriteBytes(Text(FixtureName()), one + "x");
    AppendGLMDataFiles(names);
    ASSERT_EQ(GLMDataFileStoredSize(FixtureName()), 17);
    EXPECT_EQ(GLMDataFiles->Get(0)->RecordCount(), 1u);
    BuildGLMRenderBins();
    EXPECT_EQ(BinnedCount(GLMRenderLists[0]), 1);
}

TEST_F(GLMEnv, AGrownFileIsReadFromWhereItEndedAndAShrunkOneKeepsItsContents) {
    const auto names = BuildGLMHourlyFileNames(clock_.UTC(), 0);
    std::vector<TGLMFlashRecord> records;
    for (uint16_t i = 0; i < 100; ++i)
        records.push_back(Flash(30 + i * 0.01f, -90, uint16_t(1000 + i), 1000, i));
    WriteBytes(Text(FixtureName()), Bytes(records));
    AppendGLMDataFiles(names);
    ASSERT_EQ(GLMDataFileStoredSize(FixtureName()), 1600);
    // The bytes already held are not read again: a changed first record stays as it was read.
    records[0].id = 999;
    records.push_back(Flash(40, -80, 2000, 1000, 100));
    WriteBytes(Text(FixtureName()), Bytes(records));
    AppendGLMDataFiles(names);
    const TGLMDataFile &entry = *GLMDataFiles->Get(0);
    ASSERT_EQ(entry.size, 1616u);
    EXPECT_EQ(entry.Record(0).id, 0);
    EXPECT_EQ(entry.Record(100).id, 100);
    EXPECT_NEAR(entry.maxTime, FixtureHour() + 2000 / 864000.0, 1e-9);
    BuildGLMRenderBins();
    EXPECT_EQ(BinnedCount(GLMRenderLists[0]), 101);
    fs::resize_file(Text(FixtureName()), 800);
    AppendGLMDataFiles(names);
    EXPECT_EQ(GLMDataFileStoredSize(FixtureName()), 1616);
}

TEST_F(GLMEnv, SurplusHoursLeaveOnePerPass) {
    const auto six = BuildGLMHourlyFileNames(clock_.UTC(), 3.0f);
    ASSERT_EQ(six.size(), 6u);
    for (const TGLMHourlyFile &f : six)
        WriteBytes(Text(f.name), Bytes({Flash(35, -97, 10), Flash(36, -96, 20)}));
    AppendGLMDataFiles(six);
    ASSERT_EQ(GLMDataFiles->Count(), 6u);
    const auto three = BuildGLMHourlyFileNames(clock_.UTC(), 0);
    for (size_t expected : {5u, 4u, 3u, 3u}) {
        AppendGLMDataFiles(three);
        EXPECT_EQ(GLMDataFiles->Count(), expected);
    }
    for (const TGLMHourlyFile &f : three)
        EXPECT_GE(IndexOfGLMDataFile(f.name), 0) << f.name;
}

TEST_F(GLMEnv, RequestRulesFollowTheLastLoad) {
    const auto names = BuildGLMHourlyFileNames(clock_.UTC(), 0);
    for (const TGLMHourlyFile &f : names)
        server_.ServeFile("/glm/" + f.name, {.Body = Bytes({Flash(35, -97, 10)})});
    auto counts = [&] {
        return std::vector<size_t>{RequestsTo(names[0].name), RequestsTo(names[1].name), RequestsTo(names[2].name)};
    };
    DownloadGLMHourlyFiles(names); // no load yet: every hour
    EXPECT_EQ(counts(), (std::vector<size_t>{1, 1, 1}));
    // Older hours held locally are asked for again only after 2 or 4 minutes.
    for (size_t i = 1; i < 3; ++i)
        WriteBytes(Text(names[i].name), Bytes({Flash(35, -97, 10), Flash(36, -96, 20)}));
    GLMLastUpdateTime = clock_.UTC();
    struct Case {
        double seconds;
        std::vector<size_t> after;
    };
    for (const Case &c : {Case{60, {2, 1, 1}}, Case{120, {3, 2, 1}}, Case{180, {4, 3, 1}}, Case{300, {5, 4, 2}}}) {
        clock_.SetUTC(GLMLastUpdateTime.load() + c.seconds / 86400.0 + 1e-9);
        DownloadGLMHourlyFiles(names);
        EXPECT_EQ(counts(), c.after) << c.seconds << " s after the load";
    }
    // A missing older hour is asked for at once.
    fs::remove(Text(names[2].name));
    clock_.SetUTC(GLMLastUpdateTime.load());
    DownloadGLMHourlyFiles(names);
    EXPECT_EQ(counts(), (std::vector<size_t>{6, 4, 3}));
}

TEST_F(GLMEnv, RealFlashesLandInTheirMinuteBinsAsTheOracleReadsThem) {
    const std::vector<TGLMFlashRecord> records = ConvertFixtures();
    const std::vector<TOracleFlash> oracle = OracleFlashes();
    ASSERT_EQ(records.size(), 579u);
    ASSERT_EQ(oracle.size(), records.size());
    server_.ServeFile(std::string("/glm/") + FixtureName(), {.Body = Bytes(records)});
    // The renderer's side: the offered list is taken while the loader waits for it.
    clock_.OnSleep([](uint32_t ms) {
        if (ms == 20)
            ExchangeGLMRenderLists();
    });
    RunLoader();
    clock_.OnSleep(nullptr);
    EXPECT_EQ(RequestsTo(FixtureName()), 2u) << "the first pass is followed by a second";
    EXPECT_EQ(clock_.Sleeps(1000), 2);
    EXPECT_EQ(clock_.Sleeps(100), 1);

    const TGLMRenderList &list = GLMFrontRenderList();
    ASSERT_EQ(BinnedCount(list), 579);
    int64_t firstTenths = INT64_MAX;
    for (const TOracleFlash &f : oracle)
        firstTenths = std::min(firstTenths, f.ms / 100);
    EXPECT_NEAR(list.startTime, FixtureHour() + firstTenths / 864000.0, 1e-9);
    std::map<uint16_t, std::pair<size_t, TGLMRenderObject>> byId;
    for (size_t k = 0; k < list.mBins.size(); ++k)
        for (const TGLMRenderObject &o : list.mBins[k])
            byId[o.id] = {k, o};
    TDateTime newest = 0;
    for (const TOracleFlash &f : oracle) {
        const auto it = byId.find(f.id);
        ASSERT_NE(it, byId.end()) << f.id;
        const auto &[bin, o] = it->second;
        EXPECT_EQ(bin, size_t((f.ms / 100 - firstTenths) / 600)) << f.id;
        EXPECT_NEAR(o.Y, f.lat, 1e-5) << f.id;
        EXPECT_NEAR(o.X, f.lon, 1e-5) << f.id;
        // Area and energy as the file gives them, within half a record step.
        EXPECT_NEAR(o.area * 0.15260186, f.area, 0.0764) << f.id;
        EXPECT_NEAR(o.energy * 0.00152597, f.energy, 0.000764) << f.id;
        EXPECT_NEAR(o.timestamp, FixtureHour() + (f.ms / 100) / 864000.0, 1e-9) << f.id;
        newest = std::max(newest, o.timestamp);
    }
    // A flash of 231.72 km^2 in the file (1112 packed words and their 63.1 km^2 offset) is hovered so,
    // within the record's step.
    ASSERT_TRUE(byId.count(44604));
    const std::string hover = lightning::GLMFlashHoverText(0.5, byId[44604].second);
    const size_t at = hover.find("Area: ");
    ASSERT_NE(at, std::string::npos) << hover;
    EXPECT_NEAR(std::stod(hover.substr(at + 6)), 231.72, 0.16) << hover;
    // The two files span 40 s from 04:32:59.2: every flash lies in the first minute.
    EXPECT_EQ(list.mBins.size(), 1u);
    EXPECT_NEAR(GLMNewestFlashTime.load(), newest, 1e-12);
    // The first pass armed no burst: the newest time before it was 0; the second pass saw it.
    EXPECT_NEAR(GLMPreviousNewestFlashTime.load(), newest, 1e-12);
    EXPECT_EQ(GLMNewFlashEffect.load(), 1u);
    EXPECT_TRUE(lightning::GLMStatusText().empty());
}

// The real flashes are shown, then the host answers 503: the map names the host, its error and the
// time of the newest flash still shown, as the oracle reads the files; the line goes when the host
// answers again, and with the layer.
TEST_F(GLMEnv, AHostThatFailsAfterAnsweringIsNamedWithTheTimeOfTheNewestFlash) {
    net::ResetLoaderStatus();
    const std::string body = Bytes(ConvertFixtures());
    int64_t newestMs = 0;
    for (const TOracleFlash &f : OracleFlashes())
        newestMs = std::max(newestMs, f.ms);
    const core::TDateTimeParts newest = core::DecodeDateTime(FixtureHour() + newestMs / 86400000.0);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", newest.Hour, newest.Minute);
    server_.ServeFile(std::string("/glm/") + FixtureName(), {.Body = body});
    clock_.OnSleep([](uint32_t ms) {
        if (ms == 20)
            ExchangeGLMRenderLists();
    });
    RunLoader();
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the host answers";
    testsupport::NoteAnotherFeedFailing(server_.URL(""));
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "another feed of the host fails";

    const auto names = BuildGLMHourlyFileNames(clock_.UTC(), ProductsStatus.loopLength);
    for (const TGLMHourlyFile &f : names)
        server_.ServeStatus("/glm/" + f.name, 503, "down");
    clock_.Advance(60);
    RunLoader();
    const std::string line = testsupport::LoaderLinesText();
    EXPECT_EQ(line.rfind("Lightning: [ServiceHosts] StaticData (" + server_.URL("/glm") + ") failing since ", 0), 0u)
        << line;
    EXPECT_NE(line.find(" (HTTP 503 "), std::string::npos) << line;
    EXPECT_NE(line.find("); still showing data of " + std::string(clock) + " UTC, "), std::string::npos) << line;

    for (const TGLMHourlyFile &f : names)
        server_.ServeFile("/glm/" + f.name, {.Body = f.name == FixtureName() ? body : std::string()});
    GLMRetries.Clear();
    clock_.Advance(300);
    RunLoader();
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the host answers again";

    for (const TGLMHourlyFile &f : names)
        server_.ServeStatus("/glm/" + f.name, 503, "down");
    GLMRetries.Clear();
    clock_.Advance(300);
    RunLoader();
    ASSERT_NE(testsupport::LoaderLinesText(), "");
    ProductsStatus.lightningOn = false;
    RequestGLMUpdate();
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the layer is off";
    clock_.OnSleep(nullptr);
}

// A host that fails is asked again after growing waits, not at every pass: over five minutes of passes
// 20 seconds apart, each hour is asked 8 times rather than 15, and the line says when the current hour
// is asked again. Its next answer ends the waits.
TEST_F(GLMEnv, AFailingHostIsAskedAgainAfterGrowingWaits) {
    const auto names = BuildGLMHourlyFileNames(clock_.UTC(), 0);
    for (const TGLMHourlyFile &f : names)
        server_.ServeStatus("/glm/" + f.name, 503, "down");
    const TDateTime start = clock_.UTC();
    for (int pass = 0; pass < 15; ++pass) {
        clock_.SetUTC(start + pass * 20 / 86400.0);
        DownloadGLMHourlyFiles(names);
        GLMLastUpdateTime = clock_.UTC();
    }
    // Asked at every pass up to 100 s (waits of 1 to 16 s), then after 32 s (140 s) and 64 s (220 s).
    for (const TGLMHourlyFile &f : names)
        EXPECT_EQ(RequestsTo(f.name), 8u) << f.name;
    lightning::RefreshGLMStatusLine();
    const std::string text = lightning::GLMStatusText();
    EXPECT_NE(text.find("; last error: HTTP 503 "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" at 04:43:40 UTC; asking again at 04:45:48 UTC")) << text;

    for (const TGLMHourlyFile &f : names)
        server_.ServeFile("/glm/" + f.name, {.Body = Bytes({Flash(35, -97, 10)})});
    for (const int seconds : {340, 360, 380}) {
        clock_.SetUTC(start + seconds / 86400.0);
        DownloadGLMHourlyFiles(names);
    }
    EXPECT_EQ(RequestsTo(names[0].name), 10u) << "asked at 360 s, once its wait has passed, then at every pass";
}

TEST_F(GLMEnv, NothingFromThePlaceholderHostNamesTheKeyAndEndsTheLoad) {
    Configuration.serviceHosts.StaticData = "http://127.0.0.1:9"; // nothing listens
    RunLoader();
    EXPECT_NE(GLMLastUpdateTime.load(), 0);
    const std::string text = lightning::GLMStatusText();
    EXPECT_EQ(
        text.rfind("Lightning: nothing received yet from [ServiceHosts] StaticData (http://127.0.0.1:9) since ", 0), 0u)
        << text;
    EXPECT_NE(text.find("; last error: Couldn't connect to server"), std::string::npos) << text;
    EXPECT_EQ(GLMFrontRenderList().mBins.size(), 0u);
    ProductsStatus.lightningOn = false;
    lightning::RefreshGLMStatusLine();
    EXPECT_TRUE(lightning::GLMStatusText().empty());
}

TEST_F(GLMEnv, BadRecordsAreSkippedAndFilesAreReadUpToTheCap) {
    const auto names = BuildGLMHourlyFileNames(clock_.UTC(), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::string bytes = Bytes({Flash(nan, -97, 10), Flash(35, inf, 10), Flash(91, -97, 10), Flash(35, 181, 10),
                               Flash(-90.5f, 0, 10), Flash(35, -97, 20, 1000, 7), Flash(-90, 180, 30, 1000, 8)});
    WriteBytes(Text(FixtureName()), bytes + "cut rec");
    AppendGLMDataFiles(names);
    BuildGLMRenderBins();
    ASSERT_EQ(BinnedCount(GLMRenderLists[0]), 2);
    EXPECT_EQ(GLMRenderLists[0].mBins[0][0].id, 7);
    EXPECT_EQ(GLMRenderLists[0].mBins[0][1].id, 8);

    // A file beyond the cap: only the first 64 MiB are held, and growing further reads nothing.
    const std::string big = names[1].name;
    WriteBytes(Text(big), Bytes({Flash(35, -97, 10)}));
    fs::resize_file(Text(big), uintmax_t(GLMMaxFileBytes) + 4096);
    AppendGLMDataFiles(names);
    ASSERT_GE(IndexOfGLMDataFile(big), 0);
    EXPECT_EQ(GLMDataFileStoredSize(big), int64_t(GLMMaxFileBytes));
    EXPECT_EQ(GLMDataFiles->Get(size_t(IndexOfGLMDataFile(big)))->data.size(), size_t(GLMMaxFileBytes));
    fs::resize_file(Text(big), uintmax_t(GLMMaxFileBytes) + 8192);
    AppendGLMDataFiles(names);
    EXPECT_EQ(GLMDataFileStoredSize(big), int64_t(GLMMaxFileBytes));
}

TEST_F(GLMEnv, ExchangeNeverWritesAListWhileItIsDrawn) {
    std::vector<TGLMFlashRecord> records;
    for (uint16_t i = 0; i < 300; ++i)
        records.push_back(Flash(30 + i * 0.01f, -90, uint16_t(i * 10), 1000, i));
    WriteBytes(Text(FixtureName()), Bytes(records));
    const auto names = BuildGLMHourlyFileNames(clock_.UTC(), 0);
    {
        std::unique_lock lock(GLMDataLock);
        AppendGLMDataFiles(names);
    }
    std::atomic<bool> done{false};
    std::atomic<int> draws{0}, exchanges{0}, torn{0};
    std::thread renderer([&] {
        while (!done) {
            const TGLMRenderList &front = GLMFrontRenderList();
            const int n = BinnedCount(front); // reads every bin the loader may be filling
            if (n != 0 && n != 300)
                ++torn;
            ++draws;
            exchanges += ExchangeGLMRenderLists() ? 1 : 0;
        }
    });
    for (int pass = 0; pass < 60; ++pass) {
        std::unique_lock lock(GLMDataLock);
        BuildGLMRenderBins();
        PublishGLMRenderList();
    }
    done = true;
    renderer.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(exchanges.load(), 10);
    EXPECT_EQ(BinnedCount(GLMFrontRenderList()), 300);
}

TEST_F(GLMEnv, TheFirstListHandedOverIsTheOneDrawn) {
    WriteBytes(Text(FixtureName()), Bytes({Flash(35, -97, 10), Flash(36, -96, 20)}));
    std::unique_lock lock(GLMDataLock);
    AppendGLMDataFiles(BuildGLMHourlyFileNames(clock_.UTC(), 0));
    BuildGLMRenderBins();
    GLMRenderListPending = glmPending;
    EXPECT_EQ(BinnedCount(GLMFrontRenderList()), 0);
    ASSERT_TRUE(ExchangeGLMRenderLists());
    EXPECT_EQ(BinnedCount(GLMFrontRenderList()), 2);
    EXPECT_FALSE(ExchangeGLMRenderLists()) << "nothing offered";
    // The next build fills the other list; the drawn one stays as it is until the next hand-over.
    BuildGLMRenderBins();
    EXPECT_EQ(GLMBackRenderList.load(), &GLMRenderLists[1]);
    EXPECT_EQ(BinnedCount(GLMFrontRenderList()), 2);
}
