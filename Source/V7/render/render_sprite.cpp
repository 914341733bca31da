// Sprite batches, the structured buffers they draw from and the set-up of the five sprite shaders.
#include "render/render_sprite.h"

#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

TDirect3DManagedVertexShader<TVSSpriteConstants> SpriteShader;
TDirect3DManagedVertexShader<TVSSpriteMinConstants> SpriteMinShader;
TDirect3DManagedVertexShader<TVSSpriteMinColorScaleProjConstants> SpriteMinColorScaleProjShader;
TDirect3DManagedVertexShader<TVSSpriteScreenConstants> SpriteScreenShader;
TDirect3DManagedVertexShader<TVSSpritePentecostalConstants> SpritePentecostalShader;
gpu::Ref<gpu::PixelShader> SpritePixelShader;
gpu::Ref<gpu::Buffer> SpriteQuadIndexBuffer;
uint32_t SpriteQuadIndexCapacity = 0;

namespace {
// The batch of DrawSingleSprite, its buffers kept from call to call.
TDirect3DSprite gSingleSprite;
// The sprites' pixel shader with the colour interpolated across the quad (PS_smooth), for the
// colour-scaled sprites.
gpu::Ref<gpu::PixelShader> gSmoothSpritePixelShader;

// The record buffers of freed batches, kept for the next batch that needs as much room: a layer that
// frees its batch after each draw and builds it again the next frame then makes no buffer in the
// steady state. A buffer is handed out again only in a later frame (another FrameTick) than the one
// that freed it, so that writing it never waits for the draws that read it, and only on the device
// that made it.
struct TSpareBuffer {
    gpu::Ref<gpu::Buffer> buffer;
    gpu::Ref<gpu::ShaderResourceView> view;
    std::weak_ptr<gpu::Device> device;
    uint32_t capacity = 0, stride = 0, tick = 0;
};
constexpr size_t kMaxSpareBuffers = 8;
std::mutex gSparesLock;
std::vector<TSpareBuffer> gSpares;

// Moves a batch's buffer among the spares (the oldest spare goes when they are full); both are nil after.
void KeepSpare(gpu::Ref<gpu::Buffer> &buffer, gpu::Ref<gpu::ShaderResourceView> &view, uint32_t capacity,
               uint32_t stride) {
    if (buffer && view && capacity > 0 && D3DDevice) {
        std::lock_guard lock(gSparesLock);
        if (gSpares.size() >= kMaxSpareBuffers)
            gSpares.erase(gSpares.begin());
        gSpares.push_back({std::move(buffer), std::move(view), D3DDevice, capacity, stride, FrameTick.load()});
    }
    buffer = nullptr;
    view = nullptr;
}

// The smallest spare of this stride that holds count records, freed in an earlier frame on this device.
bool TakeSpare(uint32_t count, uint32_t stride, gpu::Ref<gpu::Buffer> &buffer, gpu::Ref<gpu::ShaderResourceView> &view,
               uint32_t &capacity) {
    std::lock_guard lock(gSparesLock);
    const uint32_t tick = FrameTick.load();
    auto best = gSpares.end();
    for (auto it = gSpares.begin(); it != gSpares.end(); ++it)
        if (it->stride == stride && it->capacity >= count && it->tick != tick && D3DDevice &&
            it->device.lock() == D3DDevice && (best == gSpares.end() || it->capacity < best->capacity))
            best = it;
    if (best == gSpares.end())
        return false;
    buffer = std::move(best->buffer);
    view = std::move(best->view);
    capacity = best->capacity;
    gSpares.erase(best);
    return true;
}
} // namespace

std::vector<dx11::TCBufferMember> dx11::CBufferLayout<TVSSpriteConstants>::Members() {
    using T = TVSSpriteConstants;
    return {VIZ4_CBUFFER_MEMBER(T, WorldViewProjMat), VIZ4_CBUFFER_MEMBER(T, viewportDimX),
            VIZ4_CBUFFER_MEMBER(T, viewportDimY),     VIZ4_CBUFFER_MEMBER(T, texDimX),
            VIZ4_CBUFFER_MEMBER(T, texDimY),          VIZ4_CBUFFER_MEMBER(T, doTransform)};
}

std::vector<dx11::TCBufferMember> dx11::CBufferLayout<TVSSpriteMinConstants>::Members() {
    using T = TVSSpriteMinConstants;
    return {VIZ4_CBUFFER_MEMBER(T, WorldViewProjMat), VIZ4_CBUFFER_MEMBER(T, posOffsetX),
            VIZ4_CBUFFER_MEMBER(T, posOffsetY),       VIZ4_CBUFFER_MEMBER(T, texOffsetX),
            VIZ4_CBUFFER_MEMBER(T, texOffsetY),       VIZ4_CBUFFER_MEMBER(T, valMin),
            VIZ4_CBUFFER_MEMBER(T, valRecipStride),   VIZ4_CBUFFER_MEMBER(T, boxDimX),
            VIZ4_CBUFFER_MEMBER(T, numTotalBoxes)};
}

std::vector<dx11::TCBufferMember> dx11::CBufferLayout<TVSSpriteMinColorScaleProjConstants>::Members() {
    using T = TVSSpriteMinColorScaleProjConstants;
    return {VIZ4_CBUFFER_MEMBER(T, WorldViewProjMat), VIZ4_CBUFFER_MEMBER(T, posOffsetX),
            VIZ4_CBUFFER_MEMBER(T, posOffsetY), VIZ4_CBUFFER_MEMBER(T, alpha)};
}

std::vector<dx11::TCBufferMember> dx11::CBufferLayout<TVSSpriteScreenConstants>::Members() {
    using T = TVSSpriteScreenConstants;
    return {VIZ4_CBUFFER_MEMBER(T, viewportDimX), VIZ4_CBUFFER_MEMBER(T, viewportDimY), VIZ4_CBUFFER_MEMBER(T, texDimX),
            VIZ4_CBUFFER_MEMBER(T, texDimY), VIZ4_CBUFFER_MEMBER(T, doTransform)};
}

std::vector<dx11::TCBufferMember> dx11::CBufferLayout<TVSSpritePentecostalConstants>::Members() {
    using T = TVSSpritePentecostalConstants;
    return {VIZ4_CBUFFER_MEMBER(T, WorldViewProjMat), VIZ4_CBUFFER_MEMBER(T, viewportDimX),
            VIZ4_CBUFFER_MEMBER(T, viewportDimY),     VIZ4_CBUFFER_MEMBER(T, texDimX),
            VIZ4_CBUFFER_MEMBER(T, texDimY),          VIZ4_CBUFFER_MEMBER(T, pHeight),
            VIZ4_CBUFFER_MEMBER(T, pWidth),           VIZ4_CBUFFER_MEMBER(T, verticalRepeat),
            VIZ4_CBUFFER_MEMBER(T, verticalPos),      VIZ4_CBUFFER_MEMBER(T, alpha)};
}

namespace render {

bool CreateStructuredBuffer(const void *data, uint32_t count, uint32_t stride, bool immutable,
                            gpu::Ref<gpu::Buffer> &buffer, gpu::Ref<gpu::ShaderResourceView> &view) {
    buffer = nullptr;
    view = nullptr;
    if (!D3DDevice || count == 0)
        return false;
    gpu::BufferDesc d;
    d.ByteWidth = count * stride;
    d.Usage = immutable ? gpu::Usage::IMMUTABLE : gpu::Usage::DEFAULT;
    d.BindFlags = gpu::BindFlag::SHADER_RESOURCE;
    d.MiscFlags = gpu::MiscFlag::BUFFER_STRUCTURED;
    d.StructureByteStride = stride;
    const gpu::SubresourceData init = MakeSubresourceData(data, 0);
    if (!gpu::Succeeded(D3DDevice->CreateBuffer(&d, data ? &init : nullptr, &buffer)))
        return false;
    gpu::ShaderResourceViewDesc v;
    v.ViewDimension = gpu::SrvDimension::BUFFER;
    v.Buffer.FirstElement = 0;
    v.Buffer.NumElements = count;
    if (!gpu::Succeeded(D3DDevice->CreateShaderResourceView(buffer, &v, &view))) {
        view = nullptr;
        return false;
    }
    return true;
}

bool UpdateStructuredBuffer(const void *data, uint32_t count, uint32_t stride, gpu::Ref<gpu::Buffer> &buffer,
                            gpu::Ref<gpu::ShaderResourceView> &view, uint32_t &capacity) {
    if (count == 0)
        return false;
    gpu::BufferDesc d;
    if (buffer)
        buffer->GetDesc(&d);
    auto ctx = GetDeviceContext();
    if (!buffer || !view || count > capacity || d.StructureByteStride != stride) {
        capacity = 0;
        if (ctx) {
            // Room for twice as many, left unwritten beyond the records: only they are drawn.
            if (!CreateStructuredBuffer(nullptr, count * 2, stride, false, buffer, view))
                return false;
        } else {
            std::vector<uint8_t> room(size_t(count) * 2 * stride);
            std::memcpy(room.data(), data, size_t(count) * stride);
            if (!CreateStructuredBuffer(room.data(), count * 2, stride, false, buffer, view))
                return false;
            capacity = count * 2;
            return true;
        }
        capacity = count * 2;
    }
    if (ctx) {
        const gpu::Box box{0, 0, 0, count * stride, 1, 1};
        ctx->UpdateSubresource(buffer, 0, &box, data, 0, 0);
    }
    return true;
}

bool EnsureSpriteQuadIndices(uint32_t count) {
    if (SpriteQuadIndexBuffer && count <= SpriteQuadIndexCapacity)
        return true;
    SpriteQuadIndexBuffer = nullptr;
    SpriteQuadIndexCapacity = 0;
    if (!D3DDevice || count == 0 || count > kMaxSpritesPerDraw)
        return false;
    // Room for the next power of two of sprites (at least 4096), so that a growing batch makes few buffers.
    uint32_t capacity = 4096;
    while (capacity < count)
        capacity *= 2;
    static constexpr uint32_t corners[6] = {0, 1, 2, 2, 1, 3};
    std::vector<uint32_t> indices(size_t(capacity) * 6);
    for (uint32_t i = 0; i < capacity; ++i)
        for (uint32_t k = 0; k < 6; ++k)
            indices[size_t(i) * 6 + k] = i * 4 + corners[k];
    gpu::BufferDesc d;
    d.ByteWidth = static_cast<uint32_t>(indices.size() * sizeof(uint32_t));
    d.Usage = gpu::Usage::IMMUTABLE;
    d.BindFlags = gpu::BindFlag::INDEX_BUFFER;
    const gpu::SubresourceData init = MakeSubresourceData(indices.data(), 0);
    if (!gpu::Succeeded(D3DDevice->CreateBuffer(&d, &init, &SpriteQuadIndexBuffer))) {
        SpriteQuadIndexBuffer = nullptr;
        return false;
    }
    SpriteQuadIndexCapacity = capacity;
    return true;
}

void DrawSpriteInstances(const gpu::Ref<gpu::ShaderResourceView> &records,
                         const gpu::Ref<gpu::ShaderResourceView> *transforms, uint32_t count) {
    auto ctx = GetDeviceContext();
    if (!ctx || !records || count == 0)
        return;
    if (!EnsureSpriteQuadIndices(count))
        return;
    gpu::Ref<gpu::ShaderResourceView> views[2] = {records, transforms ? *transforms : nullptr};
    ctx->VSSetShaderResources(0, transforms ? 2 : 1, views);
    ctx->IASetIndexBuffer(SpriteQuadIndexBuffer, gpu::Format::R32_UINT, 0);
    // A large batch goes to the device in parts, each submitted before the next is drawn: a software
    // rasterizer then fills the pixels of one part while the vertices of the next are shaded,
    // instead of starting on the pixels only when the whole batch is in. The sprites keep their order.
    for (uint32_t first = 0; first < count; first += kSpritesPerSubmission) {
        if (first > 0)
            ctx->Flush();
        ctx->DrawIndexed(6 * std::min(kSpritesPerSubmission, count - first), 6 * first, 0);
    }
}

} // namespace render

// ---------------------------------------------------------------------------------------------
// TDirect3DSprite

void TDirect3DSprite::Clear() {
    SpriteCount = 0;
    TransformedCount = 0;
    spriteVertices.clear();
    spriteTransforms.clear();
}

void TDirect3DSprite::Free() {
    Clear();
    KeepSpare(sBuffer, sBufferSRV, RecordCapacity, sizeof(TSpriteVertex));
    KeepSpare(sBuffer2, sBuffer2SRV, TransformCapacity, sizeof(glm::mat4));
    RecordCapacity = TransformCapacity = 0;
}

void TDirect3DSprite::BatchSpriteInternal(int32_t texWidth, int32_t texHeight, float x, float y, const gpu::Rect *rect,
                                          uint32_t color, const glm::mat4 *transform, float scale) {
    TSpriteVertex v;
    v.X = x;
    v.Y = y;
    if (rect) {
        v.SizeXY = PackSpritePair(static_cast<uint32_t>(rect->right - rect->left),
                                  static_cast<uint32_t>(rect->bottom - rect->top));
        v.TexOriginXY = PackSpritePair(static_cast<uint32_t>(rect->left), static_cast<uint32_t>(rect->top));
    } else {
        v.SizeXY = PackSpritePair(static_cast<uint32_t>(texWidth), static_cast<uint32_t>(texHeight));
        v.TexOriginXY = 0;
    }
    v.Color = color;
    v.Scale = scale;
    spriteVertices.push_back(v);
    if (transform) {
        if (spriteTransforms.size() < static_cast<size_t>(SpriteCount) + 1)
            spriteTransforms.resize(static_cast<size_t>(SpriteCount) + 1, glm::mat4(1.0f));
        spriteTransforms[static_cast<size_t>(SpriteCount)] = *transform;
        ++TransformedCount;
    }
    ++SpriteCount;
}

void TDirect3DSprite::BatchSprite(const TDirect3DManagedTexture *texture, const gpu::Rect *rect, float x, float y,
                                  uint32_t color, const glm::mat4 *transform, float scale) {
    pSpriteTexture = texture;
    BatchSpriteInternal(texture ? texture->Width : 0, texture ? texture->Height : 0, x, y, rect, color, transform,
                        scale);
}

void TDirect3DSprite::CreateBuffer() {
    if (SpriteCount < 1)
        return;
    const auto n = static_cast<uint32_t>(SpriteCount);
    if (!sBuffer || n > RecordCapacity)
        TakeSpare(n, sizeof(TSpriteVertex), sBuffer, sBufferSRV, RecordCapacity);
    if (HasTransforms() && (!sBuffer2 || n > TransformCapacity))
        TakeSpare(n, sizeof(glm::mat4), sBuffer2, sBuffer2SRV, TransformCapacity);
    render::UpdateStructuredBuffer(spriteVertices.data(), n, sizeof(TSpriteVertex), sBuffer, sBufferSRV,
                                   RecordCapacity);
    if (HasTransforms())
        render::UpdateStructuredBuffer(spriteTransforms.data(), n, sizeof(glm::mat4), sBuffer2, sBuffer2SRV,
                                       TransformCapacity);
}

void TDirect3DSprite::Draw() {
    if (!sBufferSRV || SpriteCount < 1)
        return;
    // A transform buffer kept from an earlier content is left out when this one has no transforms.
    render::DrawSpriteInstances(sBufferSRV, HasTransforms() ? &sBuffer2SRV : nullptr,
                                static_cast<uint32_t>(SpriteCount));
}

// ---------------------------------------------------------------------------------------------
// Shaders and pipeline

void CreateSpriteShaders() {
    SpriteShader.Load("shaders/Sprite/Sprite.vs");
    SpriteMinShader.Load("shaders/Sprite/SpriteMin.vs");
    SpriteMinColorScaleProjShader.Load("shaders/Sprite/SpriteMinColorScaleProj.vs");
    SpriteScreenShader.Load("shaders/Sprite/SpriteScreen.vs");
    SpritePentecostalShader.Load("shaders/Sprite/SpritePentecostal.vs");
    LoadPixelShader("shaders/Sprite/Sprite.ps", SpritePixelShader, 0, nullptr);
    gSmoothSpritePixelShader = nullptr;
    std::vector<uint8_t> blob;
    try {
        LoadOrCompileShader("shaders/Sprite/Sprite.ps", "PS_smooth", "ps_5_0", blob);
    } catch (const EShaderCompileError &e) {
        dx11::ReportShaderCompileError(e);
        blob.clear();
    }
    if (!blob.empty() && D3DDevice &&
        gpu::Failed(D3DDevice->CreatePixelShader(blob.data(), blob.size(), &gSmoothSpritePixelShader)))
        AddStartupError("PS shader create failed for shaders/Sprite/Sprite.ps (PS_smooth): " +
                        D3DDevice->LastErrorText());
}

void FreeSpriteResources() {
    auto release = [](auto &record) {
        record.VS = nullptr;
        record.constantsBuf = nullptr;
    };
    release(SpriteShader);
    release(SpriteMinShader);
    release(SpriteMinColorScaleProjShader);
    release(SpriteScreenShader);
    release(SpritePentecostalShader);
    SpritePixelShader = nullptr;
    gSmoothSpritePixelShader = nullptr;
    SpriteQuadIndexBuffer = nullptr;
    SpriteQuadIndexCapacity = 0;
    gSingleSprite.Free();
    std::lock_guard lock(gSparesLock);
    gSpares.clear();
}

namespace {

float Reciprocal(float v) {
    return v != 0 ? 1.0f / v : 0.0f;
}

} // namespace

void SetupSpritePipeline(const TDirect3DManagedTexture *texture) {
    auto ctx = GetDeviceContext();
    if (!texture || !ctx)
        return;
    SetInputLayout(nullptr);
    ctx->IASetPrimitiveTopology(gpu::PrimitiveTopology::TRIANGLELIST);
    SetRasterizerState(&RasterizerCullNone);
    SetPixelShader(&SpritePixelShader);
    SetGeometryShader(nullptr);
    texture->PSBind(0);
    TextureAlpha = 1.0f;
    UpdateConstantBuffer(TexturePSConstants, &TextureAlpha, sizeof TextureAlpha);
    ctx->PSSetConstantBuffers(0, 1, &TexturePSConstants);
}

void SetupSpriteShader(const TDirect3DManagedTexture *texture, bool doTransform, bool linear) {
    if (!texture)
        return;
    SetupSpritePipeline(texture);
    SetPSSamplerLinear(0, doTransform || linear);
    SetVertexShader(&SpriteShader.VS);
    TVSSpriteConstants &c = SpriteShader.constants;
    c.WorldViewProjMat = MapCamera.worldViewProj;
    c.viewportDimX = Reciprocal(ScreenViewport.Width);
    c.viewportDimY = Reciprocal(ScreenViewport.Height);
    c.texDimX = static_cast<float>(texture->Width);
    c.texDimY = static_cast<float>(texture->Height);
    c.doTransform = doTransform ? 1u : 0u;
    SpriteShader.UpdateAndSetConstants();
}

void SetupSpriteScreenShader(const TDirect3DManagedTexture *texture, bool doTransform, bool linear) {
    if (!texture)
        return;
    SetupSpritePipeline(texture);
    SetPSSamplerLinear(0, doTransform || linear);
    SetVertexShader(&SpriteScreenShader.VS);
    TVSSpriteScreenConstants &c = SpriteScreenShader.constants;
    c.viewportDimX = Reciprocal(ScreenViewport.Width);
    c.viewportDimY = Reciprocal(ScreenViewport.Height);
    c.texDimX = static_cast<float>(texture->Width);
    c.texDimY = static_cast<float>(texture->Height);
    c.doTransform = doTransform ? 1u : 0u;
    SpriteScreenShader.UpdateAndSetConstants();
}

void SetupSpriteMinShader(const TDirect3DManagedTexture *texture, int32_t boxWidth, int32_t boxHeight, float valMin,
                          float valStride, bool linear) {
    if (!texture)
        return;
    SetupSpritePipeline(texture);
    SetPSSamplerLinear(0, linear);
    SetVertexShader(&SpriteMinShader.VS);
    TVSSpriteMinConstants &c = SpriteMinShader.constants;
    c.WorldViewProjMat = MapCamera.worldViewProj;
    c.posOffsetX = static_cast<float>(boxWidth) * Reciprocal(ScreenViewport.Width);
    c.posOffsetY = static_cast<float>(boxHeight) * Reciprocal(ScreenViewport.Height);
    c.texOffsetX = static_cast<float>(boxWidth) * Reciprocal(static_cast<float>(texture->Width));
    c.texOffsetY = static_cast<float>(boxHeight) * Reciprocal(static_cast<float>(texture->Height));
    c.valMin = valMin;
    c.valRecipStride = Reciprocal(valStride);
    c.boxDimX = boxWidth > 0 ? static_cast<int32_t>(std::lround(double(texture->Width) / boxWidth)) : 0;
    c.numTotalBoxes =
        boxHeight > 0 ? static_cast<int32_t>(std::lround(double(texture->Height) / boxHeight)) * c.boxDimX : 0;
    SpriteMinShader.UpdateAndSetConstants();
}

void SetupSpriteMinColorScaleProjShader(const TDirect3DManagedTexture *texture, bool linear, float alpha) {
    if (!texture)
        return;
    SetupSpritePipeline(texture);
    SetPixelShader(&gSmoothSpritePixelShader);
    SetPSSamplerLinear(0, linear);
    SetVertexShader(&SpriteMinColorScaleProjShader.VS);
    TVSSpriteMinColorScaleProjConstants &c = SpriteMinColorScaleProjShader.constants;
    c.WorldViewProjMat = MapCamera.worldViewProj;
    c.posOffsetX = static_cast<float>(texture->Width) * Reciprocal(ScreenViewport.Width);
    c.posOffsetY = static_cast<float>(texture->Height) * Reciprocal(ScreenViewport.Height);
    c.alpha = alpha;
    SpriteMinColorScaleProjShader.UpdateAndSetConstants();
}

void SetupSpritePentecostalShader(const TDirect3DManagedTexture *texture, float pHeight, float pWidth,
                                  float verticalRepeat, float verticalPos, float alpha) {
    if (!texture)
        return;
    SetupSpritePipeline(texture);
    SetVertexShader(&SpritePentecostalShader.VS);
    TVSSpritePentecostalConstants &c = SpritePentecostalShader.constants;
    c.WorldViewProjMat = MapCamera.worldViewProj;
    c.viewportDimX = Reciprocal(ScreenViewport.Width);
    c.viewportDimY = Reciprocal(ScreenViewport.Height);
    c.texDimX = static_cast<float>(texture->Width);
    c.texDimY = static_cast<float>(texture->Height);
    c.pHeight = pHeight;
    c.pWidth = pWidth;
    c.verticalRepeat = verticalRepeat;
    c.verticalPos = verticalPos;
    c.alpha = alpha;
    SpritePentecostalShader.UpdateAndSetConstants();
}

void RenderSpriteBatch(TDirect3DSprite &sprite, const TDirect3DManagedTexture *texture, bool screenSpace, bool linear) {
    if (sprite.SpriteCount < 1)
        return;
    if (screenSpace)
        SetupSpriteScreenShader(texture, sprite.HasTransforms(), linear);
    else
        SetupSpriteShader(texture, sprite.HasTransforms(), linear);
    sprite.CreateBuffer();
    sprite.Draw();
}

void DrawSingleSprite(const TDirect3DManagedTexture *texture, const gpu::Rect *rect, uint32_t color, float x, float y,
                      const glm::mat4 *transform) {
    gSingleSprite.Clear();
    gSingleSprite.BatchSprite(texture, rect, x, y, color, transform, 1.0f);
    gSingleSprite.CreateBuffer();
    gSingleSprite.Draw();
    gSingleSprite.Clear();
}
