// A real Level II volume turned into a drawable sweep and drawn by the NEXRAD radar layer over the
// globe: shared by the drawing tests and the sweep-to-PNG tool. The renderer must already run on
// a surface (InitializeRenderer) with the radar display installed before it.
#pragma once

#include "../support/test_camera.h"
#include "core/basic_products.h"
#include "core/globals.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2.h"
#include "radar/nexrad_level2_load.h"
#include "radar_display/nexrad_render.h"
#include "render/render.h"
#include "render/render_layers.h"

#include <glm/glm.hpp>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace radar_scene {

namespace fs = std::filesystem;

struct TSweepScene {
    std::unique_ptr<uint8_t> status = std::make_unique<uint8_t>(1);
    TNEXRADLevel2FactoryRef factory;
    PNEXRADLevel2VolumeFactory slot;
    int siteIdx = -1;
    float siteLon = 0, siteLat = 0;
    TDateTime start = 0, end = 0; // of the drawn sweep
    uint16_t gates = 0, rows = 0;
    float rangeScale = 1;
    std::vector<uint8_t> data; // the sweep's rows as built, kept for checking pixels
    T2DFloatPoint azimuths;    // first and last radial
    std::string why;           // why loading failed
};

// Volumes cut short by their publisher mark every record as the last one (a negative length) and
// may end inside a record: the lengths are made positive and a cut record is dropped. Only LDM
// records are framed so: a gzip file, or an archive whose messages follow the header uncompressed
// (a zero word after it), is left as it is.
inline void WholeRecordsMarkedOpen(std::vector<uint8_t> &bytes) {
    const bool gzip = bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
    const size_t first = NEXRADLevel2VolumeHeaderSize;
    if (gzip ||
        (bytes.size() >= first + 4 && (bytes[first] | bytes[first + 1] | bytes[first + 2] | bytes[first + 3]) == 0))
        return;
    size_t pos = NEXRADLevel2VolumeHeaderSize;
    while (pos + 4 <= bytes.size()) {
        const int32_t len = int32_t(uint32_t(bytes[pos]) << 24 | uint32_t(bytes[pos + 1]) << 16 |
                                    uint32_t(bytes[pos + 2]) << 8 | bytes[pos + 3]);
        const uint32_t v = uint32_t(len < 0 ? -int64_t(len) : len);
        if (pos + 4 + v > bytes.size())
            break;
        for (int i = 0; i < 4; ++i)
            bytes[pos + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        pos += 4 + v;
    }
    bytes.resize(std::min(pos, bytes.size()));
}

// Opens a copy of volumePath (in folder, which must be writable) and builds the sweep of a
// product at the tilt-th lowest elevation; false with scene.why on failure.
inline bool LoadSweepScene(const fs::path &volumePath, const fs::path &folder, const std::string &site, int product,
                           int tilt, TSweepScene &scene) {
    const auto idx = nexrad_engine::SiteIndexOf(site);
    if (!idx) {
        scene.why = "unknown site " + site;
        return false;
    }
    scene.siteIdx = *idx;
    scene.siteLon = NEXRADRadarSites[size_t(*idx)].longitude;
    scene.siteLat = NEXRADRadarSites[size_t(*idx)].latitude;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path copy = folder / volumePath.filename();
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(volumePath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() < NEXRADLevel2VolumeHeaderSize) {
        scene.why = "cannot read " + volumePath.string();
        return false;
    }
    WholeRecordsMarkedOpen(bytes);
    {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            scene.why = "cannot write " + copy.string();
            return false;
        }
    }
    Settings.nexradSite = site;
    Settings.nexradLevel2ShowSplitCuts = false;
    scene.factory = std::make_shared<TNEXRADLevel2VolumeFactory>(false, true, copy.string(), scene.status.get(), false);
    if (!scene.factory->InternalVolume || scene.factory->InternalVolume->scannedProducts.empty()) {
        scene.why = "volume did not decode: " + volumePath.string();
        if (scene.factory->InternalVolume && scene.factory->InternalVolume->messageGroups.empty())
            scene.why += " (no message 31 radials: legacy message 1 volumes are not kept)";
        return false;
    }
    std::vector<float> tilts;
    scene.factory->GetCurrentTilts(tilts);
    if (tilts.empty() || tilt < 0 || size_t(tilt) >= tilts.size()) {
        scene.why = "no tilt " + std::to_string(tilt);
        return false;
    }
    bool partial = false, rayfront = false;
    scene.factory->ApplyDataSelectionToSweeps(product, tilts[size_t(tilt)], &partial, &rayfront, nullptr);
    if (scene.factory->SweepCount == 0) {
        scene.why = "no sweep built";
        return false;
    }
    const TNEXRADRadarSweep &s = scene.factory->Sweeps[0];
    scene.start = s.startTime;
    scene.end = s.endTime;
    scene.gates = s.sweepRange;
    scene.rows = s.sweepAzimuth;
    scene.rangeScale = s.rangeScale == 0 ? 1 : s.rangeScale;
    scene.data = s.sweepData;
    scene.azimuths = s.sweepAzmCorrelationRangePRE;
    scene.slot = std::make_shared<TNEXRADVolumeSlot>();
    scene.slot->Set(scene.factory);
    return true;
}

// Puts the layer into the state in which the engine shows this volume live: site active, Level II
// running, the product selected, the volume handed over as the draw scan.
inline void ShowSceneLive(const TSweepScene &scene, int product) {
    NEXRADActiveSite = int16_t(scene.siteIdx);
    nexrad_engine::SetLevel2State(3);
    nexrad_engine::SetLevel3State(0);
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = true;
    ProductsStatus.nexradL2Product = uint8_t(product);
    Settings.nexradDataAlpha = 255;
    Settings.nexradUpdateSweepEffectDuration = 1;
    nexrad_engine::Level2RenderSlots.Init();
    SetNEXRADNewDrawScan(scene.slot, false);
}

// A benchmark's program folders under root (the shaders of the source folder copied, every setting
// at its default, the source palettes) and the radar layer installed, the frame clock read from now.
inline void PrepareBenchRenderer(const fs::path &root, const fs::path &source, uint32_t (*now)()) {
    fs::remove_all(root);
    fs::create_directories(root / "VIZ4");
    fs::copy(source / "shaders", root / "shaders", fs::copy_options::recursive);
    DataFolder = (root / "VIZ4").string() + "/";
    dx11::ShaderRoot = root.string();
    TMemIniFile empty("");
    core::ReadSettingsFrom(empty, Settings);
    core::ReadConfigurationFrom(empty, Configuration);
    core::PaletteFolder = (source / "palettes").string();
    LoadColorPalettes();
    render::SetMainThread();
    render::Hooks.StartProductLoaders = [] {};
    render::Hooks.RenderDataLayers = RenderDataLayers;
    render::FrameClock.Now = now;
    render::FrameClock.SystemTicks = now;
    InstallNEXRADRadarDisplay();
    radar_display::Hooks.FrameClock = now;
}

// CPU time of every thread of the process so far (the GL driver's rasteriser threads too), ms: the
// benchmarks' per-frame share of it is steadier than wall time on a shared machine.
inline double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A camera straight above a point; zoom is the camera distance of the renderer.
inline void AimCamera(float lon, float lat, double zoom) {
    TCameraFloatPoint &c = testsupport::LookStraightDownAt(lon, lat, zoom);
    DefaultCameraPoint = c;
    CameraFlightStartTick = -1;
}

// Great-circle range (km) and bearing (degrees from north) from the site to a point.
inline void RangeAndBearing(float siteLon, float siteLat, double lon, double lat, double &rangeKm, double &bearing) {
    constexpr double d2r = std::numbers::pi / 180.0;
    const double p1 = siteLat * d2r, p2 = lat * d2r, dl = (lon - siteLon) * d2r;
    const double c = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
    rangeKm = std::acos(std::clamp(c, -1.0, 1.0)) * NEXRADEarthRadiusKm;
    bearing = std::atan2(std::sin(dl) * std::cos(p2),
                         std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) /
              d2r;
    if (bearing < 0)
        bearing += 360;
}

// The texture row and gate a point falls on, as the radial shader maps a complete sweep; false
// outside the sweep.
inline bool RowAndGate(const TSweepScene &scene, double rangeKm, double bearing, int &row, int &gate) {
    const double n = scene.rows;
    const double rowStart = 1.5 / n, rowEnd = (n - 1.5) / n;
    double ax = scene.azimuths.X, ay = scene.azimuths.Y;
    if (ay > ax)
        ax += 360;
    const double coverage = (360 - (ax - ay)) / 360;
    double a = (bearing - scene.azimuths.X) / 360;
    a -= std::floor(a);
    const double r = rowStart + (rowEnd - rowStart) * a / coverage;
    if (r > 1)
        return false;
    row = std::min(int(r * n), int(n) - 1);
    // range fraction of the mesh: 2 km at its start, 458 km over the whole width
    const double u = (rangeKm - NEXRADSweepMeshStartKmLevel2) / NEXRADSweepMeshRangeKm;
    const double x = u * 1832.0 / (double(scene.gates) * scene.rangeScale);
    if (u < 0 || x > 1)
        return false;
    gate = std::min(int(x * scene.gates), int(scene.gates) - 1);
    return true;
}

// The colour the palette texture gives a code, sampled linearly as the shader does (RGBA).
inline glm::vec4 PaletteColour(const std::vector<uint32_t> &row, uint8_t code) {
    const double pos = std::clamp(code / 255.0 * 1024.0 - 0.5, 0.0, 1023.0);
    const int i = int(pos);
    const int k = std::min(i + 1, 1023);
    const double t = pos - i;
    auto texel = [&](int j) {
        const uint32_t v = row[size_t(j)];
        return glm::vec4(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    };
    return texel(i) * float(1 - t) + texel(k) * float(t);
}

} // namespace radar_scene
