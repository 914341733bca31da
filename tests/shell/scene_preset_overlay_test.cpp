// A scene preset's overlay picture: read on the UI thread from the path the preset names (only a
// regular, readable picture file within the size limits), put into its texture by the rendering
// thread's next overlay pass, freed there when the path gives no picture.
#include "render/render_dx11_test_support.h"

#include "render/render_map_icons.h"
#include "shell/scene_presets.h"
#include "support/widget_grab.h"

#include <QImage>

#include <sys/stat.h>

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
        QImage image(width, height, QImage::Format_RGBA8888);
        image.fill(color);
        const std::string path = (Root() / name).string();
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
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

TEST_F(OverlayImage, OnlyReadableRegularPictureFilesWithinTheLimitsAreRead) {
    const std::string fifo = (Root() / "pipe.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // opening it would wait for a writer
    dx11test::WriteFile(Root() / "text.png", "not a picture");
    // Larger than the file limit: a real picture's bytes with a sparse tail.
    const std::string big = Picture("big.png", 4, 4, Qt::blue);
    std::filesystem::resize_file(big, shell::OverlayImageMaxBytes + 1);
    struct Case {
        std::string path;
        bool read;
    };
    const Case cases[] = {
        {Picture("small.png", 4, 2, Qt::green), true},
        {Picture("widest.png", shell::OverlayImageMaxSide, 1, Qt::green), true},
        {Picture("too_wide.png", shell::OverlayImageMaxSide + 1, 1, Qt::green), false},
        {Picture("too_tall.png", 1, shell::OverlayImageMaxSide + 1, Qt::green), false},
        {"", false},
        {(Root() / "missing.png").string(), false},
        {Root().string(), false}, // a folder
        {fifo, false},
        {(Root() / "text.png").string(), false},
        {big, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!shell::ReadOverlayImage(c.path).isNull(), c.read) << c.path;
}

} // namespace
