// The NDBC station markers: the zoom fade, the hover highlight with its rollover text in the interact
// mode, hidden stations, and the sprites drawn off-screen on the projected stations.
#include "ndbc_test_support.h"

#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_dx11_test_support.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"
#include "render/same_address_device_test_support.h"
#include "support/test_camera.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Near;
using testsupport::TRGBA;

// Three stations off the Carolinas; the last two 5 pixels apart at the zoom of the tests.
const char *kStations = "41004 13   32.501  -79.099\n"
                        "41025 99   35.010  -75.454\n"
                        "41026  7   35.010  -75.452\n";

// Builds the marker batch and reads its vertices without drawing them. SetUp brings the shared
// globals to a known state: an 800 x 600 view, three stations, full alpha, the interact mode and a
// cursor that touches nothing. A test then moves the camera with Look or the cursor with CursorAt
// and calls Build last, because Build takes both from globals.
class NDBCMarkers : public ndbctest::TNDBCTest {
protected:
    void SetUp() override {
        TNDBCTest::SetUp();
        // Both are process-wide, so they are copied before the first change and put back in
        // TearDown.
        savedConfig_ = Configuration;
        savedSettings_ = Settings;
        LoadStations(kStations);
        // The view's size is in place before Look, so the projection it resets belongs to this
        // target.
        DrawTargetSize = {800, 600};
        MapViewport = {0, 0, 800, 600, 0, 1};
        ViewportAspect = 800.0f / 600.0f;
        InitIconSourceRect();
        Look(163.5);
        Configuration.radarSites.Alpha = 1;
        Settings.ndbcHideDeadBuoys = true;
        render::MapInteractionMode = render::mimInteract;
        render::RolloverText.clear();
        // The flag in CursorAt still says the cursor is on the target; the position alone keeps it
        // off the markers.
        CursorAt(-10000, -10000);
    }
    void TearDown() override {
        render::MapInteractionMode = render::mimExplore;
        render::RolloverText.clear();
        // -1 means no station; an index left here would point into a table the next test loads
        // anew.
        render::HoveredBuoyIndex = -1;
        Configuration = savedConfig_;
        Settings = savedSettings_;
        TNDBCTest::TearDown();
    }
    // The larger zPos, the fainter the markers: 163.5 shows them in full, 163.9 not at all.
    // Positions taken from Screen before a call are stale after it.
    static void Look(double zPos) {
        testsupport::LookStraightDownAt(-77, 34, zPos);
        InitCamera(MapCamera);
        ResetProjectionOnResize(MapCamera);
        RebuildCamera(MapCamera);
    }
    static glm::vec3 Screen(int station) {
        glm::vec3 g, s;
        LatLonToGlobe(g, NDBCStations[size_t(station)].X, NDBCStations[size_t(station)].Y);
        ProjectToScreen(MapCamera, s, g);
        return s;
    }
    // The cursor holds whole pixels, so a position can shift by up to half a pixel.
    static void CursorAt(float x, float y) {
        CursorScreenPos.X = static_cast<int32_t>(std::lround(x));
        CursorScreenPos.Y = static_cast<int32_t>(std::lround(y));
        CursorScreenPos.OnDrawTarget = true;
    }
    // Besides filling the batch, the call sets NDBCMarkerFade and HoveredBuoyIndex and adds to
    // RolloverText, so some tests call Build and drop the batch.
    TDirect3DSprite Build() {
        TDirect3DSprite batch;
        marine::BuildNDBCMarkers(batch, nullptr);
        return batch;
    }
    // Alpha is the top byte and the colour the lower three: 0xFF8A8AFF gives alpha 255 and colour
    // 0x8A8AFF.
    static uint32_t Alpha(const TSpriteVertex &v) { return v.Color >> 24; }
    static uint32_t Rgb(const TSpriteVertex &v) { return v.Color & 0xFFFFFFu; }
    // The highlighted marker is told by its place in the texture, 32 pixels to the right, and not
    // by its colour.
    static bool Highlighted(const TSpriteVertex &v) { return v.TexOriginXY == PackSpritePair(32, 0); }

    TZRK4ConfigurationSettings savedConfig_;
    TZRK4Settings savedSettings_;
};

TEST_F(NDBCMarkers, TheMarkersFadeOutWithTheZoom) {
    TDirect3DSprite near = Build();
    ASSERT_EQ(near.SpriteCount, 3);
    EXPECT_EQ(Alpha(near.spriteVertices[0]), 255u);
    EXPECT_EQ(Rgb(near.spriteVertices[0]), 0x8A8AFFu);
    EXPECT_EQ(near.spriteVertices[0].SizeXY, PackSpritePair(30, 32));
    EXPECT_FLOAT_EQ(NDBCMarkerFade, 1.0f);

    Look(163.7);
    TDirect3DSprite mid = Build();
    ASSERT_EQ(mid.SpriteCount, 3);
    EXPECT_NEAR(NDBCMarkerFade, 0.677, 0.002);
    // The vertex holds the fade in 8 bits: 0.677 of 255 is 172.6, and either 172 or 173 lies
    // within the tolerance.
    EXPECT_NEAR(Alpha(mid.spriteVertices[0]) / 255.0, 0.677, 0.005);

    Look(163.9);
    // At a fade of zero the sprites are left out of the batch, not added with alpha 0.
    EXPECT_EQ(Build().SpriteCount, 0);
    EXPECT_EQ(NDBCMarkerFade, 0.0f);
    EXPECT_EQ(render::HoveredBuoyIndex, -1);
}

TEST_F(NDBCMarkers, TheFirstStationUnderTheCursorIsHighlightedWithItsRolloverInTheInteractMode) {
    const glm::vec3 a = Screen(1), b = Screen(2);
    ASSERT_LT(std::fabs(a.x - b.x), 9.0f); // both hit boxes hold the cursor
    // The midpoint is some 2.5 pixels from either station, so both qualify and the lower index,
    // 41025, has to win.
    CursorAt((a.x + b.x) / 2, a.y);
    // Text already there must survive: the station's lines are appended below a separator.
    render::RolloverText = "Earlier text";
    TDirect3DSprite batch = Build();
    ASSERT_EQ(batch.SpriteCount, 3);
    EXPECT_FALSE(Highlighted(batch.spriteVertices[0]));
    EXPECT_TRUE(Highlighted(batch.spriteVertices[1]));
    EXPECT_EQ(Rgb(batch.spriteVertices[1]), 0x6C6CFFu);
    EXPECT_FALSE(Highlighted(batch.spriteVertices[2]));
    EXPECT_EQ(render::HoveredBuoyIndex, 1);
    EXPECT_EQ(render::RolloverText,
              "Earlier text\r\n------------------------\r\nNDBC Station 41025\r\nUnknown\r\nClick for data");

    // A station with a known type, alone under the cursor.
    const glm::vec3 c = Screen(0);
    // 8 pixels off on both axes still hits and 10 pixels off on one axis misses, which puts the
    // edge of the hit box between them.
    CursorAt(c.x + 8, c.y - 8);
    // Build appends, so without this the text of 41025 would still stand in front.
    render::RolloverText.clear();
    Build();
    EXPECT_EQ(render::HoveredBuoyIndex, 0);
    EXPECT_EQ(render::RolloverText, "NDBC Station 41004\r\n6-meter NOMAD buoy\r\nClick for data");
    CursorAt(c.x + 10, c.y);
    render::RolloverText.clear();
    Build();
    EXPECT_EQ(render::HoveredBuoyIndex, -1);
    EXPECT_EQ(render::RolloverText, "");
}

TEST_F(NDBCMarkers, TheExploreModeHighlightsWithoutRolloverOrHoveredStation) {
    render::MapInteractionMode = render::mimExplore;
    const glm::vec3 c = Screen(0);
    CursorAt(c.x, c.y);
    TDirect3DSprite batch = Build();
    // The highlight follows the cursor in either mode; the text and the hovered index need the
    // interact mode.
    EXPECT_TRUE(Highlighted(batch.spriteVertices[0]));
    EXPECT_EQ(render::HoveredBuoyIndex, -1);
    EXPECT_EQ(render::RolloverText, "");
}

TEST_F(NDBCMarkers, HiddenStationsAreLeftOutWhileTheSettingHidesThem) {
    // The flag alone does not remove a marker: the setting has to be on as well, as the second
    // count shows.
    NDBCStations[1].hidden = true;
    EXPECT_EQ(Build().SpriteCount, 2);
    Settings.ndbcHideDeadBuoys = false;
    EXPECT_EQ(Build().SpriteCount, 3);
    // The sites' alpha of the configuration scales the markers.
    Configuration.radarSites.Alpha = 0.5f;
    // Half of 255 is 127.5, rounded up to 128; the zoom fade is 1 here and takes nothing off.
    EXPECT_EQ(Alpha(Build().spriteVertices[0]), 128u);
}

// ---- drawn off-screen

class NDBCMarkerDraw : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        savedConfig_ = Configuration;
        savedSettings_ = Settings;
        marine::ResetNDBCStations();
        const std::string index = (Root() / "NDBC.dat").string();
        dx11test::WriteFile(index, kStations);
        marine::LoadNDBCStationsFrom(index);
        // The test works on a copy of the art under its own root and leaves the source tree as it
        // is.
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "Art", Root() / "Art", fs::copy_options::recursive);
    }
    void TearDown() override {
        // Sprite resources go before the environment's teardown, in the reverse order of their
        // making.
        FreeSpriteResources();
        marine::ResetNDBCStations();
        render::MapInteractionMode = render::mimExplore;
        render::RolloverText.clear();
        Configuration = savedConfig_;
        Settings = savedSettings_;
        DX11Env::TearDown();
    }
    // The three stations drawn on a 320 x 240 target with the cursor on 41004: each marker is a ring
    // round its station (the highlighted one wider), the station point itself left free for the plot
    // drawn there.
    void ExpectMarkersOnTheStations() {
        // The window, the back buffer and DrawTargetSize must agree, because projected positions
        // are used below as pixel indices into the back buffer.
        surface_->SetClientSize(320, 240);
        ResizeBackBuffer(320, 240);
        DrawTargetSize = {320, 240};
        // Made in every call, since the second call of the last test runs on a new device.
        CreateSpriteShaders();
        testsupport::LookStraightDownAt(-77, 34, 163.5);
        InitCamera(MapCamera);
        ResetProjectionOnResize(MapCamera);
        RebuildCamera(MapCamera);
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
        Configuration.radarSites.Alpha = 1;
        Settings.ndbcHideDeadBuoys = false; // no hider thread here
        glm::vec3 g, s;
        LatLonToGlobe(g, NDBCStations[0].X, NDBCStations[0].Y);
        ProjectToScreen(MapCamera, s, g);
        CursorScreenPos.X = static_cast<int32_t>(std::lround(s.x));
        CursorScreenPos.Y = static_cast<int32_t>(std::lround(s.y));
        CursorScreenPos.OnDrawTarget = true;
        dx11test::DrawWithTheDeviceAtOneAddress(RenderNDBCStations);

        uint32_t w = 0, h = 0;
        const auto px = ReadBackBuffer(w, h);
        // The colours are those of the vertex tests: 0x6C6CFF is 108, 108, 255 and 0x8A8AFF is
        // 138, 138, 255. They lie 30 apart, so a tolerance of 20 does not take one for the other.
        EXPECT_TRUE(Near(At(px, w, 0, 10), TRGBA{108, 108, 255, 255}, 20));
        EXPECT_TRUE(Near(At(px, w, 1, 8), TRGBA{138, 138, 255, 255}, 20));
        EXPECT_TRUE(Near(At(px, w, 0), TRGBA{0, 0, 0, 255}, 2));
        EXPECT_TRUE(Near(At(px, w, 1), TRGBA{0, 0, 0, 255}, 2));
        // A corner far from the stations must keep the clear colour.
        EXPECT_TRUE(Near(Pixel(px, w, 2, 2), TRGBA{0, 0, 0, 255}, 2));
    }
    // The pixel dx to the right of a station's projected point.
    TRGBA At(const std::vector<uint8_t> &px, uint32_t w, int station, int dx = 0) {
        // The offset is added after rounding, so it counts whole pixels. The point must lie inside
        // the target, as the result is cast to unsigned.
        glm::vec3 g, s;
        LatLonToGlobe(g, NDBCStations[size_t(station)].X, NDBCStations[size_t(station)].Y);
        ProjectToScreen(MapCamera, s, g);
        return Pixel(px, w, static_cast<uint32_t>(std::lround(s.x) + dx), static_cast<uint32_t>(std::lround(s.y)));
    }
    TZRK4ConfigurationSettings savedConfig_;
    TZRK4Settings savedSettings_;
};

TEST_F(NDBCMarkerDraw, TheMarkersLandOnTheProjectedStations) {
    if (!Init())
        return;
    ExpectMarkersOnTheStations();
    // Drawing with the hide setting off must not have started the hider.
    EXPECT_FALSE(NDBCHiderStarted);
}

// The display lost and the device made again, the new one where the released one was: the markers
// still show, their texture made again on the new device.
TEST_F(NDBCMarkerDraw, TheMarkersShowOnANewDeviceMadeWhereTheReleasedOneWas) {
    if (!Init())
        return;
    {
        // The inner block ends this trace, so a failure on the second device does not carry the
        // first one's label.
        SCOPED_TRACE("first device");
        ExpectMarkersOnTheStations();
    }
    ReleaseDirect3DDevice();
    if (!Init())
        return;
    SCOPED_TRACE("new device at the same address");
    ExpectMarkersOnTheStations();
}

} // namespace
