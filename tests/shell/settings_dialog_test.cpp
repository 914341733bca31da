// "VIZ4 Configuration" driven with Qt Test in a temporary data folder: the tabs (grabbed for a look),
// a table of controls that Apply writes into both files and FormShow shows again, the clamped range
// ends, the write-through handlers and their guards, the Level II refusal, the restores, the light
// pick, the viewpoint export and import and the cache size.
#include "shell/settings_dialog.h"

#include "chrome_fixture.h"
#include "support/event_loop.h"
#include "core/cache_prune.h"
#include "core/settings_test_support.h"
#include "render/render_timeline.h"
#include "shell/map_interaction.h"
#include "shell/map_viewpoints.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>

#include <map>
#include <variant>

namespace {

using chrometest::ChromeTest;
namespace fs = std::filesystem;
using TValue = std::variant<bool, int, double, QString>;

// Sets a control as the user would leave it.
void SetControl(QWidget *w, const TValue &v) {
    // The casts run from the widest base class down: QAbstractButton takes in check boxes, radio
    // buttons and push buttons. The value must hold the alternative its branch asks for, since
    // std::get throws on another one: a double spin box needs 12.0, not 12, and a combo box takes
    // an index, not its text.
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        b->setChecked(std::get<bool>(v));
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        g->setChecked(std::get<bool>(v));
    else if (auto *s = qobject_cast<QSpinBox *>(w))
        s->setValue(std::get<int>(v));
    else if (auto *d = qobject_cast<QDoubleSpinBox *>(w))
        d->setValue(std::get<double>(v));
    else if (auto *sl = qobject_cast<QSlider *>(w))
        sl->setValue(std::get<int>(v));
    else if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(std::get<QString>(v));
    else if (auto *c = qobject_cast<QComboBox *>(w))
        c->setCurrentIndex(std::get<int>(v));
    else
        ADD_FAILURE() << "no way to set " << w->objectName().toStdString();
}

// Mirrors SetControl branch by branch, so a control gives back the same variant alternative that
// sets it. That matters to the comparisons in the tests, because two variants are equal when both
// the alternative and the value agree.
TValue ControlValue(QWidget *w) {
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->isChecked();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->isChecked();
    if (auto *s = qobject_cast<QSpinBox *>(w))
        return s->value();
    if (auto *d = qobject_cast<QDoubleSpinBox *>(w))
        return d->value();
    if (auto *sl = qobject_cast<QSlider *>(w))
        return sl->value();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentIndex();
    // ShownValues passes in labels, frames and other named widgets too, so a widget without a
    // value counts as false here instead of failing the test.
    return false;
}

// Gives each test an open dialog over the temporary data folder of ChromeTest. The dialog's hooks
// are replaced by counters, so a test can tell how often a relayout, rebuild or reload was asked
// for without the real work running.
class SettingsDialogTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        // The hooks are emptied before three of them are set, so nothing installed by an earlier
        // test is called from this dialog.
        shell::SettingsDialogHooks = {};
        shell::SettingsDialogHooks.RequestCityLabelRelayout = [this] { ++relayouts_; };
        shell::SettingsDialogHooks.RebuildAtmosphere = [this] { ++atmosphereRebuilds_; };
        shell::SettingsDialogHooks.ReloadOverlayImages = [this] { ++overlayReloads_; };
        savedCamera_ = CurrentCameraPoint;
        // The camera is a global. A known height of 120 lets the tests that compare it with a
        // threshold start from the same state, and TearDown puts the saved point back.
        CurrentCameraPoint = TCameraFloatPoint{};
        CurrentCameraPoint.ZPos = 120;
        // Opening comes last, so the dialog is built with the counting hooks and the known camera
        // already in place.
        Open();
    }
    void TearDown() override {
        // The dialog goes before its hooks and before the base fixture's state. The hooks capture
        // this fixture, so they have to be emptied before it is destroyed.
        dialog_.reset();
        shell::SettingsDialogHooks = {};
        PickingLightPoint = false;
        Viewpoints.clear();
        CurrentCameraPoint = savedCamera_;
        ChromeTest::TearDown();
    }
    void Open() {
        // A second call in the same test builds the new dialog first and then destroys the old
        // one, because the assignment happens after construction. Pointers to controls of the
        // earlier dialog are dangling from then on.
        dialog_ = std::make_unique<TFrmSettings>();
        // With this attribute show() still delivers the show event and makes the dialog count as
        // visible, but no window appears on the display.
        dialog_->setAttribute(Qt::WA_DontShowOnScreen);
        dialog_->show();
    }
    QWidget *W(const char *name) const {
        // A missing name is recorded as a failure that does not stop the test, and null is
        // returned. As() passes that null on, and it also gives null when T is not the control's
        // class or a base of it.
        auto *w = dialog_->findChild<QWidget *>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    template <class T> T *As(const char *name) const { return qobject_cast<T *>(W(name)); }
    // A key as the file on disk holds it.
    std::string FileKey(const char *file, const char *section, const char *key) const {
        // The file is parsed again at each call, so the answer is what has reached the disk and
        // not what is in memory. The fallback text keeps an absent key apart from a key with an
        // empty value.
        return TMemIniFile((root_ / "VIZ4" / file).string()).ReadString(section, key, "<missing>");
    }
    std::string ConfigKey(const char *section, const char *key) const {
        return FileKey("VIZ4ConfigurationSettings.ini", section, key);
    }
    std::string SettingsKey(const char *section, const char *key) const {
        return FileKey("VIZ4Settings.ini", section, key);
    }

    // Owns the dialog under test. The menu test releases it to FrmSettings and deletes it there,
    // which leaves the reset in TearDown with nothing to do.
    std::unique_ptr<TFrmSettings> dialog_;
    TCameraFloatPoint savedCamera_;
    // Raised by the hooks set in SetUp. The fixture is made anew for each test, so they start at
    // zero, but they also count calls made while the dialog opens.
    int relayouts_ = 0, atmosphereRebuilds_ = 0, overlayReloads_ = 0;
};

// The Graphics tab's short lists show their values in both colour schemes: the field left of the
// drop-down arrow is wide enough for the chosen value ("1".."3", "0" or "1").
TEST_F(SettingsDialogTest, GraphicsListsShowTheirValuesInBothSchemes) {
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "dark");
        Configuration.classicUIStyle = classic;
        map_->ApplyContrastSetting();
        // The dialog is built again after the scheme has changed, so the lists are laid out under
        // the scheme being measured.
        Open();
        // Graphics is the last tab. It is made current and events are run so that its page has its
        // real layout before widths are measured.
        dialog_->Tabs->setCurrentIndex(dialog_->Tabs->count() - 1);
        testsupport::RunEvents(20);
        for (const char *name : {"Backbuffers", "MaxFrameLatency", "SyncInterval"}) {
            auto *combo = dialog_->findChild<QComboBox *>(name);
            ASSERT_TRUE(combo) << name;
            EXPECT_GE(combo->count(), 2) << name;
            // The style is asked for the edit field's rectangle with the same kind of option the
            // combo box paints with. initFrom fills in the size, state and font, but not the text,
            // which is set separately.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.currentText = combo->currentText();
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            const int textWidth = combo->fontMetrics().horizontalAdvance(combo->currentText());
            // The field has to hold the text and 8 pixels more: a digit 7 pixels wide needs a
            // field of at least 15.
            EXPECT_GE(field.width(), textWidth + 8) << name << " shows \"" << combo->currentText().toStdString()
                                                    << "\" in a field " << field.width() << " px wide";
        }
    }
    // The scheme lives in the global configuration, so the dark one is set and applied again
    // before the test ends.
    Configuration.classicUIStyle = false;
    map_->ApplyContrastSetting();
}

TEST_F(SettingsDialogTest, FourteenTabsOpenOnGeneralAndTheGraphicsWarningTellsTheDXGIAnswer) {
    EXPECT_EQ(dialog_->windowTitle(), "VIZ4 Configuration");
    const QStringList titles = {"General",        "Logo/Timestamps",    "GIS System",    "Video",   "Data/Downloading",
                                "Loop Speed",     "City Labels",        "Miscellaneous", "Camera",  "Views/Overlay",
                                "Globe Lighting", "Background/Terrain", "Model Data",    "Graphics"};
    // This one stops the test when it fails, because the loop below uses the same index for the
    // titles and the tabs.
    ASSERT_EQ(dialog_->Tabs->count(), titles.size());
    EXPECT_EQ(dialog_->Tabs->currentIndex(), 0);
    ASSERT_TRUE(testsupport::UseDejaVuSans());
    for (int i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(dialog_->Tabs->tabText(i), titles[i]);
        dialog_->Tabs->setCurrentIndex(i);
        QString name = titles[i].toLower();
        // Slashes and spaces become underscores so that the title can serve as a file name:
        // "Logo/Timestamps" is grabbed as settings_dialog_logo_timestamps, where the slash would
        // otherwise name a folder.
        name.replace('/', '_').replace(' ', '_');
        const QImage grab = testsupport::GrabWidget(*dialog_, "settings_dialog_" + name.toStdString());
        EXPECT_GT(grab.width(), 300);
    }
    // No device in the tests: the later swap-chain interface is not there.
    EXPECT_TRUE(dialog_->GraphicsWarning->text().endsWith(" DXGI 1.3 supported: No."));
}

// One control, the value a user leaves in it, and the exact text expected under section and key in
// the file. The text is written out by hand, so a wrong scale or offset in the dialog cannot
// cancel itself out.
struct TRow {
    const char *control;
    TValue value;
    bool settingsFile; // else the configuration file
    const char *section, *key, *text;
};

TEST_F(SettingsDialogTest, ApplyWritesEachControlIntoItsFileAndFormShowShowsItAgain) {
    // Many controls do not show the stored number itself. Percent controls are stored divided by
    // 100 (150 becomes 1.5, -150 becomes -1.5). MaxFrameLatency stores its index plus one (2
    // becomes 3), while dualmIdx and mrmsFrames store one less than they show (3 becomes 2, 12
    // becomes 11). A height of 2000 is limited to 1080, and checking videoMPEGPart10 stores 0.
    const TRow rows[] = {
        {"noLegend", true, false, "General", "DisableLegends", "1"},
        {"vfRoundFmt", QString("0.00000000"), false, "VectorField", "RoundingFormat", "0.000000"},
        {"logoCorner2", true, false, "Logo", "Corner", "2"},
        {"logoOffsetX", 1234, false, "Logo", "OffsetX", "1234"},
        {"labelIncTimestamp1", true, false, "TimestampLabel", "DisplayMode", "1"},
        {"labelTimeFmt", QString("yyyy-mm-dd hh:nn"), false, "TimestampLabel", "TimeFormatString", "yyyy-mm-dd hh:nn"},
        {"videoCompression", 17, false, "Video", "CaptureCompression", "17"},
        {"videoMPEGPart10", true, false, "Video", "EncodingMPEG4Part10", "0"}, // "Legacy encoding"
        {"videoCaptureArea2", true, false, "Video", "CaptureGDIWindowHandle", "0"},
        {"citylabelSpacing", 120, false, "CityLabels", "Spacing", "120"},
        {"citylabelFadeTime", 1500, false, "CityLabels", "FadeTime", "1500"},
        // The population filter has a box of its own: the pop-in box stores only its own key.
        {"citylabelFilter", true, false, "CityLabels", "PopulationFilter", "1"},
        {"citylabelPopIn", false, false, "CityLabels", "FadePopIn", "0"},
        {"generalSphereMeshSpacing", 7.5, false, "General", "RasterObjectSphereMeshSpacing", "7.5"},
        {"telestrateWidth", 42, false, "Telestration", "PenWidth", "42"},
        {"generalCameraPanSensitivity", 150, false, "General", "CameraPanDragSensitivity", "1.5"},
        {"clickZoom2", true, false, "General", "ClickZoomMode", "2"},
        {"cameraSmoothingAmount", 4000, false, "CameraSmoothing", "Amount", "4000"},
        {"generalCameraFlyDuration", 2050, false, "General", "CameraFlyDurationMilliseconds", "2050"},
        {"generalCameraFlyJerk", 50, false, "General", "CameraFlyJerkAmount", "0.5"},
        {"overlayPtX", -300, false, "Overlay", "PointX", "-300"},
        {"bgDiffuseExp", 12.0, false, "Background", "LightingDiffuseExponent", "12"},
        {"bgWELDBrightness", -150, false, "Background", "WELDLightingBrightness", "-1.5"},
        {"bgLightCenter1", true, false, "Background", "LightCenter", "1"},
        {"bgTileDensity", 400, false, "Background", "TileDensity", "400"},
        {"bgLocalMode", 2, false, "Background", "LocalZoomMode", "2"},
        {"dualmIdx", 3, false, "Video", "DualMonitorOutputIdx", "2"},
        {"generalActiveFPS", 90, false, "General", "MaxFPSActive", "90"},
        {"MaxFrameLatency", 2, false, "Graphics", "SwapchainMaxFrameLatency", "3"},
        {"videoDefaultSizeY", QString("2000"), false, "Video", "DefaultOutputSizeY", "1080"},
        {"mrmsFrames", 12, true, "MRMS", "FrameCount", "11"},
        {"nexradLevel3MaxFrameCount", 99, true, "NEXRAD", "Level3MaxFrameCount", "99"},
        {"nexradLevel2VolumeCountMemory", 20, true, "NEXRAD", "Level2VolumeCount", "20"},
        {"nexradL2DataSource2", true, true, "NEXRAD", "DataSource", "2"},
        {"modelDataSource0", true, true, "ModelData", "DataSource", "0"},
        {"generalProbeModeCrosshair", false, true, "General", "ProbeModeCrosshair", "0"},
    };
    // All rows are set before the single press of Apply, so a control whose handler changes
    // another row's control would show up as a wrong text below.
    for (const TRow &r : rows)
        SetControl(W(r.control), r.value);
    As<QPushButton>("Apply")->click();
    for (const TRow &r : rows) {
        const std::string text = r.settingsFile ? SettingsKey(r.section, r.key) : ConfigKey(r.section, r.key);
        EXPECT_EQ(text, r.text) << r.control << " -> " << r.section << "/" << r.key;
    }

    // A new dialog over what the files now hold shows the same control values.
    dialog_.reset();
    // The configuration record is filled again from the file, so the new dialog shows what was
    // stored and not what was left in memory. Settings is not read again here.
    ReadConfigurationSettingsINI(DataFolder);
    Open();
    for (const TRow &r : rows) {
        // Two rows come back changed. The height was limited to 1080 when applied, and the format
        // box holds at most 8 characters, so the ten of "0.00000000" were cut to "0.000000" as
        // soon as they were set.
        TValue expected = r.value;
        if (std::string(r.control) == "videoDefaultSizeY")
            expected = QString("1080");
        if (std::string(r.control) == "vfRoundFmt")
            expected = QString("0.000000");
        EXPECT_EQ(ControlValue(W(r.control)), expected) << r.control;
    }
}

TEST_F(SettingsDialogTest, RangeEndsClampWhatIsTyped) {
    // Each case is a control, a value outside its range and the end it must stop at. Qt's setValue
    // limits the value to the control's minimum and maximum, so 99 downloads become 12 and a
    // volume count of 1 becomes 3, with no Apply involved.
    const std::tuple<const char *, int, int> cases[] = {{"nexradLevel2MaxVolumeDownloadCount", 99, 12},
                                                        {"nexradLevel2VolumeCountMemory", 1, 3},
                                                        {"mrmsFrames", 50, 20},
                                                        {"citylabelFadeTime", 0, 1},
                                                        {"telestrateWidth", 500, 200},
                                                        {"NWSAdvisoriesResolution", -500, -100},
                                                        {"generalLoopSpeedMaxLoopTime", 2000000, 1000000},
                                                        {"logoOffsetY", -5, 0},
                                                        {"bgTileDensity", 999, 580},
                                                        {"bgNAIPSaturation", -999, -100},
                                                        {"cameraSmoothingAmount", 10, 200},
                                                        {"dualmIdx", 60, 50}};
    for (const auto &[name, typed, kept] : cases) {
        SetControl(W(name), typed);
        EXPECT_EQ(std::get<int>(ControlValue(W(name))), kept) << name;
    }
    As<QDoubleSpinBox>("bgLightPointX")->setValue(1.7);
    EXPECT_DOUBLE_EQ(As<QDoubleSpinBox>("bgLightPointX")->value(), 1.0);
    EXPECT_EQ(As<QLineEdit>("vfRoundFmt")->maxLength(), 8);
    EXPECT_EQ(As<QLineEdit>("labelTimeFmt")->maxLength(), 40);
    EXPECT_EQ(As<QLineEdit>("overlayPath")->maxLength(), 255);
}

TEST_F(SettingsDialogTest, CancelAfterALightingMoveKeepsTheLightInMemoryButNotInTheFile) {
    const std::string before = ConfigKey("Background", "LightingBrightness");
    // Switched off first so that the expectation below proves something: moving the brightness
    // slider has to switch it on again. The slider counts in hundredths, so 120 gives a brightness
    // of 1.2.
    Configuration.bgAutoScaleSpecular = false;
    As<QSlider>("bgBrightness")->setValue(120);
    EXPECT_FLOAT_EQ(Configuration.bgBrightness, 1.2f);
    EXPECT_TRUE(Configuration.bgAutoScaleSpecular);
    As<QPushButton>("Cancel")->click();
    EXPECT_FALSE(dialog_->isVisible());
    // Cancel closes the dialog without undoing the live change in memory. The file still holds the
    // text read at the start, because the slider's handler does not store it.
    EXPECT_FLOAT_EQ(Configuration.bgBrightness, 1.2f);
    EXPECT_EQ(ConfigKey("Background", "LightingBrightness"), before);
}

TEST_F(SettingsDialogTest, TheMainWindowsLightPickShowsItsPointWithoutStoringFromTheDialog) {
    // A value different from the picked 0.3 is put in the record, so it would be noticed if
    // filling the spin box ran its storing handler.
    Configuration.bgLightPointX = 0.5f;
    dialog_->ShowLightPoint(0.3f, 0.6f);
    EXPECT_DOUBLE_EQ(As<QDoubleSpinBox>("bgLightPointX")->value(), 0.3);
    EXPECT_FLOAT_EQ(Configuration.bgLightPointX, 0.5f); // the main window stores it itself
    EXPECT_EQ(dialog_->HDRGlobeLightingTag, 0);
}

TEST_F(SettingsDialogTest, LoopSpeedsWriteThroughOnlyWhenTheUserChangesThem) {
    Settings.generalLoopSpeedFrameTime = 777; // in memory only
    const std::string before = SettingsKey("General", "LoopSpeedGeneralFrameTime");
    // The loop gets values other than zero, so a restart is visible as StartTick going from 1 back
    // to 0.
    MainTimelineLoop.Write(TTimelineLoopValues{1, 2, 3, 4, 5, 6, 7, 8});
    // Filling the controls moves the spin box to 777, which emits the same change signal as a
    // user's edit. The handler has to tell the two apart: the file keeps its old text and the
    // running loop is not restarted.
    dialog_->FormShow();
    EXPECT_EQ(As<QSpinBox>("generalLoopSpeedFrameTime")->value(), 777);
    EXPECT_EQ(SettingsKey("General", "LoopSpeedGeneralFrameTime"), before);
    EXPECT_EQ(MainTimelineLoop.Read().StartTick, 1u);

    As<QSpinBox>("generalLoopSpeedFrameTime")->setValue(900);
    EXPECT_EQ(SettingsKey("General", "LoopSpeedGeneralFrameTime"), "900");
    // One edit writes the other loop speeds as well. Had the handler written just its own key,
    // this could read "<missing>" instead of the MRMS time held in memory.
    EXPECT_EQ(SettingsKey("MRMS", "FrameTime"), std::to_string(Settings.mrmsFrameTime.load()));
    EXPECT_EQ(MainTimelineLoop.Read().StartTick, 0u); // the loop starts again
    MainTimelineLoop.Write(TTimelineLoopValues{});
}

TEST_F(SettingsDialogTest, Level2CountsAreRestoredWithTheMessageWhileTheRadarIsOn) {
    const int stored = Settings.nexradLevel2MaxVolumeDownloadCount;
    ProductsStatus.nexradOn = true;
    // The new value is chosen to differ from the stored one (6 if 5 is stored, otherwise 5),
    // because setting a spin box to the value it already has emits no change and the handler would
    // not run.
    As<QSpinBox>("nexradLevel2MaxVolumeDownloadCount")->setValue(stored == 5 ? 6 : 5);
    EXPECT_EQ(As<QSpinBox>("nexradLevel2MaxVolumeDownloadCount")->value(), stored);
    // Exactly one message: putting the stored value back is itself a change of the spin box, and
    // it must not bring up the message a second time.
    ASSERT_EQ(informed_.size(), 1u);
    EXPECT_EQ(informed_[0], "NEXRAD Level 2 system must be deactivated to change these settings");

    ProductsStatus.nexradOn = false;
    As<QSpinBox>("nexradLevel2MaxVolumeDownloadCount")->setValue(stored == 5 ? 6 : 5);
    EXPECT_EQ(As<QSpinBox>("nexradLevel2MaxVolumeDownloadCount")->value(), stored == 5 ? 6 : 5);
    EXPECT_EQ(informed_.size(), 1u);
}

TEST_F(SettingsDialogTest, ABlankCustomServerFallsBackToSourceOne) {
    // Source 4 goes with the custom address. An address of nothing but spaces counts as blank, so
    // Apply stores source 1 in its place, both in memory and in the file.
    SetControl(W("nexradL2DataSource4"), true);
    SetControl(W("nexradL2CustomDataSource"), QString("   "));
    dialog_->ApplyClick();
    EXPECT_EQ(Settings.nexradL2DataSource, 1);
    EXPECT_EQ(SettingsKey("NEXRAD", "DataSource"), "1");
}

TEST_F(SettingsDialogTest, AWindowSizeThatIsNoWholeNumberShowsRedAndKeepsTheStoredSize) {
    const int before = Configuration.videoDefaultSize.X;
    SetControl(W("videoDefaultSizeX"), QString("12a"));
    EXPECT_TRUE(As<QLineEdit>("videoDefaultSizeX")->styleSheet().contains("red"));
    dialog_->ApplyClick();
    EXPECT_EQ(Configuration.videoDefaultSize.X, before);
    // Blue means that the text is a whole number, not that it is within the limits. The limit is
    // applied when the size is stored, so 4000 becomes a width of 1920.
    SetControl(W("videoDefaultSizeX"), QString("4000"));
    EXPECT_TRUE(As<QLineEdit>("videoDefaultSizeX")->styleSheet().contains("blue"));
    dialog_->ApplyClick();
    EXPECT_EQ(Configuration.videoDefaultSize.X, 1920);
    EXPECT_EQ(relayouts_, 2); // each Apply after an edit of the size relayouts the city labels once
}

TEST_F(SettingsDialogTest, RestoringLayerDefaultsLeavesOnlyTheNineKeysApplyWritesAtTheirDefaults) {
    // Two settings outside the nine that Apply writes are moved off their defaults. Their keys
    // must be gone from the file after the restore, and their values back at the defaults in
    // memory.
    core::SetSetting(Settings.nrAlpha, 12);
    core::SetSetting(Settings.generalLoopSpeedFrameTime, 999);
    // The question is first answered with no, which must leave the 999 alone, and then with yes.
    // Both questions are recorded, hence the count of two below.
    answerYes_ = false;
    As<QPushButton>("RestoreLayerDefaults")->click();
    EXPECT_EQ(Settings.generalLoopSpeedFrameTime, 999);
    answerYes_ = true;
    As<QPushButton>("RestoreLayerDefaults")->click();
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[1], "Are you sure? This will reset to default layer/map settings.");

    const TMemIniFile file((root_ / "VIZ4" / "VIZ4Settings.ini").string());
    std::vector<std::string> written;
    for (const std::string &section : file.ReadSections())
        for (const std::string &key : file.ReadSection(section))
            written.push_back(section + "/" + key);
    // Sorted because the order of sections and keys in the file does not matter here, while one
    // key too many or too few does.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"General/DisableAnimatedColorPalettes", "General/ProbeModeCrosshair",
                                                 "MRMS/FrameCount", "ModelData/DataSource", "NEXRAD/CustomDataSource",
                                                 "NEXRAD/DataSource", "NEXRAD/Level2MaxVolumeDownloadCount",
                                                 "NEXRAD/Level2VolumeCount", "NEXRAD/Level3MaxFrameCount"}));
    // Every setting holds its default, and so does every written key.
    auto fresh = std::make_unique<TZRK4Settings>();
    // The defaults are read into a separate record, so the global Settings being tested is
    // compared with them and not altered by them.
    core::ReadSettingsFrom(TMemIniFile(""), *fresh);
    for (const core::TSettingsKey &key : core::SettingsKeys())
        EXPECT_EQ(core::IniKeyText(key, Settings), core::IniKeyText(key, *fresh)) << key.section << "/" << key.key;
    for (const std::string &k : written) {
        const auto slash = k.find('/');
        const std::string section = k.substr(0, slash), name = k.substr(slash + 1);
        for (const core::TSettingsKey &key : core::SettingsKeys())
            if (section == key.section && name == key.key) {
                // The written key was split at its slash, so "MRMS/FrameCount" is looked up as
                // section MRMS and key FrameCount. Its text on disk is compared with the text the
                // default record gives for the same key.
                EXPECT_EQ(file.ReadString(section, name, "?"), core::IniKeyText(key, *fresh)) << k;
            }
    }
    // The test does not call FormShow after the restore, so the control shows the default only if
    // the restore refreshes the dialog itself.
    EXPECT_EQ(As<QSpinBox>("generalLoopSpeedFrameTime")->value(), fresh->generalLoopSpeedFrameTime.load());
}

// Every named control of the dialog with the value it shows.
std::map<QString, TValue> ShownValues(const QWidget &dialog) {
    // Controls are keyed by object name and searched at every depth, including the parts Qt makes
    // inside its own widgets. Where several share a name, the last one found is kept, so a clash
    // does not change the number of entries from one call to the next.
    std::map<QString, TValue> shown;
    for (QWidget *w : dialog.findChildren<QWidget *>())
        if (!w->objectName().isEmpty())
            shown[w->objectName()] = ControlValue(w);
    return shown;
}

TEST_F(SettingsDialogTest, RestoringTheConfigurationAsksThenGivesEveryFieldItsDefault) {
    // Every keyed field away from its default, and the members of the default view that no key
    // holds (set by "Set current view as default") away from zero.
    TMemIniFile others("");
    for (const core::TConfigurationKey &key : core::ConfigurationKeys())
        others.WriteString(key.section, key.key, settingstest::otherValue(key));
    // Read through the same key table the program uses, so each field gets a value that its own
    // key can express, and a key added to the table later is covered without changing this test.
    for (const core::TConfigurationKey &key : core::ConfigurationKeys())
        core::ReadIniKey(others, key, Configuration);
    TSharedCameraPoint &view = Configuration.defaultCameraPt;
    view.Z = 80.0f;
    view.XRot = 3.0f;
    view.YRot = -4.0f;
    view.Swivel = 46000.0f;
    view.LookAtYZ = 0.25f;
    view.LookAtX = -0.5f;
    // The changed values go to the file and, by FormShow, into the controls. Without this the
    // checks of the file and of the dialog further down could pass although the restore had
    // touched neither.
    WriteConfigurationSettingsINI();
    dialog_->FormShow();

    answerYes_ = false;
    As<QPushButton>("RestoreConfigurationDefaults")->click();
    // Swivel has no key of its own, so its surviving value shows that a refusal leaves the whole
    // record alone, not just the fields with keys.
    EXPECT_FLOAT_EQ(Configuration.defaultCameraPt.Swivel, 46000.0f);
    answerYes_ = true;
    As<QPushButton>("RestoreConfigurationDefaults")->click();
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[1], "Are you sure? This will reset to default configuration settings.");

    auto fresh = std::make_unique<TZRK4ConfigurationSettings>();
    core::ReadConfigurationFrom(TMemIniFile(""), *fresh);
    // Each keyed field holds its default; the file holds every key the whole writer writes, at its
    // default, and none of the keys that their own controls write. The data hosts keep the
    // addresses the user gave them.
    for (const core::TConfigurationKey &key : core::ConfigurationKeys()) {
        const std::string name = std::string(key.section) + "/" + key.key;
        if (std::string_view(key.section) == "ServiceHosts") {
            EXPECT_EQ(core::IniKeyText(key, Configuration), settingstest::otherValue(key)) << name;
            EXPECT_EQ(ConfigKey(key.section, key.key), settingstest::otherValue(key)) << name;
            fresh->serviceHosts = Configuration.serviceHosts; // for the dialog's comparison below
            continue;
        }
        EXPECT_EQ(core::IniKeyText(key, Configuration), core::IniKeyText(key, *fresh)) << name;
        EXPECT_EQ(ConfigKey(key.section, key.key),
                  key.writer == core::TIniWriter::Whole ? core::IniKeyText(key, *fresh) : "<missing>")
            << name;
    }
    // Both default views are copied into the plain camera type, whose members can be reached
    // through the member pointers in the table below.
    const TCameraFloatPoint restored = Configuration.defaultCameraPt, defaulted = fresh->defaultCameraPt;
    const std::pair<const char *, float TCameraFloatPoint::*> members[] = {{"X", &TCameraFloatPoint::X},
                                                                           {"Y", &TCameraFloatPoint::Y},
                                                                           {"Z", &TCameraFloatPoint::Z},
                                                                           {"XRot", &TCameraFloatPoint::XRot},
                                                                           {"YRot", &TCameraFloatPoint::YRot},
                                                                           {"Tilt", &TCameraFloatPoint::Tilt},
                                                                           {"Swivel", &TCameraFloatPoint::Swivel},
                                                                           {"LookAtYZ", &TCameraFloatPoint::LookAtYZ},
                                                                           {"LookAtX", &TCameraFloatPoint::LookAtX}};
    for (const auto &[name, member] : members)
        EXPECT_EQ(restored.*member, defaulted.*member) << name;
    // The table's pointers fit float members, so ZPos is compared on its own.
    EXPECT_EQ(restored.ZPos, defaulted.ZPos);

    // The dialog shows what it shows for a freshly defaulted record.
    const auto afterRestore = ShownValues(*dialog_);
    Configuration = *fresh;
    dialog_->FormShow();
    const auto forFresh = ShownValues(*dialog_);
    ASSERT_EQ(afterRestore.size(), forFresh.size());
    for (const auto &[name, value] : forFresh)
        EXPECT_TRUE(afterRestore.at(name) == value) << name.toStdString();
}

TEST_F(SettingsDialogTest, DefaultHiResTilesIsTheOffSideOfTheCustomBackground) {
    auto *defaultTiles = As<QRadioButton>("bgDefaultTiles");
    auto *custom = As<QGroupBox>("bgCustom");
    EXPECT_EQ(defaultTiles->text(), "Default hi-res tiles:");
    for (const bool stored : {true, false}) {
        Configuration.bgCustom = stored;
        dialog_->FormShow();
        EXPECT_EQ(custom->isChecked(), stored);
        EXPECT_EQ(defaultTiles->isChecked(), !stored);
    }
    // Custom on, then the default tiles chosen: Apply stores the custom background off.
    custom->setChecked(true);
    // The radio button and the checkable group act as one choice, though they are different kinds
    // of control. Checking the group must clear the button, and clicking the button must clear the
    // group.
    EXPECT_FALSE(defaultTiles->isChecked());
    defaultTiles->click();
    EXPECT_TRUE(defaultTiles->isChecked());
    EXPECT_FALSE(custom->isChecked());
    // The loop above left the record at false. It is set to true again so that the last
    // expectation holds only if Apply really stores the state of the controls.
    Configuration.bgCustom = true;
    dialog_->ApplyClick();
    EXPECT_FALSE(Configuration.bgCustom);
}

TEST_F(SettingsDialogTest, ChooseOnMapIsRefusedAtOrAboveTheCenterLockThreshold) {
    Configuration.bgLightCenterZoomForce = true;
    Configuration.bgLightCenterZoomForceLevel = 120.0f;
    // Equal to the threshold already counts as met: 120 against 120 is refused, 119 further down
    // is accepted. A click on a checkable button checks it before the handler runs, so a refusal
    // also has to raise it again.
    CurrentCameraPoint.ZPos = 120.0; // at the threshold
    dialog_->ChooseOnMapButton->click();
    EXPECT_FALSE(PickingLightPoint);
    EXPECT_FALSE(dialog_->ChooseOnMapButton->isChecked());
    ASSERT_EQ(informed_.size(), 1u);
    EXPECT_EQ(informed_[0], "Mouse-based light placement on map not currently possible since the center lock is "
                            "activated and the zoom threshold met. Either deactivate the center lock or zoom in to "
                            "manually position non-centered light.");
    CurrentCameraPoint.ZPos = 119.0;
    dialog_->ChooseOnMapButton->click();
    EXPECT_TRUE(PickingLightPoint);
    EXPECT_TRUE(dialog_->ChooseOnMapButton->isChecked());
    // The main window ends the pick and raises the button.
    shell::InstallSettingsDialogHooks();
    // The installed hook finds the dialog through this global. The pointer is borrowed, as dialog_
    // still owns the dialog, so it is cleared again before the fixture destroys it.
    FrmSettings = dialog_.get();
    shell::MapInteractionHooks.RaiseLightPickButton();
    EXPECT_FALSE(dialog_->ChooseOnMapButton->isChecked());
    FrmSettings = nullptr;
    // These hooks belong to the map, and this fixture's TearDown resets just the dialog's own, so
    // the two are cleared by hand to keep them from reaching later tests.
    shell::MapInteractionHooks.RaiseLightPickButton = nullptr;
    shell::MapInteractionHooks.ShowLightPoint = nullptr;
}

TEST_F(SettingsDialogTest, RestoringLightingDefaultsWritesThemAndShowsThem) {
    // Each of these is moved off its default first, so the restore has something to change. No
    // question is answered here, unlike with the other two restores.
    Configuration.bgHDRGlobeLighting = false;
    Configuration.bgLightCenter = true;
    Configuration.bgNAIPSaturation = 0.1f;
    Configuration.bgHDRDivisor = 30.0f;
    As<QPushButton>("RestoreLightingDefaults")->click();
    EXPECT_TRUE(Configuration.bgHDRGlobeLighting);
    EXPECT_FALSE(Configuration.bgLightCenter);
    EXPECT_FLOAT_EQ(Configuration.bgNAIPSaturation, 2.0f);
    EXPECT_FLOAT_EQ(Configuration.bgHDRDivisor, 11.0f);
    EXPECT_FLOAT_EQ(Configuration.bgLightCenterZoomForceLevel, 163.59f);
    EXPECT_EQ(ConfigKey("Background", "NAIPLightingSaturation"), "2");
    // The slider shows hundredths, so the default saturation of 2.0 stands at 200 while the file
    // holds "2".
    EXPECT_EQ(As<QSlider>("bgNAIPSaturation")->value(), 200);
    EXPECT_TRUE(As<QCheckBox>("bgHDRGlobeLighting")->isChecked());
}

TEST_F(SettingsDialogTest, TheLiveHandlersWriteTheirSettingsKeysAtOnce) {
    SetControl(W("atmosphereHeight"), 250);
    EXPECT_FLOAT_EQ(Settings.atmosphereHeight, 250.0f);
    EXPECT_EQ(atmosphereRebuilds_, 1);
    // This label is a button: clicking it puts the inner limiting value to 40.
    As<QPushButton>("atmosphereInnerLimitingLabel")->click();
    EXPECT_EQ(Settings.atmosphereInnerLimiting, 40);
    EXPECT_EQ(SettingsKey("Atmosphere", "Height"), "250");
    // The opposite of the current state is set, so the handler runs whatever the default is.
    SetControl(W("atmosphereOn"), !Settings.atmosphereOn);
    EXPECT_EQ(SettingsKey("Atmosphere", "Enabled"), Settings.atmosphereOn ? "1" : "0");
    SetControl(W("NWSAdvisoriesResolution"), 55);
    EXPECT_EQ(SettingsKey("NWSAdvisories", "ResolutionAdjust"), "55");
    SetControl(W("modelLoopEndDelay"), 4321);
    EXPECT_EQ(SettingsKey("ModelData", "LoopEndDelayTime"), "4321");
    // Cleared just before the click, so the flag can only have been raised by the legend check
    // box.
    LegendRebuildRequested = false;
    As<QCheckBox>("modelFillLegend")->click();
    EXPECT_EQ(SettingsKey("ModelData", "ColorFillLegend"), Settings.modelFillLegend ? "1" : "0");
    EXPECT_TRUE(LegendRebuildRequested);
    LegendRebuildRequested = false;
    // The pop-in box relayouts at once; Apply then has nothing more to relayout.
    SetControl(W("citylabelPopIn"), !Configuration.citylabelPopIn);
    EXPECT_EQ(relayouts_, 1);
    dialog_->ApplyClick();
    // Apply relayouts the labels when something it stores calls for it, as after an edit of the
    // window size. The pop-in box has already stored its key and asked for the relayout, so the
    // count stays at 1. The overlay images are loaded again by this one Apply.
    EXPECT_EQ(relayouts_, 1);
    EXPECT_EQ(overlayReloads_, 1);
}

TEST_F(SettingsDialogTest, SetCurrentViewAsDefaultStoresTheCameraAndItsPoint) {
    CurrentCameraPoint.XRot = 30.0f;
    CurrentCameraPoint.YRot = -95.0f;
    CurrentCameraPoint.ZPos = 140.0;
    CurrentCameraPoint.Tilt = 12.0f;
    As<QPushButton>("SetCurrentViewAsDefault")->click();
    glm::vec2 lonLat{};
    // The stored view holds a map point as well as the camera's angles. The expected point is
    // worked out with the program's own conversion from the two rotations set above.
    CameraRotToLonLat(lonLat, 30.0f, -95.0f);
    const TCameraFloatPoint d = Configuration.defaultCameraPt;
    EXPECT_FLOAT_EQ(d.X, lonLat.x);
    EXPECT_FLOAT_EQ(d.Y, lonLat.y);
    EXPECT_DOUBLE_EQ(d.ZPos, 140.0);
    EXPECT_FLOAT_EQ(d.Tilt, 12.0f);
    EXPECT_NE(ConfigurationFile().find("140"), std::string::npos);
}

TEST_F(SettingsDialogTest, ViewpointsExportAndImportThroughTheirFiles) {
    Viewpoints.resize(2);
    Viewpoints[0].SetName("Plains");
    Viewpoints[0].X = -97.5f;
    Viewpoints[1].SetName("Coast");
    const std::string exported = (root_ / "mine.dat").string();
    // The save hook hands back the name without the suffix, and the export adds ".v3" to it. The
    // open hook returns the full name, because that is the file a user would pick.
    shell::SettingsDialogHooks.SaveFileName = [&](const QString &title, const QString &name, const QString &) {
        EXPECT_EQ(title, "Save Viewpoints to file...");
        EXPECT_EQ(name, "viewpoints.dat");
        return QString::fromStdString(exported);
    };
    shell::SettingsDialogHooks.OpenFileName = [&](const QString &, const QString &) {
        return QString::fromStdString(exported + ".v3");
    };
    As<QPushButton>("ExportViewpoints")->click();
    ASSERT_TRUE(fs::exists(exported + ".v3"));
    // Each viewpoint takes 96 bytes and the file has no header, so two make 192.
    EXPECT_EQ(fs::file_size(exported + ".v3"), 192u);

    As<QPushButton>("ImportViewpointsAdd")->click();
    ASSERT_EQ(Viewpoints.size(), 4u);
    // Added viewpoints go behind the existing two, so the first imported one stands at index 2.
    // The program's own file is rewritten at once with all four, 384 bytes, and after the
    // replacing import with two, 192 bytes.
    EXPECT_EQ(Viewpoints[2].Name(), "Plains");
    EXPECT_EQ(fs::file_size(root_ / "VIZ4" / "viewpoints.dat.v3"), 4 * 96u);
    As<QPushButton>("ImportViewpointsReplace")->click();
    ASSERT_EQ(Viewpoints.size(), 2u);
    EXPECT_FLOAT_EQ(Viewpoints[0].X, -97.5f);
    EXPECT_EQ(fs::file_size(root_ / "VIZ4" / "viewpoints.dat.v3"), 2 * 96u);
}

TEST_F(SettingsDialogTest, CheckSizeCountsTheCacheInWholeMegabytes) {
    fs::create_directories(root_ / "VIZ4" / "Level2" / "KTLX");
    // 3 x 1048576 bytes, exactly 3 MB, are put under Level2 and another 5 MB under MRMS. The
    // message must be "3MB" and not "8MB": the MRMS folder does not enter this figure.
    std::ofstream(root_ / "VIZ4" / "Level2" / "KTLX" / "v1", std::ios::binary) << std::string(3 * 1048576, 'x');
    fs::create_directories(root_ / "VIZ4" / "MRMS");
    std::ofstream(root_ / "VIZ4" / "MRMS" / "m1", std::ios::binary) << std::string(5 * 1048576, 'x');
    As<QPushButton>("CheckSize")->click();
    ASSERT_EQ(informed_.size(), 1u);
    EXPECT_EQ(informed_[0], "3MB");
    As<QPushButton>("OpenFolder")->click();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString(DataFolder)).toString().toStdString());
}

TEST_F(SettingsDialogTest, TheMenuItemsCreateTheDialogOnceAndShowIt) {
    // The dialog made beforehand stays off the shared display; the items find and show it.
    FrmSettings = dialog_.release();
    FrmSettings->hide();
    QAction *item = map_->findChild<QAction *>("Settings1");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+O"));
    // Kept to compare after each menu item. If an item made a second dialog, FrmSettings would no
    // longer equal this pointer.
    TFrmSettings *first = FrmSettings;
    item->trigger();
    EXPECT_EQ(FrmSettings, first);
    EXPECT_TRUE(first->isVisible());
    first->hide();
    // Moved away from the GIS page, so the tab found after the next item was selected by that
    // item.
    first->Tabs->setCurrentIndex(0);
    map_->findChild<QAction *>("GISsettings1")->trigger();
    EXPECT_EQ(FrmSettings, first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->Tabs->tabText(first->Tabs->currentIndex()), "GIS System") << "GIS settings open the GIS tab";
    // Escape is Cancel.
    QTest::keyClick(first, Qt::Key_Escape);
    EXPECT_FALSE(first->isVisible());
    delete FrmSettings;
    FrmSettings = nullptr;
}

// The default window size edits read on the dark scheme, for a whole number and for other text.
TEST_F(SettingsDialogTest, TheDefaultWindowSizeReadsOnTheDarkScheme) {
    map_->ApplyContrastSetting(); // the dark scheme, which the main window hands to its windows
    // The main window is the parent, so its style sheet reaches this dialog; the fixture's own
    // dialog has no parent and would not show the scheme. The window flag set next keeps it a
    // window of its own despite the parent.
    TFrmSettings dialog(map_.get());
    dialog.setWindowFlags(Qt::Window);
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    auto *width = dialog.findChild<QLineEdit *>("videoDefaultSizeX");
    ASSERT_NE(width, nullptr);
    dialog.Tabs->setCurrentWidget(width->parentWidget());
    // Weighted brightness from 0 to 255, as the weights add up to 1000. Pure red gives 76 and pure
    // blue 29, so neither would stand out by more than 90 from a black background: the colours for
    // wrong and right input have to be lighter shades.
    const auto luma = [](QRgb c) { return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000; };
    for (const char *text : {"1280", "12a"}) {
        width->setText(text);
        width->setFixedSize(width->sizeHint());
        const QImage image = width->grab().toImage();
        // Taken near the right end at half height, where these short texts, which start at the
        // left, do not reach. The search for the strongest difference then stays in the left half,
        // where the text is.
        const int background = luma(image.pixel(image.width() - 4, image.height() / 2));
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width() / 2; ++x)
                most = std::max(most, std::abs(luma(image.pixel(x, y)) - background));
        EXPECT_GT(most, 90) << text << ": the text stands out from the edit's background";
    }
}

} // namespace
