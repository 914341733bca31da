// The precipitation typing control driven with Qt Test: each change is in the settings file at
// once, the legend and shader rebuilds are asked of the rendering thread (and carried out there
// once), and the NEXRAD sleet button opens the palette selector on its palette.
#include "core/palettes.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "shell/palette_selector.h"
#include "shell/ptype_control.h"
#include "smallwin_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace {

using smallwin::SmallWindowTest;
namespace fs = std::filesystem;

int gRasterBuilds = 0, gRadarBuilds = 0;

class PrecipTypingControl : public SmallWindowTest {
protected:
    void SetUp() override {
        SmallWindowTest::SetUp();
        saved_ = dx11::Hooks;
        dx11::Hooks.CreateRasterShaders = [] { ++gRasterBuilds; };
        dx11::Hooks.LoadNEXRADShaders = [] { ++gRadarBuilds; };
        gRasterBuilds = gRadarBuilds = 0;
        Settings.generalPrecipTypingProbabilityRendering = true;
        Settings.generalPrecipTypingSleetEnabled = true;
        Settings.generalPrecipTypingHideSnowLegend = false;
        ServicePrecipTypingRequests();
        gRasterBuilds = gRadarBuilds = 0;
    }
    void TearDown() override {
        FrmPrecipTypingControl()->hide();
        if (TFrmPaletteSelector *w = PaletteSelectorIfCreated())
            w->Done();
        PrecipTypingShadersRequested = false;
        PrecipTypePalettesResetRequested = false;
        dx11::Hooks = saved_;
        SmallWindowTest::TearDown();
    }
    static void ClickBox(QCheckBox *box) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box->window()));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
    dx11::THooks saved_;
};

TEST_F(PrecipTypingControl, EachChangeIsWrittenAtOnce) {
    ShowPrecipTypingControl();
    TFrmPrecipTypingControl *w = FrmPrecipTypingControl();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->windowTitle(), "Precipitation Typing Control");
    // The gradient caption breaks into two lines, with no stray carriage return in any caption.
    QStringList captions;
    for (const QLabel *label : w->findChildren<QLabel *>())
        captions << label->text();
    for (const QAbstractButton *button : w->findChildren<QAbstractButton *>())
        captions << button->text();
    EXPECT_TRUE(captions.contains("Gradient width\n(1-25):")) << captions.join(" | ").toStdString();
    EXPECT_FALSE(captions.join("").contains(QChar(u'\r')));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->ProbabilityGroup()->isChecked());
    EXPECT_TRUE(w->SleetCheck()->isChecked());
    // Filling the probability group stores it like a change; the check boxes stay quiet.
    EXPECT_FALSE(SettingsOnDisk().ValueExists("General", "PrecipTypingHideSnowLegend"));
    PrecipTypingShadersRequested = false;
    testsupport::GrabWidget(*w, "ptype_control");

    LegendRebuildRequested = false;
    ClickBox(w->HideSnowCheck());
    EXPECT_TRUE(Settings.generalPrecipTypingHideSnowLegend);
    EXPECT_TRUE(SettingsOnDisk().ReadBool("General", "PrecipTypingHideSnowLegend", false));
    EXPECT_TRUE(LegendRebuildRequested);
    EXPECT_FALSE(PrecipTypingShadersRequested);

    ClickBox(w->SleetCheck());
    EXPECT_FALSE(SettingsOnDisk().ReadBool("General", "PrecipTypingSleetEnabled", true));
    EXPECT_TRUE(PrecipTypingShadersRequested);

    // Probability rendering off and a new gradient width: both keys, one rebuild of each shader set.
    w->ProbabilityGroup()->setChecked(false);
    w->GradientSpin()->setValue(7);
    EXPECT_FALSE(SettingsOnDisk().ReadBool("General", "PrecipTypingProbabilityRendering", true));
    EXPECT_EQ(SettingsOnDisk().ReadInteger("General", "PrecipTypingProbabilityRenderingRainSnowGradientWidth", 0), 7);
    ServicePrecipTypingRequests();
    ServicePrecipTypingRequests();
    EXPECT_EQ(gRasterBuilds, 1);
    EXPECT_EQ(gRadarBuilds, 1); // the radar's typing follows the same settings
}

// Showing the window fills the group and the spin from the settings; storing the one while the
// other still shows its earlier value must not overwrite that other setting.
TEST_F(PrecipTypingControl, ShowingKeepsTheStoredGradientAndProbabilitySwitch) {
    struct Case {
        bool probability;
        int gradient;
    };
    for (const Case c : {Case{false, 12}, Case{true, 7}, Case{false, 7}, Case{true, 20}}) {
        SCOPED_TRACE(testing::Message() << c.probability << " " << c.gradient);
        Settings.generalPrecipTypingProbabilityRendering = c.probability;
        Settings.generalPrecipTypingRainSnowLineGradientWidth = static_cast<uint8_t>(c.gradient);
        ShowPrecipTypingControl();
        TFrmPrecipTypingControl *w = FrmPrecipTypingControl();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_EQ(w->ProbabilityGroup()->isChecked(), c.probability);
        EXPECT_EQ(w->GradientSpin()->value(), c.gradient);
        EXPECT_EQ(Settings.generalPrecipTypingProbabilityRendering.load(), c.probability);
        EXPECT_EQ(Settings.generalPrecipTypingRainSnowLineGradientWidth.load(), c.gradient);
        const char *key = "PrecipTypingProbabilityRenderingRainSnowGradientWidth";
        EXPECT_EQ(SettingsOnDisk().ReadInteger("General", key, c.gradient), c.gradient) << "a stored width is kept";
        w->hide();
    }
}

TEST_F(PrecipTypingControl, NEXRADSleetButtonOpensItsPalette) {
    const std::string saved = core::PaletteFolder;
    core::PaletteFolder = (root_ / "palettes").string();
    fs::create_directories(core::PaletteFolder);
    for (const char *name : {"BW", "IcePellets"})
        std::ofstream(fs::path(core::PaletteFolder) / (std::string(name) + ".zrpal"))
            << name << "\n0,0,0|0\n255,255,255|100\n";
    LoadColorPalettes();
    Settings.nexradL2PrecipTypingSleetPalette = "IcePellets";
    ShowPrecipTypingControl();
    TFrmPrecipTypingControl *w = FrmPrecipTypingControl();
    QPushButton *sleet = w->PaletteButton(38);
    ASSERT_NE(sleet, nullptr);
    EXPECT_EQ(sleet->text(), "Sleet palette...");
    sleet->click();
    TFrmPaletteSelector *selector = PaletteSelectorIfCreated();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->Channel(), 38);
    EXPECT_EQ(selector->CurrentPalette(), "IcePellets");
    // A choice there asks for the type palettes to be built again.
    selector->ApplyPaletteToChannel("BW");
    EXPECT_EQ(SettingsOnDisk().ReadString("NEXRAD", "PrecipTypingSleetPalette", ""), "BW");
    EXPECT_TRUE(PrecipTypePalettesResetRequested);
    core::PaletteFolder = saved;
    LoadColorPalettes();
}

} // namespace
