// When the state control refreshes the live volume (per volume coverage pattern and display mode),
// the loader's request and repeat protocol, and the tilt list.
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"

#include "core/settings.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace nexrad_engine;

namespace {

TNEXRADLevel2ProductInterpretation Product(float elevation, uint8_t sails = 0) {
    TNEXRADLevel2ProductInterpretation p;
    p.canonicalElev = elevation;
    p.SAILSFlag = sails;
    return p;
}

// A factory with a volume of that pattern and those products, without any data.
TNEXRADLevel2FactoryRef MadeVolume(uint8_t vcp, std::vector<TNEXRADLevel2ProductInterpretation> products = {}) {
    auto f = std::make_shared<TNEXRADLevel2VolumeFactory>(true, true, "", nullptr, false);
    f->InternalVolume = std::make_unique<TNEXRADLevel2Volume>(std::nullopt, "");
    f->InternalVolume->vcp = vcp;
    f->InternalVolume->scannedProducts = std::move(products);
    return f;
}

class Level2Timing : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.Install();
        ResetHooks();
        NEXRADLevel2Volumes = {std::make_shared<TNEXRADVolumeSlot>(), std::make_shared<TNEXRADVolumeSlot>()};
        NEXRADLevel2PreviousVolume = NEXRADLevel2Volumes[0];
        NEXRADLevel2LiveVolume = NEXRADLevel2Volumes[1];
        ProductsStatus.nexradOn = true;
        ProductsStatus.nexradLevel2 = true;
        ProductsStatus.nexradL2Product = 0;
        Settings.nexradL2DataSource = 3;
    }
    void TearDown() override {
        FreeEngine();
        ResetHooks();
        ProductsStatus.nexradOn = false;
    }
    void SetTilts(std::vector<float> tilts, int8_t selected) {
        std::lock_guard lock(NEXRADLevel2TiltsLock);
        NEXRADLevel2Tilts = std::move(tilts);
        NEXRADTiltIndex = selected;
    }

    testsupport::TFakeClock clock_{45500.5};
};

struct DueCase {
    const char *name;
    uint8_t vcp;
    bool finished, rayfront, partial, composite, seeded, predictions;
    double limit; // seconds of age from which the refresh is due
};

TEST_F(Level2Timing, LiveRefreshIntervalsPerPattern) {
    const DueCase cases[] = {
        {"finished volume", 212, true, false, false, false, false, false, 5.5},
        {"growing volume", 212, false, false, false, false, false, false, 70},
        {"partial sweep VCP 212", 212, false, true, true, false, false, false, 2.5},
        {"partial sweep VCP 12", 12, false, true, true, false, false, false, 2.5},
        {"partial sweep VCP 21", 21, false, true, true, false, false, false, 3},
        {"partial sweep VCP 221", 221, false, true, true, false, false, false, 3},
        {"partial sweep VCP 31", 31, false, true, true, false, false, false, 5.5},
        {"partial sweep VCP 32", 32, false, true, true, false, false, false, 5.5},
        {"predicted sweep VCP 212", 212, false, true, false, false, false, true, 3.8},
        {"predicted sweep VCP 21", 21, false, true, false, false, false, true, 5.5},
        {"predicted sweep VCP 31", 31, false, true, false, false, false, true, 7.5},
        {"composite seeded VCP 12", 12, false, false, false, true, true, false, 7},
        {"composite seeded VCP 212", 212, false, false, false, true, true, false, 7},
        {"composite seeded VCP 21", 21, false, false, false, true, true, false, 14},
        {"composite seeded VCP 35", 35, false, false, false, true, true, false, 25},
        {"composite unseeded VCP 212", 212, false, false, false, true, false, false, 5},
        {"composite unseeded VCP 35", 35, false, false, false, true, false, false, 8},
    };
    for (const DueCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto live = MadeVolume(c.vcp);
        live->volumeFinished = c.finished;
        NEXRADLevel2LiveVolume->Set(live);
        Level2RenderSlots.RayfrontMode = c.rayfront;
        Level2RenderSlots.CurrentPartialScan = c.partial;
        NEXRADTiltmergeOn = c.composite;
        Hooks.TiltmergeSeeded = [&] { return c.seeded; };
        if (c.predictions) {
            // The newest sweep is older than its refresh window and the selected tilt is being scanned.
            SetTilts({0.5f, 1.5f}, 0);
            NEXRADLiveSweepTime = clock_.UTC() - 2000.0 / 86400;
            Hooks.BeamPredictionCount = [] { return 2; };
            Hooks.FirstBeamPrediction = [this](float &tilt, TDateTime &end) {
                tilt = 0.5f;
                end = clock_.UTC() + 1;
                return true;
            };
        } else {
            SetTilts({}, -1);
            NEXRADLiveSweepTime = 0;
            Hooks.BeamPredictionCount = nullptr;
            Hooks.FirstBeamPrediction = nullptr;
        }
        live->lastUpdate = clock_.Local() - (c.limit - 0.01) / 86400;
        EXPECT_FALSE(NEXRADLevel2LiveUpdateDue());
        live->lastUpdate = clock_.Local() - (c.limit + 0.01) / 86400;
        EXPECT_TRUE(NEXRADLevel2LiveUpdateDue());
        live->lastUpdate = 0; // never updated: no age rule fires
        EXPECT_FALSE(NEXRADLevel2LiveUpdateDue());
    }
}

TEST_F(Level2Timing, LastTiltFinishedByThePredictionRefreshesEarly) {
    for (auto [vcp, limit] : {std::pair<uint8_t, double>{212, 3.5}, {21, 7}, {31, 7}}) {
        SCOPED_TRACE(vcp);
        const auto live = MadeVolume(vcp);
        NEXRADLevel2LiveVolume->Set(live);
        SetTilts({0.5f, 19.5f}, 1);
        NEXRADLiveSweepTime = clock_.UTC() - 2000.0 / 86400;
        Hooks.BeamPredictionCount = [] { return 1; };
        Hooks.FirstBeamPrediction = [this](float &tilt, TDateTime &end) {
            tilt = 19.5f;
            end = clock_.UTC() - 1.0 / 86400; // the top tilt's predicted scan is over
            return true;
        };
        live->lastUpdate = clock_.Local() - (limit - 0.01) / 86400;
        EXPECT_FALSE(NEXRADLevel2LiveUpdateDue());
        live->lastUpdate = clock_.Local() - (limit + 0.01) / 86400;
        EXPECT_TRUE(NEXRADLevel2LiveUpdateDue());
    }
}

TEST_F(Level2Timing, NoLiveVolumeIsNeverDue) {
    EXPECT_FALSE(NEXRADLevel2LiveUpdateDue());
}

TEST_F(Level2Timing, RefreshWindowFollowsThePatternsCutDuration) {
    NEXRADLevel2LiveVolume->Set(MadeVolume(212));
    SetTilts({0.5f}, 0);
    const float cut = GetNEXRADVCPCutDuration(212, 0.5f);
    EXPECT_EQ(NEXRADLevel2SweepRefreshWindow(), static_cast<uint16_t>(std::nearbyint(600 - cut + 2)));
    SetTilts({}, -1);
    EXPECT_EQ(NEXRADLevel2SweepRefreshWindow(), 600);
}

TEST_F(Level2Timing, ARequestDuringALoaderPassGivesOneMorePass) {
    SetLevel2State(3);
    std::atomic<int> passes{0};
    std::atomic<bool> release{false};
    Hooks.ShowLevel2Labels = [&](const TLevel2Labels &) {
        if (++passes == 1)
            testsupport::WaitUntil([&] { return release.load(); }, 10000);
    };
    RequestNEXRADLoaderUpdate(false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return passes.load() == 1; }, 10000));
    RequestNEXRADLoaderUpdate(false);
    RequestNEXRADLoaderUpdate(false);
    release = true;
    ASSERT_TRUE(testsupport::WaitUntil([] { return !LoaderWorking(); }, 10000));
    EXPECT_EQ(passes.load(), 2);

    // An idle loader with the same selection is replaced without a selection update.
    RequestNEXRADLoaderUpdate(false);
    ASSERT_TRUE(testsupport::WaitUntil([] { return !LoaderWorking(); }, 10000));
    EXPECT_EQ(passes.load(), 3);
    {
        std::lock_guard lock(NEXRADThreadsLock);
        EXPECT_FALSE(NEXRADLevel2Loader->selectionUpdate);
    }
    ProductsStatus.nexradL2Product = 1;
    RequestNEXRADLoaderUpdate(false);
    ASSERT_TRUE(testsupport::WaitUntil([] { return !LoaderWorking() && !TertiaryLoaderWorking(); }, 10000));
    EXPECT_EQ(passes.load(), 4);
    std::lock_guard lock(NEXRADThreadsLock);
    EXPECT_TRUE(NEXRADLevel2Loader->selectionUpdate);
    EXPECT_EQ(NEXRADLevel2Loader->NEXRADProdIndex.load(), 1);
}

TEST_F(Level2Timing, CompositeForcesReflectivity) {
    SetLevel2State(3);
    ProductsStatus.nexradL2Product = 5;
    NEXRADTiltmergeOn = true;
    RequestNEXRADLoaderUpdate(false);
    EXPECT_EQ(ProductsStatus.nexradL2Product.load(), 0);
    ASSERT_TRUE(testsupport::WaitUntil([] { return !LoaderWorking(); }, 10000));
    std::lock_guard lock(NEXRADThreadsLock);
    EXPECT_EQ(NEXRADLevel2Loader->NEXRADProdIndex.load(), 0);
}

TEST_F(Level2Timing, TiltListMergesCloseTiltsOfBothVolumes) {
    NEXRADLevel2LiveVolume->Set(MadeVolume(212, {Product(0.48f), Product(1.5f), Product(0.5f, 1)}));
    NEXRADLevel2PreviousVolume->Set(MadeVolume(212, {Product(0.52f), Product(2.4f)}));
    std::string shown;
    Hooks.ShowTiltList = [&](const std::string &text) { shown = text; };
    RebuildNEXRADLevel2TiltList();
    {
        std::lock_guard lock(NEXRADLevel2TiltsLock);
        EXPECT_EQ(NEXRADLevel2Tilts, (std::vector<float>{0.48f, 1.5f, 2.4f}));
    }
    EXPECT_EQ(shown, "0.5°;1.5°;2.4°");
    EXPECT_EQ(NEXRADTiltIndex.load(), 0);
    EXPECT_TRUE(Level2RenderSlots.ResetRadialProjectionFlag.load());
    EXPECT_FLOAT_EQ(GetNEXRADTiltAngle(1), 1.5f);
    EXPECT_FLOAT_EQ(GetNEXRADTiltAngle(-1), 0.5f);
    EXPECT_FLOAT_EQ(GetNEXRADTiltAngle(3), 0.5f);
    bool sails = false;
    NEXRADVolumeHasSAILS(NEXRADLevel2PreviousVolume, sails);
    EXPECT_FALSE(sails);
    NEXRADVolumeHasSAILS(NEXRADLevel2LiveVolume, sails);
    EXPECT_TRUE(sails);
}

TEST_F(Level2Timing, ShutdownStepsAndTheResetAtEight) {
    int resets = 0;
    Hooks.InitStormMotion = [&] { ++resets; };
    SetLevel2State(2);
    AdvanceNEXRADLevel2Shutdown(); // not shutting down: nothing
    EXPECT_EQ(Level2State(), 2);
    SetLevel2State(4);
    for (uint8_t expected : {5, 6, 7}) {
        AdvanceNEXRADLevel2Shutdown();
        EXPECT_EQ(Level2State(), expected);
    }
    EXPECT_EQ(resets, 0);
    AdvanceNEXRADLevel2Shutdown();
    EXPECT_EQ(Level2State(), 0);
    EXPECT_EQ(resets, 1);
}

} // namespace
