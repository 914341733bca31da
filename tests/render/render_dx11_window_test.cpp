// The device on a real window (needs a display, e.g. Xvfb): presenting puts the back buffer's top
// row at the top of the window.
#include "render_dx11_test_support.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>

using namespace dx11test;
using testsupport::Near;

namespace {

// The application object lives to the end of the process: destroying it during the exit
// handlers would run after Qt's own globals are gone.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "viz4_render_tests";
    static char *argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv);
}

TEST_F(DX11Env, WindowSwapChainPresentsTopRowOnTop) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    EnsureApplication();
    QWindow window;
    window.resize(96, 64);
    auto surface = gpu::CreateWindowSurface(&window);
    window.show();
    QGuiApplication::processEvents();
    DrawTargetSize = {96, 64};
    DX11Init(surface.get());
    if (!D3DDevice)
        GTEST_SKIP() << "the window system gives no OpenGL 4.5 core context";

    // Red over the top half, blue below.
    const float blue[4] = {0, 0, 1, 1};
    D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, blue);
    const uint32_t red = PackColorARGB(255, 255, 0, 0);
    const TCustomVertex top[] = {{-1, 1, 0, red}, {1, 1, 0, red}, {-1, 0, 0, red}, {1, 0, 0, red}};
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(top, sizeof top, sizeof(TCustomVertex), 1, false, false);
    const glm::mat4 identity(1.0f);
    UseColorShaders();
    SetColorShaderConstants(&identity, false);
    vb.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);

    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(DXGISwapChain->ReadPresentedPixels(pixels, w, h));
    ASSERT_GE(w, 96u);
    ASSERT_GE(h, 64u);
    EXPECT_TRUE(Near(Pixel(pixels, w, 48, 8), {255, 0, 0, 255}, 1));
    EXPECT_TRUE(Near(Pixel(pixels, w, 48, 56), {0, 0, 255, 255}, 1));
    EXPECT_TRUE(gpu::Succeeded(DXGISwapChain->Present(0, PresentFlags)));
    dx11::ReleaseDevice();
}

} // namespace
