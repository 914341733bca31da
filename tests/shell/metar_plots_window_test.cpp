// The METAR plots in the started map window over Iowa: the real collective filed into the hour files of
// a data folder holding the default station table, the product clock at the collective's hour and the
// timeline held there, Ctrl+M switching the layer on, the city-label thread building the plots, the
// render thread drawing the temperatures at KALO, KAMW and KEST, and the interact mode's hover naming
// the report in the rollover.
#include "core/settings.h"
#include "observations/metar_engine.h"
#include "observations/metar_plots.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_timeline.h"
#include "shell/map.h"

#include <QCursor>
#include <QImage>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/fake_clock.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using maptest::ReadDrawnFrame;
using maptest::RunEventsForFrames;
using testsupport::RunEventsUntil;

std::mutex labelsLock;
std::vector<std::string> drawnLabels;

struct TStationAt {
    const char *id;
    float lon, lat;
};
constexpr TStationAt kStations[] = {{"KALO", -92.4f, 42.55f}, {"KAMW", -93.6167f, 41.9833f}, {"KEST", -94.75f, 43.4f}};

class METARPlotsWindow : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", root_ / "Art", fs::copy_options::recursive);
        const fs::path data = root_ / "user" / "VIZ4";
        const fs::path geodata = fs::path(VIZ4_BINARY_DIR) / "Source/V7/geodata";
        fs::copy_file(geodata / "METARStations.dat", data / "METARStations.dat");
        // The label thread, which builds the plots, runs only over a city table.
        fs::create_directories(data / "geodata");
        fs::copy_file(geodata / "CityDBV2.dat", data / "geodata" / "CityDBV2.dat");
        drawnLabels.clear();
        render::Hooks.DrawLabelText = [](const std::string &text, TDirect3DFont *, int32_t, float, float, float) {
            std::lock_guard guard(labelsLock);
            drawnLabels.push_back(text);
        };
        saved_ = ProductsStatus;
        clock_.Install();
        metar::ResetMETARStore();
    }
    void TearDown() override {
        render::Hooks.DrawLabelText = nullptr;
        render::MapInteractionMode = render::mimExplore;
        TimelineLiveMode = true;
        TimelinePaused = true;
        TimelinePausedTime = 0;
        ProductsStatus = saved_;
        metar::FreeMETARParsers();
        metar::ResetMETARStore();
        core::ResetProductClock();
        MapWindowTest::TearDown();
    }
    // The collective decoded and filed as the parser threads file it, at the clock's hour.
    void FileCollective() {
        std::ifstream in(fs::path(VIZ4_FIXTURES) / "metar/pyiem/collective.txt", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        TMETARReportArray reports;
        for (const std::string &t : metar::SplitBulletinText(text))
            DecodeMETARReport(t, reports, clock_.UTC());
        ASSERT_FALSE(reports.empty());
        FlushMETARReports(reports, clock_.UTC());
    }
    static bool RolloverDrawn(const std::string &part) {
        std::lock_guard guard(labelsLock);
        for (const std::string &t : drawnLabels)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    static QPoint StationPoint(const TStationAt &s) {
        glm::vec3 globe, screen;
        LatLonToGlobe(globe, s.lon, s.lat);
        {
            std::lock_guard lock(CameraLock);
            ProjectToScreen(MapCamera, screen, globe);
        }
        return {int(std::lround(screen.x)), int(std::lround(screen.y))};
    }
    // Pixels of a digit sheet's colour (anything not the globe's blue) in the digit cell at a station.
    static int DigitPixels(const QImage &frame, const QPoint &at) {
        int n = 0;
        for (int dy = -10; dy <= 10; ++dy)
            for (int dx = -14; dx <= 14; ++dx) {
                const QRgb p = frame.pixel(at + QPoint(dx, dy));
                n += qRed(p) > 150 && qRed(p) > qBlue(p) ? 1 : 0;
            }
        return n;
    }

    // Pixels about a station that the plots changed (the digits in the palette's colours).
    static int ChangedPixels(const QImage &on, const QImage &off, const QPoint &at) {
        int n = 0;
        for (int dy = -10; dy <= 10; ++dy)
            for (int dx = -14; dx <= 14; ++dx) {
                const QRgb a = on.pixel(at + QPoint(dx, dy)), b = off.pixel(at + QPoint(dx, dy));
                n += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 90;
            }
        return n;
    }

    testsupport::TFakeClock clock_{core::EncodeDateTime(2024, 5, 8, 14, 30)};
    TZRK4TimelineProductsStatus saved_;
};

TEST_F(METARPlotsWindow, CtrlMDrawsTheIowaStationsAndTheHoverNamesTheReport) {
    // The timeline holds the collective's time.
    TimelineLiveMode = false;
    TimelinePaused = true;
    TimelinePausedTime = core::EncodeDateTime(2024, 5, 8, 13, 54);
    TFrmMap map;
    if (!OpenStill(map, -93.6f, 42.7f, 163.43f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    // Filed once the window has set the data folder; the METAR loader loads the station table before
    // anything else, and no loader runs here.
    FileCollective();
    LoadMETARStations();
    ASSERT_GT(METARStations.size(), 5000u);
    for (const TStationAt &s : kStations)
        ASSERT_TRUE(QRect(QPoint(20, 20), map.DrawWindow->size() - QSize(40, 40)).contains(StationPoint(s))) << s.id;
    RunEventsForFrames(2);
    const QImage off = ReadDrawnFrame();
    ASSERT_FALSE(off.isNull());
    for (const TStationAt &s : kStations)
        EXPECT_EQ(DigitPixels(off, StationPoint(s)), 0) << s.id;

    QTest::keyClick(map.DrawWindow, Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(ProductsStatus.METAROn);
    // The label thread builds the plots; they fade in over 255 ms.
    RunEventsUntil([] { return METARPlotSet.pRender.load()->size() >= 3; }, 60000);
    RunEventsForFrames(30);
    const QImage on = ReadDrawnFrame();
    ASSERT_FALSE(on.isNull());
    on.save("metar_plots_on.png");
    for (const TStationAt &s : kStations)
        EXPECT_GT(ChangedPixels(on, off, StationPoint(s)), 15) << s.id;

    render::MapInteractionMode = render::mimInteract;
    const QPoint kamw = StationPoint(kStations[1]);
    RunEventsUntil(
        [&] {
            QCursor::setPos(map.DrawWindow->mapToGlobal(kamw));
            QTest::mouseMove(map.DrawWindow, kamw);
            return RolloverDrawn("METAR Report\r\nStation: KAMW");
        },
        60000);
    EXPECT_TRUE(RolloverDrawn("METAR Report\r\nStation: KAMW"));
    map.close();
}

} // namespace
