// The outlook layers drawn off-screen by the whole frame routine through the layer table: a CPC
// outlook loaded from a loopback host filled in its palette's colours through the generic-product
// slot, the winter outlook's category labels fading towards the globe's limb and left out when the
// labels are off, and outlook rebuilds on a loader thread while the frames draw.
#include "core/globals_time.h"
#include "models/forecast_products.h"
#include "render/frame_test_support.h"
#include "support/loopback_http.h"
#include "support/test_camera.h"

#include "gis/road_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::TRGBA;

constexpr uint32_t kW = 320, kH = 240;
constexpr float kLon = -97.0f, kLat = 36.0f;

gistest::TTestShape Box(double lon, double lat, double half) {
    return {{{{lon - half, lat - half},
              {lon - half, lat + half},
              {lon + half, lat + half},
              {lon + half, lat - half},
              {lon - half, lat - half}}}};
}

void GenericProductFills(int32_t) {
    RenderGenericProduct(0);
}

class OutlookDraw : public frametest::FrameEnv {
protected:
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;

    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        fs::create_directories(Root() / "Art");
        fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "Art/WPCProbabilityLabels.png",
                      Root() / "Art/WPCProbabilityLabels.png");
        for (const char *name : {"CPCTempOutlook.zrpal", "QPF.zrpal"})
            fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "palettes" / name, Root() / "palettes" / name);
        LoadColorPalettes();
        fs::create_directories(fs::path(DataFolder) / "Long");
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::UseDefaultLayerOrder();
        render::LayerRoutines = render::TLayerRoutines{};
        Configuration.starField = false;
        forecast::Hooks = {};
        forecast::InstallOutlookLayers();
        // The generic products' fill half, as the outlook layers of the hazards library link it.
        render::TChainedLayerRoutine<47, GenericProductFills>::Install();
        ASSERT_TRUE(Start());
        testsupport::LookStraightDownAt(kLon, kLat, 163.375);
    }
    void TearDown() override {
        if (TZRK4GenericProduct *p = GenericProducts[0].exchange(nullptr)) {
            p->WaitForLoad();
            delete p;
        }
        for (TThreadSafeVectorObjects *set : {&WPCQPFObjects, &WPCEROObjects, &WPCWinterOutlookObjects})
            set->Free();
        WinterOutlookLabels.Begin();
        WinterOutlookLabels.Rendered.clear();
        WPCLabelSheet.Free();
        FreeProductTextLabelBatch();
        ProductsStatus = savedStatus;
        render::LayerRoutines = render::TLayerRoutines{};
        forecast::Hooks = {};
        FreeLineShaders();
        FrameEnv::TearDown();
    }
    bool Frame() {
        frametest::FakeNow = frametest::FakeNow + 100;
        StartupFrameCount = 3;
        ResetPacing();
        RenderFrame();
        uint32_t w = 0, h = 0;
        pixels_ = ReadBackBuffer(w, h);
        return w == kW && h == kH;
    }
    TRGBA At(float lon, float lat) {
        const glm::vec3 s = testsupport::ScreenPoint(lon, lat);
        return Pixel(pixels_, kW, static_cast<uint32_t>(std::lround(s.x)), static_cast<uint32_t>(std::lround(s.y)));
    }
    // The brightest pixel (sum of red, green and blue) of a box around a screen point.
    int Brightest(const glm::vec3 &s, int half) {
        int best = 0;
        for (int y = int(s.y) - half; y <= int(s.y) + half; ++y)
            for (int x = int(s.x) - half; x <= int(s.x) + half; ++x)
                if (x >= 0 && y >= 0 && x < int(kW) && y < int(kH)) {
                    const TRGBA c = Pixel(pixels_, kW, uint32_t(x), uint32_t(y));
                    best = std::max(best, c.r + c.g + c.b);
                }
        return best;
    }
    std::vector<uint8_t> pixels_;
};

TEST_F(OutlookDraw, CPCAreasAreFilledInTheirPaletteColours) {
    testsupport::TLoopbackServer server;
    Configuration.serviceHosts.CPC = server.URL("");
    const fs::path base = Root() / "scratch" / "temp";
    gistest::WriteShapefile(base.string(), SHPT_POLYGON, {Box(kLon - 0.1, kLat, 0.08), Box(kLon + 0.1, kLat, 0.08)},
                            {"ID", "PERIOD", "PROB", "CAT"},
                            {{"1", "FEB 2027", "40", "Below"}, {"2", "FEB 2027", "33", "Normal"}});
    std::vector<std::pair<std::string, std::string>> members;
    for (const char *ext : {".shp", ".shx", ".dbf"})
        members.emplace_back(std::string("temp") + ext, gistest::ReadText(base.string() + ext));
    roadtest::MakeZip(base.string() + ".zip", members);
    server.ServeFile(CPCOutlookURLs[5], {.Body = gistest::ReadText(base.string() + ".zip")});
    ProductsStatus.CPCOn = true;
    ProductsStatus.cpcIndex = 5;
    Settings.cpcFilled = true;
    auto *product = new TZRK4CPCOutlooksProduct(1.0 / 24);
    GenericProducts[0] = product;
    // Loaded before the first frame has read the palettes, as at start-up: the areas have no colours
    // yet; the frame after the palettes are read has the outlook loaded again on the thread pool.
    ColorPalettes.clear();
    product->Load();
    LoadColorPalettes();
    ASSERT_TRUE(Frame());
    product->WaitForLoad();
    {
        auto lock = product->Outlook.LockRender();
        ASSERT_EQ(product->Outlook.PRenderVecArr->size(), 2u);
        EXPECT_EQ(product->Outlook.PRenderVecArr->front().ShapeType, uint32_t(VectorShapeFilledPolygon));
    }
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame());
    // Below 40: the step at -40; Normal: the grey step at 0 (palettes/CPCTempOutlook.zrpal).
    const TRGBA below = At(kLon - 0.1f, kLat);
    EXPECT_NEAR(below.r, 140, 3);
    EXPECT_NEAR(below.g, 190, 3);
    EXPECT_NEAR(below.b, 245, 3);
    const TRGBA normal = At(kLon + 0.1f, kLat);
    EXPECT_NEAR(normal.r, 170, 3);
    EXPECT_NEAR(normal.g, 170, 3);
    EXPECT_NEAR(normal.b, 170, 3);
    // Switched off: nothing of it is drawn.
    ProductsStatus.CPCOn = false;
    ASSERT_TRUE(Frame());
    const TRGBA off = At(kLon - 0.1f, kLat);
    EXPECT_FALSE(std::abs(off.r - 140) < 10 && std::abs(off.g - 190) < 10 && std::abs(off.b - 245) < 10) << off;
}

TEST_F(OutlookDraw, WinterOutlookLabelsFadeTowardsTheLimbAndStayOffWhenSwitchedOff) {
    ProductsStatus.wpcWWOn = true;
    Settings.wpcShowLabels = true;
    // A whole-globe view; a point towards the limb whose fade is partial.
    testsupport::LookStraightDownAt(kLon, kLat, 400);
    ASSERT_TRUE(Frame());
    float limbLon = 0;
    uint8_t limbAlpha = 0;
    for (float d = 0; d < 90; d += 0.5f) {
        glm::vec3 s;
        uint8_t a = 0;
        ProductLabelScreenPoint(kLon + d, kLat, s, a);
        if (a > 40 && a < 160 && s.x > 40 && s.x < kW - 40) {
            limbLon = kLon + d;
            limbAlpha = a;
            break;
        }
    }
    ASSERT_GT(limbAlpha, 0) << "no partly faded point on screen";
    glm::vec3 centre, limb;
    uint8_t a = 0;
    ASSERT_TRUE(ProductLabelScreenPoint(kLon, kLat, centre, a));
    EXPECT_EQ(a, 255);
    ProductLabelScreenPoint(limbLon, kLat, limb, a);
    const int before = Brightest(centre, 20), beforeLimb = Brightest(limb, 20);
    // White-tinted "HIGH" cells of the winter rows at both points.
    WinterOutlookLabels.Begin();
    WinterOutlookLabels.Add({kLon, kLat, 0xFFFFFFFFu, uint8_t(WinterOutlookFirstLabelRow + 2 * WPCLabelHeight)});
    WinterOutlookLabels.Add({limbLon, kLat, 0xFFFFFFFFu, uint8_t(WinterOutlookFirstLabelRow + 2 * WPCLabelHeight)});
    WinterOutlookLabels.Publish();
    ASSERT_TRUE(Frame());
    const int on = Brightest(centre, 20), onLimb = Brightest(limb, 20);
    EXPECT_GT(on, 700) << "the centre label is drawn at full strength over " << before;
    EXPECT_GT(onLimb, beforeLimb + 30) << "the limb label is drawn";
    EXPECT_LT(onLimb, on - 60) << "the limb label is faded (alpha " << int(limbAlpha) << ")";

    // Labels off: no sprite, the sheet cell's white is gone.
    Settings.wpcShowLabels = false;
    ASSERT_TRUE(Frame());
    EXPECT_LT(Brightest(centre, 20), 700);
}

TEST_F(OutlookDraw, RebuildsOnALoaderThreadWhileFramesDraw) {
    const fs::path D = fs::path(DataFolder) / "Text/WPC_QPF0";
    gistest::WriteShapefile((D / "qpf").string(), SHPT_POLYGON, {Box(kLon, kLat, 0.1), Box(kLon + 0.2, kLat, 0.1)},
                            {"A", "B", "C", "QPF"}, {{"a", "b", "c", "0.5"}, {"a", "b", "c", "1"}});
    const fs::path W = fs::path(DataFolder) / "Text/WPC_WW0_0";
    gistest::WriteShapefile((W / "ww").string(), SHPT_POLYGON, {Box(kLon, kLat + 0.2, 0.1), Box(kLon, kLat - 0.2, 0.1)},
                            {"A", "B", "C", "CAT"}, {{"a", "b", "c", "High"}, {"a", "b", "c", "Slight"}});
    ProductsStatus.wpcQPFOn = true;
    ProductsStatus.wpcWWOn = true;
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            Settings.wpcFilled = i % 2 == 0;
            BuildWPCQPFObjects(D.string());
            BuildWPCWinterOutlookObjects(W.string());
        }
        done = true;
    });
    int frames = 0;
    while (!done) {
        ASSERT_TRUE(Frame());
        ++frames;
    }
    loader.join();
    ASSERT_TRUE(Frame());
    EXPECT_GT(frames, 0);
    {
        auto lock = WPCQPFObjects.LockRender();
        ASSERT_EQ(WPCQPFObjects.PRenderVecArr->size(), 2u);
        // The last build had "Filled" off: outlines only.
        EXPECT_EQ(WPCQPFObjects.PRenderVecArr->front().ShapeType, uint32_t(VectorShapeLines));
        EXPECT_FALSE(WPCQPFObjects.PRenderVecArr->front().DoPolygon);
    }
    Settings.wpcFilled = true;
    BuildWPCQPFObjects(D.string());
    auto lock = WPCQPFObjects.LockRender();
    EXPECT_EQ(WPCQPFObjects.PRenderVecArr->front().ShapeType, uint32_t(VectorShapeOutlinedPolygon));
    EXPECT_TRUE(WPCQPFObjects.PRenderVecArr->front().DoPolygon);
}

} // namespace
