// Video capture: the option texts handed to the capture component, and real captures under the X
// server read back with ffprobe.
#include "chrome_fixture.h"
#include "program_process.h"

#include "platform/capture/screen_encoder.h"
#include "platform/os/process.h"
#include "shell/menu_tools.h"
#include "shell/video_new.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

namespace {

using chrometest::ChromeTest;
namespace fs = std::filesystem;

struct TVideoConfig {
    bool handle, whole, fps60, part10, cursor;
    int compression;
};

void SetVideoConfig(const TVideoConfig &c) {
    Configuration.videoGDIWindowHandle = c.handle;
    Configuration.videoWholeWindow = c.whole;
    Configuration.video60FPSOut = c.fps60;
    Configuration.videoMPEGPart10 = c.part10;
    Configuration.videoGDICursor = c.cursor;
    Configuration.videoCompression = static_cast<uint8_t>(c.compression);
}

TEST(VideoOptions, TextsFollowTheConfiguration) {
    shell::TCaptureWindows w;
    w.windowTopLeft = QPoint(100, 50);
    w.clientTopLeft = QPoint(108, 81);
    w.mainWindow = 4242;
    w.drawPanel = 77;
    struct Case {
        TVideoConfig config;
        int W, H;
        const char *input, *name, *output;
    } cases[] = {
        // The draw panel in screen mode, no cursor, 60 frames a second.
        {{false, false, true, false, false, 5},
         1280,
         720,
         "-f gdicapture -framerate 60 -capture_offset 0,0 -capture_flags -showframe+client-cursor -s 1280,720",
         "video=0",
         "-r 60 -c:v mpeg4 -s 1280x720 -q:v 5"},
        // An odd width goes to H.264 whatever the setting.
        {{false, false, true, false, false, 5},
         1281,
         720,
         "-f gdicapture -framerate 60 -capture_offset 0,0 -capture_flags -showframe+client-cursor -s 1281,720",
         "video=0",
         "-r 60 -c:v h264 -s 1281x720 -q:v 5"},
        // 30 frames a second grabbed, still written at 60; the cursor recorded.
        {{false, false, false, true, true, 12},
         640,
         360,
         "-f gdicapture -framerate 30 -capture_offset 0,0 -capture_flags -showframe+client+cursor -s 640,360",
         "video=0",
         "-r 60 -c:v h264 -s 640x360 -q:v 12"},
        // The whole window on the screen: its outer corner.
        {{false, true, true, false, false, 5},
         800,
         600,
         "-f gdicapture -framerate 60 -capture_offset 100,50 -capture_flags -showframe+client-cursor -s 800,600",
         "video=0",
         "-r 60 -c:v mpeg4 -s 800x600 -q:v 5"},
        // The whole window by its handle: the frame taken in by negative offsets.
        {{true, true, true, false, false, 5},
         800,
         600,
         "-f gdicapture -framerate 60 -capture_offset -8,-31 -capture_flags -showframe+client-cursor -s 800,600",
         "video=4242",
         "-r 60 -c:v mpeg4 -s 800x600 -q:v 5"},
        // The draw panel by its handle.
        {{true, false, true, false, false, 5},
         640,
         361,
         "-f gdicapture -framerate 60 -capture_offset 0,0 -capture_flags -showframe+client-cursor -s 640,361",
         "video=77",
         "-r 60 -c:v h264 -s 640x361 -q:v 5"},
    };
    for (const Case &c : cases) {
        SetVideoConfig(c.config);
        EXPECT_EQ(shell::CaptureInputOptions(c.W, c.H, w), c.input) << c.W;
        EXPECT_EQ(shell::CaptureInputName(w), c.name) << c.W;
        EXPECT_EQ(shell::CaptureOutputOptions(c.W, c.H), c.output) << c.W;
        // The component reads back what was asked.
        platform::capture::GrabOptions g;
        ASSERT_TRUE(platform::capture::ParseGrabOptions(c.input, g));
        EXPECT_EQ(g.width, c.W);
        EXPECT_EQ(g.framerate, c.config.fps60 ? 60 : 30);
        EXPECT_EQ(g.cursor, c.config.cursor);
        platform::capture::OutputOptions o;
        ASSERT_TRUE(platform::capture::ParseOutputOptions(c.output, o));
        EXPECT_EQ(o.rate, 60);
        EXPECT_EQ(o.quality, c.config.compression);
    }
    platform::capture::OutputOptions o;
    EXPECT_FALSE(platform::capture::ParseOutputOptions("-r 60 -c:v vp9 -s 640x360 -q:v 5", o));
    EXPECT_FALSE(platform::capture::ParseOutputOptions("-r 60 -c:v h264 -q:v 5", o));
    platform::capture::GrabOptions g;
    EXPECT_FALSE(platform::capture::ParseGrabOptions("-f gdicapture -framerate 60 -s 0,360", g));
}

// What ffprobe reads of a video: width, height and the number of frames.
struct TProbe {
    int width = 0, height = 0, frames = 0;
};
TProbe Probe(const fs::path &file) {
    const platform::os::ProcessResult r =
        platform::os::RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height,nb_read_frames", "-of", "csv=p=0", file.string()});
    TProbe p;
    if (r.exitCode == 0)
        std::sscanf(r.output.c_str(), "%d,%d,%d", &p.width, &p.height, &p.frames);
    return p;
}

bool HaveDisplay() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

class VideoCapture : public ChromeTest {
protected:
    void SetUp() override {
        // The captures record the screen, which is then this suite's alone.
        programtest::UseDisplayOfItsOwn();
        ChromeTest::SetUp();
        // In the test's own folder, made by the set-up: tests running side by side each write their own.
        output_ = root_ / "out.mp4";
        SetVideoConfig({true, false, true, false, false, 5});
        Configuration.videoWatchAfter = false;
        shell::MenuToolsDialogs = {};
        shell::MenuToolsDialogs.SaveFile = [this](const QString &caption, const QString &, const QString &,
                                                  const QString &) {
            captions_.push_back(caption.toStdString());
            return QString::fromStdString(output_.string());
        };
        shell::MenuToolsDialogs.AskQuestion = [this](const QString &caption, const QString &text) {
            questions_.push_back(caption.toStdString() + "|" + text.toStdString());
            return false;
        };
    }
    void TearDown() override {
        FinishCapture();
        shell::CaptureWindowsSource = nullptr;
        shell::MenuToolsDialogs = {};
        ChromeTest::TearDown();
    }
    // A 640 x 360 capture of the panel by its window into output_.
    void StartPanelCapture(QWidget &panel) {
        shell::CaptureWindowsSource = [&panel] {
            shell::TCaptureWindows w;
            w.drawPanel = panel.winId();
            return w;
        };
        InitCapture(640, 360, output_.string());
    }
    fs::path output_;
    std::vector<std::string> captions_, questions_;
};

// A native window painted in one colour, as the draw panel.
std::unique_ptr<QWidget> ShownPanel(int w, int h) {
    auto panel = std::make_unique<QWidget>();
    panel->setAttribute(Qt::WA_NativeWindow);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor(200, 40, 40));
    panel->setPalette(pal);
    panel->setFixedSize(w, h);
    panel->move(0, 0);
    panel->show();
    panel->raise();
    QTest::qWait(100);
    return panel;
}

TEST_F(VideoCapture, DrawPanelForTwoSecondsGivesAPlayableFile) {
    if (!HaveDisplay())
        GTEST_SKIP() << "no X server";
    output_ = root_ / "panel.mp4";
    auto panel = ShownPanel(640, 360);
    StartPanelCapture(*panel);
    ASSERT_TRUE(VideoCaptureData.screenRecording) << VideoCaptureData.FFEncoder->LastError();
    // A second start while recording changes nothing.
    InitCapture(320, 240, (root_ / "second.mp4").string());
    EXPECT_EQ(VideoCaptureData.cCaptureFile, output_.string());
    EXPECT_EQ(VideoCaptureData.vDim, QPoint(640, 360));
    QTest::qWait(2000);
    FinishCapture();
    EXPECT_FALSE(VideoCaptureData.screenRecording);
    EXPECT_FALSE(fs::exists(root_ / "second.mp4"));
    const TProbe p = Probe(output_);
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 360);
    EXPECT_GE(p.frames, 50);
}

// The colour of a video's frame at the given second at a point (its 2 x 2 block: the chroma is kept
// for pairs of pixels), read back with ffmpeg; black when it cannot be read.
QColor FramePixel(const fs::path &file, const char *second, int x, int y) {
    const platform::os::ProcessResult r = platform::os::RunProcess(
        {"ffmpeg", "-v", "error", "-ss", second, "-i", file.string(), "-vf",
         "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
         "rgb24", "-"});
    if (r.exitCode != 0 || r.output.size() < 3)
        return Qt::black;
    return QColor(static_cast<uint8_t>(r.output[0]), static_cast<uint8_t>(r.output[1]),
                  static_cast<uint8_t>(r.output[2]));
}

// A window that stays on top of the map (a tool window over the draw panel) is recorded as it is
// drawn on the screen, not as a black rectangle.
TEST_F(VideoCapture, AStayOnTopWindowOverThePanelIsRecordedAsDrawn) {
    if (!HaveDisplay())
        GTEST_SKIP() << "no X server";
    output_ = root_ / "ontop.mp4";
    auto panel = ShownPanel(640, 360);
    // The colours hold under the program's colour scheme too (an application style sheet that earlier
    // tests of the program may have set paints every window's background).
    panel->setStyleSheet("background-color: rgb(200, 40, 40);");
    QWidget tool(panel.get(), Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    tool.setAutoFillBackground(true);
    QPalette pal = tool.palette();
    pal.setColor(QPalette::Window, QColor(40, 200, 60));
    tool.setPalette(pal);
    tool.setStyleSheet("background-color: rgb(40, 200, 60);");
    tool.setGeometry(QRect(panel->mapToGlobal(QPoint(300, 100)), QSize(200, 120)));
    tool.show();
    tool.raise();
    // The window is on the screen before the capture starts: a busy machine paints it late, and a
    // window not yet painted shows white on the screen the capture grabs.
    const QPoint inside = panel->mapToGlobal(QPoint(400, 160));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage shot =
                QGuiApplication::primaryScreen()->grabWindow(0, inside.x(), inside.y(), 1, 1).toImage();
            return !shot.isNull() && QColor(shot.pixel(0, 0)).green() > 150 && QColor(shot.pixel(0, 0)).red() < 100;
        },
        10000))
        << "the tool window was never drawn on the screen";
    StartPanelCapture(*panel);
    ASSERT_TRUE(VideoCaptureData.screenRecording) << VideoCaptureData.FFEncoder->LastError();
    QTest::qWait(1000);
    FinishCapture();
    // Inside the tool window, and on the panel beside it.
    const QColor onTop = FramePixel(output_, "0.5", 400, 160), beside = FramePixel(output_, "0.5", 100, 300);
    EXPECT_GT(onTop.green(), 150) << onTop.name().toStdString();
    EXPECT_LT(onTop.red(), 100) << onTop.name().toStdString();
    EXPECT_GT(beside.red(), 150) << beside.name().toStdString();
}

TEST_F(VideoCapture, OversizeAnsweredNoRecordsAtTheAskedSize) {
    if (!HaveDisplay())
        GTEST_SKIP() << "no X server";
    Configuration.videoGDIWindowHandle = false;
    Configuration.videoWholeWindow = true;
    map_->resize(2560, 1440);
    QToolButton *button = C().CaptureBtnsPanel->findChild<QToolButton *>("sSpeedButton2");
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], "Video Output Size|Warning: one or more of the video dimensions exceeds screen size, "
                             "which may cut off part of the output video. Clip the oversize dimensions to screen "
                             "size?");
    EXPECT_EQ(captions_, std::vector<std::string>{"Name output video file"});
    ASSERT_EQ(button->property("tag").toInt(), 1) << VideoCaptureData.FFEncoder->LastError();
    EXPECT_EQ(button->text(), "End Capture");
    EXPECT_TRUE(QTest::qWaitFor([] { return VideoCaptureData.FFEncoder->Counters().written > 0; }, 60000));
    button->click();
    EXPECT_EQ(button->property("tag").toInt(), 0);
    EXPECT_EQ(button->text(), "Video Capture");
    const TProbe p = Probe(output_);
    EXPECT_EQ(p.width, 2560);
    EXPECT_EQ(p.height, 1440);
    EXPECT_GT(p.frames, 0);
}

TEST_F(VideoCapture, ClosingTheWindowWhileRecordingLeavesAPlayableFile) {
    if (!HaveDisplay())
        GTEST_SKIP() << "no X server";
    Configuration.videoGDIWindowHandle = false;
    Configuration.videoWholeWindow = false;
    C().CaptureBtnsPanel->findChild<QToolButton *>("sSpeedButton2")->click();
    ASSERT_TRUE(VideoCaptureData.screenRecording) << VideoCaptureData.FFEncoder->LastError();
    EXPECT_TRUE(QTest::qWaitFor([] { return VideoCaptureData.FFEncoder->Counters().written > 0; }, 60000));
    map_->close();
    EXPECT_FALSE(VideoCaptureData.screenRecording);
    const TProbe p = Probe(output_);
    EXPECT_GT(p.width, 0);
    EXPECT_GT(p.frames, 0);
}

// With "watch after capture" on and no program to play the file, the user is told where the video
// was saved (not only the console).
TEST_F(VideoCapture, AVideoNoPlayerOpensIsNamedWithItsPath) {
    if (!HaveDisplay())
        GTEST_SKIP() << "no X server";
    Configuration.videoGDIWindowHandle = false;
    Configuration.videoWholeWindow = false;
    Configuration.videoWatchAfter = true;
    std::vector<std::string> opened, messages;
    shell::MenuToolsDialogs.OpenFile = [&opened](const QString &path) {
        opened.push_back(path.toStdString());
        return false;
    };
    shell::MenuToolsDialogs.Message = [&messages](const QString &text) { messages.push_back(text.toStdString()); };
    QToolButton *button = C().CaptureBtnsPanel->findChild<QToolButton *>("sSpeedButton2");
    button->click();
    ASSERT_TRUE(VideoCaptureData.screenRecording) << VideoCaptureData.FFEncoder->LastError();
    EXPECT_TRUE(QTest::qWaitFor([] { return VideoCaptureData.FFEncoder->Counters().written > 0; }, 60000));
    button->click();
    EXPECT_EQ(opened, std::vector<std::string>{output_.string()});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The video was saved to " + output_.string() + "; no program was found to play it.");
    Configuration.videoWatchAfter = false;
}

// A capture that cannot start (here its file cannot be written) is said in the program with the
// encoder's reason, and the button stays as it was.
TEST_F(VideoCapture, ACaptureThatCannotStartSaysWhy) {
    if (!HaveDisplay())
        GTEST_SKIP() << "no X server";
    Configuration.videoGDIWindowHandle = false;
    Configuration.videoWholeWindow = false;
    output_ = root_ / "no such folder" / "out.mp4";
    std::vector<std::string> messages;
    shell::MenuToolsDialogs.Message = [&messages](const QString &text) { messages.push_back(text.toStdString()); };
    QToolButton *button = C().CaptureBtnsPanel->findChild<QToolButton *>("sSpeedButton2");
    const QString caption = button->text();
    button->click();
    EXPECT_FALSE(VideoCaptureData.screenRecording);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("The video capture could not start: cannot write " + output_.string(), 0), 0u)
        << messages[0];
    EXPECT_EQ(button->text(), caption);
    EXPECT_FALSE(fs::exists(output_));
}

TEST(ScreenEncoder, OddSizeFromAFrameSourceIsPaddedForH264) {
    platform::capture::ScreenEncoder e;
    e.RegisterInputDevices();
    e.PreferFrameSource = true;
    e.FrameSource = [](platform::capture::SourceFrame &f) {
        f.width = 101;
        f.height = 51;
        f.bgra.assign(size_t(101 * 51 * 4), 0x80);
        return true;
    };
    const fs::path out = fs::temp_directory_path() / ("viz4_odd_" + std::to_string(::getpid()) + ".mp4");
    const int task = e.AddTask("video=0", "-f gdicapture -framerate 30 -capture_offset 0,0 -capture_flags "
                                          "-showframe+client-cursor -s 101,51");
    ASSERT_EQ(task, 0);
    ASSERT_EQ(e.SetOutputFile(task, out.string(), "-r 60 -c:v h264 -s 101x51 -q:v 5"), 0);
    EXPECT_LT(e.SetOutputFile(task, (fs::temp_directory_path() / "x.unknownext").string(),
                              "-r 60 -c:v h264 -s 101x51 -q:v 5"),
              0);
    ASSERT_TRUE(e.Start()) << e.LastError();
    QTest::qWait(300);
    e.Stop();
    const TProbe p = Probe(out);
    EXPECT_EQ(p.width, 102);
    EXPECT_EQ(p.height, 52);
    EXPECT_GT(p.frames, 0);
    fs::remove(out);
}

} // namespace
