// The alert-zone styles of a started map: every alert type derives its fill from the GIS base style
// "NWSAdvisories", which the renderer loads on its own thread, so the fills are the same whether the
// alert types or the style libraries are read first.
#include "map_window_fixture.h"

#include "gis/vectors/polygon_style.h"
#include "hazards/nws_products_advisories.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <shared_mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::atomic<bool> WindowCreated{false};
void (*LoadPolygonStylesOfTheProgram)() = nullptr;

// The renderer's style libraries load only after the window's start has returned, the latest a slow
// renderer thread would load them.
void LoadPolygonStylesLate() {
    for (int waited = 0; !WindowCreated && waited < 20000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (LoadPolygonStylesOfTheProgram)
        LoadPolygonStylesOfTheProgram();
}

class AlertZoneStyles : public maptest::MapWindowTest {};

TEST_F(AlertZoneStyles, FillsTakeTheBaseStylesAlphaWhicheverLoadsFirst) {
    const fs::path data = root_ / "user" / "VIZ4";
    // The base fill: a quarter opaque; the alert type: opaque tan.
    DataFolder = data.string() + "/";
    TVectorPolygonStyle base;
    base.Name = "NWSAdvisories";
    TVectorPolygonStyleLevel &level = base.Levels.emplace_back();
    InitDefaultPolygonStyleLevel(level);
    level.Color = level.Color2 = TVector4(1.0f, 1.0f, 1.0f, 0.25f);
    base.SaveToFile("GIS");
    std::ofstream(data / "NWSAdvisories.dat", std::ios::binary) << "Wind Advisory|1|210,180,140,255|\r\n";

    WindowCreated = false;
    LoadPolygonStylesOfTheProgram = render::Hooks.LoadPolygonStyleSets;
    render::Hooks.LoadPolygonStyleSets = LoadPolygonStylesLate;
    TFrmMap map;
    map.move(640, 120);
    ASSERT_TRUE(map.VIZ4Create());
    WindowCreated = true;
    // The fills as they stand once the renderer has its styles and the start's work is done.
    const auto baseAlpha = [] {
        if (!DeviceReady.load())
            return false;
        std::shared_lock lock(NWSAdvisoryTypesLock());
        return !AdvisoryPolygonStyles.empty() && !AdvisoryPolygonStyles[0].Levels.empty() &&
               std::abs(AdvisoryPolygonStyles[0].Levels[0].Color.a - 0.25f) < 1e-3f;
    };
    testsupport::RunEventsUntil(baseAlpha, 20000);
    {
        std::shared_lock lock(NWSAdvisoryTypesLock());
        ASSERT_FALSE(AdvisoryPolygonStyles.empty());
        ASSERT_FALSE(AdvisoryPolygonStyles[0].Levels.empty());
        const TVector4 fill = AdvisoryPolygonStyles[0].Levels[0].Color;
        EXPECT_NEAR(fill.r, 210 / 255.0f, 1e-3);
        EXPECT_NEAR(fill.a, 0.25f, 1e-3) << "the base style's alpha, not the type's opaque colour";
    }
    map.close();
    render::Hooks.LoadPolygonStyleSets = LoadPolygonStylesOfTheProgram;
}

} // namespace
