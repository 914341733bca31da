// A scene preset's overlay picture: read on the UI thread from the path the preset names (through
// the overlay picture reader with its limits), put into its texture by the rendering thread's next
// overlay pass, freed there when the path gives no picture.
#include "render/overlay_picture_support.h"
#include "render/render_dx11_test_support.h"

#include "render/render_map_icons.h"
#include "shell/scene_presets.h"
#include "support/widget_grab.h"

namespace {

using dx11test::DX11Env;

class OverlayImage : public DX11Env {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        DX11Env::SetUp();
    }
    void TearDown() override {
        shell::RequestOverlayImage("");
        shell::ServiceOverlayImageRequest();
        DX11Env::TearDown();
    }
    std::string Picture(const std::string &name, int width, int height, QColor color) {
        return overlaytest::WritePicture(Root(), name, width, height, color);
    }
};

TEST_F(OverlayImage, APictureFileBecomesTheTextureAtTheNextOverlayPass) {
    ASSERT_TRUE(Init());
    const std::string path = Picture("overlay.png", 6, 3, QColor(255, 0, 0, 200));
    shell::RequestOverlayImage(path);
    EXPECT_FALSE(OverlayImageTexture.Ready()) << "only the rendering thread touches the texture";
    shell::ServiceOverlayImageRequest();
    ASSERT_TRUE(OverlayImageTexture.Ready());
    uint32_t pitch = 0;
    const std::vector<uint8_t> texels = ReadTexture(OverlayImageTexture.Texture, pitch);
    ASSERT_GE(texels.size(), size_t(pitch) * 2 + 6 * 4);
    EXPECT_TRUE(testsupport::Near(Pixel(texels, pitch / 4, 5, 2), {255, 0, 0, 200}, 1));
    // A second pass without a new request keeps it.
    shell::ServiceOverlayImageRequest();
    EXPECT_TRUE(OverlayImageTexture.Ready());
    // A path that gives no picture frees it.
    shell::RequestOverlayImage((Root() / "missing.png").string());
    shell::ServiceOverlayImageRequest();
    EXPECT_FALSE(OverlayImageTexture.Ready());
}

} // namespace
