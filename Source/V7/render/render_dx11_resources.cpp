// Managed GPU records, the shared grid index buffers, constant buffers, the two basic pipelines
// and the redundant-state setters.
#include "render/render_dx11.h"

#include "core/globals.h"
#include "platform/gpu/gpu_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

// Creates and binds the GPU objects the renderer draws with: textures, vertex buffers,
// render-to-texture targets, shared grid index buffers and dynamic constant buffers. Creation goes
// through D3DDevice and binding through GetDeviceContext(), and a missing device or context
// generally turns a call into a no-op. A vertex buffer holding a square grid of points keeps only
// a position into GridIndexBuffers, so grids of one size share one index list. The setters near
// the end remember what was bound last and skip repeats, so ClearStateCache must follow when the
// context is reset behind them.
std::deque<TDirect3DManagedIndexBuffer11> GridIndexBuffers;
// Guards GridIndexBuffers wherever it is searched, extended, read or cleared.
// CreateGridIndexBuffer does not take it itself; GetGridIndexBuffer calls that function with the
// lock already held.
std::mutex GridIndexBuffersLock;

TDirect3DManagedPixelShader<TPSContoursBuffer> ContoursShader;
TDirect3DManagedPixelShader<TPSContourPassBuffer> ContourPassShader;

gpu::Ref<gpu::InputLayout> ColorInputLayout;
gpu::Ref<gpu::VertexShader> ColorVertexShader;
gpu::Ref<gpu::PixelShader> ColorPixelShader;
gpu::Ref<gpu::Buffer> ColorVSConstants;
gpu::Ref<gpu::Buffer> ColorPSConstants;
// Only the CPU side of the value: a change reaches the shader at the next SetColorShaderConstants
// call that does not skip alpha.
float ColorAlpha = 1.0f;
// Describes 20-byte vertices, a position and a texture coordinate. It is built from whichever
// vertex shader with these inputs loads first, see CreateShaders.
gpu::Ref<gpu::InputLayout> TextureInputLayout;
gpu::Ref<gpu::VertexShader> TextureVertexShader;
gpu::Ref<gpu::PixelShader> TexturePixelShader;
gpu::Ref<gpu::Buffer> TextureVSConstants;
// Filled by the drawing code and copied to TextureVSConstants by SetTextureShaderConstants, unless
// that call skips the vertex stage.
TTextureVSConstants TextureVSConstantData;
gpu::Ref<gpu::Buffer> TexturePSConstants;
float TextureAlpha = 1.0f;
gpu::Ref<gpu::PixelShader> TelestratePixelShader;
gpu::Ref<gpu::Buffer> TelestrateConstants;
gpu::Ref<gpu::VertexShader> TerrainVertexShader;
gpu::Ref<gpu::VertexShader> TerrainSlopeVertexShader;
gpu::Ref<gpu::Buffer> TerrainConstants;

// These point at the variables that own the objects, not at the objects, so a replaced object can
// be noticed. A variable handed to a setter must therefore outlive its place in this cache.
gpu::Ref<gpu::RenderTargetView> *CurrentRenderTarget = nullptr;
std::array<gpu::Ref<gpu::SamplerState> *, 6> CurrentPSSamplers{};
gpu::Ref<gpu::RasterizerState> *CurrentRasterizerState = nullptr;
gpu::Ref<gpu::PixelShader> *CurrentPixelShader = nullptr;
gpu::Ref<gpu::VertexShader> *CurrentVertexShader = nullptr;
gpu::Ref<gpu::GeometryShader> *CurrentGeometryShader = nullptr;
gpu::Ref<gpu::InputLayout> *CurrentInputLayout = nullptr;

namespace {

// What each cached variable held when it was bound: a variable whose object was replaced (a
// recompiled shader, a recreated target) is bound again.
struct BoundObjects {
    // The addresses kept here are only compared, never dereferenced, and they hold no reference on
    // the object.
    const void *renderTarget = nullptr;
    std::array<const void *, 6> samplers{};
    const void *rasterizer = nullptr;
    const void *pixelShader = nullptr;
    const void *vertexShader = nullptr;
    const void *geometryShader = nullptr;
    const void *inputLayout = nullptr;
} gBound;

// A null pointer and an empty reference both give null, so the two compare as equal here.
template <class T> const void *Held(gpu::Ref<T> *p) {
    return p ? static_cast<const void *>(p->get()) : nullptr;
}

// Whether a setter has to bind: the variable or what it holds changed since the last bind.
template <class T> bool Changed(gpu::Ref<T> *p, gpu::Ref<T> *cached, const void *boundObject) {
    // Comparing the pointers alone is not enough: after a shader is recompiled into the same
    // variable, p still equals cached, but the object inside has another address and must be bound
    // again.
    return p != cached || Held(p) != boundObject;
}

bool CreateTexture(TDirect3DManagedTexture &t, const gpu::Texture2DDesc &desc, const void *data, uint32_t pitch) {
    // The old texture goes first, so a failure below leaves the record empty instead of showing
    // the previous image.
    t.Free();
    t.Width = static_cast<int32_t>(desc.Width);
    t.Height = static_cast<int32_t>(desc.Height);
    if (!D3DDevice)
        return false;
    // Only the pointer is stored, so data has to stay alive until CreateTexture2D returns. Without
    // data no initial contents are passed at all.
    const gpu::SubresourceData init = MakeSubresourceData(data, pitch);
    if (gpu::Failed(D3DDevice->CreateTexture2D(&desc, data ? &init : nullptr, &t.Texture)))
        return false;
    gpu::ShaderResourceViewDesc view;
    view.Format = desc.Format;
    view.ViewDimension = gpu::SrvDimension::TEXTURE2D;
    view.Texture2D.MostDetailedMip = 0;
    // All bits set asks Direct3D for every mip level from the most detailed one down, so the view
    // fits any level count in the description.
    view.Texture2D.MipLevels = 0xFFFFFFFFu;
    D3DDevice->CreateShaderResourceView(t.Texture, &view, &t.SRV);
    return t.SRV != nullptr;
}

// One mip level, one layer, one sample.
gpu::Texture2DDesc SingleLevelDesc(int32_t width, int32_t height, gpu::Format format, gpu::Usage usage,
                                   uint32_t bindFlags) {
    gpu::Texture2DDesc d;
    // A negative size would turn into a huge unsigned number in the cast; it becomes 0 instead.
    d.Width = static_cast<uint32_t>(std::max(width, 0));
    d.Height = static_cast<uint32_t>(std::max(height, 0));
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = format;
    d.SampleDesc = {1, 0};
    d.Usage = usage;
    d.BindFlags = bindFlags;
    d.CPUAccessFlags = 0;
    return d;
}

} // namespace

// ---- textures

bool TDirect3DManagedTexture::Create2D(const gpu::Texture2DDesc &TexDesc, const void *TexData, uint32_t Pitch) {
    return CreateTexture(*this, TexDesc, TexData, Pitch);
}

bool TDirect3DManagedTexture::Create2DFromFile(const gpu::Texture2DDesc &TexDesc, const std::string &filePath,
                                               uint32_t Pitch) {
    std::ifstream in(filePath, std::ios::binary);
    // Reads the whole file into memory. The bytes are taken as raw texel rows in the described
    // format, with no header skipped.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file shorter than its description would be read past its end: refused.
    bool compressed = false;
    const uint32_t unit = gpu::FormatBytes(TexDesc.Format, &compressed);
    // For a compressed format the unit is a 4 x 4 block, so sizes round up to whole blocks: a
    // width of 10 gives (10 + 3) / 4 = 3 blocks per row.
    const uint32_t rowBytes = compressed ? (TexDesc.Width + 3) / 4 * unit : TexDesc.Width * unit;
    const uint32_t rows = compressed ? (TexDesc.Height + 3) / 4 : TexDesc.Height;
    // The last row needs no padding up to the pitch. With 12 bytes per row, a pitch of 16 and 2
    // rows, the file must hold 16 * 1 + 12 = 28 bytes.
    const size_t need = rows ? size_t(Pitch ? Pitch : rowBytes) * (rows - 1) + rowBytes : 0;
    // A file that cannot be opened ends here with the current texture untouched, while one that is
    // too short frees it below.
    if (!in.good() && !in.eof())
        return false;
    if (bytes.size() < need || need == 0) {
        Free();
        return false;
    }
    return Create2D(TexDesc, bytes.data(), Pitch);
}

// The texture is immutable, so it cannot be changed after creation and Direct3D demands that
// TexData is given.
bool TDirect3DManagedTexture::Create2DSimple(int32_t TexWidth, int32_t TexHeight, gpu::Format TexFormat,
                                             const void *TexData, uint32_t Pitch) {
    return Create2D(
        SingleLevelDesc(TexWidth, TexHeight, TexFormat, gpu::Usage::IMMUTABLE, gpu::BindFlag::SHADER_RESOURCE), TexData,
        Pitch);
}

void TDirect3DManagedTexture::LoadFromFile(const std::string &filePath, bool ReadAccess, int32_t LoadFormat) {
    Free();
    Width = Height = 0;
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    if (!D3DDevice || !gpu::LoadImageFile(filePath, rgba, w, h))
        return;
    gpu::Texture2DDesc d;
    d.Width = w;
    d.Height = h;
    d.Format = gpu::Format::R8G8B8A8_UNORM;
    // The loader's pixels are treated as RGBA. Only a request for the BGRA format swaps red and
    // blue in place; any other LoadFormat value yields RGBA.
    if (LoadFormat == static_cast<int32_t>(gpu::Format::B8G8R8A8_UNORM)) {
        d.Format = gpu::Format::B8G8R8A8_UNORM;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4)
            std::swap(rgba[i], rgba[i + 2]);
    }
    // A staging texture can be mapped for reading by the CPU but cannot be bound to a shader,
    // which is why it gets no bind flags here and no view at the end.
    if (ReadAccess) {
        d.Usage = gpu::Usage::STAGING;
        d.BindFlags = 0;
        d.CPUAccessFlags = gpu::CpuAccess::READ;
    } else {
        d.Usage = gpu::Usage::DEFAULT;
        d.BindFlags = gpu::BindFlag::SHADER_RESOURCE;
    }
    const gpu::SubresourceData init = MakeSubresourceData(rgba.data(), w * 4);
    if (gpu::Failed(D3DDevice->CreateTexture2D(&d, &init, &Texture)))
        return;
    // The size is stored only once the texture exists, so a failed load leaves 0 x 0.
    Width = static_cast<int32_t>(w);
    Height = static_cast<int32_t>(h);
    if (!ReadAccess)
        D3DDevice->CreateShaderResourceView(Texture, nullptr, &SRV);
}

void TDirect3DManagedTexture::PSBind(uint32_t slotIdx) const {
    if (auto ctx = GetDeviceContext())
        ctx->PSSetShaderResources(slotIdx, 1, &SRV);
}

void TDirect3DManagedTexture::VSBind(uint32_t slotIdx) const {
    if (auto ctx = GetDeviceContext())
        ctx->VSSetShaderResources(slotIdx, 1, &SRV);
}

// Width and Height keep their values; a caller that needs them cleared does so itself, as
// LoadFromFile does.
void TDirect3DManagedTexture::Free() {
    Texture.reset();
    SRV.reset();
}

void CreateTextureFromPixels(TDirect3DManagedTexture *texture, const void *data, int32_t width, int32_t height,
                             int32_t elementCode) {
    if (!texture || !data)
        return;
    texture->Free();
    gpu::Texture2DDesc d =
        SingleLevelDesc(width, height, gpu::Format::R8_UNORM, gpu::Usage::IMMUTABLE, gpu::BindFlag::SHADER_RESOURCE);
    // The size of the code is the bytes per pixel and the sign tells two 4-byte formats apart: -4
    // is one float, 4 is four 8-bit channels.
    switch (elementCode) {
    case -4:
        d.Format = gpu::Format::R32_FLOAT;
        break;
    case 4:
        d.Format = gpu::Format::R8G8B8A8_UNORM;
        break;
    case 2:
        d.Format = gpu::Format::R16_UNORM;
        break;
    default:
        d.Format = gpu::Format::R8_UNORM;
        break;
    }
    // The rows are taken as tightly packed: a width of 100 with code 2 gives a pitch of 200 bytes.
    texture->Create2D(d, data, static_cast<uint32_t>(std::abs(elementCode) * std::max(width, 0)));
}

// ---- vertex buffers

void TDirect3DManagedVertexBuffer::Initialize(const void *vertexData, uint32_t vertexDataSize, uint32_t vertexStride,
                                              uint32_t vbUsage, bool TileIndexed, bool SphereCull) {
    if (!D3DDevice || vertexStride == 0)
        return;
    // Whole vertices only; leftover bytes at the end do not count as a vertex.
    FVertexCount = static_cast<int32_t>(vertexDataSize / vertexStride);
    FVertexStride = vertexStride;
    FVertexBuffer.reset();
    // The grid and sphere settings are cleared before anything can fail, so a reused record never
    // keeps those of its former contents.
    FIndexBuffer = -1;
    FIndexCount = -1;
    FSphereCull = false;
    gpu::BufferDesc d;
    d.ByteWidth = vertexDataSize;
    // The codes are 2 for a buffer the CPU rewrites, 1 for one fixed at creation and anything else
    // for default usage. Code 1 needs vertexData, because Direct3D refuses an immutable buffer
    // without contents.
    d.Usage = vbUsage == 2 ? gpu::Usage::DYNAMIC : vbUsage == 1 ? gpu::Usage::IMMUTABLE : gpu::Usage::DEFAULT;
    d.BindFlags = gpu::BindFlag::VERTEX_BUFFER;
    d.CPUAccessFlags = vbUsage == 2 ? gpu::CpuAccess::WRITE : 0;
    // With no data there are no positions to measure, so neither a sphere nor a grid index buffer
    // is set up. Such a buffer is never culled and RenderIndexedAuto draws nothing from it.
    if (!vertexData) {
        D3DDevice->CreateBuffer(&d, nullptr, &FVertexBuffer);
        return;
    }
    const gpu::SubresourceData init = MakeSubresourceData(vertexData, 0);
    if (gpu::Failed(D3DDevice->CreateBuffer(&d, &init, &FVertexBuffer)))
        return;
    if (SphereCull && FVertexCount > 0) {
        // Centre: the mean of the positions; radius: the farthest position from it.
        FSphereCull = true;
        const auto *bytes = static_cast<const uint8_t *>(vertexData);
        auto position = [&](int32_t i) {
            glm::vec3 p;
            // The position must be the first three floats of each vertex. Copying the bytes avoids
            // relying on the alignment of the caller's data.
            std::memcpy(&p, bytes + size_t(i) * vertexStride, sizeof p);
            return p;
        };
        // Summed in double precision, since adding many large float coordinates would lose the
        // small digits and shift the centre.
        glm::dvec3 sum(0.0);
        for (int32_t i = 0; i < FVertexCount; ++i)
            sum += glm::dvec3(position(i));
        FSphereCenter = glm::vec3(sum / static_cast<double>(FVertexCount));
        float r2 = 0;
        for (int32_t i = 0; i < FVertexCount; ++i) {
            const glm::vec3 d3 = position(i) - FSphereCenter;
            // Squared distances are compared, so one square root after the loop is enough. The
            // sphere holds every vertex but need not be the smallest one that does.
            r2 = std::max(r2, d3.x * d3.x + d3.y * d3.y + d3.z * d3.z);
        }
        FSphereRadius = std::sqrt(r2);
    }
    if (TileIndexed) {
        // The vertices must form a square grid, n rows of n. For example 289 vertices give n = 17
        // and 16 * 17 * 6 = 1632 indices, the exact number CreateGridIndexBuffer writes.
        const auto n = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(FVertexCount))));
        FIndexBuffer = GetGridIndexBuffer(n);
        FIndexCount = FIndexBuffer >= 0 ? (n - 1) * n * 6 : -1;
    }
}

void TDirect3DManagedVertexBuffer::CreateEquirectangular(float Left, float Top, float Right, float Bottom, float tX,
                                                         float tY) {
    std::vector<float> vertices;
    int32_t side = 0;
    if (!dx11::Hooks.BuildEquirectangularMesh ||
        !dx11::Hooks.BuildEquirectangularMesh(Left, Top, Right, Bottom, tX, tY, vertices, side) || vertices.empty())
        return;
    // The stride of 20 bytes is five floats per vertex, the same size as the texture layout. The
    // mesh is immutable, uses the shared grid indices and is not sphere culled.
    Initialize(vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(float)), 20, 1, true, false);
}

bool TDirect3DManagedVertexBuffer::CullTest() const {
    // Without a sphere, or without the frustum hook, the buffer counts as visible, so a lack of
    // information never hides geometry.
    return !FSphereCull || !dx11::Hooks.SphereInFrustum || dx11::Hooks.SphereInFrustum(FSphereCenter, FSphereRadius);
}

void TDirect3DManagedVertexBuffer::SetBuffersAndTopology(gpu::PrimitiveTopology topology) const {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    const uint32_t offset = 0;
    ctx->IASetVertexBuffers(0, 1, &FVertexBuffer, &FVertexStride, &offset);
    ctx->IASetPrimitiveTopology(topology);
}

// The common path of the non-indexed draws. The cull test comes first, so a hidden buffer changes
// no state on the context.
void TDirect3DManagedVertexBuffer::RenderCustom(gpu::PrimitiveTopology topology, uint32_t count, uint32_t start) const {
    if (!CullTest())
        return;
    SetBuffersAndTopology(topology);
    if (auto ctx = GetDeviceContext())
        ctx->Draw(count, start);
}

void TDirect3DManagedVertexBuffer::Render(gpu::PrimitiveTopology topology) const {
    RenderCustom(topology, static_cast<uint32_t>(std::max(FVertexCount, 0)), 0);
}

// The caller must have bound an index buffer beforehand; this only sets the vertex buffer and the
// topology. RenderIndexedAuto does that step for grids.
void TDirect3DManagedVertexBuffer::RenderIndexed(gpu::PrimitiveTopology topology, uint32_t count,
                                                 uint32_t start) const {
    if (!CullTest())
        return;
    SetBuffersAndTopology(topology);
    if (auto ctx = GetDeviceContext())
        ctx->DrawIndexed(count, start, 0);
}

void TDirect3DManagedVertexBuffer::RenderIndexedAuto(gpu::PrimitiveTopology topology) const {
    if (FIndexBuffer < 0 || FIndexCount < 0 || !CullTest())
        return;
    BindGridIndexBuffer(FIndexBuffer);
    RenderIndexed(topology, static_cast<uint32_t>(FIndexCount), 0);
}

// The grid index buffer is not released, since it belongs to GridIndexBuffers and other vertex
// buffers may draw with it.
void TDirect3DManagedVertexBuffer::Uninitialize() {
    FVertexBuffer.reset();
    FVertexCount = 0;
    FVertexStride = 0;
}

// ---- shared grid index buffers

void CreateGridIndexBuffer(gpu::Ref<gpu::Buffer> &buffer, int32_t n) {
    buffer.reset();
    if (!D3DDevice || n < 2)
        return;
    std::vector<uint16_t> indices;
    indices.reserve(size_t(n - 1) * n * 6);
    for (int32_t r = 0; r <= n - 2; ++r) {
        for (int32_t c = 0; c <= n - 1; ++c) {
            // The index of the cell's first corner. For n = 3 the first cell has h = 0 and yields
            // the triangles 1, 0, 3 and 1, 3, 4.
            const int32_t h = r * n + c;
            if (c < n - 1) {
                for (int32_t v : {h + 1, h, h + n, h + 1, h + n, h + n + 1})
                    indices.push_back(static_cast<uint16_t>(v));
            } else {
                // The last column has no neighbour to its right. Six zeros make two triangles
                // without area, which draw nothing but keep every row at n * 6 indices, so a
                // cell's place stays a simple product.
                indices.insert(indices.end(), 6, 0);
            }
        }
    }
    gpu::BufferDesc d;
    d.ByteWidth = static_cast<uint32_t>(indices.size() * sizeof(uint16_t));
    d.Usage = gpu::Usage::IMMUTABLE;
    d.BindFlags = gpu::BindFlag::INDEX_BUFFER;
    const gpu::SubresourceData init = MakeSubresourceData(indices.data(), 0);
    D3DDevice->CreateBuffer(&d, &init, &buffer);
}

int32_t GetGridIndexBuffer(int32_t n) {
    // 16-bit indices reach vertex 65535 at most: grids up to 256 x 256.
    if (n < 2 || n > 256)
        return -1;
    // Held over both the search and the append, so two threads asking for the same size cannot
    // each add an entry.
    std::lock_guard lock(GridIndexBuffersLock);
    for (size_t i = 0; i < GridIndexBuffers.size(); ++i)
        if (GridIndexBuffers[i].vbNumPoints == n)
            return static_cast<int32_t>(i);
    TDirect3DManagedIndexBuffer11 entry;
    entry.vbNumPoints = n;
    CreateGridIndexBuffer(entry.IVB, n);
    // New entries only go to the end, so positions handed out earlier stay valid until
    // ReleaseDevice empties the list.
    GridIndexBuffers.push_back(std::move(entry));
    return static_cast<int32_t>(GridIndexBuffers.size() - 1);
}

void BindGridIndexBuffer(int32_t position, const gpu::Ref<gpu::Buffer> &customBuffer) {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    gpu::Ref<gpu::Buffer> buffer;
    // Below -1 selects the caller's own buffer, -1 binds no buffer, and 0 or more is a position
    // from GetGridIndexBuffer.
    if (position < -1) {
        buffer = customBuffer;
    } else if (position >= 0) {
        std::lock_guard lock(GridIndexBuffersLock);
        // The reference is copied under the lock and bound after it is released, so the buffer
        // stays alive even if the list is cleared in between. A position past the end binds none.
        if (static_cast<size_t>(position) < GridIndexBuffers.size())
            buffer = GridIndexBuffers[static_cast<size_t>(position)].IVB;
    }
    ctx->IASetIndexBuffer(buffer, gpu::Format::R16_UINT, 0);
}

// ---- render targets

bool TDirect3DManagedRenderToTexture::CreateAndEnter(gpu::Viewport *pVWP, gpu::Format RTFormat, bool, bool NoEnter) {
    pViewport = nullptr;
    pOldRTV = nullptr;
    if (!pVWP)
        return false;
    // The caller's viewport is kept by pointer and read again in Enter, so it must outlive this
    // object's use. The copy beside it serves CreateOrEnter to see whether the viewport has
    // changed.
    pViewport = pVWP;
    oldViewport = *pVWP;
    TexWidth = static_cast<int32_t>(std::lround(pVWP->Width));
    TexHeight = static_cast<int32_t>(std::lround(pVWP->Height));
    Free();
    if (!D3DDevice)
        return false;
    // Bound both as a target and as a shader resource, so that what is drawn here can be sampled
    // afterwards through PSBind.
    const gpu::Texture2DDesc d = SingleLevelDesc(TexWidth, TexHeight, RTFormat, gpu::Usage::DEFAULT,
                                                 gpu::BindFlag::RENDER_TARGET | gpu::BindFlag::SHADER_RESOURCE);
    if (gpu::Succeeded(D3DDevice->CreateTexture2D(&d, nullptr, &Texture))) {
        gpu::RenderTargetViewDesc rd;
        rd.Format = RTFormat;
        rd.MipSlice = 0;
        D3DDevice->CreateRenderTargetView(Texture, &rd, &RTV);
        gpu::ShaderResourceViewDesc sd;
        sd.Format = RTFormat;
        sd.Texture2D.MostDetailedMip = 0;
        sd.Texture2D.MipLevels = 1;
        D3DDevice->CreateShaderResourceView(Texture, &sd, &SRV);
    }
    if (!Ready())
        return false;
    if (!NoEnter)
        Enter();
    return true;
}

bool TDirect3DManagedRenderToTexture::CreateOrEnter(gpu::Viewport *pVWP, gpu::Format RTFormat, bool ReadAccess,
                                                    bool NoEnter) {
    // The existing texture is used again only if the viewport matches, byte for byte, the copy
    // taken at creation; otherwise everything is built anew.
    if (SRV && pVWP && std::memcmp(pVWP, &oldViewport, sizeof oldViewport) == 0) {
        pViewport = pVWP;
        Enter();
        return true;
    }
    return CreateAndEnter(pVWP, RTFormat, ReadAccess, NoEnter);
}

void TDirect3DManagedRenderToTexture::Enter() {
    if (!RTV || !pViewport)
        return;
    // Remembers the variable of the target in use so that Exit can return to it. This has to be
    // read before SetRenderTarget overwrites it.
    pOldRTV = CurrentRenderTarget;
    SetRenderTarget(&RTV);
    if (auto ctx = GetDeviceContext()) {
        ctx->RSSetViewports(1, pViewport);
        // Each entry starts from transparent black, so nothing drawn in an earlier pass survives.
        const float clear[4] = {0, 0, 0, 0};
        ctx->ClearRenderTargetView(RTV, clear);
    }
}

void TDirect3DManagedRenderToTexture::Exit() {
    // Goes back to the target that was current at Enter, or to the back buffer if there was none.
    // The viewport becomes ScreenViewport in either case.
    SetRenderTarget(pOldRTV ? pOldRTV : &BackBufferRTV);
    if (auto ctx = GetDeviceContext())
        ctx->RSSetViewports(1, &ScreenViewport);
}

void TDirect3DManagedRenderToTexture::PSBind(uint32_t slotIdx) const {
    if (auto ctx = GetDeviceContext())
        ctx->PSSetShaderResources(slotIdx, 1, &SRV);
}

void TDirect3DManagedRenderToTexture::Free() {
    Texture.reset();
    SRV.reset();
    RTV.reset();
}

// ---- constant buffers and the two basic pipelines

void CreateConstantBuffer(uint32_t size, gpu::Ref<gpu::Buffer> &buffer) {
    buffer.reset();
    if (!D3DDevice)
        return;
    gpu::BufferDesc d;
    // Direct3D wants constant buffers in multiples of 16 bytes, so the size is rounded up with 16
    // as the least: 4 becomes 16, 24 becomes 32 and 204 becomes 208.
    d.ByteWidth = std::max<uint32_t>(16, (size + 15) / 16 * 16);
    d.Usage = gpu::Usage::DYNAMIC;
    d.BindFlags = gpu::BindFlag::CONSTANT_BUFFER;
    d.CPUAccessFlags = gpu::CpuAccess::WRITE;
    D3DDevice->CreateBuffer(&d, nullptr, &buffer);
}

void UpdateConstantBuffer(const gpu::Ref<gpu::Buffer> &buffer, const void *data, uint32_t size) {
    auto ctx = GetDeviceContext();
    if (!ctx || !buffer || !data)
        return;
    gpu::BufferDesc d;
    buffer->GetDesc(&d);
    gpu::MappedSubresource m;
    // Discarding gives fresh memory while the GPU may still read the old, so the former contents
    // are lost and a caller must pass the complete record, not just the changed part.
    if (gpu::Failed(ctx->Map(buffer, 0, gpu::MapType::WRITE_DISCARD, 0, &m)))
        return;
    // The smaller of the two sizes is copied, so a record longer than the buffer is cut off
    // instead of written past its end.
    std::memcpy(m.pData, data, std::min(size, d.ByteWidth));
    ctx->Unmap(buffer, 0);
}

void SetColorShaderConstants(const glm::mat4 *matrix, bool skipAlpha) {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    static const glm::mat4 identity(1.0f);
    // No matrix given means the camera's, or the identity when no camera hook is installed.
    if (!matrix)
        matrix = dx11::Hooks.CameraWorldViewProj ? dx11::Hooks.CameraWorldViewProj() : &identity;
    UpdateConstantBuffer(ColorVSConstants, matrix, sizeof(glm::mat4));
    // Slot 0 is also used by SetTextureShaderConstants and constant buffers are not cached, so the
    // constants must be set again after switching between the two pipelines.
    ctx->VSSetConstantBuffers(0, 1, &ColorVSConstants);
    if (!skipAlpha) {
        UpdateConstantBuffer(ColorPSConstants, &ColorAlpha, sizeof ColorAlpha);
        ctx->PSSetConstantBuffers(0, 1, &ColorPSConstants);
    }
}

void UseColorShaders() {
    SetColorShaderConstants(nullptr, false);
    SetInputLayout(&ColorInputLayout);
    SetVertexShader(&ColorVertexShader);
    SetPixelShader(&ColorPixelShader);
    // Without culling the winding of the triangles does not matter.
    SetRasterizerState(&RasterizerCullNone);
}

void SetTextureShaderConstants(bool skipVS) {
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    UpdateConstantBuffer(TexturePSConstants, &TextureAlpha, sizeof TextureAlpha);
    ctx->PSSetConstantBuffers(0, 1, &TexturePSConstants);
    if (!skipVS) {
        UpdateConstantBuffer(TextureVSConstants, &TextureVSConstantData, sizeof TextureVSConstantData);
        ctx->VSSetConstantBuffers(0, 1, &TextureVSConstants);
    }
}

// ---- redundant-state setters

void SetRenderTarget(gpu::Ref<gpu::RenderTargetView> *pRTV) {
    // With nothing recorded the call always goes through, even for null. After ClearStateCache the
    // first target is thus bound in any case. Targets are bound here without a depth buffer.
    if (CurrentRenderTarget && !Changed(pRTV, CurrentRenderTarget, gBound.renderTarget))
        return;
    CurrentRenderTarget = pRTV;
    gBound.renderTarget = Held(pRTV);
    if (auto ctx = GetDeviceContext())
        ctx->OMSetRenderTargets(pRTV ? 1 : 0, pRTV, nullptr);
}

void SetPSSampler(uint32_t slot, gpu::Ref<gpu::SamplerState> *pSampler) {
    // Slots beyond the six cached ones are ignored.
    if (slot >= CurrentPSSamplers.size())
        return;
    if (CurrentPSSamplers[slot] && !Changed(pSampler, CurrentPSSamplers[slot], gBound.samplers[slot]))
        return;
    CurrentPSSamplers[slot] = pSampler;
    gBound.samplers[slot] = Held(pSampler);
    if (auto ctx = GetDeviceContext())
        ctx->PSSetSamplers(slot, 1, pSampler);
}

void SetPSSamplerLinear(uint32_t slot, bool linear) {
    SetPSSampler(slot, linear ? &SamplerLinearClamp : &SamplerPointClamp);
}

void UnbindPSTexture(uint32_t slot) {
    if (auto ctx = GetDeviceContext())
        ctx->PSSetShaderResources(slot, 1, nullptr);
}

// Takes down the first render target, the depth view, the viewports and the blend state, which the
// destructor puts back when the scope ends, also on an early return or an exception.
TOutputStateScope::TOutputStateScope(const gpu::Ref<gpu::DeviceContext> &ctx) : ctx_(ctx) {
    ctx_->OMGetRenderTargets(1, &target_, &depth_);
    ctx_->RSGetViewports(&viewportCount_, viewports_);
    gpu::GetBlendState(*ctx_, &blend_, blendFactor_, &sampleMask_);
}

TOutputStateScope::~TOutputStateScope() {
    ctx_->OMSetBlendState(blend_, blendFactor_, sampleMask_);
    // If no target was bound on entry, the count is 0 and none is bound again.
    ctx_->OMSetRenderTargets(target_ ? 1 : 0, &target_, depth_);
    ctx_->RSSetViewports(viewportCount_, viewports_);
}

void SetRasterizerState(gpu::Ref<gpu::RasterizerState> *p) {
    // Null is ignored here, unlike in the shader setters, where it unbinds the stage.
    if (!p || !Changed(p, CurrentRasterizerState, gBound.rasterizer))
        return;
    CurrentRasterizerState = p;
    gBound.rasterizer = Held(p);
    if (auto ctx = GetDeviceContext())
        ctx->RSSetState(*p);
}

namespace {
// The shared body of the shader and layout setters. A null p binds an empty reference, which
// clears that stage; if nothing is recorded as bound, a null p is no change and makes no call.
template <class T, class Bind> void SetCached(gpu::Ref<T> *p, gpu::Ref<T> *&cached, const void *&bound, Bind bind) {
    if (!Changed(p, cached, bound))
        return;
    cached = p;
    bound = Held(p);
    if (auto ctx = GetDeviceContext())
        bind(*ctx, p ? *p : gpu::Ref<T>());
}
} // namespace

void SetPixelShader(gpu::Ref<gpu::PixelShader> *p) {
    SetCached(p, CurrentPixelShader, gBound.pixelShader,
              [](gpu::DeviceContext &c, const gpu::Ref<gpu::PixelShader> &s) { c.PSSetShader(s); });
}

void SetVertexShader(gpu::Ref<gpu::VertexShader> *p) {
    SetCached(p, CurrentVertexShader, gBound.vertexShader,
              [](gpu::DeviceContext &c, const gpu::Ref<gpu::VertexShader> &s) { c.VSSetShader(s); });
}

void SetGeometryShader(gpu::Ref<gpu::GeometryShader> *p) {
    SetCached(p, CurrentGeometryShader, gBound.geometryShader,
              [](gpu::DeviceContext &c, const gpu::Ref<gpu::GeometryShader> &s) { c.GSSetShader(s); });
}

void SetInputLayout(gpu::Ref<gpu::InputLayout> *p) {
    SetCached(p, CurrentInputLayout, gBound.inputLayout,
              [](gpu::DeviceContext &c, const gpu::Ref<gpu::InputLayout> &l) { c.IASetInputLayout(l); });
}

// Makes the setters forget everything, which is right only when the context itself is back at its
// defaults: they then take null shaders as already bound.
void ClearStateCache() {
    CurrentRenderTarget = nullptr;
    CurrentPSSamplers.fill(nullptr);
    CurrentRasterizerState = nullptr;
    CurrentPixelShader = nullptr;
    CurrentVertexShader = nullptr;
    CurrentGeometryShader = nullptr;
    CurrentInputLayout = nullptr;
    gBound = BoundObjects{};
}

// ---- small helpers

uint32_t PackColorARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    // Each byte is widened before the shift, as a shift by 24 in a signed int could overflow. For
    // a = 255, r = 1, g = 2, b = 3 the result is 0xFF010203.
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Only the order of the arguments differs; the packed value is the same as from PackColorARGB.
uint32_t PackColorRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return PackColorARGB(a, r, g, b);
}

uint32_t PackColorABGR(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    // In little-endian memory the bytes lie as r, g, b, a, which is how the R8G8B8A8 colour of the
    // colour vertices is read. The values 255, 1, 2, 3 give 0xFF030201.
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(g) << 8) | r;
}

gpu::SubresourceData MakeSubresourceData(const void *data, uint32_t pitch) {
    // The pitch is the bytes from one texel row to the next and has no meaning for buffers, which
    // pass 0. The last field matters only for 3D textures.
    return gpu::SubresourceData{data, pitch, 0};
}

std::array<float, 4> MakeColorF(float r, float g, float b, float a) {
    return {r, g, b, a};
}
