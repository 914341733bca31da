// Hazard map-object sets without a display: the fade of an object by the frame clock, the two-set
// hand-over between the warnings loader and the renderer (first build, adoption, a build waiting for
// adoption, kept and new objects after a rebuild), the warning objects of a real warning stream, the
// per-type counts, and the caption texts.
#include "hazard_test_support.h"
#include "hazards/vector_display.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "nws_test_support.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_overlay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

namespace {

using hazardtest::Find;

TDateTime At(int hour, int minute, int second = 0) {
    return core::EncodeDateTime(2021, 6, 6, hour, minute, second);
}

// The warning events of one hourly warning file of the fixtures.
std::vector<TNWSPolygonWarning> FixtureEvents(const std::string &name) {
    static std::vector<std::unique_ptr<TNWSTextAdvisoryFile>> files;
    auto &file = files.emplace_back(std::make_unique<TNWSTextAdvisoryFile>());
    file->Tokens = nws::ParseWarningFileText(nwstest::ReadFixture("scwx/" + name));
    return nws::BuildWarningEvents({file.get()}, [](const nws::TPushedProductVisitor &) {});
}

// A hand-made warning of one state with a small triangle.
TNWSPolygonWarning OneStateWarning(const std::string &office, int16_t etn, TNWSSevereAdvisoryType type,
                                   std::vector<TWordPoint> vertices) {
    TNWSPolygonWarning w;
    w.cccc = office;
    w.ETN = etn;
    w.wtype = type;
    w.polyStates.emplace_back().vertices = std::move(vertices);
    return w;
}

// Every global the sets, the builders and the captions read, at known values, put back afterwards.
class HazardObjects : public ::testing::Test {
protected:
    std::string folder = ::testing::TempDir() + "hazard_objects_" + std::to_string(::getpid()) + "_" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::string savedDataFolder = DataFolder;
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    nws::TWarningSources savedSources = nws::WarningSources();
    nws::TLoaderLayerHooks savedHooks = nws::LoaderLayerHooks();

    void SetUp() override {
        std::filesystem::create_directories(folder);
        DataFolder = folder;
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        core::ReadConfigurationFrom(empty, Configuration);
        for (TShared<bool> *on :
             {&ProductsStatus.TOROn, &ProductsStatus.SVROn, &ProductsStatus.FFOn, &ProductsStatus.SMOn,
              &ProductsStatus.SQOn, &ProductsStatus.SWSOn, &ProductsStatus.EWWOn, &ProductsStatus.SVRWatchesOn})
            *on = true;
        render::Hooks = render::THooks{};
        hazards::WarningObjectPair.Reset();
        hazards::WatchObjectPair.Reset();
        WarningTypeActiveCounts.Counted = false;
        FrameTick = 50000;
        MapTime = At(15, 10);
        ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
        PolygonWarnings.clear();
        nws::ReleasePolygonWarnings();
        hazards::InstallHazardLayers();
    }

    void TearDown() override {
        hazards::WarningObjectPair.Reset();
        hazards::WatchObjectPair.Reset();
        nws::LoaderLayerHooks() = savedHooks;
        nws::WarningSources() = savedSources;
        ProductsStatus = savedStatus;
        DataFolder = savedDataFolder;
        render::Hooks = render::THooks{};
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // One loader build of the warning objects from the events of a fixture file, through the hand-over
    // hooks the warnings loader uses.
    void LoaderBuild(const std::vector<TNWSPolygonWarning> &events) {
        ASSERT_TRUE(nws::AcquirePolygonWarnings(1000));
        PolygonWarnings = events;
        nws::ReleasePolygonWarnings();
        const nws::TObjectSetHandOver &h = nws::LoaderLayerHooks().Warnings;
        ASSERT_FALSE(h.Building());
        ASSERT_FALSE(h.Ready());
        h.Build(h.DrawnSet() == 0 ? 1 : 0);
    }
};

// ---------------------------------------------------------------------------------------------
// Fades

TEST_F(HazardObjects, NewObjectFadesInAndEndedObjectFadesOut) {
    TMapVectorObject o;
    o.VecObj.RenderTime = 1; // as a builder leaves a new object
    struct TStep {
        uint32_t tick;
        bool visible;
        std::optional<float> factor;
    };
    const TStep steps[] = {
        {1000, false, std::nullopt}, // not valid yet
        {2000, true, 0.0f},          // first visible frame
        {2100, true, 0.25f},          {2200, true, 0.5f},    {2400, true, 1.0f},
        {9000, true, 1.0f},           {10000, false, 1.0f}, // ended: the fade-out starts at full strength
        {10100, false, 0.75f},        {10300, false, 0.25f}, {10400, false, std::nullopt}, // 400 ms on: hidden
        {11000, false, std::nullopt}, {12000, true, 0.0f},                                 // valid again: fades in anew
        {12200, true, 0.5f},
    };
    for (const TStep &s : steps) {
        const std::optional<float> f = hazards::FadeStep(o, s.visible, s.tick, true);
        ASSERT_EQ(f.has_value(), s.factor.has_value()) << "tick " << s.tick;
        if (f) {
            EXPECT_FLOAT_EQ(*f, *s.factor) << "tick " << s.tick;
        }
    }
}

TEST_F(HazardObjects, WithoutFadingObjectsAppearAndVanishAtOnce) {
    TMapVectorObject o;
    o.VecObj.RenderTime = 1;
    EXPECT_EQ(hazards::FadeStep(o, true, 2000, false), std::optional<float>(1.0f));
    EXPECT_EQ(hazards::FadeStep(o, false, 2001, false), std::nullopt);
    EXPECT_EQ(hazards::FadeStep(o, true, 2002, false), std::optional<float>(1.0f));
    // An object caught in a fade-out when fading is switched off is not drawn either.
    o.VecObj.RenderTime = 2000;
    EXPECT_EQ(hazards::FadeStep(o, true, 3000, true), std::optional<float>(1.0f)) << "shown for a second";
    EXPECT_EQ(hazards::FadeStep(o, false, 3010, true), std::optional<float>(1.0f)) << "fade-out starts";
    EXPECT_EQ(o.delT, 3010u);
    EXPECT_EQ(hazards::FadeStep(o, false, 3100, false), std::nullopt);
    EXPECT_EQ(o.delT, 0u);
    EXPECT_EQ(o.VecObj.RenderTime, 1u);
}

// ---------------------------------------------------------------------------------------------
// Hand-over and builders

TEST_F(HazardObjects, WarningObjectsOfARealStream) {
    LoaderBuild(FixtureEvents("warnings_20210606_15.txt"));
    // Nothing rendered yet: the first build goes into the first set.
    ASSERT_TRUE(WarningObjectsNew.load());
    EXPECT_EQ(RenderedWarningObjects.load(), nullptr);
    ASSERT_FALSE(WarningObjectSets[0].empty());
    EXPECT_TRUE(WarningObjectSets[1].empty());
    EXPECT_FALSE(WarningObjectsBuilding.load());

    const TMapVectorObjects &set = WarningObjectSets[0];
    // KLIX tornado warning 32: issued 15:01, continued 15:17 with the same polygon, cancelled 15:33.
    const TMapVectorObject *tor = Find(&set, "TOKLIX32_0");
    ASSERT_NE(tor, nullptr);
    EXPECT_EQ(tor->dFlag, swtTornadoAdvisory);
    EXPECT_EQ(nwstest::Iso(tor->tStart), "2021-06-06T15:01:00Z");
    EXPECT_EQ(nwstest::Iso(tor->tEnd), "2021-06-06T15:33:00Z");
    // First vertex 2925 8961: 29.25 N, 89.61 W; the ring spans 29.24..29.56 N, 89.47..89.74 W.
    EXPECT_NEAR(tor->captionTextMapPoint.x, -(89.47 + 89.74) / 2, 1e-4);
    EXPECT_NEAR(tor->captionTextMapPoint.y, (29.24 + 29.56) / 2, 1e-4);
    // The marine warnings of the same hour.
    for (const char *id : {"MAKLIX285_0", "MAKLIX286_0"}) {
        const TMapVectorObject *ma = Find(&set, id);
        ASSERT_NE(ma, nullptr) << id;
        EXPECT_EQ(ma->dFlag, swtSpecialMarineWarning);
    }
    // Default styles: tornado warnings filled and outlined, the others outlined only.
    ASSERT_NE(tor->VecObj.PSettingsObject, nullptr);
    EXPECT_EQ(tor->VecObj.PSettingsObject->Name, "TORWarningSettings");
    EXPECT_EQ(tor->VecObj.PSettingsObject->ShapeType, VectorShapeOutlinedPolygon);
    EXPECT_EQ(tor->VecObj.PSettingsObject->LineStyleName, "TORWarn");
    EXPECT_EQ(tor->VecObj.PSettingsObject->PolygonStyleName, "TORWarn");
    const TVectorObjectSettings *ma = Find(&set, "MAKLIX285_0")->VecObj.PSettingsObject;
    ASSERT_NE(ma, nullptr);
    EXPECT_EQ(ma->Name, "SMWarningSettings");
    EXPECT_EQ(ma->ShapeType, VectorShapeLines);
    EXPECT_EQ(ma->LineStyleName, "SMWarn");
    // Every new object waits to fade in.
    for (const TMapVectorObject &o : set) {
        EXPECT_EQ(o.VecObj.RenderTime, 1u) << o.dStr;
        EXPECT_EQ(o.delT, 0u);
        EXPECT_FALSE(o.fadeOutFlag);
    }
}

TEST_F(HazardObjects, AdoptionAndRebuildKeepVisibleObjectsAtFullStrength) {
    const std::vector<TNWSPolygonWarning> events = FixtureEvents("warnings_20210606_15.txt");
    // Map time 15:20: the tornado warning and the first marine warning are valid, the second marine
    // warning not yet.
    MapTime = At(15, 20);
    std::vector<TNWSPolygonWarning> early;
    for (const TNWSPolygonWarning &w : events)
        if (w.wtype == swtTornadoAdvisory)
            early.push_back(w);
    LoaderBuild(early);
    RenderPolygonWarnings(1); // adopts
    EXPECT_FALSE(WarningObjectsNew.load());
    ASSERT_EQ(RenderedWarningObjects.load(), &WarningObjectSets[0]);
    EXPECT_EQ(nws::LoaderLayerHooks().Warnings.DrawnSet(), 0);
    // The first draw starts the tornado warning's fade-in at this frame.
    const TMapVectorObject *tor = Find(RenderedWarningObjects.load(), "TOKLIX32_0");
    ASSERT_NE(tor, nullptr);
    EXPECT_EQ(tor->VecObj.RenderTime, 50000u);

    // A build while the previous one waits for adoption does nothing.
    FrameTick = 60000;
    LoaderBuild(events);
    EXPECT_TRUE(WarningObjectsNew.load());
    const size_t built = WarningObjectSets[1].size();
    nws::LoaderLayerHooks().Warnings.Build(1);
    EXPECT_EQ(WarningObjectSets[1].size(), built);

    // The rebuild: the visible tornado state is kept at full strength, the marine warning is new.
    EXPECT_EQ(VisibleWarningIds, std::vector<std::string>{"TOKLIX32_0"});
    const TMapVectorObject *kept = Find(&WarningObjectSets[1], "TOKLIX32_0");
    const TMapVectorObject *fresh = Find(&WarningObjectSets[1], "MAKLIX285_0");
    ASSERT_TRUE(kept && fresh);
    EXPECT_EQ(kept->VecObj.RenderTime, 60000u - 1000u);
    EXPECT_EQ(fresh->VecObj.RenderTime, 1u);
    EXPECT_EQ(Find(&WarningObjectSets[1], "MAKLIX286_0")->VecObj.RenderTime, 1u);

    RenderPolygonWarnings(0);
    ASSERT_EQ(RenderedWarningObjects.load(), &WarningObjectSets[1]);
    EXPECT_TRUE(WarningObjectSets[0].empty()) << "the previous set is freed at adoption";
    TMapVectorObject keptNow = *Find(RenderedWarningObjects.load(), "TOKLIX32_0");
    TMapVectorObject freshNow = *Find(RenderedWarningObjects.load(), "MAKLIX285_0");
    // The adopting frame drew the kept warning at full strength and started the new one's fade-in.
    EXPECT_EQ(freshNow.VecObj.RenderTime, 60000u);
    EXPECT_EQ(hazards::FadeStep(keptNow, true, 60016, true), std::optional<float>(1.0f));
    EXPECT_EQ(hazards::FadeStep(freshNow, true, 60000 + 200, true), std::optional<float>(0.5f));
    // The loader's next build goes into the emptied first set.
    EXPECT_EQ(nws::LoaderLayerHooks().Warnings.DrawnSet(), 1);
}

// A playing loop moves the map time: the tornado warning drawn at the loop's frame of 15:20 is not drawn
// at all when the loop starts again at 14:46, before its issuance at 15:01 (a fade-out would draw it there
// at full strength first); at the newest data a warning that ends still fades out.
TEST_F(HazardObjects, LoopFramesDrawOnlyWhatWasValidAtTheirTime) {
    ASSERT_GT(Configuration.generalVectorFadeMode, 0);
    static bool live;
    live = true;
    render::Hooks.TimelineLiveMode = [] { return live; };
    LoaderBuild(FixtureEvents("warnings_20210606_15.txt"));
    MapTime = At(15, 20);
    RenderPolygonWarnings(1); // adopts; the tornado warning fades in from this frame
    TMapVectorObject *tor = nullptr;
    for (TMapVectorObject &o : *RenderedWarningObjects.load())
        if (o.dStr == "TOKLIX32_0")
            tor = &o;
    ASSERT_NE(tor, nullptr);
    const auto frame = [&](uint32_t tick, TDateTime mapTime) {
        FrameTick = tick;
        MapTime = mapTime;
        return DrawMapObjectFaded(*tor, IsWarningObjectVisible(*tor));
    };
    EXPECT_EQ(frame(51000, At(15, 20)), std::optional<float>(1.0f)) << "faded in";
    // The loop plays.
    live = false;
    EXPECT_EQ(frame(51100, At(14, 46)), std::nullopt) << "the loop's first frame, before the issuance";
    EXPECT_EQ(frame(51200, At(14, 50)), std::nullopt);
    EXPECT_EQ(frame(51300, At(15, 20)), std::optional<float>(1.0f)) << "its own frame, at once";
    EXPECT_EQ(frame(51400, At(15, 40)), std::nullopt) << "after its cancellation at 15:33";
    // At the newest data the warning's end fades it out.
    live = true;
    EXPECT_EQ(frame(52000, At(15, 20)), std::optional<float>(0.0f)) << "fades in again";
    EXPECT_EQ(frame(52400, At(15, 20)), std::optional<float>(1.0f));
    EXPECT_EQ(frame(52500, At(15, 40)), std::optional<float>(1.0f)) << "the fade-out starts";
    EXPECT_EQ(frame(52700, At(15, 40)), std::optional<float>(0.5f));
}

// The interact mode finds a warning anywhere inside its polygon, as a click there opens its box, far
// from every outline (by the cursor's longitude and latitude); where two overlap, the one drawn on
// top: New Orleans' tornado warning 32 over its marine warning 286 of 15:26, drawn before tornado
// warnings.
TEST_F(HazardObjects, TheCursorAnywhereInsideAWarningFindsTheTopmost) {
    LoaderBuild(FixtureEvents("warnings_20210606_15.txt"));
    RenderPolygonWarnings(1); // adopts
    ASSERT_EQ(RenderedWarningObjects.load(), &WarningObjectSets[0]);
    render::OverlayHooks.WarningUnderCursor = nullptr;
    hazards::InstallHazardLayers();
    CursorScreenPos.X = -20000;
    CursorScreenPos.Y = -20000;
    struct TCase {
        TDateTime time;
        bool tornadoesOn;
        glm::vec3 cursor;
        std::string warning;
    };
    const TCase cases[] = {
        {At(15, 30), true, {-89.58f, 29.34f, 0}, "TOKLIX32_0"},   // inside the tornado warning alone
        {At(15, 30), true, {-89.60f, 29.48f, 0}, "TOKLIX32_0"},   // inside both: the tornado warning on top
        {At(15, 30), false, {-89.60f, 29.48f, 0}, "MAKLIX286_0"}, // tornado warnings switched off
        {At(15, 20), true, {-89.54f, 29.54f, 0}, ""},             // the marine warning not yet issued
        {At(15, 30), true, {-89.54f, 29.54f, 0}, "MAKLIX286_0"},  // inside the marine warning alone
        {At(15, 30), true, {-89.44f, 29.34f, 0}, ""},             // east of both
        {At(15, 30), true, {-1.0f, -1.0f, -1.0f}, ""},            // the cursor off the globe
    };
    for (const TCase &c : cases) {
        MapTime = c.time;
        ProductsStatus.TOROn = c.tornadoesOn;
        {
            std::lock_guard lock(CameraLock);
            CursorLonLat = c.cursor;
        }
        EXPECT_EQ(core::AskHook(render::OverlayHooks.WarningUnderCursor, std::string(), 6.5f), c.warning)
            << c.cursor.x << " " << c.cursor.y << " " << c.tornadoesOn;
    }
}

TEST_F(HazardObjects, HiddenTypesAreNotKeptAndEmptyBuildsClearTheMap) {
    LoaderBuild(FixtureEvents("warnings_20210606_15.txt"));
    RenderPolygonWarnings(1);
    ProductsStatus.TOROn = false;
    LoaderBuild({});
    EXPECT_TRUE(VisibleWarningIds.empty());
    EXPECT_TRUE(WarningObjectsNew.load());
    RenderPolygonWarnings(1);
    ASSERT_NE(RenderedWarningObjects.load(), nullptr);
    EXPECT_TRUE(RenderedWarningObjects.load()->empty());
    EXPECT_TRUE(nws::LoaderLayerHooks().Warnings.BothSetsEmpty());
}

TEST_F(HazardObjects, GuamWarningsKeepEastLongitudes) {
    TNWSPolygonWarning w =
        OneStateWarning("PGUM", 14, swtFlashFloodAdvisory, {{14475, 1340}, {14490, 1340}, {14490, 1360}});
    TMapVectorObject guam;
    EXPECT_TRUE(hazards::MakeWarningObject(w, 0, guam));
    EXPECT_EQ(guam.dStr, "FFPGUM14_0");
    EXPECT_NEAR(guam.captionTextMapPoint.x, 144.825, 1e-4);
    w.cccc = "KJAN";
    TMapVectorObject jan;
    hazards::MakeWarningObject(w, 0, jan);
    EXPECT_NEAR(jan.captionTextMapPoint.x, -144.825, 1e-4);
    EXPECT_NEAR(jan.captionTextMapPoint.y, 13.5, 1e-4);
}

TEST_F(HazardObjects, LoaderBuildsWhileTheRendererAdopts) {
    // The warnings loader rebuilds from the fixture hour over and over on its own thread while the
    // rendering thread draws frames; every build it finished is adopted, none is lost or half seen.
    static std::unique_ptr<TNWSTextAdvisoryFile> file;
    file = std::make_unique<TNWSTextAdvisoryFile>();
    file->Tokens = nws::ParseWarningFileText(nwstest::ReadFixture("scwx/warnings_20210606_15.txt"));
    nws::WarningSources().hourlyFiles = [] { return std::vector<const TNWSTextAdvisoryFile *>{file.get()}; };
    nws::WarningSources().forEachPushed = [](const nws::TPushedProductVisitor &) {};
    Settings.severeWarningsShowTracking = false;
    MapTime = At(15, 30);
    std::atomic<bool> done{false};
    std::atomic<int> builds{0};
    std::thread loader([&] {
        TNWSWarningsLoaderThread warnings;
        while (builds < 200) {
            const bool ready = WarningObjectsNew.load();
            warnings.BuildWarnings();
            if (!ready && WarningObjectsNew.load())
                ++builds;
            std::this_thread::yield();
        }
        done = true;
    });
    uint32_t tick = 100000;
    while (!done) {
        FrameTick = tick += 16;
        for (int mode : {0, 1, 2})
            RenderPolygonWarnings(mode);
        const TMapVectorObjects *rendered = RenderedWarningObjects.load();
        if (rendered && rendered->size() != 4u)
            ADD_FAILURE() << "a rendered set of " << rendered->size() << " objects";
    }
    loader.join();
    RenderPolygonWarnings(1);
    EXPECT_FALSE(WarningObjectsNew.load());
    ASSERT_NE(RenderedWarningObjects.load(), nullptr);
    EXPECT_EQ(RenderedWarningObjects.load()->size(), 4u);
    EXPECT_TRUE(WarningObjectSets[0].empty() != WarningObjectSets[1].empty());
    // Drawn all along: every warning valid now is at full strength.
    for (TMapVectorObject o : *RenderedWarningObjects.load())
        EXPECT_EQ(hazards::FadeStep(o, true, tick + 16, true), std::optional<float>(1.0f)) << o.dStr;
    nws::WarningSources().hourlyFiles = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Counts

TEST_F(HazardObjects, ActiveWarningsCountedPerType) {
    LoaderBuild(FixtureEvents("warnings_20210606_15.txt"));
    struct TCase {
        TDateTime mapTime;
        uint32_t tor, smw, ffw;
    };
    // TOR 0032 15:01 until its cancellation at 15:33; MA 0285 15:14-16:45, MA 0286 15:26-16:30; the flash
    // flood warning of KJAN, issued in an earlier hour and extended at 15:25 until 17:00, from 15:25.
    const TCase cases[] = {{At(15, 5), 1, 0, 0}, {At(15, 30), 1, 2, 1}, {At(15, 40), 0, 2, 1}, {At(16, 40), 0, 1, 1}};
    uint32_t tick = 70000;
    for (const TCase &c : cases) {
        MapTime = c.mapTime;
        FrameTick = tick += 1000;
        RenderPolygonWarnings(1);
        EXPECT_EQ(WarningTypeActiveCounts.Counts[swtTornadoAdvisory].load(), c.tor) << nwstest::Iso(c.mapTime);
        EXPECT_EQ(WarningTypeActiveCounts.Counts[swtSpecialMarineWarning].load(), c.smw) << nwstest::Iso(c.mapTime);
        EXPECT_EQ(WarningTypeActiveCounts.Counts[swtFlashFloodAdvisory].load(), c.ffw) << nwstest::Iso(c.mapTime);
        EXPECT_EQ(WarningTypeActiveCounts.CountTick.load(), tick);
    }
    // Counted at most every 250 ms; hidden types are still counted.
    ProductsStatus.TOROn = false;
    MapTime = At(15, 5);
    FrameTick = tick + 250;
    RenderPolygonWarnings(1);
    EXPECT_EQ(WarningTypeActiveCounts.Counts[swtSpecialMarineWarning].load(), 1u);
    FrameTick = tick + 251;
    RenderPolygonWarnings(1);
    EXPECT_EQ(WarningTypeActiveCounts.Counts[swtSpecialMarineWarning].load(), 0u);
    EXPECT_EQ(WarningTypeActiveCounts.Counts[swtTornadoAdvisory].load(), 1u);
}

TEST_F(HazardObjects, ExtremeWindWarningsCountInTheSeventhCounter) {
    TNWSPolygonWarning w =
        OneStateWarning("KMOB", 1, swtExtremeWindWarning, {{8800, 3000}, {8790, 3000}, {8790, 3010}});
    TNWSPolygonWarningShape &shape = w.polyStates[0];
    shape.tStart = At(15, 0);
    shape.tEnd = At(16, 0);
    LoaderBuild({w});
    RenderPolygonWarnings(1);
    EXPECT_EQ(WarningTypeActiveCounts.Counts[6].load(), 1u);
    EXPECT_EQ(RenderedWarningObjects.load()->front().dStr, "EWKMOB1_0");
}

// ---------------------------------------------------------------------------------------------
// Captions

TEST_F(HazardObjects, ExpiryCaptions) {
    const TDateTime end = At(16, 0);
    struct TCase {
        TDateTime mapTime;
        const char *caption;
    };
    const TCase cases[] = {
        {At(15, 48), "Expires in 12mins\r\n"},          {At(15, 47, 45), "Expires in 12mins\r\n"}, // 12.25 minutes
        {At(15, 47, 15), "Expires in 13mins\r\n"},                                                 // 12.75
        {At(15, 57, 30), "Expires in 2mins\r\n"}, // 2.5: halves to even
        {At(15, 58, 30), "Expires in 2mins\r\n"}, // 1.5: halves to even
        {At(15, 58, 31), "Expires in 1 minute\r\n"},    {At(15, 58, 59), "Expires in 1 minute\r\n"},
        {At(15, 59, 0), "Expires in 60.0 seconds\r\n"}, {At(15, 59, 15), "Expires in 45.0 seconds\r\n"},
        {At(15, 59, 59), "Expires in 1.0 seconds\r\n"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(hazards::ExpiryCaption(c.mapTime, end, true), c.caption) << nwstest::Iso(c.mapTime);
    Configuration.labelIncTimestamp = 1; // the display zone is UTC
    Configuration.labelTimeZone = true;
    EXPECT_EQ(hazards::ExpiryCaption(At(15, 48), end, false), "Until 16:00 UTC\r\n");
}

TEST_F(HazardObjects, WarningCaptionParts) {
    TNWSPolygonWarning w =
        OneStateWarning("KPSR", 43, swtSevereThunderstormAdvisory, {{11200, 3300}, {11190, 3300}, {11190, 3310}});
    TNWSPolygonWarningShape &shape = w.polyStates[0];
    shape.windImpactStr = "70 MPH";
    shape.hailImpactStr = "1.00\"";
    shape.damageImpactStr = "CONSIDERABLE";
    shape.tEnd = At(1, 0);
    Settings.severeWarningsShowWindImpactCaption = true;
    Settings.severeWarningsShowHailImpactCaption = true;
    Settings.severeWarningsShowDamageImpactCaption = true;
    TMapVectorObject o;
    hazards::MakeWarningObject(w, 0, o);
    EXPECT_EQ(o.captionText, "70 MPH / 1.00\"\r\nCONSIDERABLE");
    Settings.severeWarningsShowHailImpactCaption = false;
    Settings.severeWarningsShowWindImpactCaption = false;
    EXPECT_EQ(hazards::ImpactCaption(shape), "CONSIDERABLE");
    shape.windImpactStr = "60 MPH W\" GUSTS";
    Settings.severeWarningsShowWindImpactCaption = true;
    Settings.severeWarningsShowDamageImpactCaption = false;
    EXPECT_EQ(hazards::ImpactCaption(shape), "60 MPH Win GUSTS");

    Settings.severeWarningsShowTitleCaption = true;
    Settings.severeWarningsTitleCaptionAbbreviated = false;
    Settings.severeWarningsShowExpirationCaption = true;
    Settings.severeWarningsExpirationCaptionCountdown = true;
    const TDateTime now = At(0, 48) + 1.0; // 12 minutes before the end on the next day
    o.tEnd = now + 12 * nws::kMinute;
    EXPECT_EQ(hazards::WarningCaption(o, now, true),
              "Severe Thunderstorm Warning\r\nExpires in 12mins\r\n70 MPH / 1.00\"\r\nCONSIDERABLE");
    Settings.severeWarningsTitleCaptionAbbreviated = true;
    Settings.severeWarningsShowExpirationCaption = false;
    EXPECT_EQ(hazards::WarningCaption(o, now, true), "SVR\r\n70 MPH / 1.00\"\r\nCONSIDERABLE");
}

// Phoenix's dust storm warning, Monterey's areal flood warning and Mobile's river flood warning are drawn,
// outlined in the NWS's colours for their hazards, while the warnings layer is on; captioned and found
// under the cursor by their own names. A warning of a phenomenon without a colour is not drawn.
TEST_F(HazardObjects, DustStormAndFloodWarningsAreDrawnInTheirColours) {
    static std::unique_ptr<TNWSTextAdvisoryFile> file = std::make_unique<TNWSTextAdvisoryFile>();
    file->Tokens = nws::ParseWarningFileText("\x01" + nwstest::ReadTestData("warnings/pyiem-DSW.txt") + "\x03\x01" +
                                             nwstest::ReadTestData("warnings/pyiem-FLWMTR_0.txt") + "\x03\x01" +
                                             nwstest::ReadTestData("warnings/pyiem-FLWMOB.txt") + "\x03");
    std::vector<TNWSPolygonWarning> events = nws::BuildWarningEvents({file.get()}, nullptr);
    ASSERT_EQ(events.size(), 3u);
    TNWSPolygonWarning gale =
        OneStateWarning("KLWX", 5, swtUnlistedPhenomenon, {{7700, 3800}, {7650, 3800}, {7650, 3850}});
    gale.phenomenon = "GL";
    gale.significance = "W";
    events.push_back(gale);
    LoaderBuild(events);
    RenderPolygonWarnings(1); // adopts
    const TMapVectorObjects &set = *RenderedWarningObjects.load();
    EXPECT_EQ(set.size(), 3u) << "the gale warning has no colour of its own";
    struct TExpected {
        const char *id, *settings, *style, *title, *code;
        uint8_t r, g, b;
    } expected[] = {{"DSKPSR1_0", "DSWarningSettings", "DSWarn", "Dust Storm Warning", "DSW", 255, 228, 196},
                    {"FAKMTR4_0", "FAWarningSettings", "FLWarn", "Flood Warning", "FLW", 0, 255, 0},
                    {"FLKMOB57_0", "FLWarningSettings", "FLWarn", "Flood Warning", "FLW", 0, 255, 0}};
    for (const TExpected &e : expected) {
        SCOPED_TRACE(e.id);
        const TMapVectorObject *o = Find(&set, e.id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->dFlag, hazards::OtherWarningFlag);
        ASSERT_NE(o->VecObj.PSettingsObject, nullptr);
        EXPECT_EQ(o->VecObj.PSettingsObject->Name, e.settings);
        EXPECT_EQ(o->VecObj.PSettingsObject->LineStyleName, e.style);
        ASSERT_EQ(o->area.size(), 1u);
        EXPECT_GE(o->area[0].size(), 4u);
        uint8_t r = 0, g = 0, b = 0;
        ASSERT_TRUE(hazards::DefaultHazardStyleColor(e.style, r, g, b));
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({e.r, e.g, e.b}));
        EXPECT_EQ(hazards::WarningObjectTitle(*o, false), e.title);
        EXPECT_EQ(hazards::WarningObjectTitle(*o, true), e.code);
    }

    // The dust storm warning at 18:00 UTC, 30 November 2016: shown while any warning type is on.
    const TMapVectorObject &dust = *Find(&set, "DSKPSR1_0");
    MapTime = core::EncodeDateTime(2016, 11, 30, 18, 0);
    EXPECT_TRUE(IsWarningObjectVisible(dust));
    for (TShared<bool> *on : {&ProductsStatus.TOROn, &ProductsStatus.SVROn, &ProductsStatus.FFOn, &ProductsStatus.SMOn,
                              &ProductsStatus.SQOn, &ProductsStatus.SWSOn})
        *on = false;
    EXPECT_TRUE(IsWarningObjectVisible(dust)) << "extreme wind warnings on";
    ProductsStatus.EWWOn = false;
    EXPECT_FALSE(IsWarningObjectVisible(dust)) << "every warning type off";
    ProductsStatus.EWWOn = true;
    // Inside its polygon (from 3276 11174: 32.76 N, 111.74 W), the cursor finds it.
    render::OverlayHooks.WarningUnderCursor = nullptr;
    hazards::InstallHazardLayers();
    glm::vec2 middle{0.0f};
    for (const glm::vec2 &p : dust.area.at(0))
        middle += p / static_cast<float>(dust.area[0].size());
    {
        std::lock_guard lock(CameraLock);
        CursorLonLat = glm::vec3(middle, 0.0f);
    }
    CursorScreenPos.X = -20000;
    CursorScreenPos.Y = -20000;
    EXPECT_EQ(core::AskHook(render::OverlayHooks.WarningUnderCursor, std::string(), 6.5f), "DSKPSR1_0");
    // Not one of the seven types' counts.
    WarningTypeActiveCounts.Counted = false;
    DrawWarningObjects(*RenderedWarningObjects.load(), false);
    for (size_t t = 0; t < NWSSevereAdvisoryTypeCount; ++t)
        EXPECT_EQ(WarningTypeActiveCounts.Counts[t].load(), 0u) << t;
}

TEST_F(HazardObjects, CaptionStrengthByCameraDistance) {
    EXPECT_EQ(hazards::CaptionStrength(163.7), 0.0f);
    EXPECT_EQ(hazards::CaptionStrength(163.406), 0.0f);
    EXPECT_NEAR(hazards::CaptionStrength(163.39), 0.5f, 1e-3);
    EXPECT_EQ(hazards::CaptionStrength(163.375), 1.0f);
    EXPECT_EQ(hazards::CaptionStrength(163.0), 1.0f);
}

} // namespace
