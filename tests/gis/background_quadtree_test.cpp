// The experimental background tree: its file naming, its view box, and the walk that picks tiles by
// their size on screen, without a device (nothing is drawn, the lists are checked).
#include "gis/terrain/background_quadtree.h"

#include "render/render.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(QuadTreeFiles, FolderWidthsRowsAndColumns) {
    const struct {
        float left, top, w;
        bool conus;
        const char *imagery, *elevation, *coarse;
    } cases[] = {
        // The first CONUS tile and the first global tile are row 1, column 1.
        {-132, 58, 2, true, "M/LSC_2/LSC_1_1.dxt1", "M/E_2/E_1_1.raw", ""},
        {-180, 90, 8, false, "M/LSC_8/LSC_1_1.dxt1", "M/E_8/E_1_1.raw", "M/C_8/C_1_1.raw"},
        {-100, 40, 0.5f, true, "M/LSC_050/LSC_37_65.dxt1", "M/E_050/E_37_65.raw", ""},
        // A 0.25-degree tile inside the elevation box uses that box's own numbering.
        {-100, 40, 0.25f, true, "M/LSC_025/LSC_73_129.dxt1", "M/E_025/E_41_101.raw", ""},
        // Outside it, no elevation; a 4-degree tile has a coarse raster.
        {-130, 56, 0.25f, true, "M/LSC_025/LSC_9_9.dxt1", "", ""},
        {-100, 42, 4, true, "M/LSC_4/LSC_13_21.dxt1", "M/E_4/E_13_21.raw", "M/C_4/C_13_21.raw"},
    };
    for (const auto &c : cases) {
        const TFloatRect r{c.left, c.top, c.left + c.w, c.top - c.w};
        EXPECT_EQ(QuadRectInCONUS(r), c.conus) << c.imagery;
        const TQuadTileFiles f = QuadTileFileNames("M", r, c.w, c.conus);
        EXPECT_EQ(f.Imagery, c.imagery);
        EXPECT_EQ(f.Elevation, c.elevation) << c.imagery;
        EXPECT_EQ(f.Coarse, c.coarse) << c.imagery;
    }
    EXPECT_EQ(QuadTileWidthText(0.5f), "050");
    EXPECT_EQ(QuadTileWidthText(0.25f), "025");
    EXPECT_EQ(QuadTileWidthText(16), "16");
}

TEST(QuadTreeTiles, ShapeOfTheDevelopmentTree) {
    TZRK4QuadTile root(-180, 90, 512, 128, 64, 0.25f, -1, 1, 1150);
    EXPECT_EQ(root.HashStr, "-180.000_90.000_512.000");
    // The root reaches past the south pole: two corners and one edge midpoint are valid, and only
    // its two northern children exist.
    EXPECT_EQ(root.MaxCornerIdx, 1);
    EXPECT_EQ(root.MaxEdgeMidpointIdx, 0);
    ASSERT_NE(root.T[0], nullptr);
    ASSERT_NE(root.T[1], nullptr);
    EXPECT_EQ(root.T[2], nullptr);
    EXPECT_EQ(root.T[3], nullptr);
    const TZRK4QuadTile &west = *root.T[0];
    EXPECT_FLOAT_EQ(west.Rect.Bottom, -166);
    ASSERT_NE(west.T[3], nullptr) << "a 256-degree tile from 90 N splits four ways";
    EXPECT_FLOAT_EQ(west.T[3]->Rect.Top, -38);
    // Children are made down to the minimum create width and no further.
    const TZRK4QuadTile *t = &root;
    while (t->T[0])
        t = t->T[0];
    EXPECT_FLOAT_EQ(t->Width, 32);
    EXPECT_EQ(root.Alpha(), 1) << "wider than it may be shown";
}

class QuadTreeWalk : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseFullHDViewport();
        QuadTreeImageFolder.clear();
        FrameTick = 100000;
    }
    void TearDown() override { FreeBackgroundQuadTree(); }
    static void Look(float lon, float lat, double zPos) {
        testsupport::BuildMapCameraLookingStraightDownAt(lon, lat, zPos);
    }
    // Frames 200 ms apart, the pool given time to build the meshes in between.
    static void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            FrameTick += 200;
            RenderQuadTrees();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Frames until the condition holds, for up to a minute of the pool's work on a busy machine.
    template <class Pred> static bool FramesUntil(Pred done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Frames(1);
        }
        return true;
    }
};

TEST_F(QuadTreeWalk, NothingWithoutATreeAndAViewBoxOnlyOverTheGlobe) {
    Look(-97, 38, 163.5);
    Frames(1);
    EXPECT_TRUE(QuadTreeView.Valid);
    EXPECT_TRUE(QuadTreeView.InCONUS);
    EXPECT_LT(QuadTreeView.Box.Left, -97);
    EXPECT_GT(QuadTreeView.Box.Right, -97);
    EXPECT_GT(QuadTreeView.Box.Top, 38);
    EXPECT_LT(QuadTreeView.Box.Bottom, 38);
    EXPECT_EQ(QuadTreeView.DrawCount, 0u);
    EXPECT_EQ(ZRK4QuadTree, nullptr);
    // Far out, the points around the draw target miss the globe.
    Look(-97, 38, 165.5);
    Frames(1);
    EXPECT_FALSE(QuadTreeView.Valid);
}

TEST_F(QuadTreeWalk, VisibleTilesGetResourcesAndLeaveTwoSecondsAfterTheView) {
    ActivateBackgroundQuadTree();
    Look(-97, 38, 163.7);
    Frames(30);
    ASSERT_NE(ZRK4QuadTree, nullptr);
    // The pool builds the tiles' meshes in its own time.
    FramesUntil([] {
        return !ZRK4QuadTree->VisibleQuads.empty() && ZRK4QuadTree->LoadList.empty() &&
               ZRK4QuadTree->LoadedResources.size() >= ZRK4QuadTree->VisibleQuads.size();
    });
    const auto &visible = ZRK4QuadTree->VisibleQuads;
    ASSERT_FALSE(visible.empty());
    for (size_t i = 1; i < visible.size(); ++i)
        EXPECT_LE(visible[i - 1]->Width, visible[i]->Width) << "sorted smallest first";
    EXPECT_LE(visible.front()->Width, 32) << "the walk reaches narrow tiles";
    ASSERT_FALSE(ZRK4QuadTree->VisibleQuadRefs.empty());
    for (const auto &ref : ZRK4QuadTree->VisibleQuadRefs) {
        EXPECT_LE(ref.Tile->Width, 128) << "only tiles up to the widest shown";
        EXPECT_GT(ref.Tile->Alpha(), 0);
    }
    EXPECT_GE(ZRK4QuadTree->LoadedResources.size(), visible.size());
    EXPECT_TRUE(ZRK4QuadTree->LoadList.empty());
    const auto american = [] {
        for (const auto &r : ZRK4QuadTree->LoadedResources)
            if (r->Width <= 32 && r->Rect.Right <= -60 && r->Rect.Left >= -140)
                return true;
        return false;
    };
    EXPECT_TRUE(american());

    // Across the globe, the old view's narrow tiles go once they are 2 s out of view.
    Look(80, -30, 163.7);
    Frames(20);
    EXPECT_FALSE(american());
}

} // namespace
