// Text annotations drawn off-screen by the overlay pass's step, in the annotation font (Roboto
// Black), made only for the first annotation: the new annotation at a third of the draw target, then
// following the cursor over its crosshair; the frame is saved for a look.
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_overlay.h"
#include "shell/text_annotation.h"

#include "platform/os/mem_ini_file.h"
#include "render/font_test_support.h"
#include "render/render_dx11_test_support.h"

#include <QDir>
#include <QImage>

namespace {

using testsupport::TRGBA;

constexpr uint32_t kW = 300, kH = 180;

class TextAnnotationDraw : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        fonttest::EnsureFontSystem();
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {static_cast<int32_t>(kW), static_cast<int32_t>(kH)};
        savedIni_ = std::move(ConfigurationINI);
        ConfigurationINI = std::make_unique<TMemIniFile>((Root() / "VIZ4ConfigurationSettings.ini").string());
        render::InstallFontHooks();
        dx11::Hooks.InitOverlayImagesAndFonts = render::CreateOverlayFonts;
        // The text alone is looked at: no crosshair from the tool hooks a map window test installed.
        render::OverlayHooks = render::TOverlayHooks{};
        ASSERT_TRUE(Init());
        FreeTextAnnotations();
    }
    void TearDown() override {
        FreeTextAnnotations();
        render::FreeOverlayFonts();
        FreeFontShaders();
        render::Hooks.ServiceFontUpdate = nullptr;
        render::Hooks.ApplyOverlayFontAppearances = nullptr;
        render::OverlayHooks = render::TOverlayHooks{};
        ConfigurationINI = std::move(savedIni_);
        DX11Env::TearDown();
    }
    // Draws the annotations over a black target; the pixels brighter than the background.
    std::vector<uint8_t> Draw() {
        auto ctx = D3DDeviceContext;
        SetRenderTarget(&BackBufferRTV);
        ctx->RSSetViewports(1, &ScreenViewport);
        const float bg[4] = {0, 0, 0, 1};
        ctx->ClearRenderTargetView(BackBufferRTV, bg);
        ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
        DrawTextAnnotations();
        uint32_t w = 0, h = 0;
        return ReadBackBuffer(w, h);
    }
    // The bounding box of the lit pixels.
    QRect Lit(const std::vector<uint8_t> &px) {
        QRect box;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const TRGBA c = Pixel(px, kW, x, y);
                if (c.r + c.g + c.b > 150)
                    box |= QRect(int(x), int(y), 1, 1);
            }
        return box;
    }
    static void Save(const std::vector<uint8_t> &px, const char *name) {
        QImage image(px.data(), int(kW), int(kH), QImage::Format_RGBA8888);
        const QString dir = QString(VIZ4_BINARY_DIR) + "/grabs";
        QDir().mkpath(dir);
        image.save(dir + "/" + name + ".png");
    }

    std::unique_ptr<TMemIniFile> savedIni_;
};

TEST_F(TextAnnotationDraw, DrawnAtAThirdThenFollowingTheCursor) {
    EXPECT_TRUE(fonttest::Resolves("Roboto Black", "Roboto Black", "fonts-roboto"));
    // The renderer's start makes no annotation font, and nothing held makes none either.
    EXPECT_EQ(TextAnnotationFont, nullptr);
    EXPECT_TRUE(Lit(Draw()).isEmpty()); // nothing held: nothing drawn
    EXPECT_EQ(TextAnnotationFont, nullptr);
    AddTextAnnotation("Shelter");
    PlacingTextAnnotation = -1; // where "New" put it, not following the cursor
    const QRect first = Lit(Draw());
    Save(Draw(), "text_annotation_draw");
    ASSERT_NE(TextAnnotationFont, nullptr); // made for the first annotation
    ASSERT_FALSE(first.isEmpty());
    // Left aligned at (100, 60): the text starts there and lies around that line.
    EXPECT_NEAR(first.left(), 100, 12);
    EXPECT_LE(first.top(), 75);
    EXPECT_GE(first.bottom(), 55);
    EXPECT_GT(first.width(), 60);

    PlacingTextAnnotation = 0;
    CursorScreenPos.X = 20;
    CursorScreenPos.Y = 130;
    const QRect moved = Lit(Draw());
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_NEAR(moved.left() - first.left(), 20 - 100, 3);
    EXPECT_NEAR(moved.top() - first.top(), 130 - 60, 3);
    EXPECT_TRUE(EndTextAnnotationPlacement());
    CursorScreenPos.X = 0;
    CursorScreenPos.Y = 0;
    EXPECT_EQ(Lit(Draw()), moved); // placed: it stays
}

TEST_F(TextAnnotationDraw, TheTextsLieOverTheCrosshairOfTheOneBeingPlaced) {
    AddTextAnnotation("Shelter");
    PlacingTextAnnotation = -1;
    const QRect alone = Lit(Draw());
    ASSERT_FALSE(alone.isEmpty());
    // A stand-in for the crosshair that covers the whole target in a dark colour: whatever the pass
    // drew before it is gone, what it draws after it shows.
    static int crosshairs = 0;
    crosshairs = 0;
    render::OverlayHooks.DrawProbeCrosshair = [] {
        ++crosshairs;
        const float dark[4] = {0, 0, 0.1f, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, dark);
    };
    PlacingTextAnnotation = 0;
    CursorScreenPos.X = 100;
    CursorScreenPos.Y = 60;
    const QRect over = Lit(Draw());
    EXPECT_EQ(crosshairs, 1);
    ASSERT_FALSE(over.isEmpty());
    EXPECT_NEAR(over.left(), alone.left(), 2);
    EXPECT_NEAR(over.right(), alone.right(), 2);
    EXPECT_NEAR(over.top(), alone.top(), 2);
    EXPECT_NEAR(over.bottom(), alone.bottom(), 2);
    PlacingTextAnnotation = 5; // no such annotation: no crosshair
    Draw();
    EXPECT_EQ(crosshairs, 1);
    PlacingTextAnnotation = -1;
    CursorScreenPos.X = 0;
    CursorScreenPos.Y = 0;
}

} // namespace
