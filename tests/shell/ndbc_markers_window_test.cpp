// The buoy station markers in the started map window off the Carolinas: the installed station index
// and marker image beside the program, key B switching the markers on, the hover of the interact mode
// naming the station in the rollover, and a click asking for the buoy explorer of that station. The
// NDBC host of the fixture refuses every connection: the markers are drawn all the same and the
// window closes.
#include "core/settings.h"
#include "observations/marine_products.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "shell/map.h"
#include "shell/map_interaction.h"

#include <QCursor>
#include <QImage>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "support/event_loop.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"

#include <cstdlib>
#include <mutex>

namespace {

using maptest::ReadDrawnFrame;
using maptest::RunEventsForFrames;
using testsupport::RunEventsUntil;

constexpr int kStation = 10; // 41004 in the installed index

std::mutex labelsLock;
std::vector<std::string> drawnLabels;
std::atomic<int32_t> explorerIndex{-2};

class NDBCMarkersWindow : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        namespace fs = std::filesystem;
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "indices", root_ / "indices", fs::copy_options::recursive);
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", root_ / "Art", fs::copy_options::recursive);
        marine::ResetNDBCStations();
        drawnLabels.clear();
        explorerIndex = -2;
        render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float, float, float) {
            std::lock_guard guard(labelsLock);
            drawnLabels.push_back(text);
        };
        shell::MapInteractionHooks.ShowBuoyExplorer = [](int32_t index) { explorerIndex = index; };
    }
    void TearDown() override {
        render::Hooks.DrawLabelText = nullptr;
        shell::MapInteractionHooks.ShowBuoyExplorer = nullptr;
        render::MapInteractionMode = render::mimExplore;
        Settings.ndbcSitesOn = false;
        marine::ResetNDBCStations();
        MapWindowTest::TearDown();
    }
    static bool RolloverDrawn(const std::string &part) {
        std::lock_guard guard(labelsLock);
        for (const std::string &t : drawnLabels)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    static QPoint StationPoint(int station) {
        glm::vec3 globe, screen;
        LatLonToGlobe(globe, NDBCStations[size_t(station)].X, NDBCStations[size_t(station)].Y);
        {
            std::lock_guard lock(CameraLock);
            ProjectToScreen(MapCamera, screen, globe);
        }
        return {int(std::lround(screen.x)), int(std::lround(screen.y))};
    }
};

bool Bluish(QRgb p) {
    return qBlue(p) > 200 && qRed(p) > 90 && qRed(p) < 170 && qGreen(p) < 170;
}

// A marker is a ring round its station, the station point itself left free for the plot drawn there:
// some pixel 6 to 12 pixels from the point is the marker's blue.
bool MarkerRingAround(const QImage &image, QPoint at) {
    for (int dy = -12; dy <= 12; ++dy)
        for (int dx = -12; dx <= 12; ++dx) {
            const int r2 = dx * dx + dy * dy;
            const QPoint p = at + QPoint(dx, dy);
            if (r2 >= 36 && r2 <= 144 && image.rect().contains(p) && Bluish(image.pixel(p)))
                return true;
        }
    return false;
}

TEST_F(NDBCMarkersWindow, KeyBShowsTheMarkersAndTheHoveredStationOpensTheExplorer) {
    TFrmMap map;
    if (!OpenStill(map, -78.0f, 33.0f, 163.5f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_EQ(NDBCStations.size(), 840u);
    ASSERT_EQ(NDBCStations[kStation].id, "41004");
    const QPoint at = StationPoint(kStation);
    ASSERT_TRUE(QRect(QPoint(0, 0), map.DrawWindow->size()).contains(at)) << at.x() << " " << at.y();
    RunEventsForFrames(2);
    const QImage off = ReadDrawnFrame();
    ASSERT_FALSE(off.isNull());
    EXPECT_FALSE(MarkerRingAround(off, at));

    QTest::keyClick(map.DrawWindow, Qt::Key_B);
    ASSERT_TRUE(Settings.ndbcSitesOn);
    RunEventsForFrames(3);
    const QImage on = ReadDrawnFrame();
    ASSERT_FALSE(on.isNull());
    on.save("ndbc_markers_on.png");
    EXPECT_TRUE(MarkerRingAround(on, at));
    EXPECT_TRUE(MarkerRingAround(on, StationPoint(11))); // 41008 beside it
    // The hider found no host: every station stays shown.
    EXPECT_TRUE(NDBCHiderStarted);
    for (const TNDBCStation &s : NDBCStations)
        ASSERT_FALSE(s.hidden) << s.id;

    render::MapInteractionMode = render::mimInteract;
    RunEventsUntil(
        [&] {
            QCursor::setPos(map.DrawWindow->mapToGlobal(at));
            QTest::mouseMove(map.DrawWindow, at);
            return render::HoveredBuoyIndex.load() == kStation && RolloverDrawn("NDBC Station 41004");
        },
        60000);
    EXPECT_EQ(render::HoveredBuoyIndex.load(), kStation);
    EXPECT_TRUE(RolloverDrawn("NDBC Station 41004\r\nUnknown\r\nClick for data"));
    QTest::mouseClick(map.DrawWindow, Qt::LeftButton, {}, at);
    EXPECT_EQ(explorerIndex.load(), kStation);
    map.close();
}

} // namespace
