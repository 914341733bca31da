/*
 * Renders data values instead of colours into one off-screen surface per layer, copies the pixels
 * to memory and turns the one under the cursor into text. PrepareProbeSurfaces decides for each
 * frame whether a new rendering is due and, if so, fixes the visible layers and their units. Each
 * pass then runs between BeginProbePass and EndProbePass, which reads the surface back through one
 * shared staging texture. BuildProbeReadout needs only the memory copies and ProbeLine, so the
 * text can follow the cursor on frames that render no probe surfaces. A snapshot of the camera
 * ties the copies to the view they were made for.
 */
#include "render/render_probe.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

// The three arrays share the target number as their index; the order of the table in
// FillProbeTable defines those numbers, and the switch in ProbeLine relies on them.
std::array<TZRK4ProbeRenderSurface, ProbeTargetCount> ProbeSurfaces;
std::array<bool, ProbeTargetCount> ProbeLayerVisible{};
std::array<std::string, ProbeTargetCount> ProbeUnits;
TDirect3DManagedTexture ProbeEncodingTexture;
TDirect3DManagedTexture ProbeSecondSourceEncodingTexture;
TDirect3DManagedTexture ProbeImportedEncodingTexture;
// Serves all passes in turn, so each pass must copy its pixels out before the next one overwrites
// them.
gpu::Ref<gpu::Texture2D> ProbeReadbackTexture;

namespace render {

TProbeHooks ProbeHooks;

namespace {

// Decided anew by each PrepareProbeSurfaces call and read through ProbeRenderActive for the rest
// of the frame.
std::atomic<bool> probeRenderActive{false};
// The camera the surfaces were last rendered with; invalid: matches no camera.
TCameraFloatPoint probeCameraSnapshot;
bool probeSnapshotValid = false;

const std::string kDegree(1, '\x7f');

std::string Unit(int32_t target) {
    return ProbeHooks.ProductUnit ? ProbeHooks.ProductUnit(target) : std::string();
}

bool GroupVisible(int32_t group) {
    return Hooks.RasterGroupVisible && Hooks.RasterGroupVisible(group);
}

// The floats are compared exactly on purpose: even the smallest change of view shifts the pixels,
// and the copies no longer fit the map.
bool SameCamera(const TCameraFloatPoint &a, const TCameraFloatPoint &b) {
    return a.XRot == b.XRot && a.YRot == b.YRot && a.ZPos == b.ZPos && a.Tilt == b.Tilt && a.Swivel == b.Swivel;
}

// Runs once per probe rendering, before its passes. The readout uses the units stored here until
// the next rendering, while ProbeLine reads some product settings live.
void FillProbeTable() {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    // The imported GOES-R frames are drawn in the GOES layer whether its groups are on or not.
    const std::array<bool, ProbeTargetCount> visible{
        p.nationalRadarOn && GroupVisible(0),
        (p.satelliteOn && p.satelliteIndex > 2 && GroupVisible(2)) ||
            (ProbeHooks.GOESExtendedProbed && ProbeHooks.GOESExtendedProbed() && GroupVisible(3)) ||
            (ProbeHooks.ImportedGOESShown && ProbeHooks.ImportedGOESShown()),
        p.saFillOn && GroupVisible(1),
        p.nexradOn.load(),
        p.modelProProdIndices[0] >= 0,
        p.mesoanalysisOn.load(),
        p.ndfdOn.load(),
        p.misc2mtDifferenceOn.load(),
        p.SevereParameterOn > 0,
        p.winterAccumulationsOn.load(),
        p.mrmsOn.load(),
        p.customRadarOn.load(),
    };
    ProbeLayerVisible = visible;
    ProbeUnits[0] = "dBz";
    // An index below 3 rules out the first term of the visibility test, so the layer can then be
    // visible only through the extended or imported frames, which read in kelvin.
    ProbeUnits[1] = p.satelliteIndex < 3 && !visible[1] ? "l" : "K";
    ProbeUnits[2] = p.saFillIdx < 2 ? kDegree + "F" : "J/kg";
    for (int32_t t : {3, 4, 5, 6, 7, 10, 11})
        ProbeUnits[static_cast<size_t>(t)] = Unit(t);
    // No unit is stored because ProbeLine appends " (SCP)" or " (STP)" by the parameter shown.
    ProbeUnits[8].clear();
    ProbeUnits[9] = p.winterAccumulationsUseSnow ? "\"" : "mm";
}

// The CPU cannot map a render target, hence this staging copy. It is kept across renderings and
// must have the size of the surfaces; ReleaseProbeSurfaces drops it, and the next rendering
// creates it at the viewport's new size. If creation fails it stays null and EndProbePass stops
// before copying.
void CreateReadbackTexture() {
    if (ProbeReadbackTexture || !D3DDevice)
        return;
    gpu::Texture2DDesc d;
    d.Width = static_cast<uint32_t>(std::lround(ScreenViewport.Width));
    d.Height = static_cast<uint32_t>(std::lround(ScreenViewport.Height));
    d.Format = gpu::Format::R8G8B8A8_UNORM;
    d.Usage = gpu::Usage::STAGING;
    d.CPUAccessFlags = gpu::CpuAccess::READ;
    gpu::Ref<gpu::Texture2D> t;
    if (gpu::Succeeded(D3DDevice->CreateTexture2D(&d, nullptr, &t)))
        ProbeReadbackTexture = t;
}

// Custom radar has its own product number and is tested first; NEXRAD then depends on the level,
// since Level II and Level III number their products differently.
bool VelocityProduct(int32_t target) {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    auto oneSixSeven = [](int32_t v) { return v == 1 || v == 6 || v == 7; };
    if (target == 11)
        return oneSixSeven(p.customRadarProduct.load());
    if (p.nexradLevel2)
        return oneSixSeven(p.nexradL2Product.load());
    return p.nexradL3Product >= 11 && p.nexradL3Product <= 20;
}

// Whether the shown radar product's sweeps hold 8-bit codes: every product but Level II (and custom
// radar) ZDR and PHI, which may come in 16-bit words.
bool RadarByteCodes(int32_t target) {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    if (target == 11)
        return p.customRadarProduct != 3 && p.customRadarProduct != 4;
    if (p.nexradLevel2)
        return p.nexradL2Product != 3 && p.nexradL2Product != 4;
    return true;
}

std::string RadarLine(int32_t target, uint16_t raw, double h, double low, double high, const std::string &u) {
    // A byte code c reaches the probe as h = c / 255 give or take the encoding's sampling: the
    // value read is the code's own, not a point between two codes.
    const double code = h * 255.0;
    // Example: code 100 is h = 0.39216; the nearest encoding texel, 803, returns 0.39228, which is
    // 100.03 in codes. Rounding brings it back to 100, so the value printed is exactly that
    // code's.
    if (RadarByteCodes(target))
        h = std::clamp(std::nearbyint(code), 0.0, 255.0) / 255.0;
    // Class codes must be caught before the value formats below, which would print them as
    // numbers. When the hook declines, the code goes on as a value.
    if (std::string text; RadarByteCodes(target) && ProbeHooks.RadarClassText &&
                          ProbeHooks.RadarClassText(target, static_cast<uint8_t>(std::lround(h * 255.0)), text))
        return text + "\r\n";
    if (VelocityProduct(target)) {
        // Velocity sweeps keep their two lowest codes for no data (0) and range folding (1),
        // whatever the moment's scale.
        if (raw == 256 || std::lround(code) == 1)
            return " RF ";
        double factor = 1;
        const std::string unit = RadarShownUnit(target, u, factor);
        // With a range of -100 to 100 kts, h = 0.75 gives 50, shown as 50.0 kts, or as 57.5 mph
        // under the factor 1.15078. In direction mode the sign moves into the word: positive is
        // outgoing, the rest incoming.
        const double v = (low + h * (high - low)) * factor;
        const bool direction = Configuration.generalRadarVelocityDirectionText;
        std::string line = FormatFloat("0.0", direction ? std::fabs(v) : v) + unit;
        if (direction)
            line += v > 0 ? " Outgoing" : " Incoming";
        return line + "\r\n";
    }
    // For custom radar's product 3 the sign is turned after the range is applied, so the low end
    // reads as -low.
    const double v =
        target == 11 && ProductsStatus.customRadarProduct == 3 ? -(low + h * (high - low)) : low + h * (high - low);
    const std::string f = Configuration.generalProbeRoundingFormat.load();
    // Equality can be met at the ends because h is exactly 1 for byte code 255 and exactly 0 for
    // code 0. Such a sample may lie beyond the range, so it is marked with > or <.
    if (target == 3 && v == high)
        return ">" + FormatFloat(f, v) + u + "  \r\n";
    if (target == 3 && v == low)
        return "<" + FormatFloat(f, v) + u + "  \r\n";
    return FormatFloat(f, v) + u + "\r\n";
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::string RadarShownUnit(int32_t target, const std::string &unit, double &factor) {
    // Set before the tests so that the caller gets a usable factor on either return.
    factor = 1;
    // Level III base velocity keeps the metres per second its products code.
    if (unit != "kts" || !VelocityProduct(target) || !Configuration.generalRadarVelocityMPHForce)
        return unit;
    factor = 1.15078;
    return "mph";
}

// Example: texel 1024 holds 32784, that is 128 x 256 + 16, so red is 16 and green 128.
// Neighbouring texels lie about 32 raw units apart, which bounds how finely a value can be told.
// Texel 0 holds 0, which the readout takes for an empty pixel.
std::vector<uint8_t> ProbeEncodingTexels(uint8_t blue) {
    std::vector<uint8_t> texels(2048 * 4);
    for (size_t i = 0; i < 2048; ++i) {
        const auto v = static_cast<uint16_t>(std::lround(static_cast<double>(i) / 2047.0 * 65535.0));
        texels[i * 4] = static_cast<uint8_t>(v & 0xFF);
        texels[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
        texels[i * 4 + 2] = blue;
        texels[i * 4 + 3] = 255;
    }
    return texels;
}

bool ProbeSecondSource = false;

// The limits lie about midway between the tags 0, 128 and 255, so a blue slightly changed on its
// way through the surface still finds its source: 130 is Imported, 200 is Second.
TProbeSource ProbeSourceOf(uint8_t blue) {
    if (blue >= 192)
        return TProbeSource::Second;
    return blue >= 64 ? TProbeSource::Imported : TProbeSource::First;
}

namespace {

// A 2048 x 1 encoding texture of the given texels, unless it exists.
void EnsureEncodingTexture(TDirect3DManagedTexture &texture, const std::function<std::vector<uint8_t>()> &texels) {
    if (!D3DDevice || texture.Ready())
        return;
    gpu::Texture2DDesc d;
    d.Width = 2048;
    d.Height = 1;
    d.Format = gpu::Format::R8G8B8A8_UNORM;
    d.Usage = gpu::Usage::IMMUTABLE;
    d.BindFlags = gpu::BindFlag::SHADER_RESOURCE;
    // An immutable texture must receive its texels at creation. The temporary vector lives until
    // this call returns, so the pointer must not be kept beyond it. The callback runs only when
    // the texture is missing.
    texture.Create2D(d, texels().data(), 2048 * 4);
}

} // namespace

void EnsureProbeEncodingTexture() {
    EnsureEncodingTexture(ProbeEncodingTexture, [] { return ProbeEncodingTexels(); });
    EnsureEncodingTexture(ProbeSecondSourceEncodingTexture,
                          [] { return ProbeEncodingTexels(static_cast<uint8_t>(TProbeSource::Second)); });
}

TDirect3DManagedTexture *ProbeEncodingForDraw() {
    EnsureProbeEncodingTexture();
    return ProbeSecondSource ? &ProbeSecondSourceEncodingTexture : &ProbeEncodingTexture;
}

void EnsureProbeImportedEncodingTexture() {
    EnsureEncodingTexture(ProbeImportedEncodingTexture, [] {
        std::vector<uint8_t> texels = ProbeEncodingTexels(static_cast<uint8_t>(TProbeSource::Imported));
        // Clears texels 0 and 1, alpha included. Texel 2 holds 64, so even the lowest real sample
        // is not 0 and is not mistaken for an empty pixel.
        std::fill_n(texels.begin(), 4 * ProbeImportedFirstTexel, uint8_t{0});
        return texels;
    });
}

TDirect3DManagedTexture *ProbeImportedEncodingForDraw() {
    EnsureProbeImportedEncodingTexture();
    return &ProbeImportedEncodingTexture;
}

// Clearing alone would keep the memory, about 8 MB per layer at 1920 x 1080. Empty data also makes
// the readout skip the target.
void FreeProbeSurfaces() {
    for (TZRK4ProbeRenderSurface &s : ProbeSurfaces) {
        s.Surface.Free();
        s.Data.clear();
        s.Data.shrink_to_fit();
        s.DataPitch = 0;
        s.DataSize = 0;
    }
}

void ReleaseProbeSurfaces() {
    ProbeReadbackTexture = nullptr;
    FreeProbeSurfaces();
}

void ResetProbeState() {
    probeRenderActive = false;
    probeSnapshotValid = false;
}

bool ProbeRenderActive() {
    return probeRenderActive.load();
}

// Returns the index of the last pass, 11, when the probe layers are to be rendered in this frame,
// else 0. Only the camera is compared: new data under an unchanged view is rendered once the
// snapshot has been made invalid.
int32_t PrepareProbeSurfaces(bool cameraMoved) {
    const uint32_t release = ProbeReleaseTick.load();
    // A tick of 0 means that no release is pending. A due release waits until the camera rests.
    // The snapshot must go with the surfaces, or an unchanged camera would count as already
    // rendered and the readout would stay empty.
    if (!cameraMoved && release != 0 && release <= FrameTick.load()) {
        ProbeReleaseTick = 0;
        FreeProbeSurfaces();
        probeSnapshotValid = false;
    }
    const TCameraFloatPoint camera = CurrentCameraPoint;
    // Nothing is rendered during a move or a flight, as each frame would be outdated at once; the
    // first resting frame then differs from the snapshot and renders.
    if (cameraMoved || CameraFlightStartTick >= 0)
        probeRenderActive = false;
    else
        probeRenderActive = MapInteractionMode == mimProbe && !MapDragActive &&
                            !(probeSnapshotValid && SameCamera(camera, probeCameraSnapshot));
    if (!probeRenderActive)
        return 0;
    // The table comes first because BeginProbePass picks the layers from it. Freeing all surfaces
    // keeps a layer that is now hidden from leaving old values in the readout.
    FillProbeTable();
    FreeProbeSurfaces();
    CreateReadbackTexture();
    probeCameraSnapshot = camera;
    probeSnapshotValid = true;
    return ProbeTargetCount - 1;
}

bool BeginProbePass(int32_t pass) {
    if (pass < 0 || pass >= ProbeTargetCount || !ProbeLayerVisible[static_cast<size_t>(pass)])
        return true;
    TZRK4ProbeRenderSurface &s = ProbeSurfaces[static_cast<size_t>(pass)];
    // PrepareProbeSurfaces has freed the surfaces, so a visible layer gets its surface here. A
    // hidden layer gets none, and EndProbePass and the readout pass over it.
    if (!s.Surface.Ready()) {
        s.Surface.CreateOrEnter(&ScreenViewport, gpu::Format::R8G8B8A8_UNORM, false, false);
        EnsureProbeEncodingTexture();
    }
    return false;
}

void EndProbePass(int32_t pass) {
    if (pass < 0 || pass >= ProbeTargetCount)
        return;
    TZRK4ProbeRenderSurface &s = ProbeSurfaces[static_cast<size_t>(pass)];
    if (!s.Surface.Ready())
        return;
    s.Surface.Exit();
    const int32_t w = static_cast<int32_t>(std::lround(ScreenViewport.Width));
    const int32_t h = static_cast<int32_t>(std::lround(ScreenViewport.Height));
    // CopyResource needs equal sizes on both sides, so a surface that does not match the viewport
    // is dropped rather than copied.
    if (s.Surface.TexWidth != w || s.Surface.TexHeight != h) {
        s.Surface.Free();
        return;
    }
    auto ctx = GetDeviceContext();
    if (!ctx || !ProbeReadbackTexture)
        return;
    ctx->CopyResource(ProbeReadbackTexture, s.Surface.Texture);
    gpu::MappedSubresource m;
    // Mapping for reading waits until the GPU has finished the copy, so the bytes are those of
    // this pass.
    if (!gpu::Succeeded(ctx->Map(ProbeReadbackTexture, 0, gpu::MapType::READ, 0, &m)) || !m.pData)
        return;
    // The driver may pad rows: a width of 1366 needs 5464 bytes but may come with a pitch of 5632.
    // The readout must therefore step by DataPitch, not by 4 x width.
    s.DataPitch = static_cast<int32_t>(m.RowPitch);
    s.DataSize = h * s.DataPitch;
    const auto *bytes = static_cast<const uint8_t *>(m.pData);
    s.Data.assign(bytes, bytes + s.DataSize);
    ctx->Unmap(ProbeReadbackTexture, 0);
}

// ---------------------------------------------------------------------------------------------

std::string ProbeLine(int32_t target, uint16_t raw, TProbeSource source) {
    const double h = raw / 65535.0;
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    std::string u = ProbeUnits[static_cast<size_t>(target)];
    double v = 0, low = 0, high = 0;
    switch (target) {
    case 0:
        v = h * 100;
        break;
    case 1: {
        if (source == TProbeSource::Imported) {
            // An imported frame's brightness temperature, or its reflectance factor, which a tenth
            // would leave far coarser than its palette: two more decimals.
            bool reflectance = false;
            if (!ProbeHooks.ImportedGOESValue || !ProbeHooks.ImportedGOESValue(raw, v, reflectance))
                return {};
            if (!reflectance) {
                u = "K";
                break;
            }
            const std::string f = Configuration.generalProbeRoundingFormat.load();
            // A format of "0.0" becomes "0.000"; "0" has no point yet and becomes "0.00".
            return FormatFloat(f + (f.find('.') == std::string::npos ? ".00" : "00"), v) + "\r\n";
        }
        // The GOES layer's surface holds the extended group's samples where that group was drawn.
        const int32_t group = source == TProbeSource::Second ? 3 : 2;
        v = ProbeHooks.GOESBrightnessTemperature ? ProbeHooks.GOESBrightnessTemperature(raw, group) : raw;
        if (!std::isfinite(v))
            return {};
        break;
    }
    case 2:
        if (!p.saFillOn || !ProbeHooks.RasterGroupValue || !ProbeHooks.RasterGroupValue(1, raw, v))
            return {};
        break;
    case 3:
    case 11:
        if (!ProbeHooks.ValueRange || !ProbeHooks.ValueRange(target, low, high))
            return {};
        return RadarLine(target, raw, h, low, high, u);
    case 4: {
        double scale = 0, offset = 0;
        if (ProbeHooks.ModelFillScaleOffset && ProbeHooks.ModelFillScaleOffset(scale, offset))
            v = h * scale + offset;
        // Knots are converted here whatever the radar velocity setting says: 20 kts reads as 23.0
        // mph.
        if (u == "kts") {
            v *= 1.15078;
            u = "mph";
        }
        break;
    }
    case 8:
        if (p.SevereParameterOn == 2) {
            // Full scale is 65534 here, so raw 32767 is exactly half: 25 for SCP, or 5 for STP
            // below.
            v = raw / 65534.0 * 50;
            u = " (SCP)";
        } else {
            v = raw / 65534.0 * 10;
            u = " (STP)";
        }
        break;
    case 9:
        v = h * 70;
        break;
    default: // 5, 6, 7, 10: a linear range
        if (!ProbeHooks.ValueRange || !ProbeHooks.ValueRange(target, low, high))
            return {};
        v = low + h * (high - low);
        if (target == 6 && u == "kts") {
            v *= 1.15078;
            u = "mph";
        }
        break;
    }
    return FormatFloat(Configuration.generalProbeRoundingFormat.load(), v) + u + "\r\n";
}

std::string BuildProbeReadout() {
    std::string text;
    SetMapCursor(mcDefault);
    const int32_t x = CursorScreenPos.X.load(), y = CursorScreenPos.Y.load();
    // Must precede the offset below, where a negative coordinate would turn into a huge unsigned
    // number.
    if (x < 0 || y < 0 || x >= static_cast<int32_t>(ScreenViewport.Width) ||
        y >= static_cast<int32_t>(ScreenViewport.Height))
        return text;
    for (int32_t target = 0; target < ProbeTargetCount; ++target) {
        const TZRK4ProbeRenderSurface &s = ProbeSurfaces[static_cast<size_t>(target)];
        // With a pitch of 5632, the cursor at x = 10, y = 2 gives 2 x 5632 + 40 = 11304: red
        // there, then green and blue. Those three bytes are what the size test asks for.
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(s.DataPitch) + 4 * static_cast<size_t>(x);
        if (!s.Surface.Ready() || s.Data.empty() || at + 3 > s.Data.size())
            continue;
        const auto raw = static_cast<uint16_t>(s.Data[at] | (s.Data[at + 1] << 8));
        if (raw == 0)
            continue;
        text += ProbeLine(target, raw, ProbeSourceOf(s.Data[at + 2]));
    }
    return text;
}

void InstallProbeHooks() {
    THooks &r = Hooks;
    r.PrepareProbeSurfaces = PrepareProbeSurfaces;
    r.ProbeRenderActive = ProbeRenderActive;
    // The frame asks whether to draw the pass.
    r.BeginProbePass = [](int32_t pass) { return !BeginProbePass(pass); };
    r.EndProbePass = EndProbePass;
    dx11::Hooks.ReleaseProbeSurfaces = ReleaseProbeSurfaces;
    OverlayHooks.BuildProbeReadout = BuildProbeReadout;
}

} // namespace render
