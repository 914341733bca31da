// Isobars of the hourly sea-level pressure analysis: the renderer's copy of the loader's frames, the
// frames' textures (the RAP 32 km grid's window over the United States), the frame position of the
// map time and the field drawn into the contour source, whose band boundaries become the isobars.
#include "hazards/vector_display.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "models/vectorfield.h"
#include "render/render.h"
#include "render/render_contours.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"

#include <cmath>

namespace hazards {

std::array<TContourFrame, MSLPContourSlotCount> MSLPContourFrames;
std::vector<TSurfaceAnalysisMSLPFrame> SurfaceAnalysisMSLPFrames;
std::atomic<bool> SurfaceAnalysisMSLPReleased{false};
TMapColorPalette SurfacePressureContourPalette;
TDirect3DManagedTexture SurfacePressureContourPaletteTexture;

namespace {

// The pressures the encoded samples span (Pa): the palette texture covers the same range.
constexpr double PressureLow = 90000, PressureHigh = 106000;
// The part of the RAP grid drawn: rows 10..251 and columns 30..321.
constexpr int32_t WindowFirstRow = 10, WindowRows = 242, WindowFirstColumn = 30, WindowColumns = 292;

TDirect3DManagedVertexBuffer MSLPProjectionMesh;
std::atomic<bool> PaletteDiscardRequested{false};

// Takes over the loader's frames (oldest first there, newest first here) when it has new ones, and
// prepares the window of every marked slot whose hour arrived.
void AdoptNewFrames() {
    if (!SurfaceAnalysisMSLPFramesNew.load() || SurfaceAnalysisMSLPFramesBusy.exchange(true))
        return;
    SurfaceAnalysisMSLPFramesNew = false;
    const std::vector<TSurfaceAnalysisMSLPFrame> &work = SurfaceAnalysisMSLPFramesWork;
    SurfaceAnalysisMSLPFrames.assign(work.rbegin(), work.rend());
    SurfaceAnalysisMSLPFramesBusy = false;
    for (TContourFrame &slot : MSLPContourFrames) {
        if (!slot.NewFlag.load() || slot.TexDataSafe.load())
            continue;
        const TDateTime wanted = slot.Timestamp;
        for (const TSurfaceAnalysisMSLPFrame &frame : SurfaceAnalysisMSLPFrames)
            if (std::fabs(frame.timestamp - wanted) < 1.0 / core::SecondsPerDay) {
                slot.TexData = MSLPTextureWindow(frame.data);
                slot.TexDataSafe = true;
                break;
            }
    }
}

void UploadMarkedSlots() {
    for (TContourFrame &slot : MSLPContourFrames) {
        if (!slot.NewFlag.load() || !slot.TexDataSafe.load() || slot.TexData.empty())
            continue;
        slot.Texture.Free();
        CreateTextureFromPixels(&slot.Texture, slot.TexData.data(), TContourFrame::TextureWidth,
                                TContourFrame::TextureHeight, 2);
        slot.HasTexture = slot.Texture.Ready();
        slot.TexData = {};
        slot.TexDataSafe = false;
        slot.NewFlag = false;
    }
}

void BuildPaletteTexture() {
    if (PaletteDiscardRequested.exchange(false)) {
        SurfacePressureContourPalette.colorPalette.colors.clear();
        SurfacePressureContourPaletteTexture.Free();
    }
    if (SurfacePressureContourPaletteTexture.Ready())
        return;
    if (SurfacePressureContourPalette.colorPalette.colors.empty()) {
        const int32_t spacing = std::max(1, Settings.generalMSLPContourInterval.load());
        std::vector<double> levels;
        BuildContourLevels(levels, 160 / spacing, PressureLow, spacing * 100.0);
        BuildContourPalette(levels, SurfacePressureContourPalette);
    }
    CreatePaletteTexture(SurfacePressureContourPalette, SurfacePressureContourPaletteTexture, PressureHigh,
                         PressureLow);
}

void ReleaseFrames() {
    SurfaceAnalysisMSLPFrames.clear();
    for (TContourFrame &slot : MSLPContourFrames) {
        slot.Texture.Free();
        slot.HasTexture = false;
        if (slot.TexDataSafe.load()) {
            slot.TexData = {};
            slot.TexDataSafe = false;
            slot.NewFlag = false;
        }
    }
}

bool SlotHasTexture(int32_t slot) {
    return slot >= 0 && slot < MSLPContourSlotCount && MSLPContourFrames[size_t(slot)].Texture.Ready();
}

bool MSLPSourceReady() {
    if (!ProductsStatus.saMSLPOn.load())
        return false;
    const float a = MSLPFrameIndexAtTime(MapTime.load());
    const auto k = static_cast<int32_t>(a);
    if (ProductsStatus.interpFrames.load() && a != static_cast<float>(k))
        return SlotHasTexture(k) && SlotHasTexture(k + 1);
    return SlotHasTexture(k);
}

// The isobars are drawn here only when the pressure field is the contour source; the model and
// mesoanalysis layers draw the lines of their own fields.
bool MSLPIsContourSource() {
    const uint8_t meso = ProductsStatus.mesoanalysisProdIdx.load();
    if (ProductsStatus.mesoanalysisOn.load() && (meso == 9 || meso == 14 || meso == 18))
        return false;
    return ProductsStatus.modelProProdIndices[2].load() < 0;
}

} // namespace

std::vector<uint16_t> MSLPTextureWindow(const std::vector<uint16_t> &grid) {
    std::vector<uint16_t> window(size_t(TContourFrame::TextureWidth) * TContourFrame::TextureHeight, 0);
    if (grid.size() < RAPGridPoints)
        return window;
    for (int32_t r = 0; r < WindowRows; ++r)
        for (int32_t c = 0; c < WindowColumns; ++c)
            window[size_t(r) * TContourFrame::TextureWidth + size_t(c)] =
                grid[size_t(WindowFirstRow + r) * RAPGridColumns + size_t(WindowFirstColumn + c)];
    return window;
}

void MarkMSLPTextureSlot(int slot, TDateTime validTime) {
    if (slot < 0 || slot >= MSLPContourSlotCount)
        return;
    TContourFrame &s = MSLPContourFrames[size_t(slot)];
    // A slot already being prepared keeps its hour until the renderer has uploaded it.
    if (s.TexDataSafe.load())
        return;
    if (!s.HasTexture.load() || s.Timestamp.load() != validTime) {
        s.Timestamp = validTime;
        s.NewFlag = true;
    }
}

void DiscardMSLPContourPalette() {
    PaletteDiscardRequested = true;
}

float MSLPFrameIndexAtTime(TDateTime mapTime) {
    const std::vector<TSurfaceAnalysisMSLPFrame> &f = SurfaceAnalysisMSLPFrames;
    const size_t count = f.size();
    if (count < 2)
        return 0;
    if (f[count - 1].timestamp > mapTime)
        return static_cast<float>(count - 1);
    if (mapTime >= f[0].timestamp)
        return 0;
    // The first pair of frames around the time: every older pair lies before it as well and would
    // place the time past the oldest frame.
    for (size_t i = 0; i + 1 < count; ++i) {
        const TDateTime older = f[i + 1].timestamp;
        if (older == mapTime)
            return static_cast<float>(i + 1);
        if (older < mapTime)
            return static_cast<float>(static_cast<double>(i + 1) - (mapTime - older) / (f[i].timestamp - older));
    }
    return 0;
}

bool ContourSourceReady() {
    if (render::ProbeRenderActive())
        return false;
    if (ProductsStatus.modelProProdIndices[2].load() >= 0)
        return true;
    const uint8_t meso = ProductsStatus.mesoanalysisProdIdx.load();
    if (ProductsStatus.mesoanalysisOn.load() && (meso == 9 || meso == 14 || meso == 18))
        return true;
    return MSLPSourceReady();
}

void RenderMSLPContourSource() {
    if (!GetDeviceContext())
        return;
    const float a = MSLPFrameIndexAtTime(MapTime.load());
    if (!MSLPProjectionMesh.Ready()) {
        LoadRAP32KMProjection();
        if (RAP32KMProjectionLoaded.load())
            CreateProjectionVertexBuffer(MSLPProjectionMesh, {-1, 1}, "", &RAP32KMProjection);
    }
    const auto k = static_cast<int32_t>(a);
    if (!MSLPProjectionMesh.Ready() || k >= MSLPContourSlotCount || !SlotHasTexture(k) ||
        !SurfacePressureContourPaletteTexture.Ready())
        return;
    const float fraction = a - static_cast<float>(k);
    const bool blend = ProductsStatus.interpFrames.load() && fraction != 0;
    if (blend && (k + 1 >= MSLPContourSlotCount || !SlotHasTexture(k + 1)))
        return;
    if (!(blend ? RasterInterpolationShader.PS : RasterStaticShader.PS))
        return;
    SetInputLayout(&TextureInputLayout);
    SetRasterizerState(&RasterizerCullNone);
    MSLPContourFrames[size_t(k)].Texture.PSBind(0);
    SurfacePressureContourPaletteTexture.PSBind(1);
    SetPSSamplerLinear(1, false);
    SetPSSamplerLinear(0, true);
    SetPSSamplerLinear(2, true);
    SetVertexShader(&TextureVertexShader);
    SetGeometryShader(nullptr);
    TextureVSConstantData.viewProj = MapCamera.viewProjT;
    TextureVSConstantData.world = MapCamera.world;
    if (blend) {
        MSLPContourFrames[size_t(k + 1)].Texture.PSBind(2);
        auto &c = RasterInterpolationShader.constants;
        c.blend = fraction;
        c.alpha = 1;
        c.flash = 0;
        SetPixelShader(&RasterInterpolationShader.PS);
    } else {
        RasterStaticShader.constants.alpha = 1;
        RasterStaticShader.constants.flash = 0;
        SetPixelShader(&RasterStaticShader.PS);
    }
    // The encoded samples are palette coordinates already.
    UpdateRasterShaderConstants(1.0f, 0.0f);
    MSLPProjectionMesh.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
}

void RenderSurfaceAnalysisMSLP() {
    if (ProductsStatus.saMSLPOn.load()) {
        SurfaceAnalysisMSLPReleased = false;
        AdoptNewFrames();
        if (GetDeviceContext()) {
            UploadMarkedSlots();
            BuildPaletteTexture();
        }
    } else if (!SurfaceAnalysisMSLPReleased.exchange(true)) {
        ReleaseFrames();
    }
    if (MSLPIsContourSource() && ContourSourceReady() && ContourSourceTarget.Ready())
        RenderContourLines();
}

void FreeMSLPContourResources() {
    ReleaseFrames();
    SurfacePressureContourPaletteTexture.Free();
    MSLPProjectionMesh.Uninitialize();
}

} // namespace hazards
