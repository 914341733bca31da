// Which sweeps a frame draws and how it blends them: the loop path along the timeline in each
// transition mode, the live path with the older sweep under a growing one, with a fake frame clock
// and timeline. Sweeps are small hand-made textures; what the shaders were given is recorded.
#include "core/basic_products.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "radar/nexrad_engine.h"
#include "radar_display/nexrad_render.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"

#include <deque>
#include <memory>

namespace {

// TDateTime counts days, so a second is 1/86400 of one. The tables below are written in seconds
// and scaled by this before the renderer sees them.
constexpr TDateTime kSecond = 1.0 / 86400.0;
constexpr TDateTime kT0 = 45000.5; // a day in 2023, noon

// Both times may lie anywhere relative to kT0; {300, 320} is a scan of 20 seconds that starts five
// minutes after it.
struct TSweepTimes {
    double start, end; // seconds after kT0
};

// A volume slot holding a factory whose sweeps are ready for upload.
PNEXRADLevel2VolumeFactory MakeVolume(uint8_t *status, std::initializer_list<TSweepTimes> sweeps, int &serial) {
    auto factory = std::make_shared<TNEXRADLevel2VolumeFactory>(false, true, "", status, true);
    for (const TSweepTimes &t : sweeps) {
        TNEXRADRadarSweep &s = factory->Sweeps.emplace_back();
        // The serial is passed by reference and runs on across volumes, so no two sweeps of a test
        // share a checksum.
        s.productChecksum = "sweep " + std::to_string(++serial);
        s.startTime = kT0 + t.start * kSecond;
        s.endTime = kT0 + t.end * kSecond;
        // A range of 4 by an azimuth of 8 at one byte each gives the 32 bytes below; change these
        // numbers together. Each sweep is filled with a single value, 40 plus its serial, so 41
        // for the first one made.
        s.sweepRange = 4;
        s.sweepAzimuth = 8;
        s.sweepDataType = NEXRADSweepFormatR8;
        s.sweepData.assign(32, uint8_t(40 + serial));
        s.sweepDataSize = 32;
        s.rangeScale = 1;
        s.sweepProgressPRE = 1;
        s.sweepAzmCorrelationRangePRE = {0.25, 359.75};
        s.sweepTimeLockFlag = true;
        s.sweepDataReady = true;
    }
    // SweepCount is kept apart from the list itself: a test can lower it below Sweeps.size() to
    // see the list shortened by a frame.
    factory->SweepCount = uint8_t(factory->Sweeps.size());
    factory->LoadSweepsFlag = true;
    auto slot = std::make_shared<TNEXRADVolumeSlot>();
    slot->Set(factory);
    return slot;
}

// Replaces the clock, the timeline and the volume list of the renderer by members of the fixture,
// and records each sweep drawn. A test changes now_, T_ or volumes_ and renders a frame; nothing
// depends on real time.
class SweepChoice : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        // An ini file without keys keeps stored settings of the machine out of the expected
        // numbers.
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        Settings.nexrad3DTilt = false;
        ProductsStatus.nexradL2Product = 0;
        dx11::Hooks.LoadNEXRADShaders = LoadNEXRADShaders;
        // Start from no hooks at all, so that one left by another test cannot answer here.
        radar_display::Hooks = {};
        radar_display::Hooks.FrameClock = [this] { return now_; };
        radar_display::Hooks.TimelineTime = [this] { return T_; };
        radar_display::Hooks.SweepDrawn = [this](const radar_display::TSweepDrawRecord &r) { drawn_.push_back(r); };
        control_ = std::make_unique<TNEXRADRenderControl>();
        control_->SystemStatus = 3;
        // 204 of 255 is the 0.8 that the tests expect as the alpha of a plain draw.
        control_->RadialDataAlpha = 204;
        // The callbacks read volumes_ at each call, so a test may add, replace or clear volumes
        // between two frames without telling the control.
        control_->GetVolumeCount = [this] { return int(volumes_.size()); };
        control_->GetVolume = [this](int i) { return volumes_[size_t(i)]; };
    }
    void TearDown() override {
        // Taken down in reverse: the control, whose callbacks read volumes_, then the volumes with
        // their sweeps, then the display, and the device of the base class last. The hooks capture
        // this, so they must be gone before the fixture is.
        control_.reset();
        volumes_.clear();
        FinalizeNEXRADRadarDisplay();
        radar_display::Hooks = {};
        DX11Env::TearDown();
    }

    void AddVolume(std::initializer_list<TSweepTimes> sweeps) {
        volumes_.push_back(MakeVolume(&status_, sweeps, serial_));
    }
    // Expectations compare this address with the recorded one: it is the identity of the sweep
    // that counts, not its contents.
    TNEXRADRadarSweep *Sweep(size_t volume, size_t index) { return &volumes_[volume]->Get()->Sweeps[index]; }

    // One frame at timeline second t; returns what was drawn.
    std::vector<radar_display::TSweepDrawRecord> FrameAt(double t, uint8_t transition) {
        T_ = kT0 + t * kSecond;
        control_->ScanTransitionMode = transition;
        // The hook appends, so without this the draws of earlier frames would be counted again.
        drawn_.clear();
        RenderRadialData(*control_);
        return drawn_;
    }

    // Plays the loop once without transition: every sweep is drawn alone once, which takes in its
    // pending ranges and progress (a sweep not yet drawn does not count as complete for blending).
    void PlayLoopOnce() {
        // One second after its start a sweep is inside its own scan, where transition 2 draws it
        // alone: a sweep starting at 300 is drawn at 301. Call this after adding volumes and
        // before expecting a blend.
        control_->ReprepareAllArchiveVolumesFlag = true;
        for (const auto &v : volumes_)
            for (const TNEXRADRadarSweep &s : v->Get()->Sweeps)
                FrameAt((s.startTime - kT0) / kSecond + 1, 2);
    }

    uint8_t status_ = 1;
    int serial_ = 0;
    uint32_t now_ = 50000;
    TDateTime T_ = 0;
    std::vector<PNEXRADLevel2VolumeFactory> volumes_;
    std::unique_ptr<TNEXRADRenderControl> control_;
    std::vector<radar_display::TSweepDrawRecord> drawn_;
};

// A drawn sweep as (volume, sweep, mode) for the table.
struct TDraw {
    // In a blend mode 1 marks the older sweep and mode 2 the newer one, drawn in that order; mode
    // 0 is a sweep drawn by itself.
    int volume, sweep, mode;
    bool pairFlag = false;
    float fraction = -1; // fractionOverride, or the time fraction of a mode 2 draw when >= 0
};

} // namespace

// All cases run on one control, one after the other, so they also show that a frame does not carry
// over the choice of the frame before it.
TEST_F(SweepChoice, LoopPathDrawsBlendsAndSwitchesAlongTheTimeline) {
    if (!Init())
        return;
    // Four volumes of one sweep each: scans of 20 s, five minutes apart.
    AddVolume({{0, 20}});
    AddVolume({{300, 320}});
    AddVolume({{600, 620}});
    AddVolume({{900, 920}});
    PlayLoopOnce();

    struct Case {
        const char *what;
        double t;
        uint8_t transition;
        int volume; // of the sweep chosen
        std::vector<TDraw> draws;
    };
    // The blend fraction runs from the end of the older scan to the start of the newer. Between
    // volumes 0 and 1 that is 20 to 300, or 280 s, so t = 100 gives 80/280. It is not clamped: at
    // t = 310 the same pair gives 290/280, and the pair 1 and 2, counted from 320, gives -10/280.
    // Sweep over divides by the scan itself: t = 305 is 5 s into 20 s, hence 0.25.
    const Case cases[] = {
        {"switch: the scan ending next", 100, 2, 1, {{1, 0, 0}}},
        {"switch: inside a scan", 310, 2, 1, {{1, 0, 0}}},
        {"interpolate: in the gap, the pair by time", 100, 0, 1, {{0, 0, 1}, {1, 0, 2, false, 80.0f / 280}}},
        {"interpolate: the first sweep has none before it", 10, 0, 0, {{0, 0, 0}}},
        {"interpolate: inside a scan, the next volume the last, the pair",
         610,
         0,
         2,
         {{1, 0, 1, true}, {2, 0, 2, true, 290.0f / 280}}},
        {"interpolate: inside a scan with two volumes after it, the triple",
         310,
         0,
         1,
         {{0, 0, 1}, {1, 0, 2, false, 290.0f / 280}, {1, 0, 1}, {2, 0, 2, false, -10.0f / 280}}},
        {"sweep over: the older sweep, the newer revealed by scan time",
         305,
         1,
         1,
         {{0, 0, 0}, {1, 0, 0, false, 0.25f}}},
        {"sweep over: in the gap only the older sweep", 100, 1, 1, {{0, 0, 0}}},
        {"after the last scan nothing", 1000, 0, -1, {}},
        {"an hour or more before the next scan nothing", -3600, 2, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto drawn = FrameAt(c.t, c.transition);
        // The sizes must agree before the loop, which indexes the expected draws by the drawn
        // ones.
        ASSERT_EQ(drawn.size(), c.draws.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            const TDraw &want = c.draws[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(drawn[i].sweep, Sweep(size_t(want.volume), size_t(want.sweep)));
            EXPECT_EQ(drawn[i].mode, want.mode);
            EXPECT_EQ(drawn[i].pairFlag, want.pairFlag);
            EXPECT_FLOAT_EQ(drawn[i].alpha, 0.8f);
            // The fraction is reported in a different field for each kind of draw: timeFraction
            // for the newer half of a blend, fractionOverride for a sweep being revealed. An
            // override of -1 means none was set.
            if (want.mode == 2) {
                EXPECT_NEAR(drawn[i].timeFraction, want.fraction, 1e-4);
            } else if (want.fraction >= 0) {
                EXPECT_NEAR(drawn[i].fractionOverride, want.fraction, 1e-4);
            } else {
                EXPECT_EQ(drawn[i].fractionOverride, -1);
            }
            if (want.mode != 0) {
                EXPECT_EQ(drawn[i].shaderMode, 1) << "the Level II blend";
            }
        }
        // When nothing is drawn the chosen volume must go back to -1 rather than keep the index of
        // the previous case.
        EXPECT_EQ(control_->cVolumeIdx, c.volume);
    }

    // Scans closer than ten seconds blend by the newer scan's end.
    volumes_.clear();
    // The gap is 5 s here, so the fraction is taken over 20 to 45, the end of the newer scan: at t
    // = 22 it is 2/25 = 0.08, where the gap alone would give 2/5.
    AddVolume({{0, 20}});
    AddVolume({{25, 45}});
    // These sweeps are new, so they must be drawn once before they can take part in a blend.
    PlayLoopOnce();
    const auto close = FrameAt(22, 0);
    ASSERT_EQ(close.size(), 2u);
    EXPECT_NEAR(close[1].timeFraction, 2.0f / 25, 1e-4);

    // A single volume is no loop.
    volumes_.resize(1);
    EXPECT_TRUE(FrameAt(10, 2).empty());
}

TEST_F(SweepChoice, LivePathDrawsTheNewestSweepAndFadesTheOlderOneUnderARayfront) {
    if (!Init())
        return;
    Settings.nexradFadeOlderSweepLowerAlpha = 0.2f;
    Settings.nexradFadeOlderSweepUpperAlpha = 0.6f;
    // One volume with two sweeps: the live path works within the draw scan, while the loop path
    // needs at least two volumes and so draws nothing here. That tells the two apart.
    AddVolume({{0, 20}, {30, 50}});
    nexrad_engine::TLevel2RenderSlots &slots = control_->Slots();
    // The volume is handed over through NewDrawScan, not put into DrawScan directly; the first
    // frame has to move it.
    slots.Put(&nexrad_engine::TLevel2RenderSlots::NewDrawScan, volumes_[0]);

    struct Case {
        const char *what;
        bool rayfront;
        uint8_t latestMode;
        uint32_t clock; // frame clock ms within the second
        double t;
        std::vector<std::pair<int, float>> draws; // sweep of the draw scan, alpha
    };
    const float a = 0.8f;
    // With limits 0.2 and 0.6 the older sweep's alpha swings by 0.4. At 250 ms, halfway to the
    // peak at 500 ms, it has risen by just a quarter of that, so the pulse is not linear: 0.2 +
    // 0.1 = 0.3, times the data alpha 0.8 gives 0.24.
    const Case cases[] = {
        {"the newest sweep alone", false, 0, 0, 60, {{1, a}}},
        {"the timeline before the newest sweep: the loop path (one volume draws nothing)", false, 0, 0, 10, {}},
        {"rayfront: the older sweep underneath at full alpha", true, 0, 0, 60, {{0, a}, {1, a}}},
        {"rayfront pulsing: lowest at the second", true, 1, 0, 60, {{0, a * 0.2f}, {1, a}}},
        {"rayfront pulsing: a quarter up", true, 1, 250, 60, {{0, a * (0.2f + 0.4f * 0.25f)}, {1, a}}},
        {"rayfront pulsing: highest at the half second", true, 1, 500, 60, {{0, a * 0.6f}, {1, a}}},
        {"rayfront with the latest sweep only", true, 2, 0, 60, {{1, a}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        slots.RayfrontMode = c.rayfront;
        slots.CurrentPartialScan = c.rayfront;
        Settings.nexradLatestUpdateMode = c.latestMode;
        // 90000 is a whole number of seconds, so the clock of the case is exactly the phase within
        // the second.
        now_ = 90000 + c.clock;
        const auto drawn = FrameAt(c.t, 2);
        ASSERT_EQ(drawn.size(), c.draws.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].sweep, Sweep(0, size_t(c.draws[i].first))) << i;
            EXPECT_NEAR(drawn[i].alpha, c.draws[i].second, 1e-5) << i;
            EXPECT_EQ(drawn[i].mode, 0);
            // The flag belongs to the older sweep lying under the growing one. A sweep drawn alone
            // does not carry it, even in rayfront mode.
            EXPECT_EQ(drawn[i].underUpdate, c.rayfront && drawn.size() == 2 && i == 0);
        }
        EXPECT_EQ(control_->cVolumeIdx, -1);
    }
    // The hand-over slot was adopted.
    EXPECT_EQ(slots.Get(&nexrad_engine::TLevel2RenderSlots::DrawScan), volumes_[0]);
    // Adoption empties the slot as well as filling DrawScan.
    EXPECT_EQ(slots.Get(&nexrad_engine::TLevel2RenderSlots::NewDrawScan), nullptr);
}

// Smoothing is switched on and t = 100 lies in the gap between the scans, so both effects would
// appear if the product allowed them. Product 0 at the end proves it: the same frame then has two
// draws and is smoothed.
TEST_F(SweepChoice, VelocityIsNeverBlendedNorSmoothed) {
    if (!Init())
        return;
    AddVolume({{0, 20}});
    AddVolume({{300, 320}});
    PlayLoopOnce();
    control_->Smoothing = true;
    for (uint8_t product : {1, 6, 7}) {
        control_->L2Product = product;
        const auto drawn = FrameAt(100, 0);
        ASSERT_EQ(drawn.size(), 1u) << int(product);
        EXPECT_EQ(drawn[0].mode, 0);
        EXPECT_FALSE(radar_display::Frame.smoothing);
    }
    control_->L2Product = 0;
    EXPECT_EQ(FrameAt(100, 0).size(), 2u);
    EXPECT_TRUE(radar_display::Frame.smoothing);
}

TEST_F(SweepChoice, TypingDrawsThroughTheTypingVariantsOnlyWithAnAnalysisAtHand) {
    if (!Init())
        return;
    AddVolume({{0, 20}});
    AddVolume({{300, 320}});
    PlayLoopOnce();
    const uint8_t snow[4] = {0, 255, 0, 0};
    // One texture has an image of a single texel, the other is an object that was never given one.
    // The renderer must tell the second from a usable analysis although its pointer is not null.
    TDirect3DManagedTexture analysis, unmade;
    ASSERT_TRUE(analysis.Create2DSimple(1, 1, gpu::Format::R8G8B8A8_UNORM, snow, 4));
    TDirect3DManagedTexture *offered = nullptr;
    bool probe = false;
    int asked = 0;
    // These hooks refer to locals of the test, so no frame may be drawn through them once the body
    // has returned.
    radar_display::Hooks.ProbePass = [&] { return probe; };
    radar_display::Hooks.PrecipTypeAnalysis = [&](TDateTime t) {
        ++asked;
        // The analysis must be asked for at the exact timeline time, hence no tolerance.
        EXPECT_EQ(t, T_);
        return offered;
    };
    struct Case {
        const char *what;
        bool controlTyping;
        TDirect3DManagedTexture *analysis;
        bool probe;
        uint8_t transition;
        bool typing;
        gpu::Ref<gpu::PixelShader> *shader;
        bool asks;
    };
    // Transition 0 at t = 100 gives a pair and transition 2 a sweep alone, so both shader families
    // are covered. Without a usable analysis each falls back to its plain shader. With typing off,
    // or in the probe pass, the analysis must not even be asked for.
    const Case cases[] = {
        {"a pair with an analysis", true, &analysis, false, 0, true, &NEXRADL2InterpolationPTShader.PS, true},
        {"a sweep alone with an analysis", true, &analysis, false, 2, true, &NEXRADRadialPTShader.PS, true},
        {"no analysis loaded yet", true, nullptr, false, 0, false, &NEXRADL2InterpolationShader.PS, true},
        {"an analysis without its image", true, &unmade, false, 2, false, &NEXRADRadialShader.PS, true},
        {"typing off for the drawn product", false, &analysis, false, 0, false, &NEXRADL2InterpolationShader.PS, false},
        {"the probe pass", true, &analysis, true, 2, false, &NEXRADRadialShader.PS, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        control_->PrecipTyping = c.controlTyping;
        offered = c.analysis;
        probe = c.probe;
        const int before = asked;
        const auto drawn = FrameAt(100, c.transition);
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn.back().typing, c.typing);
        // The shader bound last stays current after the frame, so it belongs to the last draw; it
        // is known by the address of its global reference.
        EXPECT_EQ(CurrentPixelShader, c.shader);
        // Compared with the count before the frame and not with an exact number, since how often
        // one frame asks is left open.
        EXPECT_EQ(asked > before, c.asks);
    }
    // the typing palette was built for the radar
    EXPECT_TRUE(PrecipTypePaletteTextures[2].Ready());
    EXPECT_EQ(PrecipTypePaletteTextures[2].Height, 4);
    // The palette texture is global and not owned by the fixture, so it is freed here.
    PrecipTypePaletteTextures[2].Free();
}

TEST_F(SweepChoice, AFrameHoldsTheSweepListsItDrawsAndShortensThemAfterwards) {
    if (!Init())
        return;
    AddVolume({{0, 20}, {30, 50}, {60, 80}});
    TNEXRADLevel2VolumeFactory &f = *volumes_[0]->Get();
    f.SweepCount = 2; // the third sweep was dropped by a new selection
    control_->Slots().Put(&nexrad_engine::TLevel2RenderSlots::NewDrawScan, volumes_[0]);
    std::vector<bool> lockedWhileDrawing;
    // This replaces the recording hook of the fixture, so drawn_ stays empty in this test and the
    // lock states are collected instead.
    radar_display::Hooks.SweepDrawn = [&](const radar_display::TSweepDrawRecord &) {
        // a thread that frees the volume (which takes the list whole) would wait for the frame
        const bool free = f.SweepsLock.try_lock();
        if (free)
            f.SweepsLock.unlock();
        lockedWhileDrawing.push_back(!free);
    };
    T_ = kT0 + 100 * kSecond;
    RenderRadialData(*control_);
    // Sweep 1 is the newest within the count of 2, so there is one draw and one entry, with the
    // lock held.
    ASSERT_EQ(lockedWhileDrawing, std::vector<bool>{true});
    ASSERT_TRUE(f.SweepsLock.try_lock());
    f.SweepsLock.unlock();
    // The third sweep goes once the frame has ended, as the list is cut to SweepCount; the pending
    // load is done by then too.
    EXPECT_EQ(f.Sweeps.size(), 2u);
    EXPECT_FALSE(f.LoadSweepsFlag);
}

TEST_F(SweepChoice, NoActiveSiteDrawsNothing) {
    if (!Init())
        return;
    NEXRADActiveSite = -1;
    nexrad_engine::SetLevel2State(3);
    // This test uses the global control, not the one of the fixture. A status of 0 beforehand
    // makes a fill visible, since a filled control would no longer show it.
    NEXRADLevel2RenderControl.SystemStatus = 0;
    DrawNEXRADRadarData();
    EXPECT_TRUE(drawn_.empty());
    EXPECT_EQ(NEXRADLevel2RenderControl.SystemStatus, 0) << "the control is not filled";
    // The state is global, so it is set back for the tests that follow.
    nexrad_engine::SetLevel2State(0);
}

// Needs no device, as it merely reads the volume list. A gap is a null slot (index 1) or a volume
// without sweeps (index 3); the search gives the last one, and the end is the last index.
TEST_F(SweepChoice, StartVolumeFollowsTheLastGapInTheListAtMostEveryHundredMilliseconds) {
    AddVolume({{0, 20}});
    volumes_.push_back(nullptr);
    AddVolume({{300, 320}});
    AddVolume({});
    AddVolume({{900, 920}});
    AddVolume({{1200, 1220}});
    control_->ComputeStartVolumeIdx();
    EXPECT_EQ(control_->startVolumeIdx, 3) << "the newest volume without sweeps";
    EXPECT_EQ(control_->endVolumeIdx, 5);
    EXPECT_EQ(control_->startVolumeIdxTimestamp, now_);

    // Within 100 ms the last answer stands; after it the list is read again.
    volumes_[3] = volumes_[2];
    now_ += 100;
    control_->ComputeStartVolumeIdx();
    EXPECT_EQ(control_->startVolumeIdx, 3);
    now_ += 1;
    control_->ComputeStartVolumeIdx();
    EXPECT_EQ(control_->startVolumeIdx, 1) << "the empty slot";

    volumes_.clear();
    now_ += 200;
    control_->ComputeStartVolumeIdx();
    EXPECT_EQ(control_->startVolumeIdx, 0);
    // An empty list gives 0 and -1, so a loop from start to end runs no times.
    EXPECT_EQ(control_->endVolumeIdx, -1);
}
