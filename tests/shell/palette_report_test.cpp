// The start-up report of palette files that failed to parse: the load timer shows it in the large
// text window under its caption.
#include "chrome_fixture.h"
#include "core/globals_time.h"
#include "core/palettes.h"
#include "shell/string_display.h"

#include <QPlainTextEdit>

namespace {

using chrometest::ChromeTest;
namespace fs = std::filesystem;

TEST_F(ChromeTest, PaletteErrorsOpenInTheLargeTextWindowAtStartUp) {
    const std::string saved = core::PaletteFolder;
    core::PaletteFolder = (root_ / "palettes").string();
    fs::create_directories(core::PaletteFolder);
    std::ofstream(fs::path(core::PaletteFolder) / "Broken.zrpal") << "Broken\n255,0|10\n";
    LoadColorPalettes();
    ASSERT_FALSE(ColorPaletteErrors.empty());
    Settings.generalLastUpdateCheck = NowLocal(); // no update check from this test
    map_->loadTimerTimer();
    TFrmStringDisplay *w = FrmStringDisplay();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Color Palette Loading Errors");
    EXPECT_TRUE(w->Memo()->toPlainText().contains("Syntax error in line \"255,0|10\""));
    testsupport::GrabWidget(*w, "palette_errors_report");
    w->close();
    core::PaletteFolder = saved;
    LoadColorPalettes();
}

} // namespace
