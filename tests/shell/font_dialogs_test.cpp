// The "Font Control" and "Text Appearance" windows driven with Qt Test: edits reach the fonts once,
// at the next frame, with the last values; the glow-pass radio buttons; "Flashing" and "Exponent:";
// the kerning label; closing saves only the edited font's section. The windows are grabbed to
// PNG files in the temporary folder for a look.
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/render_font.h"
#include "shell/font_control.h"
#include "shell/text_appearance.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Edits travel in two stages: a control hands its value over as a pending change, and
// ServiceFontUpdate or ApplyOverlayFontAppearances, which the tests call in place of a frame,
// moves it into the font. Checks on both sides of that call show that the windows do not change
// the fonts themselves. Closing a window writes to ConfigurationINI, which the fixture points at a
// temporary file that the tests read back from disk. Windows and fonts are shared globals, so each
// test starts with newly made fonts and ends by applying what is still pending.
class FontDialogs : public ::testing::Test {
protected:
    // QApplication keeps references to argc and argv, so they are static. It is made only when
    // none exists and is left alive for later suites.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "viz4_shell_tests";
        static char *argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    // The process id in the file name keeps parallel runs apart, and a leftover file is removed so
    // that no old section is read.
    void SetUp() override {
        path_ = fs::temp_directory_path() / ("viz4_font_dialogs_" + std::to_string(::getpid()) + ".ini");
        fs::remove(path_);
        saved_ = std::move(ConfigurationINI);
        ConfigurationINI = std::make_unique<TMemIniFile>(path_.string());
        // Fonts are created from an empty file, so they take their built-in values, such as size
        // 34 for CityFont, whatever the configuration holds.
        const TMemIniFile empty("");
        for (const render::TMapFontEntry &e : render::MapFonts())
            render::CreateMapFont(e, &empty);
    }
    // Pending edits are applied while the fonts still exist, so none is left for the next test.
    // The saved configuration comes back after that.
    void TearDown() override {
        FrmFontControl()->hide();
        FrmTextAppearance()->hide();
        render::ServiceFontUpdate();
        render::ApplyOverlayFontAppearances();
        render::FreeOverlayFonts();
        ConfigurationINI = std::move(saved_);
        fs::remove(path_);
    }
    // Saves a grab of a window for a look.
    static void Grab(QWidget *w, const char *name) {
        // Lets pending layout and paint events run, so the picture shows the current state.
        QApplication::processEvents();
        const fs::path out = fs::temp_directory_path() / name;
        EXPECT_TRUE(w->grab().save(QString::fromStdString(out.string())));
    }

    // A click on a check box's or radio button's indicator (a wide box's centre lies off it).
    static void ClickBox(QWidget *box) {
        // A failure here returns from this helper alone; the test goes on, though it is marked as
        // failed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box->window()));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    fs::path path_;
    std::unique_ptr<TMemIniFile> saved_;
};

TEST_F(FontDialogs, FontControlHandsOneRebuildWithTheLastSizeToTheNextFrame) {
    TFrmFontControl *w = FrmFontControl();
    EXPECT_EQ(w->windowTitle(), "Font Control");
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    w->EditFont(CityFont);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Fatal, because the next line uses the current item.
    ASSERT_NE(w->FamilyList()->currentItem(), nullptr);
    EXPECT_EQ(w->FamilyList()->currentItem()->text(), "Roboto");
    EXPECT_EQ(w->SizeSpin()->value(), 34);
    EXPECT_DOUBLE_EQ(w->StrokeSpin()->value(), 2.4);
    EXPECT_TRUE(w->BoldCheck()->isChecked());
    EXPECT_TRUE(w->GlowRadio(1)->isChecked());
    // Filling the controls from the font must not count as an edit.
    EXPECT_FALSE(render::FontUpdateFlag) << "opening changes nothing";
    Grab(w, "viz4_font_control.png");

    // Three steps of the size spin between two frames.
    w->SizeSpin()->setFocus();
    // Each key press adds 2: 34, 36, 38, 40. All three come before the font is serviced.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(w->SizeSpin(), Qt::Key_Up);
    EXPECT_EQ(w->SizeSpin()->value(), 40);
    EXPECT_TRUE(render::FontUpdateFlag);
    EXPECT_EQ(CityFont->Definition.size, 34) << "the window never rebuilds the atlas itself";
    // One call takes over the last value, 40, without passing through 36 and 38, and clears the
    // flag.
    render::ServiceFontUpdate();
    EXPECT_EQ(CityFont->Definition.size, 40);
    EXPECT_EQ(CityFont->FontSize(), 40);
    EXPECT_FALSE(render::FontUpdateFlag);

    // Closing saves the edited font's section, and only that.
    w->close();
    // A new object reads the file from disk, so the checks below cover what was saved and not what
    // ConfigurationINI holds in memory.
    const TMemIniFile file(path_.string());
    EXPECT_EQ(file.ReadSections(), std::vector<std::string>{"CityFontConstruction"});
    EXPECT_EQ(file.ReadString("CityFontConstruction", "Size", ""), "40");
    EXPECT_EQ(file.ReadString("CityFontConstruction", "Name", ""), "Roboto");
    EXPECT_EQ(w->EditedFont(), nullptr);
}

TEST_F(FontDialogs, GlowPassesZeroOpensOnSinglePassAndAnEditStoresOne) {
    TFrmFontControl *w = FrmFontControl();
    // The case depends on this starting value: zero passes, shown as the single-pass button.
    ASSERT_EQ(RoadSignFont->Definition.glowPasses, 0);
    w->EditFont(RoadSignFont);
    EXPECT_TRUE(w->GlowRadio(1)->isChecked());
    // Changing italic hands over the other controls' state too, so the shown single pass replaces
    // the stored 0.
    ClickBox(w->ItalicCheck());
    render::ServiceFontUpdate();
    EXPECT_EQ(RoadSignFont->Definition.glowPasses, 1);
    EXPECT_TRUE(RoadSignFont->Definition.italic);
    ClickBox(w->GlowRadio(3));
    render::ServiceFontUpdate();
    EXPECT_EQ(RoadSignFont->Definition.glowPasses, 3);
    EXPECT_EQ(RoadSignFont->Padding(), 27);
    // The road-sign font is not one the window saves.
    w->close();
    EXPECT_TRUE(TMemIniFile(path_.string()).ReadSections().empty());
}

TEST_F(FontDialogs, TextAppearanceFlashingKerningAndSaving) {
    TFrmTextAppearance *w = FrmTextAppearance();
    EXPECT_EQ(w->windowTitle(), "Text Appearance");
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // The disabled exponent controls below depend on flashing being on at the start.
    ASSERT_TRUE(CityFontAppearance.OuterEffectFlash);
    w->EditTextAppearance(&CityFontAppearance);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_FALSE(w->ExponentSpin()->isEnabled()) << "flashing: no exponent";
    EXPECT_FALSE(w->ExponentLabel()->isEnabled());
    EXPECT_EQ(w->KerningSlider()->value(), -123);
    EXPECT_EQ(w->OuterSizeSlider()->value(), -5);
    EXPECT_EQ(w->PrimaryAlpha()->value(), 195);
    Grab(w, "viz4_text_appearance.png");

    // The exponent box follows the click at once, while the stored appearance waits for the apply
    // call.
    ClickBox(w->FlashingCheck());
    EXPECT_TRUE(w->ExponentSpin()->isEnabled());
    EXPECT_TRUE(CityFontAppearance.OuterEffectFlash) << "handed over, not yet applied";
    render::ApplyOverlayFontAppearances();
    EXPECT_FALSE(CityFontAppearance.OuterEffectFlash);
    EXPECT_EQ(CityFont->GlowExponent(), 1);

    // A click on the label resets the slider from -123 to 0; the appearance follows at the next
    // apply.
    QTest::mouseClick(w->KerningLabel(), Qt::LeftButton);
    EXPECT_EQ(w->KerningSlider()->value(), 0);
    render::ApplyOverlayFontAppearances();
    EXPECT_EQ(CityFontAppearance.Kerning, 0);

    w->close();
    const TMemIniFile file(path_.string());
    EXPECT_EQ(file.ReadSections(), std::vector<std::string>{"CityFontTextAppearance"});
    EXPECT_EQ(file.ReadString("CityFontTextAppearance", "OuterEffectFlash", ""), "0");
    // The fourth number is the alpha of 195 that the window showed on opening.
    EXPECT_EQ(file.ReadString("CityFontTextAppearance", "PrimaryColor", ""), "255,255,255,195");
}

} // namespace
