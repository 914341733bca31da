// Image and video capture of the drawn frame while a render thread draws on a headless device (no X
// server needed): the UI thread's image capture and the video's draw-target source get the frame
// handed over by the render thread, and the saved files, decoded by ffmpeg, show the drawn scene.
#include "render/frame_test_support.h"

#include "platform/capture/screen_encoder.h"
#include "platform/os/process.h"
#include "render/render_overlay.h"
#include "render/render_readback.h"
#include "shell/video_new.h"
#include "support/fake_clock.h"

#include <QApplication>

#include <cstdlib>
#include <optional>
#include <thread>

namespace {

using frametest::FakeNow;
using testsupport::TRGBA;
namespace fs = std::filesystem;

constexpr uint32_t kW = 160, kH = 120;
// The scene: the map background below a red band over the top half.
const TRGBA kBackground{0x20, 0x60, 0xC0, 255};
const TRGBA kBand{255, 0, 0, 255};
std::atomic<int> FramesDrawn{0};

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "viz4_shell_tests";
    static char *argv[] = {name, nullptr};
    if (QApplication::instance())
        return;
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
}

// The red band, drawn by the render thread in the overlay step of every frame.
void DrawBand(bool) {
    const uint32_t red = 0xFFFF0000; // 0xAARRGGBB
    const TCustomVertex v[4] = {{-1, 0, 0, red}, {1, 0, 0, red}, {-1, 1, 0, red}, {1, 1, 0, red}};
    TDirect3DManagedVertexBuffer quad;
    quad.Initialize(v, sizeof v, sizeof(TCustomVertex), 1, false, false);
    render::DrawScreenColorQuad(quad, 1);
    quad.Uninitialize();
    ++FramesDrawn;
}

// A picture file decoded by ffmpeg into RGBA rows (an independent reader of every format written).
std::optional<std::vector<uint8_t>> DecodeWithFFmpeg(const fs::path &file, const fs::path &raw) {
    const platform::os::ProcessResult r =
        platform::os::RunProcess({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-frames:v", "1", "-f",
                                  "rawvideo", "-pix_fmt", "rgba", raw.string()});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "ffmpeg could not read " << file << ": " << r.output;
        return std::nullopt;
    }
    const std::string bytes = dx11test::ReadFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Scoped removal of the X server's address: the capture must not find one.
class NoDisplay {
public:
    NoDisplay() {
        if (const char *d = std::getenv("DISPLAY"))
            saved_ = d;
        unsetenv("DISPLAY");
    }
    ~NoDisplay() {
        if (!saved_.empty())
            setenv("DISPLAY", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

class CaptureFrames : public frametest::FrameEnv {
protected:
    void SetUp() override {
        EnsureApplication();
        FrameEnv::SetUp();
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {int32_t(kW), int32_t(kH)};
        Configuration.starField = false;
        Settings.atmosphereOn = false;
        Configuration.mbgColor =
            0xFF000000u | (uint32_t(kBackground.r) << 16) | (uint32_t(kBackground.g) << 8) | uint32_t(kBackground.b);
        render::Hooks.RenderOverlays = DrawBand;
        // Every frame is due at once.
        render::FrameClock.Now = [] { return FakeNow += 20; };
        FramesDrawn = 0;
        ThreadedRendering = true;
        RenderThread = std::make_unique<TZRK4RenderThread>(surface_.get());
        RenderThread->Start();
        started_ = testsupport::WaitUntil([] { return FramesDrawn >= 2; }, 60000);
    }
    void TearDown() override {
        FinishCapture();
        VideoCaptureData.FFEncoder.reset();
        FrameEnv::TearDown();
    }
    bool Started() {
        if (!started_)
            ADD_FAILURE() << "the render thread drew nothing:\n" << Log() << StartupErrorLog;
        return started_;
    }
    // Band colour at the top, background at the bottom, size as drawn.
    void ExpectScene(const std::vector<uint8_t> &rgba, int tolerance, const std::string &what) {
        ASSERT_EQ(rgba.size(), size_t(kW) * kH * 4) << what;
        for (uint32_t x : {2u, kW / 2, kW - 3}) {
            EXPECT_TRUE(testsupport::Near(Pixel(rgba, kW, x, 4), kBand, tolerance)) << what << " top x " << x;
            EXPECT_TRUE(testsupport::Near(Pixel(rgba, kW, x, kH - 5), kBackground, tolerance))
                << what << " bottom x " << x;
        }
    }
    bool started_ = false;
};

TEST_F(CaptureFrames, ImageCaptureOnTheUIThreadSavesTheRenderedFrame) {
    if (!Started())
        return;
    struct Case {
        const char *name;
        int tolerance;
    } cases[] = {{"x.png", 0}, {"x.tiff", 0}, {"x.bmp", 0}, {"x.dds", 0}, {"x.jpg", 12}, {"x.gif", 30}};
    for (const Case &c : cases) {
        const fs::path file = Root() / c.name;
        ASSERT_TRUE(SaveScreenshot(file.string())) << c.name;
        const auto rgba = DecodeWithFFmpeg(file, Root() / "decoded.rgba");
        ASSERT_TRUE(rgba) << c.name;
        ExpectScene(*rgba, c.tolerance, c.name);
    }
    // The UI thread asked for the frame and never used the device context itself.
    EXPECT_FALSE(fs::exists(dx11::IllegalThreadAccessLogPath()))
        << dx11test::ReadFile(dx11::IllegalThreadAccessLogPath());
}

TEST_F(CaptureFrames, AFrameThatDoesNotComeEndsTheWait) {
    if (!Started())
        return;
    // The render thread ends; the device stays, but no frame is drawn any more.
    ApplicationClosing = true;
    RenderThread->WaitFor();
    render::TFramePixels frame;
    EXPECT_FALSE(render::ReadFramePixels(frame, 50));
    EXPECT_TRUE(frame.rgba.empty());
    // A waiter is let go when the device goes, long before its own time runs out.
    std::atomic<int> result{-1};
    std::thread waiter([&result] {
        render::TFramePixels f;
        result = render::ReadFramePixels(f, 600000) ? 1 : 0;
    });
    while (result.load() < 0) {
        render::CancelFrameReadbacks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(CaptureFrames, VideoWithoutAnXServerRecordsTheDrawTarget) {
    if (!Started())
        return;
    Configuration.videoGDIWindowHandle = false;
    Configuration.videoWholeWindow = false;
    Configuration.video60FPSOut = true;
    Configuration.videoMPEGPart10 = false;
    Configuration.videoCompression = 2;
    const fs::path video = Root() / "target.mp4";
    {
        const NoDisplay noDisplay;
        InitCapture(int32_t(kW), int32_t(kH), video.string());
        ASSERT_TRUE(VideoCaptureData.screenRecording) << VideoCaptureData.FFEncoder->LastError();
        EXPECT_TRUE(testsupport::WaitUntil([] { return VideoCaptureData.FFEncoder->Counters().written >= 20; }, 60000));
        FinishCapture();
    }
    EXPECT_GT(VideoCaptureData.FFEncoder->Counters().grabbed, 0u);
    const auto rgba = DecodeWithFFmpeg(video, Root() / "video.rgba");
    ASSERT_TRUE(rgba);
    // Encoded at 4:2:0: colours within a few steps away from the band's edge.
    ExpectScene(*rgba, 24, "video frame");
}

} // namespace
