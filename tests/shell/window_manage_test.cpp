// Window management and the menus: full screen, the capture buttons' width rule, the side bar's
// side, the colour schemes, "Clear all layers", the radar site switch, the update check against a
// loopback server, point markers, the imagery tile reset and the crash reports' display.
#include "chrome_fixture.h"
#include "startup_hooks_scope.h"

#include "core/globals_time.h"
#include "core/networking.h"
#include "platform/os/crash_report.h"
#include "radar/nexrad_engine.h"
#include "render/render_overlay.h"
#include "support/event_loop.h"
#include "support/loopback_http.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

namespace {

using chrometest::ChromeTest;
using chrometest::SiteIndex;
namespace fs = std::filesystem;

TEST(FullscreenScreen, DualMonitorIndexOnlyWhenOnAndValid) {
    struct Case {
        bool on;
        int idx, count, own, expected;
    };
    const Case cases[] = {{true, 1, 2, 0, 1},  {true, 2, 2, 0, 0}, {true, -1, 2, 1, 1},
                          {false, 1, 2, 0, 0}, {true, 0, 3, 2, 0}, {true, 3, 3, 1, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(shell::FullscreenScreenIndex(c.on, c.idx, c.count, c.own), c.expected)
            << c.on << " " << c.idx << " " << c.count;
}

TEST_F(ChromeTest, FullScreenFillsTheScreenAndLeavingRestoresTheWindow) {
    map_->setGeometry(100, 80, 1300, 700);
    map_->show();
    Configuration.sidebarOnLaunch = false;
    map_->StartMapChrome();
    map_->BarSpeedButtonClick(); // side bar shown before the switch
    ASSERT_TRUE(map_->SideBar->isVisible());
    const QRect before = map_->geometry();
    Configuration.dualmActivated = true;
    Configuration.dualmIdx = 5; // no such monitor: the window's own

    map_->ToggleFullscreen();
    EXPECT_TRUE(map_->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(map_->geometry(), map_->screen()->geometry());
    EXPECT_FALSE(C().HeadBar->isVisible());
    EXPECT_FALSE(map_->SideBar->isVisible());
    EXPECT_FALSE(map_->statusBar()->isVisible());
    EXPECT_FALSE(map_->TimelineHost->isVisible()) << "the map alone";
    EXPECT_FALSE(RenderSuspended.load());
    testsupport::GrabWidget(*map_, "map_window_fullscreen");

    map_->ToggleFullscreen();
    EXPECT_FALSE(map_->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(map_->fsPrevRect, before);
    EXPECT_TRUE(C().HeadBar->isVisible());
    EXPECT_TRUE(C().sTitleBar1->isVisible());
    EXPECT_FALSE(map_->SideBar->isVisible());
    EXPECT_TRUE(map_->statusBar()->isVisible());
    EXPECT_TRUE(map_->TimelineHost->isVisible());
}

TEST_F(ChromeTest, CaptureButtonsShowAboveAClientWidthOf1185) {
    map_->setGeometry(100, 80, 1300, 700);
    map_->show();
    for (const auto &[width, shown] : {std::pair{1185, false}, std::pair{1186, true}}) {
        map_->ToggleFullscreen();
        map_->fsPrevRect = QRect(50, 50, width, 700);
        map_->ToggleFullscreen();
        EXPECT_EQ(C().CaptureBtnsPanel->isVisibleTo(map_.get()), shown) << width;
    }
}

TEST_F(ChromeTest, SideBarDocksOnTheConfiguredSide) {
    QHBoxLayout *row = C().Row;
    Configuration.rightSide = true;
    map_->ApplySidebarSideSetting();
    EXPECT_LT(row->indexOf(map_->DrawPanel), row->indexOf(C().BarSpeedButton));
    EXPECT_LT(row->indexOf(C().BarSpeedButton), row->indexOf(map_->SideBar));
    Configuration.rightSide = false;
    map_->ApplySidebarSideSetting();
    EXPECT_LT(row->indexOf(map_->SideBar), row->indexOf(C().BarSpeedButton));
    EXPECT_LT(row->indexOf(C().BarSpeedButton), row->indexOf(map_->DrawPanel));
}

TEST_F(ChromeTest, ContrastSettingSwitchesBetweenTheTwoSchemes) {
    Configuration.classicUIStyle = true;
    map_->ApplyContrastSetting();
    EXPECT_EQ(C().SkinName, "Garnet II (internal)");
    const QString classic = C().HeadBar->styleSheet();
    EXPECT_EQ(C().sTitleBar1->styleSheet(), classic);
    Configuration.classicUIStyle = false;
    map_->ApplyContrastSetting();
    EXPECT_EQ(C().SkinName, "Fluent Night (internal)");
    EXPECT_NE(C().HeadBar->styleSheet(), classic);
    EXPECT_TRUE(map_->DrawPanel->styleSheet().isEmpty()) << "the renderer's pixels stay unstyled";
    // A tool window of the main window is drawn in the scheme too, not in the light default.
    auto *tool = new QWidget(map_.get(), Qt::Tool);
    tool->resize(120, 80);
    tool->show();
    testsupport::RunEvents(50);
    const QColor dark = tool->grab().toImage().pixelColor(60, 40);
    EXPECT_LT(dark.lightness(), 80) << dark.name().toStdString();
    Configuration.classicUIStyle = true;
    map_->ApplyContrastSetting();
    testsupport::RunEvents(50);
    const QColor light = tool->grab().toImage().pixelColor(60, 40);
    EXPECT_GT(light.lightness(), 180) << light.name().toStdString();
    delete tool;
    Configuration.classicUIStyle = false;
    map_->ApplyContrastSetting();
    // Windows of their own (the presets, the style editor, text windows) are drawn in the same scheme:
    // their background and the page of a text view.
    auto *own = new QWidget(nullptr, Qt::Tool);
    auto *page = new QPlainTextEdit("WARNING TEXT", own);
    page->setGeometry(60, 0, 60, 80);
    own->resize(120, 80);
    own->show();
    testsupport::RunEvents(50);
    const QImage ownShot = own->grab().toImage();
    for (const QPoint at : {QPoint(30, 40), QPoint(100, 60)})
        EXPECT_LT(ownShot.pixelColor(at).lightness(), 80)
            << at.x() << " " << ownShot.pixelColor(at).name().toStdString();
    delete own;
}

namespace {

// A button drawn as its style draws it in an active window, with the pointer over it or not: the
// pointer's state goes into the drawing alone, so no pointer position or active window is left to
// the tests after the one that looks.
struct TLookedAtButton : QPushButton {
    using QPushButton::QPushButton;
    QColor Colour(bool underPointer) {
        QStyleOptionButton o;
        initStyleOption(&o);
        o.state |= QStyle::State_Active;
        o.state.setFlag(QStyle::State_MouseOver, underPointer);
        QImage image(size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        style()->drawControl(QStyle::CE_PushButton, &o, &painter, this);
        painter.end();
        return image.pixelColor(60, 5);
    }
};

} // namespace

// A pressed (checked) button stays lit while the pointer is still over it, right after its click, in
// both schemes (the "Derived RGB" item of the extended GOES-R window looked unpressed until the pointer
// left it).
TEST_F(ChromeTest, ACheckedButtonStaysLitUnderThePointer) {
    for (const bool classic : {false, true}) {
        Configuration.classicUIStyle = classic;
        map_->ApplyContrastSetting();
        auto *tool = new QWidget(map_.get(), Qt::Tool);
        auto *button = new TLookedAtButton("Derived RGB", tool);
        button->setCheckable(true);
        button->setGeometry(0, 0, 120, 30);
        button->ensurePolished();
        const QColor plain = button->Colour(false), hovered = button->Colour(true);
        ASSERT_NE(hovered, plain) << classic << ": the pointer lights an unpressed button";
        button->setChecked(true);
        const QColor checked = button->Colour(false), checkedUnderPointer = button->Colour(true);
        EXPECT_NE(checkedUnderPointer, hovered) << classic << ": pressed and not pressed look alike under the pointer";
        auto distance = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        EXPECT_LT(distance(checkedUnderPointer, checked), distance(checkedUnderPointer, hovered))
            << classic << ": " << checkedUnderPointer.name().toStdString() << " is nearer the unpressed "
            << hovered.name().toStdString() << " than the pressed " << checked.name().toStdString();
        delete tool;
    }
    Configuration.classicUIStyle = false;
    map_->ApplyContrastSetting();
}

TEST_F(ChromeTest, ClearAllLayersKeepsLevel2AndTheSecondFill) {
    TZRK4TimelineProductsStatus &s = ProductsStatus;
    s.nexradOn = s.METAROn = s.satelliteOn = s.tropicalFormationProbsOn = s.DMOn = s.nexradLevel2 = true;
    s.SevereParameterOn = 3;
    for (size_t i = 0; i < 4; ++i)
        s.modelProProdIndices[i] = static_cast<int16_t>(i + 1);
    int cleared = 0;
    shell::ChromeHooks.ClearManualStormTrack = [&] { ++cleared; };
    for (QAction *a : C().MainMenu->actions())
        if (a->objectName() == "C3")
            a->trigger();
    EXPECT_FALSE(s.nexradOn || s.METAROn || s.satelliteOn || s.tropicalFormationProbsOn || s.DMOn);
    EXPECT_EQ(s.SevereParameterOn, 0);
    EXPECT_TRUE(s.nexradLevel2);
    EXPECT_EQ(s.modelProProdIndices[0], -1);
    EXPECT_EQ(s.modelProProdIndices[2], -1);
    EXPECT_EQ(s.modelProProdIndices[3], 4);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(refreshes_, 1);
}

TEST_F(ChromeTest, SiteSwitchTurnsTypingOffOnlyAtTDWRSites) {
    struct Case {
        const char *site;
        bool typingAfter;
    };
    for (const Case &c : {Case{"TDAL", false}, Case{"TJUA", true}, Case{"KOKX", true}}) {
        ASSERT_GE(SiteIndex(c.site), 0) << c.site;
        Settings.nexradPrecipitationTyping = true;
        map_->placefileTimer->stop();
        map_->ChangeNEXRADSite(SiteIndex(c.site));
        EXPECT_EQ(Settings.nexradSite.load(), c.site);
        EXPECT_EQ(Settings.nexradPrecipitationTyping, c.typingAfter) << c.site;
        EXPECT_TRUE(map_->placefileTimer->isActive());
    }
    map_->ChangeNEXRADSite(204);
    map_->ChangeNEXRADSite(-1);
    EXPECT_EQ(Settings.nexradSite.load(), "KOKX");
    EXPECT_NE(SettingsFile().find("ReflectivityPrecipitationTyping=0"), std::string::npos);
}

class UpdateCheck : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        server_.Handle("/VERSION", [this](const testsupport::TLoopbackRequest &, testsupport::TLoopbackResponder &out) {
            out.Send(status_, body_);
        });
        Configuration.serviceHosts.ProductWebSite = server_.URL("");
    }
    void Check(const std::string &body, QObject *sender) {
        body_ = body;
        fs::remove(DataFolder + "VERSION");
        asked_.clear();
        informed_.clear();
        opened_.clear();
        map_->C2Click(sender);
    }
    testsupport::TLoopbackServer server_;
    std::string body_;
    int status_ = 200;
};

TEST_F(UpdateCheck, OnlyADifferentVersionIsOffered) {
    const std::string version = GetProgramVersion();
    QObject menuItem;
    struct Case {
        std::string body;
        QObject *sender;
        size_t asked, informed;
    };
    const Case cases[] = {{"99.2|notes", nullptr, 1, 0},
                          {"0.1|old", nullptr, 1, 0},
                          {version + "|x", nullptr, 0, 0},
                          {version + "|x", &menuItem, 0, 1},
                          {"", &menuItem, 0, 0}};
    answerYes_ = false;
    for (const Case &c : cases) {
        Check(c.body, c.sender);
        EXPECT_EQ(asked_.size(), c.asked) << c.body;
        EXPECT_EQ(informed_.size(), c.informed) << c.body;
        EXPECT_TRUE(opened_.empty());
    }
    Check("99.2|notes", nullptr);
    EXPECT_EQ(asked_.at(0), "A new version (V99.2) is available. Download now?");
    Check(version, &menuItem);
    EXPECT_EQ(informed_.at(0), "Current version " + version + " up to date.");
}

// A check the user asked for from the menu says why it could not be made; the daily check at start
// stays silent.
TEST_F(UpdateCheck, AFailedCheckFromTheMenuSaysWhy) {
    QObject menuItem;
    status_ = 404;
    Check("Not Found", &menuItem);
    ASSERT_EQ(informed_.size(), 1u);
    EXPECT_EQ(informed_[0], "Unable to check for updates (" + server_.URL("/VERSION") + "): HTTP 404 Not Found");
    EXPECT_TRUE(asked_.empty());
    Check("Not Found", nullptr);
    EXPECT_TRUE(informed_.empty());
    EXPECT_TRUE(asked_.empty());
}

TEST_F(UpdateCheck, YesOpensTheDownloadPage) {
    Check("99.2|notes", nullptr);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], server_.URL("/download.html"));
}

TEST_F(UpdateCheck, AStaleStampRunsTheDailyCheckOnceAndWritesIt) {
    body_ = "99.2|notes";
    answerYes_ = false;
    Settings.generalLastUpdateCheck = NowLocal() - 2;
    shell::RunDailyUpdateCheck();
    shell::RunDailyUpdateCheck();
    EXPECT_EQ(server_.RequestsTo("/VERSION").size(), 1u);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_NEAR(Settings.generalLastUpdateCheck, NowLocal(), 0.01);
    EXPECT_NE(SettingsFile().find("LastUpdateCheck="), std::string::npos);
    // A stamp in the future counts by its distance too.
    Settings.generalLastUpdateCheck = NowLocal() + 2;
    shell::RunDailyUpdateCheck();
    EXPECT_EQ(server_.RequestsTo("/VERSION").size(), 2u);
}

TEST_F(ChromeTest, MarkersDropSeparatorsCancelAddsNothingClearEmpties) {
    CursorLonLat = {-70.25f, 41.5f, 0};
    QString answer = "a$b|c";
    bool accept = true;
    shell::TextPrompt = [&](const QString &caption, const QString &prompt, QString &value) {
        EXPECT_EQ(caption, "New marker...");
        EXPECT_EQ(prompt, "Enter name for marker (or leave blank):");
        value = answer;
        return accept;
    };
    shell::AddMarkerClick();
    ASSERT_EQ(PointMarkers.Size(), 1u);
    EXPECT_EQ(PointMarkers.Snapshot()[0].name, "abc");
    EXPECT_EQ(Configuration.pointMarkers.load(), "41.500000$-70.250000$abc|");
    EXPECT_NE(ConfigurationFile().find("DataString=41.500000$-70.250000$abc|"), std::string::npos);

    accept = false;
    shell::AddMarkerClick();
    EXPECT_EQ(PointMarkers.Size(), 1u);

    // The stored text reads back as the marker.
    const std::vector<TZRK4PointMarker> back = ParsePointMarkers(Configuration.pointMarkers.load());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "abc");

    shell::ClearAllMarkersClick();
    EXPECT_TRUE(PointMarkers.Empty());
    EXPECT_EQ(Configuration.pointMarkers.load(), "");
    EXPECT_NE(ConfigurationFile().find("DataString=\n"), std::string::npos);
}

TEST_F(ChromeTest, ResetImageryTilesDeletesEmptyJuneTilesWithTheirTexturesOnly) {
    const fs::path dir = root_ / "tiles", outside = root_ / "outside";
    fs::create_directories(dir);
    fs::create_directories(outside);
    auto write = [](const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    write(dir / "Jun1.jpg", "");
    write(dir / "Jun1.jpg.dxt", "texture");
    write(dir / "Jun2.jpg", "x");
    write(dir / "Jun2.jpg.dxt", "texture");
    write(dir / "x.jpg", "");
    write(outside / "Jun9.jpg", "");
    fs::create_symlink(outside / "Jun9.jpg", dir / "JunL.jpg");
    EXPECT_EQ(shell::ResetImageryTiles(dir.string()), 1u);
    EXPECT_EQ(shell::ResetImageryTilesText(1), "Imagery tiles reset: 1 empty tile deleted; fetched again when the map "
                                               "shows them.");
    EXPECT_FALSE(fs::exists(dir / "Jun1.jpg"));
    EXPECT_FALSE(fs::exists(dir / "Jun1.jpg.dxt"));
    EXPECT_TRUE(fs::exists(dir / "Jun2.jpg"));
    EXPECT_TRUE(fs::exists(dir / "Jun2.jpg.dxt"));
    EXPECT_TRUE(fs::exists(dir / "x.jpg")); // outside the mask
    EXPECT_TRUE(fs::is_symlink(dir / "JunL.jpg"));
    EXPECT_TRUE(fs::exists(outside / "Jun9.jpg"));
}

TEST_F(ChromeTest, StartRestoresMapModeAndPerformanceFromTheFiles) {
    Settings.generalMappingMode = 1;
    Configuration.performanceMode = 2;
    Configuration.sidebarOnLaunch = true;
    map_->StartMapChrome();
    EXPECT_TRUE(C().TitleItems[15]->isChecked());
    EXPECT_TRUE(C().sBitBtn4->isChecked());
    EXPECT_FALSE(C().sBitBtn3->isChecked());
    EXPECT_FALSE(map_->SideBar->isHidden());
    EXPECT_EQ(C().BarSpeedButton->text(), "<\n<\n<\n<\n<");
}

TEST_F(ChromeTest, CtrlRightClickMenuOffersTheMarkerCommandsAndExitAsks) {
    map_->show();
    map_->ShowCtrlRightClickMenu(QPoint(200, 200));
    ASSERT_TRUE(C().MapMenu->isVisible());
    QStringList items;
    for (QAction *a : C().MapMenu->actions())
        items << a->text();
    EXPECT_EQ(items, QStringList(
                         {"Add marker...", "Clear all markers", "Show measured FPS", "Weather.gov Point Forecast..."}));
    C().MapMenu->hide();
    // The measured frame rate: on while checked.
    QAction *fps = map_->findChild<QAction *>("ShowmeasuredFPS1");
    ASSERT_NE(fps, nullptr);
    EXPECT_TRUE(fps->isCheckable());
    EXPECT_FALSE(fps->isChecked());
    EXPECT_FALSE(render::ShowMeasuredFPS.load());
    fps->trigger();
    EXPECT_TRUE(render::ShowMeasuredFPS.load());
    fps->trigger();
    EXPECT_FALSE(render::ShowMeasuredFPS.load());
    answerYes_ = false;
    shell::ExitClick(*map_);
    EXPECT_EQ(asked_, std::vector<std::string>{"Exit VIZ4?"});
    EXPECT_TRUE(map_->isVisible());
}

// "Reset imagery tiles" and "Refresh color palettes from directory" chosen in the open menu: what
// they did stays in the status bar after the menu closes and while the layers' downloads come and
// go, whose count has a panel of its own.
TEST_F(ChromeTest, MenuResultsStayInTheStatusBarAfterTheMenuCloses) {
    shelltest::TStartupHooksScope hooks;
    ASSERT_TRUE(net::UIHooks().ShowActiveDownloads);
    map_->show();
    QMenu *advanced = nullptr;
    for (QAction *a : C().MainMenu->actions())
        if (a->menu() && a->text() == "Advanced")
            advanced = a->menu();
    ASSERT_NE(advanced, nullptr);
    for (const char *item : {"R1", "R2"}) {
        SCOPED_TRACE(item);
        QAction *action = map_->findChild<QAction *>(item);
        ASSERT_NE(action, nullptr);
        map_->statusBar()->clearMessage();
        advanced->popup(QPoint(200, 200));
        testsupport::RunEvents(50);
        ASSERT_TRUE(advanced->isVisible());
        advanced->setActiveAction(action);
        QTest::keyClick(advanced, Qt::Key_Return);
        testsupport::RunEvents(100);
        EXPECT_FALSE(advanced->isVisible());
        for (const size_t requests : {2, 1, 0}) {
            net::UIHooks().ShowActiveDownloads(net::ActiveRequestsText(requests), 0, 0);
            testsupport::RunEvents(20);
        }
        const std::string shown = map_->statusBar()->currentMessage().toStdString();
        EXPECT_TRUE(shown.rfind("Imagery tiles reset: ", 0) == 0 || shown.rfind("Color palettes refreshed: ", 0) == 0)
            << shown;
        net::UIHooks().ShowActiveDownloads(net::ActiveRequestsText(3), 0, 0);
        testsupport::RunEvents(20);
        const QLabel *requests = map_->statusBar()->findChild<QLabel *>("sb1Panel6");
        ASSERT_NE(requests, nullptr);
        EXPECT_EQ(requests->text(), "3 active requests");
        EXPECT_EQ(map_->statusBar()->currentMessage().toStdString(), shown);
    }
}

// No browser takes the point forecast's address: the address is on the clipboard and the message
// names it whole.
TEST_F(ChromeTest, WithoutABrowserThePointForecastsAddressIsGivenWhole) {
    const QString url = "http://127.0.0.1:9/MapClick.php?textField1=35.22000&textField2=-97.44000";
    shell::ReportNoBrowser(url);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    ASSERT_EQ(informed_.size(), 1u);
    EXPECT_NE(informed_[0].find(url.toStdString()), std::string::npos) << informed_[0];
}

TEST_F(ChromeTest, ShowExceptionsWritesItsKeyAndSetsTheReports) {
    map_->StartMapChrome();
    const bool was = platform::os::CrashReportsShown();
    EXPECT_EQ(SettingsFile().find("ShowExceptions="), std::string::npos) << "the start-up's check mark writes nothing";
    EXPECT_EQ(C().G1->isChecked(), Settings.generalShowExceptions.load());
    C().G1->trigger();
    EXPECT_EQ(C().G1->isChecked(), Settings.generalShowExceptions.load());
    EXPECT_EQ(platform::os::CrashReportsShown(), Settings.generalShowExceptions.load());
    EXPECT_NE(SettingsFile().find("ShowExceptions="), std::string::npos);
    C().G1->trigger();
    EXPECT_EQ(platform::os::CrashReportsShown(), Settings.generalShowExceptions.load());
    platform::os::SetCrashReportsShown(was);
}

} // namespace
