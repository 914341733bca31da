// The forecast loader over a loopback server with a fake clock, and the NDFD frame decoding of the
// real Puerto Rico grid against ecCodes' own values.
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "models/forecast_products.h"
#include "models/model_pro_products.h"
#include "models/models_test_support.h"
#include "render/render_overlay.h"
#include "support/fake_clock.h"
#include "support/loader_lines.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>

namespace {

using modelstest::Fixture;
using modelstest::ReadBytes;
namespace fs = std::filesystem;

const std::string PuertoRicoPath = "/SL.us008001/ST.opnl/DF.gr2/DC.ndfd/AR.puertori/VP.001-003/ds.temp.bin";
constexpr int PuertoRico = 15, Temperature = 10;
constexpr int32_t PRColumns = 339, PRRows = 224;

// ecCodes' values of message Message (1-based) in degrees Fahrenheit, row 0 southernmost; 9999 missing.
std::vector<float> OracleFahrenheit(const std::string &file, int message) {
    std::string output;
    RunProcessCaptureOutput(
        {"/usr/bin/grib_get_data", "-m", "9999", "-F", "%.6f", "-w", "count=" + std::to_string(message), file}, "",
        output);
    std::vector<float> values;
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line); // header
    double lat, lon, v;
    while (lines >> lat >> lon >> v)
        values.push_back(v == 9999 ? 9999.0f : static_cast<float>((v - 273.15) * 9 / 5 + 32));
    return values;
}

void RendererClearsTimeline(uint32_t) {
    if (NDFDTimelineReset) {
        ClearNDFDTimeline(NDFDTimeline);
        NDFDTimelineReset = false;
    }
}

class ForecastLoaderTest : public modelstest::DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        clock.Install();
        // The renderer's half of the timeline switch, done whenever the loader waits for it.
        clock.OnSleep(RendererClearsTimeline);
        Configuration.serviceHosts.NWSGateway = server.URL("");
        Configuration.serviceHosts.WPCFTP = server.URL("");
        for (auto *on : {&ProductsStatus.ndfdOn, &ProductsStatus.wpcQPFOn, &ProductsStatus.wpcEROOn,
                         &ProductsStatus.wpcWWOn, &ProductsStatus.winterAccumulationsOn})
            *on = false;
        WPCUpdateChecks.clear();
        LastQPFFolder.clear();
        ClearNDFDTimeline(NDFDTimeline);
        NDFDHours = std::vector<std::vector<int16_t>>(33, std::vector<int16_t>{3, 6, 9, 12, 15, 18});
        forecast::Hooks = {};
    }
    void TearDown() override {
        WaitForForecastDataLoader();
        ClearNDFDTimeline(NDFDTimeline);
        NDFDHours.clear();
        forecast::Hooks = {};
        DataFolderFixture::TearDown();
    }
    void SelectNDFD(int region, int product, int32_t timeIdx) {
        ProductsStatus.ndfdOn = true;
        ProductsStatus.ndfdRegionIdx = static_cast<uint8_t>(region);
        ProductsStatus.ndfdProdIdx = static_cast<uint8_t>(product);
        ProductsStatus.ndfdTimeIdx = timeIdx;
    }
    std::vector<int> DecodedFrames() const {
        std::vector<int> decoded;
        for (size_t i = 0; i < NDFDTimeline.frames.size(); ++i)
            if (!NDFDTimeline.frames[i]->textureData.empty())
                decoded.push_back(static_cast<int>(i));
        return decoded;
    }

    testsupport::TFakeClock clock{NowUTC()};
    testsupport::TLoopbackServer server;
    TForecastDataLoader loader; // passes run on the test's thread
};

TEST(ForecastEncoding, ValuesMapOntoSixteenBitsOverTheRange) {
    struct Case {
        float value, low, high;
        uint16_t code;
    } cases[] = {{9999, -100, 130, 0},    {-100, -100, 130, 1},   {130, -100, 130, 65534},
                 {500, -100, 130, 65534}, {15, -100, 130, 32768}, {70, 0, 70, 65534},
                 {0.001f, 0, 70, 1},      {9999, 0, 70, 0},       {-9999, -100, 130, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(EncodeGridValue(c.value, c.low, c.high), c.code) << c.value << " over " << c.low << ".." << c.high;
}

TEST(ForecastEncoding, AlaskaRangesKeepColdAndHumidCells) {
    const TNDFDValueRange minT = NDFDProductRange(NDFDAlaskaRegion, 4), rh = NDFDProductRange(NDFDAlaskaRegion, 7);
    EXPECT_GT(EncodeGridValue(-20, minT.low, minT.high), 1);
    EXPECT_LT(EncodeGridValue(80, rh.low, rh.high), 65534);
    EXPECT_EQ(NDFDProductRange(NDFDAlaskaRegion, 5).high, 100); // 12-hr PoP
    EXPECT_EQ(NDFDProductRange(NDFDAlaskaRegion, 6).high, 30);  // QPF
}

TEST(ForecastEncoding, FramesAroundTheSelectedPosition) {
    EXPECT_EQ(NDFDFramesToDecode(250), (std::vector<int>{2, 3, 4, 1}));
    EXPECT_EQ(NDFDFramesToDecode(100), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(NDFDFramesToDecode(0), (std::vector<int>{0, 1, 2}));
}

TEST(ForecastEncoding, FrameTimeLabels) {
    NDFDHours = {{6, 12, -2}};
    NDFDTimeline.base_time = 0;
    ProductsStatus.ndfdProdIdx = 0;
    Settings.ndfdInterpolate = true;
    const std::pair<int32_t, const char *> cases[] = {{0, "Hour 6"}, {50, "Hour 9"}, {200, "Day 2"}, {300, ""}};
    for (const auto &[position, label] : cases) {
        ProductsStatus.ndfdTimeIdx = position;
        EXPECT_EQ(NDFDFrameTimeLabel(), label) << position;
    }
    NDFDHours.clear();
    ProductsStatus.ndfdTimeIdx = 0;
}

TEST(ForecastEncoding, AlaskaRelativeHumidityUsesTheRHPalette) {
    ProductsStatus.ndfdRegionIdx = NDFDAlaskaRegion;
    for (uint8_t product : {1, 3, 7}) {
        ProductsStatus.ndfdProdIdx = product;
        ASSERT_NE(GetNDFDProductPalette(), nullptr);
        EXPECT_EQ(GetNDFDProductPalette(), &Settings.ndfdPalettes[17]);
    }
    ProductsStatus.ndfdProdIdx = 18;
    EXPECT_EQ(GetNDFDProductPalette(), nullptr);
    ProductsStatus.ndfdRegionIdx = 0;
    ProductsStatus.ndfdProdIdx = 0;
}

TEST_F(ForecastLoaderTest, PuertoRicoFramesEqualEcCodesValuesAndTimes) {
    server.ServeFile(PuertoRicoPath, {ReadBytes(Fixture("dspr.temp.bin"))});
    SelectNDFD(PuertoRico, Temperature, 0);
    loader.Pass();
    ASSERT_EQ(NDFDTimeline.frames.size(), 6u);
    // The file's grid is one row shorter than the region's table says; the file's size is used.
    EXPECT_EQ(NDFDTimeline.gDim[0], PRColumns);
    EXPECT_EQ(NDFDTimeline.gDim[1], PRRows);
    EXPECT_EQ(DecodedFrames(), (std::vector<int>{0, 1, 2}));

    // Position 250: frames 3 and 4 (the file has no fifth grid) and 1; nothing is downloaded again.
    ProductsStatus.ndfdTimeIdx = 250;
    loader.Pass();
    EXPECT_EQ(DecodedFrames(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(server.RequestsTo(PuertoRicoPath).size(), 1u);

    const TNDFDValueRange range = NDFDProductRange(PuertoRico, Temperature);
    for (int i = 0; i < 4; ++i) {
        const std::vector<float> oracle = OracleFahrenheit(Fixture("dspr.temp.bin"), i + 1);
        const std::vector<uint16_t> &codes = NDFDTimeline.frames[static_cast<size_t>(i)]->textureData;
        ASSERT_EQ(oracle.size(), static_cast<size_t>(PRColumns * PRRows));
        ASSERT_EQ(codes.size(), oracle.size());
        int off = 0;
        for (size_t c = 0; c < oracle.size(); ++c)
            off += std::abs(codes[c] - EncodeGridValue(oracle[c], range.low, range.high)) > 1;
        EXPECT_EQ(off, 0) << "frame " << i;
    }
    // grib_ls: reference 2011-09-29 22Z, first valid time 2011-09-30 00Z.
    EXPECT_NEAR(NDFDTimeline.valid_time, core::EncodeDateTime(2011, 9, 29, 22), 1e-6);
    EXPECT_NEAR(NDFDTimeline.base_time, core::EncodeDateTime(2011, 9, 30, 0), 1e-6);

    // A product with fewer frames empties the timeline to its own length.
    NDFDHours[11] = {3, 6};
    SelectNDFD(PuertoRico, 11, 0);
    loader.Pass();
    EXPECT_EQ(NDFDTimeline.frames.size(), 2u);
    EXPECT_TRUE(DecodedFrames().empty());
}

namespace {

// ecCodes' valid time of every message of a file (validityDate and validityTime), in file order.
std::vector<TDateTime> EcCodesValidTimes(const std::string &file) {
    std::string output;
    RunProcessCaptureOutput({"/usr/bin/grib_get", "-p", "validityDate,validityTime", file}, "", output);
    std::vector<TDateTime> times;
    std::istringstream lines(output);
    long date = 0, time = 0;
    while (lines >> date >> time)
        times.push_back(core::EncodeDateTime(int(date / 10000), int(date / 100 % 100), int(date % 100), int(time / 100),
                                             int(time % 100)));
    return times;
}

std::string ModelData(const std::string &name) {
    return std::string(VIZ4_SOURCE_DIR) + "/tests/models/data/" + name;
}

} // namespace

// Real NDFD files of three elements, each with the program's own hour table: every frame is labelled
// with the valid time of the grid it draws (ecCodes' validityDate and validityTime of its message),
// and "Forecast Valid" names that time, not the time the forecast was issued. Day products keep their
// "Day" labels. The Puerto Rico file goes the whole way through a loader pass; the two CONUS files
// (grids of 2145 x 1377) only through the reading of their times.
TEST_F(ForecastLoaderTest, EveryFrameIsLabelledWithTheValidTimeOfItsGrid) {
    NDFDHours = ReadNDFDHoursFile(std::string(VIZ4_SOURCE_DIR) + "/indices/NDFDHours.dat");
    ASSERT_EQ(NDFDHours.size(), 33u);
    struct Case {
        std::string file;
        int region, product;
        bool pass;
    };
    const Case cases[] = {
        {Fixture("dspr.temp.bin"), PuertoRico, Temperature, true}, // maximum temperature, days 1 to 4
        {ModelData("ds.critfireo.bin"), 3, 31, false},             // critical fire weather outlook
        {ModelData("ds.minrh.bin"), NDFDAlaskaRegion, 3, false},   // minimum relative humidity, hours 6, 12, ...
    };
    for (const Case &c : cases) {
        SelectNDFD(c.region, c.product, 0);
        if (c.pass) {
            server.ServeFile(PuertoRicoPath, {ReadBytes(c.file)});
            loader.Pass();
        } else {
            fs::create_directories(DataFolder + "NDFD");
            fs::copy_file(c.file, NDFDLocalFile(c.region, c.product), fs::copy_options::overwrite_existing);
            ReadNDFDTimes(NDFDLocalFile(c.region, c.product));
        }
        const std::vector<TDateTime> valid = EcCodesValidTimes(c.file);
        ASSERT_GE(valid.size(), 2u) << c.file;
        const std::vector<int16_t> &hours = NDFDHours[size_t(c.product)];
        ASSERT_GE(hours.size(), valid.size()) << c.file;
        for (size_t i = 0; i < valid.size(); ++i) {
            ProductsStatus.ndfdTimeIdx = int32_t(i * 100);
            EXPECT_EQ(NDFDForecastValidLabel(), "Forecast Valid: " + FormatNDFDLocalTime(valid[i]))
                << c.file << " frame " << i;
            const std::string time = hours[i] < 0 ? "Day " + std::to_string(-hours[i]) : FormatNDFDLocalTime(valid[i]);
            EXPECT_EQ(NDFDFrameTimeLabel(), time) << c.file << " frame " << i;
        }
        ClearNDFDTimeline(NDFDTimeline);
    }
}

TEST_F(ForecastLoaderTest, TruncatedOrUnreachableGridLeavesFramesEmpty) {
    server.ServeFile(PuertoRicoPath, {ReadBytes(Fixture("dspr.temp.bin")).substr(0, 10000)});
    SelectNDFD(PuertoRico, Temperature, 0);
    loader.Pass();
    EXPECT_EQ(NDFDTimeline.frames.size(), 6u);
    EXPECT_TRUE(DecodedFrames().empty());
    EXPECT_FALSE(fs::exists(NDFDLocalFile(PuertoRico, Temperature) + ".dat"));

    // The next request decodes again: a whole file that arrived meanwhile gives the frames.
    fs::copy_file(Fixture("dspr.temp.bin"), NDFDLocalFile(PuertoRico, Temperature),
                  fs::copy_options::overwrite_existing);
    loader.Pass();
    EXPECT_EQ(DecodedFrames(), (std::vector<int>{0, 1, 2}));

    ClearNDFDTimeline(NDFDTimeline);
    Configuration.serviceHosts.NWSGateway = "http://127.0.0.1:9";
    SelectNDFD(2, Temperature, 0);
    loader.Pass();
    EXPECT_TRUE(DecodedFrames().empty());
}

TEST_F(ForecastLoaderTest, NoHourTableMeansNoFrames) {
    NDFDHours.clear(); // the test program's folder holds no hour table
    server.ServeFile(PuertoRicoPath, {ReadBytes(Fixture("dspr.temp.bin"))});
    SelectNDFD(PuertoRico, Temperature, 0);
    loader.Pass();
    EXPECT_EQ(NDFDTimeline.regionIdx, PuertoRico);
    EXPECT_TRUE(NDFDTimeline.frames.empty());
}

TEST_F(ForecastLoaderTest, QPFChoiceIsClampedAndACorruptArchiveEndsOnlyThePass) {
    const std::string path = "/shapefiles/qpf/5day/QPF120hr_Day1-5_latest.tar";
    server.ServeFile(path, {std::string(3000, 'x'), std::time(nullptr)});
    int builds = 0;
    forecast::Hooks.BuildWPCQPFObjects = [&](const std::string &) { ++builds; };
    ProductsStatus.wpcQPFOn = true;
    ProductsStatus.wpcQPFIdx = 9;
    loader.Pass();
    EXPECT_EQ(ProductsStatus.wpcQPFIdx, 6);
    EXPECT_EQ(server.RequestsTo(path).size(), 1u);
    EXPECT_EQ(builds, 0); // the damaged archive ended the pass before the build

    // Toggled again within 4 minutes, and later with the archive younger than 3 hours: no download.
    clock.Advance(3 * 60);
    loader.Pass();
    clock.Advance(60 * 60);
    loader.Pass();
    EXPECT_EQ(server.RequestsTo(path).size(), 1u);
    ProductsStatus.wpcQPFOn = false;
}

TEST_F(ForecastLoaderTest, FailedDownloadIsNotRetriedWithinFiveMinutesAndTheOldFileServes) {
    const std::string local = NDFDLocalFile(PuertoRico, Temperature);
    fs::create_directories(DataFolder + "NDFD");
    fs::copy_file(Fixture("dspr.temp.bin"), local);
    fs::last_write_time(local, fs::file_time_type::clock::now() - std::chrono::hours(5));
    server.ServeStatus(PuertoRicoPath, 500);
    SelectNDFD(PuertoRico, Temperature, 0);
    loader.Pass();
    clock.Advance(4 * 60);
    loader.Pass();
    EXPECT_EQ(server.RequestsTo(PuertoRicoPath).size(), 1u);
    EXPECT_EQ(DecodedFrames(), (std::vector<int>{0, 1, 2}));
    clock.Advance(2 * 60);
    loader.Pass();
    EXPECT_EQ(server.RequestsTo(PuertoRicoPath).size(), 2u);
}

// The Alaska grids are in the gateway's operational tree with every other region's.
TEST_F(ForecastLoaderTest, AlaskaGridIsAskedForInTheOperationalTree) {
    SelectNDFD(NDFDAlaskaRegion, 0, 0);
    loader.Pass();
    const std::string path =
        "/SL.us008001/ST.opnl/DF.gr2/DC.ndfd/AR.alaska/VP.001-003/" + NDFDProductFile(NDFDAlaskaRegion, 0);
    EXPECT_EQ(server.RequestsTo(path).size(), 1u);
}

TEST_F(ForecastLoaderTest, RequestsDuringAPassMakeExactlyOneMorePass) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int builds = 0;
    forecast::Hooks.BuildWPCQPFObjects = [&](const std::string &) {
        std::unique_lock lock(m);
        ++builds;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    RequestForecastDataUpdate(); // every layer off: no loader
    EXPECT_EQ(ForecastDataLoader, nullptr);

    ProductsStatus.wpcQPFOn = true;
    ProductsStatus.wpcQPFIdx = 0;
    RequestForecastDataUpdate();
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return builds == 1; });
    }
    for (int i = 0; i < 3; ++i)
        RequestForecastDataUpdate();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    WaitForForecastDataLoader();
    EXPECT_EQ(builds, 2);
    ProductsStatus.wpcQPFOn = false;
}

TEST_F(ForecastLoaderTest, StatusLineNamesTheHostsOfWhatHasNotArrived) {
    Configuration.serviceHosts.NWSGateway = "http://127.0.0.1:9";
    Configuration.serviceHosts.WPCFTP = "http://127.0.0.1:9";
    net::ResetLoaderStatus();
    SelectNDFD(PuertoRico, Temperature, 0);
    ProductsStatus.winterAccumulationsOn = true;
    ProductsStatus.wpcEROOn = true;
    loader.Pass();
    const std::string wpc =
        "Winter accumulations, Excessive rainfall outlook: nothing received yet from [ServiceHosts] "
        "WPCFTP (http://127.0.0.1:9) since ";
    const std::string ndfd = "\r\nNDFD Forecast: nothing received yet from [ServiceHosts] NWSGateway "
                             "(http://127.0.0.1:9) since ";
    const std::string text = ForecastStatusText();
    EXPECT_EQ(text.rfind(wpc, 0), 0u) << text;
    const size_t second = text.find(ndfd);
    ASSERT_NE(second, std::string::npos) << text;
    // Both hosts refused: each line names the error.
    EXPECT_NE(text.substr(0, second).find("; last error: Couldn't connect to server"), std::string::npos) << text;
    EXPECT_NE(text.find("; last error: Couldn't connect to server", second), std::string::npos) << text;

    // The grid arrives from a host that answers: only the WPC products are still missing.
    Configuration.serviceHosts.NWSGateway = server.URL("");
    server.ServeFile(PuertoRicoPath, {ReadBytes(Fixture("dspr.temp.bin"))});
    clock.Advance(6 * 60);
    loader.Pass();
    EXPECT_EQ(ForecastStatusText().rfind(wpc, 0), 0u) << ForecastStatusText();
    EXPECT_EQ(ForecastStatusText().find("NDFD"), std::string::npos) << ForecastStatusText();

    // Every layer off: the loader's lines go, another loader's line stays.
    net::SetLoaderWait("Another", net::TLoaderWait{"Another layer", "StaticData", "http://127.0.0.1:9"});
    ProductsStatus.winterAccumulationsOn = ProductsStatus.wpcEROOn = ProductsStatus.ndfdOn = false;
    RequestForecastDataUpdate();
    EXPECT_EQ(ForecastStatusText(), "");
    EXPECT_NE(net::LoaderStatusLine("Another"), "");
    net::ResetLoaderStatus();
}

// The real Puerto Rico temperature grid is shown, then the gateway answers 503: the map names it with
// its time of the grid still shown; the line goes when the gateway answers again, and with the layer.
TEST_F(ForecastLoaderTest, AGatewayThatFailsAfterAnsweringIsNamedWithTheTimeOfTheGridShown) {
    net::ResetLoaderStatus();
    const TDateTime issued = std::floor((clock.UTC() - 1.0 / 24) * 1440) / 1440;
    const testsupport::TLoopbackFile grid{.Body = ReadBytes(Fixture("dspr.temp.bin")),
                                          .LastModified = std::time_t(std::llround(core::DateTimeToUnix(issued)))};
    server.ServeFile(PuertoRicoPath, grid);
    SelectNDFD(PuertoRico, Temperature, 0);
    loader.Pass();
    ASSERT_EQ(DecodedFrames(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the gateway answers";
    testsupport::NoteAnotherFeedFailing(server.URL(""));
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "another feed of the gateway fails";

    server.ServeStatus(PuertoRicoPath, 503, "busy");
    clock.Advance(6 * 60);
    loader.Pass();
    ASSERT_GE(server.RequestsTo(PuertoRicoPath).size(), 2u);
    const std::string line = testsupport::LoaderLinesText();
    EXPECT_EQ(
        line.rfind("NDFD Forecast: [ServiceHosts] NWSGateway (" + server.URL(PuertoRicoPath) + ") failing since ", 0),
        0u)
        << line;
    EXPECT_NE(line.find(" (HTTP 503 "), std::string::npos) << line;
    const core::TDateTimeParts p = core::DecodeDateTime(issued);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", p.Hour, p.Minute);
    EXPECT_NE(line.find("); still showing data of " + std::string(text) + " UTC, "), std::string::npos) << line;

    server.ServeFile(PuertoRicoPath, grid);
    clock.Advance(6 * 60);
    loader.Pass();
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the gateway answers again";

    server.ServeStatus(PuertoRicoPath, 503, "busy");
    clock.Advance(6 * 60);
    loader.Pass();
    ProductsStatus.ndfdOn = false;
    RequestForecastDataUpdate();
    EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the layer is off";
    net::ResetLoaderStatus();
}

} // namespace

namespace {

// The installed Puerto Rico table is the probe of the real grid; its corners are the grid's own
// (the pygrib facts: south-west -68.03, 16.98, north-east -63.98, 19.54). Setting
// VIZ4_REGENERATE_PROJECTIONS writes it into the source tree instead.
TEST_F(ForecastLoaderTest, PuertoRicoProjectionTableIsTheGridsProbe) {
    TGribMeta meta;
    std::string projection;
    LoadGribMetaAndProjection(Fixture("dspr.temp.bin"), meta, projection);
    ASSERT_EQ(meta.nx, PRColumns);
    const std::string installed = modelstest::SourceModelConfigs() + "/NDFDProjection_puertori.dat";
    if (std::getenv("VIZ4_REGENERATE_PROJECTIONS")) {
        fs::copy_file(projection, installed, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "regenerated";
    }
    TModelProjectionTable made, have;
    ASSERT_TRUE(ReadModelProjectionTable(made, projection));
    ASSERT_TRUE(ReadModelProjectionTable(have, installed));
    for (int row = 0; row < 64; ++row)
        for (int col = 0; col < 64; ++col) {
            ASSERT_NEAR(have[row][col].X, made[row][col].X, 1e-4);
            ASSERT_NEAR(have[row][col].Y, made[row][col].Y, 1e-4);
        }
    EXPECT_NEAR(have[0][0].X, -68.028, 0.02);
    EXPECT_NEAR(have[0][0].Y, 16.977, 0.02);
    EXPECT_NEAR(have[63][63].X, -63.984, 0.03);
    EXPECT_NEAR(have[63][63].Y, 19.544, 0.03);
}

} // namespace

namespace {

TEST_F(ForecastLoaderTest, WinterGridIsFetchedOnceWithinTwoHoursAndItsValidTimeRead) {
    const std::string grib = modelstest::MakeWPCGrid(DataFolder, 70);
    ASSERT_TRUE(fs::exists(grib));
    const std::string path = "/pwpf/conus_2.5km/2.5kmpwpf_72hr/2.5kmprcntil_72hsnow_50pt_latestf072.grb";
    server.ServeFile(path, {ReadBytes(grib), std::time(nullptr)});
    ProductsStatus.winterAccumulationsOn = true;
    ProductsStatus.winterAccumulationsUseSnow = true;
    ProductsStatus.winterAccumulationsProbLevel = 50;
    ProductsStatus.winterAccumulationsIntervalLength = 72;
    LastWinterAccumFile.clear();
    WinterAccumDecoded = false;
    loader.Pass();
    const std::string local = DataFolder + "Model/25kmprcntil_72hsnow_50pt_latestf072grb";
    EXPECT_EQ(LastWinterAccumFile, local);
    EXPECT_TRUE(WinterAccumDecoded);
    // The decoded grid was read whole and its files removed; the valid time is the inventory's.
    EXPECT_FALSE(fs::exists(local + ".dat"));
    EXPECT_FALSE(fs::exists(local + ".ind"));
    EXPECT_NEAR(WinterAccumValidTime, core::EncodeDateTime(2024, 1, 10, 12), 1e-6);

    // Six minutes on, the file is younger than two hours: nothing is fetched nor decoded again.
    WinterAccumDecoded = false;
    clock.Advance(6 * 60);
    loader.Pass();
    EXPECT_EQ(server.RequestsTo(path).size(), 1u);
    EXPECT_FALSE(WinterAccumDecoded);

    // An undecodable file leaves the valid time at 0.
    modelstest::WriteBytes(local, "GRIB but not really");
    LastWinterAccumFile.clear();
    loader.Pass();
    EXPECT_EQ(WinterAccumValidTime, 0);
    EXPECT_TRUE(WinterAccumDecoded);
    ProductsStatus.winterAccumulationsOn = false;
}

} // namespace
