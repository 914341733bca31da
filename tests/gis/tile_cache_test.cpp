// The vector tile cache: saved and read back byte for byte, the validity rule, the 800 ms limit
// between saves, and a table of damaged cache files (every prefix, edited offsets, counts and
// lengths) that must each be refused or read inside bounds.
#include "gis/shapefiles/shapefile_manager.h"

#include "gis_test_support.h"

#include <cstring>
#include <functional>
#include <map>
#include <tuple>

namespace {

namespace fs = std::filesystem;

// A fixed hash gives the cache files a known name, so the tests can open them as "cafe" plus the
// extension.
std::string FakeMD5(const std::string &) {
    return "cafe";
}

// .vb0 and .ib0 hold the vertices and indices of GeometryBuffers[0], .vb1 and .ib1 those of
// GeometryBuffers[1]. .tiles holds the calls, .trefs the tile references and .rs the road signs.
const char *const kFiles[] = {".vb0", ".ib0", ".vb1", ".ib1", ".tiles", ".trefs", ".rs"};

class TileCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook must be in place before a layer is made, because LoadMapShapefile takes
        // VFileBase from it. TearDown clears it so that it does not reach tests outside this
        // fixture.
        gis::ShapefileMD5 = FakeMD5;
        fs::create_directories(data_.Data() / "geodata" / "TileBuffers");
        FrameTick = 50000;
    }
    void TearDown() override { gis::ShapefileMD5 = nullptr; }

    // Blockgroup fills and a road with signs, built into a few tiles.
    std::unique_ptr<TVectorShapefileLayer> Built() {
        // The step of 0.0625 is exact in binary, so neighbouring tiles share their edges exactly.
        // West runs through -122.5625, -122.5, -122.4375, -122.375 and -122.3125, which makes five
        // tiles.
        auto layer = Fresh();
        for (float west = -122.5625f; west < -122.3f; west += 0.0625f)
            layer->LoadVectorTile({west, 37.75f, west + 0.0625f, 37.8125f});
        return layer;
    }
    // LoadFromDisk takes up whatever cache the folder holds, so this gives an empty layer at first
    // and a loaded one after a save. Tests call it again to read back what another layer wrote.
    std::unique_ptr<TVectorShapefileLayer> Fresh() {
        auto layer = std::make_unique<TVectorShapefileLayer>();
        LoadMapShapefile(layer->Shapefile, gistest::BlockGroupsShp(), 0);
        EXPECT_EQ(layer->Shapefile.VFileBase, "cafe");
        layer->LoadFromDisk(nullptr);
        TVectorObjectSettings s = layer->CurrentSettings();
        s.ShapeType = VectorShapeOutlinedPolygon;
        layer->SetSettings(s);
        layer->RoadTag = 1;
        // There is one text per shape, all empty except that of shape 3, so the signs come from a
        // single road.
        layer->Shapefile.DBFString2.assign(layer->Shapefile.shapes.size(), "");
        layer->Shapefile.DBFString2[3] = "101";
        // A fixed result instead of a random one makes repeated builds give the same bytes.
        layer->Random = [](int32_t n) { return n / 3; };
        return layer;
    }
    std::string Base() const { return (data_.Data() / "geodata" / "TileBuffers" / "cafe").string(); }
    std::vector<uint8_t> Bytes(const char *ext) const {
        const std::string t = gistest::ReadText(Base() + ext);
        return {t.begin(), t.end()};
    }
    void Write(const char *ext, const std::vector<uint8_t> &b) const {
        gistest::WriteText(Base() + ext, std::string(b.begin(), b.end()));
    }
    gistest::TempDataFolder data_;
};

void ExpectSameLayers(TVectorShapefileLayer &a, TVectorShapefileLayer &b) {
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(a.GeometryBuffers[k].VBData, b.GeometryBuffers[k].VBData) << k;
        EXPECT_EQ(a.GeometryBuffers[k].IBData, b.GeometryBuffers[k].IBData) << k;
    }
    // The sizes are asserted before the loops, since both lists are read with the same index.
    ASSERT_EQ(a.TiledCalls.size(), b.TiledCalls.size());
    for (size_t i = 0; i < a.TiledCalls.size(); ++i) {
        const auto &x = a.TiledCalls[i], &y = b.TiledCalls[i];
        EXPECT_EQ(std::tie(x.Topology, x.TileID, x.VBDataStart, x.VBLength, x.IBDataStart, x.IBLength),
                  std::tie(y.Topology, y.TileID, y.VBDataStart, y.VBLength, y.IBDataStart, y.IBLength));
    }
    ASSERT_EQ(a.TileIDRefs.size(), b.TileIDRefs.size());
    for (size_t i = 0; i < a.TileIDRefs.size(); ++i) {
        const auto &x = a.TileIDRefs[i], &y = b.TileIDRefs[i];
        // The rectangle is compared bit by bit, as the cache must give back the same floats and
        // not merely close ones.
        EXPECT_EQ(std::memcmp(&x.FRect, &y.FRect, sizeof x.FRect), 0);
        EXPECT_EQ(std::tie(x.CallIdx1, x.CallIdx2, x.CallIdx3, x.RoadSignIdx),
                  std::tie(y.CallIdx1, y.CallIdx2, y.CallIdx3, y.RoadSignIdx));
    }
    ASSERT_EQ(a.RoadSigns.size(), b.RoadSigns.size());
    for (size_t i = 0; i < a.RoadSigns.size(); ++i)
        for (uint8_t kind = 0; kind < 3; ++kind) {
            const auto &p = *a.RoadSigns[i]->GetLabelArray(kind), &q = *b.RoadSigns[i]->GetLabelArray(kind);
            ASSERT_EQ(p.size(), q.size());
            // The time array runs alongside the labels, so loading has to size it to match even
            // though its values are not compared.
            EXPECT_EQ(b.RoadSigns[i]->GetLabelTimeArray(kind)->size(), q.size());
            for (size_t j = 0; j < p.size(); ++j)
                EXPECT_EQ(std::memcmp(&p[j], &q[j], sizeof p[j]), 0);
        }
}

// Everything a loaded cache holds lies inside its buffers.
void ExpectInBounds(TVectorShapefileLayer &l) {
    for (const auto &c : l.TiledCalls) {
        // Line strips lie in buffer 0 and all other calls in buffer 1, so a damaged topology value
        // also changes which buffer limits the call.
        const auto &b = l.GeometryBuffers[c.Topology == TileTopologyLineStrip ? 0 : 1];
        ASSERT_GE(c.VBDataStart, 0);
        // The sum is formed in size_t, because a damaged start near 0x7FFFFFF0 plus a length could
        // overflow 32 bits.
        ASSERT_LE(static_cast<size_t>(c.VBDataStart) + static_cast<size_t>(c.VBLength), b.VBData.size());
        ASSERT_LE(static_cast<size_t>(c.IBDataStart) + static_cast<size_t>(c.IBLength), b.IBData.size());
        ASSERT_LT(c.TileID, l.TileIDRefs.size());
    }
    for (const auto &r : l.TileIDRefs) {
        // The list size is cast to a signed type so that a negative index is not turned into a
        // huge unsigned number. Only the upper end is checked: with five calls, 4 passes and 5
        // fails.
        for (int32_t i : {r.CallIdx1, r.CallIdx2, r.CallIdx3})
            ASSERT_LT(i, static_cast<int32_t>(l.TiledCalls.size()));
        ASSERT_LT(r.RoadSignIdx, static_cast<int32_t>(l.RoadSigns.size()));
    }
    for (const auto &set : l.RoadSigns)
        for (uint8_t kind = 0; kind < 3; ++kind)
            for (const auto &s : *set->GetLabelArray(kind))
                ASSERT_LE(s.TextLength, 7);
}

TEST_F(TileCache, SavedThenLoadedGivesTheSameBytesAndCalls) {
    auto built = Built();
    // Without several calls and at least one sign, the comparisons below would pass on empty
    // lists.
    ASSERT_GT(built->TiledCalls.size(), 3u);
    ASSERT_FALSE(built->RoadSigns.empty());
    built->SaveToDisk();
    for (const char *ext : kFiles)
        EXPECT_TRUE(fs::exists(Base() + ext)) << ext;
    EXPECT_EQ(Bytes(".vb1"), built->GeometryBuffers[1].VBData);
    // A call takes 28 bytes on disk and a tile reference 32, so the file sizes give the record
    // counts.
    EXPECT_EQ(Bytes(".tiles").size(), 28 * built->TiledCalls.size());
    EXPECT_EQ(Bytes(".trefs").size(), 32 * built->TileIDRefs.size());
    auto loaded = Fresh();
    ExpectSameLayers(*built, *loaded);
    // Loaded geometry is reused: the same rectangle builds nothing new.
    const size_t calls = loaded->TiledCalls.size();
    // 0 means that nothing was built: the loaded references already cover this rectangle.
    EXPECT_EQ(loaded->LoadVectorTile({-122.5625f, 37.75f, -122.5f, 37.8125f}), 0);
    EXPECT_EQ(loaded->TiledCalls.size(), calls);
}

TEST_F(TileCache, SavesAppendAtMostEvery800Ms) {
    auto layer = Fresh();
    layer->LoadVectorTile({-122.5625f, 37.75f, -122.5f, 37.8125f});
    layer->SaveToDisk();
    const size_t first = Bytes(".tiles").size();
    ASSERT_GT(first, 0u);
    layer->LoadVectorTile({-122.5f, 37.75f, -122.4375f, 37.8125f});
    // The first save was at tick 50000. A difference of exactly 800 is still too early, 801 is
    // enough.
    FrameTick = 50000 + 800;
    layer->SaveToDisk();
    EXPECT_EQ(Bytes(".tiles").size(), first);
    // The postponed save leaves its request set, so the new tile is not forgotten and a later call
    // can write it.
    EXPECT_TRUE(layer->RequestDiskWrite.load());
    FrameTick = 50000 + 801;
    layer->SaveToDisk();
    // After the second save the file holds the records of both tiles, the earlier ones included.
    EXPECT_EQ(Bytes(".tiles").size(), 28 * layer->TiledCalls.size());
    EXPECT_GT(Bytes(".tiles").size(), first);
    EXPECT_EQ(Bytes(".vb1"), layer->GeometryBuffers[1].VBData);
}

TEST_F(TileCache, ValidityRule) {
    auto built = Built();
    built->SaveToDisk();
    const auto tiles = Bytes(".tiles");
    // A 27-byte call file: the cache is deleted.
    Write(".tiles", std::vector<uint8_t>(tiles.begin(), tiles.begin() + 27));
    // 27 bytes are one short of a single 28-byte record.
    auto a = Fresh();
    EXPECT_TRUE(a->TiledCalls.empty());
    EXPECT_FALSE(fs::exists(Base() + ".vb1"));
    EXPECT_TRUE(fs::exists(Base() + ".rs")) << "the sign file stays";
    // A 4-byte sign file counts as absent: references that name sign sets then make the cache
    // unusable, a cache without signs stays good.
    built->LastDiskSave = 0;
    // The tick is still 50000, as at the first save. With LastDiskSave at 0 the difference is well
    // over 800, so this save is not postponed.
    built->SaveToDisk();
    Write(".rs", {1, 0, 0, 0});
    EXPECT_TRUE(Fresh()->TiledCalls.empty());
    // The refused load above deletes the other files but keeps the sign file, so it is removed by
    // hand before the layer without signs is built.
    fs::remove(Base() + ".rs");
    auto plain = Fresh();
    // Without road texts no signs are made, so no reference names a sign set and the short .rs
    // file does no harm.
    plain->Shapefile.DBFString2.clear();
    plain->LoadVectorTile({-122.5625f, 37.75f, -122.5f, 37.8125f});
    plain->SaveToDisk();
    EXPECT_FALSE(fs::exists(Base() + ".rs"));
    Write(".rs", {1, 0, 0, 0});
    auto b = Fresh();
    EXPECT_EQ(b->TiledCalls.size(), plain->TiledCalls.size());
    EXPECT_TRUE(b->RoadSigns.empty());
}

TEST_F(TileCache, DamagedFilesAreRefusedOrReadInsideBounds) {
    auto built = Built();
    built->SaveToDisk();
    std::map<std::string, std::vector<uint8_t>> good;
    for (const char *ext : kFiles)
        good[ext] = Bytes(ext);
    // A refused cache is deleted: the files go back after each case.
    auto restore = [&] {
        // This finds files that were deleted or changed in length. An edit that keeps the length
        // is not noticed here, which is why checkEdited writes the file back itself.
        for (const char *ext : kFiles)
            if (!fs::exists(Base() + ext) || fs::file_size(Base() + ext) != good[ext].size())
                Write(ext, good[ext]);
    };
    auto check = [&](const std::string &what) {
        SCOPED_TRACE(what);
        // The layer is made without a shapefile and gets just the base name, which is all that
        // finding the cache needs. A failed assertion in ExpectInBounds leaves only that function,
        // so the files are still restored for the next case.
        auto l = std::make_unique<TVectorShapefileLayer>();
        l->Shapefile.VFileBase = "cafe";
        l->LoadFromDisk(nullptr);
        ExpectInBounds(*l);
        restore();
    };
    auto checkEdited = [&](const char *ext, const std::string &what) {
        check(what);
        Write(ext, good[ext]);
    };
    // Every prefix of the record files and the sign file, and prefixes of the buffers.
    for (const char *ext : kFiles) {
        const auto &b = good[ext];
        // Files of up to 400 bytes are cut at every length from 0. Longer ones are cut at about 60
        // evenly spaced places: 6000 bytes give a step of 100.
        const size_t step = b.size() > 400 ? b.size() / 60 : 1;
        for (size_t n = 0; n < b.size(); n += step) {
            Write(ext, std::vector<uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
            check(std::string(ext) + " cut to " + std::to_string(n));
        }
    }
    // Edited numbers in every call, reference and the first sign set.
    const int32_t edits[] = {-2, 3, 0x7FFFFFF0, static_cast<int32_t>(0x80000000), 1 << 20};
    auto edit = [&](const char *ext, size_t offset, int32_t v) {
        auto b = good[ext];
        // Files too short to hold the number are skipped, for example an empty index buffer.
        if (offset + 4 > b.size())
            return;
        std::memcpy(b.data() + offset, &v, 4);
        Write(ext, b);
        checkEdited(ext, std::string(ext) + " @" + std::to_string(offset) + " = " + std::to_string(v));
    };
    // Up to six calls are edited, which keeps the number of loads moderate: each edited number
    // means one full load.
    for (size_t rec = 0; rec < std::min<size_t>(good[".tiles"].size() / 28, 6); ++rec)
        for (size_t field : {0, 8, 12, 16, 20, 24})
            for (int32_t v : edits)
                edit(".tiles", rec * 28 + field, v);
    // Offsets 16 to 28 are the four indices that follow the 16 bytes of the rectangle.
    for (size_t rec = 0; rec < good[".trefs"].size() / 32; ++rec)
        for (size_t field : {16, 20, 24, 28})
            for (int32_t v : edits)
                edit(".trefs", rec * 32 + field, v);
    for (size_t offset : {0, 4, 8})
        for (int32_t v : edits)
            edit(".rs", offset, v);
    // Index values beyond their call's vertices, and a text length beyond 7.
    for (const char *ext : {".ib0", ".ib1"})
        for (int32_t v : {0x7FFFFFFF, 0x0000FFFF})
            edit(ext, 0, v);
    auto rs = good[".rs"];
    // The first length byte is at 4 + 4 + 8 = 16 and the step is 17 bytes, so the bytes at 16, 33,
    // 50 and so on are set to 200, far above the limit of 7.
    for (size_t at = 4 + 4 + 8; at < rs.size(); at += 17) {
        auto b = rs;
        b[at] = 200;
        Write(".rs", b);
        checkEdited(".rs", "sign text length at " + std::to_string(at));
    }
}

} // namespace
