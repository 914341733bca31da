// The device, swap chain and device context: creation with its initialisation log, the states
// made with the device, the device-context accessor and the back-buffer resize.
#include "render/render_dx11.h"

#include "core/globals.h"
#include "core/settings.h"
#include "core/startup_timeline.h"
#include "platform/hlsl/shader_cache.h"
#include "platform/os/crash_report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include <unistd.h>

gpu::Ref<gpu::Device> D3DDevice;
gpu::Ref<gpu::DeviceContext> D3DDeviceContext;
int32_t D3DFeatureLevel = 0;
gpu::Ref<gpu::SwapChain> DXGISwapChain;
gpu::Ref<gpu::SwapChain> DXGISwapChain2;
gpu::Ref<gpu::Output> DXGIOutput;
gpu::Ref<gpu::RenderTargetView> BackBufferRTV;
gpu::Viewport ScreenViewport{0, 0, 0, 0, 0, 1};
TMapViewport MapViewport;
float ViewportAspect = 1.0f;
TDrawTargetSize DrawTargetSize;
TDrawTargetSizeF DrawTargetSizeF;
uint32_t SwapChainFlags = 0;
uint32_t PresentFlags = 0;
uintptr_t FrameLatencyWaitableObject = 0;
std::atomic<bool> DeviceReady{false};
std::atomic<bool> ThreadedRendering{false};
std::atomic<std::thread::id> RenderThreadId{};
std::atomic<uint32_t> FrameTick{0};

gpu::Ref<gpu::RasterizerState> RasterizerCullBack, RasterizerCullFront, RasterizerCullNone;
gpu::Ref<gpu::BlendState> BlendStateAlpha, BlendStateAdditive, BlendStateModulate;
float BlendFactor[4] = {0, 0, 0, 0};
gpu::Ref<gpu::SamplerState> SamplerLinearWrap, SamplerPointClamp, SamplerLinearClamp, SamplerLinearClampUWrapV;
gpu::Rect IconSourceRect;

namespace dx11 {

THooks Hooks;

namespace {

// The main thread: the one that runs the program's static initialisation, unless the program
// names another.
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};
std::atomic<int64_t> gMainThreadTid{static_cast<int64_t>(gettid())};

std::mutex gIllegalLogMutex;

// The initialisation log, built in memory and written at the end of DX11Init.
std::string gInitLog;
void Log(const std::string &line) {
    gInitLog += line + "\r\n";
}
std::string HResult(gpu::Result r) {
    return std::to_string(static_cast<int32_t>(r));
}

} // namespace

void SetMainThread() {
    gMainThread = std::this_thread::get_id();
    gMainThreadTid = gettid();
}

std::string InitializationLogPath() {
    return DataFolder + "InitializationLog.txt";
}
std::string IllegalThreadAccessLogPath() {
    return DataFolder + "V510BETAIllegalThreadDxAccess.txt";
}

TSwapChainChoice ChooseSwapChain(const TZRK4ConfigurationGraphicsSwapchain &config) {
    TSwapChainChoice c;
    if (config.SwapMode == 0) {
        c.effect = gpu::SwapEffect::DISCARD;
        c.bufferCount = std::clamp<uint32_t>(config.Backbuffers, 1, 3);
        c.flags = 0;
    } else {
        c.effect = config.SwapMode == 1 ? gpu::SwapEffect::FLIP_SEQUENTIAL : gpu::SwapEffect::FLIP_DISCARD;
        c.bufferCount = std::clamp<uint32_t>(config.Backbuffers, 2, 3);
        c.flags = config.WaitableSwapchain ? gpu::SwapChainFlag::FRAME_LATENCY_WAITABLE_OBJECT : 0;
    }
    return c;
}

uint32_t FrameLatency(const TZRK4ConfigurationGraphicsSwapchain &config) {
    return std::clamp<uint32_t>(config.MaxFrameLatency, 1, 3);
}

bool DeviceChanged(uint64_t &seen) {
    const uint64_t current = D3DDevice ? D3DDevice->Serial() : 0;
    if (current == seen)
        return false;
    seen = current;
    return true;
}

} // namespace dx11

void ReportDirectXInitError(const std::string &text) {
    AddStartupError("OpenGL initialization error: " + text);
}

void InitIconSourceRect() {
    IconSourceRect = gpu::Rect{0, 0, 18, 18};
}

void CreateRasterizerStates() {
    if (!D3DDevice)
        return;
    gpu::RasterizerDesc d;
    d.FillMode = gpu::FillMode::SOLID;
    d.FrontCounterClockwise = true;
    d.DepthBias = 0;
    d.DepthBiasClamp = 0;
    d.SlopeScaledDepthBias = 0;
    d.DepthClipEnable = false;
    d.ScissorEnable = false;
    d.MultisampleEnable = false;
    d.AntialiasedLineEnable = false;
    const std::pair<gpu::CullMode, gpu::Ref<gpu::RasterizerState> *> states[] = {
        {gpu::CullMode::BACK, &RasterizerCullBack},
        {gpu::CullMode::FRONT, &RasterizerCullFront},
        {gpu::CullMode::NONE, &RasterizerCullNone}};
    for (auto [cull, state] : states) {
        d.CullMode = cull;
        D3DDevice->CreateRasterizerState(&d, state);
    }
    SetRasterizerState(&RasterizerCullNone);
}

void CreateBlendStates() {
    if (!D3DDevice)
        return;
    struct Row {
        gpu::Blend src, dst;
        gpu::Ref<gpu::BlendState> *state;
    };
    const Row rows[] = {{gpu::Blend::SRC_ALPHA, gpu::Blend::INV_SRC_ALPHA, &BlendStateAlpha},
                        {gpu::Blend::SRC_ALPHA, gpu::Blend::ONE, &BlendStateAdditive},
                        {gpu::Blend::DEST_COLOR, gpu::Blend::DEST_COLOR, &BlendStateModulate}};
    for (const Row &r : rows) {
        gpu::BlendDesc d;
        d.AlphaToCoverageEnable = false;
        d.IndependentBlendEnable = false;
        auto &rt = d.RenderTarget[0];
        rt.BlendEnable = true;
        rt.SrcBlend = r.src;
        rt.DestBlend = r.dst;
        rt.BlendOp = gpu::BlendOp::ADD;
        rt.SrcBlendAlpha = gpu::Blend::ONE;
        rt.DestBlendAlpha = gpu::Blend::ONE;
        rt.BlendOpAlpha = gpu::BlendOp::ADD;
        rt.RenderTargetWriteMask = gpu::ColorWrite::ALL;
        D3DDevice->CreateBlendState(&d, r.state);
    }
    std::fill(std::begin(BlendFactor), std::end(BlendFactor), 0.0f);
    if (D3DDeviceContext)
        D3DDeviceContext->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
}

void CreateSamplerStates() {
    if (!D3DDevice)
        return;
    using AM = gpu::TextureAddressMode;
    struct Row {
        gpu::Filter filter;
        AM u, v, w;
        gpu::Ref<gpu::SamplerState> *state;
    };
    const Row rows[] = {{gpu::Filter::MIN_MAG_MIP_LINEAR, AM::WRAP, AM::WRAP, AM::WRAP, &SamplerLinearWrap},
                        {gpu::Filter::MIN_MAG_MIP_POINT, AM::CLAMP, AM::CLAMP, AM::CLAMP, &SamplerPointClamp},
                        {gpu::Filter::MIN_MAG_MIP_LINEAR, AM::CLAMP, AM::CLAMP, AM::CLAMP, &SamplerLinearClamp},
                        {gpu::Filter::MIN_MAG_MIP_LINEAR, AM::CLAMP, AM::WRAP, AM::CLAMP, &SamplerLinearClampUWrapV}};
    for (const Row &r : rows) {
        gpu::SamplerDesc d;
        d.Filter = r.filter;
        d.AddressU = r.u;
        d.AddressV = r.v;
        d.AddressW = r.w;
        d.MipLODBias = 0;
        d.MaxAnisotropy = 1;
        d.ComparisonFunc = gpu::ComparisonFunc::ALWAYS;
        std::fill(std::begin(d.BorderColor), std::end(d.BorderColor), 0.0f);
        d.MinLOD = 0;
        d.MaxLOD = std::numeric_limits<float>::max();
        D3DDevice->CreateSamplerState(&d, r.state);
    }
}

namespace {

void SetViewports(float width, float height) {
    ScreenViewport = gpu::Viewport{0, 0, width, height, 0, 1.0f};
    MapViewport = TMapViewport{
        0, 0, static_cast<uint32_t>(std::lround(width)), static_cast<uint32_t>(std::lround(height)), 0, 1.0f};
    ViewportAspect = height != 0 ? width / height : 1.0f;
}

void WriteInitializationLog() {
    std::ofstream out(dx11::InitializationLogPath(), std::ios::binary | std::ios::trunc);
    out << dx11::gInitLog;
}

} // namespace

void DX11Init(gpu::Surface *windowHandle) {
    using dx11::HResult;
    using dx11::Log;
    dx11::gInitLog.clear();
    const TZRK4ConfigurationGraphicsSwapchain &config = Configuration.graphicsSwapchain;

    // 1. The factory.
    Log("Listing the OpenGL adapters...");
    gpu::Ref<gpu::Factory> factory;
    Log("Result: " + HResult(gpu::CreateFactory(&factory)));

    // 2. The pixel-shader sampler-slot cache.
    CurrentPSSamplers.fill(nullptr);

    // 3. The swap-chain description.
    ScreenViewport.Width = static_cast<float>(DrawTargetSize.Width);
    ScreenViewport.Height = static_cast<float>(DrawTargetSize.Height);
    gpu::SwapChainDesc desc;
    desc.BufferDesc.Width = static_cast<uint32_t>(std::max(0L, std::lround(ScreenViewport.Width)));
    desc.BufferDesc.Height = static_cast<uint32_t>(std::max(0L, std::lround(ScreenViewport.Height)));
    desc.BufferDesc.RefreshNumerator = 0;
    desc.BufferDesc.RefreshDenominator = 0;
    desc.BufferDesc.Format = gpu::Format::R8G8B8A8_UNORM;
    desc.BufferDesc.Scaling = gpu::Scaling::CENTERED;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = gpu::BufferUsageFlag::RENDER_TARGET_OUTPUT;
    desc.OutputWindow = windowHandle;
    desc.Windowed = true;
    SetViewports(static_cast<float>(desc.BufferDesc.Width), static_cast<float>(desc.BufferDesc.Height));
    const dx11::TSwapChainChoice choice = dx11::ChooseSwapChain(config);
    desc.SwapEffect = choice.effect;
    desc.BufferCount = choice.bufferCount;
    desc.Flags = choice.flags;
    SwapChainFlags = choice.flags;
    PresentFlags = 0;
    Log("Backbuffer creation original size: " + std::to_string(desc.BufferDesc.Width) + "," +
        std::to_string(desc.BufferDesc.Height));

    // 4. Adapters in order, each with the chain of swap-effect fallbacks.
    gpu::Result hr = gpu::kFail;
    gpu::FeatureLevel level{};
    for (uint32_t i = 0;; ++i) {
        gpu::Ref<gpu::Adapter> adapter;
        if (factory->EnumAdapters(i, &adapter) == gpu::kNotFound) {
            Log("No further adapters found.");
            break;
        }
        Log("Creating the OpenGL 4.5 device and swap chain (adapter #" + std::to_string(i + 1) + ": " +
            adapter->Description() + ")...");
        auto create = [&] {
            return gpu::CreateDeviceAndSwapChain(adapter, 0, &desc, &DXGISwapChain, &D3DDevice, &level,
                                                 &D3DDeviceContext);
        };
        hr = create();
        if (gpu::Failed(hr) && config.SwapMode == 2) {
            Log("Device creation failed with the flip-discard swap chain. Attempting flip-sequential.");
            desc.SwapEffect = gpu::SwapEffect::FLIP_SEQUENTIAL;
            hr = create();
        }
        if (gpu::Failed(hr)) {
            Log("Device creation failed with the flip model. Attempting the plain discard swap chain.");
            desc.SwapEffect = gpu::SwapEffect::DISCARD;
            desc.BufferCount = 1;
            desc.Flags = 0;
            SwapChainFlags = 0;
            hr = create();
        }
        Log("Result: " + HResult(hr));
        if (gpu::Succeeded(hr))
            break;
    }
    D3DFeatureLevel = static_cast<int32_t>(level);
    core::MarkStartupMoment("device: context made");

    // 5. The factory goes; no later swap-chain interface, no waitable object yet.
    factory.reset();
    DXGISwapChain2.reset();
    FrameLatencyWaitableObject = 0;

    // 6. Failure.
    if (gpu::Failed(hr) || !D3DDevice || !DXGISwapChain) {
        ReportDirectXInitError("Device creation failed. See " + dx11::InitializationLogPath());
        WriteInitializationLog();
        return;
    }

    // 7. Frame latency (kept by the swap chain; presenting does not queue frames here).
    DXGISwapChain->SetMaximumFrameLatency(dx11::FrameLatency(config));

    // 8.
    Log("Device creation succeeded: " + D3DDevice->Description());

    // 9. The output and the back buffer's view.
    DXGISwapChain->GetContainingOutput(&DXGIOutput);
    {
        gpu::Ref<gpu::Texture2D> backBuffer;
        DXGISwapChain->GetBuffer(0, &backBuffer);
        Log("Creating render target view...");
        Log("Result: " + HResult(D3DDevice->CreateRenderTargetView(backBuffer, nullptr, &BackBufferRTV)));
    }
    // The window shows black, not what the screen held there, while shaders and resources are made.
    if (BackBufferRTV && D3DDeviceContext) {
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
        DXGISwapChain->Present(0, 0);
    }

    // 10. States.
    CreateBlendStates();
    SetRenderTarget(&BackBufferRTV);
    SetFPUDoublePrecision();
    CreateSamplerStates();
    D3DDeviceContext->VSSetSamplers(0, 1, &SamplerLinearClamp);
    SetPSSampler(4, &SamplerLinearClamp);
    SetPSSampler(5, &SamplerLinearClamp);
    CreateRasterizerStates();
    D3DDeviceContext->RSSetViewports(1, &ScreenViewport);

    // 11. Shaders and the units that need the device.
    Log("Creating shaders...");
    CreateShaders();
    core::MarkStartupMoment("device: shaders made");
    if (core::StartupTimelineOn()) {
        const platform::hlsl::CacheCounters &shaders = platform::hlsl::Counters();
        core::MarkStartupMoment("device: " + std::to_string(shaders.compiled.load()) + " shaders compiled, " +
                                std::to_string(shaders.loaded.load()) + " read from their compiled copies");
    }
    Log("Initializing...");
    InitIconSourceRect();
    if (dx11::Hooks.CreateRasterObjectManager)
        dx11::Hooks.CreateRasterObjectManager();
    if (dx11::Hooks.InitAtmosphere)
        dx11::Hooks.InitAtmosphere();
    if (dx11::Hooks.InitOverlayImagesAndFonts)
        dx11::Hooks.InitOverlayImagesAndFonts();
    core::MarkStartupMoment("device: overlay images and fonts made");
    Log("Post-creation viewport size: " + std::to_string(std::lround(ScreenViewport.Width)) + "," +
        std::to_string(std::lround(ScreenViewport.Height)));
    DeviceReady = true;
    FrameTick = platform::os::TickCount();

    // 12.
    WriteInitializationLog();
}

gpu::Ref<gpu::DeviceContext> GetDeviceContext() {
    const std::thread::id self = std::this_thread::get_id();
    bool wrong;
    if (ThreadedRendering.load()) {
        const std::thread::id render = RenderThreadId.load();
        wrong = render != std::thread::id{} && self != render;
    } else {
        wrong = self != dx11::gMainThread.load();
    }
    if (wrong)
        LogIllegalThreadAccess();
    return D3DDeviceContext;
}

void LogIllegalThreadAccess() {
    std::string entry = std::to_string(FrameTick.load()) + "\r\n";
    entry += ThreadedRendering.load() ? "ThreadedRender" : "MainThreadRender";
    entry += "\r\ncThread: " + std::to_string(gettid()) + "\r\n";
    entry += "MainThread: " + std::to_string(dx11::gMainThreadTid.load()) + "\r\n";
    const platform::os::CrashReport report = platform::os::BuildCrashReport("wrong-thread device context use");
    if (const std::string *stack = report.Section("call stack"))
        entry += *stack;
    entry += "\r\n";
    std::lock_guard lock(dx11::gIllegalLogMutex);
    std::ofstream out(dx11::IllegalThreadAccessLogPath(), std::ios::binary | std::ios::app);
    out << entry;
}

void ResizeBackBuffer(int32_t width, int32_t height) {
    auto &h = dx11::Hooks;
    if (h.ReleaseProbeSurfaces)
        h.ReleaseProbeSurfaces();
    if (h.FreeFramebufferTargets)
        h.FreeFramebufferTargets();
    CurrentRenderTarget = nullptr;
    BackBufferRTV.reset();
    if (auto ctx = GetDeviceContext())
        ctx->OMSetRenderTargets(0, nullptr, nullptr);
    if (DXGISwapChain && D3DDevice) {
        DXGISwapChain->ResizeBuffers(0, 0, 0, gpu::Format::UNKNOWN, SwapChainFlags);
        gpu::Ref<gpu::Texture2D> backBuffer;
        if (gpu::Succeeded(DXGISwapChain->GetBuffer(0, &backBuffer)) && backBuffer &&
            gpu::Succeeded(D3DDevice->CreateRenderTargetView(backBuffer, nullptr, &BackBufferRTV))) {
            SetRenderTarget(&BackBufferRTV);
            if (h.StampInteraction)
                h.StampInteraction();
        }
    }
    SetViewports(static_cast<float>(width), static_cast<float>(height));
    if (h.ResetProjectionOnResize)
        h.ResetProjectionOnResize();
    if (auto ctx = GetDeviceContext())
        ctx->RSSetViewports(1, &ScreenViewport);
    if (h.ScheduleProbeRelease)
        h.ScheduleProbeRelease(FrameTick.load() + 100);
    if (h.RequestLegendRebuild)
        h.RequestLegendRebuild();
    if (h.RequestCityLabelRefresh)
        h.RequestCityLabelRefresh();
}
