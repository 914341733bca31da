#include "radar_display/nexrad_live_effects.h"

#include "core/globals_files.h"
#include "core/settings.h"
#include "gis/editors/style_editor_guard.h"
#include "gis/vectors/vector_engine.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_rayfront.h"
#include "radar/nexrad_tiltmerge.h"
#include "render/render.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

T2DFloatPointSingle NEXRADUpdateBeamPoint;
TRayfrontBadge RayfrontBadge;

namespace {

// The fade-trail wedge, the live beam's line and the two beams' style bindings.
TDirect3DManagedVertexBuffer UpdateBeamQuad;
TVectorObject NEXRADLiveBeamDisplay;
TVectorObjectSettings NEXRADUpdateBeamSettings;
TVectorObjectSettings NEXRADLiveBeamSettings;

// The badge and its digit sheet (cells of 50 x 36 pixels, ten a row); loaded on first use.
TDirect3DManagedTexture BadgeTexture;
TDirect3DManagedTexture BadgeDigitsTexture;
bool BadgeTexturesTried = false;
constexpr int BadgeCellWidth = 50, BadgeCellHeight = 36, BadgeCellsPerRow = 10;

constexpr float BeamReachFallbackKm = 400;
constexpr uint32_t BadgeFadeMs = 300;
constexpr double BadgeKeepSeconds = 120;

// The beam's reach from the control's gate sizing; 400 km when that gives less than 5 km.
float BeamReachKm(const TNEXRADRenderControl &control) {
    const float km = float(control.gateInfo.gate_size) * float(control.gateInfo.gate_count) / 1000.0f;
    return km < 5 ? BeamReachFallbackKm : km;
}

uint32_t Since(uint32_t now, int32_t stamp) {
    return now - static_cast<uint32_t>(stamp);
}

// A line style of one level: an interior line over a darker border.
void AddBeamStyle(const std::string &name, const TVector4 &colour) {
    if (gis::FindStyleIndex(MapObjectLineStyles, name) >= 0)
        return;
    TVectorLineStyle &style = MapObjectLineStyles.emplace_back();
    style.Name = name;
    TVectorLineStyleLevel &level = style.Levels.emplace_back();
    InitDefaultLineStyleLevel(level);
    level.InteriorLine = level.LineBorder1 = true;
    level.LineBorder2 = level.LineBevel = level.Glow1 = level.Glow2 = false;
    level.InteriorLineEffect.Width = level.InteriorLineEffect.Width2 = 2.5f;
    level.InteriorLineEffect.Color = level.InteriorLineEffect.Color2 = colour;
    level.LineBorder1Effect.Width = level.LineBorder1Effect.Width2 = 4.5f;
    level.LineBorder1Effect.Color = level.LineBorder1Effect.Color2 = TVector4(0, 0, 0, 0.6f);
    if (!DataFolder.empty()) {
        try {
            style.SaveToFile("MapObjects");
        } catch (...) {
            // the style still serves this run
        }
    }
}

// Rebuilds a beam's line from its two vertices and binds it to its style.
void BuildBeamObject(TVectorObject &object, const std::array<glm::vec2, 2> &vertices, TVectorObjectSettings &settings,
                     const std::string &settingsName, const std::string &styleName) {
    object.Free();
    object.CreateVectorObject(vertices.data(), static_cast<int32_t>(vertices.size()), VectorShapeLines, false, true);
    if (!settings.Initialized)
        radar_display::EnsureBeamLineStyles();
    object.ConnectSettings(&settings, settingsName, VectorShapeLines, styleName, "");
}

void LoadBadgeTextures() {
    if (BadgeTexturesTried)
        return;
    BadgeTexturesTried = true;
    BadgeTexture.LoadFromFile(dx11::ResolveShaderPath("Art/NEXRADRayfrontDelayIndicator.png"), false, -3);
    BadgeDigitsTexture.LoadFromFile(dx11::ResolveShaderPath("Art/NEXRADRayfrontDelayIndicatorDecimals.png"), false, -3);
}

// The overlay pass's badge step: the badge's life, its drawing, and the next frame's hide request.
void OverlayRayfrontDelayIndicator(uint32_t) {
    if (radar_display::AdvanceRayfrontBadge(radar_display::FrameClock()))
        DrawRayfrontDelayIndicator();
    RayfrontBadge.hideRequest = true;
}

} // namespace

namespace radar_display {

std::function<void(int cell, int alpha, float x, float y)> BadgeDrawn;

bool StepUpdateBeam(TNEXRADRenderUpdateBeam &beam, float azimuth, uint32_t now) {
    if (beam.NEXRADUpdateBeamOldAzm == -1 && azimuth > 0)
        beam.NEXRADUpdateBeamRenderTime = static_cast<int32_t>(now);
    else if (beam.NEXRADUpdateBeamOldAzm > 0 && azimuth == -1 && Since(now, beam.NEXRADUpdateBeamRenderTime) > 430)
        beam.NEXRADUpdateBeamRenderTime = static_cast<int32_t>(now); // the fade out starts
    // A beam that never moved has nothing to fade.
    if (azimuth < 0 && beam.NEXRADUpdateBeamOldAzm < 0) {
        beam.NEXRADUpdateBeamRenderTime = 0;
        return false;
    }
    const uint32_t elapsed = Since(now, beam.NEXRADUpdateBeamRenderTime);
    if (azimuth <= -1 && elapsed >= 400) {
        beam.NEXRADUpdateBeamOldAzm = -1;
        beam.NEXRADUpdateBeamRenderTime = 0;
        return false;
    }
    if (azimuth >= 0) {
        beam.NEXRADUpdateBeamOldAzm = azimuth;
        float x = float(elapsed % 600) / 300.0f;
        if (x > 1)
            x = 2 - x;
        beam.UpdateBeamAlpha = x;
        beam.NEXRADUpdateBeamOldFade = x;
    } else {
        beam.UpdateBeamAlpha = std::max(0.0f, beam.NEXRADUpdateBeamOldFade - float(elapsed) / 400.0f);
    }
    return true;
}

float LiveBeamPulse(uint32_t elapsed) {
    float t = float(elapsed % 400) / 200.0f;
    if (t > 1)
        t = 2 - t;
    return t * 0.75f;
}

int RayfrontDelayCell(double ageSeconds) {
    if (!(ageSeconds < 29))
        return -1;
    if (ageSeconds < 1)
        return 0;
    if (ageSeconds < 10)
        return static_cast<int>(std::nearbyint((ageSeconds - 1) * 10 + 1));
    return static_cast<int>(std::trunc(ageSeconds)) - 10 + 91;
}

int RayfrontBadgeAlpha(const TRayfrontBadge &badge, uint32_t now) {
    if (badge.shown) {
        const uint32_t e = now - badge.fadeInStart;
        return e < BadgeFadeMs ? static_cast<int>(std::nearbyint(double(e) * 255 / BadgeFadeMs)) : 255;
    }
    const uint32_t e = now - badge.fadeOutStart;
    if (e >= BadgeFadeMs)
        return -1;
    return static_cast<int>(std::nearbyint((1 - double(e) / BadgeFadeMs) * 255));
}

void KeepRayfrontBadge(uint32_t now) {
    if (!(LiveDataAgeSeconds() < BadgeKeepSeconds))
        return;
    RayfrontBadge.hideRequest = false;
    if (!RayfrontBadge.shown) {
        RayfrontBadge.fadeInStart = now;
        RayfrontBadge.newSweep = true;
    }
    RayfrontBadge.shown = true;
    RayfrontBadge.visible = true;
}

bool AdvanceRayfrontBadge(uint32_t now) {
    if (RayfrontBadge.hideRequest && RayfrontBadge.shown) {
        RayfrontBadge.fadeOutStart = now;
        RayfrontBadge.shown = false;
    }
    return RayfrontBadge.visible;
}

float TiltmergeFlashAlpha(uint32_t elapsed, float speedMultiplier, int32_t repetitions, float lowAlpha, bool &over) {
    // A zero or negative speed would make the flash period 0 and the phase below divide by it.
    const int64_t f = std::max<int64_t>(1, static_cast<int64_t>(std::nearbyint(80.0 * speedMultiplier)));
    const int64_t half = f / 2;
    const int64_t end = 350 + (int64_t(repetitions) + 2) * f;
    over = int64_t(elapsed) >= end;
    if (over)
        return 0;
    const int64_t remaining = end - int64_t(elapsed);
    double m;
    if (remaining <= half + 350) {
        m = 1 - double(remaining + half) / double(half + 350);
    } else {
        const double r = std::fabs(1 - double(int64_t(elapsed) % f) / (double(f) / 2));
        m = (1 - lowAlpha) * (1 - r) + lowAlpha;
    }
    return static_cast<float>(std::cos(m * std::numbers::pi / 2));
}

double LiveDataAgeSeconds() {
    const TDateTime newest = NEXRADLiveSweepTime;
    if (newest <= 0)
        return 1e9;
    return (nexrad_engine::NowUTCTime() - newest) * core::SecondsPerDay;
}

void EnsureBeamLineStyles() {
    std::unique_lock edit(gis::StyleEditLock());
    AddBeamStyle("NEXRADUpdateBeam", TVector4(1, 1, 1, 0.95f));
    AddBeamStyle("NEXRADLiveBeam", TVector4(1, 0.8f, 0.1f, 0.95f));
}

} // namespace radar_display

void ComputeBeamLine(const TNEXRADRenderControl &control, std::array<glm::vec2, 2> &vertices,
                     T2DFloatPointSingle &point, float azimuth) {
    const T2DFloatPointSingle end =
        ComputeRadialDestination(control.SiteX, control.SiteY, BeamReachKm(control), azimuth);
    vertices = {glm::vec2(control.SiteX, control.SiteY), glm::vec2(end.X, end.Y)};
    point.X = control.SiteX + 0.1f * (end.X - control.SiteX);
    point.Y = control.SiteY + 0.1f * (end.Y - control.SiteY);
}

bool BuildUpdateBeamQuad(const TNEXRADRenderControl &control, uint32_t colour, float azimuth) {
    UpdateBeamQuad.Uninitialize();
    const float reach = BeamReachKm(control);
    const uint32_t rgb = colour & 0x00FFFFFFu;
    const uint32_t half = ((colour >> 24) / 2) << 24;
    const T2DFloatPointSingle site{control.SiteX, control.SiteY};
    const std::array<std::pair<T2DFloatPointSingle, uint32_t>, 4> corners = {{
        {ComputeRadialDestination(site.X, site.Y, 10, azimuth - 90), rgb},
        {site, rgb | half},
        {ComputeRadialDestination(site.X, site.Y, reach, azimuth - Settings.nexradUpdateBeamFadeTrailWidthDegrees),
         rgb},
        {ComputeRadialDestination(site.X, site.Y, reach, azimuth), rgb | half},
    }};
    std::array<TCustomVertex, 4> v;
    for (size_t i = 0; i < v.size(); ++i) {
        glm::vec3 p;
        LatLonToGlobe(p, corners[i].first.X, corners[i].first.Y);
        v[i] = {p.x, p.y, p.z, corners[i].second};
    }
    UpdateBeamQuad.Initialize(v.data(), uint32_t(sizeof v), sizeof(TCustomVertex), 1, false, false);
    return UpdateBeamQuad.Ready();
}

void DrawUpdateBeam(TNEXRADRenderControl &control, float azimuth) {
    const uint32_t now = radar_display::FrameClock();
    TNEXRADRenderUpdateBeam &beam = control.updateBeam;
    if (!radar_display::StepUpdateBeam(beam, azimuth, now))
        return;
    if (Settings.nexradUpdateBeamFadeTrail) {
        const auto alpha = uint8_t(std::clamp(std::nearbyint((1 - beam.UpdateBeamAlpha) * 255.0f), 0.0f, 255.0f));
        if (BuildUpdateBeamQuad(control, PackColorARGB(alpha, 255, 255, 255), beam.NEXRADUpdateBeamOldAzm)) {
            ColorAlpha = 1;
            UseColorShaders();
            SetGeometryShader(nullptr);
            UpdateBeamQuad.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
        }
    }
    std::array<glm::vec2, 2> vertices;
    ComputeBeamLine(control, vertices, NEXRADUpdateBeamPoint, beam.NEXRADUpdateBeamOldAzm);
    if (!beam.NEXRADUpdateBeamDisplay)
        beam.NEXRADUpdateBeamDisplay = std::make_shared<TVectorObject>();
    BuildBeamObject(*beam.NEXRADUpdateBeamDisplay, vertices, NEXRADUpdateBeamSettings, "NEXRADUpdateBeamSettings",
                    "NEXRADUpdateBeam");
    beam.NEXRADUpdateBeamDisplay->Draw(1, 1);
    if (control.nexradNotCustom && Settings.nexradRayfrontDataAgeIndicator)
        radar_display::KeepRayfrontBadge(now);
}

void DrawLiveBeam() {
    ComputeRayfrontBeamPosition();
    TNEXRADRenderControl &control = NEXRADLevel2RenderControl;
    const uint32_t now = radar_display::FrameClock();
    const PNEXRADLiveBeam beam = NEXRADLiveBeam();
    if (beam->state != 0) {
        // No prediction covers now: the beam pulses where it was last drawn.
        if (control.updateBeam.NEXRADBeamRenderTime == 0)
            control.updateBeam.NEXRADBeamRenderTime = static_cast<int32_t>(std::max<uint32_t>(1, now));
        NEXRADLiveBeamDisplay.Draw(radar_display::LiveBeamPulse(Since(now, control.updateBeam.NEXRADBeamRenderTime)),
                                   1);
        return;
    }
    control.updateBeam.NEXRADBeamRenderTime = 0;
    std::array<glm::vec2, 2> vertices;
    T2DFloatPointSingle point;
    ComputeBeamLine(control, vertices, point, beam->azimuth);
    BuildBeamObject(NEXRADLiveBeamDisplay, vertices, NEXRADLiveBeamSettings, "NEXRADLiveBeamSettings",
                    "NEXRADLiveBeam");
    NEXRADLiveBeamDisplay.Draw(1, 1);
}

void DrawRayfrontDelayIndicator() {
    const uint32_t now = radar_display::FrameClock();
    TNEXRADRenderUpdateBeam &beam = NEXRADLevel2RenderControl.updateBeam;
    if (std::abs(static_cast<int32_t>(now - static_cast<uint32_t>(beam.NEXRADUpdateBeamRenderTime))) > 400)
        beam.UpdateBeamAlpha = beam.UpdateBeamAlpha / 4 + 0.75f;
    glm::vec3 globe, screen;
    LatLonToGlobe(globe, NEXRADUpdateBeamPoint.X, NEXRADUpdateBeamPoint.Y);
    ProjectToScreen(MapCamera, screen, globe);
    const int cell = radar_display::RayfrontDelayCell(radar_display::LiveDataAgeSeconds());
    if (cell < 0)
        return;
    LoadBadgeTextures();
    const int alpha = radar_display::RayfrontBadgeAlpha(RayfrontBadge, now);
    if (alpha < 0) {
        RayfrontBadge.visible = false;
        return;
    }
    if (radar_display::BadgeDrawn)
        radar_display::BadgeDrawn(cell, alpha, screen.x, screen.y);
    if (!BadgeTexture.Ready() || !BadgeDigitsTexture.Ready())
        return;
    const uint32_t colour = PackColorARGB(uint8_t(alpha), 255, 255, 255);
    const float w = float(BadgeTexture.Width), h = float(BadgeTexture.Height);
    SetupSpriteScreenShader(&BadgeTexture, false, false);
    DrawSingleSprite(&BadgeTexture, nullptr, colour, screen.x - (39 - w / 2), screen.y + (31 - h / 2), nullptr);
    const int x = (cell % BadgeCellsPerRow) * BadgeCellWidth, y = (cell / BadgeCellsPerRow) * BadgeCellHeight;
    const gpu::Rect rect{x, y, x + BadgeCellWidth, y + BadgeCellHeight};
    SetupSpriteScreenShader(&BadgeDigitsTexture, false, false);
    DrawSingleSprite(&BadgeDigitsTexture, &rect, colour, screen.x + 25 - BadgeCellWidth / 2.0f,
                     screen.y + 16 - BadgeCellHeight / 2.0f, nullptr);
}

void DrawTiltmergeUpdateEffect() {
    if (TiltmergeUpdateBuilding)
        return;
    if (!TiltmergeUpdateMesh.Ready() || !TiltmergeUpdateIVB || TiltmergeUpdateRays < 2) {
        TiltmergeUpdateStartTime = 0; // a region too narrow or a build that failed: no flash
        return;
    }
    TiltmergeUpdateBuilding = true;
    struct TDone {
        ~TDone() { TiltmergeUpdateBuilding = false; }
    } done;
    const uint32_t start = TiltmergeUpdateStartTime;
    bool over = false;
    const float alpha = radar_display::TiltmergeFlashAlpha(radar_display::FrameClock() - start,
                                                           Settings.nexradLevel2TiltmergeUpdateEffectSpeedMultiplier,
                                                           Settings.nexradLevel2TiltmergeUpdateEffectFlashRepetitions,
                                                           Settings.nexradLevel2TiltmergeUpdateEffectLowAlpha, over);
    if (over) {
        TiltmergeUpdateStartTime = 0;
        return;
    }
    ColorAlpha = alpha;
    UseColorShaders();
    SetGeometryShader(nullptr);
    if (auto ctx = GetDeviceContext())
        ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);
    BindGridIndexBuffer(-2, TiltmergeUpdateIVB);
    TiltmergeUpdateMesh.RenderIndexed(gpu::PrimitiveTopology::TRIANGLESTRIP,
                                      uint32_t(TiltmergeUpdateRays - 1) * (2u * TiltmergeUpdateRangeSteps + 2u), 0);
    ColorAlpha = 1;
    radar_display::KeepRendering(100);
}

void InstallNEXRADLiveEffects() {
    render::TOverlayHooks &o = render::OverlayHooks;
    o.TiltmergeRegionSet = [] { return TiltmergeUpdateStartTime.load() != 0; };
    o.DrawTiltmergeUpdateEffect = DrawTiltmergeUpdateEffect;
    o.LiveBeamIndicatorEnabled = [] { return Settings.nexradRayfrontDataAgeIndicator.load(); };
    o.TakeNewSweepFlag = [] { return std::exchange(RayfrontBadge.newSweep, false); };
    o.DrawRayfrontDelayIndicator = OverlayRayfrontDelayIndicator;
    render::Hooks.RadarUpdateBeamRunning = [] {
        return NEXRADLevel2RenderControl.updateBeam.NEXRADUpdateBeamRenderTime != 0;
    };
    radar_display::Hooks.TakeTiltmergeUpdateRegion = TakeTiltmergeUpdateRegion;
}

void FinalizeNEXRADLiveEffects() {
    UpdateBeamQuad.Uninitialize();
    NEXRADLiveBeamDisplay.Free();
    for (TNEXRADRenderControl *c : {&NEXRADLevel2RenderControl, &NEXRADLevel3RenderControl})
        c->updateBeam.NEXRADUpdateBeamDisplay.reset();
    NEXRADUpdateBeamSettings = TVectorObjectSettings{};
    NEXRADLiveBeamSettings = TVectorObjectSettings{};
    BadgeTexture.Free();
    BadgeDigitsTexture.Free();
    BadgeTexturesTried = false;
    RayfrontBadge = TRayfrontBadge{};
    NEXRADUpdateBeamPoint = {};
    TiltmergeUpdateMesh.Uninitialize();
    TiltmergeUpdateIVB.reset();
    TiltmergeUpdateRays = 0;
    TiltmergeUpdateStartTime = 0;
}
