// The renderer started on a headless surface with every setting at its default, a fake frame
// clock, hooks that record what the frame calls, and an empty palettes folder.
#pragma once

#include "core/palettes.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/atmosphere.h"
#include "render/render.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_overlay_framebuffer.h"
#include "render_dx11_test_support.h"
#include "support/test_camera.h"

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace frametest {

namespace fs = std::filesystem;

// What the hooks saw, in order, and on which thread.
struct TCallLog {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

    void Add(const std::string &name) {
        std::lock_guard g(lock);
        calls.push_back(name);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> Calls() {
        std::lock_guard g(lock);
        return calls;
    }
    size_t Count(const std::string &name) {
        std::lock_guard g(lock);
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
    }
    void Clear() {
        std::lock_guard g(lock);
        calls.clear();
        threads.clear();
    }
};
inline TCallLog CallLog;
inline std::atomic<uint32_t> FakeNow{100000};
inline std::atomic<int> FakeSleeps{0};

// The application object lives to the end of the process (Qt's globals go before exit handlers).
inline void EnsureGuiApplication() {
    static int argc = 1;
    static char name[] = "viz4_render_tests";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QGuiApplication(argc, argv);
}

// The kept-picture switches on again, no raster-shader hook, and the layer routines and order as a
// fresh start has them: what the tests that draw whole frames leave behind.
inline void ResetKeptFrameState() {
    render::KeepFrameBackground = true;
    render::KeepSkyBackground = true;
    render::KeepAtmosphereVertexResults = true;
    dx11::Hooks.CreateRasterShaders = nullptr;
    render::LayerRoutines = render::TLayerRoutines{};
    render::UseDefaultLayerOrder();
}

// Every setting and configuration key at its default.
inline void DefaultSettings() {
    TMemIniFile empty("");
    core::ReadSettingsFrom(empty, Settings);
    core::ReadConfigurationFrom(empty, Configuration);
}

class FrameEnv : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        DefaultSettings();
        Configuration.graphicsSwapchain = TZRK4ConfigurationGraphicsSwapchain{0, 3, 0, 1, false, true, true};
        render::SetMainThread();
        render::Hooks = render::THooks{};
        render::Hooks.StartProductLoaders = [] { CallLog.Add("StartProductLoaders"); };
        FakeNow = 100000;
        FakeSleeps = 0;
        render::FrameClock.Now = [] { return FakeNow.load(); };
        render::FrameClock.SystemTicks = [] { return FakeNow.load(); };
        render::FrameClock.Sleep = [](uint32_t) {
            ++FakeSleeps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        CallLog.Clear();
        ApplicationClosing = false;
        RenderSuspended = false;
        StartupFrameCount = 0;
        render::LastTileMaintenanceTick = 0;
        LastInteractionTick = 0;
        ManualStormTrackPlacementTick = 0;
        CurrentCameraPoint = TCameraFloatPoint{}; // as at program start
        CameraFlightStartTick = -1;
        for (TSmoothCameraMove &m : SmoothCameraMoves)
            m.StartTick = 0;
        fs::create_directories(Root() / "palettes");
        core::PaletteFolder = (Root() / "palettes").string();
    }

    void TearDown() override {
        if (RenderThread) {
            ApplicationClosing = true;
            RenderThread->WaitFor();
        }
        ReleaseDirect3DDevice();
        RenderThread.reset();
        ApplicationClosing = false;
        ThreadedRendering = false;
        DrawTarget = nullptr;
        render::Hooks = render::THooks{};
        render::FrameClock = render::TFrameClock{};
        // The next renderer of this process starts from the beginning, with its start-up flight.
        StartupFrameCount = 0;
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        DX11Env::TearDown();
    }

    // The renderer start on the headless surface; false (with a failure) without a device.
    bool Start() {
        InitializeRenderer(surface_.get());
        if (!D3DDevice) {
            ADD_FAILURE() << "no device:\n" << Log() << StartupErrorLog;
            return false;
        }
        return true;
    }

    // The renderer started with the globe tilted 30 degrees toward its limb over Oklahoma (stars, sky
    // dome and opaque ground all drawn) and the start-up frames past; false without a device.
    bool StartTiltedOverOklahoma() {
        if (!Start())
            return false;
        testsupport::LookStraightDownAt(-97, 35, 163.3628 + 0.5).Tilt = 30;
        CameraFlightStartTick = -1;
        StartupFrameCount = 3;
        return true;
    }

    // Frames from now on are due at once.
    void ResetPacing() { FrameTick = FakeNow - 100000; }

    // A headless draw target of this size in place of the small default one.
    void UseDrawTarget(uint32_t width, uint32_t height) {
        surface_ = gpu::CreateHeadlessSurface(width, height);
        DrawTargetSize = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    }

    // One frame past the start-up frames, drawn at once and read back; false unless the picture is
    // width x height.
    bool DrawAndRead(std::vector<uint8_t> &rgba, uint32_t width, uint32_t height) {
        StartupFrameCount = 3;
        ResetPacing();
        RenderFrame();
        uint32_t w = 0, h = 0;
        rgba = ReadBackBuffer(w, h);
        return w == width && h == height;
    }

    // The colour legends drawn alone over a white target and read back.
    std::vector<uint8_t> DrawLegendsOverWhite(uint32_t &width, uint32_t &height) {
        auto ctx = GetDeviceContext();
        SetRenderTarget(&BackBufferRTV);
        ctx->RSSetViewports(1, &ScreenViewport);
        const float white[4] = {1, 1, 1, 1};
        ctx->ClearRenderTargetView(BackBufferRTV, white);
        DrawRasterLegends();
        return ReadBackBuffer(width, height);
    }
};

} // namespace frametest
