// Saved viewpoints: the 96-byte files, the migration of the 88-byte layout, export and import, the
// flights to saved views, the play-through on a fake clock and the two side-bar panels driven with
// QTest and grabbed.
#include "core/globals_files.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "shell/map.h"
#include "shell/map_viewpoints.h"
#include "shell/viewpoint_panels.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// Writes small binary viewpoint files into a per-test folder, loads them into the global
// Viewpoints list, and checks the list, the bytes saved back, the camera target and the panel
// widgets. The record builders feed the fixture's Write; the fixture points DataFolder at the test
// folder, so an empty file name makes load and save use the file there. Tests share global state
// (Viewpoints, Configuration, the flight and play variables), which the set-up prepares before
// anything is loaded. The play-through fixture adds a clock that moves only when a test advances
// it, so intervals pass without waiting.
std::string Record(const std::string &name, std::initializer_list<float> values, size_t size, uint8_t lengthByte) {
    std::string r(size, '\0');
    r[0] = static_cast<char>(lengthByte);
    std::memcpy(r.data() + 1, name.data(), std::min<size_t>(name.size(), 64));
    size_t at = 68;
    for (float v : values) {
        std::memcpy(r.data() + at, &v, 4); // the test machine is little-endian as the files are
        at += 4;
    }
    return r;
}
// A 96-byte record: X, Y, Z, tilt, swivel, look-at YZ and X.
std::string V3(const std::string &name, float x, float y, float z = 5.0f, float tilt = 1.0f) {
    // Seven floats from offset 68 end exactly at 96 (68 + 7 * 4). Swivel 2, look-at YZ 3 and
    // look-at X 4 are fixed and distinct, so a mix-up of fields shows in the flight test.
    return Record(name, {x, y, z, tilt, 2.0f, 3.0f, 4.0f}, 96, static_cast<uint8_t>(name.size()));
}
// An 88-byte legacy record: X at 68, Y at 72, Z at 80 (76 and 84 not read).
std::string Legacy(const std::string &name, float x, float y, float z) {
    // The two 99s are markers: if one turned up as a distance, the loader would have read the
    // wrong offset. Five floats from 68 end at 88.
    return Record(name, {x, y, 99.0f, z, 99.0f}, 88, static_cast<uint8_t>(name.size()));
}

// Gives each test a folder of its own, named by process id and test name, so parallel runs do not
// touch each other's files. The globals that SetUp redirects are put back in TearDown.
class ViewpointFiles : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        dir_ = fs::temp_directory_path() / ("viz4_viewpoints_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        savedFolder_ = DataFolder;
        savedConfig_ = Configuration;
        DataFolder = dir_.string() + "/";
        Viewpoints.clear();
        CurrentCameraPoint = TCameraFloatPoint{};
        // An unusual value, so that a flight asked for with duration -1 can be recognised as
        // having taken the configured one.
        Configuration.generalCameraFlyDuration = 1717;
    }
    void TearDown() override {
        Viewpoints.clear();
        DataFolder = savedFolder_;
        Configuration = savedConfig_;
        // A test's prompt captures its local variables by reference, so it must not outlive that
        // test.
        shell::TextPrompt = nullptr;
        fs::remove_all(dir_);
    }
    void Write(const std::string &name, const std::string &bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the next load.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    uintmax_t Size(const std::string &name) { return fs::file_size(dir_ / name); }
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto &v : Viewpoints)
            names.push_back(v.Name());
        return names;
    }
    fs::path dir_;
    std::string savedFolder_;
    TZRK4ConfigurationSettings savedConfig_;
};

// A file counts only when its length is a whole number of 96-byte records: 192 gives two views,
// 200 gives none. With a legacy file beside it, an unusable or empty file is replaced by the
// migrated views, 2 * 96 = 192 bytes; without one the 200 bytes stay as they were.
TEST_F(ViewpointFiles, LoadsWholeRecordsOrMigratesTheLegacyFile) {
    struct Case {
        const char *what;
        std::string v3;
        std::string legacy; // viewpoints.dat.v3.new; empty: none
        std::vector<std::string> names;
        uintmax_t v3SizeAfter;
    };
    const std::string two = V3("North", -100, 45) + V3("South", -90, 30);
    const std::string legacy = Legacy("Old one", -80, 40, 200) + Legacy("Old two", -70, 35, 300);
    const Case cases[] = {
        {"192 bytes", two, "", {"North", "South"}, 192},
        {"200 bytes", two + std::string(8, '\0'), "", {}, 200},
        {"200 bytes beside a legacy file", two + std::string(8, '\0'), legacy, {"Old one", "Old two"}, 192},
        {"empty beside a legacy file", "", legacy, {"Old one", "Old two"}, 192},
    };
    for (const Case &c : cases) {
        // Starts each case from an empty folder; a legacy file left by the case before would
        // otherwise be migrated again.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Write("viewpoints.dat.v3", c.v3);
        if (!c.legacy.empty())
            Write("viewpoints.dat.v3.new", c.legacy);
        LoadViewpoints(true, "");
        EXPECT_EQ(Names(), c.names) << c.what;
        EXPECT_EQ(Size("viewpoints.dat.v3"), c.v3SizeAfter) << c.what;
    }
    // The migrated views keep position and distance; tilt, swivel and look-at are 0.
    ASSERT_EQ(Viewpoints.size(), 2u);
    EXPECT_FLOAT_EQ(Viewpoints[1].X, -70);
    EXPECT_FLOAT_EQ(Viewpoints[1].Y, 35);
    // 300 comes from offset 80 of the legacy record; 99 here would mean the new layout's offset 76
    // was used.
    EXPECT_FLOAT_EQ(Viewpoints[1].Z, 300);
    EXPECT_EQ(Viewpoints[1].Tilt, 0);
    EXPECT_EQ(Viewpoints[1].Swivel, 0);
    EXPECT_EQ(Viewpoints[1].LookAtYZ, 0);
    EXPECT_EQ(Viewpoints[1].LookAtX, 0);
    // What was written loads back the same.
    LoadViewpoints(true, "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Old one", "Old two"}));
}

TEST_F(ViewpointFiles, NameLengthAbove64IsClamped) {
    std::string r = V3(std::string(64, 'x'), 1, 2);
    // Overwrites the length byte with 200, more than the 64 bytes the name field holds. Trusting
    // it would pull the coordinates into the name.
    r[0] = static_cast<char>(200);
    Write("viewpoints.dat.v3", r);
    LoadViewpoints(true, "");
    ASSERT_EQ(Viewpoints.size(), 1u);
    EXPECT_EQ(Viewpoints[0].Name(), std::string(64, 'x'));
    SaveViewpoints("", -1);
    std::string bytes;
    ASSERT_TRUE(core::ReadFileBytes((dir_ / "viewpoints.dat.v3").string(), bytes));
    // The clamped length is what gets saved, so the bad byte does not survive a load and save.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 64);
}

TEST_F(ViewpointFiles, DefaultsThenNewWriteBothToTheUserFile) {
    Write("viewpoints_default.dat", V3("Plains", -98, 38));
    LoadViewpoints(true, "");
    ASSERT_EQ(Names(), std::vector<std::string>{"Plains"});
    // Loading the defaults must not create the user's file by itself; the first change does that.
    ASSERT_FALSE(fs::exists(dir_ / "viewpoints.dat.v3"));

    TPresetViewsPanel panel;
    QString asked;
    // Stands in for the modal dialog, which would block the test. It records what the panel
    // offered and then answers through the value reference; returning true means accepted.
    shell::TextPrompt = [&](const QString &caption, const QString &prompt, QString &value) {
        asked = caption + "|" + prompt + "|" + value;
        value = "Coast";
        return true;
    };
    QTest::mouseClick(panel.NewButton, Qt::LeftButton);
    // One view is loaded, so the suggested name carries the next number, 2.
    EXPECT_EQ(asked, "New custom view...|Name:|View #2");
    EXPECT_EQ(Size("viewpoints.dat.v3"), 192u);
    EXPECT_EQ(Size("viewpoints_default.dat"), 96u); // never written
    LoadViewpoints(true, "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Plains", "Coast"}));
    // Row 0 is the built-in "Default View", so a view's row equals its number counted from 1 and
    // two views make three rows.
    ASSERT_EQ(panel.sViews->count(), 3);
    EXPECT_EQ(panel.sViews->item(0)->text(), "Default View");
    EXPECT_EQ(panel.sViews->item(2)->text(), "Coast");

    // A cancelled or empty answer adds nothing and releases "Delete".
    panel.DeleteButton->setChecked(true);
    // Accepts the prompt but with an empty text, which has to be treated like no answer.
    shell::TextPrompt = [](const QString &, const QString &, QString &value) {
        value.clear();
        return true;
    };
    QTest::mouseClick(panel.NewButton, Qt::LeftButton);
    EXPECT_EQ(Viewpoints.size(), 2u);
    EXPECT_FALSE(panel.DeleteButton->isChecked());
}

TEST_F(ViewpointFiles, ExportAndImport) {
    Write("two.v3", V3("A", 1, 1) + V3("B", 2, 2));
    Write("three.dat", V3("C", 3, 3) + V3("D", 4, 4) + V3("E", 5, 5));
    LoadViewpoints(true, (dir_ / "two.v3").string());
    ASSERT_EQ(Viewpoints.size(), 2u);
    // Export to a chosen viewpoints.dat writes viewpoints.dat.v3 beside it.
    fs::create_directories(dir_ / "out");
    SaveViewpoints((dir_ / "out" / "viewpoints.dat").string(), -1);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "viewpoints.dat"));
    EXPECT_EQ(fs::file_size(dir_ / "out" / "viewpoints.dat.v3"), 192u);
    // Import (Add) reads the chosen file under its own name.
    LoadViewpoints(false, (dir_ / "three.dat").string());
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // Import (Replace).
    LoadViewpoints(true, (dir_ / "three.dat").string());
    EXPECT_EQ(Names(), (std::vector<std::string>{"C", "D", "E"}));
}

TEST_F(ViewpointFiles, FailedSaveLeavesTheOldFileWhole) {
    Write("viewpoints.dat.v3", V3("A", 1, 1) + V3("B", 2, 2));
    LoadViewpoints(true, "");
    TPresetViewsPanel panel;
    // The new copy cannot be written (the disk takes no more bytes, as when it is full): the save
    // raises and the file keeps both views.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the test
    rlimit full = saved;
    // Only the soft limit drops to 0. The hard limit stays, so the process can raise the soft one
    // again afterwards.
    full.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    // From here to the restored limit only EXPECT checks are used: an ASSERT would leave the test
    // early with the limit still at 0, and later tests could not write files.
    EXPECT_THROW(SaveViewpoints("", 0), core::EFileError);
    panel.DeleteButton->setChecked(true);
    const QRect r = panel.sViews->visualItemRect(panel.sViews->item(1));
    // With "Delete" down, a click on a row asks to remove that view, which needs a save. The
    // save's exception must stop inside the panel.
    QTest::mouseClick(panel.sViews->viewport(), Qt::LeftButton, {}, r.center()); // swallowed
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(Size("viewpoints.dat.v3"), 192u);
    LoadViewpoints(true, "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
    // The failed copies were taken away again.
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename(), "viewpoints.dat.v3");

    // Once it can be saved, a delete click removes the view.
    panel.UpdateViewList();
    // Row 1 is "A", so "B" is left, and the list shrinks to "Default View" plus one view.
    QTest::mouseClick(panel.sViews->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(Names(), std::vector<std::string>{"B"});
    EXPECT_EQ(panel.sViews->count(), 2);
    EXPECT_TRUE(panel.DeleteButton->isChecked()); // stays down
}

// Views are addressed by number from 1, so 2 is "B". A flight is recognised by its start tick: the
// test sets it to -1 and a started flight copies FrameTick, 4242, into it.
TEST_F(ViewpointFiles, FlightsGoToSavedViews) {
    Write("viewpoints.dat.v3", V3("A", -100, 45) + V3("B", -80, 30, 7.5f, 0.25f));
    LoadViewpoints(true, "");
    FrameTick = 4242;
    CameraFlightStartTick = -1;
    GoToViewpoint(2, -1);
    EXPECT_EQ(CameraFlightStartTick.load(), 4242);
    EXPECT_EQ(CameraFlightDuration.load(), 1717u);
    EXPECT_FLOAT_EQ(TargetCameraPoint.XRot, LonToCameraXRot(-80));
    EXPECT_FLOAT_EQ(TargetCameraPoint.YRot, LatToCameraYRot(30));
    EXPECT_DOUBLE_EQ(TargetCameraPoint.ZPos, 7.5);
    EXPECT_FLOAT_EQ(TargetCameraPoint.Tilt, 0.25f);
    EXPECT_FLOAT_EQ(TargetCameraPoint.LookAtX, 4.0f);

    // A number without a view starts nothing.
    CameraFlightStartTick = -1;
    // Two views are loaded, so 3 lies just past the end and -1 below the start.
    GoToViewpoint(3, 100);
    GoToViewpoint(-1, 100);
    EXPECT_EQ(CameraFlightStartTick.load(), -1);

    // A geographic flight with the configured duration.
    FlyCameraToLatLon(-1, -90, 35, 3.0f, 0, 0, 0, 0);
    EXPECT_EQ(CameraFlightStartTick.load(), 4242);
    EXPECT_EQ(CameraFlightDuration.load(), 1717u);
    // Longitude is passed before latitude, so the 35 must end up in YRot.
    EXPECT_FLOAT_EQ(TargetCameraPoint.YRot, LatToCameraYRot(35));
}

// Adds the play-through's state, an ini file with an interval below the minimum, and three views
// to the file fixture.
class ViewpointPlay : public ViewpointFiles {
protected:
    void SetUp() override {
        ViewpointFiles::SetUp();
        // The lambda holds this fixture's address, so TearDown clears it before the fixture is
        // destroyed.
        shell::ViewpointsClock = [this] { return seconds_; };
        ViewpointsPlaying = false;
        ViewpointsPlayIndex = 1;
        ViewpointsPlayStopwatch = {};
        Write("VIZ4ConfigurationSettings.ini", "[General]\nViewpointsPlayInterval=0.2\n");
        ReadConfigurationSettingsINI(DataFolder);
        Write("viewpoints.dat.v3", V3("One", -100, 40) + V3("Two", -90, 35) + V3("Three", -80, 30));
        LoadViewpoints(true, "");
    }
    void TearDown() override {
        ViewpointsPlaying = false;
        shell::ViewpointsClock = nullptr;
        // Releases the settings objects while the folder with their ini file still exists; the
        // base TearDown removes it.
        core::FreeSettingsObjects();
        ViewpointFiles::TearDown();
    }
    // The start value is arbitrary, since only differences between readings count.
    double seconds_ = 1000;
};

// Follows one play-through from the paused state over all views and back to pause, first through
// the list, then through the play button, with ViewPlayTimer called by hand in place of waiting
// for the timer.
TEST_F(ViewpointPlay, PanelsDriveThePlayThroughOverThreeViews) {
    ASSERT_TRUE(testsupport::UseDejaVuSans()) << "DejaVu Sans does not resolve (fonts-dejavu-core)";
    TFrmMap map; // the play-through runs only with the main window
    QWidget side;
    // The panels belong to the side widget, which deletes them; there is no delete at the end.
    auto *views = new TPresetViewsPanel(&side);
    auto *play = new TViewsPlaythroughPanel(&side);
    auto *layout = new QVBoxLayout(&side);
    layout->addWidget(views);
    layout->addWidget(play);
    side.resize(240, 360);
    // The widget is laid out and shown first, so that the list rows have real rectangles to click
    // on.
    side.show();
    play->UpdateControls();
    // 0.2 s configured: 0.5 s used and shown.
    EXPECT_DOUBLE_EQ(play->IntervalEdit->value(), 0.5);
    EXPECT_DOUBLE_EQ(Configuration.generalViewPlayInterval, 0.5);
    EXPECT_EQ(play->StatusLabel->text(), "Paused.");
    const QImage paused = testsupport::GrabWidget(side, "viewpoint_panels_paused");
    EXPECT_GT(testsupport::DistinctColours(paused), 8);

    // Picking "Two" in the list flies there and makes it the play-through's position.
    CameraFlightStartTick = -1;
    const QRect r = views->sViews->visualItemRect(views->sViews->item(2));
    QTest::mouseClick(views->sViews->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(ViewpointsPlayIndex, 2);
    EXPECT_FLOAT_EQ(TargetCameraPoint.XRot, LonToCameraXRot(-90));
    // Goes back to the first view, because playing starts from the current position and the click
    // has moved it to 2.
    ViewpointsPlayIndex = 1;

    QTest::mouseClick(play->PlayButton, Qt::LeftButton);
    ASSERT_TRUE(ViewpointsPlaying);
    EXPECT_EQ(play->ImageIndex(), 1);
    ASSERT_TRUE(shell::ViewPlay()->isActive());
    EXPECT_FLOAT_EQ(TargetCameraPoint.XRot, LonToCameraXRot(-100));
    std::vector<int> shown{ViewpointsPlayIndex};
    for (int i = 0; i < 3; ++i) {
        // 0.6 s exceeds the 0.5 s interval, so each call moves on by one view; after the third the
        // index wraps round to 1.
        seconds_ += 0.6; // past the interval
        ViewPlayTimer();
        shown.push_back(ViewpointsPlayIndex);
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 1}));
    seconds_ += 0.6;
    ViewPlayTimer();
    ASSERT_EQ(ViewpointsPlayIndex, 2);
    seconds_ += 0.2; // 40 % of 0.5 s on the second view
    ViewPlayTimer();
    // The stopwatch starts again at each change of view: 0.2 / 0.5 gives 40%. Had the extra 0.1 s
    // of the last step been carried over, it would show 60%.
    EXPECT_EQ(ViewpointsPlayStatus, "Playing\n(2/3, 40%)");
    EXPECT_EQ(play->StatusLabel->text(), "Playing\n(2/3, 40%)");
    EXPECT_FLOAT_EQ(TargetCameraPoint.XRot, LonToCameraXRot(-90));
    testsupport::GrabWidget(side, "viewpoint_panels_playing");

    // Pause: the stopwatch holds, the timer stops.
    QTest::mouseClick(play->PlayButton, Qt::LeftButton);
    EXPECT_FALSE(ViewpointsPlaying);
    EXPECT_EQ(play->StatusLabel->text(), "Paused.");
    EXPECT_FALSE(shell::ViewPlay()->isActive());
    seconds_ += 100;
    // 100 s have passed on the clock, yet the elapsed time is still the 0.2 s from before the
    // pause. The tolerance covers rounding in the added-up clock values.
    EXPECT_NEAR(ViewpointsPlayStopwatch.ElapsedSeconds(), 0.2, 1e-9);

    // The interval spin writes the configuration key at once.
    play->IntervalEdit->setValue(2.5);
    TMemIniFile written((dir_ / "VIZ4ConfigurationSettings.ini").string());
    // Read through a new ini object, so the value comes from the file; the fallback 0 would reveal
    // a missing key.
    EXPECT_DOUBLE_EQ(written.ReadFloat("General", "ViewpointsPlayInterval", 0), 2.5);
    EXPECT_DOUBLE_EQ(Configuration.generalViewPlayInterval, 2.5);
}

// The playing flag is on and views are loaded, so the absent main window is what keeps the flight
// from starting. The first check makes sure that no earlier test left a window behind.
TEST_F(ViewpointPlay, NothingWithoutTheMainWindow) {
    ASSERT_EQ(FrmMap, nullptr);
    ViewpointsPlaying = true;
    CameraFlightStartTick = -1;
    StartStopViewpointPlay();
    EXPECT_EQ(CameraFlightStartTick.load(), -1);
}

} // namespace
