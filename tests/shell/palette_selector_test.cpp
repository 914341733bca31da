// The palette selector driven with Qt Test: the channel table's keys read back from the files, the
// "BW" fallback, the wrapping arrows, the menu, and the glyphs of the loaded palettes.
#include "core/palettes.h"
#include "models/forecast_products.h"
#include "radar/custom_radar.h"
#include "radar_display/nexrad_render.h"
#include "render/render.h"
#include "shell/palette_selector.h"
#include "smallwin_fixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <mutex>

namespace {

using smallwin::SmallWindowTest;
namespace fs = std::filesystem;

class PaletteSelector : public SmallWindowTest {
protected:
    void SetUp() override {
        SmallWindowTest::SetUp();
        savedFolder_ = core::PaletteFolder;
        core::PaletteFolder = (root_ / "palettes").string();
        fs::create_directories(core::PaletteFolder);
    }
    void TearDown() override {
        if (TFrmPaletteSelector *w = PaletteSelectorIfCreated())
            w->Done();
        core::PaletteFolder = savedFolder_;
        fs::remove_all(root_ / "palettes");
        LoadColorPalettes();
        SmallWindowTest::TearDown();
    }
    // Writes palette files ("name" and its "R,G,B|value" steps) and loads them with fresh glyphs.
    void Palettes(const std::vector<std::pair<std::string, std::string>> &files) {
        for (const auto &[name, steps] : files)
            std::ofstream(fs::path(core::PaletteFolder) / (name + ".zrpal")) << name << "\n" << steps;
        LoadColorPalettes();
        FrmPaletteSelector()->UpdatePaletteGlyphs(-1);
    }
    void ThreePalettes() {
        Palettes({{"Alpha", "255,0,0|0\n0,0,255|10\n"},
                  {"BW", "0,0,0|0\n255,255,255|100\n"},
                  {"Gamma", "0,255,0|-5\n0,128,0|0\n10,20,30|5\n"}});
    }
    std::string savedFolder_;
};

TEST_F(PaletteSelector, ChannelsWriteTheirKeys) {
    ThreePalettes();
    struct Case {
        int channel;
        const char *section;
        std::vector<const char *> keys;
    };
    const std::vector<Case> cases = {
        {0, "NationalRadar", {"ColorPalette"}},
        {11, "SurfaceAnalysis", {"WindPalette"}},
        {45, "GOESSatellite", {"Band7ColorPalette"}},
        {61, "GOESSatellite", {"ExtendedBand1ColorPalette"}},
        {77, "WinterAccumulations", {"SnowAccumPalette", "IceAccumPalette"}},
        {20, "NDFD", {"TemperaturePalette", "RHPalette"}},
    };
    ProductsStatus.ndfdRegionIdx = 0;
    ProductsStatus.ndfdProdIdx = 10;
    NDFDPaletteChanged = false;
    WinterPaletteChanged = false;
    TFrmPaletteSelector *w = FrmPaletteSelector();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        ShowPaletteSelector(50, 50, c.channel);
        EXPECT_EQ(w->Channel(), c.channel);
        LegendRebuildRequested = false;
        w->ApplyPaletteToChannel("Gamma");
        EXPECT_TRUE(LegendRebuildRequested) << "the legends show the new palette";
        for (const char *key : c.keys)
            EXPECT_TRUE(SettingsOnDisk().ValueExists(c.section, key)) << key;
        EXPECT_EQ(SettingsOnDisk().ReadString(c.section, c.keys[0], ""), "Gamma");
        EXPECT_EQ(w->CurrentLabel()->text(), "Current: Gamma");
    }
    EXPECT_EQ(Settings.goesBandPals[7].load(), "Gamma");
    EXPECT_EQ(Settings.goesExtendedBandPals[1].load(), "Gamma");
    EXPECT_EQ(Settings.wpcWinterColorPalette[0].load(), "Gamma");
    EXPECT_EQ(Settings.ndfdPalettes[10].load(), "Gamma");
    // The layers rebuild their palette textures on their next frame.
    EXPECT_TRUE(WinterPaletteChanged);
    EXPECT_TRUE(NDFDPaletteChanged);

    // The radar groups rewrite every key of their group.
    ShowPaletteSelector(50, 50, 14);
    w->ApplyPaletteToChannel("Alpha");
    ASSERT_NE(GetNEXRADPaletteName(), nullptr);
    EXPECT_EQ(GetNEXRADPaletteName()->load(), "Alpha");
    const auto paletteKeys = [this](const char *section) {
        int n = 0;
        for (const std::string &key : SettingsOnDisk().ReadSection(section))
            n += key.find("Palette") != std::string::npos && key.rfind("PrecipTyping", 0) != 0;
        return n;
    };
    EXPECT_EQ(paletteKeys("NEXRAD"), 28);
    ShowPaletteSelector(50, 50, 55);
    nexrad_engine::CustomRadarRenderSlots.FreeRadarPaletteTextureFlag = false;
    w->ApplyPaletteToChannel("Alpha");
    EXPECT_EQ(paletteKeys("CustomRadar"), 16);
    // the custom radar layer builds its palette again
    EXPECT_TRUE(nexrad_engine::CustomRadarRenderSlots.FreeRadarPaletteTextureFlag);

    // The hypsometric tint lives in the configuration file.
    ShowPaletteSelector(50, 50, 31);
    w->ApplyPaletteToChannel("BW");
    EXPECT_EQ(ConfigurationOnDisk().ReadString("Terrain", "HypsometricTintingPalette", ""), "BW");
}

TEST_F(PaletteSelector, MissingPaletteShowsBWAndArrowsWrap) {
    ThreePalettes();
    Settings.nrColorPalette = "NoSuchPalette";
    ShowPaletteSelector(50, 50, 0);
    TFrmPaletteSelector *w = FrmPaletteSelector();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->CurrentPalette(), "BW");
    EXPECT_EQ(w->PaletteButton()->text(), "BW");
    EXPECT_EQ(w->CurrentLabel()->text(), "Current: BW");
    testsupport::GrabWidget(*w, "palette_selector");
    QTest::mouseClick(w->DownArrow(), Qt::LeftButton);
    EXPECT_EQ(w->CurrentPalette(), "Gamma");
    EXPECT_EQ(SettingsOnDisk().ReadString("NationalRadar", "ColorPalette", ""), "Gamma");
    QTest::mouseClick(w->DownArrow(), Qt::LeftButton);
    EXPECT_EQ(w->CurrentPalette(), "Alpha"); // wrapped to the first
    QTest::mouseClick(w->UpArrow(), Qt::LeftButton);
    EXPECT_EQ(w->CurrentPalette(), "Gamma"); // and back again
    // The menu: one checked radio item per palette; choosing one writes it.
    const QList<QAction *> items = w->PaletteMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Alpha");
    EXPECT_TRUE(items[2]->isChecked());
    items[1]->trigger();
    EXPECT_EQ(Settings.nrColorPalette.load(), "BW");
    EXPECT_EQ(SettingsOnDisk().ReadString("NationalRadar", "ColorPalette", ""), "BW");
    QTest::mouseClick(w->findChild<QPushButton *>("sSpeedButton1"), Qt::LeftButton);
    EXPECT_EQ(w->Channel(), -1);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(PaletteSelector, OnlyBWStaysOnTheArrows) {
    Palettes({{"BW", "0,0,0|0\n255,255,255|100\n"}});
    ShowPaletteSelector(50, 50, 16);
    TFrmPaletteSelector *w = FrmPaletteSelector();
    QTest::mouseClick(w->DownArrow(), Qt::LeftButton);
    QTest::mouseClick(w->UpArrow(), Qt::LeftButton);
    EXPECT_EQ(w->CurrentPalette(), "BW");
    EXPECT_EQ(Settings.generalPrecipTypingRainPalette.load(), "BW");
}

TEST_F(PaletteSelector, GlyphsSpanTheStepsAndSkipEmptyPalettes) {
    ThreePalettes();
    {
        std::unique_lock lock(ColorPalettesLock);
        TMapColorPalette empty;
        empty.name = "Empty";
        ColorPalettes.push_back(empty);
    }
    TFrmPaletteSelector *w = FrmPaletteSelector();
    w->UpdatePaletteGlyphs(-1);
    w->UpdatePaletteGlyphs(0);
    EXPECT_EQ(w->GlyphCount(), 3u);
    EXPECT_TRUE(w->Glyph("Empty").isNull());
    EXPECT_EQ(w->PaletteMenu()->actions().size(), 3);
    const QImage g = w->Glyph("Gamma");
    ASSERT_EQ(g.size(), QSize(100, 25));
    EXPECT_EQ(g.format(), QImage::Format_RGB888);
    EXPECT_EQ(g.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(g.pixel(99, 24), qRgb(10, 20, 30));
    // The middle of Alpha's two steps is their blend.
    const QRgb mid = w->Glyph("Alpha").pixel(50, 12);
    EXPECT_NEAR(qRed(mid), 126, 3);
    EXPECT_NEAR(qBlue(mid), 129, 3);
}

} // namespace
