// The scene a user sees after start, every layer of it with data, drawn by the real frame routine at
// 1920 x 1080 on the headless device: the globe with its atmosphere, the default map's lines and
// polygons, city labels, the radar-site icons, the KTLX 2019-05-25 reflectivity sweep (flat or
// tilted) or the KLOT base reflectivity loop playing, the KLIX tornado warning of 2021-06-06 with its
// captions, the colour legend, the time stamp and the probe. Shared by the frame-cost benchmark and
// the test that guards the steady state. The program's start-up hooks must be installed before it.
#pragma once

#include "../radar_display/radar_sweep_scene.h"

#include "../support/file_text.h"
#include "core/globals.h"
#include "core/globals_time.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "gis/terrain/terrain_sources.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products.h"
#include "radar/nexrad_level3_radial.h"
#include "render/render_interaction.h"

#include <QApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace scenetest {

namespace fs = std::filesystem;

enum TRadar { Level2Flat = 0, Level2Tilted = 1, Level3Loop = 2 };

// Minor and major page faults of the process so far.
inline long PageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

class TFullScene {
public:
    // The scene's clocks: the frame clock in ms, the radar layer's timeline, the map time.
    static inline uint32_t Now = 100000;
    static inline TDateTime RadarTime = 0;
    static inline TDateTime WarningTime = 0;

    explicit TFullScene(const fs::path &root) : root_(root) {
        static int argc = 1;
        static char name[] = "viz4_full_scene";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
            new QApplication(argc, argv); // lives to the end of the process, as Qt's globals must
        }
        radar_scene::PrepareBenchRenderer(root_, VIZ4_SOURCE_DIR, [] { return Now; });
        // The products switched on as a first start finds them (no status file): no model layer
        // chosen, and so on.
        TMemIniFile noStatus("");
        ReadProductStatus(&noStatus, "ProductStatus");
        CopyMapData();
        // Everything comes from the fixtures: no loader, no download.
        render::Hooks.StartProductLoaders = [] {};
        render::Hooks.TimelineLiveMode = [] { return false; };
        render::Hooks.UpdateTimelineClock = [] { MapTime = WarningTime; };
        radar_display::Hooks.TimelineLiveMode = [] { return false; };
        radar_display::Hooks.TimelineTime = [] { return RadarTime; };
        Configuration.generalShowMapTimestamp = true;
        Settings.nexradSitesOn = true;

        if (!radar_scene::LoadSweepScene(fs::path(VIZ4_FIXTURES) / "nexrad-l2-trimmed/KTLX20190525_222419.bin",
                                         root_ / "volumes", "KTLX", 0, 0, sweep_)) {
            why_ = sweep_.why;
            return;
        }
        if (!LoadLevel3Loop())
            return;
        surface_ = gpu::CreateHeadlessSurface(1920, 1080);
        DrawTargetSize = {1920, 1080};
        gis::GISLayersOn = true; // as the map window starts the renderer
        InitializeRenderer(surface_.get());
        if (!D3DDevice) {
            why_ = "no OpenGL 4.5 core device";
            return;
        }
        if (!LoadWarnings())
            return;
        render::MapInteractionMode = render::mimProbe;
        // Between the three sites and the warning, over the middle of the country.
        radar_scene::AimCamera(-93.0f, 35.5f, 163.62);
        StartupFrameCount = 3;
        ShowRadar(Level2Flat);
        // The map's tiles are built by the shapefile manager's thread in its own time: frames until
        // it is up and has built the tiles of this view.
        for (int i = 0; i < 600 && !ShapefileManager.Initialized; ++i) {
            Frame(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        SettleMap();
        ready_ = ShapefileManager.Initialized;
        if (!ready_)
            why_ = "the shapefile manager did not start";
    }
    ~TFullScene() {
        gis::ShutdownShapefileManager();
        // As the program ends: the terrain's download and build threads are joined while the device
        // still exists, not left running into the process exit.
        StopTerrainEngine();
        ReleaseDirect3DDevice();
    }
    TFullScene(const TFullScene &) = delete;
    TFullScene &operator=(const TFullScene &) = delete;

    bool Ready() const { return ready_; }
    const std::string &Why() const { return why_; }

    void ShowRadar(TRadar radar) {
        Settings.nexrad3DTilt = radar == Level2Tilted;
        if (radar == Level3Loop) {
            NEXRADActiveSite = int16_t(klot_);
            ProductsStatus.nexradOn = true;
            ProductsStatus.nexradLevel2 = false;
            nexrad_engine::SetLevel2State(0);
            nexrad_engine::SetLevel3State(2);
        } else {
            radar_scene::ShowSceneLive(sweep_, 0);
            RadarTime = sweep_.end + 1.0 / 1440;
        }
        radar_ = radar;
    }

    // One frame, due at once and finished on the GPU: the Level III loop's time a minute further
    // through its 145 minutes; with pan, the camera a step along a back-and-forth path first.
    void Frame(bool pan) {
        Now += 20;
        if (radar_ == Level3Loop) {
            step_ = (step_ + 1) % 145;
            RadarTime = newest_ - (145 - step_) / 1440.0;
        }
        if (pan) {
            panStep_ = (panStep_ + 1) % 200;
            CurrentCameraPoint.XRot += panStep_ < 100 ? 0.0004f : -0.0004f;
        }
        FrameTick = Now - 100000;
        UpdateCursorLonLat(900, 560);
        RenderFrame();
        D3DDeviceContext->Finish();
    }

private:
    // Frames, 50 ms apart, until the tile builder has added no geometry to the map's layers for 2 s
    // (at most a minute): a layer whose tiles grow uploads its buffers anew, which a steady state
    // does not do, and a loaded machine builds the tiles of the view slowly.
    void SettleMap() {
        size_t last = MapGeometryBytes();
        for (int quiet = 0, i = 0; quiet < 40 && i < 1200; ++i) {
            Frame(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const size_t bytes = MapGeometryBytes();
            quiet = bytes == last ? quiet + 1 : 0;
            last = bytes;
        }
    }

    static size_t MapGeometryBytes() {
        size_t bytes = 0;
        for (size_t i = 0; i < ShapefileManager.StyleLayers.Count(); ++i)
            for (TVectorShapefileGeometryBuffer &b : ShapefileManager.StyleLayers.At(i)->GeometryBuffers) {
                std::lock_guard lock(b.DataLock);
                bytes += size_t(b.VBSizeWritten) + size_t(b.IBSizeWritten);
            }
        return bytes;
    }

    // The default map as the data-folder set-up copies it from beside the program, and the city
    // names.
    void CopyMapData() {
        const fs::path from = fs::path(VIZ4_BINARY_DIR) / "Source/V7";
        const fs::path data = root_ / "VIZ4";
        fs::create_directories(data / "geodata");
        std::error_code ec;
        fs::copy_file(from / "GISLayers.dat", data / "GISLayers.dat", ec);
        fs::copy_file(from / "geodata/CityDBV2.dat", data / "geodata/CityDBV2.dat", ec);
        for (const char *folder : {"GISComplement", "UScounties", "10m", "GISSettings", "LineStyles"})
            fs::copy(from / "geodata" / folder, data / "geodata" / folder, fs::copy_options::recursive, ec);
    }

    // 30 frames of the KLOT base reflectivity product, 5 minutes apart.
    bool LoadLevel3Loop() {
        const auto site = nexrad_engine::SiteIndexOf("KLOT");
        if (!site) {
            why_ = "no KLOT";
            return false;
        }
        klot_ = *site;
        nexrad_level3::InitRadialArrays();
        const std::string file =
            testsupport::OwnCopy(fs::path(VIZ4_FIXTURES) / "nexrad-l3" / "KLOT_SDUS53_150709", root_ / "fixtures")
                .string();
        for (int k = 0; k < 30; ++k) {
            TNEXRADLevel3Radial &frame = (*NEXRADLevel3CurrentRadials.load())[size_t(NEXRADLevel3FrameCount - 1 - k)];
            if (!LoadNEXRADLevel3RadialFrame(file, frame)) {
                why_ = "cannot load " + file;
                return false;
            }
            frame.Sweep.startTime = frame.Sweep.endTime = frame.Sweep.startTime - k * 5.0 / 1440;
            nexrad_level3::RecordLoadedFrame(frame, *site, 0);
        }
        PublishNEXRADLevel3DisplayScale();
        newest_ = (*NEXRADLevel3CurrentRadials.load())[NEXRADLevel3FrameCount - 1].Sweep.startTime;
        return true;
    }

    // The warnings loader's build of the map objects from the fixture hour, 23 minutes before the
    // tornado warning's cancellation, with titles and countdowns in the captions.
    bool LoadWarnings() {
        for (TShared<bool> *on :
             {&ProductsStatus.TOROn, &ProductsStatus.SVROn, &ProductsStatus.FFOn, &ProductsStatus.SMOn,
              &ProductsStatus.SQOn, &ProductsStatus.SWSOn, &ProductsStatus.EWWOn})
            *on = true;
        Settings.severeWarningsShowCaptions = true;
        Settings.severeWarningsShowTitleCaption = true;
        Settings.severeWarningsShowExpirationCaption = true;
        Settings.severeWarningsExpirationCaptionCountdown = true;
        WarningTime = core::EncodeDateTime(2021, 6, 6, 15, 10);
        warnings_.Tokens = nws::ParseWarningFileText(
            testsupport::Slurp(fs::path(VIZ4_FIXTURES) / "nws-text" / "scwx" / "warnings_20210606_15.txt"));
        if (!nws::AcquirePolygonWarnings(2000)) {
            why_ = "the warning list stays locked";
            return false;
        }
        PolygonWarnings = nws::BuildWarningEvents({&warnings_}, [](const nws::TPushedProductVisitor &) {});
        MapTime = WarningTime;
        nws::ReleasePolygonWarnings();
        const nws::TObjectSetHandOver &h = nws::LoaderLayerHooks().Warnings;
        h.Build(h.DrawnSet() == 0 ? 1 : 0);
        return true;
    }

    fs::path root_;
    radar_scene::TSweepScene sweep_;
    TNWSTextAdvisoryFile warnings_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
    std::string why_;
    int klot_ = -1;
    TDateTime newest_ = 0;
    int step_ = 0, panStep_ = 0;
    TRadar radar_ = Level2Flat;
    bool ready_ = false;
};

} // namespace scenetest
