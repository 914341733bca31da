// The hooks of the bars that reach other libraries: the watch style buttons open the style editor on
// the watch settings they name, and leaving probe mode hands the probe surfaces' release to the
// rendering thread.
#include "chrome_fixture.h"

#include "gis/editors/style_editor.h"
#include "hazards/vector_display.h"

#include <QPushButton>
#include <QTest>

namespace {

using chrometest::ChromeTest;

class ChromeHooksTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        shell::InstallChromeLeftoverHooks();
    }
    void TearDown() override {
        if (TFrmStyleEditor *editor = gis::StyleEditor()) {
            editor->pCurrVecObj = nullptr;
            editor->hide();
        }
        hazards::WatchSettings = {};
        ProbeReleaseTick = 0;
        ChromeTest::TearDown();
    }
};

TEST_F(ChromeHooksTest, WatchStyleButtonsOpenTheEditorOnTheNamedWatchSettings) {
    QWidget *panel = C().OptionPanels.at(shell::opSevere);
    std::vector<QPushButton *> buttons;
    for (QPushButton *b : panel->findChildren<QPushButton *>())
        if (b->text() != "Watch list...")
            buttons.push_back(b);
    struct Case {
        hazards::TWatchStyle style;
        const char *name;
        int32_t shape;
        const char *caption;
    };
    const Case cases[] = {
        {hazards::wsTOR, "TORWatchSettings", 2, "TOR\nWatch"},
        {hazards::wsTORPDS, "TORPDSWatchSettings", 2, "PDS"},
        {hazards::wsTORAviation, "TORAviationWatchSettings", 0, "Aviation"},
        {hazards::wsSVR, "SVRWatchSettings", 2, "SVR\nWatch"},
        {hazards::wsSVRPDS, "SVRPDSWatchSettings", 2, "PDS"},
        {hazards::wsSVRAviation, "SVRAviationWatchSettings", 0, "Aviation"},
    };
    ASSERT_EQ(buttons.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(buttons[i]->text().toStdString(), c.caption);
        QTest::mouseClick(buttons[i], Qt::LeftButton);
        TFrmStyleEditor *editor = gis::StyleEditor();
        TVectorObjectSettings &settings = hazards::WatchSettings[size_t(c.style)];
        EXPECT_EQ(editor->pCurrVecObj, &settings) << c.name;
        EXPECT_EQ(editor->windowTitle().toStdString(), std::string("Vector Object Style Editor: ") + c.name);
        EXPECT_TRUE(settings.Initialized) << c.name;
        EXPECT_EQ(settings.Name, c.name);
        EXPECT_EQ(settings.ShapeType, c.shape) << c.name;
    }
    // A name no settings answer to opens nothing.
    gis::StyleEditor()->pCurrVecObj = nullptr;
    shell::ChromeHooks.EditVectorObjectStyle("NoSuchSettings", 2, "X", "X");
    EXPECT_EQ(gis::StyleEditor()->pCurrVecObj, nullptr);
}

TEST_F(ChromeHooksTest, LeavingProbeModeReleasesTheSurfacesAtTheNextFrame) {
    struct Case {
        uint32_t frameTick, release;
    };
    // The release tick is due at once; 0 would mean none.
    for (const Case c : {Case{5000, 5000}, Case{0, 1}}) {
        ProbeReleaseTick = 0;
        FrameTick = c.frameTick;
        shell::MapModeButtonClick(*map_, render::mimProbe);
        EXPECT_EQ(ProbeReleaseTick.load(), 0u) << "probe mode keeps them";
        shell::MapModeButtonClick(*map_, render::mimExplore);
        EXPECT_EQ(ProbeReleaseTick.load(), c.release);
    }
}

} // namespace
