// The start-up hooks name shapefile layers' tile cache files by the core's cached MD5 digest.
#include "core/globals_files.h"
#include "core/globals_test_support.h"
#include "core/resource_update.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "startup_hooks_scope.h"
#include "support/widget_grab.h"

#include <gtest/gtest.h>

TEST(ResourceHooks, ShapefileNamesComeFromTheDigestCache) {
    testsupport::EnsureApplication();
    shelltest::TStartupHooksScope hooks;
    globalstest::TempFolder root;
    core::SetDataFolderPaths(root.path());
    std::filesystem::create_directories(DataFolder);
    const std::string shp = root / "counties.shp";
    globalstest::WriteTestFile(shp, "abc");
    ASSERT_NE(gis::ShapefileMD5, nullptr);
    EXPECT_EQ(gis::ShapefileMD5(shp), "900150983cd24fb0d6963f7d28e17f72");
    std::string cache;
    ASSERT_TRUE(core::ReadFileBytes(DataFolder + "GISShapefileMD5Cache.dat", cache));
    EXPECT_EQ(cache, shp + ",3,900150983cd24fb0d6963f7d28e17f72\r\n");
    // A file that cannot be read gets no name.
    EXPECT_EQ(gis::ShapefileMD5(root / "missing.shp"), "");
    core::SetDataFolderPaths("");
}
