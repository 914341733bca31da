// Map texts drawn off-screen through the fonts the device creation builds: a city label with its
// halo, a boxed text in the box font, a temperature with the degree sign; fill, stroke, halo and box
// pixels checked and the frame compared with a reference image. Also: a text whose vertex buffer
// cannot be mapped is not drawn at all.
#include "font_draw_support.h"
#include "platform/gpu/gpu_state.h"
#include "support/reference_image.h"

#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using testsupport::TRGBA;
namespace fs = std::filesystem;

constexpr uint32_t kW = 320, kH = 200;
const TRGBA kBackground = fonttest::kMapBackground;

class FontDraw : public fonttest::TMapTextDraw {
protected:
    FontDraw() : TMapTextDraw(kW, kH) {}
};

bool White(const TRGBA &c) {
    return c.r > 170 && c.g > 170 && c.b > 170;
}
bool Black(const TRGBA &c) {
    return c.r < 40 && c.g < 40 && c.b < 40;
}
using fonttest::Background;

// A city label, a text in the box font, a temperature.
void DrawSampleLabels() {
    DrawLabelText("Boston", CityFont, taLeftJustify, 20, 30, 1);
    DrawLabelText("Box 12", nullptr, taLeftJustify, 20, 90, 1);
    DrawLabelText("72\x7F"
                  "F",
                  ProbeFont, taLeftJustify, 20, 155, 1);
}

TEST_F(FontDraw, LabelsWithHaloBoxAndDegreeSign) {
    Draw(DrawSampleLabels);
    // City label: white fill inside a black stroke, over a darker shadow.
    EXPECT_GT(Count(10, 5, 200, 60, White), 40);
    EXPECT_GT(Count(10, 5, 200, 60, Black), 40);
    const int changed = Count(10, 5, 200, 60, [](const TRGBA &c) { return !Background(c); });
    // The box font: its box (blue, darker than the background) stands around the text.
    EXPECT_GT(Count(10, 65, 200, 115,
                    [](const TRGBA &c) { return c.r + 10 < kBackground.r && c.b > c.r + 60 && c.b < kBackground.b; }),
              300);
    EXPECT_GT(Count(10, 70, 200, 115, White), 30);
    // The temperature: four glyphs, the degree sign among them.
    EXPECT_GT(Count(10, 120, 200, 190, White), 60);
    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/render/font_draw_reference.png",
                                        "font_draw_actual.png");

    // Without the glow pass fewer pixels change: the halo is there.
    Draw([] { CityFont->RenderText("Boston", 20, 30, 1, false, taLeftJustify); });
    EXPECT_LT(Count(10, 5, 200, 60, [](const TRGBA &c) { return !Background(c); }), changed - 20);

    // The degree glyph is in the atlas: coverage inside its box.
    const TFloatRect r = ProbeFont->GlyphBoxes()[127 - 33];
    uint32_t pitch = 0;
    const std::vector<uint8_t> atlas = ReadTexture(ProbeFont->Atlas().Texture, pitch);
    int covered = 0;
    const auto aw = static_cast<float>(ProbeFont->AtlasWidth()), ah = static_cast<float>(ProbeFont->AtlasHeight());
    for (auto y = static_cast<uint32_t>(r.Top * ah); y < static_cast<uint32_t>(r.Bottom * ah); ++y)
        for (auto x = static_cast<uint32_t>(r.Left * aw); x < static_cast<uint32_t>(r.Right * aw); ++x)
            covered += atlas[size_t(y) * pitch + x * 4 + 2] > 200 ? 1 : 0;
    EXPECT_GT(covered, 20);
}

// At start the fonts' glyphs are drawn on the pool while the device is made: the atlases they give are
// the ones drawn with the device at hand, and glyphs drawn ahead for a device that never came are freed.
TEST_F(FontDraw, GlyphsDrawnAheadOfTheDeviceGiveTheSameAtlases) {
    uint32_t pitch = 0;
    const std::vector<uint8_t> city = ReadTexture(CityFont->Atlas().Texture, pitch);
    const std::vector<uint8_t> box = ReadTexture(BoxFont->Atlas().Texture, pitch);
    ASSERT_FALSE(city.empty());

    render::BeginOverlayFontRasterising();
    render::CreateOverlayFonts();
    ASSERT_TRUE(CityFont->Ready());
    EXPECT_TRUE(ReadTexture(CityFont->Atlas().Texture, pitch) == city);
    EXPECT_TRUE(ReadTexture(BoxFont->Atlas().Texture, pitch) == box);
    Draw(DrawSampleLabels);
    testsupport::ExpectMatchesReference(pixels_.data(), kW, kH, "tests/render/font_draw_reference.png",
                                        "font_draw_ahead_actual.png");

    render::BeginOverlayFontRasterising();
    render::FreeOverlayFonts();
    EXPECT_EQ(CityFont, nullptr);
    render::CreateOverlayFonts();
    EXPECT_TRUE(ReadTexture(CityFont->Atlas().Texture, pitch) == city);
}

// The start leaves work its first frames do not need for later: the atlases of the fonts they do not
// draw with and every font's Latin-1 glyphs. The frames after the start make it, a font at a time;
// each atlas then holds exactly what a font made at once holds.
TEST_F(FontDraw, WorkTheStartLeavesEndsInTheAtlasesOfFontsMadeAtOnce) {
    const auto &fonts = render::MapFonts();
    EXPECT_TRUE(CityFont->Ready());
    EXPECT_TRUE(CityFont->Latin1Pending());
    EXPECT_FALSE(DragLabelFont->Ready());
    EXPECT_TRUE(DragLabelFont->CharMapPending());
    const auto pending = [&] {
        return std::count_if(fonts.begin(), fonts.end() - 1, [](const render::TMapFontEntry &e) {
            return (*e.font)->CharMapPending() || (*e.font)->Latin1Pending();
        });
    };
    // Frames until nothing is left (the map's lines are not drawn here: the start counts as over a
    // few seconds after the first frame).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int frame = 0; pending() > 0 && std::chrono::steady_clock::now() < deadline; ++frame) {
        const auto before = pending();
        render::Hooks.ApplyOverlayFontAppearances();
        EXPECT_GE(pending(), before - 1) << "frame " << frame << " made more than one font's part";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(pending(), 0);

    uint32_t pitch = 0;
    for (auto e = fonts.begin(); e != fonts.end() - 1; ++e) {
        SCOPED_TRACE(e->label);
        const TDirect3DFont &later = **e->font;
        const std::vector<uint8_t> atlas = ReadTexture(later.Atlas().Texture, pitch);
        const std::array<TFloatRect, TDirect3DFont::GlyphCount> boxes = later.GlyphBoxes();
        render::CreateMapFont(*e, ConfigurationINI.get());
        const TDirect3DFont &atOnce = **e->font;
        ASSERT_FALSE(atOnce.CharMapPending() || atOnce.Latin1Pending());
        for (int32_t i = 0; i < TDirect3DFont::GlyphCount; ++i)
            EXPECT_TRUE(std::memcmp(&boxes[size_t(i)], &atOnce.GlyphBoxes()[size_t(i)], sizeof(TFloatRect)) == 0) << i;
        EXPECT_TRUE(ReadTexture(atOnce.Atlas().Texture, pitch) == atlas);
    }
}

// A text that needs what was left for later makes it at once, and draws as with fonts made at once;
// the context is left as the text found it.
TEST_F(FontDraw, TextsNeedingGlyphsLeftForLaterDrawThemAtOnce) {
    ASSERT_TRUE(CityFont->Latin1Pending());
    ASSERT_TRUE(ProbeFont->CharMapPending());
    // The city font's halo flashes with the frame clock: both frames at the same moment.
    render::FrameClock.Now = [] { return 5000u; };
    const auto texts = [] {
        DrawLabelText("Gu\xC3\xA1nica", CityFont, taLeftJustify, 20, 30, 1);
        DrawLabelText("72\x7F"
                      "F \xC3\x85",
                      ProbeFont, taLeftJustify, 20, 155, 1);
    };
    gpu::Viewport viewport{};
    gpu::Ref<gpu::BlendState> blend;
    Draw([&] {
        texts();
        uint32_t count = 1;
        D3DDeviceContext->RSGetViewports(&count, &viewport);
        gpu::GetBlendState(*D3DDeviceContext, &blend, nullptr, nullptr);
    });
    EXPECT_FALSE(CityFont->Latin1Pending());
    EXPECT_FALSE(ProbeFont->CharMapPending());
    EXPECT_EQ(viewport.Width, ScreenViewport.Width);
    EXPECT_EQ(viewport.Height, ScreenViewport.Height);
    EXPECT_EQ(blend, BlendStateAlpha);
    const std::vector<uint8_t> drawn = pixels_;
    EXPECT_GT(Count(10, 5, 200, 60, White), 40);
    EXPECT_GT(Count(10, 120, 300, 190, White), 60);

    for (const render::TMapFontEntry &e : render::MapFonts())
        if (e.font == &CityFont || e.font == &ProbeFont)
            render::CreateMapFont(e, ConfigurationINI.get());
    Draw(texts);
    render::FrameClock.Now = nullptr;
    EXPECT_TRUE(pixels_ == drawn) << "the letters drawn from parts made at once differ";
}

TEST_F(FontDraw, AFailedMapOfTheTextBufferSkipsTheDraw) {
    Draw([] { CityFont->RenderText("Boston", 20, 30, 1, false, taLeftJustify); });
    ASSERT_GT(Count(0, 0, kW, kH, White), 40);
    // Same capacity, but a buffer that cannot be mapped: the previous text must not reappear.
    std::vector<float> stale(256 * 4, 0.0f);
    CityFont->TextVertexBuffer().Initialize(stale.data(), 256 * 16, 16, 1, false, false);
    Draw([] { CityFont->RenderText("Ohio", 20, 30, 1, false, taLeftJustify); });
    EXPECT_EQ(Count(0, 0, kW, kH, [](const TRGBA &c) { return !Background(c); }), 0);
}

TEST_F(FontDraw, TheManagedQueueDrawsEveryHaloBeforeAnyLetters) {
    // Two overlapping labels: the second label's halo must not cover the first label's letters.
    Draw([] {
        QueueManagedText(TimestampFont, "  WWWW  ", true, 20, 40, 1, taLeftJustify);
        QueueManagedText(TimestampFont, "WWWW", true, 24, 44, 1, taLeftJustify);
        EXPECT_EQ(ManagedTextCount(), 2u);
        FlushManagedTexts();
    });
    EXPECT_EQ(ManagedTextCount(), 0u);
    const int queued = Count(0, 0, kW, kH, White);
    Draw([] {
        for (float d : {0.0f, 4.0f}) {
            TimestampFont->RenderText("WWWW", 20 + d, 40 + d, 1, true, taLeftJustify);
            TimestampFont->RenderText("WWWW", 20 + d, 40 + d, 1, false, taLeftJustify);
        }
    });
    EXPECT_GT(queued, Count(0, 0, kW, kH, White)) << "drawn label by label, the halo hides letters";
}

// The same labels in a real window, presented and read back.
TEST(FontWindow, LabelsShowInTheWindow) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    fonttest::EnsureFontSystem();
    const fs::path root = fs::temp_directory_path() / ("viz4_font_window_" + std::to_string(::getpid()));
    fs::create_directories(root / "VIZ4");
    DataFolder = (root / "VIZ4").string() + "/";
    fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root / "shaders", fs::copy_options::recursive);
    dx11::ShaderRoot = root.string();
    dx11::SetMainThread();
    auto savedIni = std::move(ConfigurationINI);
    ConfigurationINI = std::make_unique<TMemIniFile>((root / "config.ini").string());
    render::InstallFontHooks();
    dx11::Hooks.InitOverlayImagesAndFonts = render::CreateOverlayFonts;
    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.resize(kW, kH);
    auto surface = gpu::CreateWindowSurface(&window);
    window.show();
    QCoreApplication::processEvents();
    DrawTargetSize = {static_cast<int32_t>(kW), static_cast<int32_t>(kH)};
    DX11Init(surface.get());
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    if (D3DDevice) {
        SetRenderTarget(&BackBufferRTV);
        const float bg[4] = {kBackground.r / 255.0f, kBackground.g / 255.0f, kBackground.b / 255.0f, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, bg);
        DrawSampleLabels();
        DXGISwapChain->Present(0, 0);
        EXPECT_TRUE(DXGISwapChain->ReadPresentedPixels(pixels, w, h));
    }
    render::FreeOverlayFonts();
    FreeFontShaders();
    dx11::ReleaseDevice();
    dx11::Hooks = dx11::THooks{};
    render::Hooks.ServiceFontUpdate = nullptr;
    render::Hooks.ApplyOverlayFontAppearances = nullptr;
    ConfigurationINI = std::move(savedIni);
    dx11::ShaderRoot.clear();
    fs::remove_all(root);
    if (pixels.empty())
        GTEST_SKIP() << "the window system gives no OpenGL 4.5 core context";
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    testsupport::ExpectMatchesReference(pixels.data(), kW, kH, "tests/render/font_draw_reference.png",
                                        "font_window_actual.png", {0.02, 0});
}

} // namespace
