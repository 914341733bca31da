// Generic pool-task products, the zipped shapefile download, and the slots of gridded frame loops.
#include "products_test_support.h"

#include "globals_test_support.h"
#include "support/loopback_http.h"

#include "platform/os/thread_pool.h"

#include <zip.h>

#include <fstream>

using namespace productstest;

namespace {

constexpr TDateTime OneHour = 1.0 / 24.0;

// A product whose loads a test can hold at a gate and make fail.
class TTestProduct : public TZRK4GenericProduct {
public:
    using TZRK4GenericProduct::TZRK4GenericProduct;
    ~TTestProduct() override { WaitForLoad(); }

    std::atomic<bool> enabled{true}, changed{false}, failNext{false};
    std::atomic<int> loads{0}, clears{0};
    TLoaderProbe gate;

    void Load() override {
        std::unique_lock guard(gate.lock);
        ++gate.inPass;
        gate.changed.wait(guard, [this] { return gate.gateOpen; });
        --gate.inPass;
        ++loads;
        Loaded = true;
        if (failNext.exchange(false))
            throw std::runtime_error("server gone");
    }
    bool Enabled() override { return enabled; }
    bool Changed() override { return changed; }
    void Clear() override {
        ++clears;
        Loaded = false;
        TZRK4GenericProduct::Clear();
    }
    void Render() override {}
    void ReadProdStatusINI(TMemIniFile &, std::string_view) override {}
    void WriteProdStatusINI(TMemIniFile &, std::string_view) override {}

    bool WaitIdle() {
        return testsupport::WaitUntil([this] {
            auto task = UpdateTask();
            return !Updating && (!task || task->Finished());
        });
    }
};

class GenericProductTest : public ProductsTest {
protected:
    TTestProduct product{OneHour};
};

TEST_F(GenericProductTest, ThreeUpdatesDuringALoadGiveOneMoreLoad) {
    product.gate.CloseGate();
    product.Update(true);
    ASSERT_TRUE(product.gate.WaitInPass());
    product.Update(true);
    product.Update(false);
    product.Update(true);
    product.gate.OpenGate();
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 2);
    EXPECT_FALSE(product.RepeatUpdate);
    EXPECT_DOUBLE_EQ(product.LastUpdate, clock.UTC());
}

TEST_F(GenericProductTest, AFailedLoadCanBeStartedAgain) {
    product.failNext = true;
    product.Update(true);
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.UpdateTask()->Status(), platform::os::TTaskStatus::Exception);
    EXPECT_DOUBLE_EQ(product.LastUpdate, clock.UTC()); // next due after its interval
    EXPECT_EQ(log.Count("LogError: Product load failed: server gone"), 1);
    product.Update(true);
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 2);
    EXPECT_EQ(product.UpdateTask()->Status(), platform::os::TTaskStatus::Completed);
}

TEST_F(GenericProductTest, TimeUpdateWaitsForAFirstRequest) {
    product.TimeUpdate();
    clock.Advance(3 * 3600);
    product.TimeUpdate();
    EXPECT_EQ(product.loads, 0);
    EXPECT_EQ(product.UpdateTask(), nullptr);

    product.Update(false);
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 1);
    clock.Advance(3599);
    product.TimeUpdate();
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 1);
    clock.Advance(2);
    product.TimeUpdate();
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 2);
}

TEST_F(GenericProductTest, ChangedSettingsReloadWithinTheHour) {
    product.Update(false);
    ASSERT_TRUE(product.WaitIdle());
    clock.Advance(60);
    product.Update(false);
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 1);
    product.Update(true);
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 2);
    product.changed = true;
    product.Update(false);
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 3);
}

TEST_F(GenericProductTest, SwitchingOffDuringALoadClearsAtTheNextDueTest) {
    product.gate.CloseGate();
    product.Update(true);
    ASSERT_TRUE(product.gate.WaitInPass());
    product.enabled = false;
    product.Update(false); // a load runs: no clear yet
    EXPECT_EQ(product.clears, 0);
    product.gate.OpenGate();
    ASSERT_TRUE(product.WaitIdle());
    EXPECT_EQ(product.loads, 1);
    EXPECT_TRUE(product.Loaded);
    EXPECT_FALSE(product.UpdateDue());
    EXPECT_EQ(product.clears, 1);
    EXPECT_FALSE(product.Loaded);
    EXPECT_EQ(product.LastUpdate, 0);
}

TEST_F(GenericProductTest, RegistryMakesProductsOnFirstUseAndRendersThem) {
    int made = 0;
    core::ProductHooks.GenericProductClasses[1].Create = [&](TDateTime interval) {
        ++made;
        EXPECT_DOUBLE_EQ(interval, OneHour);
        auto *p = new TTestProduct(interval);
        p->enabled = false;
        return p;
    };
    UpdateGenericProduct(2, false);
    UpdateGenericProduct(-1, false);
    RenderGenericProduct(1);
    EXPECT_EQ(made, 0);
    UpdateGenericProduct(1, true);
    UpdateGenericProduct(1, true);
    EXPECT_EQ(made, 1);
    ASSERT_NE(GenericProducts[1].load(), nullptr);
    EXPECT_GT(GenericProducts[1].load()->LastUpdateCall, 0);
}

// ---------------------------------------------------------------------------------------------
// Zipped shapefiles

class ShapefileZipTest : public ProductsTest {
protected:
    void SetUp() override {
        ProductsTest::SetUp();
        std::filesystem::create_directories(DataFolder + "Long");
    }

    static std::string ZipOf(const std::vector<std::string> &names) {
        globalstest::TempFolder scratch;
        const std::string path = scratch / "set.zip";
        int error = 0;
        zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (const std::string &name : names) {
            zip_source_t *source = zip_source_buffer(archive, name.data(), name.size(), 0);
            zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        zip_close(archive);
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string Download(const std::string &zipPath) {
        return DownloadShapefileZip(DataFolder + "Long/", DataFolder + "Long/DM", server.URL(zipPath), "*.shp", "*");
    }

    TTempDataFolder data;
    testsupport::TLoopbackServer server;
};

TEST_F(ShapefileZipTest, TheShorterOfTheFirstTwoShapefilesWins) {
    server.ServeFile("/dm/USDM_current_M.zip",
                     {.Body = ZipOf({"ab.shp", "a.shp", "a.dbf", "notes.txt"}), .LastModified = 1700000000});
    EXPECT_EQ(Download("/dm/USDM_current_M.zip"), DataFolder + "Long/DM/a.shp");
    EXPECT_TRUE(std::filesystem::exists(DataFolder + "Long/USDM_current_M.zip"));
    EXPECT_TRUE(std::filesystem::exists(DataFolder + "Long/DM/a.dbf"));
    EXPECT_EQ(server.RequestsTo("/dm/USDM_current_M.zip").at(0).Header("If-Modified-Since"), "");
    // Unchanged on the server: the extracted set is kept.
    EXPECT_EQ(Download("/dm/USDM_current_M.zip"), DataFolder + "Long/DM/a.shp");
    EXPECT_NE(server.RequestsTo("/dm/USDM_current_M.zip").at(1).Header("If-Modified-Since"), "");
}

TEST_F(ShapefileZipTest, AZipWithoutShapefileGivesNothing) {
    server.ServeFile("/x/empty.zip", {.Body = ZipOf({"readme.txt"}), .LastModified = 1700000000});
    EXPECT_EQ(Download("/x/empty.zip"), "");
    server.ServeFile("/x/none.zip", {.Body = ZipOf({}), .LastModified = 1700000000});
    EXPECT_EQ(Download("/x/none.zip"), "");
    EXPECT_FALSE(std::filesystem::exists(DataFolder + "Long/DM"));
}

// ---------------------------------------------------------------------------------------------
// Raster product frames

class RasterFramesTest : public ProductsTest {
protected:
    void SetUp() override {
        ProductsTest::SetUp();
        core::ProductHooks.CreateFrameTexture = [this] {
            ++made;
            return reinterpret_cast<TDirect3DManagedTexture *>(new int(0));
        };
        core::ProductHooks.FreeFrameTexture = [this](TDirect3DManagedTexture *) { ++freed; };
        core::ProductHooks.DestroyFrameTexture = [](TDirect3DManagedTexture *t) { delete reinterpret_cast<int *>(t); };
    }

    // Slots with these product indices, stamped 1, 2, ...; stamp 0 marks an empty slot.
    TRasterProductFrameArray Frames(const std::vector<int> &products, const std::vector<int> &empty = {}) {
        TRasterProductFrameArray frames(products.size());
        for (size_t i = 0; i < products.size(); ++i) {
            frames[i].ProductIdx = static_cast<uint8_t>(products[i]);
            frames[i].Timestamp = std::count(empty.begin(), empty.end(), int(i)) ? 0.0 : 45000.0 + i;
            frames[i].Loaded = frames[i].Timestamp != 0;
            frames[i].Texture.Get();
        }
        return frames;
    }
    static std::vector<bool> LoadedOf(const TRasterProductFrameArray &frames) {
        std::vector<bool> loaded;
        for (const auto &f : frames)
            loaded.push_back(f.Loaded);
        return loaded;
    }
    static std::vector<bool> StampedOf(const TRasterProductFrameArray &frames) {
        std::vector<bool> stamped;
        for (const auto &f : frames)
            stamped.push_back(f.Timestamp != 0);
        return stamped;
    }

    int made = 0, freed = 0;
};

TEST_F(RasterFramesTest, AnArrayWhoseLastSlotIsEmptyIsLeftAlone) {
    TRasterProductFrameArray frames = Frames({1, 1, 1}, {2});
    InvalidateRasterProductFrames(true, frames, true);
    EXPECT_EQ(LoadedOf(frames), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(StampedOf(frames), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(freed, 0);
}

TEST_F(RasterFramesTest, AllEmptiesTheSlotsDownToTheFirstEmptyOne) {
    TRasterProductFrameArray frames = Frames({1, 2, 1, 2, 1}, {1});
    InvalidateRasterProductFrames(true, frames, true);
    EXPECT_EQ(LoadedOf(frames), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(StampedOf(frames), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(freed, 3);
    for (const auto &f : frames)
        EXPECT_FALSE(f.TextureLock);
}

TEST_F(RasterFramesTest, WithoutWaitingTexturesAreNotFreed) {
    TRasterProductFrameArray frames = Frames({1, 1});
    InvalidateRasterProductFrames(false, frames, true);
    EXPECT_EQ(StampedOf(frames), (std::vector<bool>{false, false}));
    EXPECT_EQ(freed, 0);
}

TEST_F(RasterFramesTest, ALockedTextureKeepsItsStampAfterThreeHundredMilliseconds) {
    TRasterProductFrameArray frames = Frames({1, 1});
    frames[1].TextureLock = true;
    InvalidateRasterProductFrames(true, frames, true);
    EXPECT_EQ(LoadedOf(frames), (std::vector<bool>{false, false}));
    EXPECT_EQ(StampedOf(frames), (std::vector<bool>{false, true}));
    EXPECT_EQ(clock.Sleeps(10), 30);
    EXPECT_EQ(freed, 1);
}

TEST_F(RasterFramesTest, ALockReleasedWhileWaitingLetsTheSlotGo) {
    TRasterProductFrameArray frames = Frames({1});
    frames[0].TextureLock = true;
    clock.OnSleep([&](uint32_t) { frames[0].TextureLock = false; });
    InvalidateRasterProductFrames(true, frames, true);
    EXPECT_EQ(StampedOf(frames), (std::vector<bool>{false}));
    EXPECT_EQ(clock.Sleeps(10), 1);
}

TEST_F(RasterFramesTest, SlotsOfTheWorkedOnProductAreKept) {
    TRasterProductFrameArray meso = Frames({1, 2, 1, 2});
    TRasterProductFrameArray mrms = Frames({1, 2, 1, 2});
    TRasterProductFrameArray other = Frames({1, 2, 1, 2});
    core::ProductHooks.MesoanalysisFrames = [&] { return &meso; };
    core::ProductHooks.MRMSFrames = [&] { return &mrms; };
    // Without the managers every slot is kept.
    for (auto *frames : {&meso, &mrms, &other}) {
        InvalidateRasterProductFrames(false, *frames, false);
        EXPECT_EQ(StampedOf(*frames), (std::vector<bool>{true, true, true, true}));
    }
    core::ProductHooks.MesoanalysisWorkProductIdx = [] { return std::optional<int>(2); };
    core::ProductHooks.MRMSLoaderExists = [] { return true; };
    ProductsStatus.mrmsProduct = 1;
    core::ProductHooks.DifferenceWorkProductIdx = [] { return std::optional<int>(1); };
    for (auto *frames : {&meso, &mrms, &other})
        InvalidateRasterProductFrames(false, *frames, false);
    EXPECT_EQ(StampedOf(meso), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(StampedOf(mrms), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(StampedOf(other), (std::vector<bool>{true, false, true, false}));
    // MRMS slots follow their own product alone: the difference layer's product does not drop the
    // shown MRMS product's frames.
    ProductsStatus.mrmsProduct = 2;
    TRasterProductFrameArray mrms2 = Frames({1, 2});
    core::ProductHooks.MRMSFrames = [&] { return &mrms2; };
    InvalidateRasterProductFrames(false, mrms2, false);
    EXPECT_EQ(StampedOf(mrms2), (std::vector<bool>{false, true}));
}

TEST_F(RasterFramesTest, ApplyingANewMesoanalysisProductDropsTheOtherFrames) {
    TRasterProductFrameArray meso = Frames({1, 2});
    IdleScheduler();
    RecordCalls();
    core::ProductHooks.MesoanalysisFrames = [&] { return &meso; };
    core::ProductHooks.MesoanalysisWorkProductIdx = [] { return std::optional<int>(2); };
    const TZRK4TimelineProductsStatus saved = ProductsStatus;
    ProductsStatus.mesoanalysisProdIdx = 2;
    ApplyProductStatusChanges(&saved);
    EXPECT_EQ(StampedOf(meso), (std::vector<bool>{false, true}));
    EXPECT_EQ(freed, 0); // no waiting: the textures stay for the renderer to replace
}

TEST_F(RasterFramesTest, ResetClearsOnlyTheFlags) {
    TRasterProductFrameArray frames = Frames({1});
    frames[0].TextureLock = true;
    ResetRasterProductFrame(0, frames);
    ResetRasterProductFrame(5, frames);
    EXPECT_FALSE(frames[0].Loaded);
    EXPECT_FALSE(frames[0].TextureLock);
    EXPECT_NE(frames[0].Timestamp, 0);
    frames.clear();
    EXPECT_EQ(made, 1); // the record was made once and destroyed with its slot
}

} // namespace
