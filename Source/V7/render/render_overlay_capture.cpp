/*
 * Renders a fixed view of the map at a requested size and returns it as BMP bytes in memory. The
 * drawing borrows the live camera, configuration and back buffer, so a scope guard saves them
 * first and puts them back on leaving the block. The picture is copied to its own texture while
 * the back buffer still has the thumbnail's size; reading it to the CPU and encoding it follow
 * after the restore. Failures on the way are answered with false.
 */
#include "render/render_overlay_capture.h"

#include "core/settings.h"
#include "render/render.h"

#include <QBuffer>
#include <QImage>

#include <cstring>

namespace render {
TThumbnailHooks ThumbnailHooks;
} // namespace render

// A negative width asks for the whole viewport, and the height is then ignored. `texture` is
// replaced only once the copy has been issued, so a false result leaves the caller's reference as
// it was.
bool CaptureBackBuffer(gpu::Ref<gpu::Texture2D> &texture, int32_t width, int32_t height) {
    auto ctx = GetDeviceContext();
    if (!ctx || !D3DDevice || !DXGISwapChain)
        return false;
    gpu::Ref<gpu::Texture2D> back;
    if (gpu::Failed(DXGISwapChain->GetBuffer(0, &back)) || !back)
        return false;
    const bool whole = width < 0;
    gpu::Texture2DDesc d;
    d.Width = whole ? static_cast<uint32_t>(ScreenViewport.Width) : static_cast<uint32_t>(width);
    d.Height = whole ? static_cast<uint32_t>(ScreenViewport.Height) : static_cast<uint32_t>(height);
    d.Format = gpu::Format::R8G8B8A8_UNORM;
    if (d.Width == 0 || d.Height == 0)
        return false;
    gpu::Ref<gpu::Texture2D> t;
    if (gpu::Failed(D3DDevice->CreateTexture2D(&d, nullptr, &t)))
        return false;
    const gpu::Box box{0, 0, 0, d.Width, d.Height, 1};
    ctx->CopySubresourceRegion(t, 0, 0, 0, 0, back, 0, &box);
    texture = t;
    return true;
}

// Expects a format of four bytes per pixel and hands the rows back tightly packed, top row first.
// The outputs stay untouched until the mapping has succeeded.
bool ReadTexturePixels(const gpu::Ref<gpu::Texture2D> &texture, std::vector<uint8_t> &rgba, uint32_t &width,
                       uint32_t &height) {
    auto ctx = GetDeviceContext();
    if (!ctx || !D3DDevice || !texture)
        return false;
    gpu::Texture2DDesc d;
    texture->GetDesc(&d);
    // The copy keeps the source's size and format, which CopyResource needs, but becomes a staging
    // texture without bind flags so that the CPU can map it.
    d.Usage = gpu::Usage::STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = gpu::CpuAccess::READ;
    d.MiscFlags = 0;
    gpu::Ref<gpu::Texture2D> staging;
    if (gpu::Failed(D3DDevice->CreateTexture2D(&d, nullptr, &staging)))
        return false;
    ctx->CopyResource(staging, texture);
    gpu::MappedSubresource m;
    if (gpu::Failed(ctx->Map(staging, 0, gpu::MapType::READ, 0, &m)) || !m.pData)
        return false;
    width = d.Width;
    height = d.Height;
    rgba.resize(size_t(width) * height * 4);
    // Mapped rows may be padded: at width 100 a row holds 400 bytes, yet RowPitch could be 512.
    // Copying row by row drops the padding; one single copy would skew the picture.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(rgba.data() + size_t(y) * width * 4, static_cast<const uint8_t *>(m.pData) + size_t(y) * m.RowPitch,
                    size_t(width) * 4);
    ctx->Unmap(staging, 0);
    return true;
}

namespace {

// Puts back what the thumbnail changed, also when its drawing raises (the user's tile density
// and motion setting too, which would otherwise stay at the thumbnail's values).
struct TThumbnailRestore {
    // The member initialisers take the snapshot, so the object must be constructed before anything
    // is changed.
    TCameraFloatPoint camera = CurrentCameraPoint;
    TDrawTargetSize size = DrawTargetSize;
    bool dynamicRange = Configuration.terrainHypsometricDynamicRange;
    bool reduceDensity = Configuration.terrainMotionReduceDensity;
    int32_t density = Configuration.bgTileDensity;
    ~TThumbnailRestore() {
        Configuration.terrainMotionReduceDensity = reduceDensity;
        Configuration.bgTileDensity = density;
        if (render::ThumbnailHooks.SetThumbnailMode)
            render::ThumbnailHooks.SetThumbnailMode(false);
        ResizeBackBuffer(size.Width, size.Height);
        Configuration.terrainHypsometricDynamicRange = dynamicRange;
        CurrentCameraPoint = camera;
        // Comes last, when the size and the camera point are both back.
        RebuildCamera(MapCamera);
    }
};

void RenderTerrainOnce() {
    if (render::Hooks.RenderTerrainBackground)
        render::Hooks.RenderTerrainBackground();
}

// The terrain at full detail: its tiles load synchronously between the passes.
void DrawTerrainThumbnail(const render::TThumbnailHooks &h, const TThumbnailRestore &restore) {
    if (h.SetThumbnailMode)
        h.SetThumbnailMode(true);
    render::ClearBackground();
    Configuration.terrainMotionReduceDensity = false;
    Configuration.bgTileDensity = 120;
    if (h.SetCurrentTileDensity)
        h.SetCurrentTileDensity(120);
    for (int i = 0; i < 101; ++i) {
        RenderTerrainOnce();
        if (h.LoadRootChildren)
            h.LoadRootChildren();
    }
    // Each loop pass draws first and loads afterwards, so this extra draw is needed to show what
    // the last load brought in.
    RenderTerrainOnce();
    Configuration.terrainMotionReduceDensity = restore.reduceDensity;
    Configuration.bgTileDensity = restore.density;
    if (h.SetThumbnailMode)
        h.SetThumbnailMode(false);
}

} // namespace

// Refuses to run while rendering is threaded, because it changes the shared camera and back
// buffer. `blob` is replaced only after the encoding has succeeded.
bool RenderThumbnailToMemory(int32_t width, int32_t height, std::vector<uint8_t> &blob) {
    const render::TThumbnailHooks &h = render::ThumbnailHooks;
    if (ThreadedRendering || !GetDeviceContext() || width <= 0 || height <= 0)
        return false;
    // Without the terrain's root tile (no tile host, or none reached yet) the thumbnail is what the map
    // draws without terrain: the plain ground and the map's lines.
    const bool terrain = h.RootTileReady && h.RootTileReady();
    gpu::Ref<gpu::Texture2D> texture;
    {
        TThumbnailRestore restore;
        CurrentCameraPoint.XRot = LonToCameraXRot(-69.68f);
        CurrentCameraPoint.YRot = LatToCameraYRot(43.349705f);
        CurrentCameraPoint.ZPos = 163.431015014648;
        CurrentCameraPoint.Tilt = 20.765f;
        CurrentCameraPoint.Swivel = -16668;
        ResizeBackBuffer(width, height);
        RebuildCamera(MapCamera);
        Configuration.terrainHypsometricDynamicRange = false;
        if (terrain)
            DrawTerrainThumbnail(h, restore);
        else
            render::DrawMapPicture();
        // Must stay inside this block: the guard's destructor resizes the back buffer, also on the
        // early return.
        if (!CaptureBackBuffer(texture, width, height))
            return false;
    }
    std::vector<uint8_t> rgba;
    uint32_t w = 0, hgt = 0;
    if (!ReadTexturePixels(texture, rgba, w, hgt))
        return false;
    // The first QImage only wraps `rgba`, with the row length given as w * 4; the conversion makes
    // an image with its own pixels and drops the alpha.
    const QImage image = QImage(rgba.data(), static_cast<int>(w), static_cast<int>(hgt), static_cast<int>(w * 4),
                                QImage::Format_RGBA8888)
                             .convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "BMP"))
        return false;
    blob.assign(bytes.begin(), bytes.end());
    return true;
}
