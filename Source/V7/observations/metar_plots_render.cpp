// The METAR layer on the map (layer 13): the builder run by the city-label thread and the renderer,
// and each frame's drawing of the plots as one sprite batch.
#include "observations/metar_plots.h"
#include "observations/station_plot_units.h"
#include "observations/station_wind_barbs.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {

// One build at a time; a build asked for while one runs, or while the last set waits for the
// renderer, is remembered and carried out by the next caller that finds the way clear.
std::mutex buildLock;
std::atomic<bool> buildPending{false};
// Stations of the set last handed to the renderer (the set it draws once it switched).
std::vector<TMETARRenderObject> lastHanded;

// Rendering thread only.
TDirect3DSprite plotBatch;
TDirect3DManagedTexture digitSheet, digitSheetLarge, weatherIcons, windBarbs;
uint64_t textureDevice = 0; // the Serial of the device the sheets were made on
std::vector<TColorMapping> paletteSteps;
int paletteIndex = -1;
std::atomic<bool> paletteLookupRequested{true};
uint32_t frameTick = 0;
bool rolloverAdded = false;

struct TClearOnExit {
    std::atomic<bool> &flag;
    ~TClearOnExit() { flag = false; }
};

const TSharedText *PaletteName(int parameter) {
    switch (parameter) {
    case metar::mpTemp:
        return &Settings.metarTempColorPalette;
    case metar::mpDewPt:
        return &Settings.metarDewPTColorPalette;
    case metar::mpWind:
        return &Settings.metarWindColorPalette;
    case metar::mpGust:
        return &Settings.metarGustColorPalette;
    case metar::mpRH:
        return &Settings.metarRHColorPalette;
    case metar::mpWindChill:
        return &Settings.metarWindChillColorPalette;
    case metar::mpHeatIndex:
        return &Settings.metarHeatIndexColorPalette;
    default:
        return nullptr;
    }
}

void LookUpPalette(int parameter) {
    paletteIndex = parameter;
    paletteSteps.clear();
    const TSharedText *name = PaletteName(parameter);
    if (!name)
        return;
    std::shared_lock lock(ColorPalettesLock);
    for (const TMapColorPalette &p : ColorPalettes)
        if (p.name == name->load()) {
            paletteSteps = p.colorPalette.colors;
            break;
        }
}

// 0xAARRGGBB of a value with the alpha scaled; opaque white without a palette.
uint32_t PlotColor(double v, int alpha) {
    uint32_t c = paletteSteps.empty() ? 0xFFFFFFFFu : ColorMappingLookup(paletteSteps, true, static_cast<float>(v));
    const int a = static_cast<int>(std::lround((c >> 24) * alpha / 255.0));
    return (c & 0x00FFFFFFu) | (static_cast<uint32_t>(std::clamp(a, 0, 255)) << 24);
}

void LoadSheet(TDirect3DManagedTexture &t, const char *path) {
    t.Free();
    t.LoadFromFile(dx11::ResolveShaderPath(path), false, -3);
}

// Reach: half the side of a plot's cell, the room its value takes round the station.
void DrawPlot(TMETARRenderObject &plot, const TMETARBucketSet &front, int parameter, double reach) {
    if (plot.mStnIdx >= METARStationVectors.size())
        return;
    const metar::TGlobePoint &g = METARStationVectors[plot.mStnIdx];
    glm::vec3 screen;
    ProjectToScreen(MapCamera, screen, glm::vec3(g.X, g.Y, g.Z));
    // The colour legends across the top of the map stay readable: a value that would reach into them
    // is left out (as city labels are), not drawn under their see-through backdrop.
    if (const int32_t legends = render::LegendAreaHeight.load(); legends > 0 && screen.y - reach < legends)
        return;
    int alpha = static_cast<int>(std::lround(DepthFadeFactor(screen.z) * 255.0));
    if (alpha <= 0)
        return;
    alpha = metar::METARFadeInAlpha(alpha, frameTick, plot.newTime, plot.newObject);
    const metar::TMETARPlotShown shown =
        metar::METARPlotAt(plot, front, parameter, MapTime.load(), ProductsStatus.interpMETAR.load());
    double x = screen.x, y = screen.y;
    if (shown.drawn) {
        switch (parameter) {
        case metar::mpWind:
            // Reports keep their speeds in mph; barbs and the wind palette count knots.
            if (shown.angle == metar::MissingPlotValue)
                obs::DrawVariableWind(shown.value, float(x), float(y), alpha);
            else if (windBarbs.Ready() && plot.mStnIdx < METARStations.size()) {
                const double knots = obs::PaletteValue(shown.value, obs::METARPlotUnits(parameter));
                const TMETARStation &station = METARStations[plot.mStnIdx];
                obs::BatchStationBarb(plotBatch, windBarbs, knots, shown.angle, station.lon, station.lat, float(x),
                                      float(y), obs::StationBarbColor(PlotColor(knots, 255), alpha));
            }
            break;
        case metar::mpWeather: {
            const auto icons = metar::METARWeatherIcons(static_cast<int>(std::lround(shown.value)), x, y);
            if (!icons.empty()) {
                x -= 10;
                y -= 10;
            }
            if (weatherIcons.Ready())
                for (const metar::TMETARIconPlacement &i : icons) {
                    const gpu::Rect rect{(i.cell % 12) * 20, (i.cell / 12) * 20, (i.cell % 12) * 20 + 20,
                                         (i.cell / 12) * 20 + 20};
                    plotBatch.BatchSprite(&weatherIcons, &rect, float(i.x + 10), float(i.y + 10),
                                          PackColorARGB(uint8_t(alpha), 255, 255, 255), nullptr, 1.0f);
                }
            break;
        }
        case metar::mpAlti:
            // The altimeter setting as whole hectopascals in the small map font, centred on the point.
            DrawLabelText(std::to_string(std::lround(shown.value)), GeneralSmallFont, taCenter, float(x), float(y),
                          alpha / 255.0f);
            break;
        default: {
            const auto cell = metar::METARDigitCell(shown.value);
            const bool large = Settings.metarLargeFont;
            TDirect3DManagedTexture &sheet = large ? digitSheetLarge : digitSheet;
            const int size = large ? 64 : 32;
            if (cell && sheet.Ready()) {
                const gpu::Rect rect{cell->first * size, cell->second * size, cell->first * size + size,
                                     cell->second * size + size};
                // Gusts are shown in mph and coloured in the knots of their palette.
                const double colourValue = obs::PaletteValue(shown.value, obs::METARPlotUnits(parameter));
                plotBatch.BatchSprite(&sheet, &rect, float(x), float(y), PlotColor(colourValue, alpha), nullptr, 1.0f);
            }
        }
        }
    }
    if (render::MapInteractionMode == render::mimInteract && !rolloverAdded && shown.shown >= 0 &&
        CursorInScreenRect(TFloatRect{0, 0, 18, 18}, glm::vec2(x, y), false)) {
        const TMETARRenderObjectDataIndex &e = plot.mIndices[shown.shown];
        if (e.bucket < metar::BucketCount && e.position < front[e.bucket].size()) {
            const TMETARReport &r = front[e.bucket][e.position];
            std::string time;
            FormatDisplayTime(false, nullptr, time, r.time);
            std::string &text = render::RolloverText;
            if (!text.empty())
                text += "\r\n------------------------\r\n";
            text += metar::METARRolloverLines(r, time);
            rolloverAdded = true;
        }
    }
}

} // namespace

void RecomputeVisibleMETARs() {
    std::unique_lock lock(buildLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        buildPending = true;
        return;
    }
    buildPending = false;
    if (!ProductsStatus.METAROn || !METARStationsLoaded || METARStations.empty() || METARStationVectors.empty())
        return;
    if (METARPlotSet.SwitchFlag.load() != 0) {
        buildPending = true;
        return;
    }
    METARRecomputing = true;
    TClearOnExit clear{METARRecomputing};
    const double w = metar::METARCellHalfSize(Settings.metarSpacing, Settings.metarLargeFont);
    const int hours = metar::METARHourCount(ProductsStatus.loopLength);
    if (METARReloadRequest.exchange(0) == 2)
        LoadMETARHourlyBuckets(hours, 0);
    TMETARPlotArray &work = *METARPlotSet.pWork.load();
    work.clear();
    TMapCamera camera;
    {
        std::lock_guard cameraLock(CameraLock);
        camera = MapCamera;
    }
    // The front set is read under the lock that its swap takes exclusively.
    std::shared_lock bucketLock(METARBucketLock);
    if (const TMETARBucketSet *front = METARFrontBuckets.load()) {
        metar::TMETARBuildInput in;
        in.stations = &METARStations;
        in.buckets = front;
        in.project = [&camera](size_t s, double &x, double &y, double &z) {
            const metar::TGlobePoint &g = METARStationVectors[s];
            glm::vec3 screen;
            ProjectToScreen(camera, screen, glm::vec3(g.X, g.Y, g.Z));
            x = screen.x, y = screen.y, z = screen.z;
            return true;
        };
        in.width = DrawTargetSize.Width;
        in.height = DrawTargetSize.Height;
        in.halfSize = w;
        in.hours = hours;
        in.parameter = ProductsStatus.metarIndex;
        in.tick = FrameTick.load();
        in.previous = &lastHanded;
        metar::BuildMETARPlots(in, work);
    }
    bucketLock.unlock();
    lastHanded = work;
    METARPlotSet.RequestSwitch();
}

bool METARRecomputePending() {
    return ProductsStatus.METAROn && (METARReloadRequest.load() > 0 || buildPending.load());
}

void RequestMETARPaletteLookup() {
    paletteLookupRequested = true;
}

void RenderMETARs() {
    if (!ProductsStatus.METAROn)
        return;
    rolloverAdded = false;
    if (METARNewBuckets) {
        // The bucket load runs inside a build, under the build lock: the sets change places only while
        // no build holds it, so the set a load is still filling never becomes the front set (a flag
        // tested before the swap could be set by a build starting right after the test). A frame that
        // finds a build running swaps at a later frame; the renderer never waits.
        bool swapped = false;
        if (std::unique_lock build(buildLock, std::try_to_lock); build.owns_lock() && METARNewBuckets) {
            std::unique_lock lock(METARBucketLock);
            TMETARBucketSet *front = METARFrontBuckets.load();
            TMETARBucketSet *other = front == &METARBucketsA ? &METARBucketsB : &METARBucketsA;
            if (front)
                for (TMETARReportArray &slot : *front)
                    slot.clear();
            METARFrontBuckets = other;
            METARNewBuckets = false;
            swapped = true;
        }
        if (swapped)
            RecomputeVisibleMETARs();
    }
    METARPlotSet.CheckSwitch();
    frameTick = FrameTick.load();
    const int parameter = ProductsStatus.metarIndex;
    if (paletteLookupRequested.exchange(false) || parameter != paletteIndex)
        LookUpPalette(parameter);
    if (dx11::DeviceChanged(textureDevice)) {
        LoadSheet(digitSheet, "Art/TempSheet.png");
        LoadSheet(digitSheetLarge, "Art/TempSheetLarge.png");
        LoadSheet(weatherIcons, "Art/METARWxIcons.png");
        LoadSheet(windBarbs, "Art/WindBarbSheet3.png");
    }
    plotBatch.Free();
    const TMETARBucketSet *front = METARFrontBuckets.load();
    const double reach = metar::METARCellHalfSize(Settings.metarSpacing, Settings.metarLargeFont);
    if (front)
        for (TMETARRenderObject &plot : *METARPlotSet.pRender.load())
            DrawPlot(plot, *front, parameter, reach);
    if (plotBatch.SpriteCount > 0 && plotBatch.pSpriteTexture)
        RenderSpriteBatch(plotBatch, plotBatch.pSpriteTexture, true, false);
    plotBatch.Free();
}
