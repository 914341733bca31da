// The radar control dialog and the manual storm tracking window driven with Qt Test: the settings each
// control writes (read back from VIZ4Settings.ini), the refusals of Tiltmerge and precipitation
// typing, the inert palette button, the tracking mode switch, and which edits clear a manual track.
#include "radar_display/manual_tracking.h"
#include "radar_display/manual_tracking_dialog.h"
#include "radar_display/radar_control.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_level3_overlays.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "support/widget_grab.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <unistd.h>

using namespace radar_display;
namespace fs = std::filesystem;

namespace {

class RadarDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        // The dialogs change the shared records; the tests after these get them back as they were.
        savedSettings_ = std::make_unique<TZRK4Settings>();
        *savedSettings_ = Settings;
        savedStatus_ = std::make_unique<TZRK4TimelineProductsStatus>();
        *savedStatus_ = ProductsStatus;
        folder_ = fs::temp_directory_path() /
                  ("viz4_radarcontrol_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        core::FreeSettingsObjects();
        ReadSettingsINI(folder_.string() + "/");
        Settings.nexradSite = "KLIX";
        ProductsStatus.nexradOn = false;
        ProductsStatus.nexradLevel2 = true;
        NEXRADTiltmergeOn = false;
        RadarControlHooks = {};
        RadarControlHooks.Dialogs.ShowMessage = [this](const std::string &text) { messages_.push_back(text); };
        RadarControlHooks.ResetCustomRadarProjection = [this] { ++customResets_; };
    }
    void TearDown() override {
        FreeRadarControl();
        FreeManualTracksControl();
        ClearManualStormTrack();
        RadarControlHooks = {};
        NEXRADTiltmergeOn = false;
        render::StormCellTrackingMode = false;
        // Tracking mode asks for the storm tables: their download thread ends before the settings go.
        nexrad_overlays::FreeThread();
        core::FreeSettingsObjects();
        Settings = *savedSettings_;
        ProductsStatus = *savedStatus_;
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string FileText() const {
        std::ifstream in(folder_ / "VIZ4Settings.ini", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool HasKey(const std::string &line) const {
        return FileText().find(line + "\r\n") != std::string::npos || FileText().find(line + "\n") != std::string::npos;
    }
    // A manual track in progress, to see which edits clear it.
    void StartTrack() {
        ArmManualStormTrack();
        render::ManualTrackPoints.store({{-90, 35}});
        render::ManualStormTrackState = 3;
    }

    std::unique_ptr<TZRK4Settings> savedSettings_;
    std::unique_ptr<TZRK4TimelineProductsStatus> savedStatus_;
    fs::path folder_;
    std::vector<std::string> messages_;
    int customResets_ = 0;
};

} // namespace

TEST_F(RadarDialogs, LiveSweepBoxesAndTiltExaggeration) {
    ShowRadarControl();
    TFrmRadarControl &f = *FrmRadarControl;
    EXPECT_EQ(f.windowTitle().toStdString(), "Radarvane Radar Control");
    // "Display old sweep" off with "Flash old sweep" on: mode 2; reopened, both are off.
    f.sCheckBox2->setChecked(true);
    f.sCheckBox3->setChecked(false);
    QTest::mouseClick(f.sCheckBox3, Qt::LeftButton);
    QTest::mouseClick(f.sCheckBox2, Qt::LeftButton);
    EXPECT_EQ(Settings.nexradLatestUpdateMode.load(), 2);
    EXPECT_TRUE(HasKey("LatestScanUpdateMode=2"));
    f.hide();
    ShowRadarControl();
    EXPECT_FALSE(f.sCheckBox2->isChecked());
    EXPECT_FALSE(f.sCheckBox3->isChecked());

    // The trackbar at -100, then the label's click writes 0 and flags both render controls.
    f.sTrackBar1->setValue(-100);
    EXPECT_EQ(Settings.nexrad3DTiltExaggeration.load(), -100);
    EXPECT_TRUE(HasKey("3DTiltExaggeration=-100"));
    nexrad_engine::Level2RenderSlots.ResetRadialProjectionFlag = false;
    customResets_ = 0;
    QTest::mouseClick(f.sLabelFX2, Qt::LeftButton);
    EXPECT_EQ(f.sTrackBar1->value(), 0);
    EXPECT_TRUE(HasKey("3DTiltExaggeration=0"));
    EXPECT_TRUE(nexrad_engine::Level2RenderSlots.ResetRadialProjectionFlag.exchange(false));
    EXPECT_EQ(customResets_, 1);

    // The tilt radio buttons and the blending box.
    EXPECT_EQ(f.sRadioButton3->text().toStdString(), "Shadowed 3D Tilts");
    f.sRadioButton1->click();
    EXPECT_FALSE(Settings.nexrad3DTilt.load());
    EXPECT_TRUE(HasKey("3DTilt=0"));
    f.sRadioButton2->click();
    EXPECT_TRUE(Settings.nexrad3DTilt.load());
    EXPECT_FALSE(Settings.nexrad3DTiltShadow.load());
    f.sCheckBox8->setChecked(true);
    QTest::mouseClick(f.sCheckBox8, Qt::LeftButton);
    EXPECT_EQ(Settings.nexradScanTransitionMode.load(), 2);
    EXPECT_TRUE(HasKey("ScanTransitionMode=2"));
    testsupport::GrabWidget(f, "radar_control");
}

// The "Radar Control" button brings a minimised dialog back; its captions are spelt right.
TEST_F(RadarDialogs, ShowingRestoresAMinimisedDialog) {
    ShowRadarControl();
    TFrmRadarControl &f = *FrmRadarControl;
    EXPECT_EQ(f.sRadioButton3->text().toStdString(), "Shadowed 3D Tilts");
    EXPECT_EQ(f.sCheckBox9->text().toStdString(), "Wrap timeline to NEXRAD radar loop");
    // Minimised once it is on the screen, as a user would. (Minimised before the display server's
    // word that it is shown, the platform writes the window's state property itself, and with no
    // window manager to answer, the late notice of that write marks the restored window minimised
    // again.)
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(f.isMinimized());
    ShowRadarControl();
    QApplication::processEvents();
    EXPECT_FALSE(f.isMinimized());
    EXPECT_TRUE(f.isVisible());
}

TEST_F(RadarDialogs, ShowingWritesNothing) {
    const std::string before = FileText();
    ShowRadarControl();
    QApplication::processEvents();
    EXPECT_EQ(FileText(), before);
    ShowManualTracksControl();
    QApplication::processEvents();
    EXPECT_EQ(FileText(), before);
}

TEST_F(RadarDialogs, TiltmergeRefusalsAndSwitchOff) {
    ShowRadarControl();
    TFrmRadarControl &f = *FrmRadarControl;
    ProductsStatus.nexradLevel2 = false;
    QTest::mouseClick(f.sBitBtn5, Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Tiltmerge is a feature available on Level 2 radar data. Level 3 radar currently active "
                            "instead.");
    Settings.nexradSite = "TMSY";
    QTest::mouseClick(f.sBitBtn5, Qt::LeftButton);
    EXPECT_EQ(messages_.back(), "Tiltmerge not available at TDWR sites.");
    // Level 2 without a qualifying volume.
    Settings.nexradSite = "KLIX";
    ProductsStatus.nexradLevel2 = true;
    QTest::mouseClick(f.sBitBtn5, Qt::LeftButton);
    EXPECT_EQ(messages_.back(), "Conditions at KLIX do not currently satisfy Tiltmerge threshold.");
    EXPECT_FALSE(NEXRADTiltmergeOn.load());
    // While on, a press switches it off without any check.
    NEXRADTiltmergeOn = true;
    f.sBitBtn5Click(nullptr);
    EXPECT_EQ(f.sBitBtn5->text().toStdString(), "Tiltmerge\nActivated");
    const size_t count = messages_.size();
    QTest::mouseClick(f.sBitBtn5, Qt::LeftButton);
    EXPECT_FALSE(NEXRADTiltmergeOn.load());
    EXPECT_EQ(messages_.size(), count);
    EXPECT_EQ(f.sBitBtn5->text().toStdString(), "Activate\nTiltmerge");
    // The engine's timer refreshes the button once.
    NEXRADTiltmergeOn = true;
    f.LCUITimer->start();
    for (int waited = 0; waited < 5000 && f.LCUITimer->isActive(); waited += 10)
        QTest::qWait(10); // a single shot, however late a loaded machine lets it fire
    EXPECT_FALSE(f.LCUITimer->isActive());
    EXPECT_EQ(f.sBitBtn5->text().toStdString(), "Tiltmerge\nActivated");
    NEXRADTiltmergeOn = false;
}

TEST_F(RadarDialogs, TypingRefusedAtTDWRAndInertPalette) {
    ShowRadarControl();
    TFrmRadarControl &f = *FrmRadarControl;
    Settings.nexradSite = "TMSY";
    Settings.nexradPrecipitationTyping = false;
    QTest::mouseClick(f.sBitBtn1, Qt::LeftButton);
    EXPECT_EQ(messages_.back(), "P-Typing not available on TDWR radar sites; use conventional WSR-88D sites for "
                                "P-Typed Level 2/3 radar.");
    EXPECT_FALSE(Settings.nexradPrecipitationTyping.load());
    EXPECT_FALSE(f.sBitBtn1->isChecked());
    EXPECT_EQ(FileText().find("ReflectivityPrecipitationTyping"), std::string::npos);
    // At a WSR-88D site it toggles and writes.
    int typingUpdates = 0;
    RadarControlHooks.RequestPrecipTypingUpdate = [&] { ++typingUpdates; };
    Settings.nexradSite = "KLIX";
    QTest::mouseClick(f.sBitBtn1, Qt::LeftButton);
    EXPECT_TRUE(Settings.nexradPrecipitationTyping.load());
    EXPECT_EQ(typingUpdates, 1);
    Settings.nexradPrecipitationTyping = false;

    // Level III hydrometeor classification (35): the palette button does nothing.
    int opened = 0;
    RadarControlHooks.ShowPaletteSelector = [&](int channel, QPoint) { opened += channel == 14; };
    ProductsStatus.nexradLevel2 = false;
    ProductsStatus.nexradL3Product = 35;
    QTest::mouseClick(f.sSpeedButton2, Qt::LeftButton);
    EXPECT_EQ(opened, 0);
    ProductsStatus.nexradL3Product = 2;
    QTest::mouseClick(f.sSpeedButton2, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

TEST_F(RadarDialogs, TrackingModeSwitch) {
    ShowRadarControl();
    TFrmRadarControl &f = *FrmRadarControl;
    render::StormCellTrackingMode = false;
    render::StormTrackSelection[7] = 2;
    ProductsStatus.nexradTracks = false;
    ProductsStatus.nexradHAILIcons = false;
    QTest::mouseClick(f.sBitBtn4, Qt::LeftButton);
    EXPECT_TRUE(render::StormCellTrackingMode.load());
    EXPECT_TRUE(f.sBitBtn4->isChecked());
    EXPECT_EQ(render::StormTrackSelection[7].load(), 0);
    EXPECT_TRUE(ProductsStatus.nexradTracks.load());
    EXPECT_TRUE(ProductsStatus.nexradHAILIcons.load());
    ToggleStormCellTrackingMode(); // the keyboard's shortcut
    EXPECT_FALSE(render::StormCellTrackingMode.load());
    EXPECT_FALSE(f.sBitBtn4->isChecked());
}

TEST_F(RadarDialogs, ManualTrackingWindowClearsOnlyForTheTrackShape) {
    ShowManualTracksControl();
    TFrmManualTracksControl &w = *FrmManualTracksControl;
    EXPECT_EQ(w.windowTitle().toStdString(), "Manual Storm Tracking");
    // Shape edits clear the track.
    const std::vector<std::function<void()>> clearing{
        [&] { w.sSpinEdit3->setValue(45); },
        [&] { w.sSpinEdit2->setValue(15); },
        [&] { w.sColorSelect2->SetColor(Qt::yellow); },
        [&] { w.sColorSelect3->SetColor(Qt::blue); },
        [&] { w.sSpinEdit5->setValue(200); },
        [&] { w.sSpinEdit6->setValue(100); },
        [&] { w.sSpinEdit4->setValue(6); },
        [&] { QTest::mouseClick(w.sCheckBox5, Qt::LeftButton); },
    };
    for (size_t k = 0; k < clearing.size(); ++k) {
        StartTrack();
        clearing[k]();
        EXPECT_EQ(render::ManualStormTrackState.load(), 0) << k;
    }
    // The others keep it.
    const std::vector<std::function<void()>> keeping{
        [&] { w.sSpinEdit1->setValue(12); },
        [&] { w.sSpinEdit7->setValue(25); },
        [&] { w.sColorSelect1->SetColor(Qt::green); },
        [&] { QTest::mouseClick(w.sCheckBox1, Qt::LeftButton); },
        [&] { QTest::mouseClick(w.sCheckBox10, Qt::LeftButton); },
    };
    for (size_t k = 0; k < keeping.size(); ++k) {
        StartTrack();
        keeping[k]();
        EXPECT_EQ(render::ManualStormTrackState.load(), 3) << k;
    }
    EXPECT_TRUE(HasKey("ManualTracksExtrapolationTimeMinutes=45"));
    EXPECT_TRUE(HasKey("ManualTracksIntervalMinutes=15"));
    EXPECT_TRUE(HasKey("ManualTracksExtrusionColor=255,255,0,200"));
    EXPECT_TRUE(HasKey("ManualTracksExtrusionFadeColor=0,0,255,100"));
    EXPECT_TRUE(HasKey("ManualTracksColor=0,255,0"));
    EXPECT_TRUE(HasKey("ManualTracksExtrusionIntervals=6"));
    EXPECT_TRUE(HasKey("ManualTracksImpactedCitiesMaxCount=12"));
    EXPECT_TRUE(HasKey("ManualTracksTimeFormat=hh:nn am/pm"));

    // Draw arms the track; the map window's finish releases the button; Clear clears.
    QTest::mouseClick(w.sBitBtn2, Qt::LeftButton);
    EXPECT_EQ(render::ManualStormTrackState.load(), 0);
    // The collapse button.
    EXPECT_EQ(w.BarSpeedButton->text().toStdString(), "<\n<\n<\n<");
    QTest::mouseClick(w.BarSpeedButton, Qt::LeftButton);
    EXPECT_EQ(w.BarSpeedButton->text().toStdString(), ">\n>\n>\n>");
    EXPECT_FALSE(w.sPageControl1->isVisible());
    QTest::mouseClick(w.BarSpeedButton, Qt::LeftButton);
    EXPECT_EQ(w.BarSpeedButton->text().toStdString(), "<\n<\n<\n<");
    EXPECT_TRUE(w.sPageControl1->isVisible());
    testsupport::GrabWidget(w, "manual_tracking");
}
