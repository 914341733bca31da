// The overlay pass in the real map window under the X server: a finished distance measurement, the
// zoom box and a colour legend over the globe, drawn by the render thread into the window and
// compared with a reference image kept beside this test.
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_legend.h"
#include "render/render_overlay.h"
#include "render/render_readback.h"
#include "shell/map.h"

#include <QCursor>
#include <QImage>
#include <QWindow>
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/reference_image.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"

namespace {

using testsupport::RunEventsUntil;

using maptest::RunEventsForFrames;

// The outlook row (shown whenever it asks: its drawing is no data layer of the walk) shows the
// reflectivity palette over its own range.
bool ReflectivityLegend(std::vector<render::TLegendRequest> &requests) {
    render::TLegendRequest r;
    r.palette = "DefaultBR";
    r.unit = "dBZ";
    requests.push_back(r);
    return true;
}

class MapOverlay : public maptest::MapWindowTest {
protected:
    void TearDown() override {
        render::LegendSources[render::lrCPCOutlook] = nullptr;
        render::DistanceToolState = 0;
        render::DistanceToolPoints.store({});
        render::ZoomBoxActive = false;
        MapWindowTest::TearDown();
    }
};

TEST_F(MapOverlay, MeasuringLineZoomBoxAndLegendMatchTheReference) {
    TFrmMap map;
    // Straight down on the central plains, still.
    if (!OpenStill(map, -95, 37, 163.7f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    // The pointer rests in the middle of the draw target, over the globe.
    QCursor::setPos(map.DrawWindow->mapToGlobal(QPoint(320, 180)));
    RunEventsForFrames(1);
    // A distance measured along 39 N in two legs.
    CursorLonLat = {-95, 37, 0};
    render::DistanceToolPoints.store({{-101, 39}, {-95, 39}, {-89, 39}});
    render::DistanceToolState = 3;
    // A zoom box being drawn south of it.
    render::ZoomBoxAnchorLonLat.store({-99, 33, 0});
    render::ZoomBoxCornerLonLat.store({-93, 36, 0});
    render::ZoomBoxActive = true;
    // One legend across the top.
    render::LegendSources[render::lrCPCOutlook] = ReflectivityLegend;
    LegendRebuildRequested = true;
    RunEventsUntil([] { return !RasterLegends.empty(); }, 60000);
    ASSERT_EQ(RasterLegends.size(), 1u) << StartupErrorLog;

    // The drawn frame as the renderer left it: no window of another test on the display can cover it.
    RunEventsForFrames(3);
    const QImage shot = maptest::ReadDrawnFrame();
    ASSERT_EQ(shot.height(), 360);
    testsupport::ExpectMatchesReference(shot.constBits(), uint32_t(shot.width()), uint32_t(shot.height()),
                                        "tests/shell/map_overlay_reference.png", "map_overlay_actual.png", {0.01, 0});
    map.close();
}

} // namespace
