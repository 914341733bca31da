// Live beam predictions: the turning direction, the sweep extrapolated from its radials, the beam's
// position inside a prediction, the rebuild's cases on made-up volumes, and the KLOT real-time run
// followed chunk by chunk, where the predicted beam must meet the radials collected later.
#include "level2_load_test_support.h"

#include "radar/nexrad_rayfront.h"
#include "support/fake_clock.h"

#include "core/globals_time.h"

#include <cmath>

using namespace level2_load_test;
using namespace nexrad_engine;

namespace {

constexpr TDateTime kMs = 1.0 / core::MillisecondsPerDay;
constexpr TDateTime kSecond = 1.0 / core::SecondsPerDay;
const TDateTime kStart = core::EncodeDateTime(2021, 7, 29, 12, 38, 48); // the live volume's listed start

// A made-up volume: radials of one sweep with azimuth numbers 1..count, spaced evenly over spanMs,
// starting at startAzm and turning by step degrees; one product covering them.
struct TSweepSpec {
    TDateTime firstRay;
    int count;
    double spanMs;
    float startAzm;
    float step;
    bool halfDegree = true;
    float elev = 0.5f;
    uint8_t sails = 0;
    uint8_t elevNum = 1;
};

void AddSweep(TNEXRADLevel2Volume &v, const TSweepSpec &s) {
    const int first = static_cast<int>(v.messageGroups.size());
    for (int i = 0; i < s.count; ++i) {
        TNEXRADLevel2Record r;
        const TDateTime t = s.firstRay + (s.count > 1 ? std::round(i * s.spanMs / (s.count - 1)) : 0) * kMs;
        auto &h = r.dataHeader31;
        h.ray_date = static_cast<uint16_t>(std::floor(t) - 25569 + 1);
        h.ray_time = static_cast<uint32_t>(std::llround((t - std::floor(t)) * core::MillisecondsPerDay));
        h.azm_num = static_cast<uint16_t>(i + 1);
        h.azm = std::fmod(s.startAzm + s.step * static_cast<float>(i) + 360.0f, 360.0f);
        h.azm_res = s.halfDegree ? 1 : 2;
        h.elev_num = s.elevNum;
        v.messageGroups.push_back(std::move(r));
    }
    TNEXRADLevel2ProductInterpretation p;
    p.rayRange = {first, static_cast<int32_t>(v.messageGroups.size()) - 1};
    p.canonicalElev = s.elev;
    p.sType = "CS";
    p.SAILSFlag = s.sails;
    v.scannedProducts.push_back(p);
}

std::unique_ptr<TNEXRADLevel2Volume> EmptyVolume() {
    return std::make_unique<TNEXRADLevel2Volume>(std::nullopt, std::string());
}

bool Near(TDateTime a, TDateTime b) {
    return std::fabs(a - b) < 0.5 * kMs;
}

TEST(Rayfront, TurningDirectionUnwrapsAcrossNorth) {
    struct {
        float next, current;
        bool increasing;
    } cases[] = {{0.5f, 355, true}, {5, 10, false}, {355, 5, false}, {10.5f, 10, true}, {359, 2, false}};
    for (const auto &c : cases)
        EXPECT_EQ(IsAzimuthIncreasing(c.next, c.current), c.increasing) << c.next << " after " << c.current;
}

TEST(Rayfront, SweepInProgressIsExtrapolatedFromItsRadials) {
    const TDateTime t0 = kStart + 20 * kSecond;
    struct {
        TSweepSpec sweep;
        int last; // radial standing for now
        size_t entries;
        TDateTime start, end;
        bool increasing;
    } cases[] = {
        // 360 of 720 half-degree radials in 6 s: a 12 s sweep, then a 750 ms gap.
        {{t0, 360, 6000, 10, 0.5f}, 359, 2, t0, t0 + 12000 * kMs, true},
        // Turning the other way.
        {{t0, 360, 6000, 10, -0.5f}, 359, 2, t0, t0 + 12000 * kMs, false},
        // 90 of 360 whole-degree radials in 4.5 s: an 18 s sweep.
        {{t0, 90, 4500, 300, 1, false}, 89, 2, t0, t0 + 18000 * kMs, true},
        // A complete sweep: only the gap after its last radial.
        {{t0, 720, 12000, 10, 0.5f}, 719, 1, t0 + 12000 * kMs, t0 + 12750 * kMs, true},
    };
    for (const auto &c : cases) {
        auto v = EmptyVolume();
        AddSweep(*v, c.sweep);
        TNEXRADRayfrontBeamPredictions p;
        PredictRayfrontSweep(*v, size_t(c.last), 0, true, p);
        ASSERT_EQ(p.size(), c.entries);
        EXPECT_TRUE(Near(p[0].tStart, c.start));
        EXPECT_TRUE(Near(p[0].tEnd, c.end));
        EXPECT_FLOAT_EQ(p[0].tilt, 0.5f);
        if (c.entries == 2) {
            EXPECT_EQ(p[0].azmInc, c.increasing);
            EXPECT_EQ(p[0].sType, "CS");
            EXPECT_FLOAT_EQ(p[0].azmStart, c.sweep.startAzm);
            EXPECT_TRUE(Near(p[1].tStart, p[0].tEnd));
            EXPECT_TRUE(Near(p[1].tEnd, p[0].tEnd + 750 * kMs));
            EXPECT_EQ(p[1].sType, "");
        } else {
            EXPECT_EQ(p[0].sType, "");
        }
    }
}

TEST(Rayfront, BeamPositionInsideAPrediction) {
    testsupport::TFakeClock clock(kStart + 100 * kSecond);
    clock.Install();
    PublishNEXRADRayfrontPredictions({});
    ComputeRayfrontBeamPosition();
    EXPECT_EQ(NEXRADLiveBeamState.load(), 255);

    const TDateTime s = clock.UTC() - 1 * kSecond;
    struct {
        float azmStart;
        bool inc;
        float azimuth;
    } cases[] = {{350, true, 26}, {10, false, 334}, {100, true, 136}};
    for (const auto &c : cases) {
        PublishNEXRADRayfrontPredictions({{s, s + 10 * kSecond, c.azmStart, 1.3f, c.inc, 2, "CD"}});
        ComputeRayfrontBeamPosition();
        const PNEXRADLiveBeam beam = NEXRADLiveBeam();
        EXPECT_EQ(beam->state, 0);
        EXPECT_NEAR(beam->progress, 0.1f, 1e-4);
        EXPECT_NEAR(beam->azimuth, c.azimuth, 0.01) << c.azmStart;
        EXPECT_NEAR(NEXRADLiveBeamAzimuth.load(), c.azimuth, 0.01);
        EXPECT_FLOAT_EQ(beam->tilt, 1.3f);
        EXPECT_EQ(beam->scanType, "CD");
    }
    PublishNEXRADRayfrontPredictions({});
}

// The rebuild on made-up live volumes: the listing, the live slot and the clock are the test's.
class RayfrontRebuild : public ::testing::Test {
protected:
    void SetUp() override {
        ResetHooks();
        Settings.nexradL2DataSource = 3;
        clock_.Install();
    }
    void TearDown() override {
        FreeEngine();
        std::lock_guard lock(NEXRADLevel2IndexLock);
        NEXRADLevel2AWSIndex.clear();
        PublishNEXRADRayfrontPredictions({});
        PublishNEXRADLiveBeam({});
    }
    // Listed volumes starting `interval` seconds apart, the newest at kStart.
    static void List(int count, double interval) {
        std::lock_guard lock(NEXRADLevel2IndexLock);
        NEXRADLevel2AWSIndex.clear();
        for (int i = count - 1; i >= 0; --i) {
            auto e = std::make_shared<TNEXRADFileIndex>();
            e->AWS = 1;
            e->time = kStart - i * interval * kSecond;
            e->fullname = "KLOT_20210729_" + std::to_string(123848 - i); // only the newest must match
            e->name = e->fullname;
            NEXRADLevel2AWSIndex.push_back(e);
        }
    }
    static void SetLive(std::unique_ptr<TNEXRADLevel2Volume> volume) {
        auto f =
            std::make_shared<TNEXRADLevel2VolumeFactory>(true, true, "/nowhere/KLOT_20210729_123848", nullptr, true);
        f->InternalVolume = std::move(volume);
        auto slot = std::make_shared<TNEXRADVolumeSlot>();
        slot->Set(f);
        std::lock_guard lock(NEXRADLevel2VolumesLock);
        NEXRADLevel2Volumes = {slot};
        NEXRADLevel2LiveVolume = slot;
    }

    // A live half-degree sweep 1 s after the start, 100 radials in after 1.65 s.
    static void SetLiveSweepInProgress() {
        auto v = EmptyVolume();
        AddSweep(*v, {kStart + 1 * kSecond, 100, 1650, 10, 0.5f});
        SetLive(std::move(v));
    }

    testsupport::TFakeClock clock_{kStart};
};

TEST_F(RayfrontRebuild, FewerThanTwoListedVolumesMakeNoPrediction) {
    SetLiveSweepInProgress();
    List(1, 300);
    clock_.SetUTC(kStart + 3 * kSecond);
    UpdateRayfrontBeamPredictions();
    EXPECT_TRUE(NEXRADRayfrontPredictions()->empty());
    ComputeRayfrontBeamPosition();
    EXPECT_EQ(NEXRADLiveBeamState.load(), 255);

    List(2, 300); // the same volume with a listed predecessor is predicted
    UpdateRayfrontBeamPredictions();
    EXPECT_EQ(NEXRADRayfrontPredictions()->size(), 2u);
    ComputeRayfrontBeamPosition();
    EXPECT_EQ(NEXRADLiveBeamState.load(), 0);
}

TEST_F(RayfrontRebuild, FinishedCutIsFollowedByTheNextCutOfThePatternUnlessSAILSRuns) {
    for (uint8_t sails : {0, 1}) {
        SCOPED_TRACE(int(sails));
        auto v = EmptyVolume();
        v->vcp = 212;
        const TDateTime first = kStart + 1 * kSecond;
        AddSweep(*v, {first, 720, 17000, 10, 0.5f, true, 0.5f, sails});
        SetLive(std::move(v));
        List(2, 300);
        const TDateTime last = first + 17000 * kMs;
        clock_.SetUTC(last + 5 * kSecond); // after the gap that follows the finished cut
        UpdateRayfrontBeamPredictions();
        const PNEXRADRayfrontBeamPredictions p = NEXRADRayfrontPredictions();
        if (sails) {
            EXPECT_TRUE(p->empty());
            continue;
        }
        // Next cut of 212: 0.5° SZCD of 21.3 s, started 0.7 s after its predecessor's end.
        ASSERT_EQ(p->size(), 2u);
        EXPECT_FLOAT_EQ((*p)[0].tilt, 0.5f);
        EXPECT_EQ((*p)[0].sType, "SZCD");
        EXPECT_TRUE(Near((*p)[0].tEnd, last + 22750 * kMs));
        EXPECT_TRUE(Near((*p)[0].tStart, last + 1450 * kMs));
        EXPECT_TRUE(Near((*p)[1].tStart, (*p)[0].tEnd));
        EXPECT_EQ((*p)[1].sType, "");
    }
}

TEST_F(RayfrontRebuild, StaleLiveVolumeIsPredictedForTheSameMomentAndMovedForward) {
    auto v = EmptyVolume();
    const TDateTime first = kStart + 1 * kSecond;
    AddSweep(*v, {first, 300, 7000, 10, 0.5f});
    SetLive(std::move(v));
    List(2, 300);
    // Two intervals and 5 s after the start: the sweep seen 5 s after the start, two intervals on.
    clock_.SetUTC(kStart + 605 * kSecond);
    UpdateRayfrontBeamPredictions();
    const PNEXRADRayfrontBeamPredictions p = NEXRADRayfrontPredictions();
    ASSERT_EQ(p->size(), 2u);
    const TDateTime shift = 600 * kSecond;
    EXPECT_TRUE(Near((*p)[0].tStart, first + shift));
    EXPECT_TRUE(Near((*p)[0].tEnd, first + shift + std::round(720.0 / 300 * 7000) * kMs));
    ComputeRayfrontBeamPosition();
    EXPECT_EQ(NEXRADLiveBeamState.load(), 0);
    EXPECT_NEAR(NEXRADLiveBeamAzimuth.load(), 10 + 4.0 / 16.8 * 360, 0.5);
}

TEST_F(RayfrontRebuild, LiveVolumeWithoutRadialsMakesNoPredictionFromThePreviousVolume) {
    SetLive(EmptyVolume());
    auto prev =
        std::make_shared<TNEXRADLevel2VolumeFactory>(false, true, "/nowhere/KLOT_20210729_123348", nullptr, true);
    prev->InternalVolume = EmptyVolume();
    AddSweep(*prev->InternalVolume, {kStart - 299 * kSecond, 300, 7000, 10, 0.5f});
    auto slot = std::make_shared<TNEXRADVolumeSlot>();
    slot->Set(prev);
    {
        std::lock_guard lock(NEXRADLevel2VolumesLock);
        NEXRADLevel2PreviousVolume = slot;
    }
    List(2, 300);
    clock_.SetUTC(kStart + 3 * kSecond);
    UpdateRayfrontBeamPredictions();
    EXPECT_TRUE(NEXRADRayfrontPredictions()->empty());
}

TEST_F(RayfrontRebuild, OneRebuildAtATimeAndEachPublishedWhole) {
    SetLiveSweepInProgress();
    List(2, 300);
    clock_.SetUTC(kStart + 3 * kSecond);
    NEXRADRayfrontPredictionsBusy = true; // a rebuild runs elsewhere: this caller does nothing
    UpdateRayfrontBeamPredictions();
    EXPECT_TRUE(NEXRADRayfrontPredictions()->empty());
    NEXRADRayfrontPredictionsBusy = false;

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop)
            if (NEXRADRayfrontPredictions()->size() == 1)
                ++torn;
    });
    std::vector<std::thread> builders;
    for (int t = 0; t < 4; ++t)
        builders.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                UpdateRayfrontBeamPredictions();
        });
    for (auto &b : builders)
        b.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_FALSE(NEXRADRayfrontPredictionsBusy.load());
    EXPECT_EQ(NEXRADRayfrontPredictions()->size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// The KLOT real-time run, chunk by chunk

double AngleBetween(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

size_t RadialCount(const TNEXRADLevel2FactoryRef &f) {
    std::shared_lock lock(f->VolumeLock);
    return f->InternalVolume ? f->InternalVolume->messageGroups.size() : 0;
}

class RayfrontRealRun : public EngineTest {};

TEST_F(RayfrontRealRun, PredictedBeamMeetsTheRadialsCollectedLater) {
    // The whole run as one volume: where the antenna really pointed at each instant.
    const fs::path whole = fs::temp_directory_path() / ("viz4_rayfront_" + std::to_string(::getpid()));
    {
        std::ofstream out(whole, std::ios::binary);
        for (const TChunk &c : ChunkRun())
            out << c.body;
    }
    uint8_t status = 0;
    TNEXRADLevel2VolumeFactory reference(true, true, whole.string(), &status, false);
    fs::remove(whole);
    ASSERT_TRUE(reference.InternalVolume);
    const auto &truth = reference.InternalVolume->messageGroups;
    const auto &cuts = reference.InternalVolume->scannedProducts;
    ASSERT_GT(truth.size(), 5000u);

    // A two-entry listing: the previous volume six minutes before the live one.
    service_.SetArchives({"KLOT"}, {{"20210729_123248", "nexrad-l2/KDMX20250101_225441_V06"}});
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
    service_.Publish(1);
    ApplyNEXRADRadarState();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Level2State(), 3);

    size_t before = RadialCount(FactoryOf(LiveSlot())), checked = 0, published = 1;
    for (size_t n = 3; n < service_.LiveChunkCount(); n += 3) {
        service_.Publish(n);
        StartNEXRADLiveDownloadThread();
        ASSERT_TRUE(WaitIdle());
        const size_t loaded = RadialCount(FactoryOf(LiveSlot()));
        const size_t chunk = (loaded - before) / (n - published); // radials per chunk
        before = loaded;
        published = n;
        // The last chunk loaded and the one after it hold radials of one cut; the instant is in the
        // middle of the one after.
        const size_t from = loaded - chunk, target = loaded + chunk / 2, to = loaded + chunk;
        bool oneCut = chunk > 0 && to < truth.size();
        for (size_t i = from + 1; oneCut && i < to; ++i)
            oneCut = truth[i].dataHeader31.elev_num == truth[from].dataHeader31.elev_num &&
                     truth[i].dataHeader31.azm_num > truth[i - 1].dataHeader31.azm_num;
        if (!oneCut)
            continue;
        SCOPED_TRACE(n);
        const auto cut = std::find_if(cuts.begin(), cuts.end(), [&](const auto &p) {
            return int64_t(target) >= p.rayRange.X && int64_t(target) <= p.rayRange.Y;
        });
        ASSERT_NE(cut, cuts.end());
        testsupport::TFakeClock clock(TNEXRADLevel2Record::GetRayDateTimeFromHeader(truth[target].dataHeader31));
        clock.Install();
        UpdateRayfrontBeamPredictions();
        ComputeRayfrontBeamPosition();
        const PNEXRADLiveBeam beam = NEXRADLiveBeam();
        ASSERT_EQ(beam->state, 0);
        EXPECT_FLOAT_EQ(beam->tilt, cut->canonicalElev);
        EXPECT_LT(AngleBetween(beam->azimuth, truth[target].dataHeader31.azm), 5.0)
            << "predicted " << beam->azimuth << ", collected " << truth[target].dataHeader31.azm;
        ++checked;
    }
    EXPECT_GE(checked, 5u);
}

} // namespace
