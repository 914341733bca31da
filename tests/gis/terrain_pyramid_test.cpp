// The terrain tile pyramid: addresses, static levels, the elevation-model box, refinement,
// fades, release and the request queue.
#include "gis/terrain/terrain_sources.h"
#include "gis/terrain/terrain_tiles.h"

#include "core/settings.h"
#include "gis/terrain_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TDrawn {
    float cw, cx, cy, alpha;
};

// Clean globals for each test: an all-seeing camera, an empty queue, a temporary cache folder.
class TerrainPyramid : public ::testing::Test {
protected:
    void SetUp() override {
        savedCamera_ = MapCamera;
        savedScale_ = MapScale;
        MapCamera = TMapCamera{};
        MapCamera.horizonDistance = 1.0e4f; // every tile above the horizon
        FrameTick = 100000;
        TileDetail = 1.0f;
        MapScale = {1.0f, 1.0f};
        NoFadeMode = false;
        Configuration.bgNationalMode = 1;
        Configuration.bgRegionalMode = 1;
        Configuration.bgLocalMode = 1;
        Configuration.terrainHypsometricTinting = false;
        Configuration.terrainShading = 0;
        terrain::DrawTileOverride = [this](TQuadTile &t, float a) { drawn_.push_back({t.cw, t.cx, t.cy, a}); };
    }
    void TearDown() override {
        terrain::DrawTileOverride = nullptr;
        for (auto &tile : owned_)
            TQuadTile::FreeTiles(tile);
        // The renderer's camera is shared with the drawing tests of this program.
        MapCamera = savedCamera_;
        MapScale = savedScale_;
        NoFadeMode = false;
    }
    TQuadTile *Own(TQuadTile *tile) {
        owned_.push_back(tile);
        return tile;
    }
    // Marks a tile as visible and drawn, so that the loader may grow it.
    static void MarkDrawn(TQuadTile &t) {
        t.VisibleFlag = true;
        t.LastUsedFrame = FrameTick.load();
        t.ChildLoadStatus = 1;
    }
    // All four children present, resident and faded in for fadeMs.
    static void MakeResidentChildren(TQuadTile &t, uint32_t fadeMs) {
        MarkDrawn(t);
        t.LoadChildren();
        for (auto &slot : t.subTile)
            if (TQuadTile *c = slot.load())
                c->newTime = FrameTick.load() - fadeMs;
        t.ChildLoadStatus = 3;
    }
    std::vector<TDrawn> drawn_;
    std::vector<TQuadTile *> owned_;
    terraintest::TempTerrainRoot root_;
    TMapCamera savedCamera_;
    std::array<float, 2> savedScale_{};
};

int CountWidth(TQuadTile *t, float w) {
    if (!t)
        return 0;
    int n = t->cw == w ? 1 : 0;
    for (auto &slot : t->subTile)
        n += CountWidth(slot.load(), w);
    return n;
}

float MinWidth(TQuadTile *t) {
    float m = t->cw;
    for (auto &slot : t->subTile)
        if (TQuadTile *c = slot.load())
            m = std::min(m, MinWidth(c));
    return m;
}

// Grows a tile as the loader does pass after pass, marking every tile drawn.
void GrowFully(TQuadTile &t) {
    t.VisibleFlag = true;
    t.LastUsedFrame = FrameTick.load();
    t.ChildLoadStatus = 1;
    t.LoadChildren();
    for (auto &slot : t.subTile)
        if (TQuadTile *c = slot.load())
            GrowFully(*c);
}

} // namespace

TEST_F(TerrainPyramid, RootsAndStaticLevels) {
    TQuadTile *east = Own(new TQuadTile(104, 180, 256, true));
    TQuadTile *west = Own(new TQuadTile(360, 180, 256, true));
    // The east root only has children east of the date line: (104, 180) and (104, 52).
    ASSERT_NE(east->subTile[0].load(), nullptr);
    EXPECT_EQ(east->subTile[0].load()->cx, 104);
    EXPECT_EQ(east->subTile[0].load()->cy, 180);
    EXPECT_EQ(east->subTile[1].load(), nullptr);
    ASSERT_NE(east->subTile[2].load(), nullptr);
    EXPECT_EQ(east->subTile[2].load()->cx, 104);
    EXPECT_EQ(east->subTile[2].load()->cy, 52);
    EXPECT_EQ(east->subTile[3].load(), nullptr);
    // Static levels reach 4 degrees and no further; the west root's 4-degree tiles fill its box.
    EXPECT_EQ(MinWidth(west), 4.0f);
    EXPECT_EQ(CountWidth(west, 4), 64 * 45);
    EXPECT_EQ(CountWidth(west, 2), 0);
    EXPECT_FALSE(west->NoChildren.load());
}

TEST_F(TerrainPyramid, ElevationModelBox) {
    const struct {
        float cx, cy, cw;
        bool ned;
    } cases[] = {
        {270, 130, 2, true},  {270, 130, 4, false}, {243, 114, 2, true},  {308, 141, 0.5f, true},
        {242, 130, 2, false}, {309, 130, 2, false}, {270, 115, 2, false}, {264, 115, 2, true},
        {265, 116, 2, true},  {270, 142, 2, false}, {200, 130, 1, false},
    };
    for (const auto &c : cases) {
        TQuadTile t(c.cx, c.cy, c.cw, false);
        EXPECT_EQ(t.NEDTile, c.ned) << c.cx << " " << c.cy << " " << c.cw;
    }
}

TEST_F(TerrainPyramid, RefinementStopsOutsideTheBoxAndReachesOneSixtyFourthInside) {
    TQuadTile *outside = Own(new TQuadTile(200, 130, 2, false));
    GrowFully(*outside);
    EXPECT_TRUE(outside->NoChildren.load());
    EXPECT_EQ(MinWidth(outside), 2.0f);

    TQuadTile *inside = Own(new TQuadTile(270, 130, 2, false));
    GrowFully(*inside);
    EXPECT_EQ(MinWidth(inside), 1.0f / 64);
    EXPECT_EQ(CountWidth(inside, 1.0f / 64), 128 * 128);
    // A 4-degree tile is grown to 2 degrees everywhere (it is wider than 2).
    TQuadTile *four = Own(new TQuadTile(200, 130, 4, false));
    MarkDrawn(*four);
    four->LoadChildren();
    EXPECT_EQ(CountWidth(four, 2), 4);
}

TEST_F(TerrainPyramid, TileFileNames) {
    const struct {
        float cx, cy, cw;
        const char *imagery;
        const char *elevation; // "" when none
    } cases[] = {
        {360, 180, 256, "Jun/X360.000Y180.000W256.000.jpg", ""},
        {270, 130, 2, "Jun/X270.000Y130.000W2.000.jpg", "X270.000Y130.000W2.000"},
        {270, 130, 1, "WELD/X270.000Y130.000W1.000.jpg", "X270.000Y130.000W1.000"},
        {270, 130, 0.5f, "NAIP/X270.000Y130.000W0.500.jpg", "X270.000Y130.000W0.500"},
        {270.125f, 130, 0.125f, "NAIP/X270.125Y130.000W0.125.jpg", ""},
        {104, 52, 64, "Jun/X104.000Y52.000W64.000.jpg", "X104.000Y52.000W64.000"},
        {104, 52, 128, "Jun/X104.000Y52.000W128.000.jpg", ""},
    };
    for (const auto &c : cases) {
        TQuadTile t(c.cx, c.cy, c.cw, false);
        EXPECT_EQ(t.ImageryTilePath(), BackgroundCacheFolder + c.imagery);
        EXPECT_EQ(t.ElevationTilePath(),
                  *c.elevation ? root_.Path().string() + "/VIZ4/background_cache/NED/" + c.elevation : "");
    }
}

TEST_F(TerrainPyramid, TransitionBandBlendsChildren) {
    TQuadTile *t = Own(new TQuadTile(200, 130, 4, false));
    NoFadeMode = true;
    MakeResidentChildren(*t, 1000);
    // S = 3: within cw/2 <= S < cw, the tile stays opaque and the children get 2 - 2S/cw = 0.5.
    MapScale[0] = 3.0f;
    t->Render(true, true, 1.0f);
    ASSERT_EQ(drawn_.size(), 5u);
    EXPECT_EQ(drawn_[0].cw, 4);
    EXPECT_FLOAT_EQ(drawn_[0].alpha, 1.0f);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(drawn_[i].cw, 2);
        EXPECT_FLOAT_EQ(drawn_[i].alpha, 0.5f);
    }
    // With the fade-in on, a child resident for 125 ms contributes half of that.
    NoFadeMode = false;
    for (auto &slot : t->subTile)
        slot.load()->newTime = FrameTick.load() - 125;
    drawn_.clear();
    t->Render(true, true, 1.0f);
    ASSERT_EQ(drawn_.size(), 5u);
    EXPECT_FLOAT_EQ(drawn_[1].alpha, 0.25f);
    // Coarse enough (S >= cw): only the tile itself, with the alpha it was given.
    MapScale[0] = 4.0f;
    drawn_.clear();
    t->Render(true, true, 0.7f);
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_FLOAT_EQ(drawn_[0].alpha, 0.7f);
}

TEST_F(TerrainPyramid, BelowTheBandChildrenReplaceTheTile) {
    TQuadTile *t = Own(new TQuadTile(200, 130, 4, false));
    MakeResidentChildren(*t, 1000);
    MapScale[0] = 1.5f; // S < cw / 2
    NoFadeMode = true;
    t->Render(true, true, 1.0f);
    ASSERT_EQ(drawn_.size(), 4u); // the parent is not drawn
    for (const TDrawn &d : drawn_)
        EXPECT_FLOAT_EQ(d.alpha, 1.0f);
    // Children still fading in (0.9 each, 3.6 in all): the parent is drawn underneath.
    NoFadeMode = false;
    for (auto &slot : t->subTile)
        slot.load()->newTime = FrameTick.load() - 225;
    drawn_.clear();
    t->Render(true, true, 1.0f);
    ASSERT_EQ(drawn_.size(), 5u);
    EXPECT_EQ(drawn_[0].cw, 4);
    EXPECT_FLOAT_EQ(drawn_[1].alpha, 0.9f);
    // An empty child slot also shows the parent, with NoFadeMode.
    NoFadeMode = true;
    TQuadTile *last = t->subTile[3].exchange(nullptr);
    TQuadTile::FreeTiles(last);
    drawn_.clear();
    t->Render(true, true, 1.0f);
    ASSERT_EQ(drawn_.size(), 4u);
    EXPECT_EQ(drawn_[0].cw, 4);
}

TEST_F(TerrainPyramid, ReleaseAfterThreeSeconds) {
    for (const auto &[age, released] : {std::pair{2999u, false}, std::pair{3001u, true}}) {
        TQuadTile *t = Own(new TQuadTile(200, 130, 4, false));
        MarkDrawn(*t);
        t->LoadChildren();
        ASSERT_FALSE(t->NoChildren.load());
        const uint32_t used = FrameTick.load();
        FrameTick = used + age;
        t->Maintenance();
        EXPECT_EQ(t->NoChildren.load(), released) << age;
        EXPECT_EQ(t->ChildLoadStatus.load(), released ? 0 : 1) << age;
        EXPECT_EQ(t->LastUsedFrame.load(), released ? 0u : used) << age;
        FrameTick = used;
    }
    // A static tile wider than 4 degrees keeps its children; only their data go.
    TQuadTile *wide = Own(new TQuadTile(200, 130, 8, true));
    wide->LastUsedFrame = FrameTick.load();
    wide->subTile[0].load()->ChildLoadStatus = 2;
    FrameTick = FrameTick.load() + 3001;
    wide->Maintenance();
    ASSERT_NE(wide->subTile[0].load(), nullptr);
    EXPECT_EQ(wide->subTile[0].load()->ChildLoadStatus.load(), 0);
}

TEST_F(TerrainPyramid, RequestsAreQueuedOnceAndSpreadOverTheSlots) {
    std::vector<TQuadTile *> tiles;
    for (int i = 0; i < 5; ++i)
        tiles.push_back(Own(new TQuadTile(200.0f - 2 * i, 130, 2, false)));
    for (TQuadTile *t : tiles)
        EXPECT_FALSE(t->RequestResidency(false));
    // The same request again, pending or done, is not queued a second time.
    EXPECT_FALSE(tiles[0]->RequestResidency(false));
    {
        std::lock_guard lock(TileDownloadQueueLock);
        TileDownloadQueue[0].done = true;
    }
    tiles[0]->ImageryDownload = 0;
    EXPECT_FALSE(tiles[0]->RequestResidency(false));
    std::lock_guard lock(TileDownloadQueueLock);
    ASSERT_EQ(TileDownloadQueue.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(TileDownloadQueue[i].arrIdx, i % 4);
        EXPECT_FALSE(TileDownloadQueue[i].elevation);
        EXPECT_EQ(TileDownloadQueue[i].LoadObject, tiles[i]);
    }
    EXPECT_EQ(tiles[1]->ImageryDownload.load(), 1);
}

TEST_F(TerrainPyramid, CompletionIsKeptUnderTheLockAndNeverReachesFreedTiles) {
    TQuadTile t(200, 130, 2, false);
    ASSERT_TRUE(t.TryLockData());
    EXPECT_FALSE(t.TryLockData()); // test and set is one step
    // The loader works on the tile's children when the download ends: the end is not lost.
    t.LoadTileProc();
    t.LoadElevationTileProc();
    EXPECT_EQ(t.ImageryDownload.load(), 3);
    EXPECT_EQ(t.ElevationDownload.load(), 3);
    t.UnlockData();

    // A request a downloader already took gets no completion once its tile is freed.
    TQuadTile *parent = Own(new TQuadTile(200, 130, 4, false));
    MarkDrawn(*parent);
    parent->LoadChildren();
    TTileDownloadRec taken;
    ASSERT_TRUE(terrain::TakeNextRequest(0, taken));
    EXPECT_EQ(taken.LoadObject, parent->subTile[0].load());
    parent->StripNodes();
    terrain::CompleteTakenRequest(0, taken.LoadProc); // must not touch the freed tile
    std::lock_guard lock(TileDownloadQueueLock);
    for (const TTileDownloadRec &rec : TileDownloadQueue)
        EXPECT_TRUE(rec.done);
}

// The root's own imagery comes from a downloader while the tile loader holds the root through its
// pass over the tree; the next pass loads it.
TEST_F(TerrainPyramid, ARootLoadsImageryThatArrivedWhileTheLoaderHeldIt) {
    TQuadTile *root = Own(new TQuadTile(360, 180, 256, true));
    root->VisibleFlag = true;
    EXPECT_FALSE(root->RequestResidency(false));
    TTileDownloadRec taken;
    ASSERT_TRUE(terrain::TakeNextRequest(0, taken));
    ASSERT_EQ(taken.LoadObject, root);
    fs::create_directories(fs::path(root->ImageryTilePath()).parent_path());
    {
        std::ofstream out(root->ImageryTilePath(), std::ios::binary);
        out << "not decoded here";
    }
    std::ofstream(root->ImageryTilePath() + ".dxt", std::ios::binary) << std::string(DXTTileSize, '\x11');
    ASSERT_TRUE(root->TryLockData()); // the loader's pass
    terrain::CompleteTakenRequest(0, taken.LoadProc);
    root->UnlockData();
    EXPECT_TRUE(root->RequestResidency(false));
    EXPECT_NE(root->PData.load(), nullptr);
}

// A tile unused for three seconds withdraws its own requests that no downloader took yet; when it is
// used again it asks for them anew instead of waiting for downloads that will never come.
TEST_F(TerrainPyramid, WithdrawnOwnRequestsAreAskedForAgain) {
    Configuration.terrainShading = 1; // elevation as well
    Configuration.bgNationalMode = 2;
    TQuadTile *t = Own(new TQuadTile(200, 130, 8, true));
    EXPECT_FALSE(t->RequestResidency(false));
    EXPECT_EQ(t->ImageryDownload.load(), 1);
    EXPECT_EQ(t->ElevationDownload.load(), 1);
    t->LastUsedFrame = FrameTick.load();
    FrameTick = FrameTick.load() + 3001;
    t->Maintenance();
    EXPECT_EQ(t->ImageryDownload.load(), 0);
    EXPECT_EQ(t->ElevationDownload.load(), 0);
    {
        std::lock_guard lock(TileDownloadQueueLock);
        for (const TTileDownloadRec &rec : TileDownloadQueue)
            EXPECT_TRUE(rec.done);
    }
    TTileManager manager; // never started: no downloader is busy
    manager.BackgroundDownloaderGarbageCollection();
    EXPECT_FALSE(t->RequestResidency(false));
    EXPECT_EQ(t->ImageryDownload.load(), 1);
    std::lock_guard lock(TileDownloadQueueLock);
    EXPECT_EQ(TileDownloadQueue.size(), 2u) << "both asked for again";
}

TEST_F(TerrainPyramid, ZoomBandsAndResetLoad) {
    Configuration.bgNationalMode = 0;
    Configuration.bgRegionalMode = 2;
    Configuration.bgLocalMode = 1;
    EXPECT_FALSE(ImageryEnabledForWidth(8));
    EXPECT_TRUE(ImageryEnabledForWidth(2));
    EXPECT_TRUE(ImageryEnabledForWidth(0.5f));
    EXPECT_TRUE(ImageryEnabledForWidth(-1));
    EXPECT_FALSE(ElevationEnabledForWidth(8)); // neither tint nor shading
    Configuration.terrainShading = 1;
    EXPECT_TRUE(ElevationEnabledForWidth(8));
    EXPECT_TRUE(ElevationEnabledForWidth(2));
    EXPECT_FALSE(ElevationEnabledForWidth(0.5f));
    EXPECT_TRUE(ElevationEnabledForWidth(-1));

    TQuadTile *t = Own(new TQuadTile(200, 130, 8, true));
    t->ChildLoadStatus = 3;
    t->subTile[0].load()->ChildLoadStatus = 2;
    t->subTile[0].load()->OceanTile = true;
    t->ResetLoad();
    EXPECT_EQ(t->ChildLoadStatus.load(), 0);
    EXPECT_EQ(t->subTile[0].load()->ChildLoadStatus.load(), 0);
    EXPECT_FALSE(t->subTile[0].load()->OceanTile.load());
}

TEST_F(TerrainPyramid, QueueCompaction) {
    TTileManager manager; // never started: no downloader is busy
    manager.BackgroundDownloaderGarbageCollection();
    {
        std::lock_guard lock(TileDownloadQueueLock);
        EXPECT_TRUE(TileDownloadQueue.empty());
        for (int i = 0; i < 3; ++i) {
            TTileDownloadRec rec;
            rec.cx = static_cast<float>(i);
            rec.done = i == 1;
            TileDownloadQueue.push_back(rec);
        }
    }
    manager.BackgroundDownloaderGarbageCollection();
    {
        std::lock_guard lock(TileDownloadQueueLock);
        ASSERT_EQ(TileDownloadQueue.size(), 2u);
        EXPECT_EQ(TileDownloadQueue[1].cx, 2);
        for (auto &rec : TileDownloadQueue)
            rec.done = true;
    }
    manager.BackgroundDownloaderGarbageCollection();
    std::lock_guard lock(TileDownloadQueueLock);
    EXPECT_TRUE(TileDownloadQueue.empty());
}
