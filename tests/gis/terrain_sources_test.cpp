// Terrain tile sources: BC1 blocks, JPEG tiles, elevation tiles, the loopback tile hosts, the
// request order and the tile threads.
#include "gis/terrain/terrain_sources.h"

#include "core/jpeg_planes.h"
#include "core/settings.h"
#include "gis/terrain_test_support.h"
#include "support/loopback_http.h"
#include "support/tile_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

using testsupport::Deflate;
using testsupport::ElevationTile;
using testsupport::MakeJPEG;

// Left half black, a white band, the rest grey, on 16-pixel blocks so that the colours survive.
std::array<uint8_t, 3> Pattern(int x, int) {
    // The band edges 64 and 128 are multiples of 16, so no 16-pixel JPEG block mixes two colours.
    // The alpha tests sample x = 10, 100 and 300, one point well inside each band.
    if (x < 64)
        return {0, 0, 0};
    if (x < 128)
        return {255, 255, 255};
    return {96, 160, 64};
}

// The parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so the bytes are flushed and the file closed when the statement ends, and the code
// under test can open it at once. An existing file is replaced.
void WriteFile(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference ask fs::exists as well.
std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// SetUp writes the hosts, the three modes and the shading into the global Configuration before
// each test, so a test may change the Tiles host or terrainShading without putting it back.
class TerrainSources : public ::testing::Test {
protected:
    void SetUp() override {
        // Both services point at the same loopback server, so one request log holds the tile and
        // the WMS requests and they are told apart by path.
        Configuration.serviceHosts.Tiles = server_.URL("");
        Configuration.serviceHosts.OrthoImageryWMS = server_.URL("");
        Configuration.bgNationalMode = 2;
        Configuration.bgRegionalMode = 2;
        Configuration.bgLocalMode = 2;
        Configuration.terrainShading = 1;
    }
    // cx and cy name the upper corner in the tile frame: a tile covers cx - cw to cx and cy - cw
    // to cy. Members not set here keep what TTileDownloadRec itself gives them.
    TTileDownloadRec Request(float cx, float cy, float cw, bool elevation) {
        TTileDownloadRec r;
        r.cx = cx;
        r.cy = cy;
        r.cw = cw;
        r.elevation = elevation;
        return r;
    }
    // Declared before the server, so it is built first and destroyed last: the server is gone
    // before the temporary folder is removed.
    terraintest::TempTerrainRoot root_;
    testsupport::TLoopbackServer server_;
};

// The static 4-degree tile over the point (x, y) of the tile frame, grown as the loader grows a
// drawn tile: its 2-degree children exist and have asked for their data.
TQuadTile *GrowFourDegreeTileOver(float x, float y) {
    // The walk starts at RootTileWest, so the engine must have been started. For the point (270,
    // 130) it ends at the tile with cx 272 and cy 132, which covers 268 to 272 and 128 to 132. Its
    // subTile[3] is then the 2-degree tile (270, 130) and subTile[0] is (272, 132).
    TQuadTile *four = RootTileWest;
    while (four && four->cw > 4) {
        // The lower edge is excluded and the upper one included, so a point on a shared edge
        // belongs to one sibling: x = 270 lies in the tile with cx 270, not in the one that starts
        // there. If no child holds the point, next stays null and ends the walk.
        TQuadTile *next = nullptr;
        for (auto &slot : four->subTile)
            if (TQuadTile *c = slot.load(); c && c->cx >= x && c->cx - c->cw < x && c->cy >= y && c->cy - c->cw < y)
                next = c;
        four = next;
    }
    if (!four)
        return nullptr;
    // The tile is marked as drawn in the current frame before LoadChildren runs, because
    // LoadChildren is to find it in the state of a drawn tile. Callers read subTile straight
    // afterwards and still check the pointers.
    four->VisibleFlag = true;
    four->LastUsedFrame = FrameTick.load();
    four->ChildLoadStatus = 1;
    four->LoadChildren();
    return four;
}

} // namespace

TEST(TerrainBC1, FixedBlocksGiveExactBytes) {
    struct TCase {
        const char *name;
        std::array<std::array<uint8_t, 4>, 16> px; // blue, green, red, alpha
        std::array<uint8_t, 8> out;
    };
    // The first two colour words are stored low byte first: 00 F8 is 0xF800, pure red in 5-6-5
    // bits, and 1F 00 is pure blue. The first word is the larger, which selects the opaque mode.
    // The two red rows take index 0 (0x00) and the two blue rows index 1 (0x55).
    TCase opaque{"opaque", {}, {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x55, 0x55}};
    for (int k = 0; k < 16; ++k)
        opaque.px[k] = k < 8 ? std::array<uint8_t, 4>{0, 0, 255, 255} : std::array<uint8_t, 4>{255, 0, 0, 255};
    // Here the first word, 0x0000, is not larger than the second, 0xFFFF, which selects the BC1
    // mode where index 3 means transparent. Fifteen white pixels take index 1. The last pixel sits
    // in the top two bits of the last byte, so that byte is 0xD5, binary 11 01 01 01, instead of
    // 0x55.
    TCase transparent{"transparent", {}, {0x00, 0x00, 0xFF, 0xFF, 0x55, 0x55, 0x55, 0xD5}};
    for (int k = 0; k < 16; ++k)
        transparent.px[k] = k < 15 ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{0, 0, 0, 0};
    // One colour for the whole block makes both endpoints equal. Red 100 >> 3 = 12, green 150 >> 2
    // = 37 and blue 200 >> 3 = 25 pack to 0x64B9, stored as B9 64, and all indices are 0.
    TCase tie{"tie", {}, {0xB9, 0x64, 0xB9, 0x64, 0, 0, 0, 0}};
    tie.px.fill({200, 150, 100, 255});
    for (const TCase &c : {opaque, transparent, tie}) {
        // The block sits in a 4 x 4 image.
        std::array<uint8_t, 64> image{};
        for (int k = 0; k < 16; ++k)
            std::copy(c.px[k].begin(), c.px[k].end(), image.begin() + 4 * k);
        std::array<uint8_t, 8> out{};
        CompressBC1(image.data(), out.data(), 4, 4);
        EXPECT_EQ(out, c.out) << c.name;
    }
    // Nothing is written below 4 pixels.
    std::array<uint8_t, 8> untouched{1, 2, 3, 4, 5, 6, 7, 8};
    // A 2 by 2 image holds no whole block. Had one been written from this colour, the first byte
    // would be 0xB9 and no longer 1.
    CompressBC1(tie.px[0].data(), untouched.data(), 2, 2);
    EXPECT_EQ(untouched[0], 1);
}

TEST(TerrainBC1, BlockOrderIsRowsThenColumns) {
    // 8 x 8: four uniform blocks; the output blocks follow block rows top to bottom.
    std::vector<uint8_t> image(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t *p = &image[(size_t(y) * 8 + x) * 4];
            // Blocks are numbered left to right, then down: pixel (5, 2) is in block 1 and pixel
            // (1, 6) in block 2.
            const int block = (y / 4) * 2 + x / 4;
            p[0] = 0;
            p[1] = 0;
            p[2] = static_cast<uint8_t>(block * 64); // red 0, 64, 128, 192
            p[3] = 255;
        }
    std::vector<uint8_t> out(32);
    CompressBC1(image.data(), out.data(), 8, 8);
    // Byte 1 of a block is the high byte of its first colour: five bits of red, then three of
    // green, which is 0 here. Block 3 has red 192, so 192 >> 3 = 24 and 24 << 3 = 192. If columns
    // came first, block 1 would hold 128 instead of 64.
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(out[size_t(b) * 8 + 1], static_cast<uint8_t>(((b * 64) >> 3) << 3)) << b;
}

TEST(TerrainJPEG, AlphaRulesByWidthAndEdgeRepeat) {
    const std::string jpeg512 = MakeJPEG(512, Pattern);
    std::vector<uint8_t> b, g, r, rgba;
    int w = 0, h = 0;
    core::DecodeJPEGPlanes(jpeg512, b, g, r, w, h, TileJPEGPixelCap);
    ASSERT_EQ(w, 512);
    // The lambda refers to rgba itself, not to its data, so it stays right when BuildTileImage
    // refills the vector. The row length is 512 for 480-pixel tiles too, because the output image
    // is 512 pixels wide in both cases.
    auto at = [&](int x, int y) { return &rgba[(size_t(y) * 512 + x) * 4]; };
    const struct {
        float cw;
        uint8_t blackAlpha, whiteAlpha;
    } cases[] = {{0.5f, 0, 0}, {1, 0, 255}};
    // At width 0.5 both black and white become transparent, at width 1 only black does. The
    // coloured band at x = 300 must stay opaque in both, which shows that the rule looks at the
    // colour and does not clear the whole tile.
    for (const auto &c : cases) {
        terrain::BuildTileImage(b, g, r, w, h, c.cw, 512, rgba);
        EXPECT_EQ(at(10, 10)[3], c.blackAlpha) << c.cw;
        EXPECT_EQ(at(100, 10)[3], c.whiteAlpha) << c.cw;
        EXPECT_EQ(at(300, 10)[3], 255) << c.cw;
    }
    // 480-pixel tiles: black becomes transparent black, and rows and columns from 480 repeat the last.
    const std::string jpeg480 = MakeJPEG(480, [](int x, int y) {
        // The last 16 rows, 464 to 479, get a colour of their own, so a repeated last row can be
        // told from a row of the pattern. 464 is 29 * 16, so the change falls on a block edge.
        return y >= 464 ? std::array<uint8_t, 3>{200, 40, 40} : Pattern(x, y);
    });
    core::DecodeJPEGPlanes(jpeg480, b, g, r, w, h, TileJPEGPixelCap);
    ASSERT_EQ(w, 480);
    terrain::BuildTileImage(b, g, r, w, h, 2, 480, rgba);
    // All four bytes are compared here, not just the alpha: the colour under a transparent pixel
    // has to be black as well.
    EXPECT_EQ(std::vector<uint8_t>(at(10, 10), at(10, 10) + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(at(511, 300), at(511, 300) + 4),
              std::vector<uint8_t>(at(479, 300), at(479, 300) + 4));
    EXPECT_EQ(std::vector<uint8_t>(at(300, 511), at(300, 511) + 4),
              std::vector<uint8_t>(at(300, 479), at(300, 479) + 4));
    EXPECT_EQ(at(100, 10)[3], 255); // white stays opaque
}

TEST(TerrainJPEG, SmallImageLeavesTheRestTransparent) {
    const std::string jpeg = MakeJPEG(100, [](int, int) { return std::array<uint8_t, 3>{90, 90, 90}; });
    std::vector<uint8_t> b, g, r, rgba;
    int w = 0, h = 0;
    core::DecodeJPEGPlanes(jpeg, b, g, r, w, h, TileJPEGPixelCap);
    ASSERT_EQ(w, 100);
    for (float cw : {0.5f, 2.0f}) {
        // The stated tile size is 512 or 480 while the image has 100 pixels. (10, 10) lies inside
        // it, (200, 10) to its right and (10, 300) below it. The grey of 90 is neither black nor
        // white, so a missing alpha can only come from the size. The edge repeat of 480-pixel
        // tiles must not stretch such an image.
        terrain::BuildTileImage(b, g, r, w, h, cw, cw > 1 ? 480 : 512, rgba);
        EXPECT_EQ(rgba[(10 * 512 + 10) * 4 + 3], 255);
        EXPECT_EQ(rgba[(10 * 512 + 200) * 4 + 3], 0);
        EXPECT_EQ(rgba[(300 * 512 + 10) * 4 + 3], 0);
    }
    // Planes shorter than the stated size give nothing at all.
    b.resize(10);
    // Blue now has 10 bytes while w and h still claim 100 * 100 = 10000, so pixel (10, 10) would
    // read offset 1010, beyond the end. rgba still holds the opaque result of the loop above, so
    // the call must also clear what was there.
    terrain::BuildTileImage(b, g, r, w, h, 0.5f, 512, rgba);
    EXPECT_EQ(rgba[(10 * 512 + 10) * 4 + 3], 0);
}

TEST_F(TerrainSources, LoadTileMakesAndReusesTheDXTCopy) {
    TQuadTile t(270, 130, 0.5f, false);
    // Only the JPEG exists at first, so the .dxt file read back below must have been made by
    // LoadTile.
    WriteFile(t.ImageryTilePath(), MakeJPEG(512, Pattern));
    ASSERT_TRUE(t.LoadTile());
    ASSERT_NE(t.PData.load(), nullptr);
    EXPECT_FALSE(t.LoadTile()); // a block is waiting already
    const std::string dxt = ReadFile(t.ImageryTilePath() + ".dxt");
    ASSERT_EQ(dxt.size(), DXTTileSize);
    // The saved copy and the block waiting in PData have to be the same bytes, otherwise a tile
    // would look different on its next load.
    EXPECT_EQ(std::memcmp(dxt.data(), t.PData.load(), DXTTileSize), 0);
    // Only the JPEG and its copy may remain in the folder, so a leftover temporary file of the
    // save would be caught here.
    for (const auto &e : fs::directory_iterator(fs::path(t.ImageryTilePath()).parent_path()))
        EXPECT_TRUE(e.path().extension() == ".jpg" || e.path().extension() == ".dxt") << e.path();
    // A second tile reads the copy, not the JPEG: a copy of another size is rewritten.
    TQuadTile again(270, 130, 0.5f, false);
    // The copy has the right size but made-up content, so a first byte of 0x11 shows that it was
    // read and the JPEG left alone. A new tile object is needed because t already holds a block
    // and would refuse to load.
    WriteFile(t.ImageryTilePath() + ".dxt", std::string(DXTTileSize, '\x11'));
    ASSERT_TRUE(again.LoadTile());
    EXPECT_EQ(again.PData.load()[0], 0x11);
    TQuadTile third(270, 130, 0.5f, false);
    // Five bytes are not DXTTileSize, so the copy is refused, the tile is built from the JPEG and
    // the file is written again at full size.
    WriteFile(t.ImageryTilePath() + ".dxt", "short");
    ASSERT_TRUE(third.LoadTile());
    EXPECT_EQ(fs::file_size(t.ImageryTilePath() + ".dxt"), DXTTileSize);
    // An empty or missing JPEG is not taken up.
    TQuadTile missing(272, 130, 0.5f, false);
    EXPECT_FALSE(missing.LoadTile());
}

TEST_F(TerrainSources, ElevationFileSizes) {
    const struct {
        std::string bytes;
        bool loaded, ocean;
        uint8_t depth;
        // Offset and span of the samples as fractions of 65535. With 8 bits and heights from 1000
        // to 3000, the offset is 1000 and the span 3000 - 1000 = 2000. 16-bit samples need no
        // scaling, hence 0 and 1.
        float f0, f1;
    } cases[] = {
        {ElevationTile(1, 1000, 3000), true, false, 1, 1000 / 65535.0f, 2000 / 65535.0f},
        {ElevationTile(2, 1000, 3000), true, false, 2, 0, 1},
        {std::string(5, '\0'), true, true, 1, 0, 0},
        {std::string(1, '\0'), true, true, 1, 0, 0},
        {std::string(6, '\0'), false, false, 1, 0, 0},
        {std::string(300000, '\0'), false, false, 1, 0, 0},
        {std::string(ElevationTileSize16 + 1, '\0'), false, false, 1, 0, 0},
    };
    // One or five zero bytes are an ocean tile. Six bytes, 300000 bytes and one byte more than the
    // 16-bit size match no known form and are refused without marking the tile as ocean.
    for (const auto &c : cases) {
        TQuadTile t(270, 130, 0.5f, false);
        WriteFile(t.ElevationTilePath(), c.bytes);
        EXPECT_EQ(t.LoadElevationTile(), c.loaded) << c.bytes.size();
        EXPECT_EQ(t.OceanTile.load(), c.ocean) << c.bytes.size();
        const bool samples = t.PElevationData.load() != nullptr;
        // An ocean tile counts as loaded but has no sample buffer, so code that sees true from
        // LoadElevationTile must still check the pointer.
        EXPECT_EQ(samples, c.loaded && !c.ocean) << c.bytes.size();
        if (samples) {
            EXPECT_EQ(t.ETILE_BIT_DEPTH.load(), c.depth);
            // The size is in bytes: 512 * 512 = 262144 for 8-bit samples and twice that, 524288,
            // for 16-bit ones.
            EXPECT_EQ(t.PElevationDataSize.load(), 512 * 512 * c.depth);
            EXPECT_EQ(t.ElevMin.load(), 1000);
            EXPECT_EQ(t.ElevMax.load(), 3000);
            EXPECT_FLOAT_EQ(t.ElevFloat.X, c.f0);
            EXPECT_FLOAT_EQ(t.ElevFloat.Y, c.f1);
        }
        fs::remove(t.ElevationTilePath());
    }
}

TEST_F(TerrainSources, LocalCompressedElevation) {
    const std::string base = ElevationTileFolder() + "X270.000Y130.000W0.500";
    // 539 bytes: an ocean marker of five zero bytes; 540 bytes: inflated.
    std::string z = Deflate(ElevationTile(1, 5, 9, true));
    // The packed tile must fit below 540 bytes, so that the resize in the loop only adds zeros and
    // never cuts the stream. The zeros lie after the end of the zlib data and do not change what
    // is inflated.
    ASSERT_LT(z.size(), 540u);
    for (const auto &[size, expected] :
         {std::pair{539u, std::string(5, '\0')}, std::pair{540u, ElevationTile(1, 5, 9, true)}}) {
        std::string padded = z;
        padded.resize(size, '\0');
        WriteFile(base + ".z", padded);
        fs::remove(base);
        // No elevation path is served in this test, so the result has to come from the .z file
        // next to the target.
        FetchElevationTile(base);
        EXPECT_EQ(ReadFile(base), expected) << size;
    }
}

TEST_F(TerrainSources, DownloadedElevationResponses) {
    const std::string base = ElevationTileFolder() + "X270.000Y130.000W0.500";
    const std::string path = "/elevation/X270.000Y130.000W0.500.z";
    const struct {
        std::string body;
        // No value means that no file may exist afterwards, which is not the same as an empty
        // file.
        std::optional<std::string> stored;
    } cases[] = {
        {std::string(5, '\x01'), std::string(5, '\x01')},                   // ocean marker, unchanged
        {std::string(6, '\x01'), std::nullopt},                             // not zlib: nothing
        {Deflate(ElevationTile(1, 7, 8)), ElevationTile(1, 7, 8)},          // 8-bit
        {Deflate(ElevationTile(2, 7, 8)), ElevationTile(2, 7, 8)},          // 16-bit
        {Deflate(std::string(ElevationTileSize16 + 1, 'a')), std::nullopt}, // above the inflation cap
    };
    // The old result is removed before each fetch, so a file found afterwards was written by this
    // case. The five-byte body is stored without inflating it, while the six-byte one goes through
    // zlib and fails there.
    for (const auto &c : cases) {
        fs::remove(base);
        server_.ServeFile(path, {.Body = c.body});
        FetchElevationTile(base);
        EXPECT_EQ(fs::exists(base), c.stored.has_value()) << c.body.size();
        if (c.stored) {
            EXPECT_EQ(ReadFile(base), *c.stored);
        }
    }
    // Nothing received (404): nothing written.
    fs::remove(base);
    // The status replaces the body served on the same path by the last case.
    server_.ServeStatus(path, 404);
    FetchElevationTile(base);
    EXPECT_FALSE(fs::exists(base));
}

TEST_F(TerrainSources, ImageryHostsByWidth) {
    const std::string jpeg = MakeJPEG(16, Pattern);
    // The width picks the source folder: 2 is served from Jun, 1 from WELD and 0.5 from NAIP.
    // Narrower tiles go to the WMS path below.
    server_.Handle("/imagery/Jun/X270.000Y130.000W2.000.jpg", [jpeg](auto &, auto &out) { out.Send(200, jpeg); });
    server_.Handle("/imagery/WELD/X270.000Y130.000W1.000.jpg", [jpeg](auto &, auto &out) { out.Send(200, jpeg); });
    server_.Handle("/imagery/NAIP/X270.000Y130.000W0.500.jpg", [jpeg](auto &, auto &out) { out.Send(200, jpeg); });
    const std::string wms = "/arcgis/services/USGSImageryOnly/MapServer/WMSServer";
    server_.Handle(wms, [jpeg](auto &, auto &out) { out.Send(200, jpeg); });
    const struct {
        float cw;
        const char *file;
    } cases[] = {{2, "Jun/X270.000Y130.000W2.000.jpg"},
                 {1, "WELD/X270.000Y130.000W1.000.jpg"},
                 {0.5f, "NAIP/X270.000Y130.000W0.500.jpg"},
                 {0.125f, "NAIP/X270.000Y130.000W0.125.jpg"}};
    std::string current;
    // The 0.125 tile comes from the WMS host but is cached in the NAIP folder under the usual
    // name. current is handed in each time and has to be empty again when ServeRequest returns.
    for (const auto &c : cases) {
        terrain::ServeRequest(Request(270, 130, c.cw, false), current);
        EXPECT_EQ(ReadFile(BackgroundCacheFolder + c.file), jpeg) << c.cw;
        EXPECT_TRUE(current.empty());
    }
    const auto wmsRequests = server_.RequestsTo(wms);
    // A single request shows that the three wider tiles did not go to the WMS host.
    ASSERT_EQ(wmsRequests.size(), 1u);
    // WMS 1.3.0 with EPSG:4326: south, west, north, east.
    EXPECT_NE(wmsRequests[0].Target.find("request=GetMap&version=1.3.0&service=wms&layers=0&CRS=EPSG:4326&format="
                                         "image/jpeg&styles=default&width=512&height=512&bbox=39.875,-90.000,40.000,-"
                                         "89.875"),
              std::string::npos)
        << wmsRequests[0].Target;
    // A present file is not fetched again.
    const size_t before = server_.Requests().size();
    terrain::ServeRequest(Request(270, 130, 2, false), current);
    EXPECT_EQ(server_.Requests().size(), before);
}

// What one fetch leaves behind and whether the tile is to ask again: a transfer cut mid-body, or a
// host nobody listens at, leaves no file and is asked again; a whole answer without the tile (an
// error page sent with 200, a 404) is final.
TEST_F(TerrainSources, CutFetchesAreAskedAgainAnswersWithoutTheTileAreFinal) {
    // The head promises the full length and half of it follows, so the client can tell a cut
    // transfer from a short but complete answer. The body is captured by value because the handler
    // runs after this call has returned.
    const auto cutHalfway = [](std::string body) {
        return [body](auto &, auto &out) {
            out.SendHead(200, {}, body.size());
            out.Write(std::string_view(body).substr(0, body.size() / 2)); // then the connection closes
        };
    };
    server_.Handle("/imagery/Jun/X270.000Y130.000W2.000.jpg",
                   [](auto &, auto &out) { out.Send(200, "<html><body>Service unavailable</body></html>"); });
    server_.Handle("/imagery/Jun/X268.000Y130.000W2.000.jpg", cutHalfway(MakeJPEG(64, Pattern)));
    server_.Handle("/elevation/X270.000Y130.000W0.500.z", cutHalfway(Deflate(ElevationTile(1, 7, 8))));
    // This server is started to get an address that was really in use, then stopped, so that a
    // connection to it fails instead of giving an answer.
    testsupport::TLoopbackServer gone;
    const std::string goneHost = gone.URL("");
    gone.Stop();
    // Rows marked 404 ask for paths that have no handler. Cut bodies and the missing host are
    // tried for both kinds, as imagery and elevation differ in how the answer is checked.
    const struct {
        float cx, cw;
        bool elevation, hostGone;
        TTileFetch outcome;
    } cases[] = {
        {270, 2, false, false, TTileFetch::Done},   // error page
        {268, 2, false, false, TTileFetch::Cut},    // cut body
        {266, 2, false, false, TTileFetch::Done},   // 404
        {270, 0.5f, true, false, TTileFetch::Cut},  // cut body
        {268, 0.5f, true, false, TTileFetch::Done}, // 404
        {264, 2, false, true, TTileFetch::Cut},     // nobody listening
        {264, 0.5f, true, true, TTileFetch::Cut},
    };
    std::string current;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << " " << c.cw << (c.elevation ? " elevation" : " imagery"));
        Configuration.serviceHosts.Tiles = c.hostGone ? goneHost : server_.URL("");
        EXPECT_EQ(terrain::ServeRequest(Request(c.cx, 130, c.cw, c.elevation), current), c.outcome);
        // The whole temporary root is searched, so a partial file under another name or in another
        // folder is found too. Empty folders are allowed to stay.
        for (const auto &e : fs::recursive_directory_iterator(root_.Path()))
            if (!e.is_directory())
                ADD_FAILURE() << "left behind: " << e.path();
    }
}

TEST_F(TerrainSources, WidestFirstThenNearest) {
    // Longitude -90 and latitude 40 put the camera at (270, 130) in the tile frame.
    TerrainCameraLon = -90;
    TerrainCameraLat = 40;
    FrameTick = 50000;
    {
        // The lock has its own block and is released before requests are taken from the queue
        // below.
        std::lock_guard lock(TileDownloadQueueLock);
        for (const auto &[cx, cw] : {std::pair{200.0f, 1.0f}, std::pair{300.0f, 2.0f}, std::pair{272.0f, 2.0f},
                                     std::pair{271.0f, 2.0f}, std::pair{270.0f, 0.5f}}) {
            TTileDownloadRec r = Request(cx, 131, cw, false);
            TileDownloadQueue.push_back(r);
        }
        // The last request, (270, 131) at width 0.5, is close to the camera, yet slot 0 must leave
        // it in the queue.
        TileDownloadQueue.back().arrIdx = 1; // another slot's request
    }
    std::vector<float> order;
    TTileDownloadRec taken;
    while (terrain::TakeNextRequest(0, taken)) {
        order.push_back(taken.cx);
        terrain::CompleteTakenRequest(0, nullptr);
    }
    // Width 2 comes before width 1. Among the width 2 tiles the distance in x from the camera
    // decides: 271, then 272, then 300. The tile at 200 has width 1 and comes last, although it
    // was queued first.
    EXPECT_EQ(order, (std::vector<float>{271, 272, 300, 200}));
}

TEST_F(TerrainSources, EngineFetchesAQueuedTileAndStops) {
    const std::string jpeg = MakeJPEG(64, Pattern);
    server_.Handle("/imagery/Jun/X270.000Y130.000W2.000.jpg", [jpeg](auto &, auto &out) { out.Send(200, jpeg); });
    // The handler is registered before the threads start, so the first fetch already finds it.
    // Starting the engine also creates the static tiles that GrowFourDegreeTileOver walks through.
    StartTerrainTileEngine();
    ASSERT_NE(RootTileWest, nullptr);
    Configuration.terrainShading = 0;
    Configuration.terrainHypsometricTinting = false;
    // A tile asks for its imagery as the loader would.
    TQuadTile *four = GrowFourDegreeTileOver(270, 130);
    ASSERT_NE(four, nullptr);
    TQuadTile *tile = four->subTile[3].load();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->cx, 270);
    EXPECT_EQ(tile->cy, 130);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // 3 is the finished state of a download. The loop gives up after 20 seconds and the check is
    // repeated below it, so a stuck thread shows up as a failure and not as a test that hangs.
    while (tile->ImageryDownload.load() != 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tile->ImageryDownload.load(), 3);
    EXPECT_TRUE(fs::exists(tile->ImageryTilePath()));
    // The tile pointers belong to the tree that goes away here, so everything about them is
    // checked before the stop.
    StopTerrainEngine();
    EXPECT_EQ(TileManager, nullptr);
    EXPECT_EQ(RootTileWest, nullptr);
    EXPECT_EQ(RootTileEast, nullptr);
    StopTerrainEngine(); // a second stop does nothing
}

// A tile whose download was cut mid-body is not left finished without its file: once the retry
// delay has passed it is queued again, fetched whole and loaded. A tile the host does not have
// (404) stays finished and is not asked again.
TEST_F(TerrainSources, ACutDownloadIsAskedAgainAndTheTileGetsItsImagery) {
    const std::string jpeg = MakeJPEG(64, Pattern);
    const std::string path = "/imagery/Jun/X270.000Y130.000W2.000.jpg";
    std::atomic<int> connections{0};
    server_.Handle(path, [&connections, jpeg](auto &, auto &out) {
        // The old value is tested: the first connection sees 0 and gets half a body, the second
        // sees 1 and gets the whole JPEG. The counter is atomic because the test reads it while
        // requests are being served.
        if (connections++ > 0) {
            out.Send(200, jpeg);
            return;
        }
        out.SendHead(200, {}, jpeg.size());
        out.Write(std::string_view(jpeg).substr(0, jpeg.size() / 2)); // then the connection drops
    });
    Configuration.terrainShading = 0;
    Configuration.terrainHypsometricTinting = false;
    // The tick is set by hand, so the time between the cut and the next request is exact and does
    // not depend on the speed of the machine.
    FrameTick = 100000;
    StartTerrainTileEngine();
    TQuadTile *four = GrowFourDegreeTileOver(270, 130);
    ASSERT_NE(four, nullptr);
    // absent is the tile (272, 132). Nothing is served for it, so it gets the 404.
    TQuadTile *tile = four->subTile[3].load(), *absent = four->subTile[0].load();
    ASSERT_TRUE(tile && absent);
    ASSERT_EQ(tile->cx, 270);
    ASSERT_EQ(absent->cx, 272);

    // The queue is read under its lock because the tile threads take requests from it at the same
    // time.
    const auto queued = [](const TQuadTile *t) {
        std::lock_guard lock(TileDownloadQueueLock);
        return std::any_of(TileDownloadQueue.begin(), TileDownloadQueue.end(),
                           [t](const TTileDownloadRec &r) { return r.LoadObject == t; });
    };
    // The loader's next passes, with the frame routine's compaction of the queue in between.
    const auto nextPass = [&] {
        if (TileManager)
            TileManager->BackgroundDownloaderGarbageCollection();
        // Both tiles ask in every pass, so the one that got the 404 has as many chances to be
        // queued again as the cut one.
        tile->RequestResidency(false);
        absent->RequestResidency(false);
    };
    // The cut tile goes back to state 0, not asked, while the missing one stays at 3. No pass runs
    // during this wait, so a second connection cannot hide the state.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return absent->ImageryDownload.load() == 3 && connections.load() == 1 && tile->ImageryDownload.load() == 0;
    }));
    EXPECT_FALSE(fs::exists(tile->ImageryTilePath()));
    // Not asked again before the delay is over.
    FrameTick += FetchRetryDelay - 1;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        nextPass();
        return !queued(tile);
    }));
    EXPECT_EQ(tile->ImageryDownload.load(), 0);
    // Now exactly FetchRetryDelay ticks have passed, and that must be enough.
    FrameTick += 1;
    // Passes are repeated because one queues the download and a later one loads the finished file.
    // Waiting for PData covers both steps.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        nextPass();
        return tile->PData.load() != nullptr;
    }));
    // One cut and one whole transfer. A third connection would mean that the finished tile was
    // fetched again.
    EXPECT_EQ(connections.load(), 2);
    EXPECT_TRUE(fs::exists(tile->ImageryTilePath()));
    EXPECT_EQ(absent->ImageryDownload.load(), 3);
    // The many passes above must not have sent a second request for the tile the host does not
    // have.
    EXPECT_EQ(server_.RequestsTo("/imagery/Jun/X272.000Y132.000W2.000.jpg").size(), 1u);
    StopTerrainEngine();
}
