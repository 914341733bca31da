/*
 * Runs the map renderer without a window so that the layer commands can read what the probe and
 * the legend would show. RunLayerCommand is the way in: it starts one TProbeRig, takes places and
 * options out of the arguments, and calls the command's own function for each file, which comes
 * back here through PlacesJson and Legend. Start has to succeed before anything is read, since it
 * points the program's global settings, folders, hooks and camera at a temporary setup. Those
 * globals are shared by the whole process, so readings are made one after another on the thread
 * that called Start.
 */
#include "inspect_probe.h"
#include "inspect_input.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "inspect_registry.h"
#include "platform/gpu/gpu.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_probe.h"
#include "shell/map.h"

#include <QApplication>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#ifndef VIZ4_SOURCE_DIR
#error "viz4-inspect needs VIZ4_SOURCE_DIR (its palettes and shaders)"
#endif

namespace inspect {

namespace fs = std::filesystem;

namespace {

// A small target: the centre pixel is the place, a pixel a few hundred metres at the zoom used.
constexpr uint32_t kSide = 64;
// The camera's distance: the globe's radius and about 2 km of view across the target.
constexpr double kZoom = 163.3628 + 0.0003;

// Held at file scope from Start to the destructor, because the renderer is given a bare pointer to
// it.
gpu::Ref<gpu::HeadlessSurface> Surface;

// Makes the Qt application once per process; an application that exists already is used as it is.
void EnsureApplication() {
    // Static because QApplication keeps a reference to argc and the argv pointers for as long as
    // it lives; locals would be gone when this function returns.
    static int argc = 1;
    static char name[] = "viz4-inspect";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    // Without a display the usual platform plugin could not start. The last argument 0 leaves a
    // QT_QPA_PLATFORM set by the user alone, and the call has to come before the application is
    // made.
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv); // lives to the end of the process, as Qt's globals want
}

// Longitude comes first here, while TPlaces holds latitude first. The camera is built from a blank
// one, so no tilt or offset of an earlier view stays in it.
void LookStraightDownAt(double lon, double lat) {
    TCameraFloatPoint &c = CurrentCameraPoint;
    c = TCameraFloatPoint{};
    c.X = float(lon);
    c.Y = float(lat);
    c.Z = 80;
    c.XRot = LonToCameraXRot(float(lon));
    c.YRot = LatToCameraYRot(float(lat));
    c.ZPos = kZoom;
    // The default view is set to the same place and the flight's start tick to -1, so that no
    // earlier flight or return to the default carries the camera away from it.
    DefaultCameraPoint = c;
    CameraFlightStartTick = -1;
}

} // namespace

// Returns false, with the reason in why, when there is no graphics device; file system failures in
// the setup throw instead. started_ is set at the very end, so after a failure the destructor
// leaves the renderer alone but still removes the folder.
bool TProbeRig::Start(std::string &why) {
    EnsureApplication();
    // The process number keeps two runs at the same time apart; what an ended process with the
    // same number left behind is removed first.
    root_ = (fs::temp_directory_path() / ("viz4-inspect-probe-" + std::to_string(getpid()))).string();
    fs::remove_all(root_);
    fs::create_directories(fs::path(root_) / "VIZ4");
    // The slash at the end is needed, as users of DataFolder append names to it directly.
    DataFolder = root_ + "/VIZ4/";
    // The compiled shader copies are written beside the sources: a copy of the program's own.
    fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", fs::path(root_) / "shaders", fs::copy_options::recursive);
    dx11::ShaderRoot = root_;
    // Settings are read from an empty file, so the readings do not depend on what the user of this
    // machine has set.
    TMemIniFile empty("");
    core::ReadSettingsFrom(empty, Settings);
    // Every data host a closed port of this machine: nothing the started hooks may ask for leaves it or
    // waits on a name lookup.
    TMemIniFile hosts("");
    for (const core::TConfigurationKey &key : core::ConfigurationKeys())
        if (std::string_view(key.section) == "ServiceHosts")
            hosts.WriteString(key.section, key.key, "http://127.0.0.1:9");
    core::ReadConfigurationFrom(hosts, Configuration);
    core::PaletteFolder = (fs::path(VIZ4_SOURCE_DIR) / "palettes").string();
    LoadColorPalettes();
    // The program's hook tables, then nothing that fetches: no loader starts and no window opens.
    shell::InstallStartupHooks();
    // Has to follow InstallStartupHooks, which fills the hook tables and would put the program's
    // own entries back.
    render::Hooks.StartProductLoaders = [] {};
    render::Hooks.GoToViewpoint = nullptr;
    render::UseDefaultLayerOrder();
    Configuration.graphicsSwapchain = TZRK4ConfigurationGraphicsSwapchain{0, 3, 0, 1, false, true, true};
    // Frames are drawn inside RenderFrame on the calling thread, so a probe surface can be read as
    // soon as the call returns.
    ThreadedRendering = false;
    render::SetMainThread();
    dx11::SetMainThread();
    DrawTargetSize = {int32_t(kSide), int32_t(kSide)};
    Surface = gpu::CreateHeadlessSurface(kSide, kSide);
    InitializeRenderer(Surface.get());
    if (!D3DDevice) {
        why = "no GL 4.5 device on a headless surface";
        return false;
    }
    StartupFrameCount = 3;
    render::MapInteractionMode = render::mimProbe;
    render::MapDragActive = false;
    started_ = true;
    return true;
}

// The device is released before the surface it draws on.
TProbeRig::~TProbeRig() {
    if (started_) {
        render::MapInteractionMode = render::mimExplore;
        ReleaseDirect3DDevice();
        Surface = nullptr;
    }
    // The overload with an error code does not throw for a file that cannot be removed; an
    // exception leaving a destructor would end the process.
    std::error_code ec;
    if (!root_.empty())
        fs::remove_all(root_, ec);
}

// Puts the place in the middle of the target, draws, and takes the probe value from that one
// pixel. When nothing was drawn there, raw stays 0 and the line stays empty, which ProbeJson
// prints as null.
TProbeReading TProbeRig::ReadoutAt(int32_t target, double lon, double lat) {
    TProbeReading r;
    LookStraightDownAt(lon, lat);
    // The surfaces are drawn again whatever was read before at this view (another product, the same place).
    render::ResetProbeState();
    // The first frame moves the view; the second, with the view at rest, draws the probe surfaces.
    for (int k = 0; k < 2; ++k) {
        FrameTick = render::FrameClockNow() - 100000; // due at once
        RenderFrame();
    }
    const TZRK4ProbeRenderSurface &s = ProbeSurfaces[size_t(target)];
    const int32_t x = kSide / 2, y = kSide / 2;
    CursorScreenPos.X = x;
    CursorScreenPos.Y = y;
    glm::vec3 seen;
    // The half added to each coordinate asks for the middle of the pixel, 32.5 for pixel 32, so
    // the place seen can differ a little from the place asked for.
    ScreenToLonLat(MapCamera, nullptr, nullptr, float(x) + 0.5f, float(y) + 0.5f, seen);
    r.seenLon = seen.x;
    r.seenLat = seen.y;
    // Four bytes a pixel, with rows DataPitch bytes apart, which may be more than the width needs.
    // With a pitch of 256, pixel 32,32 starts at 32 * 256 + 4 * 32 = 8320.
    const size_t at = size_t(y) * size_t(s.DataPitch) + 4 * size_t(x);
    if (!s.Data.empty() && at + 3 < s.Data.size()) {
        // Low byte first: the bytes 0x34 and 0x12 make 0x1234, or 4660. Zero stands for nothing
        // drawn, and the third byte tells ProbeLine which source the value came from.
        r.raw = uint16_t(s.Data[at] | (s.Data[at + 1] << 8));
        r.drawn = r.raw != 0;
        if (r.drawn)
            r.line = render::ProbeLine(target, r.raw, render::ProbeSourceOf(s.Data[at + 2]));
    }
    while (!r.line.empty() && (r.line.back() == '\n' || r.line.back() == '\r'))
        r.line.pop_back();
    return r;
}

// Asks the layer's legend source and reports its first request. An index out of range, a source
// that is not set, one that declines or one that gives no request all return a reading with shown
// left as it starts.
TLegendReading TProbeRig::Legend(int source) {
    TLegendReading l;
    std::vector<render::TLegendRequest> requests;
    if (source < 0 || source >= render::lrCount || !render::LegendSources[size_t(source)] ||
        !render::LegendSources[size_t(source)](requests) || requests.empty())
        return l;
    const render::TLegendRequest &q = requests.front();
    l.shown = true;
    l.unit = q.unit;
    l.palette = q.palette;
    l.min = q.min;
    l.max = q.max;
    const PMapColorPalette p = FindColorPalette(q.palette);
    // The palette's own limits replace the requested ones when the request says so, or when its
    // rule decides so for this palette and range. An unknown palette keeps the requested limits.
    if (p && (q.paletteRange || (q.rangeRule && render::LegendUsesPaletteRange(*p, q.min, q.max)))) {
        l.min = p->LowValue;
        l.max = p->HighValue;
    }
    // Scaled last, so that limits taken from the palette are converted too: 10 to 20 with a scale
    // of 2 becomes 20 to 40.
    l.min *= q.valueScale;
    l.max *= q.valueScale;
    return l;
}

std::string BesideInspect(const std::string &name) {
    char self[4096] = {};
    // readlink writes no terminating zero, so its length is used. If it fails, the path is empty
    // and the bare name is returned, relative to the working folder.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return (fs::path(std::string(self, n > 0 ? size_t(n) : 0)).parent_path() / name).string();
}

// Gives members without braces, to be set inside the caller's object; latitude comes first in
// "seen".
std::string ProbeJson(const TProbeReading &r) {
    char seen[80];
    std::snprintf(seen, sizeof seen, ",\"seen\":[%.5f,%.5f]", r.seenLat, r.seenLon);
    return "\"probe\":" + (r.line.empty() ? std::string("null") : JsonString(r.line)) +
           ",\"raw\":" + std::to_string(r.raw) + seen;
}

std::string LegendJson(const TLegendReading &l) {
    if (!l.shown)
        return "null";
    char range[80];
    // The text holds the minimum's number, then the "max" key with its number, and so completes
    // the "min" member opened below.
    std::snprintf(range, sizeof range, "%.9g,\"max\":%.9g", l.min, l.max);
    return "{\"unit\":" + JsonString(l.unit) + ",\"palette\":" + JsonString(l.palette) + ",\"min\":" + range + "}";
}

// Splits a probe line into number and unit, skipping leading spaces and the signs < and >. "> 70
// kt" gives 70 and the unit " kt", with its space kept; a line that does not start with a number
// is returned whole as the unit.
TProbeValue ParseProbeLine(const std::string &line) {
    TProbeValue v;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '<' || line[i] == '>'))
        ++i;
    char *end = nullptr;
    const double d = std::strtod(line.c_str() + i, &end);
    // strtod leaves end at the start of its input when it finds no number, which tells a true 0
    // from no value.
    if (end && end != line.c_str() + i) {
        v.number = true;
        v.value = d;
        v.unit = end;
    } else {
        v.unit = line;
    }
    return v;
}

// Collects the places of all --at= arguments and removes those arguments. "35.5,-97.5;40,-100"
// gives two places, latitude first; a part without two numbers is left out silently.
TPlaces TakePlaces(std::vector<std::string> &arguments) {
    TPlaces places;
    for (auto it = arguments.begin(); it != arguments.end();) {
        if (it->rfind("--at=", 0) != 0) {
            ++it;
            continue;
        }
        const std::string list = it->substr(5);
        size_t start = 0;
        while (start < list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos)
                end = list.size();
            double lat = 0, lon = 0;
            if (std::sscanf(list.substr(start, end - start).c_str(), "%lf,%lf", &lat, &lon) == 2)
                places.emplace_back(lat, lon);
            start = end + 1;
        }
        // erase returns the argument after the removed one, so the iterator is not advanced in
        // this branch.
        it = arguments.erase(it);
    }
    return places;
}

// Takes the first match and removes it; a repeat of the option stays in the list. "--name=" with
// nothing after it gives an empty text, not the fallback.
std::string TakeOption(std::vector<std::string> &arguments, const std::string &name, const std::string &fallback) {
    const std::string flag = "--" + name + "=";
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        if (it->rfind(flag, 0) == 0) {
            // Copied before the erase, which invalidates the iterator.
            const std::string value = it->substr(flag.size());
            arguments.erase(it);
            return value;
        }
    return fallback;
}

std::string PlacesJson(TProbeRig &rig, int32_t target, const TPlaces &places) {
    std::string list;
    for (const auto &[lat, lon] : places) {
        // The pair holds latitude first and ReadoutAt takes longitude first, so the two are
        // swapped here on purpose.
        const TProbeReading reading = rig.ReadoutAt(target, lon, lat);
        char at[64];
        std::snprintf(at, sizeof at, "{\"lat\":%.6f,\"lon\":%.6f,", lat, lon);
        list += (list.empty() ? "" : ",") + std::string(at) + ProbeJson(reading) + "}";
    }
    return "[" + list + "]";
}

// Returns 2 for a call without files or with refused options, 1 when the renderer does not start
// or a file's line has an error, otherwise 0. The arguments come by value because places and
// options are taken out of them.
int RunLayerCommand(std::vector<std::string> arguments, const char *name, const char *usage,
                    const std::function<bool(std::vector<std::string> &)> &options,
                    const std::function<std::string(TProbeRig &, const std::string &, const TPlaces &)> &inspect) {
    const bool requests = TakeFlag(arguments, "--requests");
    // Without requests: a file at least beside the places.
    if (!requests && std::all_of(arguments.begin(), arguments.end(),
                                 [](const std::string &a) { return a.rfind("--at=", 0) == 0; })) {
        // Checked before the rig is started, so a wrong call costs no renderer. all_of is true for
        // an empty list as well, so a call without arguments ends here; one with options but no
        // file is caught in the run below.
        std::cerr << usage << kRequestsUsage;
        return 2;
    }
    // One rig serves all the runs, so with --requests the renderer is started once, and its folder
    // is removed when this function returns.
    TProbeRig rig;
    std::string why;
    if (!rig.Start(why)) {
        std::cerr << "viz4-inspect " << name << ": " << why << "\n";
        return 1;
    }
    // One run: its places and options (applied to the started program: its data folder and settings
    // exist now), then one JSON line a file.
    const auto run = [&](std::vector<std::string> files) {
        const TPlaces places = TakePlaces(files);
        if (!options(files) || files.empty()) {
            std::cerr << usage << kRequestsUsage;
            return 2;
        }
        int status = 0;
        for (const std::string &file : files) {
            const std::string line = inspect(rig, file, places);
            // A good file after a bad one keeps the status at 1.
            status = line.find("\"error\"") != std::string::npos ? 1 : status;
            // Flushed at each line, so that a program reading the output gets a file's result
            // before the next file is begun.
            std::cout << line << "\n" << std::flush;
        }
        return status;
    };
    return requests ? RunEachRequest(run) : run(arguments);
}

} // namespace inspect
