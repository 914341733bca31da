// The overlay picture named by the configuration or a scene preset: only a regular picture file
// within the size limits is read; at device creation a path that gives no picture leaves the
// overlay texture empty (freeing an earlier one) instead of opening whatever the path names.
#include "render/render_map_icons.h"

#include "core/settings.h"
#include "overlay_picture_support.h"
#include "render_dx11_test_support.h"

#include <sys/stat.h>

namespace {

using dx11test::DX11Env;

class OverlayPicture : public DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        savedPath_ = Configuration.overlayPath.load();
        const std::string fifo = (Root() / "pipe.png").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // opening it would wait for a writer
        dx11test::WriteFile(Root() / "text.png", "not a picture");
        // Larger than the file limit: a real picture's bytes with a sparse tail.
        const std::string big = Picture("big.png", 4, 4, Qt::blue);
        std::filesystem::resize_file(big, render::OverlayImageMaxBytes + 1);
        unusable_ = {"",
                     (Root() / "missing.png").string(),
                     Root().string(), // a folder
                     fifo,
                     (Root() / "text.png").string(),
                     big,
                     Picture("too_wide.png", render::OverlayImageMaxSide + 1, 1, Qt::green),
                     Picture("too_tall.png", 1, render::OverlayImageMaxSide + 1, Qt::green)};
    }
    void TearDown() override {
        FreeOverlayTextures();
        Configuration.overlayPath = savedPath_;
        DX11Env::TearDown();
    }
    std::string Picture(const std::string &name, int width, int height, QColor color) {
        return overlaytest::WritePicture(Root(), name, width, height, color);
    }

    std::string savedPath_;
    std::vector<std::string> unusable_;
};

TEST_F(OverlayPicture, OnlyRegularPictureFilesWithinTheLimitsAreRead) {
    for (const std::string &path :
         {Picture("small.png", 4, 2, Qt::green), Picture("widest.png", render::OverlayImageMaxSide, 1, Qt::green)}) {
        const QImage image = render::ReadOverlayImage(path);
        EXPECT_FALSE(image.isNull()) << path;
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    }
    for (const std::string &path : unusable_)
        EXPECT_TRUE(render::ReadOverlayImage(path).isNull()) << path;
}

TEST_F(OverlayPicture, DeviceCreationLoadsOnlyAPictureWithinTheLimits) {
    ASSERT_TRUE(Init());
    const std::string good = Picture("overlay.png", 6, 3, QColor(255, 0, 0, 200));
    for (const std::string &path : unusable_) {
        SCOPED_TRACE(path);
        Configuration.overlayPath = good;
        LoadOverlayTextures();
        ASSERT_TRUE(OverlayImageTexture.Ready());
        uint32_t pitch = 0;
        const std::vector<uint8_t> texels = ReadTexture(OverlayImageTexture.Texture, pitch);
        ASSERT_GE(texels.size(), size_t(pitch) * 2 + 6 * 4);
        EXPECT_TRUE(testsupport::Near(Pixel(texels, pitch / 4, 5, 2), {255, 0, 0, 200}, 1));
        // The next start-up with an unusable path frees the old picture and opens nothing.
        Configuration.overlayPath = path;
        LoadOverlayTextures();
        EXPECT_FALSE(OverlayImageTexture.Ready());
    }
}

} // namespace
