// The raster pixel shaders the rendering engine keeps for the gridded layers: the typing templates
// filled from the settings (checked by the colour they give), the per-draw constants, a broken
// template, and the two off-screen frame passes (framebuffer composite, contour source).
#include "core/basic_products.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "render/render_legend.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_raster_shaders.h"

#include <cstddef>

namespace {

// The textures a typed draw reads; namespace scope because the quad's bind routine takes none.
TDirect3DManagedTexture FrameTexture, TypePalette, TypingTexture;

// Fixture for tests that change process-wide state: typing settings, raster shaders, textures,
// product choices and hooks. SetUp keeps the three typing settings, and TearDown puts them back
// and resets the rest, so no case depends on the one before it. The device is not started here;
// each test calls Init itself and returns when that gives false.
class RasterShaders : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        savedProbability_ = Settings.generalPrecipTypingProbabilityRendering.load();
        savedSleet_ = Settings.generalPrecipTypingSleetEnabled.load();
        savedWidth_ = Settings.generalPrecipTypingRainSnowLineGradientWidth.load();
    }
    // Whatever was made on the device is let go first and the base TearDown runs last. A test that
    // stopped early may have made only some of these objects, so the releases also have to cope
    // with records that were never filled.
    void TearDown() override {
        FrameTexture.Free();
        TypePalette.Free();
        TypingTexture.Free();
        render::FreeFramebufferTargets();
        ReleaseRasterShaders();
        ReleaseLegendResources();
        ScreenQuadVB.Uninitialize();
        // The contour test puts its own lambdas here; an empty record keeps later tests from
        // calling into them.
        render::ContourSourceHooks = {};
        ProductsStatus.mesoanalysisOn = false;
        ProductsStatus.mesoanalysisProdIdx = 0;
        // -1 stands for no model field; 0 is already a valid index, as the contour cases show.
        ProductsStatus.modelProProdIndices[2] = -1;
        Settings.generalPrecipTypingProbabilityRendering = savedProbability_;
        Settings.generalPrecipTypingSleetEnabled = savedSleet_;
        Settings.generalPrecipTypingRainSnowLineGradientWidth = savedWidth_;
        DX11Env::TearDown();
    }

    // Sample 128 under typing weights (rain, snow, freezing rain, sleet); palette rows rain red,
    // snow blue, the other two green.
    static void MakeTypedInputs(std::array<uint8_t, 4> weights) {
        const uint8_t sample = 128;
        CreateTextureFromPixels(&FrameTexture, &sample, 1, 1, 1);
        // All 1024 columns of a row get the same colour, so whichever column the sample leads to,
        // the result shows only which row, or which mix of rows, the shader chose.
        std::vector<uint8_t> palette(1024 * 4 * 4);
        const std::array<std::array<uint8_t, 4>, 4> rows{
            {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}}};
        // Texels lie row after row, four bytes each: column 5 of row 2 starts at byte (2 x 1024 +
        // 5) x 4 = 8212.
        for (size_t row = 0; row < 4; ++row)
            for (size_t x = 0; x < 1024; ++x)
                std::copy(rows[row].begin(), rows[row].end(), palette.begin() + (row * 1024 + x) * 4);
        CreateTextureFromPixels(&TypePalette, palette.data(), 1024, 4, 4);
        // The four bytes become the single RGBA texel of the typing texture, in the order given
        // beside the cases below: inside, frozen share, sub-freezing factor, ice pellets.
        CreateTextureFromPixels(&TypingTexture, weights.data(), 1, 1, 4);
    }

    // The typed static shader over the whole back buffer; the colour at its centre.
    testsupport::TRGBA DrawTyped() {
        // None of the expected colours is black, so a draw that does nothing cannot pass for a
        // right one.
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
        auto &c = RasterStaticPTShader.constants;
        // Zeroing the record first drops whatever an earlier draw left in it; with the next line
        // the sub-rectangle is 0, 0, 1, 1.
        c = {};
        c.subRect[2] = c.subRect[3] = 1;
        render::DrawScreenTextureQuad(&RasterStaticPTShader.PS, &RasterizerCullNone, [] {
            // Point sampling on the palette and typing slots keeps neighbouring palette rows from
            // being filtered together, so a mixed colour can come only from the shader's own
            // blending.
            SetPSSampler(1, &SamplerPointClamp);
            SetPSSampler(3, &SamplerPointClamp);
            FrameTexture.PSBind(0);
            TypePalette.PSBind(1);
            TypingTexture.PSBind(3);
            // This call picks its record by the pixel shader bound at that moment, so it belongs
            // inside the bind routine, where the typed static shader is the one in use.
            UpdateRasterShaderConstants(1, 0);
        });
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> rgba = ReadBackBuffer(w, h);
        // The middle of the back buffer, away from the edges of the quad; for 64 x 48 that is
        // pixel 32, 24.
        return Pixel(rgba, w, w / 2, h / 2);
    }

    bool savedProbability_ = false, savedSleet_ = false;
    uint8_t savedWidth_ = 0;
};

} // namespace

TEST_F(RasterShaders, BothTypingTemplatesCompileUnderEverySettingCombination) {
    if (!Init())
        return;
    // Twelve rounds, 2 x 2 x 3. The settings enter the templates when the shaders are built, so
    // each round sets all three before it calls CreateRasterShaders.
    for (const bool probability : {false, true})
        for (const bool sleet : {false, true})
            for (const uint8_t width : {0, 5, 55}) {
                SCOPED_TRACE(testing::Message() << probability << sleet << int(width));
                Settings.generalPrecipTypingProbabilityRendering = probability;
                Settings.generalPrecipTypingSleetEnabled = sleet;
                Settings.generalPrecipTypingRainSnowLineGradientWidth = width;
                CreateRasterShaders();
                EXPECT_TRUE(RasterStaticPTShader.PS && RasterInterpolationPTShader.PS);
                EXPECT_EQ(StartupErrorLog, "");
            }
    // The objects that are not typing templates are checked once, after the last rebuild, which
    // also shows that building repeatedly leaves them in place.
    EXPECT_TRUE(RasterStaticShader.PS && RasterInterpolationShader.PS && RasterFilterPS && RasterLegendVS);
    EXPECT_TRUE(LegendFlashConstants && RasterMultispectralConstants && RasterStaticPTShader.constantsBuf &&
                RasterInterpolationPTShader.constantsBuf);
}

// Building the shaders again takes new typing settings into the drawn colour, no data reloaded.
TEST_F(RasterShaders, RebuildingTheShadersChangesATypedPixel) {
    if (!Init())
        return;
    struct Case {
        const char *what;
        bool probability, sleet;
        std::array<uint8_t, 4> weights;
        testsupport::TRGBA expected;
    };
    // Texels: inside, frozen share, sub-freezing factor, ice pellets. A frozen share of 115 and a
    // sub-freezing factor of 22 give snow 0.451, rain 0.549 x 0.914 = 0.502 and freezing rain 0.047;
    // with a 40 % band: 0.5 + (0.451 - 0.502) / 0.8 = 0.436 of the way to snow. A frozen share of 128
    // with ice pellets: snow 0.502 is the strongest of the rest, ice pellets stronger still.
    const Case cases[] = {
        {"probability blends rain into snow", true, false, {255, 115, 22, 0}, {144, 0, 111, 255}},
        {"probability off: plain rain", false, false, {255, 115, 22, 0}, {255, 0, 0, 255}},
        {"sleet off: the strongest of the rest", false, false, {255, 128, 0, 255}, {0, 0, 255, 255}},
        {"sleet on: its row", false, true, {255, 128, 0, 255}, {0, 255, 0, 255}},
    };
    // The 40 % band gives the divisor 0.8 in the sum above. Being 0.436 of the way from red to
    // blue makes 0.564 x 255 = 144 red and 0.436 x 255 = 111 blue, the first expected colour. The
    // other cases expect one pure palette row.
    Settings.generalPrecipTypingRainSnowLineGradientWidth = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Settings.generalPrecipTypingProbabilityRendering = c.probability;
        Settings.generalPrecipTypingSleetEnabled = c.sleet;
        // The new settings have no effect on a shader already built, so the rebuild has to come
        // between setting them and drawing.
        CreateRasterShaders();
        ASSERT_TRUE(RasterStaticPTShader.PS) << StartupErrorLog;
        MakeTypedInputs(c.weights);
        // Three steps per channel leave room for the 8-bit rounding of weights and output, yet are
        // far too few to confuse two of the expected colours.
        EXPECT_TRUE(testsupport::Near(DrawTyped(), c.expected, 3));
    }
}

TEST_F(RasterShaders, PerDrawValuesGoToTheBoundShadersLastTwoSingles) {
    if (!Init())
        return;
    CreateRasterShaders();
    ASSERT_EQ(StartupErrorLog, "");
    // A record is looked at as a plain run of floats starting at the member given, which holds as
    // long as its members are consecutive singles. In each case the per-draw pair closes the run:
    // firstSingle + 2 equals singles, as in 7 + 2 = 9 for the typed static shader, whose run
    // begins with the four floats of subRect.
    struct Case {
        const char *what;
        gpu::Ref<gpu::PixelShader> *shader;
        float *record;
        size_t firstSingle; // of the two per-draw values
        size_t singles;     // carried to the shader
    };
    const Case cases[] = {
        {"static", &RasterStaticShader.PS, &RasterStaticShader.constants.alpha, 2, 4},
        {"static typed", &RasterStaticPTShader.PS, RasterStaticPTShader.constants.subRect, 7, 9},
        {"interpolation", &RasterInterpolationShader.PS, &RasterInterpolationShader.constants.blend, 3, 5},
        {"interpolation typed", &RasterInterpolationPTShader.PS, RasterInterpolationPTShader.constants.subRect, 8, 10},
    };
    // -1 is neither of the two values passed below, so any float that was written stands out.
    auto resetAll = [&] {
        for (const Case &c : cases)
            for (size_t i = 0; i < c.singles; ++i)
                c.record[i] = -1;
    };
    for (const Case &bound : cases) {
        SCOPED_TRACE(bound.what);
        resetAll();
        SetPixelShader(bound.shader);
        UpdateRasterShaderConstants(7, 9);
        for (const Case &c : cases)
            for (size_t i = 0; i < c.singles; ++i) {
                // Both loops go over the same array by reference, so comparing addresses tells
                // whether this is the bound shader's record. For "static" the floats at 2 and 3
                // must become 7 and 9, while 0, 1 and the three other records stay at -1.
                const bool written = &c == &bound && (i == c.firstSingle || i == c.firstSingle + 1);
                EXPECT_EQ(c.record[i], written ? (i == c.firstSingle ? 7.0f : 9.0f) : -1.0f) << c.what << " " << i;
            }
    }
    // Any other pixel shader: no record changes.
    resetAll();
    SetPixelShader(&ColorPixelShader);
    UpdateRasterShaderConstants(7, 9);
    for (const Case &c : cases)
        for (size_t i = 0; i < c.singles; ++i)
            EXPECT_EQ(c.record[i], -1.0f) << c.what << " " << i;
}

TEST_F(RasterShaders, ABrokenTemplateIsReportedWithItsPathAndTheOthersLoad) {
    if (!Init())
        return;
    // The parameter list is never closed, so this cannot compile. It is written after Init and
    // before CreateRasterShaders, which is the call that reads the template.
    dx11test::WriteFile(Root() / "shaders" / "Raster" / "RasterStaticPT.ps", "float4 PS_main( : SV_Target {");
    CreateRasterShaders();
    EXPECT_FALSE(RasterStaticPTShader.PS);
    EXPECT_TRUE(RasterInterpolationPTShader.PS && RasterStaticShader.PS && RasterInterpolationShader.PS &&
                RasterFilterPS);
    // Only the start of the message is looked for, because the compiler's own wording follows it.
    EXPECT_NE(StartupErrorLog.find("Shader compile error / PS_main / shaders/Raster/RasterStaticPT.ps"),
              std::string::npos)
        << StartupErrorLog;
}

TEST_F(RasterShaders, TheFramebufferEffectsTargetIsCompositedOntoTheBackBuffer) {
    if (!Init())
        return;
    CreateRasterShaders();
    ASSERT_TRUE(RasterFilterPS);
    // The back buffer has to be current before entering, since leaving is expected to return to
    // the target that was in use.
    SetRenderTarget(&BackBufferRTV);
    const float black[4] = {0, 0, 0, 1};
    D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
    render::EnterFramebufferEffects();
    ASSERT_TRUE(FramebufferEffectsTarget.Ready());
    EXPECT_EQ(CurrentRenderTarget, &FramebufferEffectsTarget.RTV);
    EXPECT_EQ(FramebufferEffectsTarget.TexWidth, 64);
    EXPECT_EQ(FramebufferEffectsTarget.TexHeight, 48);
    const float green[4] = {0, 1, 0, 1};
    // Green goes only into the off-screen target while the back buffer is black, so green found
    // there later must have come through the composite pass.
    D3DDeviceContext->ClearRenderTargetView(FramebufferEffectsTarget.RTV, green);
    render::LeaveFramebufferEffects();
    EXPECT_EQ(CurrentRenderTarget, &BackBufferRTV);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgba = ReadBackBuffer(w, h);
    // Two opposite corners besides the centre show that the composite reaches the edges and not
    // just the middle.
    for (const auto &[x, y] : {std::pair{0u, 0u}, {w / 2, h / 2}, {w - 1, h - 1}})
        EXPECT_TRUE(testsupport::Near(Pixel(rgba, w, x, y), {0, 255, 0, 255}, 2)) << x << "," << y;
    // TearDown frees the targets again, so freeing twice has to be harmless.
    render::FreeFramebufferTargets();
    EXPECT_FALSE(FramebufferEffectsTarget.Ready());
}

namespace {
std::vector<std::string> ContourCalls;
}

TEST_F(RasterShaders, TheContourSourceDrawsOneFieldIntoAHalfSizeTarget) {
    if (!Init())
        return;
    // The hook lambdas capture nothing, so the flag they read is static and the list they write to
    // is at namespace scope.
    static bool ready = false;
    render::TContourSourceHooks &h = render::ContourSourceHooks;
    h.ContourSourceReady = [] { return ready; };
    h.RenderMesoanalysis = [](bool source) { ContourCalls.push_back(source ? "meso source" : "meso"); };
    h.RenderModelContours = [](bool source) { ContourCalls.push_back(source ? "model source" : "model"); };
    h.RenderMSLPContourSource = [] { ContourCalls.push_back("mslp"); };
    struct Case {
        const char *what;
        bool ready, mesoOn;
        uint8_t meso;
        int16_t model;
        const char *drawn; // nullptr: nothing
    };
    // The order of choice: nothing without a ready source; then mesoanalysis if it is on and its
    // product is 9, 14 or 18; then the model field if its index is 0 or more; otherwise sea-level
    // pressure. The first row has both fields available and must still draw nothing. The
    // mesoanalysis hook is called with true, the model hook with false.
    const Case cases[] = {
        {"no source this frame", false, true, 9, 3, nullptr},
        {"mesoanalysis 9", true, true, 9, 3, "meso source"},
        {"mesoanalysis 14", true, true, 14, -1, "meso source"},
        {"mesoanalysis 18", true, true, 18, -1, "meso source"},
        {"another mesoanalysis: the model field", true, true, 3, 0, "model"},
        {"mesoanalysis off", true, false, 9, 2, "model"},
        {"neither: sea-level pressure", true, false, 9, -1, "mslp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ready = c.ready;
        ProductsStatus.mesoanalysisOn = c.mesoOn;
        ProductsStatus.mesoanalysisProdIdx = c.meso;
        ProductsStatus.modelProProdIndices[2] = c.model;
        ContourCalls.clear();
        SetRenderTarget(&BackBufferRTV);
        render::RenderContourSource();
        // Comparing the whole list also catches a second field drawn on top of the right one.
        EXPECT_EQ(ContourCalls, c.drawn ? std::vector<std::string>{c.drawn} : std::vector<std::string>{});
        // Checked for the undrawn case too: the caller's target must be current again whatever was
        // chosen.
        EXPECT_EQ(CurrentRenderTarget, &BackBufferRTV);
        if (c.drawn) {
            // Half of the 64 x 48 back buffer each way. The size is looked at only after a draw,
            // as the first case gives no reason for the target to exist.
            EXPECT_EQ(ContourSourceTarget.TexWidth, 32);
            EXPECT_EQ(ContourSourceTarget.TexHeight, 24);
        }
    }
}
