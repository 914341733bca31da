// Sprites: every icon, marker, plot and label background on the map is a textured quad, all the
// quads of a batch in one indexed draw. Vertex v is corner v % 4 (0..3) of sprite v / 4: the vertex
// shader reads the sprite's record from a structured buffer and places the corner; a shared index
// buffer of six indices a sprite makes the two triangles. No vertex buffer is used. (One plain draw
// rather than an instance a sprite: a software rasterizer runs its whole vertex pipeline once per
// instance, which for four vertices costs many times their shading.)
//
// Sizes and texture origins pack two integers a and b as a * 65535 + b (65535, not 65536; the
// shaders unpack with the same factor). Colours are packed 0xAARRGGBB: opaque white for an
// untinted icon, a tint otherwise, and the fade in the alpha.
#pragma once

#include "render/render_dx11.h"

#include <glm/mat4x4.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Per-sprite records, laid out exactly as the shaders read them

struct TSpriteVertex {
    float X = 0, Y = 0;       // longitude and latitude (world sprites) or pixels (screen sprites)
    uint32_t SizeXY = 0;      // width * 65535 + height of the texture rectangle, texels
    uint32_t TexOriginXY = 0; // left * 65535 + top; 0 with the whole texture
    uint32_t Color = 0;       // 0xAARRGGBB
    float Scale = 0;
};
static_assert(sizeof(TSpriteVertex) == 24);

struct TSpriteMinVertex {
    float WorldPos[3] = {0, 0, 0}; // a globe point
    float Value = 0;               // selects a box of a value atlas
};
static_assert(sizeof(TSpriteMinVertex) == 16);

struct TSpriteMinColorScaleProjVertex {
    float Pos[2] = {0, 0}; // longitude, latitude
    float Scale = 0;
    uint32_t Color = 0; // 0xAARRGGBB
};
static_assert(sizeof(TSpriteMinColorScaleProjVertex) == 16);

// a * 65535 + b, the packing of SizeXY and TexOriginXY.
constexpr uint32_t PackSpritePair(uint32_t a, uint32_t b) {
    return a * 65535u + b;
}

// ---------------------------------------------------------------------------------------------
// The batch built during a frame, uploaded, drawn and freed (or cleared, keeping its buffers)

struct TDirect3DSprite {
    gpu::Ref<gpu::Buffer> sBuffer;  // the sprite records
    gpu::Ref<gpu::Buffer> sBuffer2; // one 4x4 transform a sprite
    gpu::Ref<gpu::ShaderResourceView> sBufferSRV, sBuffer2SRV;
    std::vector<TSpriteVertex> spriteVertices;
    std::vector<glm::mat4> spriteTransforms;
    // Sprites that were given a transform. The transform buffer goes up only when every sprite
    // has one; a partly transformed batch would otherwise place the others with empty matrices.
    int32_t TransformedCount = 0;
    const TDirect3DManagedTexture *pSpriteTexture = nullptr; // the texture of the last batched sprite
    int32_t SpriteCount = 0;
    uint32_t RecordCapacity = 0, TransformCapacity = 0; // records and transforms the kept buffers hold

    // Empties the batch and releases its buffers.
    void Free();
    // Empties the batch and keeps its buffers, which the next CreateBuffer writes again when they are
    // large enough: a batch built every frame makes no buffer in the steady state.
    void Clear();
    // rect: the texture rectangle (left, top, right, bottom) or nil for the whole texture.
    void BatchSpriteInternal(int32_t texWidth, int32_t texHeight, float x, float y, const gpu::Rect *rect,
                             uint32_t color, const glm::mat4 *transform, float scale);
    void BatchSprite(const TDirect3DManagedTexture *texture, const gpu::Rect *rect, float x, float y, uint32_t color,
                     const glm::mat4 *transform, float scale);
    void CreateBuffer();
    void Draw();
    bool HasTransforms() const { return SpriteCount > 0 && TransformedCount == SpriteCount; }
};

// ---------------------------------------------------------------------------------------------
// The lighter batch over an array the caller owns; its buffer is kept and written again with each
// new content.

namespace render {
// Shared by the TDirect3DSpriteMin family: an immutable structured buffer of count records of
// the given stride with its view; false (and both nil) when the creation fails.
bool CreateStructuredBuffer(const void *data, uint32_t count, uint32_t stride, bool immutable,
                            gpu::Ref<gpu::Buffer> &buffer, gpu::Ref<gpu::ShaderResourceView> &view);
// The same records written into a buffer kept from earlier calls when it holds count records of this
// stride, else into a new one (room for twice as many) whose capacity is kept in capacity: a batch
// drawn every frame makes no buffer in the steady state. False (and both nil) when the creation fails.
bool UpdateStructuredBuffer(const void *data, uint32_t count, uint32_t stride, gpu::Ref<gpu::Buffer> &buffer,
                            gpu::Ref<gpu::ShaderResourceView> &view, uint32_t &capacity);
// The most sprites one draw takes.
constexpr uint32_t kMaxSpritesPerDraw = 1u << 24;
// Sprites drawn before a larger batch is submitted in part (see DrawSpriteInstances).
constexpr uint32_t kSpritesPerSubmission = 16384;
// The shared quad index buffer holding at least count sprites; false when it cannot be made.
bool EnsureSpriteQuadIndices(uint32_t count);
// The records' view on vertex-shader slot 0 (and slot 1 as given), then the quads of count sprites.
void DrawSpriteInstances(const gpu::Ref<gpu::ShaderResourceView> &records,
                         const gpu::Ref<gpu::ShaderResourceView> *transforms, uint32_t count);
} // namespace render

template <class T> struct TDirect3DSpriteMin {
    gpu::Ref<gpu::Buffer> spriteBuf;
    gpu::Ref<gpu::ShaderResourceView> SRV;
    int32_t numSprites = 0;
    uint32_t capacity = 0; // records the buffer holds

    // Nothing when count is 0 or beyond the array: the previous buffer stays.
    void CreateBuffer(const std::vector<T> &array, int32_t count) {
        if (count <= 0 || static_cast<size_t>(count) > array.size())
            return;
        numSprites = count;
        render::UpdateStructuredBuffer(array.data(), static_cast<uint32_t>(count), sizeof(T), spriteBuf, SRV, capacity);
    }
    void Draw() {
        if (SRV && numSprites != 0)
            render::DrawSpriteInstances(SRV, nullptr, static_cast<uint32_t>(numSprites));
    }
    // numSprites keeps its value; without a view nothing is drawn.
    void Free() {
        spriteBuf = nullptr;
        SRV = nullptr;
        capacity = 0;
    }
};

// A growable build array: StartBuild, then GetNext for each record; Idx records are used.
template <class T> struct TSpriteArr {
    std::vector<T> A;
    int32_t Idx = 0;
    int32_t Ct = 0;

    void StartBuild(int32_t estMax) {
        Idx = 0;
        if (A.empty())
            SetCapacity(estMax);
    }
    void SetCapacity(int32_t nCap) {
        A.resize(static_cast<size_t>(nCap));
        Ct = nCap;
    }
    T *GetNext() {
        if (Idx >= Ct)
            SetCapacity(Ct > 0 ? Ct * 2 : 1);
        return &A[static_cast<size_t>(Idx++)];
    }
};

// ---------------------------------------------------------------------------------------------
// The five sprite vertex shaders and their constants

struct TVSSpriteConstants {
    glm::mat4 WorldViewProjMat{1.0f};
    float viewportDimX = 0, viewportDimY = 0; // 1 / viewport width and height
    float texDimX = 0, texDimY = 0;           // texture size, texels
    uint32_t doTransform = 0;                 // 0 or 1: apply each sprite's transform to its corners
};
static_assert(sizeof(TVSSpriteConstants) == 84);

struct TVSSpriteMinConstants {
    glm::mat4 WorldViewProjMat{1.0f};
    float posOffsetX = 0, posOffsetY = 0; // box size as a fraction of the viewport
    float texOffsetX = 0, texOffsetY = 0; // box size as a fraction of the texture
    float valMin = 0, valRecipStride = 0;
    int32_t boxDimX = 0, numTotalBoxes = 0;
};
static_assert(sizeof(TVSSpriteMinConstants) == 96);

struct TVSSpriteMinColorScaleProjConstants {
    glm::mat4 WorldViewProjMat{1.0f};
    float posOffsetX = 0, posOffsetY = 0; // texture size as a fraction of the viewport
    float alpha = 0;
};
static_assert(sizeof(TVSSpriteMinColorScaleProjConstants) == 76);

struct TVSSpriteScreenConstants {
    float viewportDimX = 0, viewportDimY = 0;
    float texDimX = 0, texDimY = 0;
    uint32_t doTransform = 0;
};
static_assert(sizeof(TVSSpriteScreenConstants) == 20);

struct TVSSpritePentecostalConstants {
    glm::mat4 WorldViewProjMat{1.0f};
    float viewportDimX = 0, viewportDimY = 0;
    float texDimX = 0, texDimY = 0;
    float pHeight = 0, pWidth = 0; // the quad's size, pixels
    float verticalRepeat = 0;      // times the texture repeats down the quad
    float verticalPos = 0;         // pixels the quad is lifted above its point
    float alpha = 0;
};
static_assert(sizeof(TVSSpritePentecostalConstants) == 100);

template <> struct dx11::CBufferLayout<TVSSpriteConstants> { static std::vector<dx11::TCBufferMember> Members(); };
template <> struct dx11::CBufferLayout<TVSSpriteMinConstants> { static std::vector<dx11::TCBufferMember> Members(); };
template <> struct dx11::CBufferLayout<TVSSpriteMinColorScaleProjConstants> {
    static std::vector<dx11::TCBufferMember> Members();
};
template <> struct dx11::CBufferLayout<TVSSpriteScreenConstants> {
    static std::vector<dx11::TCBufferMember> Members();
};
template <> struct dx11::CBufferLayout<TVSSpritePentecostalConstants> {
    static std::vector<dx11::TCBufferMember> Members();
};

extern TDirect3DManagedVertexShader<TVSSpriteConstants> SpriteShader;
extern TDirect3DManagedVertexShader<TVSSpriteMinConstants> SpriteMinShader;
extern TDirect3DManagedVertexShader<TVSSpriteMinColorScaleProjConstants> SpriteMinColorScaleProjShader;
extern TDirect3DManagedVertexShader<TVSSpriteScreenConstants> SpriteScreenShader;
extern TDirect3DManagedVertexShader<TVSSpritePentecostalConstants> SpritePentecostalShader;
// The sprites' pixel shader: the texture times the sprite's colour, times the pixel alpha constant.
extern gpu::Ref<gpu::PixelShader> SpritePixelShader;
// 32-bit indices 4i + (0, 1, 2, 2, 1, 3) for sprites i = 0 .. SpriteQuadIndexCapacity - 1: the two
// triangles of every sprite's quad. Made on first use and remade larger only for a larger batch.
extern gpu::Ref<gpu::Buffer> SpriteQuadIndexBuffer;
extern uint32_t SpriteQuadIndexCapacity;

void CreateSpriteShaders();
// Releases the shaders, their constants and the quad index buffer.
void FreeSpriteResources();

void SetupSpritePipeline(const TDirect3DManagedTexture *texture);
// World sprites at longitude/latitude, placed through the camera.
void SetupSpriteShader(const TDirect3DManagedTexture *texture, bool doTransform, bool linear);
// Screen sprites at pixels from the top-left corner.
void SetupSpriteScreenShader(const TDirect3DManagedTexture *texture, bool doTransform, bool linear);
void SetupSpriteMinShader(const TDirect3DManagedTexture *texture, int32_t boxWidth, int32_t boxHeight, float valMin,
                          float valStride, bool linear);
void SetupSpriteMinColorScaleProjShader(const TDirect3DManagedTexture *texture, bool linear, float alpha);
void SetupSpritePentecostalShader(const TDirect3DManagedTexture *texture, float pHeight, float pWidth,
                                  float verticalRepeat, float verticalPos, float alpha);
void RenderSpriteBatch(TDirect3DSprite &sprite, const TDirect3DManagedTexture *texture, bool screenSpace, bool linear);
// With the shader already set: one sprite of scale 1, written into a kept batch and drawn.
void DrawSingleSprite(const TDirect3DManagedTexture *texture, const gpu::Rect *rect, uint32_t color, float x, float y,
                      const glm::mat4 *transform);
