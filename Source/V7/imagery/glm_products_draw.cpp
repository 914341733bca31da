// The lightning layer (id 12): flash sprites by age and energy, the new-flash burst, the hover text
// and highlight, 3-D strike lines while tilted, the count of flashes in view, and the renderer's
// side of the list exchange.
#include "imagery/glm_products.h"

#include "core/globals_time.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"
#include "render/render_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

namespace lightning {

// Turns the lightning flashes of the current render list into coloured sprites on the globe and
// draws them as part of layer 12. Each RenderGLM call first draws through DrawGLMLayer, then runs
// the list exchange; a successful exchange forces the sprites to be rebuilt. The flash sprites
// persist between frames and are rebuilt when the map time, certain settings, the palette or the
// list change, while bursts and hover highlights are made anew each frame. WalkGLMBins does the
// selection and sizing, and a horizon test then drops sprites on the far side. Palette and icon
// resets merely raise atomic flags, which the next suitable draw consumes. InstallGLMHooks has to
// run before the layer appears.
std::atomic<int32_t> GLMFlashesInView{0};

namespace {

// While this is false the walk receives no palette and colours the flashes opaque white.
std::atomic<bool> paletteFound{false};
// Raised by FreeGLMIconTexture and consumed by EnsureIconTexture, so the texture is released from
// the drawing code and not from the caller.
std::atomic<bool> iconReload{false};
TDirect3DManagedTexture iconTexture;
std::vector<TColorMapping> paletteSteps; // rendering thread only
TDirect3DSpriteMin<TSpriteMinColorScaleProjVertex> flashBatch, highlightBatch;
// The flashes of the shown span (rebuilt with the map time), and those of them on the near side of
// the globe, which are drawn (again whenever the view moves).
std::vector<TSpriteMinColorScaleProjVertex> flashList, facingList, highlightList;

// The routine's state between frames (rendering thread only).
struct TRoutineState {
    TDateTime lastMapTime = 0;
    // Tick of the last rebuild; 0 is reserved to mean that the next draw must rebuild.
    uint32_t lastTick = 0;
    float minutes = -1, boltSize = -1;
    bool minEnergyFilter = false, glow = false;
    int32_t energyFilterValue = -1;
    uint32_t frameCount = 0;
    int32_t lastViewCount = 0;
    glm::mat4 facingView{0.0f}; // the camera of the last facing test
};
TRoutineState state;

// Rounds before clamping, so values outside 0 to 255 saturate instead of wrapping: 127.5 gives 128
// and 300 gives 255.
uint8_t ByteOf(double v) {
    return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255));
}

// The sprite position holds longitude and latitude, not projected coordinates; the facing test and
// the view count read them back from Pos[0] and Pos[1]. Sprites of zero scale, such as a burst on
// its first tick, are dropped here.
void Append(std::vector<TSpriteMinColorScaleProjVertex> &list, float lon, float lat, float scale, uint32_t color) {
    if (scale == 0)
        return;
    list.push_back({{lon, lat}, scale, color});
}

// The age palette named by the setting, copied so that a palette reload cannot pull it away.
void LookUpPalette() {
    const std::string name = Settings.lightningRenderingPalette.load();
    std::shared_lock lock(ColorPalettesLock);
    paletteSteps.clear();
    bool found = false;
    for (const TMapColorPalette &p : ColorPalettes)
        if (p.name == name) {
            paletteSteps = p.colorPalette.colors;
            found = true;
            break;
        }
    // If no palette bears the name, the steps stay empty and this flag switches the walk to white.
    paletteFound = found;
}

std::string IconPath(int32_t number) {
    return dx11::ResolveShaderPath("Art/GLMIcons/GLM" + std::to_string(number) + ".png");
}

// The icon of the current number, loaded when its image exists; False while it is missing.
bool EnsureIconTexture() {
    // Reading and clearing in one step keeps a request that arrives during the load below; it is
    // served on the next draw.
    if (iconReload.exchange(false))
        iconTexture.Free();
    if (iconTexture.Ready())
        return true;
    const std::string path = IconPath(Settings.lightningRenderingIconIdx);
    std::error_code ec;
    // The error-code overload reports a missing or unreadable path as false instead of throwing,
    // and the path is tried again on the next draw.
    if (std::filesystem::is_regular_file(path, ec))
        iconTexture.LoadFromFile(path, false, -3);
    return iconTexture.Ready();
}

// TDateTime counts days, hence 1440 minutes a unit: a difference of 0.5 gives 720. The result is
// absolute, so the order of the arguments does not matter.
double MinutesBetween(TDateTime a, TDateTime b) {
    return std::fabs(a - b) * 1440.0;
}

} // namespace

bool PaletteFound() {
    return paletteFound.load();
}

// The lookup waits for a draw with the layer on and an icon loaded. That draw also rebuilds the
// sprites, because their colours are stored in them.
void ResetGLMPalette() {
    GLMPaletteReload = true;
}

void FreeGLMIconTexture() {
    iconReload = true;
}

// Distances are in degrees and the radius grows with the map scale: a scale of 0.1 gives a radius
// of 0.5 degrees.
bool IsGLMFlashUnderCursor(float lon, float lat, float cursorLon, float cursorLat, float mapScale) {
    return std::hypot(lon - cursorLon, lat - cursorLat) < 5.0f * mapScale;
}

// Ages below one minute are printed in seconds, so 0.5 becomes 30.0s. Raw area and energy are
// scaled for display: an area of 100 reads 15.3 and an energy of 1000 reads 1.526.
std::string GLMFlashHoverText(double minutesAgo, const TGLMRenderObject &flash) {
    char line[160];
    if (minutesAgo >= 1)
        std::snprintf(line, sizeof line, "Flash (%.1fmins ago)\r\n", minutesAgo);
    else
        std::snprintf(line, sizeof line, "Flash (%.1fs ago)\r\n", minutesAgo * 60);
    std::string text = line;
    std::snprintf(line, sizeof line, "ID: %u\r\nArea: %.1fkm^2\r\nEnergy: %.3fpJ", unsigned(flash.id),
                  flash.area * 0.15260186, flash.energy * 0.00152597);
    return text + line;
}

void WalkGLMBins(const TGLMRenderList &list, const TGLMFrameInput &in, TGLMFrameOutput &out) {
    out.binsWalked = 0;
    if (list.mBins.empty())
        return;
    const double half = in.minutesVisible / 2.0;
    // Bins are indexed by whole minutes since the list's start. The small addition keeps a time
    // that rounding left just below a full minute from falling into the bin before.
    const auto mNow = static_cast<int64_t>(std::floor(MinutesBetween(list.startTime, in.mapTime) + 1e-9));
    // One extra bin covers the partly visible oldest minute. With 15 visible minutes and the map
    // 20.5 minutes after the start, bins 5 to 20 are walked and the age test trims the rest.
    const int64_t span = static_cast<int64_t>(std::trunc(in.minutesVisible)) + 1;
    // With twinkle on, K falls from 1 to 0 and returns over 600 ticks, following a square: tick
    // 150 gives 0.25.
    const double K = in.twinkle ? std::pow(std::fabs(double(in.tick % 600) - 300.0) / 300.0, 2) : 0.7;
    bool hovered = false;
    for (int64_t k = mNow - span + 1; k <= mNow; ++k) {
        // The window may reach before the list's start or past its last bin; such indices are
        // skipped, not clamped.
        if (k < 0 || k >= static_cast<int64_t>(std::min(list.mBins.size(), GLMMaxBins)))
            continue;
        ++out.binsWalked;
        for (const TGLMRenderObject &f : list.mBins[size_t(k)]) {
            const double age = MinutesBetween(f.timestamp, in.mapTime);
            if (age > in.minutesVisible || (in.minEnergyFilter && f.energy < in.energyFilterValue))
                continue;
            // The burst on flashes that came with the latest load.
            uint32_t effect = GLMNewFlashEffect.load();
            // GLMNewFlashEffect is a small state machine: 0 is idle, 1 asks for a burst, and
            // larger values are the tick at which it began. It is read again for each flash, so
            // the first qualifying flash starts the burst and the others share its start.
            if (effect != 0 && in.liveMode && in.flashEffect && GLMPreviousNewestFlashTime.load() > 0 &&
                f.timestamp >= GLMPreviousNewestFlashTime.load()) {
                if (effect == 1) {
                    // The start tick is at least 2, since 0 and 1 have their own meanings.
                    effect = std::max<uint32_t>(in.tick, 2);
                    GLMNewFlashEffect = effect;
                } else if (in.tick - effect >= 400) {
                    effect = 0;
                    GLMNewFlashEffect = 0;
                }
                if (effect > 1) {
                    // The burst grows steadily while its alpha rises and falls, peaking halfway.
                    // At 100 ticks u is 0.25, which gives alpha 128 and scales 1.125 and 0.625.
                    const double u = (in.tick - effect) / 400.0;
                    const uint8_t ab = ByteOf((1 - std::fabs(u / 0.5 - 1)) * 255);
                    Append(*out.highlights, f.X, f.Y, float(u * 4.5), PackColorARGB(ab, 255, 255, 255));
                    Append(*out.highlights, f.X, f.Y, float(u * 2.5), PackColorARGB(ab, 255, 255, 25));
                }
            }
            const uint32_t c =
                in.palette ? ColorMappingLookup(*in.palette, true, static_cast<float>(age)) : 0xFFFFFFFFu;
            const uint32_t a = c >> 24;
            // A fully transparent palette colour also removes the flash from hovering, but a burst
            // appended above remains.
            if (a == 0)
                continue;
            // Without a rebuild the walk still goes on, because bursts and hovering must be
            // renewed every frame.
            if (in.rebuild) {
                if (in.glow) {
                    // Glow sprites shrink to nothing at half the visible span. With 20 visible
                    // minutes, age 5 leaves three quarters of the size, and from age 10 Append
                    // drops them.
                    const double r = std::min(age / half, 1.0);
                    double s = 1.3 * in.boltSize * (1 - r * r);
                    // Energies of 700 and above keep full size, and those of 350 and below get
                    // half.
                    if (in.scaleByEnergy)
                        s *= std::clamp(f.energy / 700.0, 0.5, 1.0);
                    Append(*out.flashes, f.X, f.Y, float((0.15 * K + 0.1) * s), c);
                    Append(*out.flashes, f.X, f.Y, float((0.1 * K + 0.1) * s), c);
                } else {
                    const double b =
                        in.scaleByEnergy ? in.boltSize * std::min(f.energy * 0.17 / 700.0, 0.17) : in.boltSize * 0.17;
                    // Size follows opacity along a curve: alpha 128 keeps about 0.75 of b. The
                    // added 0.1 keeps faint or weak flashes from vanishing.
                    const double fade = 1 - a / 255.0;
                    Append(*out.flashes, f.X, f.Y, float(in.scaleByAlpha ? (1 - fade * fade) * b + 0.1 : b + 0.1), c);
                }
            }
            if (in.rollover && in.interact && !hovered && in.cursorOnGlobe &&
                IsGLMFlashUnderCursor(f.X, f.Y, in.cursorLon, in.cursorLat, in.mapScale)) {
                // One flash at most is described per walk, the first match counting from the
                // oldest bin.
                hovered = true;
                // The hover text may already hold other entries, so this one is appended after a
                // separator. Its age is counted from now: a map 10 minutes behind and a flash 2
                // minutes older give 12.0mins.
                if (!out.hover->empty())
                    *out.hover += "\r\n------------------------\r\n";
                *out.hover += GLMFlashHoverText(MinutesBetween(in.mapTime, in.nowUTC) + age, f);
                // The highlight pulses over 800 ticks. At tick 200, g is 0.75, so m is 0.45 and o
                // is 115, with scales 2.25 and 1.125.
                const double g = 1 - std::pow(std::fabs(double(in.tick % 800) - 400.0) / 400.0, 2);
                const double m = 1 - std::fabs(g - 0.2);
                const uint8_t o = ByteOf(m * 255), t = ByteOf(m * 25);
                Append(*out.highlights, f.X, f.Y, float(3 * g), PackColorARGB(o, o, o, o));
                Append(*out.highlights, f.X, f.Y, float(1.5 * g), PackColorARGB(t, o, o, o));
                // The second pair swings between 0.25 and 0.85, so it does not shrink to zero; g
                // of 0.75 gives q 0.7 and alpha 153.
                const double q = std::clamp(g * 0.6 + 0.25, 0.0, 1.0);
                const uint8_t w = ByteOf((1 - std::fabs(q / 0.5 - 1)) * 255);
                Append(*out.highlights, f.X, f.Y, float(2.5 * q), PackColorARGB(w, 255, 255, 255));
                Append(*out.highlights, f.X, f.Y, float(1.25 * q), PackColorARGB(w, 255, 255, 25));
            }
        }
    }
}

bool GLMFlashFacesEye(const TMapCamera &camera, float lon, float lat) {
    glm::vec3 globe;
    LatLonToGlobe(globe, lon, lat);
    // The globe turned as drawn: the point faces the eye when the eye lies above its horizon.
    const glm::vec3 w(camera.world * glm::vec4(globe, 1.0f));
    // On a sphere centred at the origin, w is also the surface normal. With radius 1 and the eye 3
    // away, points within about 70 degrees of the eye's direction pass.
    return glm::dot(w, camera.eye - w) > 0;
}

namespace {
// The sprites of a list whose place faces the eye.
void KeepFacing(const std::vector<TSpriteMinColorScaleProjVertex> &from,
                std::vector<TSpriteMinColorScaleProjVertex> &to, const TMapCamera &camera) {
    to.clear();
    for (const TSpriteMinColorScaleProjVertex &s : from)
        if (GLMFlashFacesEye(camera, s.Pos[0], s.Pos[1]))
            to.push_back(s);
}
} // namespace

int32_t CountGLMSpritesInView(const std::vector<TSpriteMinColorScaleProjVertex> &sprites, const TMapCamera &camera,
                              float width, float height) {
    int32_t n = 0;
    for (const TSpriteMinColorScaleProjVertex &s : sprites) {
        glm::vec3 world, screen;
        LatLonToGlobe(world, s.Pos[0], s.Pos[1]);
        ProjectToScreen(camera, screen, world);
        // Sprites up to 10 pixels outside the target still count, and the depth term admits
        // screen.z below 0.9125.
        if (screen.x > -10 && screen.y > -10 && screen.x < width + 10 && screen.y < height + 10 &&
            1 - (8 * screen.z - 6.3) > 0)
            ++n;
    }
    return n;
}

// Clearing the state also sets lastTick to 0, so the next draw rebuilds. The palette copy is kept.
// It touches rendering state, so it belongs on the rendering thread.
void ResetGLMRenderState() {
    state = TRoutineState{};
    flashList.clear();
    facingList.clear();
    highlightList.clear();
    flashBatch.Free();
    highlightBatch.Free();
    iconTexture.Free();
    GLMFlashesInView = 0;
}

} // namespace lightning

namespace {

void DrawGLMLayer() {
    using namespace lightning;
    const TZRK4Settings &s = Settings;
    // Zeroed first, so that the early returns below leave no stale count.
    GLMFlashesInView = 0;
    // Returning before the palette flag is read leaves a pending palette request for a later draw.
    if (!ProductsStatus.lightningOn || !EnsureIconTexture())
        return;
    bool forced = false;
    if (GLMPaletteReload.exchange(false)) {
        forced = true;
        LookUpPalette();
    }
    const float minutes = s.lightningRenderingMinutes, bolt = s.lightningRenderingBoltSize;
    const bool energyFilter = s.lightningRenderingMinEnergyFilter, glow = s.lightningRenderingGlow;
    const int32_t energyValue = s.lightningRenderingEnergyFilterValue;
    // These settings are built into the stored sprites, so a change must force a rebuild.
    if (minutes != state.minutes || energyFilter != state.minEnergyFilter || energyValue != state.energyFilterValue ||
        glow != state.glow || bolt != state.boltSize) {
        forced = true;
        state.minutes = minutes;
        state.minEnergyFilter = energyFilter;
        state.energyFilterValue = energyValue;
        state.glow = glow;
        state.boltSize = bolt;
    }
    if (forced)
        state.lastTick = 0;
    const TDateTime mapTime = MapTime.load();
    const uint32_t tick = FrameTick.load();
    // Unsigned subtraction keeps the tick distance right when the counter wraps.
    const bool rebuild =
        std::fabs(mapTime - state.lastMapTime) * 86400.0 > 60 || tick - state.lastTick > 1000 || state.lastTick == 0;
    if (rebuild) {
        state.lastMapTime = mapTime;
        // A tick of 0 is stored as 1, or it would read as a forced rebuild on the next draw.
        state.lastTick = std::max<uint32_t>(tick, 1);
        flashList.clear();
        flashList.reserve(2000);
    }
    highlightList.clear();
    const TGLMRenderList &list = GLMFrontRenderList();
    // The rebuild has already been marked as done here; RenderGLM asks for it again once an
    // exchange succeeds.
    if (list.mBins.empty())
        return;

    TGLMFrameInput in;
    in.mapTime = mapTime;
    in.tick = tick;
    in.nowUTC = core::ProductClock.NowUTC ? core::ProductClock.NowUTC() : NowUTC();
    in.minutesVisible = minutes;
    in.minEnergyFilter = energyFilter;
    in.energyFilterValue = energyValue;
    in.glow = glow;
    in.boltSize = bolt;
    in.scaleByEnergy = s.lightningRenderingScaleByEnergy;
    in.scaleByAlpha = s.lightningRenderingScaleByAlpha;
    in.twinkle = s.lightningRenderingTwinkle;
    in.flashEffect = s.lightningRenderingFlashEffect;
    in.rollover = s.lightningRenderingRollover;
    in.liveMode = TimelineLiveMode;
    in.palette = paletteFound ? &paletteSteps : nullptr;
    in.rebuild = rebuild;
    in.interact = render::MapInteractionMode.load() == render::mimInteract;
    in.cursorOnGlobe = CursorScreenPos.OnDrawTarget && CursorLonLat.x != -1;
    in.cursorLon = CursorLonLat.x;
    in.cursorLat = CursorLonLat.y;
    in.mapScale = MapScale[0];
    TGLMFrameOutput out;
    out.flashes = rebuild ? &flashList : nullptr;
    std::vector<TSpriteMinColorScaleProjVertex> unused;
    // The walk always gets a valid list, though it adds flashes only on a rebuild.
    if (!out.flashes)
        out.flashes = &unused;
    out.highlights = &highlightList;
    out.hover = &render::RolloverText;
    WalkGLMBins(list, in, out);

    // Flashes beyond the globe's horizon are hidden by it: the drawn batch holds the facing ones, chosen
    // again when the list or the view changes.
    const bool viewMoved = MapCamera.worldViewProj != state.facingView;
    if (rebuild || viewMoved) {
        state.facingView = MapCamera.worldViewProj;
        KeepFacing(flashList, facingList, MapCamera);
        if (facingList.empty())
            flashBatch.Free();
        else
            flashBatch.CreateBuffer(facingList, static_cast<int32_t>(facingList.size()));
    }
    // Highlights are made each frame, so they are filtered each frame, whether or not the view
    // moved.
    std::erase_if(highlightList, [](const TSpriteMinColorScaleProjVertex &h) {
        return !GLMFlashFacesEye(MapCamera, h.Pos[0], h.Pos[1]);
    });

    // Projecting every sprite is spared on most still frames: the count is renewed every fifth
    // draw or when the view moves, and the last value serves in between.
    if (state.frameCount++ % 5 == 0 || viewMoved)
        state.lastViewCount =
            CountGLMSpritesInView(facingList, MapCamera, float(DrawTargetSize.Width), float(DrawTargetSize.Height));
    GLMFlashesInView = state.lastViewCount;

    auto ctx = GetDeviceContext();
    // Twinkling scales the opacity by a square over 800 ticks: full at 0, a quarter at 200, zero
    // at 400.
    const float A = s.lightningRenderingTwinkle
                        ? s.lightningRenderingAlpha * float(std::pow(std::fabs(double(tick % 800) - 400.0) / 400.0, 2))
                        : float(s.lightningRenderingAlpha);
    if (!facingList.empty() && ctx) {
        if (s.lightningIconAdditive)
            ctx->OMSetBlendState(BlendStateAdditive, BlendFactor, 0xFFFFFFFFu);
        SetupSpriteMinColorScaleProjShader(glow ? &TextBackgroundTexture : &iconTexture, true, A);
        flashBatch.Draw();
        ctx->OMSetBlendState(s.lightningRendering3DAdditive ? BlendStateAdditive : BlendStateAlpha, BlendFactor,
                             0xFFFFFFFFu);
        const bool lines = CurrentCameraPoint.Tilt != 0 && s.lightningRendering3D;
        if (lines && GLM3DMotionTexture.Ready()) {
            if (SamplerLinearWrap)
                SetPSSampler(0, &SamplerLinearWrap);
            // The sign carries the alpha-scaling option to the shader, so the repeat factor below
            // multiplies it instead of replacing it.
            const float v = s.lightningRendering3DScaleAlpha ? -1.0f : 1.0f;
            const float height = s.lightningRendering3DHeight / 80.0f, width = s.lightningRendering3DWidth;
            const bool animate = s.lightningRendering3DAnimate;
            // The still lines are drawn alone when animation is off, or beneath the moving ones.
            if (s.lightningRendering3DUnderneath || !animate) {
                SetupSpritePentecostalShader(&GLM3DMotionTexture, height, width, v, 0, A);
                flashBatch.Draw();
            }
            if (animate) {
                float speed = s.lightningRendering3DSpeed;
                if (speed <= 0)
                    speed = 4;
                const double period = 1000.0 / speed;
                // The phase runs down from 1 in each period: speed 4 gives 250 ticks, and tick 50
                // gives 0.8. The lower bound of 1 prevents a modulo by zero at very high speeds.
                const double phase = 1 - double(tick % uint32_t(std::max<long>(std::lround(period), 1))) / period;
                SetupSpritePentecostalShader(&GLM3DMotionTexture, height, width,
                                             v * s.lightningRendering3DRepeat / 2.0f, float(phase), A);
                flashBatch.Draw();
            }
        }
    }
    if (!highlightList.empty() && ctx) {
        highlightBatch.CreateBuffer(highlightList, static_cast<int32_t>(highlightList.size()));
        ctx->OMSetBlendState(BlendStateAdditive, BlendFactor, 0xFFFFFFFFu);
        SetupSpriteMinColorScaleProjShader(&TextBackgroundTexture, true, 1.0f);
        highlightBatch.Draw();
    }
    // Restores alpha blending, so the additive modes above do not leak into later drawing.
    if (ctx)
        ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
}

} // namespace

// Drawing sits in its own function so that its early returns cannot skip the exchange. Exchanging
// afterwards also keeps the front list in place while the walk holds a reference to it.
void RenderGLM() {
    DrawGLMLayer();
    // The exchange runs at the end of every call, however the drawing ended.
    if (ExchangeGLMRenderLists())
        lightning::state.lastTick = 0;
}

namespace lightning {

namespace {
// The routine found in layer 12 before ours (the marine observations share the id).
void (*previousLayer12)(int32_t) = nullptr;
// The earlier routine draws first, so the lightning lands on top of it.
void DrawLayer12(int32_t probeTarget) {
    if (previousLayer12)
        previousLayer12(probeTarget);
    RenderGLM();
}
} // namespace

void InstallGLMHooks() {
    core::ProductHooks.RequestGLMUpdate = RequestGLMUpdate;
    core::PaletteHooks.ResetLightningPalette = ResetGLMPalette;
    render::OverlayHooks.LightningStrikeCount = [] { return GLMFlashesInView.load(); };
    auto &slot = render::LayerRoutines.Draw[12];
    // Guards against a repeated install: saving DrawLayer12 as its own predecessor would make it
    // call itself without end.
    if (slot != &DrawLayer12) {
        previousLayer12 = slot;
        slot = &DrawLayer12;
    }
}

} // namespace lightning
