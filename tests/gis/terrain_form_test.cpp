// The "Terrain Engine" window: opening it writes nothing; its controls write their keys.
#include "gis/terrain/terrain_form.h"
#include "gis/terrain/terrain_sources.h"

#include "core/settings.h"
#include "gis/terrain_test_support.h"
#include "platform/os/mem_ini_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

// Drives the real window against a settings file in a temporary folder, then reads back its
// controls, the Configuration fields and the file's text. Each test makes sure of a widget
// application, swaps its own file into ConfigurationINI, opens the window and restores the saved
// file last. Configuration and FrmTerrain are globals, so changes left in them carry over to later
// tests.
bool EnsureApplication() {
    // QApplication keeps references to argc and argv for as long as it lives, so they must outlast
    // this call.
    static int argc = 1;
    static char name[] = "viz4_gis_tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        // Has to come before the QApplication constructor, which picks the platform; the 0 keeps a
        // platform already set in the environment.
        if (!std::getenv("DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
    // An instance created elsewhere may be a plain QCoreApplication; the cast then gives null and
    // the tests skip.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

std::string ReadText(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(TerrainForm, OpeningWritesNothingAndTheOceanOnlyBoxStoresMinusOne) {
    if (!EnsureApplication())
        GTEST_SKIP() << "this process runs without widgets";
    terraintest::TempTerrainRoot root;
    const fs::path ini = root.Path() / "VIZ4ConfigurationSettings.ini";
    auto saved = std::move(ConfigurationINI);
    ConfigurationINI = std::make_unique<TMemIniFile>(ini.string());
    // With 6 the box opens ticked; the first click stores -1 and the second must bring 6 back.
    Configuration.terrainOceanOnlyHeight = 6;
    Configuration.terrainOceanMode = 1;

    ShowTerrainForm();
    ASSERT_NE(FrmTerrain, nullptr);
    EXPECT_EQ(FrmTerrain->windowTitle(), "Terrain Engine");
    EXPECT_FALSE(fs::exists(ini)); // filling the controls wrote nothing
    auto *oceanOnly = FrmTerrain->findChild<QCheckBox *>("sCheckBox11");
    ASSERT_NE(oceanOnly, nullptr);
    EXPECT_TRUE(oceanOnly->isChecked());
    EXPECT_EQ(FrmTerrain->findChild<QComboBox *>("sComboBox2")->currentIndex(), 1);

    oceanOnly->click();
    EXPECT_EQ(Configuration.terrainOceanOnlyHeight.load(), -1);
    // No save is requested here: the click alone must put the key on disk.
    EXPECT_NE(ReadText(ini).find("OceanOnlyTileHeight=-1"), std::string::npos) << ReadText(ini);
    oceanOnly->click();
    EXPECT_EQ(Configuration.terrainOceanOnlyHeight.load(), 6);

    FrmTerrain->close();
    delete FrmTerrain;
    // Without this the global would dangle after the delete.
    FrmTerrain = nullptr;
    ConfigurationINI = std::move(saved);
}

// Latitude/longitude lines are drawn on the terrain tiles: without any (the background hidden, or no
// tile arrived) the window says why the lines do not show.
TEST(TerrainForm, LatLonLinesSayWhyTheyDoNotShowWithoutTiles) {
    if (!EnsureApplication())
        GTEST_SKIP() << "this process runs without widgets";
    terraintest::TempTerrainRoot root;
    auto saved = std::move(ConfigurationINI);
    ConfigurationINI = std::make_unique<TMemIniFile>((root.Path() / "VIZ4ConfigurationSettings.ini").string());
    Configuration.latlonLinesOn = true;
    bool background = true;
    // A lambda without captures can reach the local flag only through a static pointer; the hook
    // is cleared before the flag goes out of scope.
    static bool *shown = nullptr;
    shown = &background;
    TerrainBackgroundOn = [] { return *shown; };
    ShowTerrainForm();
    ASSERT_NE(FrmTerrain, nullptr);
    ASSERT_FALSE(TerrainEngineRunning.load());
    FrmTerrain->UpdateLatLonNote();
    // isVisibleTo ignores whether the window itself is on screen.
    EXPECT_TRUE(FrmTerrain->LatLonNote->isVisibleTo(FrmTerrain));
    EXPECT_NE(FrmTerrain->LatLonNote->text().indexOf("none has arrived from the tile host"), -1);
    background = false;
    FrmTerrain->UpdateLatLonNote();
    EXPECT_NE(FrmTerrain->LatLonNote->text().indexOf("map mode hides"), -1);
    // Lines switched off: nothing to explain.
    FrmTerrain->findChild<QGroupBox *>("sGroupBox3")->setChecked(false);
    // UpdateLatLonNote is not called here, so unticking the group box must hide the note by
    // itself.
    EXPECT_FALSE(FrmTerrain->LatLonNote->isVisibleTo(FrmTerrain));
    FrmTerrain->hide();
    TerrainBackgroundOn = nullptr;
    ConfigurationINI = std::move(saved);
}
