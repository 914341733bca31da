// The pointer over the real map window under the X server, placed with QCursor::setPos: in probe
// mode the readout of a test layer's value with its unit is drawn at the pointer; in the interact
// mode the real KLIX tornado warning under the pointer is hovered (hand cursor) and a click on it
// draws its information box. Frames are read back from the renderer, never from the screen.
#include "core/basic_products.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products_infotext.h"
#include "hazards/vector_display.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_overlay.h"
#include "render/render_timeline.h"
#include "shell/map.h"
#include "shell/map_interaction.h"

#include <QCursor>
#include <QImage>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "render/probe_test_layer.h"
#include "support/event_loop.h"

#include "drawn_frames.h"
#include "klix_warning.h"
#include "map_window_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using maptest::ChangedPixels;
using maptest::PointAt;
using maptest::ReadDrawnFrame;
using maptest::RunEventsForFrames;
using testsupport::RunEventsUntil;

// The warnings loader's build of the map objects, adopted by the next frame and shown at once (no
// fade), waited for until the KLIX tornado warning is among the objects drawn.
void ShowBuiltWarnings() {
    Configuration.generalVectorFadeMode = 0;
    const nws::TObjectSetHandOver &handOver = nws::LoaderLayerHooks().Warnings;
    handOver.Build(handOver.DrawnSet() == 0 ? 1 : 0);
    RunEventsUntil(
        [] {
            const TMapVectorObjects *set = RenderedWarningObjects.load();
            return set && std::any_of(set->begin(), set->end(),
                                      [](const TMapVectorObject &o) { return o.dStr == "TOKLIX32_0"; });
        },
        60000);
}

// The screen point of a longitude and latitude on the globe through the map's camera.
QPoint ScreenOf(float lon, float lat) {
    glm::vec3 globe, screen;
    LatLonToSphere(globe, lon, lat, GlobeRadius);
    ProjectToScreen(MapCamera, screen, globe);
    return QPoint(int(std::lround(screen.x)), int(std::lround(screen.y)));
}

class MapProbeHover : public maptest::MapWindowTest {
protected:
    // The hour's warnings published and the map at 15:10 of 6 June 2021 (23 minutes before the KLIX
    // tornado warning's cancellation), straight down on the warning's centre (29.24..29.56 N,
    // 89.47..89.74 W); false when the hour's warnings are not there or the display has no OpenGL 4.5.
    bool OpenOnTheKlixWarning(TFrmMap &map) {
        if (!maptest::PublishFixtureHourWarnings())
            return false;
        render::Hooks.UpdateTimelineClock = [] { MapTime = core::EncodeDateTime(2021, 6, 6, 15, 10); };
        return OpenStill(map, -89.605f, 29.40f, hazards::CaptionNearDistance);
    }

    void TearDown() override {
        render::MapInteractionMode = render::mimExplore;
        render::LayerRoutines.Draw[size_t(probeLayer_)] = savedProbeLayer_;
        ProductsStatus.winterAccumulationsOn = false;
        render::LastProbeText = "";
        render::HoveredWarningKey = "";
        render::SelectedWarningKey = "";
        SelectedWarningInfoText.Clear();
        hazards::WarningObjectPair.Reset();
        maptest::ClearPublishedWarnings();
        MapWindowTest::TearDown();
    }
    const int32_t probeLayer_ = render::ProbeTargetLayer(kWinterTarget);
    void (*savedProbeLayer_)(int32_t) = render::LayerRoutines.Draw[size_t(probeLayer_)];

    static constexpr int32_t kWinterTarget = 9; // the winter accumulations: h x 70 mm
};

TEST_F(MapProbeHover, ProbeModeDrawsTheTestLayersReadoutWithItsUnitAtThePointer) {
    // The test layer stands in the winter accumulation slot before the renderer starts: its probe
    // pass fills the surface with 13107 (0.2 of the range: 14.0 mm), its map pass draws nothing.
    render::LayerRoutines.Draw[size_t(probeLayer_)] = [](int32_t target) {
        if (target == kWinterTarget)
            probetest::FillProbeSurface(13107);
    };
    TFrmMap map;
    if (!OpenStill(map, -95, 37, 163.7f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_NE(render::LayerRoutines.Draw[size_t(probeLayer_)], savedProbeLayer_);
    // The window read the product switches from its settings: the winter accumulations go on now.
    ProductsStatus.winterAccumulationsOn = true;
    ProductsStatus.winterAccumulationsUseSnow = false;
    // The crosshair stays off: only the readout text changes the frame.
    Settings.generalProbeModeCrosshair = false;
    TimelinePaused = true;
    const QPoint at(220, 160);
    PointAt(map, at);
    RunEventsForFrames(3);
    const QImage explore = ReadDrawnFrame();
    ASSERT_FALSE(explore.isNull());
    explore.save("map_probe_off.png");

    render::LastProbeText = "";
    render::MapInteractionMode = render::mimProbe;
    RunEventsUntil(
        [&] {
            PointAt(map, at);
            return render::LastProbeText.load() == "14.0mm\r\n";
        },
        60000);
    ASSERT_EQ(render::LastProbeText.load(), "14.0mm\r\n") << "one line: the test layer's value and unit";
    RunEventsForFrames(2);
    const QImage probe = ReadDrawnFrame();
    ASSERT_FALSE(probe.isNull());
    probe.save("map_probe_on.png");
    // The readout beside the pointer; far from it the frame is unchanged.
    EXPECT_GT(ChangedPixels(explore, probe, QRect(at - QPoint(10, 30), QSize(120, 60))), 40);
    EXPECT_LT(ChangedPixels(explore, probe, QRect(400, 250, 200, 100)), 5);
    map.close();
}

// A new data folder draws the KLIX tornado warning's outline in the red of its style (the style
// written into the folder at start-up), not in the library's default black.
TEST_F(MapProbeHover, ANewDataFolderDrawsTheKlixTornadoWarningInItsStylesRed) {
    TFrmMap map;
    if (!OpenOnTheKlixWarning(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    EXPECT_TRUE(std::filesystem::exists(DataFolder + "geodata/LineStyles/MapObjects/TORWarn.linestyle"));
    ShowBuiltWarnings();
    RunEventsForFrames(3);
    const QImage frame = ReadDrawnFrame();
    ASSERT_FALSE(frame.isNull());
    frame.save(QString(VIZ4_BINARY_DIR) + "/grabs/map_warning_style.png");
    // Around the middle of the polygon's south edge (29.24 N 89.53 W to 29.25 N 89.61 W).
    const QPoint edge = ScreenOf(-89.57f, 29.245f);
    int red = 0;
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -6; dx <= 6; ++dx) {
            const QPoint p = edge + QPoint(dx, dy);
            if (!frame.rect().contains(p))
                continue;
            const QRgb c = frame.pixel(p);
            red += qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80;
        }
    EXPECT_GT(red, 8) << "the outline's red pixels near " << edge.x() << "," << edge.y();
    map.close();
}

TEST_F(MapProbeHover, TheKlixTornadoWarningUnderThePointerIsHoveredAndItsBoxDrawnOnAClick) {
    TFrmMap map;
    if (!OpenOnTheKlixWarning(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ShowBuiltWarnings();
    ASSERT_NE(RenderedWarningObjects.load(), nullptr);

    // The pointer on the south edge of the polygon (29.24 N 89.53 W to 29.25 N 89.61 W).
    const QPoint edge = ScreenOf(-89.57f, 29.245f);
    ASSERT_TRUE(QRect(QPoint(0, 0), map.DrawWindow->size()).contains(edge)) << edge.x() << " " << edge.y();
    render::MapInteractionMode = render::mimInteract;
    // The mouse handlers raise the hover request on a move; here the test raises it itself.
    RunEventsUntil(
        [&] {
            PointAt(map, edge);
            render::HoverRequest = true;
            return render::HoveredWarningKey.load() == "TOKLIX32_0";
        },
        60000);
    ASSERT_EQ(render::HoveredWarningKey.load(), "TOKLIX32_0");
    RunEventsUntil([&] { return map.DrawPanel->cursor().shape() == Qt::PointingHandCursor; }, 60000);
    EXPECT_EQ(map.DrawPanel->cursor().shape(), Qt::PointingHandCursor);
    RunEventsForFrames(2);
    const QImage hovered = ReadDrawnFrame();
    ASSERT_FALSE(hovered.isNull());
    hovered.save("map_warning_hovered.png");

    // A click on the hovered warning selects it; its box slides in and stays.
    QTest::mouseClick(map.DrawWindow, Qt::LeftButton, {}, edge);
    EXPECT_EQ(render::SelectedWarningKey.load(), "TOKLIX32_0");
    // The box's text: the warning's type and times, and the storm motion of its 15:01 report.
    const std::string boxText = SelectedWarningInfoText.GetText();
    EXPECT_EQ(boxText.rfind("Tornado Warning\r\nIssued: ", 0), 0u) << boxText;
    EXPECT_NE(boxText.find("Storm Motion: N (8\x7f) at 16 MPH"), std::string::npos) << boxText;
    RunEventsUntil(
        [] {
            return render::InfoBoxRects.load()[2].Shown() &&
                   FrameTick.load() - render::InfoBoxAppearTick[2].load() > 400;
        },
        60000);
    RunEventsForFrames(2);
    const render::TInfoBoxRect r = render::InfoBoxRects.load()[2];
    ASSERT_TRUE(r.Shown());
    const QImage boxed = ReadDrawnFrame();
    ASSERT_FALSE(boxed.isNull());
    boxed.save(QString(VIZ4_BINARY_DIR) + "/grabs/map_warning_box.png");
    const float w = float(boxed.width()), h = float(boxed.height());
    const QRect box(QPoint(int((r.Left + 1) / 2 * w), int((1 - r.Top) / 2 * h)),
                    QPoint(int((r.Right + 1) / 2 * w), int((1 - r.Bottom) / 2 * h)));
    EXPECT_GT(ChangedPixels(hovered, boxed, box), 40) << "the box's text drawn";
    map.close();
}

// A click on the KLIX warning right after the pointer arrived, before any frame's hover test ran
// there, opens its box: on its outline, and inside its polygon far from every edge (29.34 N 89.58 W,
// inside the tornado warning alone). Escape closes the box again.
TEST_F(MapProbeHover, AClickOnTheKlixWarningRightAfterMovingThereOpensItsBox) {
    TFrmMap map;
    if (!OpenOnTheKlixWarning(map))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ShowBuiltWarnings();
    render::MapInteractionMode = render::mimInteract;
    const QPoint edge = ScreenOf(-89.57f, 29.245f), inside = ScreenOf(-89.58f, 29.34f),
                 outside = ScreenOf(-89.40f, 29.34f);
    // No frame runs from here on: what a hover test left is all a click could go by.
    maptest::HoldFrames();
    render::HoveredWarningKey = "";
    for (const QPoint at : {edge, inside}) {
        maptest::PointAt(map, at);
        QTest::mouseClick(map.DrawWindow, Qt::LeftButton, {}, at);
        EXPECT_EQ(render::SelectedWarningKey.load(), "TOKLIX32_0") << at.x() << "," << at.y();
        EXPECT_EQ(SelectedWarningInfoText.GetText().rfind("Tornado Warning\r\nIssued: ", 0), 0u);
        maptest::PointAt(map, outside);
        QTest::mouseClick(map.DrawWindow, Qt::LeftButton, {}, outside);
        EXPECT_EQ(render::SelectedWarningKey.load(), "") << "a click off the warning closes its box";
    }
    QTest::mouseClick(map.DrawWindow, Qt::LeftButton, {}, inside);
    ASSERT_EQ(render::SelectedWarningKey.load(), "TOKLIX32_0");
    QTest::keyClick(map.DrawWindow, Qt::Key_Escape);
    EXPECT_EQ(render::SelectedWarningKey.load(), "") << "Escape closes the box";
    EXPECT_EQ(SelectedWarningInfoText.GetText(), "");
    RenderSuspended = false;
    map.close();
}

} // namespace
