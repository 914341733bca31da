// The renderer's device: creation with its initialisation log, the pipeline states made with it,
// the device-context accessor with its wrong-thread log, the back-buffer resize; the managed GPU
// records every layer draws through, the redundant-state setters and the shared grid index
// buffers; shader loading with the compiled copies beside the sources; the frame's performance
// timers.
//
// Everything is reached through the GPU layer (platform/gpu), whose objects have the shape of the
// drawing interfaces these routines were written for.
#pragma once

#include "platform/gpu/gpu.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gpu = platform::gpu;

struct TZRK4ConfigurationGraphicsSwapchain;

// ---------------------------------------------------------------------------------------------
// Device, swap chain and device context

extern gpu::Ref<gpu::Device> D3DDevice;               // nil until creation succeeds; any thread may create through it
extern gpu::Ref<gpu::DeviceContext> D3DDeviceContext; // read through GetDeviceContext only
extern int32_t D3DFeatureLevel;
extern gpu::Ref<gpu::SwapChain> DXGISwapChain;
extern gpu::Ref<gpu::SwapChain> DXGISwapChain2; // the later swap-chain interface: not offered, stays nil
extern gpu::Ref<gpu::Output> DXGIOutput;
extern gpu::Ref<gpu::RenderTargetView> BackBufferRTV;
extern gpu::Viewport ScreenViewport;

// The viewport in the integer layout of the projection helpers.
struct TMapViewport {
    uint32_t X = 0, Y = 0, Width = 0, Height = 0;
    float MinZ = 0, MaxZ = 1;
};
extern TMapViewport MapViewport;
extern float ViewportAspect;

struct TDrawTargetSize {
    int32_t Width = 0, Height = 0;
};
struct TDrawTargetSizeF {
    float Width = 0, Height = 0;
};
extern TDrawTargetSize DrawTargetSize; // as last applied
extern TDrawTargetSizeF DrawTargetSizeF;

extern uint32_t SwapChainFlags; // 0, or 0x40 (frame-latency waitable object)
extern uint32_t PresentFlags;
extern uintptr_t FrameLatencyWaitableObject; // 0 when there is none
extern std::atomic<bool> DeviceReady;
extern std::atomic<bool> ThreadedRendering;
// The thread of the render thread while it runs (set by it); empty otherwise.
extern std::atomic<std::thread::id> RenderThreadId;
// Milliseconds at the start of the current frame (the frame routine sets it every frame).
extern std::atomic<uint32_t> FrameTick;

extern gpu::Ref<gpu::RasterizerState> RasterizerCullBack, RasterizerCullFront, RasterizerCullNone;
extern gpu::Ref<gpu::BlendState> BlendStateAlpha, BlendStateAdditive, BlendStateModulate;
extern float BlendFactor[4];
extern gpu::Ref<gpu::SamplerState> SamplerLinearWrap, SamplerPointClamp, SamplerLinearClamp, SamplerLinearClampUWrapV;
extern gpu::Rect IconSourceRect; // (0, 0, 18, 18)

void DX11Init(gpu::Surface *windowHandle);
gpu::Ref<gpu::DeviceContext> GetDeviceContext();
void ResizeBackBuffer(int32_t width, int32_t height);
void ReportDirectXInitError(const std::string &text);
void CreateBlendStates();
void CreateSamplerStates();
void CreateRasterizerStates();
void InitIconSourceRect();
void LogIllegalThreadAccess();

// ---------------------------------------------------------------------------------------------
// Managed GPU resources and pipeline state

struct TDirect3DManagedTexture {
    int32_t Width = 0;
    int32_t Height = 0;
    gpu::Ref<gpu::Texture2D> Texture;
    gpu::Ref<gpu::ShaderResourceView> SRV;

    bool Create2D(const gpu::Texture2DDesc &TexDesc, const void *TexData, uint32_t Pitch);
    bool Create2DFromFile(const gpu::Texture2DDesc &TexDesc, const std::string &filePath, uint32_t Pitch);
    bool Create2DSimple(int32_t TexWidth, int32_t TexHeight, gpu::Format TexFormat, const void *TexData,
                        uint32_t Pitch);
    // LoadFormat: a format code, or -3 to keep the file's (8-bit RGBA for image files).
    void LoadFromFile(const std::string &filePath, bool ReadAccess, int32_t LoadFormat);
    void PSBind(uint32_t slotIdx) const;
    void VSBind(uint32_t slotIdx) const;
    void Free();
    bool Ready() const { return Texture && SRV; }
    bool IsNil() const { return !Ready(); }
};

// elementCode: -4 R32_FLOAT, 4 R8G8B8A8_UNORM, 2 R16_UNORM, any other R8_UNORM; rows are
// |elementCode| x width bytes apart.
void CreateTextureFromPixels(TDirect3DManagedTexture *texture, const void *data, int32_t width, int32_t height,
                             int32_t elementCode);

struct TDirect3DManagedVertexBuffer {
    gpu::Ref<gpu::Buffer> FVertexBuffer;
    int32_t FVertexCount = 0;
    int32_t FIndexBuffer = -1;
    int32_t FIndexCount = -1;
    uint32_t FVertexStride = 0;
    glm::vec3 FSphereCenter{0.0f};
    float FSphereRadius = 0;
    bool FSphereCull = false;

    // vbUsage: 0 DEFAULT, 1 IMMUTABLE, 2 DYNAMIC. Positions are the first three floats of a vertex.
    void Initialize(const void *vertexData, uint32_t vertexDataSize, uint32_t vertexStride, uint32_t vbUsage,
                    bool TileIndexed, bool SphereCull);
    void CreateEquirectangular(float Left, float Top, float Right, float Bottom, float tX, float tY);
    bool CullTest() const;
    void RenderCustom(gpu::PrimitiveTopology topology, uint32_t count, uint32_t start) const;
    void Render(gpu::PrimitiveTopology topology) const;
    void RenderIndexed(gpu::PrimitiveTopology topology, uint32_t count, uint32_t start) const;
    void RenderIndexedAuto(gpu::PrimitiveTopology topology) const;
    void SetBuffersAndTopology(gpu::PrimitiveTopology topology) const;
    void Uninitialize();
    bool IsNil() const { return !FVertexBuffer; }
    bool Ready() const { return FVertexBuffer != nullptr; }
};

// Shared 16-bit index buffers of square vertex grids; entries are never removed. Worker threads
// that build tile-indexed buffers grow the list, so it is reached under GridIndexBuffersLock.
struct TDirect3DManagedIndexBuffer11 {
    gpu::Ref<gpu::Buffer> IVB;
    int32_t vbNumPoints = 0;
};
extern std::deque<TDirect3DManagedIndexBuffer11> GridIndexBuffers;
extern std::mutex GridIndexBuffersLock;
// The position of the grid of side n (2..256), created on first use; -1 for sides a 16-bit index
// cannot address.
int32_t GetGridIndexBuffer(int32_t n);
void CreateGridIndexBuffer(gpu::Ref<gpu::Buffer> &buffer, int32_t n);
void BindGridIndexBuffer(int32_t position, const gpu::Ref<gpu::Buffer> &customBuffer = nullptr);

struct TDirect3DManagedRenderToTexture {
    gpu::Ref<gpu::Texture2D> Texture;
    gpu::Ref<gpu::ShaderResourceView> SRV;
    gpu::Ref<gpu::RenderTargetView> RTV;
    gpu::Viewport *pViewport = nullptr;
    gpu::Viewport oldViewport;
    gpu::Ref<gpu::RenderTargetView> *pOldRTV = nullptr;
    int32_t TexWidth = 0;
    int32_t TexHeight = 0;

    bool CreateAndEnter(gpu::Viewport *pVWP, gpu::Format RTFormat, bool ReadAccess, bool NoEnter);
    bool CreateOrEnter(gpu::Viewport *pVWP, gpu::Format RTFormat, bool ReadAccess, bool NoEnter);
    void Enter();
    void Exit();
    void PSBind(uint32_t slotIdx) const;
    void Free();
    bool Ready() const { return Texture && SRV && RTV; }
    bool IsNil() const { return !Ready(); }
};

// The coloured vertex: colour 0xAARRGGBB (bytes in memory blue, green, red, alpha).
struct TCustomVertex {
    float x = 0, y = 0, z = 0;
    uint32_t color = 0;
};
static_assert(sizeof(TCustomVertex) == 16);

namespace dx11 {

// One member of a constant-buffer record: its name in the shader, offset and size in bytes.
struct TCBufferMember {
    const char *name;
    uint32_t offset;
    uint32_t size;
};

// Every constant record used with the generic shader records describes its members:
//   template <> struct dx11::CBufferLayout<TMyConstants> {
//       static std::vector<dx11::TCBufferMember> Members() {
//           return {VIZ4_CBUFFER_MEMBER(TMyConstants, alpha), VIZ4_CBUFFER_MEMBER(TMyConstants, color)};
//       }
//   };
template <class T> struct CBufferLayout;

// Compares the constant buffer in register b<slot> of a compiled shader with a record: every
// member the shader declares must be in the record at the same offset with the same size, and
// the shader's buffer must fit in the record. A mismatch is reported to the start-up error list
// ("Constant buffer mismatch / " + entry point + " / " + path + ": " + what differs).
bool CheckConstantBufferLayout(const gpu::Shader *shader, uint32_t slot, const std::vector<TCBufferMember> &members,
                               size_t recordSize, const std::string &path, const std::string &entryPoint);

} // namespace dx11

#define VIZ4_CBUFFER_MEMBER(T, m)                                                                                      \
    dx11::TCBufferMember {                                                                                             \
#m, static_cast < uint32_t>(offsetof(T, m)), static_cast < uint32_t>(sizeof(T::m))                             \
    }

void LoadVertexShader(const std::string &path, gpu::Ref<gpu::VertexShader> &shader, uint32_t constantsSize,
                      gpu::Ref<gpu::Buffer> *constantsBuffer);
void LoadPixelShader(const std::string &path, gpu::Ref<gpu::PixelShader> &shader, uint32_t constantsSize,
                     gpu::Ref<gpu::Buffer> *constantsBuffer);
void CreateConstantBuffer(uint32_t size, gpu::Ref<gpu::Buffer> &buffer);
void UpdateConstantBuffer(const gpu::Ref<gpu::Buffer> &buffer, const void *data, uint32_t size);

template <class T> struct TDirect3DManagedPixelShader {
    T constants{};
    gpu::Ref<gpu::Buffer> constantsBuf;
    gpu::Ref<gpu::PixelShader> PS;

    void Load(const std::string &shaderPath) {
        LoadPixelShader(shaderPath, PS, sizeof(T), &constantsBuf);
        if (PS)
            dx11::CheckConstantBufferLayout(PS.get(), 0, dx11::CBufferLayout<T>::Members(), sizeof(T), shaderPath,
                                            "PS_main");
    }
    void UpdateAndSetConstants() {
        UpdateConstantBuffer(constantsBuf, &constants, sizeof(T));
        if (auto ctx = GetDeviceContext())
            ctx->PSSetConstantBuffers(0, 1, &constantsBuf);
    }
};

template <class T> struct TDirect3DManagedVertexShader {
    T constants{};
    gpu::Ref<gpu::Buffer> constantsBuf;
    gpu::Ref<gpu::VertexShader> VS;

    void Load(const std::string &shaderPath) {
        LoadVertexShader(shaderPath, VS, sizeof(T), &constantsBuf);
        if (VS)
            dx11::CheckConstantBufferLayout(VS.get(), 0, dx11::CBufferLayout<T>::Members(), sizeof(T), shaderPath,
                                            "VS_main");
    }
    void UpdateAndSetConstants() {
        UpdateConstantBuffer(constantsBuf, &constants, sizeof(T));
        if (auto ctx = GetDeviceContext())
            ctx->VSSetConstantBuffers(0, 1, &constantsBuf);
    }
};

struct TPSContoursBuffer {
    float dtx = 0, width = 0, alphaC = 0, kernel = 0;
    float colors1[4] = {};
    float colors2[4] = {};
};
static_assert(sizeof(TPSContoursBuffer) == 48);
struct TPSContourPassBuffer {
    float dty = 0, kernel = 0, d3 = 0, d4 = 0;
};
static_assert(sizeof(TPSContourPassBuffer) == 16);

template <> struct dx11::CBufferLayout<TPSContoursBuffer> {
    static std::vector<dx11::TCBufferMember> Members() {
        return {VIZ4_CBUFFER_MEMBER(TPSContoursBuffer, dtx),     VIZ4_CBUFFER_MEMBER(TPSContoursBuffer, width),
                VIZ4_CBUFFER_MEMBER(TPSContoursBuffer, alphaC),  VIZ4_CBUFFER_MEMBER(TPSContoursBuffer, kernel),
                VIZ4_CBUFFER_MEMBER(TPSContoursBuffer, colors1), VIZ4_CBUFFER_MEMBER(TPSContoursBuffer, colors2)};
    }
};
template <> struct dx11::CBufferLayout<TPSContourPassBuffer> {
    static std::vector<dx11::TCBufferMember> Members() {
        return {VIZ4_CBUFFER_MEMBER(TPSContourPassBuffer, dty), VIZ4_CBUFFER_MEMBER(TPSContourPassBuffer, kernel),
                VIZ4_CBUFFER_MEMBER(TPSContourPassBuffer, d3), VIZ4_CBUFFER_MEMBER(TPSContourPassBuffer, d4)};
    }
};

extern TDirect3DManagedPixelShader<TPSContoursBuffer> ContoursShader;
extern TDirect3DManagedPixelShader<TPSContourPassBuffer> ContourPassShader;

// The two basic pipelines. Matrices are uploaded as the bytes of the row-vector matrix (the
// column-major storage of glm's matrix); the shaders declare them row_major and use mul(v, M).
struct TTextureVSConstants {
    glm::mat4 viewProj{1.0f};
    glm::mat4 world{1.0f};
};
static_assert(sizeof(TTextureVSConstants) == 128);

extern gpu::Ref<gpu::InputLayout> ColorInputLayout;
extern gpu::Ref<gpu::VertexShader> ColorVertexShader;
extern gpu::Ref<gpu::PixelShader> ColorPixelShader;
extern gpu::Ref<gpu::Buffer> ColorVSConstants; // 64 bytes: one matrix
extern gpu::Ref<gpu::Buffer> ColorPSConstants; // 4 bytes (16 allocated): alpha
extern float ColorAlpha;
extern gpu::Ref<gpu::InputLayout> TextureInputLayout;
extern gpu::Ref<gpu::VertexShader> TextureVertexShader;
extern gpu::Ref<gpu::PixelShader> TexturePixelShader;
extern gpu::Ref<gpu::Buffer> TextureVSConstants; // 128 bytes
extern TTextureVSConstants TextureVSConstantData;
extern gpu::Ref<gpu::Buffer> TexturePSConstants; // 4 bytes (16 allocated): alpha
extern float TextureAlpha;
extern gpu::Ref<gpu::PixelShader> TelestratePixelShader;
extern gpu::Ref<gpu::Buffer> TelestrateConstants; // 24 bytes (32 allocated)
// Shaders of the terrain that the device creation loads (the terrain renderer uses them).
extern gpu::Ref<gpu::VertexShader> TerrainVertexShader;
extern gpu::Ref<gpu::VertexShader> TerrainSlopeVertexShader;
extern gpu::Ref<gpu::Buffer> TerrainConstants; // 204 bytes (208 allocated)

// matrix nil: the camera's world-view-projection matrix.
void SetColorShaderConstants(const glm::mat4 *matrix, bool skipAlpha);
void UseColorShaders();
void SetTextureShaderConstants(bool skipVS);

// Current-state cache: the address of the variable last set (and what it held then).
extern gpu::Ref<gpu::RenderTargetView> *CurrentRenderTarget;
extern std::array<gpu::Ref<gpu::SamplerState> *, 6> CurrentPSSamplers;
extern gpu::Ref<gpu::RasterizerState> *CurrentRasterizerState;
extern gpu::Ref<gpu::PixelShader> *CurrentPixelShader;
extern gpu::Ref<gpu::VertexShader> *CurrentVertexShader;
extern gpu::Ref<gpu::GeometryShader> *CurrentGeometryShader;
extern gpu::Ref<gpu::InputLayout> *CurrentInputLayout;

void SetRenderTarget(gpu::Ref<gpu::RenderTargetView> *pRTV);
void SetPSSampler(uint32_t slot, gpu::Ref<gpu::SamplerState> *pSampler);
void SetPSSamplerLinear(uint32_t slot, bool linear);
void UnbindPSTexture(uint32_t slot);
void SetRasterizerState(gpu::Ref<gpu::RasterizerState> *p);
void SetPixelShader(gpu::Ref<gpu::PixelShader> *p);
void SetVertexShader(gpu::Ref<gpu::VertexShader> *p);
void SetGeometryShader(gpu::Ref<gpu::GeometryShader> *p);
void SetInputLayout(gpu::Ref<gpu::InputLayout> *p);
// Forgets every cached binding (after the device's state was reset behind the setters' back).
void ClearStateCache();

// The output target and its depth view, the viewports and the blend state as they stand, put back
// when the scope ends: for a pass that draws into a target of its own in the middle of a frame.
class TOutputStateScope {
public:
    explicit TOutputStateScope(const gpu::Ref<gpu::DeviceContext> &ctx);
    ~TOutputStateScope();
    TOutputStateScope(const TOutputStateScope &) = delete;
    TOutputStateScope &operator=(const TOutputStateScope &) = delete;
    // The blend factor in force when the scope began.
    const float *BlendFactor() const { return blendFactor_; }

private:
    gpu::Ref<gpu::DeviceContext> ctx_;
    gpu::Ref<gpu::RenderTargetView> target_;
    gpu::Ref<gpu::DepthStencilView> depth_;
    gpu::Viewport viewports_[16];
    uint32_t viewportCount_ = 16;
    gpu::Ref<gpu::BlendState> blend_;
    float blendFactor_[4] = {};
    uint32_t sampleMask_ = 0;
};

uint32_t PackColorARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
uint32_t PackColorRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
uint32_t PackColorABGR(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
gpu::SubresourceData MakeSubresourceData(const void *data, uint32_t pitch);
std::array<float, 4> MakeColorF(float r, float g, float b, float a);

// ---------------------------------------------------------------------------------------------
// Shader loading, compiling and the compiled copies

// Raised by LoadOrCompileShader and CompileShaderSource: the message is the compiler's text; the
// entry point and the path (empty for a source compiled from memory) say which shader.
class EShaderCompileError : public std::runtime_error {
public:
    EShaderCompileError(const std::string &message, std::string entryPoint, std::string path)
        : std::runtime_error(message), EntryPoint(std::move(entryPoint)), Path(std::move(path)) {}
    std::string EntryPoint;
    std::string Path;
};

// path is relative to the program folder ("shaders/Raster/Contours.ps"). A missing shader is
// reported ("Shader load error: Non-existent shader " + path) and leaves blob empty.
void LoadOrCompileShader(const std::string &path, const std::string &entryPoint, const std::string &profile,
                         std::vector<uint8_t> &blob);
void CompileShaderSource(const std::string &source, const std::string &entryPoint, const std::string &profile,
                         std::vector<uint8_t> &blob);
// Fills the placeholders of a precipitation-type shader template from the typing settings (the
// rain/snow gradient width setting is clamped to 40 on the way); probabilityOff comments out the
// probability lines whatever the setting says.
std::string PreprocessPrecipTypeShader(const std::string &source, bool probabilityOff);
// A precipitation-type template read, filled (probability as the settings say) and compiled from
// memory into shader. A missing file or a compile error is reported with the template's path and
// leaves shader empty (False); nothing else is affected.
bool LoadPrecipTypeTemplate(const std::string &path, gpu::Ref<gpu::PixelShader> &shader);
void LoadShaderBytecode(const std::string &path, const std::string &entryPoint, const std::string &profile,
                        std::vector<uint8_t> &blob, uint32_t constantsSize, gpu::Ref<gpu::Buffer> *constantsBuffer);
void CreateShaders();
// The main window's "Recompile shaders": the drawing units' creators again; through the compiled
// copies only edited sources compile.
void RecompileShaders();

// ---------------------------------------------------------------------------------------------
// Performance timers

namespace dx11 {
// A high-resolution stopwatch counting ticks of 100 ns while running.
class TStopwatch {
public:
    static constexpr int64_t Frequency = 10000000;
    static TStopwatch StartNew();
    void Start();
    void Stop();
    void Reset();
    int64_t ElapsedTicks() const;
    bool IsRunning() const { return running_; }

private:
    int64_t elapsed_ = 0;
    int64_t startStamp_ = 0;
    bool running_ = false;
};
} // namespace dx11

struct TZRK4PerformanceTimer {
    std::string Name;
    dx11::TStopwatch Stopwatch;
    std::array<int32_t, 40> RenderTicks{};
    uint8_t RenderTicksIdx = 0;

    void Start(const std::string &nameStr);
    void Stop(int64_t tSub);
    int32_t GetTicks() const;
};

struct TZRK4PerformanceTimers {
    std::array<TZRK4PerformanceTimer, 10> timers;
    void GetText(std::string &text) const;
};
extern TZRK4PerformanceTimers FrameTimers;

// ---------------------------------------------------------------------------------------------
// Our own helpers around the device

namespace dx11 {

// Calls from the device creation, the resize and the managed records into the drawing units that
// come later (camera, frame helpers, legends, labels, terrain, fonts, sprites, raster and radar
// shaders). The renderer start fills them; an empty hook is skipped.
struct THooks {
    // ResizeBackBuffer
    void (*ReleaseProbeSurfaces)() = nullptr;    // probe read-back texture and probe surfaces
    void (*FreeFramebufferTargets)() = nullptr;  // framebuffer-effects and half-size contour targets
    void (*StampInteraction)() = nullptr;        // LastInteractionTick := FrameTick
    void (*ResetProjectionOnResize)() = nullptr; // the camera's projection
    void (*ScheduleProbeRelease)(uint32_t tick) = nullptr;
    void (*RequestLegendRebuild)() = nullptr;
    void (*RequestCityLabelRefresh)() = nullptr;
    // Managed records
    bool (*SphereInFrustum)(const glm::vec3 &center, float radius) = nullptr;
    const glm::mat4 *(*CameraWorldViewProj)() = nullptr;
    // The globe patch mesh of a longitude/latitude box: 20-byte vertices (position, texture
    // coordinate) on a (side x side) grid, side returned.
    bool (*BuildEquirectangularMesh)(float left, float top, float right, float bottom, float tX, float tY,
                                     std::vector<float> &vertices, int32_t &side) = nullptr;
    // DX11Init after the shaders
    void (*CreateRasterObjectManager)() = nullptr;
    void (*InitAtmosphere)() = nullptr;
    void (*InitOverlayImagesAndFonts)() = nullptr;
    // Shader creators, in the order of the device creation and "Recompile shaders".
    void (*CreateTerrainShaders)(bool skipVertex) = nullptr;
    void (*InitTerrainBuffers)() = nullptr;
    void (*CreateLineShaders)() = nullptr;
    void (*CreateAtmosphereShader)() = nullptr;
    void (*CreateFontShaders)() = nullptr;
    void (*CreateRasterShaders)() = nullptr;
    void (*CreateBasicLineShaders)() = nullptr;
    void (*LoadNEXRADShaders)() = nullptr;
    void (*LoadNEXRADLevel2Shaders)() = nullptr;
    void (*CreateSpriteShaders)() = nullptr;
};
extern THooks Hooks;

// Reports a compile error to the start-up error list:
// "Shader compile error / " + entry point + " / " + path + ": " + the compiler's text.
void ReportShaderCompileError(const EShaderCompileError &e);
// Runs one shader creator; a compile error (or any other error) it raises is reported and the
// rest of the start-up goes on.
void RunShaderCreator(const char *name, void (*creator)());

// Folder the shader paths are relative to; empty: the current folder (the program folder).
extern std::string ShaderRoot;
std::string ResolveShaderPath(const std::string &path);

std::string InitializationLogPath();
std::string IllegalThreadAccessLogPath();

// The swap-chain settings DX11Init derives from the configuration.
struct TSwapChainChoice {
    gpu::SwapEffect effect = gpu::SwapEffect::DISCARD;
    uint32_t bufferCount = 1;
    uint32_t flags = 0;
};
TSwapChainChoice ChooseSwapChain(const TZRK4ConfigurationGraphicsSwapchain &config);
uint32_t FrameLatency(const TZRK4ConfigurationGraphicsSwapchain &config);

// The thread that counts as the main (UI) thread for the wrong-thread log; by default the thread
// that started the program.
void SetMainThread();

// True when the renderer's device is not the one `seen` names (its Serial, 0 for none); `seen` then
// names the current one (0 without a device). Objects kept for a device are made again on a change:
// after a display loss the new device may sit where the old one was, so its address tells nothing.
bool DeviceChanged(uint64_t &seen);

// The unit's finalisation: releases the device, the context, the swap chain, the views, every
// state, shader and constant buffer, the shared index buffers and the frame timers.
void ReleaseDevice();

} // namespace dx11
