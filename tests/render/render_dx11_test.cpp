// Device creation with its log, the swap-chain choices, the states made with the device, the
// device-context accessor's wrong-thread log, the back-buffer resize and the two basic pipelines.
#include "render_dx11_test_support.h"

#include <thread>

using namespace dx11test;
using testsupport::Near;

namespace {

// The log says what the program uses: OpenGL, with the version and renderer of the device made.
TEST_F(DX11Env, DeviceCreationWritesTheInitializationLog) {
    ASSERT_TRUE(Init());
    const std::vector<std::string> expected = {
        "Listing the OpenGL adapters...",
        "Result: 0",
        "Backbuffer creation original size: 64,48",
        "Creating the OpenGL 4.5 device and swap chain (adapter #1: OpenGL 4.5 core profile)...",
        "Result: 0",
        "Device creation succeeded: " + D3DDevice->Description(),
        "Creating render target view...",
        "Result: 0",
        "Creating shaders...",
        "Initializing...",
        "Post-creation viewport size: 64,48"};
    EXPECT_EQ(Lines(Log()), expected);
    EXPECT_EQ(D3DDevice->Description().rfind("OpenGL 4.", 0), 0u) << D3DDevice->Description();
    for (const char *word : {"Direct3D", "DirectX", "DXGI", "Feature level"})
        EXPECT_EQ(Log().find(word), std::string::npos) << word;
    EXPECT_TRUE(DeviceReady);
    EXPECT_EQ(StartupErrorLog, "");
    EXPECT_TRUE(BackBufferRTV && DXGIOutput);
    EXPECT_FALSE(DXGISwapChain2);
    EXPECT_EQ(FrameLatencyWaitableObject, 0u);
    EXPECT_EQ(IconSourceRect.right, 18);
    EXPECT_EQ(IconSourceRect.bottom, 18);
    EXPECT_FLOAT_EQ(ViewportAspect, 64.0f / 48.0f);
    EXPECT_EQ(MapViewport.Width, 64u);
    for (const auto *p : {&ColorVertexShader, &TextureVertexShader, &TerrainVertexShader, &TerrainSlopeVertexShader})
        EXPECT_TRUE(*p);
    for (const auto *p :
         {&ColorPixelShader, &TexturePixelShader, &TelestratePixelShader, &ContoursShader.PS, &ContourPassShader.PS})
        EXPECT_TRUE(*p);
    EXPECT_TRUE(ColorInputLayout && TextureInputLayout);
}

TEST_F(DX11Env, FlipDiscardFallsBackToSequentialThenToLegacyDiscard) {
    Configuration.graphicsSwapchain.SwapMode = 2;
    gpu::fault_injection::FailNextDeviceCreations(2);
    ASSERT_TRUE(Init());
    const auto lines = Lines(Log());
    const std::vector<std::string> attempt(lines.begin() + 3, lines.begin() + 7);
    const std::vector<std::string> expected = {
        "Creating the OpenGL 4.5 device and swap chain (adapter #1: OpenGL 4.5 core profile)...",
        "Device creation failed with the flip-discard swap chain. Attempting flip-sequential.",
        "Device creation failed with the flip model. Attempting the plain discard swap chain.", "Result: 0"};
    EXPECT_EQ(attempt, expected);
    EXPECT_EQ(SwapChainFlags, 0u);
    gpu::SwapChainDesc desc;
    DXGISwapChain->GetDesc(&desc);
    EXPECT_EQ(desc.SwapEffect, gpu::SwapEffect::DISCARD);
    EXPECT_EQ(desc.BufferCount, 1u);
}

TEST_F(DX11Env, SwapModeThreeSkipsTheSequentialStep) {
    Configuration.graphicsSwapchain.SwapMode = 3;
    gpu::fault_injection::FailNextDeviceCreations(1);
    ASSERT_TRUE(Init());
    const std::string log = Log();
    EXPECT_EQ(log.find("flip-sequential"), std::string::npos);
    EXPECT_NE(log.find("Attempting the plain discard swap chain.\r\nResult: 0"), std::string::npos) << log;
}

TEST_F(DX11Env, NoAdapterReportsTheFailureAndKeepsTheLog) {
    gpu::fault_injection::SetAdapterCount(0);
    DX11Init(surface_.get());
    EXPECT_FALSE(D3DDevice);
    EXPECT_FALSE(DeviceReady);
    const std::vector<std::string> expected = {"Listing the OpenGL adapters...", "Result: 0",
                                               "Backbuffer creation original size: 64,48",
                                               "No further adapters found."};
    EXPECT_EQ(Lines(Log()), expected);
    EXPECT_EQ(StartupErrorLog,
              "OpenGL initialization error: Device creation failed. See " + dx11::InitializationLogPath() + "\r\n");
}

TEST_F(DX11Env, EveryAdapterFailingIsLoggedPerAttempt) {
    gpu::fault_injection::SetAdapterCount(2);
    gpu::fault_injection::FailNextDeviceCreations(4);
    DX11Init(surface_.get());
    EXPECT_FALSE(D3DDevice);
    const std::string log = Log();
    EXPECT_NE(log.find("(adapter #1: "), std::string::npos);
    EXPECT_NE(log.find("(adapter #2: "), std::string::npos);
    EXPECT_NE(log.find("Result: -2147467259\r\nNo further adapters found."), std::string::npos) << log;
    EXPECT_NE(StartupErrorLog.find("Device creation failed. See "), std::string::npos);
}

TEST(DX11SwapChainChoice, BufferCountsFlagsAndLatency) {
    struct Case {
        uint8_t mode, buffers;
        bool waitable;
        gpu::SwapEffect effect;
        uint32_t count, flags;
    } cases[] = {
        {0, 0, true, gpu::SwapEffect::DISCARD, 1, 0},          {0, 7, true, gpu::SwapEffect::DISCARD, 3, 0},
        {1, 1, false, gpu::SwapEffect::FLIP_SEQUENTIAL, 2, 0}, {2, 1, true, gpu::SwapEffect::FLIP_DISCARD, 2, 0x40},
        {3, 3, false, gpu::SwapEffect::FLIP_DISCARD, 3, 0},
    };
    for (const Case &c : cases) {
        TZRK4ConfigurationGraphicsSwapchain config{};
        config.SwapMode = c.mode;
        config.Backbuffers = c.buffers;
        config.WaitableSwapchain = c.waitable;
        const auto choice = dx11::ChooseSwapChain(config);
        EXPECT_EQ(choice.effect, c.effect) << int(c.mode);
        EXPECT_EQ(choice.bufferCount, c.count) << int(c.mode) << " " << int(c.buffers);
        EXPECT_EQ(choice.flags, c.flags) << int(c.mode);
    }
    TZRK4ConfigurationGraphicsSwapchain config{};
    config.MaxFrameLatency = 0;
    EXPECT_EQ(dx11::FrameLatency(config), 1u);
    config.MaxFrameLatency = 9;
    EXPECT_EQ(dx11::FrameLatency(config), 3u);
}

TEST_F(DX11Env, StatesFollowTheirTables) {
    ASSERT_TRUE(Init());
    struct BlendRow {
        gpu::Ref<gpu::BlendState> *state;
        gpu::Blend src, dst;
    } blends[] = {{&BlendStateAlpha, gpu::Blend::SRC_ALPHA, gpu::Blend::INV_SRC_ALPHA},
                  {&BlendStateAdditive, gpu::Blend::SRC_ALPHA, gpu::Blend::ONE},
                  {&BlendStateModulate, gpu::Blend::DEST_COLOR, gpu::Blend::DEST_COLOR}};
    for (const auto &b : blends) {
        gpu::BlendDesc d;
        (*b.state)->GetDesc(&d);
        const auto &rt = d.RenderTarget[0];
        EXPECT_TRUE(rt.BlendEnable);
        EXPECT_EQ(rt.SrcBlend, b.src);
        EXPECT_EQ(rt.DestBlend, b.dst);
        EXPECT_EQ(rt.BlendOp, gpu::BlendOp::ADD);
        EXPECT_EQ(rt.SrcBlendAlpha, gpu::Blend::ONE);
        EXPECT_EQ(rt.DestBlendAlpha, gpu::Blend::ONE);
        EXPECT_EQ(rt.RenderTargetWriteMask, gpu::ColorWrite::ALL);
        EXPECT_FALSE(d.AlphaToCoverageEnable || d.IndependentBlendEnable);
    }
    struct RasterRow {
        gpu::Ref<gpu::RasterizerState> *state;
        gpu::CullMode cull;
    } rasters[] = {{&RasterizerCullBack, gpu::CullMode::BACK},
                   {&RasterizerCullFront, gpu::CullMode::FRONT},
                   {&RasterizerCullNone, gpu::CullMode::NONE}};
    for (const auto &r : rasters) {
        gpu::RasterizerDesc d;
        (*r.state)->GetDesc(&d);
        EXPECT_EQ(d.CullMode, r.cull);
        EXPECT_TRUE(d.FrontCounterClockwise);
        EXPECT_FALSE(d.DepthClipEnable || d.ScissorEnable || d.MultisampleEnable || d.AntialiasedLineEnable);
    }
    EXPECT_EQ(CurrentRasterizerState, &RasterizerCullNone);
    using AM = gpu::TextureAddressMode;
    struct SamplerRow {
        gpu::Ref<gpu::SamplerState> *state;
        gpu::Filter filter;
        AM u, v, w;
    } samplers[] = {{&SamplerLinearWrap, gpu::Filter::MIN_MAG_MIP_LINEAR, AM::WRAP, AM::WRAP, AM::WRAP},
                    {&SamplerPointClamp, gpu::Filter::MIN_MAG_MIP_POINT, AM::CLAMP, AM::CLAMP, AM::CLAMP},
                    {&SamplerLinearClamp, gpu::Filter::MIN_MAG_MIP_LINEAR, AM::CLAMP, AM::CLAMP, AM::CLAMP},
                    {&SamplerLinearClampUWrapV, gpu::Filter::MIN_MAG_MIP_LINEAR, AM::CLAMP, AM::WRAP, AM::CLAMP}};
    for (const auto &s : samplers) {
        gpu::SamplerDesc d;
        (*s.state)->GetDesc(&d);
        EXPECT_EQ(d.Filter, s.filter);
        EXPECT_EQ(d.AddressU, s.u);
        EXPECT_EQ(d.AddressV, s.v);
        EXPECT_EQ(d.AddressW, s.w);
        EXPECT_EQ(d.ComparisonFunc, gpu::ComparisonFunc::ALWAYS);
        EXPECT_EQ(d.MaxAnisotropy, 1u);
    }
    EXPECT_EQ(CurrentPSSamplers[4], &SamplerLinearClamp);
    EXPECT_EQ(CurrentPSSamplers[5], &SamplerLinearClamp);
}

TEST_F(DX11Env, DeviceContextFromAWorkerIsLoggedAndStillReturned) {
    ASSERT_TRUE(Init());
    FrameTick = 4242;
    const std::string logPath = dx11::IllegalThreadAccessLogPath();
    EXPECT_TRUE(GetDeviceContext());
    EXPECT_FALSE(fs::exists(logPath)); // the main thread renders: nothing logged

    gpu::Ref<gpu::DeviceContext> fromWorker;
    std::thread([&] { fromWorker = GetDeviceContext(); }).join();
    EXPECT_EQ(fromWorker, D3DDeviceContext);
    const auto lines = Lines(ReadFile(logPath));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "4242");
    EXPECT_EQ(lines[1], "MainThreadRender");
    EXPECT_EQ(lines[2].rfind("cThread: ", 0), 0u);
    EXPECT_EQ(lines[3], "MainThread: " + std::to_string(::gettid()));
    EXPECT_NE(lines[2], "cThread: " + std::to_string(::gettid()));

    // Each wrong call appends one entry; with threaded rendering the render thread is the right one.
    const size_t sizeAfterOne = fs::file_size(logPath);
    ThreadedRendering = true;
    std::thread renderThread([&] {
        RenderThreadId = std::this_thread::get_id();
        EXPECT_TRUE(GetDeviceContext());
    });
    renderThread.join();
    EXPECT_EQ(fs::file_size(logPath), sizeAfterOne);
    EXPECT_TRUE(GetDeviceContext()); // the main thread is now the wrong one
    const std::string text = ReadFile(logPath);
    EXPECT_GT(text.size(), sizeAfterOne);
    EXPECT_NE(text.find("\r\nThreadedRender\r\n", sizeAfterOne), std::string::npos);
}

TEST_F(DX11Env, ResizeTakesTheWindowSizeAndResetsViewports) {
    int legendRequests = 0;
    static int *requests;
    requests = &legendRequests;
    static uint32_t scheduled;
    dx11::Hooks.RequestLegendRebuild = [] { ++*requests; };
    dx11::Hooks.ScheduleProbeRelease = [](uint32_t tick) { scheduled = tick; };
    ASSERT_TRUE(Init());
    FrameTick = 1000;
    surface_->SetClientSize(100, 80);
    ResizeBackBuffer(100, 80);
    gpu::Ref<gpu::Texture2D> back;
    DXGISwapChain->GetBuffer(0, &back);
    gpu::Texture2DDesc d;
    back->GetDesc(&d);
    EXPECT_EQ(d.Width, 100u);
    EXPECT_EQ(d.Height, 80u);
    EXPECT_TRUE(BackBufferRTV);
    EXPECT_EQ(CurrentRenderTarget, &BackBufferRTV);
    EXPECT_FLOAT_EQ(ScreenViewport.Width, 100.0f);
    EXPECT_EQ(MapViewport.Height, 80u);
    EXPECT_FLOAT_EQ(ViewportAspect, 1.25f);
    EXPECT_EQ(legendRequests, 1);
    EXPECT_EQ(scheduled, 1100u);
}

TEST_F(DX11Env, ColourPipelineShowsThePackedColour) {
    ASSERT_TRUE(Init());
    const uint32_t c = PackColorARGB(255, 0x10, 0x80, 0xF0);
    const TCustomVertex quad[] = {{-1, 1, 0, c}, {1, 1, 0, c}, {-1, -1, 0, c}, {1, -1, 0, c}};
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(quad, sizeof quad, sizeof(TCustomVertex), 1, false, false);
    const glm::mat4 identity(1.0f);
    ColorAlpha = 1.0f;
    UseColorShaders();
    SetColorShaderConstants(&identity, false);
    vb.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    EXPECT_TRUE(Near(Pixel(px, w, 10, 10), {0x10, 0x80, 0xF0, 255}, 1));
}

TEST_F(DX11Env, TexturePipelineBlendsWithTheLayerAlpha) {
    ASSERT_TRUE(Init());
    const float grey[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, grey);
    // Left texel white, right texel red; v from the top.
    const uint8_t texels[] = {255, 255, 255, 255, 255, 0, 0, 255};
    TDirect3DManagedTexture tex;
    ASSERT_TRUE(tex.Create2DSimple(2, 1, gpu::Format::R8G8B8A8_UNORM, texels, 8));
    struct V {
        float x, y, z, u, v;
    } quad[] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(quad, sizeof quad, sizeof(V), 0, false, false);
    TextureVSConstantData = TTextureVSConstants{};
    TextureAlpha = 0.5f;
    SetTextureShaderConstants(false);
    SetInputLayout(&TextureInputLayout);
    SetVertexShader(&TextureVertexShader);
    SetPixelShader(&TexturePixelShader);
    SetPSSamplerLinear(0, false);
    tex.PSBind(0);
    vb.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    EXPECT_TRUE(Near(Pixel(px, w, 5, 20), {128, 128, 128, 255}, 2));
    EXPECT_TRUE(Near(Pixel(px, w, 60, 20), {128, 0, 0, 255}, 2));
}

} // namespace
