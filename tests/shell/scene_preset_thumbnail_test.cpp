// A saved map style's thumbnail drawn by the renderer itself: the renderer started off-screen, the
// globe and a point-marker layer standing where the terrain background draws (the terrain engine
// stays off), the style saved through the map-style hooks and its 64 x 64 BMP read back.
#include "render/frame_test_support.h"

#include "platform/os/mem_ini_file.h"
#include "render/render_map_icons.h"
#include "render/render_overlay_capture.h"
#include "shell/map_styles.h"
#include "support/widget_grab.h"

#include <QImage>

namespace {

using frametest::FrameEnv;
namespace fs = std::filesystem;

constexpr float kViewLon = -69.68f, kViewLat = 43.349705f; // the thumbnail's fixed view

// The background pass of the thumbnail: the bare globe, then the marker layer over it.
void DrawGlobeAndMarkers() {
    render::ClearBackground();
    DrawAtmosphere(false);
    DrawPointMarkers();
}

class MapStyleThumbnail : public FrameEnv {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        FrameEnv::SetUp();
        surface_ = gpu::CreateHeadlessSurface(256, 192);
        DrawTargetSize = {256, 192};
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", Root() / "Art", fs::copy_options::recursive);
        saved_ = render::ThumbnailHooks;
        render::ThumbnailHooks.RootTileReady = [] { return true; };
        shell::InstallMapStyleHooks();
    }
    void TearDown() override {
        render::ThumbnailHooks = saved_;
        shell::MapStyleHooks = {};
        PointMarkers.Clear();
        FreeMapStyles();
        FrameEnv::TearDown();
    }
    render::TThumbnailHooks saved_;
};

TEST_F(MapStyleThumbnail, TheSavedThumbnailShowsTheGlobeWithTheMarkerLayer) {
    if (!Start())
        return;
    render::Hooks.RenderTerrainBackground = DrawGlobeAndMarkers;
    PointMarkers.Assign({{kViewLon, kViewLat, "", 0}});
    const TCameraFloatPoint before = CurrentCameraPoint;

    ASSERT_TRUE(SaveMapStyle("Globe"));
    TMemIniFile saved((Root() / "VIZ4" / "map_styles" / "Globe.viz4map").string());
    EXPECT_TRUE(saved.SectionExists("Background"));
    const auto bytes = saved.ReadBinaryStream("Thumbnail", "Data");
    ASSERT_TRUE(bytes);
    const QImage thumbnail = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()), "BMP");
    ASSERT_EQ(thumbnail.size(), QSize(64, 64));
    std::filesystem::create_directories(std::string(VIZ4_BINARY_DIR) + "/grabs");
    thumbnail.scaled(256, 256).save(QString(VIZ4_BINARY_DIR) + "/grabs/map_style_thumbnail_rendered.png");

    // The marker sits on the view's centre: red over the globe.
    const QColor marker = thumbnail.pixelColor(32, 32);
    EXPECT_GT(marker.red(), 150) << marker.name().toStdString();
    EXPECT_LT(marker.green(), 120) << marker.name().toStdString();
    // Away from it the lit globe fills the lower part of the view: bluish, not the background.
    const QColor ground = thumbnail.pixelColor(8, 56);
    EXPECT_GT(ground.blue(), ground.red()) << ground.name().toStdString();
    EXPECT_GT(std::max({ground.red(), ground.green(), ground.blue()}), 40) << ground.name().toStdString();
    // The user's view and draw size come back.
    EXPECT_EQ(CurrentCameraPoint.ZPos, before.ZPos);
    EXPECT_EQ(DrawTargetSize.Width, 256);
}

} // namespace
