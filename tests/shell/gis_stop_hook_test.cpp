// The map modes that hide the GIS layers reach the layer manager's stop through the chrome hooks.
#include "gis/shapefiles/shapefile_manager.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "startup_hooks_scope.h"
#include "support/widget_grab.h"

#include <gtest/gtest.h>

TEST(GISStopHook, TheMapModesStopTheLayerManager) {
    testsupport::EnsureApplication();
    shell::ChromeHooks.StopShapefileManager = nullptr;
    shelltest::TStartupHooksScope hooks;
    ASSERT_TRUE(shell::ChromeHooks.StopShapefileManager);
    // With the engine stopped already the stop leaves it stopped.
    shell::ChromeHooks.StopShapefileManager();
    EXPECT_EQ(VectorTileRoot.load(), nullptr);
    EXPECT_EQ(ShapefileManager.StyleLayers.Count(), 0u);
    EXPECT_FALSE(gis::GISLayersOn.load());
}
