// The "Spatial Tools" window driven by its buttons: the distance measure's line and path, the road
// label placement with the map's interact mode, "CLEAR", the stored options and a failed write.
#include "core/globals_files.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/render_interaction.h"
#include "shell/spatial_tools.h"

#include "support/widget_grab.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "support/file_text.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testsupport::Slurp;

// Clicks the tool window's buttons and checks the global state that they share with the renderer.
// No renderer is needed, because the buttons leave their requests in render:: variables which the
// tests read directly. SetUp points the program at a fresh folder, resets those variables and
// shows the window last, so the window starts with both tools off. The option tests also follow a
// click into Configuration and on to the ini file, once with a write that is made to fail.
class SpatialTools : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        ASSERT_TRUE(testsupport::UseDejaVuSans());
        root_ = fs::temp_directory_path() / ("viz4_spatial_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "VIZ4");
        core::SetDataFolderPaths(root_.string());
        ReadConfigurationSettingsINI();
        render::DistanceToolState = 0;
        render::RoadLabelToolState = 0;
        render::MapInteractionMode = render::mimExplore;
        render::ManualRoadLabelCount = 0;
        render::ManualRoadLabelsClearRequested = false;
        tools_ = ShowSpatialTools();
    }
    // The window is hidden and the open configuration object dropped before the folder goes away
    // beneath them. The tool states are globals, so they are set back to 0 for whatever runs next
    // in the process.
    void TearDown() override {
        tools_->hide();
        ConfigurationINI.reset();
        core::SetDataFolderPaths("");
        fs::remove_all(root_);
        render::DistanceToolState = 0;
        render::RoadLabelToolState = 0;
    }
    fs::path root_;
    // Borrowed from ShowSpatialTools: the fixture hides the window and does not delete it.
    TFrmSpatialTools *tools_ = nullptr;
};

TEST_F(SpatialTools, LineAndPathButtonsAndTheShortcutSwitchTheMeasure) {
    // Two variables describe the measure: the state says whether it runs, the path flag says which
    // kind. Clicking the other button changes the kind and keeps the state at 1; clicking the
    // active button sets it to 0.
    QTest::mouseClick(tools_->sSpeedButton1, Qt::LeftButton);
    EXPECT_EQ(render::DistanceToolState.load(), 1);
    EXPECT_FALSE(render::DistanceMeasurePath.load());
    EXPECT_TRUE(tools_->sSpeedButton1->isChecked());
    QTest::mouseClick(tools_->sSpeedButton2, Qt::LeftButton); // "Path" during a line
    EXPECT_EQ(render::DistanceToolState.load(), 1);
    EXPECT_TRUE(render::DistanceMeasurePath.load());
    EXPECT_FALSE(tools_->sSpeedButton1->isChecked());
    EXPECT_TRUE(tools_->sSpeedButton2->isChecked());
    testsupport::GrabWidget(*tools_, "spatial_tools_path");
    QTest::mouseClick(tools_->sSpeedButton2, Qt::LeftButton);
    EXPECT_EQ(render::DistanceToolState.load(), 0) << "again: off";
    EXPECT_FALSE(tools_->sSpeedButton2->isChecked());

    QTest::mouseClick(tools_->sSpeedButton2, Qt::LeftButton);
    // With a path running, the shortcut's call ends the measure instead of turning it into a line.
    ToggleDistanceMeasure(false); // Alt+D
    EXPECT_EQ(render::DistanceToolState.load(), 0) << "the shortcut stops a path";
    EXPECT_FALSE(tools_->sSpeedButton2->isChecked());
}

TEST_F(SpatialTools, RoadLabelsSwitchTheMapToInteractAndClearAsksTheRenderer) {
    // Starting in probe mode makes the change to interact mode visible.
    render::MapInteractionMode = render::mimProbe;
    QTest::mouseClick(tools_->sSpeedButton4, Qt::LeftButton);
    EXPECT_EQ(render::RoadLabelToolState.load(), 1);
    EXPECT_EQ(tools_->sSpeedButton4->text(), "STOP");
    EXPECT_EQ(render::MapInteractionMode.load(), render::mimInteract);
    QTest::mouseClick(tools_->sSpeedButton4, Qt::LeftButton);
    EXPECT_EQ(render::RoadLabelToolState.load(), 0);
    EXPECT_EQ(tools_->sSpeedButton4->text(), "START");
    EXPECT_EQ(render::MapInteractionMode.load(), render::mimInteract) << "stopping keeps the mode";

    QTest::mouseClick(tools_->sSpeedButton5, Qt::LeftButton);
    EXPECT_FALSE(render::ManualRoadLabelsClearRequested.load()) << "CLEAR with no labels does nothing";
    // The request flag is raised and the count drops to 0 within the click itself, before a
    // renderer has removed any label.
    render::ManualRoadLabelCount = 3;
    QTest::mouseClick(tools_->sSpeedButton5, Qt::LeftButton);
    EXPECT_TRUE(render::ManualRoadLabelsClearRequested.load());
    EXPECT_EQ(render::ManualRoadLabelCount.load(), 0);
}

TEST_F(SpatialTools, OptionsShowTheStoredValuesAndWriteTheirKeys) {
    // The values are changed while the window is hidden, so the widgets can show them only if
    // showing the window loads them again.
    tools_->hide();
    Configuration.roadLabelMode = 5;
    Configuration.roadLabelWorld = false;
    Configuration.distanceMeasureImperial = true;
    tools_->show();
    EXPECT_TRUE(tools_->sRadioButton3->isChecked()) << "a stored mode of 5 shows Both";
    EXPECT_TRUE(tools_->sCheckBox2->isChecked());
    testsupport::GrabWidget(*tools_, "spatial_tools_options");
    const fs::path ini = root_ / "VIZ4" / "VIZ4ConfigurationSettings.ini";
    // With the old file gone, the text read further down must come from the clicks that follow.
    fs::remove(ini);
    EXPECT_FALSE(fs::exists(ini)) << "showing the window writes nothing";

    // Each click moves an option away from the value set above: mode 5 to 1, world space off to
    // on, imperial units on to off.
    QTest::mouseClick(tools_->sRadioButton2, Qt::LeftButton);
    QTest::mouseClick(tools_->WorldSpaceBox, Qt::LeftButton);
    QTest::mouseClick(tools_->sCheckBox2, Qt::LeftButton);
    EXPECT_EQ(Configuration.roadLabelMode.load(), 1);
    EXPECT_TRUE(Configuration.roadLabelWorld.load());
    EXPECT_FALSE(Configuration.distanceMeasureImperial.load());
    const std::string text = Slurp(ini);
    EXPECT_NE(text.find("[RoadLabels]"), std::string::npos);
    EXPECT_NE(text.find("Mode=1"), std::string::npos);
    EXPECT_NE(text.find("World=1"), std::string::npos);
    EXPECT_NE(text.find("UnitsImperial=0"), std::string::npos);
}

TEST_F(SpatialTools, AFailedWriteIsShownNotThrown) {
    // Static, so that the lambda can reach it without a capture. It outlives the test, which is
    // why it is cleared before use.
    static std::vector<std::string> messages;
    messages.clear();
    core::SetShowMessageHook([](const std::string &text) { messages.push_back(text); });
    // The temporary file vanishes before it would replace the file: the write fails.
    platform::os::SetIniUpdateFileHook([](const std::string &temp) { fs::remove(temp); });
    EXPECT_NO_THROW(QTest::mouseClick(tools_->sCheckBox2, Qt::LeftButton));
    // Both hooks are removed before the ASSERT, which would leave the test early and keep them
    // installed.
    platform::os::SetIniUpdateFileHook(nullptr);
    core::SetShowMessageHook(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "VIZ4ConfigurationSettings.ini could not be written to the data folder.");
}

} // namespace
