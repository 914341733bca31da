// Warning tracking objects: built from the real storm reports of 6 June 2021, placed at the map time
// (glide between reports, dead reckoning after the last), handed over to the renderer with the
// selection kept, and drawn as arrows off-screen.
#include "hazards/vector_display_tracking.h"

#include "core/basic_products.h"
#include "core/globals_geo.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "hazards/nws_loaders.h"
#include "hazards/vector_display.h"
#include "hazards/warning_ui_hooks.h"
#include "nws_test_support.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_sprite.h"
#include "support/reference_image.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

using core::EncodeDateTime;

// Runs the stored text through the loader's own two steps, parsing and then event building, with
// this one file as the only hour. Events that began in an earlier hour therefore lack their first
// product here. The visitor does nothing.
std::vector<TNWSPolygonWarning> FixtureWarnings(const std::string &file) {
    TNWSTextAdvisoryFile hour;
    hour.Tokens = nws::ParseWarningFileText(nwstest::ReadFixture("scwx/" + file));
    return nws::BuildWarningEvents({&hour}, [](const nws::TPushedProductVisitor &) {});
}

// The ASSERT sits in a void helper, so a lock that is not gained within the 2000 limit leaves
// Publish alone: the test is marked failed but runs on with the previous list. The new list is
// moved in while the lock is held.
void Publish(std::vector<TNWSPolygonWarning> warnings) {
    ASSERT_TRUE(nws::AcquirePolygonWarnings(2000));
    PolygonWarnings = std::move(warnings);
    nws::ReleasePolygonWarnings();
}

// Builds into a set of the caller's own instead of one of the renderer's pair. New is cleared
// afterwards because nothing in that pair is waiting to be adopted.
TSevereWarningTrackingAndImpactDataObjects Built(const std::string &file) {
    Publish(FixtureWarnings(file));
    TSevereWarningTrackingAndImpactDataObjects set;
    BuildWarningTrackingObjects(set);
    hazards::WarningTrackingObjectSets.New = false;
    return set;
}

// Throws instead of using ASSERT, which cannot be used in a function that returns a value. The
// reference points into the set passed in, so that set must outlive it. An identifier ends in the
// report's time: "MAKLIX300" with a 22:51 report becomes "MAKLIX3002251".
const TSevereWarningTrackingAndImpactData &Id(const TSevereWarningTrackingAndImpactDataObjects &set,
                                              const std::string &id) {
    const auto o = std::find_if(set.begin(), set.end(), [&](const auto &x) { return x.IDString == id; });
    if (o == set.end())
        throw std::runtime_error("no tracking object " + id);
    return *o;
}

// Longitude comes first, in degrees with west negative, the reverse of the latitude-first order in
// the report text.
glm::vec3 Globe(float lon, float lat) {
    glm::vec3 g;
    LatLonToGlobe(g, lon, lat);
    return g;
}

// The inverse of Globe: x is the longitude, y the latitude, and the third component is dropped.
glm::vec2 LonLatOf(const glm::vec3 &globe) {
    glm::vec3 ll;
    SphereToLonLat(ll, globe.x, globe.y, globe.z);
    return {ll.x, ll.y};
}

class WarningTracking : public ::testing::Test {
protected:
    // The tests share global state, so each starts from an empty pair, no selection (-1), all
    // three warning types switched on and a zeroed counter.
    void SetUp() override {
        hazards::WarningTrackingObjectSets.Reset();
        hazards::WarningTrackSelectedIndex = -1;
        Settings.severeWarningsShowTracking = true;
        ProductsStatus.TOROn = ProductsStatus.SMOn = ProductsStatus.SVROn = true;
        cleared = 0;
        hazards::WarningUIHooks.ClearManualStormTrack = [] { ++cleared; };
        // Beyond the arrows' distance: adoption runs, nothing is drawn.
        CurrentCameraPoint.ZPos = hazards::TrackingFarDistance;
    }
    // Dropping the hooks matters as much as emptying the sets: a test may install a lambda that
    // refers to its own local variables, and those are gone once its body has ended.
    void TearDown() override {
        hazards::WarningTrackingObjectSets.Reset();
        hazards::WarningTrackSelectedIndex = -1;
        hazards::WarningUIHooks = {};
        Publish({});
    }
    // Static so that the hook's lambda can count without capturing the fixture; SetUp zeroes it
    // for each test.
    static inline std::atomic<int> cleared{0};
};

// A report's object ends where the next report's begins, and it carries that report's direction
// and points as its glide target. The marine warning has a single report: 65535 marks the missing
// next direction, the next points stay empty, and the object lasts until 16:45.
TEST_F(WarningTracking, ReportsBecomeObjectsWithTheirPointsAndTimes) {
    const auto set = Built("warnings_20210606_15.txt");
    const auto &tor = Id(set, "TOKLIX321501");
    EXPECT_EQ(tor.tEnd, Id(set, "TOKLIX321517").tStart);
    EXPECT_EQ(tor.trackingDir, 188);
    EXPECT_EQ(tor.trackingDirNext, 188);
    EXPECT_FALSE(tor.trackingLine);
    EXPECT_FLOAT_EQ(tor.trackingPt.x, -89.63f);
    EXPECT_FLOAT_EQ(tor.trackingPt.y, 29.33f);
    ASSERT_EQ(tor.trackingVerticesNext.size(), 1u);
    const auto &marine = Id(set, "MAKLIX2851513");
    EXPECT_EQ(marine.trackingDirNext, 65535);
    EXPECT_TRUE(marine.trackingVerticesNext.empty());
    EXPECT_EQ(marine.tEnd, EncodeDateTime(2021, 6, 6, 16, 45));
}

// The tornado warning glides between its reports; the marine warning carries on from its one report.
TEST_F(WarningTracking, ObjectsStandWhereTheMapTimePutsThem) {
    const auto set = Built("warnings_20210606_15.txt");
    glm::vec3 g;
    float a = 0;
    // 15:09 is 8 of the 16 minutes between the 15:01 and 15:17 reports, so the arrow belongs
    // halfway between their two globe points.
    ASSERT_TRUE(hazards::WarningTrackPlacement(Id(set, "TOKLIX321501"), EncodeDateTime(2021, 6, 6, 15, 9), g, a));
    const glm::vec3 mid = (Globe(-89.63f, 29.33f) + Globe(-89.62f, 29.39f)) * 0.5f;
    EXPECT_NEAR(glm::length(g - mid), 0, 1e-4);
    EXPECT_FLOAT_EQ(a, 188);
    const auto &marine = Id(set, "MAKLIX2851513");
    // 16:13 is one hour after the only report. At 22 knots that gives 22 * 1.852 = 40.74 km. The
    // reported 200 degrees is where the storm comes from, so the movement is toward 20 while the
    // arrow's angle stays 200.
    ASSERT_TRUE(hazards::WarningTrackPlacement(marine, EncodeDateTime(2021, 6, 6, 16, 13), g, a));
    const glm::vec2 at = LonLatOf(g);
    const T2DFloatPointSingle from{-90.95f, 28.56f}, to{at.x, at.y};
    EXPECT_NEAR(SphericalDistance(from, to, 6378.1f), 40.74f, 0.05f);
    EXPECT_NEAR(GreatCircleBearing(from.X, from.Y, to.X, to.Y), 20.0f, 0.1f);
    EXPECT_FLOAT_EQ(a, 200);
    // Outside a report's validity nothing stands.
    const struct {
        const char *id;
        TDateTime t;
    } outside[] = {{"MAKLIX2851513", EncodeDateTime(2021, 6, 6, 15, 12)},
                   {"MAKLIX2851513", EncodeDateTime(2021, 6, 6, 16, 46)},
                   {"TOKLIX321501", EncodeDateTime(2021, 6, 6, 15, 18)}};
    // The times are one minute before the marine report, one minute after its end, and one minute
    // after the 15:17 report has taken over from the 15:01 one.
    for (const auto &c : outside)
        EXPECT_FALSE(hazards::WarningTrackPlacement(Id(set, c.id), c.t, g, a)) << c.id;
}

// From 100 to 351 the direct difference is 251, so the short way is -109 and half of it gives
// 45.5. A next direction of 65535 means there is none, and 200 stays as it is. Adding 720 before
// fmod makes equal angles compare equal: -5 and 355 both become 355.
TEST(WarningTrackMath, DirectionsTurnTheShortWay) {
    const struct {
        float g, e, h, a;
    } cases[] = {{350, 10, 0.5f, 0},    {350, 10, 0.25f, -5},    {10, 350, 0.5f, 0},
                 {100, 120, 0.5f, 110}, {100, 351, 0.5f, 45.5f}, {200, 65535, 0.7f, 200}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(std::fmod(hazards::BlendTrackDirection(c.g, c.e, c.h) + 720, 360), std::fmod(c.a + 720, 360))
            << c.g << " " << c.e;
}

// The factor is 0 at the far distance and beyond, rises linearly as the camera comes closer, and
// reaches 1 after the full size span. Halfway through the span it is 0.5, and it does not grow
// past 1.
TEST(WarningTrackMath, ArrowsFadeInCloserThanTheirDistance) {
    const struct {
        double distance;
        float z;
    } cases[] = {{hazards::TrackingFarDistance, 0},
                 {hazards::TrackingFarDistance + 1, 0},
                 {hazards::TrackingFarDistance - hazards::TrackingFullSizeSpan / 2, 0.5f},
                 {hazards::TrackingFarDistance - hazards::TrackingFullSizeSpan, 1},
                 {163.0, 1}};
    for (const auto &c : cases)
        EXPECT_NEAR(hazards::TrackingZoomFactor(c.distance), c.z, 1e-5) << c.distance;
}

// Squall lines: three points put the arrow on the middle one, two on their midpoint. KMOB's marine
// warning 141 is built from the file; KLIX's 300 continues a warning issued before the file's hour, so
// its two-point report is read from its line.
TEST_F(WarningTracking, LinesOfPointsAndTheirReferencePoint) {
    auto set = Built("warnings_20210606_22-59.txt");
    const auto &three = Id(set, "MAKMOB1412258");
    ASSERT_EQ(three.trackingVertices.size(), 3u);
    EXPECT_TRUE(three.trackingLine);
    // With three points the reference is the middle one as reported, not an average of the three.
    EXPECT_EQ(three.trackingPt, three.trackingVertices[1]);
    EXPECT_EQ(three.SVertices, three.trackingVertices);
    TNWSWarningTrackingInfo report;
    // Each pair of numbers is latitude then longitude in hundredths of a degree, with west
    // positive: 2887 8971 is read as 28.87, -89.71. The expected midpoint is therefore 28.595,
    // -90.0.
    ASSERT_TRUE(
        nws::ReadTrackingInfo("2251Z 034DEG 12KT 2887 8971 2832 9029", EncodeDateTime(2021, 6, 6, 22, 51), report));
    AddWarningTrackingObject(report, nullptr, swtSpecialMarineWarning, "MAKLIX300", EncodeDateTime(2021, 6, 6, 23, 15),
                             set);
    const auto &two = Id(set, "MAKLIX3002251");
    ASSERT_EQ(two.trackingVertices.size(), 2u);
    EXPECT_TRUE(two.trackingLine);
    EXPECT_FLOAT_EQ(two.trackingPt.x, (-89.71f - 90.29f) / 2);
    EXPECT_FLOAT_EQ(two.trackingPt.y, (28.87f + 28.32f) / 2);
}

// A reload keeps the selected arrow by its identifier, or clears the manual track made from it.
TEST_F(WarningTracking, SelectionFollowsItsIdentifierThroughAReload) {
    auto &pair = hazards::WarningTrackingObjectSets;
    Publish(FixtureWarnings("warnings_20210606_15.txt"));
    // The reference is taken before the hooks are installed, yet it sees them, because it refers
    // to the shared hook table and not to a copy.
    const nws::TObjectSetHandOver &hooks = nws::LoaderLayerHooks().Tracking;
    hazards::InstallWarningTracking();
    // A build goes into the set that is not being drawn: 1 - DrawnSet() turns 0 into 1 and 1 into
    // 0. The next RenderWarningTracking call adopts it.
    hooks.Build(1 - hooks.DrawnSet());
    RenderWarningTracking();
    ASSERT_NE(pair.Rendered.load(), nullptr);
    const auto &first = *pair.Rendered.load();
    const auto index = std::find_if(first.begin(), first.end(), [](auto &o) { return o.IDString == "TOKLIX321517"; });
    // The selection is stored as an index into the adopted set, so it is only good for that set.
    // Each adoption has to look the identifier up again.
    hazards::WarningTrackSelectedIndex = static_cast<int32_t>(index - first.begin());
    // The same reports with one more warning in front: the selection moves with its object.
    auto warnings = FixtureWarnings("warnings_20210606_15.txt");
    warnings.insert(warnings.begin(), warnings.back());
    // The copied warning needs another event number, or its objects would carry the same
    // identifiers as the originals and the lookup would be ambiguous.
    warnings.front().ETN = 999;
    Publish(warnings);
    hooks.Build(1 - hooks.DrawnSet());
    RenderWarningTracking();
    const auto &second = *pair.Rendered.load();
    ASSERT_GE(hazards::WarningTrackSelectedIndex.load(), 0);
    EXPECT_EQ(second[size_t(hazards::WarningTrackSelectedIndex.load())].IDString, "TOKLIX321517");
    // The identifier was found again, so the manual track must be left alone.
    EXPECT_EQ(cleared, 0);
    // Gone after the next reload: the manual storm track is cleared.
    Publish(FixtureWarnings("warnings_20210606_22-59.txt"));
    hooks.Build(1 - hooks.DrawnSet());
    RenderWarningTracking();
    // TOKLIX321517 is not among the later file's objects, so the index falls back to -1 and the
    // hook runs exactly once.
    EXPECT_EQ(hazards::WarningTrackSelectedIndex.load(), -1);
    EXPECT_EQ(cleared, 1);
}

// Tracking switched off while a build waits: the frame still takes it, so the warnings loader's next
// build runs instead of waiting for an adoption that never comes.
TEST_F(WarningTracking, SwitchedOffAWaitingBuildIsTakenAndTheWarningsBuildAgain) {
    hazards::InstallHazardLayers();
    hazards::InstallWarningTracking();
    hazards::WarningObjectPair.Reset();
    Publish(FixtureWarnings("warnings_20210606_15.txt"));
    const nws::TLoaderLayerHooks &layers = nws::LoaderLayerHooks();
    layers.Tracking.Build(1 - layers.Tracking.DrawnSet());
    ASSERT_TRUE(layers.Tracking.Ready());
    // The switch is turned off only after the build is waiting. The frame must still take that
    // build, which clears Ready, and leave both sets empty.
    Settings.severeWarningsShowTracking = false;
    RenderWarningTracking();
    EXPECT_FALSE(layers.Tracking.Ready());
    EXPECT_TRUE(layers.Tracking.BothSetsEmpty());
    TNWSWarningsLoaderThread loader;
    // An empty list of hours is enough, since the test asks only whether a build happens, not what
    // is in it. The source is global, so it is set back to null at the end.
    nws::WarningSources().hourlyFiles = [] { return std::vector<const TNWSTextAdvisoryFile *>{}; };
    loader.BuildWarnings();
    EXPECT_TRUE(WarningObjectsNew.load());
    nws::WarningSources().hourlyFiles = nullptr;
    hazards::WarningObjectPair.Reset();
}

// Builds on a loader thread against a renderer adopting every frame.
TEST_F(WarningTracking, BuildsAgainstADrawingRenderer) {
    Publish(FixtureWarnings("warnings_20210606_15.txt"));
    hazards::InstallWarningTracking();
    const nws::TObjectSetHandOver &hooks = nws::LoaderLayerHooks().Tracking;
    std::atomic<int> builds{0};
    // The loader holds off while a build is running or waiting, so it does not refill a set that
    // has not been adopted yet. It can therefore only advance as fast as the main thread's frames
    // take its builds.
    std::thread loader([&] {
        while (builds < 200) {
            if (hooks.Ready() || hooks.Building()) {
                std::this_thread::yield();
                continue;
            }
            hooks.Build(1 - hooks.DrawnSet());
            ++builds;
        }
    });
    MapTime = EncodeDateTime(2021, 6, 6, 15, 20);
    while (builds < 200)
        RenderWarningTracking();
    loader.join();
    // The loop can end as soon as the 200th build is counted, before any frame has taken it. This
    // last call, after the join, adopts it.
    RenderWarningTracking();
    ASSERT_NE(hazards::WarningTrackingObjectSets.Rendered.load(), nullptr);
    EXPECT_FALSE(hazards::WarningTrackingObjectSets.Rendered.load()->empty());
}

// Captions of a tilted camera hang on leader lines drawn by the radar display's stem.
TEST_F(WarningTracking, TiltedCaptionsDrawLeaderLines) {
    testsupport::UseFullHDViewport();
    testsupport::BuildMapCameraLookingStraightDownAt(-89.605f, 29.40f, hazards::CaptionNearDistance);
    CurrentCameraPoint.Tilt = 20;
    Settings.severeWarningsShowCaptions = true;
    Settings.severeWarningsShowTitleCaption = true;
    MapTime = EncodeDateTime(2021, 6, 6, 15, 10);
    TMapVectorObjects set(4);
    for (size_t i = 0; i < set.size(); ++i) {
        set[i].dFlag = swtTornadoAdvisory;
        set[i].tStart = MapTime - nws::kHour;
        set[i].tEnd = MapTime + nws::kHour;
        set[i].captionTextMapPoint = glm::vec3(-89.605f + 0.01f * float(i), 29.40f, 0);
    }
    std::vector<hazards::TStormTrackPathCall> calls;
    // The hook records the calls instead of drawing them, so the leader lines can be checked
    // without a graphics device.
    hazards::WarningUIHooks.DrawStormTrackPath = [&](hazards::TStormTrackPathCall &c) { calls.push_back(c); };
    render::Hooks.DrawLabelText = [](const std::string &, TDirect3DFont *, int32_t, float, float, float) {};
    DrawWarningObjectsOfType(swtTornadoAdvisory, set, true);
    // Removed before the first ASSERT, which would leave the test early and keep the stub
    // installed for later tests.
    render::Hooks.DrawLabelText = nullptr;
    ASSERT_EQ(calls.size(), 4u);
    // The height alternates between two values while the length steps through 60, 135 and 210 and
    // starts again, so neighbouring captions differ in both.
    const float heights[] = {-0.15f, -0.35f, -0.15f, -0.35f}, lengths[] = {60, 135, 210, 60};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_FLOAT_EQ(calls[i].halfWidth, 1.5f);
        EXPECT_FLOAT_EQ(calls[i].height, heights[i]);
        EXPECT_FLOAT_EQ(calls[i].maxLength, lengths[i]);
        EXPECT_FALSE(calls[i].projected);
        ASSERT_EQ(calls[i].points.size(), 1u);
        EXPECT_FLOAT_EQ(calls[i].points[0].x, set[i].captionTextMapPoint.x);
        EXPECT_NE(calls[i].buffer, nullptr);
    }
    // Looking straight down, the same captions need no leader lines. The recorded calls are
    // cleared first so that only the second pass counts.
    CurrentCameraPoint.Tilt = 0;
    calls.clear();
    DrawWarningObjectsOfType(swtTornadoAdvisory, set, true);
    EXPECT_TRUE(calls.empty());
}

// Off-screen: the arrows of both warnings at their places, drawn through the sprite batch.
class WarningTrackingDraw : public dx11test::DX11Env {
protected:
    // Texture and sprite resources are released before the base class takes the environment down.
    // This also runs after a skipped test, when nothing has been loaded.
    void TearDown() override {
        WarningTrackArrowTexture.Free();
        FreeSpriteResources();
        hazards::WarningTrackingObjectSets.Reset();
        Publish({});
        DX11Env::TearDown();
    }
};

TEST_F(WarningTrackingDraw, ArrowsStandAtTheirPoints) {
    if (!Init())
        GTEST_SKIP() << "no OpenGL 4.5 core context";
    CreateSpriteShaders();
    WarningTrackArrowTexture.LoadFromFile(std::string(VIZ4_SOURCE_DIR) + "/Art/WarningTrackArrow.png", false, -3);
    ASSERT_TRUE(WarningTrackArrowTexture.Ready());
    // Both viewports, the aspect ratio and the target size describe the same 64 by 48 image and
    // must agree, or the expected screen point would not match the drawn one.
    MapViewport = TMapViewport{0, 0, 64, 48, 0, 1};
    ScreenViewport = gpu::Viewport{0, 0, 64, 48, 0, 1};
    ViewportAspect = 64.0f / 48.0f;
    DrawTargetSize = {64, 48};
    Settings.severeWarningsShowTracking = true;
    ProductsStatus.TOROn = ProductsStatus.SMOn = true;
    Publish(FixtureWarnings("warnings_20210606_15.txt"));
    hazards::InstallWarningTracking();
    const nws::TObjectSetHandOver &hooks = nws::LoaderLayerHooks().Tracking;
    // One build serves both cases: the first frame adopts it, and after that only the map time and
    // the camera change.
    hooks.Build(1 - hooks.DrawnSet());
    const struct {
        TDateTime t;
        float lon, lat; // where the arrow stands
        const char *reference;
    } cases[] = {
        {EncodeDateTime(2021, 6, 6, 15, 9), -89.625f, 29.36f, "tests/hazards/warning_track_arrow_tor_reference.png"},
        {EncodeDateTime(2021, 6, 6, 16, 13), 0, 0, "tests/hazards/warning_track_arrow_marine_reference.png"},
    };
    // Taken by copy because a longitude of 0 marks a place still to be worked out, which is then
    // filled in. The tornado case lists its place directly, the midpoint of the two reports at
    // 15:09.
    for (auto c : cases) {
        if (c.lon == 0) {
            // An hour on from its 15:13 report at 22 knots toward 20 degrees.
            T2DFloatPointSingle at;
            GreatCircleDestination({-90.95f, 28.56f}, at, 22 * 1.852f, 20);
            c.lon = at.X;
            c.lat = at.Y;
        }
        // The camera a little off the arrow's place, so that it stands off the centre.
        testsupport::BuildMapCameraLookingStraightDownAt(c.lon + 0.004f, c.lat - 0.003f, hazards::CaptionNearDistance);
        MapTime = c.t;
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
        RenderWarningTracking();
        uint32_t w = 0, h = 0;
        const auto px = ReadBackBuffer(w, h);
        double sx = 0, sy = 0, n = 0;
        // Averages the positions of the pixels whose first byte is above 128 to find the arrow's
        // centre. Asking for more than 20 of them rules out an empty image and a division by zero.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (px[(y * w + x) * 4] > 128) {
                    sx += x;
                    sy += y;
                    ++n;
                }
        ASSERT_GT(n, 20) << c.reference;
        const glm::vec3 s = testsupport::ScreenPoint(c.lon, c.lat);
        EXPECT_NEAR(sx / n, s.x, 3) << c.reference;
        EXPECT_NEAR(sy / n, s.y, 3) << c.reference;
        // Dropping the 14 characters of "tests/hazards/" leaves the bare file name, and swapping
        // the 9 letters of "reference" gives, for example, warning_track_arrow_tor_actual.png.
        std::string actual = std::string(c.reference).substr(14);
        actual.replace(actual.find("reference"), 9, "actual");
        testsupport::ExpectMatchesReference(px.data(), w, h, c.reference, actual);
    }
}

} // namespace
