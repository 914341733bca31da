// The MRMS loader end to end over a loopback host: listing, ".grib2.gz", the decoder program, the
// ".l8" cache checked against grib_get_data, the frame loop; and its failures.
#include "mrms_test_support.h"

#include "core/basic_products.h"

#include <atomic>
#include <thread>

using namespace mrmstest;

namespace {

class MRMSLoader : public MRMSEnv {
protected:
    void SetUp() override {
        MRMSEnv::SetUp();
        ASSERT_TRUE(Init());
        grib_ = MakeGrib(Root(), "small.grib2");
        ASSERT_GT(grib_.size(), 100u) << "grib_filter made no message";
        gz_ = Gzip(Root() / "small-copy.grib2", grib_);
        oracle_ = OracleSouthFirst(Root() / "small.grib2");
        ASSERT_EQ(oracle_.size(), size_t(Rows * Columns));
    }
    void TearDown() override {
        core::ResetProductClock();
        MRMSEnv::TearDown();
    }

    static bool Loaded(size_t s) { return MRMSFrames[s].Loaded && MRMSFrames[s].Texture.Exists(); }

    // The ".l8" sample at (row i, column j) against the oracle's value coded with the range.
    void ExpectCodes(const std::string &l8, int32_t w) {
        const std::string bytes = ReadFile(l8);
        const bool wide = MRMSProductTable[size_t(w)].sample == 1;
        ASSERT_EQ(bytes.size(), size_t(mrms::TextureWidth) * mrms::TextureHeight * (wide ? 2 : 1));
        const auto &range = MRMSProductStoredRanges[size_t(w)];
        for (int i : {0, 511, 1024, 1700, 2047})
            for (int j : {0, 300, 1500, 2048, 3600, 4095}) {
                const int r = std::min(Rows - 1, static_cast<int>(std::nearbyint(i / 2048.0 * Rows)));
                const int c = std::min(Columns - 1, static_cast<int>(std::nearbyint(j / 4095.0 * Columns)));
                const uint16_t want =
                    mrms::EncodeSample(oracle_[size_t(r * Columns + c)], range[0], range[1], wide ? 65535 : 255);
                const size_t at = (size_t(i) * mrms::TextureWidth + size_t(j)) * (wide ? 2 : 1);
                const auto b0 = static_cast<uint8_t>(bytes[at]);
                const uint16_t got = wide ? static_cast<uint16_t>(b0 | (static_cast<uint8_t>(bytes[at + 1]) << 8)) : b0;
                EXPECT_EQ(got, want) << "row " << i << " column " << j;
            }
    }

    std::string grib_, gz_;
    std::vector<double> oracle_;
};

} // namespace

TEST_F(MRMSLoader, APausedLoopFillsTheLastFramesFromTheIndex) {
    ProductsStatus.mrmsProduct = 10; // POSH, 8-bit, not thinned
    const std::vector<std::string> stamps = Stamps(5, 2);
    ServeProduct(10, stamps, gz_);
    RunLoader();
    ASSERT_EQ(MRMSFrames.size(), 11u);
    for (size_t s = 0; s < 6; ++s) {
        EXPECT_EQ(MRMSFrames[s].Timestamp, 0) << s;
        EXPECT_FALSE(MRMSFrames[s].Loaded) << s;
    }
    for (size_t s = 6; s < 11; ++s) {
        EXPECT_TRUE(Loaded(s)) << s;
        EXPECT_EQ(MRMSFrames[s].ProductIdx, 10);
    }
    EXPECT_EQ(MRMSFrames[10].Timestamp, core::EncodeDateTime(2024, 5, 1, 12, 34));
    EXPECT_EQ(MRMSFrames[6].Timestamp, core::EncodeDateTime(2024, 5, 1, 12, 26));
    EXPECT_EQ(FileRequests(), 5u);
    EXPECT_EQ(MRMSLoopFrameCount(), 5);
    EXPECT_EQ(MRMSStatusText.load().rfind("Loaded.\r\nNewest frame ", 0), 0u) << MRMSStatusText.load();
    // The decoder's files are gone; the frame cache stays, coded from the grid.
    const std::string l8 = DataFolder + "MRMS/MRMS_POSH_0050_20240501-123400.l8";
    EXPECT_FALSE(fs::exists(DataFolder + "MRMS/MRMS_POSH_0050_20240501-123400.dat"));
    EXPECT_FALSE(fs::exists(DataFolder + "MRMS/MRMS_POSH_0050_20240501-123400.grib2"));
    ExpectCodes(l8, 10);
}

TEST_F(MRMSLoader, LiveFetchesOnlyTheNewestAndSixteenBitFramesAreCodedToo) {
    LiveFlag = true;
    ServeProduct(0, Stamps(3, 2), gz_);
    RunLoader();
    EXPECT_EQ(FileRequests(), 1u);
    EXPECT_TRUE(Loaded(10));
    EXPECT_FALSE(MRMSFrames[9].Loaded);
    EXPECT_TRUE(fs::exists(DataFolder + "MRMS/MRMS_MergedBaseReflectivityQC_0050_20240501-123400.l8"));

    ProductsStatus.mrmsProduct = 3; // 1-hour QPE, 16-bit
    ServeProduct(3, Stamps(1, 2), gz_);
    RunLoader();
    EXPECT_TRUE(Loaded(10));
    EXPECT_EQ(MRMSFrames[10].ProductIdx, 3);
    ExpectCodes(DataFolder + "MRMS/MRMS_RadarOnly_QPE_01H_0000_20240501-123400.l8", 3);
}

// A real VIL grid (7000 x 3500 cells) reduced to the 4096 x 2048 frame keeps its one-cell peak:
// grib_ls gives its maximum as 53.1 kg/m2, in one cell; taking each sample's nearest cell alone
// left 47.1 as the frame's highest value. Its samples are the largest of the cells they stand for.
TEST_F(MRMSLoader, ARealVILFrameKeepsItsOneCellPeak) {
    constexpr int32_t vil = 30;
    ASSERT_EQ(MRMSProductTable[vil].caption, "VIL");
    ASSERT_TRUE(mrms::MRMSProductKeepsPeaks(vil));
    mrms::GridSizeOverride = nullptr; // the real CONUS grid, not the small one of the other tests
    ASSERT_EQ(mrms::GridSize(vil), (std::pair<int32_t, int32_t>(7000, 3500)));
    LiveFlag = true;
    ProductsStatus.mrmsProduct = vil;
    ServeProduct(vil, Stamps(1, 2),
                 ReadFile(fs::path(VIZ4_SOURCE_DIR) / "tests/imagery/data/MRMS_VIL_00.50_20240509-082840.grib2.gz"));
    RunLoader();
    ASSERT_TRUE(Loaded(10)) << MRMSStatusText.load();
    const std::string bytes = ReadFile(DataFolder + "MRMS/MRMS_VIL_0050_20240501-123400.l8");
    ASSERT_EQ(bytes.size(), size_t(mrms::TextureWidth) * mrms::TextureHeight);
    const auto &range = MRMSProductStoredRanges[vil];
    uint8_t highest = 0;
    for (const char b : bytes)
        highest = std::max(highest, static_cast<uint8_t>(b));
    EXPECT_EQ(highest, mrms::EncodeSample(53.1, range[0], range[1], 255));
    EXPECT_GT(highest, mrms::EncodeSample(47.1, range[0], range[1], 255));
}

TEST_F(MRMSLoader, FrameCountIsClampedIntoOneToTwenty) {
    LiveFlag = true;
    ServeProduct(10, Stamps(1, 2), gz_);
    ProductsStatus.mrmsProduct = 10;
    for (auto [given, kept] : {std::pair<int, int>{0, 1}, {25, 20}}) {
        Settings.mrmsFrames = static_cast<uint8_t>(given);
        RunLoader();
        EXPECT_EQ(Settings.mrmsFrames, kept);
        EXPECT_EQ(MRMSFrames.size(), size_t(kept));
    }
}

TEST_F(MRMSLoader, DamagedDownloadsAndDecoderFailuresLeaveTheFrameUnloaded) {
    LiveFlag = true;
    ProductsStatus.mrmsProduct = 10;
    // Polls of the decoder output do not wait.
    core::ProductClock.Sleep = [](uint32_t) {};
    const std::string l8 = DataFolder + "MRMS/MRMS_POSH_0050_20240501-123400.l8";
    const std::string damagedGrib = "GRIB" + std::string(200, '\x5a') + "7777";
    const std::string cases[] = {gz_.substr(0, gz_.size() / 2), Gzip(Root() / "damaged.grib2", damagedGrib)};
    for (const std::string &body : cases) {
        ServeProduct(10, Stamps(1, 2), body);
        MRMSProductIndices[10] = {};
        RunLoader();
        EXPECT_FALSE(MRMSFrames.back().Loaded);
        EXPECT_FALSE(fs::exists(l8));
        mrms::FreeMRMSFrames();
    }

    // A decoder that writes a short grid: its arguments arrive one by one, nothing is uploaded.
    const fs::path script = Root() / "fake decoder.sh";
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"" + (Root() / "args.txt").string() +
                          "\"; done\nprintf 'abcd' > \"$4\"\n");
    fs::permissions(script, fs::perms::owner_all);
    DegribPath = script.string();
    ServeProduct(10, Stamps(1, 2), gz_);
    MRMSProductIndices[10] = {};
    RunLoader();
    EXPECT_FALSE(MRMSFrames.back().Loaded);
    EXPECT_FALSE(fs::exists(l8));
    const std::string grib = DataFolder + "MRMS/MRMS_POSH_0050_20240501-123400.grib2";
    // (the pass tries the newest frame twice: once as the new frame, once as the unloaded last one)
    const std::string run = grib + "\n-Data\n-out\n" + DataFolder +
                            "MRMS/MRMS_POSH_0050_20240501-123400.dat\n-Index\n" + DataFolder +
                            "MRMS/MRMS_POSH_0050_20240501-123400.ind\n-msg\n0\n";
    EXPECT_EQ(ReadFile(Root() / "args.txt"), run + run);
}

// The status says which host failed and how: no answer at all, or an answer of an error status (a
// product the server does not hold).
TEST_F(MRMSLoader, AHostThatDoesNotAnswerReportsTheError) {
    Configuration.serviceHosts.MRMS = "http://127.0.0.1:1";
    RunLoader();
    EXPECT_EQ(MRMSStatusText.load().rfind("Error loading chosen product.\r\nhttp://127.0.0.1:1 (", 0), 0u)
        << MRMSStatusText.load();
    EXPECT_EQ(MRMSLoopFrameCount(), 0);
    EXPECT_EQ(MRMSLoopStartTime(), -1);
}

// A product folder the host does not hold is answered 404, with a short body or with a whole error page
// of the web server (more lines than a listing's heading): either way the status names the host and
// the answer, not an empty listing.
TEST_F(MRMSLoader, AProductTheHostDoesNotHoldReportsHostAndStatus) {
    std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>404 Not Found</title>\n"
        "</head><body>\n<h1>Not Found</h1>\n";
    for (int i = 0; i < 8; ++i)
        page += "<p>The requested URL was not found on this server.</p>\n";
    page += "<hr>\n<address>Apache Server at 127.0.0.1 Port 80</address>\n</body></html>\n";
    ASSERT_GT(std::count(page.begin(), page.end(), '\n'), 10);
    for (const std::string &body : {std::string(), page}) {
        ProductsStatus.mrmsProduct = 10;
        MRMSProductIndices[10] = {};
        if (!body.empty())
            server_.ServeStatus("/" + MRMSProductTable[10].directory, 404, body);
        RunLoader();
        const std::string status = MRMSStatusText.load();
        EXPECT_EQ(status.rfind("Error loading chosen product.\r\nhttp://127.0.0.1:", 0), 0u) << status;
        EXPECT_NE(status.find("(HTTP 404"), std::string::npos) << status;
        EXPECT_EQ(MRMSLoopFrameCount(), 0);
    }
}

TEST_F(MRMSLoader, ASchedulerAsksOnlyWhenTheNewestFileIsOldEnough) {
    TMainEventTimerThread scheduler; // not started
    MainEventTimer = &scheduler;
    const TDateTime now = core::EncodeDateTime(2024, 5, 1, 12, 40);
    core::ProductClock.NowUTC = [&] { return now; };
    core::ProductClock.NowLocal = [&] { return now; };
    EXPECT_TRUE(IsMRMSUpdateDue()); // nothing known yet
    MRMSProductIndices[0].indices = {{"x", now - 1.0 / 1440}};
    EXPECT_FALSE(IsMRMSUpdateDue()); // one minute old, the product updates every 2
    MRMSProductIndices[0].indices = {{"x", now - 3.0 / 1440}};
    EXPECT_TRUE(IsMRMSUpdateDue());
    scheduler.mrmsLastUpdate = now - 1.0 / 1440; // asked a minute ago
    EXPECT_FALSE(IsMRMSUpdateDue());
    ProductsStatus.mrmsOn = false;
    scheduler.mrmsLastUpdate = 0;
    EXPECT_FALSE(IsMRMSUpdateDue());
    MainEventTimer = nullptr;
}

TEST_F(MRMSLoader, FramesResizedByTheLoaderWhileTheyAreDrawnAndInvalidated) {
    LiveFlag = true;
    ProductsStatus.mrmsProduct = 10;
    ServeProduct(10, Stamps(1, 2), gz_);
    std::atomic<bool> stop{false};
    // The UI thread's product-status change walks the frames through the scheduler's hooks.
    std::thread ui([&] {
        while (!stop) {
            TRasterProductFrameArray *frames = core::ProductHooks.MRMSFrames();
            std::unique_lock guard = core::ProductHooks.LockMRMSFrames();
            InvalidateRasterProductFrames(false, *frames, false);
            guard.unlock();
            std::this_thread::yield();
        }
    });
    for (uint8_t count : {3, 6, 2, 5}) {
        Settings.mrmsFrames = count;
        RequestMRMSUpdate();
        TMRMSProductLoader *l = mrms::CurrentLoader();
        ASSERT_NE(l, nullptr);
        while (!l->Finished()) {
            RenderMRMSFrames(MRMSFrames);
            MRMSLoopFrameCount();
        }
        l->WaitFor();
        EXPECT_EQ(MRMSFrames.size(), count);
    }
    stop = true;
    ui.join();
}
