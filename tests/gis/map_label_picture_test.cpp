// The default city database's names placed over the United States with the real city font and drawn
// off-screen: the names measured by the font do not run into each other, and the picture is kept as
// a reference image (looked at when it was made).
#include "gis/labels/map_label.h"

#include "platform/os/mem_ini_file.h"
#include "render/city_database.h"
#include "render/font_test_support.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "render/render_font.h"
#include "render/render_map_icons.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

constexpr uint32_t kW = 960, kH = 540;

class CityLabelPicture : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        fonttest::EnsureFontSystem();
        ASSERT_TRUE(fonttest::Resolves("Roboto", "Roboto", "fonts-roboto"));
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {int32_t(kW), int32_t(kH)};
        savedIni_ = std::move(ConfigurationINI);
        ConfigurationINI = std::make_unique<TMemIniFile>((Root() / "VIZ4ConfigurationSettings.ini").string());
        TMemIniFile empty("");
        core::ReadConfigurationFrom(empty, Configuration);
        Configuration.citylabelFadeIn = false;
        render::InstallFontHooks();
        dx11::Hooks.InitOverlayImagesAndFonts = render::CreateOverlayFonts;
        render::MapIconHooks.CityFont = [] { return ::CityFont; };
        ASSERT_TRUE(Init());
        ASSERT_NE(CityFont, nullptr);
        ASSERT_TRUE(CityFont->Ready());
    }
    void TearDown() override {
        render::MapIconHooks = render::TMapIconHooks{};
        render::FreeOverlayFonts();
        FreeFontShaders();
        render::Hooks.ServiceFontUpdate = nullptr;
        render::Hooks.ApplyOverlayFontAppearances = nullptr;
        ConfigurationINI = std::move(savedIni_);
        DX11Env::TearDown();
    }
    std::unique_ptr<TMemIniFile> savedIni_;
};

TEST_F(CityLabelPicture, TheDefaultDatabaseOverTheUnitedStatesInTheCityFont) {
    const std::string file = std::string(VIZ4_BINARY_DIR) + "/Source/V7/geodata/CityDBV2.dat";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "the default city database is built with the program: " << file;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto table = std::make_shared<const std::vector<TCityLabel>>(render::ParseCityRecords(bytes.str()));

    testsupport::LookStraightDownAt(-96, 38, 163.5);
    InitCamera(MapCamera);
    ResetProjectionOnResize(MapCamera);
    RebuildCamera(MapCamera);
    TLabelPlacementView v;
    v.width = int32_t(kW);
    v.height = int32_t(kH);
    v.zPos = CurrentCameraPoint.ZPos;
    v.spacing = Configuration.citylabelSpacing.load();
    v.caps = Configuration.citylabelCaps.load();
    v.project = [](float lon, float lat) {
        glm::vec3 globe, s;
        LatLonToGlobe(globe, lon, lat);
        ProjectToScreen(MapCamera, s, globe);
        return s;
    };
    v.measure = [](const std::string &t) { return CityFont->GetApproximateTextDimensions(t); };
    TCityLabelArray set;
    TCityLabelBuild work;
    BuildCityLabelSet(table, v, {}, set, work);
    ASSERT_GE(set.pLabels.size(), 10u);

    // No name's centre or corner lies inside another's padded box, whichever was placed first.
    struct TBox {
        int32_t cx, cy, w, h;
    };
    std::vector<TBox> boxes;
    for (const TCityLabel *l : set.pLabels) {
        const glm::vec3 s = v.project(l->x, l->y);
        const T2DFloatPointSingle size = v.measure(l->Name());
        boxes.push_back({int32_t(std::lrint(s.x)), int32_t(std::lrint(s.y)), int32_t(std::lrint(size.X)) / 2,
                         int32_t(std::lrint(size.Y)) / 2});
    }
    ASSERT_EQ(work.bounds.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = 0; j < boxes.size(); ++j) {
            if (i == j)
                continue;
            const TBox &b = boxes[i];
            const TLabelRect &o = work.bounds[j].rect;
            for (auto [px, py] : {std::pair{b.cx, b.cy},
                                  {b.cx - b.w, b.cy - b.h},
                                  {b.cx + b.w, b.cy - b.h},
                                  {b.cx - b.w, b.cy + b.h},
                                  {b.cx + b.w, b.cy + b.h}})
                EXPECT_FALSE(px >= o.Left && px <= o.Right && py >= o.Top && py <= o.Bottom)
                    << set.pLabels[i]->Name() << " in " << set.pLabels[j]->Name();
        }

    SetRenderTarget(&BackBufferRTV);
    D3DDeviceContext->RSSetViewports(1, &ScreenViewport);
    const float land[4] = {40 / 255.0f, 60 / 255.0f, 48 / 255.0f, 1};
    D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, land);
    D3DDeviceContext->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
    DrawCityLabels(set);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgba = ReadBackBuffer(w, h);
    ASSERT_EQ(w, kW);
    // Text was drawn: bright pixels near the first (largest) name.
    int bright = 0;
    const TBox &first = boxes.front();
    for (int32_t y = std::max(first.cy - 20, 0); y < std::min(first.cy + 20, int32_t(kH)); ++y)
        for (int32_t x = std::max(first.cx - first.w, 0); x < std::min(first.cx + first.w, int32_t(kW)); ++x)
            bright += Pixel(rgba, w, uint32_t(x), uint32_t(y)).r > 180;
    EXPECT_GT(bright, 10) << set.pLabels.front()->Name();
    testsupport::ExpectMatchesReference(rgba.data(), w, h, "tests/gis/city_labels_us_reference.png",
                                        "city_labels_us.png", {0.02, 0});
}

} // namespace
