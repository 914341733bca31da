// The custom radar layer in a whole frame: which loaded volumes it hands the renderer, the loop
// clock's answers, the probe targets that draw it, a real volume drawn at its custom site in the
// custom palette, and frames drawn while another thread empties and refills the volume list.
#include "radar/level2_test_support.h"
#include "radar_frame_env.h"
#include "render/frame_test_support.h"
#include "support/reference_image.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "radar/custom_radar.h"
#include "radar_display/custom_radar_display.h"
#include "render/render_layers.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace frametest;
using namespace radarframetest;

namespace {

namespace fs = std::filesystem;
using Slots = nexrad_engine::TLevel2RenderSlots;
// The reach check in the real-volume test counts pixels at this zoom, and the reference picture
// was matched at it. A change here needs both redone.
constexpr double kZoom = 163.3628 + 0.133;

// The KLOT real-time run of 2021-07-29 (a summer convective day) joined into one archive.
const std::vector<uint8_t> &KLOTArchive() {
    // The function-local static is filled by the first call only, so the three real volumes built
    // below share one read of the chunks. The chunks are joined in the order ChunkFiles lists
    // them.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> all;
        for (const fs::path &f : level2_test::ChunkFiles()) {
            const auto b = level2_test::ReadFile(f);
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }();
    return bytes;
}

// A volume of n empty sweeps starting a minute apart from `start`.
TCustomRadarVolumeRef FakeVolume(int n, TDateTime start) {
    // Position -1 and a null index: no listed file stands behind this volume, so its sweeps are
    // just those added below.
    auto v = std::make_shared<TCustomRadarVolumeFactory>(false, -1, nullptr);
    for (int i = 0; i < n; ++i) {
        v->Sweeps.emplace_back();
        // Times count in days, 1440 minutes each. With start 45000, sweep 1 runs from 45000 +
        // 1/1440 to 45000 + 2/1440, and each sweep ends where the next begins.
        v->Sweeps.back().startTime = start + i / 1440.0;
        v->Sweeps.back().endTime = start + (i + 1) / 1440.0;
    }
    // The count is stored apart from the Sweeps vector and must agree with it. The cast holds n up
    // to 255.
    v->SweepCount = uint8_t(n);
    return v;
}

class CustomRadarFrame : public RadarFrameEnv {
protected:
    void SetUp() override {
        RadarFrameEnv::SetUp();
        // The process id keeps test processes running side by side out of each other's folder.
        root_ = fs::temp_directory_path() / ("viz4_crframe_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "VIZ4");
        core::SetDataFolderPaths(root_.string());
        ProductsStatus.customRadarOn = true;
        ProductsStatus.customRadarProduct = 0;
        ProductsStatus.customRadarSite = "KLOT";
        SetCustomRadarSelectedSite("KLOT");
        Settings.customRadarDataAlpha = 255;
        Settings.customRadarSmoothing = false;
        Settings.customRadarUpdateEffect = 0;
        // The temporary stream closes at the end of this statement, so the row is on disk before
        // LoadCustomRadarSites runs. The data folder has to be set before that too.
        std::ofstream(root_ / "VIZ4/customradars.gis") << "KLOT,x,41.6044,-88.0847,663,y,IL,Romeoville\n";
        LoadCustomRadarSites();
        ASSERT_EQ(CustomRadarSiteSnapshot()->size(), 1u);
    }
    void TearDown() override {
        FinalizeCustomRadar();
        ProductsStatus.customRadarOn = false;
        RadarFrameEnv::TearDown();
        std::error_code ec;
        // The error_code form reports a failed delete through ec instead of throwing out of
        // TearDown.
        fs::remove_all(root_, ec);
    }
    // Looks up what the last draw left in one render slot. An unset slot and a slot holding no
    // volume both come back null, so a null check does not tell them apart.
    TNEXRADLevel2FactoryRef Drawn(PNEXRADLevel2VolumeFactory Slots::*field) {
        const PNEXRADLevel2VolumeFactory slot = nexrad_engine::CustomRadarRenderSlots.Get(field);
        return slot ? slot->Get() : nullptr;
    }
    // A real volume (the KLOT run) cached under its listed name, with its sweeps built.
    TCustomRadarVolumeRef RealVolume(const std::string &name, int item) {
        fs::create_directories(root_ / "VIZ4/CustomRadar");
        level2_test::WriteFile(root_ / "VIZ4/CustomRadar" / ("KLOT_" + name), KLOTArchive());
        index_.site = "KLOT";
        index_.basepath = "http://127.0.0.1:1/KLOT/";
        // The listed size is the byte count of the file just written. The time is noon plus one
        // minute per item, so items 0 and 1 differ by 1/1440.
        index_.items.push_back({int32_t(KLOTArchive().size()), 44406.5 + item / 1440.0, name});
        // The volume gets its item's position and the address of the index, not of the item, which
        // a later push_back may move. index_ belongs to the fixture and so outlives the volumes a
        // test body holds.
        auto v = std::make_shared<TCustomRadarVolumeFactory>(false, int(index_.items.size()) - 1, &index_);
        v->FinishCreate();
        v->CheckApplySweeps(true);
        return v;
    }
    // Two frames of the layer as it stands, read back.
    std::vector<uint8_t> Picture() {
        std::vector<uint8_t> rgba;
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // has a result.
        EXPECT_TRUE(DrawTwoFramesAndRead(rgba));
        return rgba;
    }

    fs::path root_;
    TCustomRadarIndex index_;
};

TEST_F(CustomRadarFrame, OneVolumeDrawsNothingAndTheOlderOfTwoIsDrawnAlone) {
    ASSERT_TRUE(Start());
    SetCustomRadarVolumes({FakeVolume(2, 45000)});
    DrawCustomRadarData();
    EXPECT_EQ(Drawn(&Slots::DrawScan), nullptr);

    // of two volumes only the older has sweeps: it is the primary, with no secondary
    const TCustomRadarVolumeRef older = FakeVolume(2, 45000);
    SetCustomRadarVolumes({older, FakeVolume(0, 0)});
    DrawCustomRadarData();
    EXPECT_EQ(Drawn(&Slots::DrawScan), older);
    EXPECT_EQ(Drawn(&Slots::SecondaryDrawScan), nullptr);

    // Once both have sweeps, the last in the list becomes the primary and the one before it the
    // secondary.
    const TCustomRadarVolumeRef newer = FakeVolume(1, 45000.1);
    SetCustomRadarVolumes({older, newer});
    DrawCustomRadarData();
    EXPECT_EQ(Drawn(&Slots::DrawScan), newer);
    EXPECT_EQ(Drawn(&Slots::SecondaryDrawScan), older);
    EXPECT_EQ(nexrad_engine::CustomRadarAccessFlag, 1);
}

TEST_F(CustomRadarFrame, ASiteMissingFromTheTableDrawsNothing) {
    ASSERT_TRUE(Start());
    ProductsStatus.customRadarSite = "KXYZ";
    SetCustomRadarSelectedSite("KXYZ");
    // Both volumes have sweeps, so only the unknown site can keep the slot empty.
    SetCustomRadarVolumes({FakeVolume(2, 45000), FakeVolume(2, 45000.1)});
    DrawCustomRadarData();
    EXPECT_EQ(CustomRadarSiteIndex, -1);
    EXPECT_EQ(Drawn(&Slots::DrawScan), nullptr);
}

TEST_F(CustomRadarFrame, LoopClockAnswers) {
    ASSERT_TRUE(Start());
    // nothing drawn yet: the count function is not installed
    EXPECT_NEAR(GetCustomRadarShortestFrameInterval(), 5.0 / 1440, 1e-12);
    EXPECT_EQ(GetCustomRadarFrameCount(), 0);

    // A single sweep in all leaves no two frames to measure between, and the answer is a far-off
    // date instead of an interval.
    SetCustomRadarVolumes({FakeVolume(1, 45000), FakeVolume(0, 0)});
    DrawCustomRadarData();
    EXPECT_EQ(GetCustomRadarShortestFrameInterval(), core::EncodeDate(2717, 1, 1));

    // 3, 3 and 4 sweeps; the first volume has textures from its second sweep on
    const TCustomRadarVolumeRef a = FakeVolume(3, 45000), b = FakeVolume(3, 45000.01), c = FakeVolume(4, 45000.02);
    for (int i : {1, 2})
        a->Sweeps[size_t(i)].sweepTexture1 = std::make_shared<TDirect3DManagedTexture>();
    SetCustomRadarVolumes({a, b, c});
    DrawCustomRadarData();
    // Sweep 0 of the first volume has no texture and is left out; the later volumes count in full
    // although they have none.
    EXPECT_EQ(GetCustomRadarFrameCount(), 2 + 3 + 4);
    EXPECT_EQ(GetCustomRadarOldestFrameTime(), a->Sweeps[1].startTime);
    // Volumes start 0.01 day, or 14.4 minutes, apart, so the one-minute step between sweeps is the
    // shortest. Doubles near 45000 lie about 7e-12 apart, hence the wider tolerance.
    EXPECT_NEAR(GetCustomRadarShortestFrameInterval(), 1.0 / 1440, 1e-9);
}

TEST_F(CustomRadarFrame, ProbeTargetThreeSkipsTheLayerElevenDrawsIt) {
    ASSERT_TRUE(Start());
    SetCustomRadarVolumes({FakeVolume(2, 45000), FakeVolume(2, 45000.1)});
    for (auto [target, drawn] : {std::pair{3, false}, std::pair{11, true}}) {
        // A draw sets the flag to 1, so it is cleared before each target.
        nexrad_engine::CustomRadarAccessFlag = 0;
        render::LayerRoutines.Draw[31](target);
        EXPECT_EQ(nexrad_engine::CustomRadarAccessFlag == 1, drawn) << target;
    }
}

TEST_F(CustomRadarFrame, RealVolumeDrawnAtItsCustomSiteInTheCustomPalette) {
    ASSERT_TRUE(Start());
    Settings.customRadarLevel2ReflectivityPalette = "DefaultBR3";
    SetCustomRadarVolumes({RealVolume("KLOT_20210729_123000", 0), RealVolume("KLOT_20210729_123848", 1)});
    ASSERT_GT(CustomRadarVolumeAt(1)->SweepCount, 0);
    radar_display::Hooks.TimelineTime = [] { return 44407.0; };
    const TCustomRadarSite &site = CustomRadarSiteSnapshot()->front();
    radar_scene::AimCamera(site.x, site.y, kZoom);
    const std::vector<uint8_t> on = Picture();
    EXPECT_EQ(Drawn(&Slots::DrawScan), CustomRadarVolumeAt(1));
    ProductsStatus.customRadarOn = false;
    const std::vector<uint8_t> off = Picture();
    // the echoes change the picture, and only within the sweep's reach around the site (the centre)
    int changed = 0, outside = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const size_t i = (size_t(y) * kW + x) * 4;
            // Only red and blue are compared: differences of 10 and 15 sum to 25 and count as
            // unchanged, 20 and 15 count as changed.
            if (std::abs(int(on[i]) - int(off[i])) + std::abs(int(on[i + 2]) - int(off[i + 2])) < 30)
                continue;
            ++changed;
            const double dx = double(x) - kW / 2.0, dy = double(y) - kH / 2.0;
            outside += dx * dx + dy * dy > 240.0 * 240.0;
        }
    // Without this floor an empty picture would pass the reach check below.
    EXPECT_GT(changed, 2000);
    EXPECT_EQ(outside, 0);
    testsupport::ExpectMatchesReference(on.data(), kW, kH, "tests/radar_display/custom_radar_klot_reference.png",
                                        "custom_radar_klot_failed.png");
}

TEST_F(CustomRadarFrame, EmptyingTheListWhileFramesDrawIsSafe) {
    ASSERT_TRUE(Start());
    // This reference keeps the real volume alive each time the list is emptied.
    const TCustomRadarVolumeRef b = RealVolume("KLOT_20210729_123848", 0);
    radar_display::Hooks.TimelineTime = [] { return 44407.0; };
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        // Even passes set two volumes, since one alone draws nothing; odd passes empty the list.
        for (int i = 0; !stop; ++i)
            SetCustomRadarVolumes(i % 2 ? std::vector<TCustomRadarVolumeRef>{}
                                        : std::vector<TCustomRadarVolumeRef>{
                                              std::make_shared<TCustomRadarVolumeFactory>(false, -1, nullptr), b});
    });
    StartupFrameCount = 3;
    for (int f = 0; f < 40; ++f) {
        FakeNow += 50;
        ResetPacing();
        RenderFrame();
    }
    // The thread loops until this is set, and it uses stop and b by reference, so it must be
    // joined before they go out of scope.
    stop = true;
    ui.join();
    // No picture is compared; the test passes by reaching this point.
    SUCCEED();
}

} // namespace
