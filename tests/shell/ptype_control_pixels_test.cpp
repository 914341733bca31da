// The precipitation typing control changes what a typed layer draws: off-screen, one typed raster
// sample (rain a little stronger than snow) drawn with the renderer's typing shader and type
// palettes; each change made through the control reaches the drawn colour once the rendering thread
// has taken its request, without the data being loaded again.
#include "render/render_dx11_test_support.h"

#include "core/globals_files.h"
#include "core/palettes.h"
#include "render/render.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_raster_shaders.h"
#include "shell/palette_selector.h"
#include "shell/ptype_control.h"
#include "support/widget_grab.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

namespace fs = std::filesystem;
using testsupport::TRGBA;

// The sample and its typing weights; namespace scope because the quad's bind routine takes none.
TDirect3DManagedTexture SampleTexture, WeightTexture;

class PrecipTypingPixels : public dx11test::DX11Env {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        DX11Env::SetUp();
        core::SetDataFolderPaths(Root().string());
        ReadConfigurationSettingsINI(DataFolder);
        ReadSettingsINI(DataFolder);
        savedFolder_ = core::PaletteFolder;
        core::PaletteFolder = (Root() / "palettes").string();
        fs::create_directories(core::PaletteFolder);
        for (const auto &[name, rgb] :
             {std::pair{"Rain", "255,0,0"}, {"Snow", "0,0,255"}, {"Other", "0,255,0"}, {"RainYellow", "255,255,0"}})
            std::ofstream(fs::path(core::PaletteFolder) / (std::string(name) + ".zrpal")) << name << "\n"
                                                                                          << rgb << "|0\n"
                                                                                          << rgb << "|100\n";
        LoadColorPalettes();
        // A selector left by an earlier test of this program offers these palettes, as the program's
        // palette reload has it redraw its glyphs.
        if (TFrmPaletteSelector *w = PaletteSelectorIfCreated())
            w->UpdatePaletteGlyphs(-1);
        TZRK4Settings &s = Settings;
        s.generalPrecipTypingRainPalette = "Rain";
        s.generalPrecipTypingSnowPalette = "Snow";
        s.generalPrecipTypingFRPalette = "Other";
        s.generalPrecipTypingSleetPalette = "Other";
        s.generalPrecipTypingProbabilityRendering = true;
        s.generalPrecipTypingSleetEnabled = false;
        s.generalPrecipTypingRainSnowLineGradientWidth = 20;
        saved_ = dx11::Hooks;
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        dx11::Hooks.LoadNEXRADShaders = nullptr;
    }
    void TearDown() override {
        FrmPrecipTypingControl()->hide();
        if (TFrmPaletteSelector *w = PaletteSelectorIfCreated())
            w->Done();
        PrecipTypingShadersRequested = false;
        PrecipTypePalettesResetRequested = false;
        SampleTexture.Free();
        WeightTexture.Free();
        for (TDirect3DManagedTexture &t : PrecipTypePaletteTextures)
            t.Free();
        ReleaseRasterShaders();
        ScreenQuadVB.Uninitialize();
        dx11::Hooks = saved_;
        core::PaletteFolder = savedFolder_;
        LoadColorPalettes();
        core::FreeSettingsObjects();
        core::SetDataFolderPaths("");
        DX11Env::TearDown();
    }

    // The rendering thread's next frame: the control's requests, then the typed layer draws its
    // sample (rain weight 128, snow 115) with the type palettes built at their first use.
    TRGBA NextFrame() {
        ServicePrecipTypingRequests();
        if (!PrecipTypePaletteTextures[0].Ready())
            CreatePrecipTypePaletteTexture(0, 0, 75);
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
        auto &c = RasterStaticPTShader.constants;
        c = {};
        c.subRect[2] = c.subRect[3] = 1;
        render::DrawScreenTextureQuad(&RasterStaticPTShader.PS, &RasterizerCullNone, [] {
            SetPSSampler(1, &SamplerPointClamp);
            SetPSSampler(3, &SamplerPointClamp);
            SampleTexture.PSBind(0);
            PrecipTypePaletteTextures[0].PSBind(1);
            WeightTexture.PSBind(3);
            UpdateRasterShaderConstants(1, 0);
        });
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> rgba = ReadBackBuffer(w, h);
        return Pixel(rgba, w, w / 2, h / 2);
    }

    dx11::THooks saved_;
    std::string savedFolder_;
};

TEST_F(PrecipTypingPixels, ChangesThroughTheControlReachTheDrawnColour) {
    if (!Init())
        return;
    CreateRasterShaders();
    const uint8_t sample = 128;
    // Inside, frozen share 121, above freezing, no ice pellets: snow 121/255, rain 134/255.
    const std::array<uint8_t, 4> weights{255, 121, 0, 0};
    CreateTextureFromPixels(&SampleTexture, &sample, 1, 1, 1);
    CreateTextureFromPixels(&WeightTexture, weights.data(), 1, 1, 4);
    // Rain leads snow by 13/255 = 0.051: with a band of w %, 0.5 - 0.051 / (2 w / 100) of the way to
    // snow. 20 %: 0.373.
    EXPECT_TRUE(testsupport::Near(NextFrame(), TRGBA{160, 0, 95, 255}, 3)) << NextFrame();

    ShowPrecipTypingControl();
    TFrmPrecipTypingControl *w = FrmPrecipTypingControl();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    struct Case {
        const char *what;
        std::function<void()> change;
        TRGBA expected;
    };
    const Case cases[] = {
        // 10 %: 0.245 of the way to snow.
        {"narrower band", [&] { w->GradientSpin()->setValue(10); }, {193, 0, 62, 255}},
        {"probability off: the stronger type", [&] { w->ProbabilityGroup()->setChecked(false); }, {255, 0, 0, 255}},
        {"another rain palette",
         [&] {
             QTest::mouseClick(w->PaletteButton(16), Qt::LeftButton);
             TFrmPaletteSelector *selector = PaletteSelectorIfCreated();
             ASSERT_NE(selector, nullptr);
             EXPECT_EQ(selector->Channel(), 16);
             for (QAction *item : selector->PaletteMenu()->actions())
                 if (item->text() == "RainYellow")
                     item->trigger();
         },
         {255, 255, 0, 255}},
        {"probability on again", [&] { w->ProbabilityGroup()->setChecked(true); }, {193, 193, 62, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TRGBA before = NextFrame();
        c.change();
        const TRGBA after = NextFrame();
        EXPECT_FALSE(testsupport::Near(after, before, 3)) << after;
        EXPECT_TRUE(testsupport::Near(after, c.expected, 3)) << after;
    }
    EXPECT_EQ(Settings.generalPrecipTypingRainPalette.load(), "RainYellow");
    testsupport::GrabWidget(*w, "ptype_control_pixels");
}

} // namespace
