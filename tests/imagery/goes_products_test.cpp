// The basic raster groups and the GOES-R products: the group table, band ranges, palettes by band,
// the fixed-grid file condition, the probe's brightness temperature, product changes against a
// loopback host, the legends and the status line of groups that received nothing.
#include "core/loader_status.h"
#include "goes_test_support.h"
#include "imagery/goes16_products.h"
#include "imagery/goes_loader.h"
#include "raster_test_support.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_probe.h"
#include "support/loader_lines.h"

using namespace rastertest;

namespace {

constexpr size_t GridBytes = 327680;

class GOESProducts : public RasterEnv {
protected:
    void SetUp() override {
        RasterEnv::SetUp();
        ProductsStatus = TZRK4TimelineProductsStatus{};
        ProductsStatus.loopLength = 2.0f;
        CreateRasterObjectManager();
    }
    void TearDown() override {
        if (TZRK4RasterObjectManager *m = RasterObjectManager.load()) {
            m->HaltAll();
            for (auto &group : m->RasterObjects)
                for (TRasterObjectSlot &slot : group)
                    if (auto o = slot.Get())
                        WaitIdle(*o);
        }
        FreeRasterObjectManager();
        FreeGOESProducts();
        FreeMultispectralRGBProducts();
        FreeMultispectralRGBINI();
        render::StatusLine1 = std::string();
        RasterEnv::TearDown();
    }
    TZRK4RasterObjectManager &Manager() { return *RasterObjectManager.load(); }
    // The national radar alone, its first pass over: the static data host refuses every connection.
    void NationalRadarFromAClosedHost() {
        Configuration.serviceHosts.StaticData = "http://127.0.0.1:9";
        ProductsStatus.satelliteOn = false;
        ProductsStatus.nationalRadarOn = true;
        ProductsStatus.nrIndex = 0;
        render::StatusLine1 = std::string();
        ApplyBasicRasterProducts(false);
        ASSERT_TRUE(WaitIdle(*Slot(0, 0)));
        raster::RefreshRasterStatusLine();
    }
    TZRK4RasterObjectRef Slot(int group, int product) {
        return Manager().RasterObjects[size_t(group)][size_t(product)].Get();
    }
};

} // namespace

TEST(GOESTables, EveryGroupRowGivesItsCreationArguments) {
    struct Row {
        int group, product;
        const char *base;
        int mode;
        float b1, b2;
        int dimX, dimY, bits, perHour;
        const char *ext;
        bool multi;
        const char *proj;
        bool internal;
    };
    const Row rows[] = {
        {0, 0, "bref2", 0, 100, 0, 3500, 1750, 8, 10, "jpg", true, "", false},
        {0, 2, "hsr2", 0, 100, 0, 3500, 1750, 8, 10, "jpg", true, "", false},
        {1, 1, "sa2md", 1, 145, -110, 1799, 1059, 8, 1, "gz", false, "", true},
        {1, 3, "mucape", 1, 7000, 0, 900, -530, 16, 1, "gz", false, "", true},
        {2, 5, "goes_r/16/c/14", 2, 302.85464f, 173.09822f, 2500, 1500, 8, 20, "jpg", true, "G16CMIPCProj.dat", true},
        {2, 6, "goes_r/16/c/3", 2, 1.2999986f, 0, 2500, 1500, 8, 20, "jpg", true, "G16CMIPCProj.dat", true},
        {3, 12, "goes_r/16/c/13", 2, 301.81833f, 168.58751f, 2500, 1500, 8, 10, "jpg", true, "G16CMIPCProj.dat", true},
        {3, 64 + 16 + 2, "goes_r/17/f/3", 2, 1.2999986f, 0, 2712, 2712, 8, 10, "jpg", true, "G17CMIPFProj.dat", true},
        {3, 16 + 8, "goes_r/16/f/9", 2, 266.87662f, 198.88002f, 1356, 1356, 8, 10, "jpg", true, "G16CMIPFProj.dat",
         true},
        {3, 32 + 1, "goes_r/16/m1/2", 3, 1.2999986f, 0, 2000, 2000, 8, 60, "jpg", true, "", true},
        {3, 64 + 48 + 4, "goes_r/17/m2/5", 3, 1.2999986f, 0, 1000, 1000, 8, 60, "jpg", true, "", true},
        {3, 48 + 7, "goes_r/16/m2/8", 3, 266.9543f, 199.10104f, 500, 500, 8, 60, "jpg", false, "", true},
        // GOES-18 took GOES-17's place (GOES-West) and GOES-19 GOES-16's (GOES-East): their CONUS and
        // full-disk frames lie on the fixed grids of those positions.
        {3, 128 + 12, "goes_r/18/c/13", 2, 301.81833f, 168.58751f, 2500, 1500, 8, 10, "jpg", true, "G17CMIPCProj.dat",
         true},
        {3, 128 + 16 + 1, "goes_r/18/f/2", 2, 1.2999986f, 0, 2712, 2712, 8, 10, "jpg", true, "G17CMIPFProj.dat", true},
        {3, 128 + 48 + 13, "goes_r/18/m2/14", 3, 302.85464f, 173.09822f, 500, 500, 8, 60, "jpg", false, "", true},
        {3, 192 + 7, "goes_r/19/c/8", 2, 266.9543f, 199.10104f, 2500, 1500, 8, 10, "jpg", true, "G16CMIPCProj.dat",
         true},
        {3, 192 + 16 + 12, "goes_r/19/f/13", 2, 301.81833f, 168.58751f, 1356, 1356, 8, 10, "jpg", true,
         "G16CMIPFProj.dat", true},
        {3, 192 + 32 + 1, "goes_r/19/m1/2", 3, 1.2999986f, 0, 2000, 2000, 8, 60, "jpg", true, "", true},
    };
    for (const Row &r : rows) {
        raster::TRasterProductArgs a;
        ASSERT_TRUE(raster::BasicRasterProductArgs(r.group, r.product, a)) << r.base;
        EXPECT_EQ(a.Base, r.base);
        EXPECT_EQ(a.Mode, r.mode) << r.base;
        EXPECT_FLOAT_EQ(a.B1, r.b1) << r.base;
        EXPECT_FLOAT_EQ(a.B2, r.b2) << r.base;
        EXPECT_EQ(a.DimX, r.dimX) << r.base;
        EXPECT_EQ(a.DimY, r.dimY) << r.base;
        EXPECT_EQ(a.Bits, r.bits) << r.base;
        EXPECT_EQ(a.FramesPerHour, uint32_t(r.perHour)) << r.base;
        EXPECT_EQ(a.SrcExt, r.ext) << r.base;
        EXPECT_EQ(a.UseMulti, r.multi) << r.base;
        EXPECT_EQ(a.CustomProj, r.proj) << r.base;
        EXPECT_EQ(a.InternalSettings, r.internal) << r.base;
    }
    raster::TRasterProductArgs a;
    ASSERT_TRUE(raster::BasicRasterProductArgs(0, 1, a));
    EXPECT_EQ(a.X1, -130);
    EXPECT_EQ(a.Y1, 20);
    EXPECT_EQ(a.X2, -60);
    EXPECT_EQ(a.Y2, 55);
    EXPECT_EQ(a.Palette, &Settings.nrColorPalette);
    EXPECT_EQ(a.Smoothing, &Settings.nrSmoothing);
    for (auto [group, product] : {std::pair{0, 3}, {1, 5}, {2, 7}, {3, 256}, {3, -1}, {4, 0}})
        EXPECT_FALSE(raster::BasicRasterProductArgs(group, product, a)) << group << " " << product;
}

TEST(GOESTables, BandValueRanges) {
    struct Case {
        int band;
        float low, high;
    };
    const Case cases[] = {{1, 0, 1.2999986f},
                          {6, 0, 1.2999986f},
                          {7, 197.31f, 354.46417f},
                          {10, 198.99988f, 279.12192f},
                          {13, 168.58751f, 301.81833f},
                          {16, 163.47977f, 282.8965f},
                          {0, 0, 100},
                          {17, 0, 100}};
    for (const Case &c : cases) {
        const auto [low, high] = GOESBandValueRange(c.band);
        EXPECT_EQ(low, c.low) << c.band;
        EXPECT_EQ(high, c.high) << c.band;
    }
    // The stored single, not 1.3.
    EXPECT_NE(GOESBandValueRange(2).second, 1.3f);
}

TEST(GOESTables, PalettesFollowTheBandNumber) {
    raster::TRasterProductArgs a;
    ASSERT_TRUE(raster::BasicRasterProductArgs(3, 12, a)); // GOES-16 CONUS band 13
    EXPECT_EQ(goestest::SettingsKeyOf(a.Palette), "ExtendedBand13ColorPalette");
    ASSERT_TRUE(raster::BasicRasterProductArgs(2, 5, a)); // band 14
    EXPECT_EQ(goestest::SettingsKeyOf(a.Palette), "Band14ColorPalette");
    ASSERT_TRUE(raster::BasicRasterProductArgs(2, 0, a)); // band 1
    EXPECT_EQ(goestest::SettingsKeyOf(a.Palette), "Band1ColorPalette");
    ASSERT_TRUE(raster::BasicRasterProductArgs(1, 2, a));
    EXPECT_EQ(goestest::SettingsKeyOf(a.Palette), "SfcCAPEPalette");
}

TEST(GOESTables, TheProbeReadsBackTheTemperaturesAFrameWasCodedFrom) {
    // Brightness temperatures of real CONUS pixels (bands 8 and 10 near 31.8 N 94.7 W and 30.6 N
    // 93.4 W; band 14 a cold top), coded into 8-bit frame samples over the range the band's frames
    // are made with, and read back by the probe from the 16-bit probe value of that sample.
    struct Case {
        int choice;
        double kelvin;
    };
    const Case cases[] = {{3, 246.8}, {4, 260.2}, {5, 205.3}, {5, 290.0}};
    for (const Case &c : cases) {
        raster::TRasterProductArgs a;
        ASSERT_TRUE(raster::BasicRasterProductArgs(2, c.choice, a));
        const double low = a.B2, high = a.B1;
        const double step = (high - low) / 255;
        const long code = std::lround((c.kelvin - low) / step);
        ASSERT_GE(code, 0);
        ASSERT_LE(code, 255);
        ProductsStatus.satelliteIndex = static_cast<uint8_t>(c.choice);
        EXPECT_NEAR(GOESProbeBrightnessTemperature(static_cast<float>(code * 257)), c.kelvin, step) << c.choice;
    }
    // The visible and RGB choices carry no temperature.
    for (int choice : {0, 2, 6}) {
        ProductsStatus.satelliteIndex = static_cast<uint8_t>(choice);
        EXPECT_EQ(GOESProbeBrightnessTemperature(32768), 0) << choice;
    }
    ProductsStatus.satelliteIndex = 7;
}

TEST_F(GOESProducts, AGridFileOfAnotherSizeCreatesNothing) {
    raster::TRasterProductArgs a;
    ASSERT_TRUE(raster::BasicRasterProductArgs(2, 5, a));
    TRasterObjectSlot slot;
    goestest::WriteGridFile(DataFolder, "G16CMIPCProj.dat", GridBytes - 1);
    EXPECT_FALSE(raster::CreateBasicRasterProduct(&slot, a));
    EXPECT_FALSE(slot);
    goestest::WriteGridFile(DataFolder, "G16CMIPCProj.dat", GridBytes);
    EXPECT_TRUE(raster::CreateBasicRasterProduct(&slot, a));
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot.Get()->GetProjectionVB() != nullptr);
    slot.Get()->Halt(false);
    WaitIdle(*slot.Get());
}

TEST_F(GOESProducts, ChangingTheRadarProductMarksTheOldAndFetchesTheNew) {
    server_.ServeFile("/bref2/ls", {.Body = ""});
    server_.ServeFile("/cref2/ls", {.Body = ""});
    ProductsStatus.satelliteOn = false;
    ProductsStatus.nationalRadarOn = true;
    ProductsStatus.nrIndex = 0;
    ApplyBasicRasterProducts(false);
    const TZRK4RasterObjectRef base = Slot(0, 0);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->BaseStr, "bref2");
    ASSERT_TRUE(WaitIdle(*base));

    ProductsStatus.nrIndex = 1;
    ApplyBasicRasterProducts(false);
    const TZRK4RasterObjectRef composite = Slot(0, 1);
    ASSERT_TRUE(composite);
    EXPECT_EQ(composite->BaseStr, "cref2");
    EXPECT_TRUE(base->MarkedForDelete);
    EXPECT_FALSE(composite->MarkedForDelete);
    ASSERT_TRUE(WaitIdle(*composite));
    EXPECT_EQ(RequestsUnder("/cref2/ls"), 1u);
    EXPECT_EQ(Manager().GetGroupCurrentObject(0), composite);
}

TEST_F(GOESProducts, TrueColorMakesThreeBandProductsInManualMode) {
    goestest::WriteGridFile(DataFolder, "G16CMIPCProj.dat", GridBytes);
    for (int band : {1, 2, 3})
        server_.ServeFile("/goes_r/16/c/" + std::to_string(band) + "/ls", {.Body = ""});
    ProductsStatus.nationalRadarOn = false;
    ProductsStatus.satelliteOn = true;
    ProductsStatus.satelliteIndex = 6;
    ApplyBasicRasterProducts(false);
    EXPECT_TRUE(Manager().GroupManualMode(2));
    EXPECT_EQ(Manager().GroupManualIndices(2), (std::vector<int32_t>{0, 1, 6}));
    for (int product = 0; product < 7; ++product)
        EXPECT_EQ(Slot(2, product) != nullptr, product == 0 || product == 1 || product == 6) << product;
    EXPECT_EQ(Slot(2, 6)->BaseStr, "goes_r/16/c/3");
    EXPECT_TRUE(Manager().IsGroupVisible(2));
    const TGOESRMultispectralRGBProductSetRef set = CONUSMultispectralSet();
    EXPECT_EQ(set->ProdBandsY, (std::vector<int32_t>{1, 2, 7}));
    EXPECT_EQ(set->ProdCh, (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(BuiltInMultispectralRGBProducts()->size(), 2u);
    EXPECT_EQ((*BuiltInMultispectralRGBProducts())[0]->Name.load(), "True Color");

    // One band missing: the RGB is not visible.
    Slot(2, 6)->Halt(false);
    Manager().RasterObjects[2][6].Set(nullptr);
    EXPECT_FALSE(Manager().IsGroupVisible(2));

    // Forced refresh: every object updates, nothing new is made.
    const auto before = server_.Requests().size();
    ApplyBasicRasterProducts(true);
    EXPECT_FALSE(Slot(2, 6));
    for (int product : {0, 1})
        ASSERT_TRUE(WaitIdle(*Slot(2, product)));
    EXPECT_GT(server_.Requests().size(), before);
}

TEST_F(GOESProducts, TheSandwichSetAndTheExtendedRGBSet) {
    goestest::WriteGridFile(DataFolder, "G16CMIPCProj.dat", GridBytes);
    goestest::WriteGridFile(DataFolder, "G17CMIPCProj.dat", GridBytes);
    ProductsStatus.nationalRadarOn = false;
    ProductsStatus.satelliteOn = true;
    ProductsStatus.satelliteIndex = 7;
    ApplyBasicRasterProducts(false);
    EXPECT_EQ(Manager().GroupManualIndices(2), (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(CONUSMultispectralSet()->ProdBandsY, (std::vector<int32_t>{2, 6}));

    // A user product of four channels over two distinct bands: two entries, bands 13 and 2 of
    // GOES-17 CONUS.
    auto d = std::make_shared<TMultispectralRGBProductDefinition>();
    d->Name = "Two";
    d->SetHLSL({"Out.color = float4(ch1, ch2, 0, 1);"});
    const uint8_t bands[4] = {12, 1, 12, 1};
    for (size_t c = 0; c < 4; ++c) {
        d->BandsEnabled[c] = true;
        d->Bands[c] = bands[c];
    }
    MultispectralRGBProducts = {d};
    PublishMultispectralRGBProducts();
    ProductsStatus.extendedSatelliteOn = true;
    ProductsStatus.extendedSatelliteUseMulti = true;
    ProductsStatus.extendedSatelliteIdx = 64 + 5;
    ProductsStatus.extendedSatelliteMultiIdx = 0;
    ApplyExtendedGOESProducts();
    const TGOESRMultispectralRGBProductSetRef set = ExtendedMultispectralSet();
    EXPECT_EQ(set->ProdBands, (std::vector<int32_t>{64 + 12, 64 + 1}));
    EXPECT_EQ(set->ProdBandsY, (std::vector<int32_t>{13, 2}));
    EXPECT_EQ(set->ProdCh, (std::vector<int32_t>{0, 1}));
    ASSERT_TRUE(Slot(3, 64 + 12));
    EXPECT_EQ(Slot(3, 64 + 12)->BaseStr, "goes_r/17/c/13");

    // A choice beyond the user list makes nothing.
    for (int product : {64 + 12, 64 + 1}) {
        Slot(3, product)->Halt(false);
        Manager().RasterObjects[3][size_t(product)].Set(nullptr);
    }
    ProductsStatus.extendedSatelliteMultiIdx = 3;
    ApplyExtendedGOESProducts();
    for (const TRasterObjectSlot &slot : Manager().RasterObjects[3])
        EXPECT_FALSE(slot);
}

TEST_F(GOESProducts, TheLegendsOfEveryGOESBandInItsUnitAndTheSurfaceFill) {
    raster::InstallRasterEngineHooks();
    Settings.goesLegend = true;
    Settings.saLegend = true;
    ProductsStatus.satelliteOn = true;
    ProductsStatus.satelliteIndex = 5;
    ProductsStatus.saFillOn = true;
    ProductsStatus.saFillIdx = 1;
    std::vector<render::TLegendRequest> r;
    // Nothing while the groups show nothing.
    EXPECT_FALSE(render::LegendSources[render::lrGOES](r));
    EXPECT_FALSE(render::LegendSources[render::lrSurfaceAnalysis](r));
    auto object = MakeObject("legend", 8, 8);
    Manager().RasterObjects[2][5].Set(object);
    Manager().RasterObjects[1][1].Set(object);
    ASSERT_TRUE(render::LegendSources[render::lrGOES](r));
    ASSERT_TRUE(render::LegendSources[render::lrSurfaceAnalysis](r));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].palette, Settings.goesBandPals[14].load());
    EXPECT_EQ(r[0].unit, "K");
    EXPECT_TRUE(r[0].paletteRange);
    EXPECT_EQ(r[1].palette, Settings.saFillPalettes[1].load());
    EXPECT_EQ(r[1].unit, "\x7f"
                         "F");
    // RGB choices have no legend.
    ProductsStatus.satelliteIndex = 6;
    EXPECT_FALSE(render::LegendSources[render::lrGOES](r));
    // Every single band, CONUS or extended (either satellite, every sector), has its legend in its
    // unit: reflectance in percent (the palettes' reflectance factor times 100), brightness temperature
    // in kelvin.
    struct Band {
        int group, index;
        const char *palette;
        const char *unit;
        double valueScale;
    };
    const Band bands[] = {
        {2, 0, "GOESRBand1", "%", 100},
        {2, 1, "GOESRBand2", "%", 100},
        {2, 2, "GOESRBand4", "%", 100},
        {2, 3, "GOESRBand8", "K", 1},
        {2, 5, "GOESRBand14", "K", 1},
        {3, 64 + 12, "GOESRBand13", "K", 1},      // GOES-17/18 CONUS, band 13
        {3, 16 + 1, "GOESRBand2", "%", 100},      // full disk, band 2
        {3, 64 + 32 + 3, "GOESRBand4", "%", 100}, // mesoscale 1, band 4
        {3, 48 + 6, "GOESRBand7", "K", 1},        // mesoscale 2, band 7
    };
    for (const Band &b : bands) {
        ProductsStatus.satelliteOn = b.group == 2;
        ProductsStatus.satelliteIndex = b.group == 2 ? b.index : 0;
        ProductsStatus.extendedSatelliteOn = b.group == 3;
        ProductsStatus.extendedSatelliteIdx = b.group == 3 ? b.index : 0;
        Manager().RasterObjects[size_t(b.group)][size_t(b.index)].Set(object);
        r.clear();
        ASSERT_TRUE(render::LegendSources[render::lrGOES](r)) << b.group << " " << b.index;
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].palette, b.palette) << b.group << " " << b.index;
        EXPECT_EQ(r[0].unit, b.unit) << b.group << " " << b.index;
        EXPECT_EQ(r[0].valueScale, b.valueScale) << b.group << " " << b.index;
        EXPECT_TRUE(r[0].paletteRange);
        Manager().RasterObjects[size_t(b.group)][size_t(b.index)].Set(nullptr);
    }
    // Both groups on: a legend each, CONUS first; an extended RGB composite has none.
    ProductsStatus.satelliteOn = true;
    ProductsStatus.satelliteIndex = 5;
    ProductsStatus.extendedSatelliteIdx = 16 + 1;
    Manager().RasterObjects[2][5].Set(object);
    Manager().RasterObjects[3][16 + 1].Set(object);
    r.clear();
    ASSERT_TRUE(render::LegendSources[render::lrGOES](r));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].unit, "K");
    EXPECT_EQ(r[1].unit, "%");
    ProductsStatus.extendedSatelliteUseMulti = true;
    r.clear();
    ASSERT_TRUE(render::LegendSources[render::lrGOES](r));
    EXPECT_EQ(r.size(), 1u);
    ProductsStatus.extendedSatelliteUseMulti = false;
    ProductsStatus.extendedSatelliteOn = false;
    Manager().RasterObjects[3][16 + 1].Set(nullptr);
    // Imported frames of a band: their legend too, once the set is drawn.
    ProductsStatus.satelliteOn = false;
    TManualGOESFrameSet imported;
    imported.BandId = 2;
    imported.HasValues = true;
    PublishManualGOESFrames(imported);
    r.clear();
    EXPECT_FALSE(render::LegendSources[render::lrGOES](r)) << "no projection grid: nothing drawn";
    imported.Projection = std::make_shared<TDirect3DManagedVertexBuffer>();
    PublishManualGOESFrames(imported);
    ASSERT_TRUE(render::LegendSources[render::lrGOES](r));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].palette, "GOESRBand2");
    EXPECT_EQ(r[0].unit, "%");
    PublishManualGOESFrames({});
    Settings.goesLegend = false;
    ProductsStatus.satelliteOn = true;
    r.clear();
    EXPECT_FALSE(render::LegendSources[render::lrGOES](r));
    // The probe's surface-fill value goes through the group's range.
    double v = 0;
    ASSERT_TRUE(render::ProbeHooks.RasterGroupValue(1, 65535, v));
    EXPECT_NEAR(v, 100, 1e-4);
    ASSERT_TRUE(WaitIdle(*object));
    render::LayerRoutines = render::TLayerRoutines{};
    render::LegendSources = {};
    render::ProbeHooks = render::TProbeHooks{};
    core::ResetProductHooks();
}

TEST_F(GOESProducts, AnRGBMissingOneBandNamesTheBand) {
    goestest::WriteGridFile(DataFolder, "G16CMIPCProj.dat", GridBytes);
    Configuration.serviceHosts.StaticData = server_.URL("");
    const int64_t t = NowUnixMinute() - 120;
    // "True Color" reads bands 1, 2 and 3: the host has no band 2.
    for (const char *band : {"1", "3"}) {
        const std::string base = std::string("/goes_r/16/c/") + band + "/";
        server_.ServeFile(base + "ls", {.Body = std::to_string(t) + ".jpg\n"});
        server_.ServeFile(base + std::to_string(t) + ".jpg", {.Body = FlatJPEG(2500, 1500, 90, 90, 90)});
    }
    ProductsStatus.nationalRadarOn = false;
    ProductsStatus.satelliteOn = true;
    ProductsStatus.satelliteIndex = 6;
    // The shaders where the program finds them (no device here: the RGB's shader is not made).
    const std::string shaderRoot = dx11::ShaderRoot;
    dx11::ShaderRoot = VIZ4_SOURCE_DIR;
    ApplyBasicRasterProducts(false);
    dx11::ShaderRoot = shaderRoot;
    for (int product : {0, 1, 6}) {
        ASSERT_TRUE(Slot(2, product)) << product;
        ASSERT_TRUE(WaitIdle(*Slot(2, product))) << product;
    }
    raster::RefreshRasterStatusLine();
    const std::string line = net::LoaderStatusLine("Raster");
    EXPECT_EQ(line.rfind("GOES-16 CONUS (band 2): nothing received yet from [ServiceHosts] StaticData (" +
                             server_.URL("") + ") since ",
                         0),
              0u)
        << line;
}

TEST_F(GOESProducts, TheStatusLineNamesTheHostKeyUntilAFrameArrives) {
    ASSERT_NO_FATAL_FAILURE(NationalRadarFromAClosedHost());
    const std::string line = raster::RasterStatusText();
    EXPECT_EQ(line.rfind("National radar: nothing received yet from [ServiceHosts] StaticData (http://127.0.0.1:9) "
                         "since ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("; last error: Couldn't connect to server"), std::string::npos) << line;

    // The host answers with a frame: the line goes.
    Configuration.serviceHosts.StaticData = server_.URL("");
    const int64_t t = NowUnixMinute() - 120;
    server_.ServeFile("/bref2/ls", {.Body = std::to_string(t) + ".jpg\n"});
    server_.ServeFile("/bref2/" + std::to_string(t) + ".jpg", {.Body = FlatJPEG(3500, 1750, 90, 90, 90)});
    Slot(0, 0)->Update();
    ASSERT_TRUE(WaitIdle(*Slot(0, 0)));
    raster::RefreshRasterStatusLine();
    EXPECT_EQ(Slot(0, 0)->FrameCount, 1u);
    EXPECT_EQ(raster::RasterStatusText(), "");

    // Another loader's line is left alone.
    net::SetLoaderWait("Another", net::TLoaderWait{"Another layer", "StaticData", "http://127.0.0.1:9"});
    ProductsStatus.nationalRadarOn = false;
    ApplyBasicRasterProducts(false);
    EXPECT_NE(net::LoaderStatusLine("Another"), "");
    net::SetLoaderWait("Another", std::nullopt);
}

// StaticData answers, then fails with 503 while the national radar keeps its frame: the map names
// the host, its error and the age of the frame still shown; the line goes when the host answers.
TEST_F(GOESProducts, AHostThatFailsAfterAnsweringIsNamedWithTheAgeOfWhatIsShown) {
    Configuration.serviceHosts.StaticData = server_.URL("");
    const int64_t t = NowUnixMinute() - 420;
    server_.ServeFile("/bref2/ls", {.Body = std::to_string(t) + ".jpg\n"});
    server_.ServeFile("/bref2/" + std::to_string(t) + ".jpg", {.Body = FlatJPEG(3500, 1750, 90, 90, 90)});
    ProductsStatus.satelliteOn = false;
    ProductsStatus.nationalRadarOn = true;
    ProductsStatus.nrIndex = 0;
    ApplyBasicRasterProducts(false);
    ASSERT_TRUE(WaitIdle(*Slot(0, 0)));
    ASSERT_EQ(Slot(0, 0)->FrameCount, 1u);
    raster::RefreshRasterStatusLine();
    const auto noted = [] {
        std::string all;
        for (const std::string &line : net::LoaderStatusLines())
            all += line + "\n";
        return all;
    };
    EXPECT_EQ(noted(), "") << "the host answers";
    testsupport::NoteAnotherFeedFailing(server_.URL(""));
    EXPECT_EQ(noted(), "") << "another feed of the host fails";

    server_.ServeStatus("/bref2/ls", 503, "busy");
    core::ResetResourceUpdateChecks();
    Slot(0, 0)->Update();
    ASSERT_TRUE(WaitIdle(*Slot(0, 0)));
    EXPECT_EQ(Slot(0, 0)->FrameCount, 1u) << "the frame received stays";
    const core::TDateTimeParts frame = core::DecodeDateTime(core::UnixToDateTime(double(t)));
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", frame.Hour, frame.Minute);
    const std::string line = noted();
    EXPECT_EQ(line.rfind("National radar: [ServiceHosts] StaticData (" + server_.URL("/bref2") + ") failing since ", 0),
              0u)
        << line;
    EXPECT_NE(line.find(" (HTTP 503 "), std::string::npos) << line; // the loopback server's reason follows
    EXPECT_NE(line.find("); still showing data of " + std::string(clock) + " UTC, 7 min old\n"), std::string::npos)
        << line;
    EXPECT_EQ(raster::RasterStatusText(), line.substr(0, line.size() - 1)) << "the layer's own status says it too";

    server_.ServeFile("/bref2/ls", {.Body = std::to_string(t) + ".jpg\n"});
    core::ResetResourceUpdateChecks();
    Slot(0, 0)->Update();
    ASSERT_TRUE(WaitIdle(*Slot(0, 0)));
    EXPECT_EQ(noted(), "") << "the host answers again";
}

TEST_F(GOESProducts, TheStatusLineGoesWithTheObjects) {
    ASSERT_NO_FATAL_FAILURE(NationalRadarFromAClosedHost());
    ASSERT_NE(raster::RasterStatusText(), "");
    Manager().DestroyAll();
    FreeRasterObjectManager();
    EXPECT_EQ(raster::RasterStatusText(), "");
}
