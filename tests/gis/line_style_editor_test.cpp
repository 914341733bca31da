// The line and polygon style editors: the level list, new levels interpolated at the map scale,
// deletion, the values written back, the file written by the timer, and edits made while another
// thread draws the style.
#include "gis/editors/line_style_editor.h"
#include "gis/editors/polygon_style_editor.h"
#include "gis/editors/style_editor_support.h"

#include "gis_test_support.h"
#include "style_editor_test_support.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

// Sets nothing but the zoom on top of the defaults, so a test that expects the interior line on,
// or equal values at two levels, relies on InitDefaultLineStyleLevel.
TVectorLineStyleLevel LineLevel(float zoom) {
    TVectorLineStyleLevel l;
    InitDefaultLineStyleLevel(l);
    l.Zoom = zoom;
    return l;
}

TVectorPolygonStyleLevel PolygonLevel(float zoom) {
    TVectorPolygonStyleLevel l;
    InitDefaultPolygonStyleLevel(l);
    l.Zoom = zoom;
    return l;
}

// Reads the labels as the list shows them, so a test checks the order of the levels and the
// wording of the zooms together.
QStringList Items(const QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// The member order matters: widgets need a running QApplication, so app comes before form, and
// members are destroyed in reverse, which takes the form down before the data folder and app.
class LineStyleEditor : public ::testing::Test {
protected:
    gistest::ApplicationReady app;
    gistest::TempDataFolder data;
    TFrmVectorStyle form;
};

// A label is the level's zoom times 100000, so 0.005 reads 500. The first level also covers what
// lies below it and the last what lies above, hence <= and >=; a single level covers everything
// and gets no number.
TEST_F(LineStyleEditor, ListsLevelsByShownZoom) {
    TVectorLineStyle style;
    style.Name = "Roads";
    style.Levels = {LineLevel(0.001f)};
    form.EditStyle(&style, "GIS");
    EXPECT_EQ(Items(form.sListBox1), QStringList{"All zooms"});
    style.Levels = {LineLevel(0.001f), LineLevel(0.005f), LineLevel(0.02f)};
    // The levels were replaced behind the form's back, so the list has to be rebuilt by hand;
    // passing -1 ends with the first row selected.
    form.UpdateZoomStyleList(-1);
    EXPECT_EQ(Items(form.sListBox1), (QStringList{"<=100", "500", ">=2000"}));
    EXPECT_EQ(form.sListBox1->currentRow(), 0);
    EXPECT_EQ(form.windowTitle(), "Line Style Editor: Roads");
}

TEST_F(LineStyleEditor, NewLevelMidwayInterpolatesAndTurnsAOneSidedGlowOff) {
    TVectorLineStyle style;
    style.Name = "Midway";
    style.Levels = {LineLevel(0.001f), LineLevel(0.003f)};
    style.Levels[0].Glow1 = true;
    style.Levels[1].Glow1 = false;
    style.Levels[0].InteriorLineEffect.Width = 2;
    style.Levels[1].InteriorLineEffect.Width = 5;
    style.Levels[0].InteriorLineEffect.Color = TVector4(0, 0, 0, 1);
    style.Levels[1].InteriorLineEffect.Color = TVector4(1, 0.5f, 0, 1);
    style.Levels[0].InteriorLineEffect.LineMode = 1;
    style.Levels[1].InteriorLineEffect.LineMode = 3;
    form.EditStyle(&style, "GIS");
    // The new level takes the map scale as its zoom: (0.0025 - 0.001) / (0.003 - 0.001) = 0.75.
    // Width becomes 2 + 0.75 * 3 = 4.25 and green 0.75 * 0.5 = 0.375. Values that cannot be
    // blended, such as the line mode, come from the nearer level, here the upper one.
    gistest::MapScaleAt scale(0.0025f); // three quarters of the way up
    QTest::mouseClick(form.sSpeedButton40, Qt::LeftButton);
    ASSERT_EQ(style.Levels.size(), 3u);
    const TVectorLineStyleLevel &mid = style.Levels[1];
    EXPECT_FLOAT_EQ(mid.Zoom, 0.0025f);
    EXPECT_FALSE(mid.Glow1) << "on at one level only";
    EXPECT_TRUE(mid.InteriorLine);
    EXPECT_NEAR(mid.InteriorLineEffect.Width, 4.25f, 1e-5);
    EXPECT_NEAR(mid.InteriorLineEffect.Color.r, 0.75f, 1e-5);
    EXPECT_NEAR(mid.InteriorLineEffect.Color.g, 0.375f, 1e-5);
    EXPECT_EQ(mid.InteriorLineEffect.LineMode, 3) << "the nearer level's mode";
    EXPECT_EQ(form.sListBox1->currentRow(), 1);
    EXPECT_EQ(Items(form.sListBox1), (QStringList{"<=100", "250", ">=300"}));
    EXPECT_TRUE(form.Changed());
}

// Outside the range of the levels there is nothing to interpolate between, so the nearest end
// level is copied: 0.0005 goes in front of the first level and 0.004 behind the last.
TEST_F(LineStyleEditor, NewLevelOutsideOrAtALevelCopiesIt) {
    struct Case {
        float scale;
        size_t copiedFrom;
        int selected;
    };
    for (const Case c : {Case{0.0005f, 0, 0}, Case{0.004f, 1, 2}, Case{0.001f, 0, 0}}) {
        TVectorLineStyle style;
        style.Levels = {LineLevel(0.001f), LineLevel(0.003f)};
        style.Levels[0].InteriorLineEffect.Width = 2;
        style.Levels[1].InteriorLineEffect.Width = 5;
        // Read before the click, because copiedFrom counts in the old order: adding a level at
        // 0.0005 moves the old first level to index 1.
        const float width = style.Levels[c.copiedFrom].InteriorLineEffect.Width;
        form.EditStyle(&style, "GIS");
        gistest::MapScaleAt scale(c.scale);
        form.sSpeedButton40Click();
        ASSERT_EQ(style.Levels.size(), 3u);
        EXPECT_EQ(form.sListBox1->currentRow(), c.selected) << c.scale;
        EXPECT_FLOAT_EQ(style.Levels[size_t(c.selected)].Zoom, c.scale);
        // At an existing level's scale the selection is the first of the two equal levels.
        const size_t added = c.scale == 0.001f ? 1 : size_t(c.selected);
        EXPECT_FLOAT_EQ(style.Levels[added].InteriorLineEffect.Width, width) << c.scale;
    }
}

// Deleting row 1 of three leaves the selection on row 1, now the 0.02 level. Deleting that one
// leaves no row 1, so the selection falls back to row 0, and a further delete changes nothing.
TEST_F(LineStyleEditor, DeletesLevelsButNeverTheOnlyOne) {
    TVectorLineStyle style;
    style.Levels = {LineLevel(0.001f), LineLevel(0.005f), LineLevel(0.02f)};
    form.EditStyle(&style, "GIS");
    form.sListBox1->setCurrentRow(1);
    QTest::mouseClick(form.sSpeedButton1, Qt::LeftButton);
    ASSERT_EQ(style.Levels.size(), 2u);
    EXPECT_FLOAT_EQ(style.Levels[1].Zoom, 0.02f);
    EXPECT_EQ(form.sListBox1->currentRow(), 1) << "the level now at the same position";
    form.sSpeedButton1Click();
    ASSERT_EQ(style.Levels.size(), 1u);
    EXPECT_EQ(form.sListBox1->currentRow(), 0) << "past the end: the first";
    form.sSpeedButton1Click();
    EXPECT_EQ(style.Levels.size(), 1u);
    EXPECT_FLOAT_EQ(style.Levels[0].Zoom, 0.001f);
}

TEST_F(LineStyleEditor, WritesControlsBackIntoTheSelectedPass) {
    TVectorLineStyle style;
    style.Levels = {LineLevel(0.001f)};
    form.EditStyle(&style, "GIS");
    form.rPasses->setCurrentRow(0);
    // The value goes through the alpha control even though that row is hidden for the interior
    // line; the check below shows that the stored alpha stays 1 whatever the control says.
    form.sTrackEdit3->setValue(100); // interior line alpha: stored opaque
    form.sTrackEdit1->setValue(6.5);
    EXPECT_FLOAT_EQ(style.Levels[0].InteriorLineEffect.Width, 6.5f);
    EXPECT_FLOAT_EQ(style.Levels[0].InteriorLineEffect.Color.a, 1.0f);
    // The alpha row, label and control, shows only for the bevel and glow passes.
    const auto alphaLabel = [this] {
        return qobject_cast<QFormLayout *>(form.sTrackEdit3->parentWidget()->layout())->labelForField(form.sTrackEdit3);
    };
    ASSERT_NE(alphaLabel(), nullptr);
    EXPECT_TRUE(alphaLabel()->isHidden());
    EXPECT_TRUE(form.sTrackEdit3->isHidden());
    // Row 4 is the first glow, so the same controls now write into Glow1Effect instead of
    // InteriorLineEffect.
    form.rPasses->setCurrentRow(4);
    EXPECT_FALSE(alphaLabel()->isHidden());
    EXPECT_FALSE(form.sTrackEdit3->isHidden());
    EXPECT_DOUBLE_EQ(form.sTrackEdit1->maximum(), 40.0);
    // Controls count to 255 and the style stores fractions: 51 / 255 = 0.2 for the alpha, and 102
    // / 255 = 0.4 for the blue chosen below.
    form.sTrackEdit3->setValue(51);
    form.sColorSelect1->chooseColor(QColor(255, 0, 102));
    form.sRadioButtons[2]->click();
    const TVectorLineStylePass &glow = style.Levels[0].Glow1Effect;
    EXPECT_NEAR(glow.Color.a, 0.2f, 1e-6);
    EXPECT_NEAR(glow.Color.b, 0.4f, 1e-6);
    EXPECT_EQ(glow.LineMode, 2);
    // Selecting a row chooses which pass the controls edit; its check mark is separate and turns
    // the pass itself on or off.
    form.rPasses->item(4)->setCheckState(Qt::Checked);
    EXPECT_TRUE(style.Levels[0].Glow1);
    form.sCheckBox3->setChecked(true);
    EXPECT_TRUE(style.HardTransitions);
    EXPECT_FALSE(form.sCheckBox2->isEnabled());
}

// Opening a style without levels counts as a change, so the file appears on the first tick with no
// edit made. The test calls the timer's routine itself instead of waiting out the 200 ms.
TEST_F(LineStyleEditor, AStyleWithoutLevelsBecomesTheDefaultStyleAndIsWrittenOnTheNextTick) {
    TVectorLineStyle style;
    style.Name = "Empty";
    int derived = 0;
    gis::GISEditorHooks.UpdateNWSAdvisoryStyles = [&] { ++derived; };
    form.EditStyle(&style, "MapObjects");
    EXPECT_EQ(style.Name, "DefaultStyle");
    ASSERT_EQ(style.Levels.size(), 1u);
    EXPECT_EQ(form.LineStyleEditorTimer->interval(), 200);
    EXPECT_TRUE(form.LineStyleEditorTimer->isActive());
    const auto file = data.Data() / "geodata/LineStyles/MapObjects/DefaultStyle.linestyle";
    EXPECT_FALSE(std::filesystem::exists(file));
    form.LineStyleEditorTimerTimer();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(derived, 0);
    // The file name and the call to the hook both follow the style's name at the time of the tick.
    // The width edit marks the style changed, the first tick writes it and calls the hook, and the
    // second finds nothing to do, so the count stops at 1.
    style.Name = "NWSAdvisories";
    form.sTrackEdit1->setValue(3.0);
    form.LineStyleEditorTimerTimer();
    form.LineStyleEditorTimerTimer(); // nothing changed since
    EXPECT_EQ(derived, 1);
    EXPECT_TRUE(std::filesystem::exists(data.Data() / "geodata/LineStyles/MapObjects/NWSAdvisories.linestyle"));
    // The hook is global and holds a reference to the local counter, so it must be cleared before
    // the test returns.
    gis::GISEditorHooks.UpdateNWSAdvisoryStyles = nullptr;
}

class PolygonStyleEditor : public ::testing::Test {
protected:
    gistest::ApplicationReady app;
    gistest::TempDataFolder data;
    TFrmPolygonStyle form;
};

TEST_F(PolygonStyleEditor, IntensityHatchAndInterpolatedPatternColour) {
    TVectorPolygonStyle style;
    style.Name = "Fill";
    style.Levels = {PolygonLevel(0.001f), PolygonLevel(0.002f)};
    style.Levels[0].PatternColor = TVector4(0, 0, 0, 0);
    style.Levels[1].PatternColor = TVector4(1, 1, 0, 1);
    form.EditStyle(&style, "GIS");
    EXPECT_EQ(Items(form.sListBox1), (QStringList{"<=100", ">=200"}));
    // The intensity control counts in percent: 200 is stored as 2.0.
    form.sTrackEdit2->setValue(200);
    EXPECT_FLOAT_EQ(style.Levels[0].TextureAlpha, 2.0f);
    EXPECT_TRUE(form.sTrackEdit6->isEnabled());
    form.PatternRadios[5]->click();
    EXPECT_EQ(style.Levels[0].PatternType, 5);
    EXPECT_FALSE(form.sTrackEdit6->isEnabled());
    EXPECT_FALSE(form.sCheckBox4->isEnabled());
    // A quarter of the way from 0.001 to 0.002, so red and alpha, which run from 0 to 1, become
    // 0.25. The lower level is nearer and passes on its pattern type 5.
    gistest::MapScaleAt scale(0.00125f);
    form.sSpeedButton40Click();
    ASSERT_EQ(style.Levels.size(), 3u);
    EXPECT_NEAR(style.Levels[1].PatternColor.r, 0.25f, 1e-5);
    EXPECT_NEAR(style.Levels[1].PatternColor.a, 0.25f, 1e-5);
    EXPECT_EQ(style.Levels[1].PatternType, 5) << "from the nearer level";
    EXPECT_EQ(form.sListBox1->currentRow(), 1);
    form.LineStyleEditorTimerTimer();
    EXPECT_TRUE(std::filesystem::exists(data.Data() / "geodata/PolygonStyles/GIS/Fill.polystyle"));
}

// A texture whose release is observed: the thread that drops it last.
struct ObservedTexture : platform::gpu::Texture2D {
    // The destructor runs on whichever thread gives up the last reference, so the id it stores
    // tells where the release happened.
    explicit ObservedTexture(std::atomic<std::thread::id> *releasedOn) : releasedOn_(releasedOn) {}
    ~ObservedTexture() override { *releasedOn_ = std::this_thread::get_id(); }
    void GetDesc(platform::gpu::Texture2DDesc *) const override {}
    std::atomic<std::thread::id> *releasedOn_;
};

TEST_F(PolygonStyleEditor, AReplacedOrDeletedTextureIsReleasedOnTheRenderingThread) {
    for (bool deleteLevel : {false, true}) {
        TVectorPolygonStyle style;
        style.Levels = {PolygonLevel(0.001f), PolygonLevel(0.002f)};
        style.Levels[0].TextureSourcePath = "/nowhere/a.png";
        std::atomic<std::thread::id> releasedOn{};
        // The style holds the sole reference, so if the editor simply dropped it, the texture
        // would be destroyed at once on this thread.
        style.Levels[0].TextureObject.Texture = std::make_shared<ObservedTexture>(&releasedOn);
        form.EditStyle(&style, "GIS");
        if (deleteLevel)
            form.sSpeedButton1Click();
        else
            form.sFilenameEdit1->setText("/nowhere/b.png");
        // Level 0 is a different level in the two rounds: after a delete it is the former second
        // level, which never had a texture, and after a new path it is the same level with its
        // texture taken out.
        EXPECT_TRUE(style.Levels[0].TextureObject.IsNil());
        EXPECT_EQ(gis::RetiredStyleTextureCount(), 1u);
        EXPECT_EQ(releasedOn.load(), std::thread::id{}) << "not released on the UI thread";
        std::thread render([] { gis::ReleaseRetiredStyleTextures(); });
        // Taken before the join, since a joined std::thread reports the empty id, which would not
        // match the recorded one.
        const std::thread::id renderId = render.get_id();
        render.join();
        EXPECT_EQ(releasedOn.load(), renderId);
        EXPECT_EQ(gis::RetiredStyleTextureCount(), 0u);
    }
}

// Levels added, deleted and sorted and values written while another thread draws the style with
// the renderer's own routines (no device: the constants go nowhere). Clean under the thread
// sanitizer.
TEST(StyleEditsWhileDrawing, AreFreeOfDataRaces) {
    gistest::EnsureApplication();
    gistest::TempDataFolder data;
    gistest::MapScaleAt scale(0.002f);
    TVectorLineStyle line;
    line.Levels = {LineLevel(0.001f), LineLevel(0.004f)};
    TVectorPolygonStyle fill;
    fill.Levels = {PolygonLevel(0.001f), PolygonLevel(0.004f)};
    TFrmVectorStyle lineForm;
    TFrmPolygonStyle fillForm;
    lineForm.EditStyle(&line, "GIS");
    fillForm.EditStyle(&fill, "GIS");
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    // Stands in for the renderer, entering the passes of the same two styles the forms edit. The
    // atomics here cover just stopping and counting; access to the levels has to be guarded by the
    // styles and editors themselves.
    std::thread render([&] {
        while (!stop) {
            for (uint8_t p = 0; p < LineStylePassCount; ++p)
                line.EnterLineEffect(p, 1, 1);
            fill.EnterPolygonEffect(1);
            ++frames;
        }
    });
    // Both forms add one level and delete one in a round, so each style is back at two levels. The
    // line form deletes row 0, so its first round turns 0.001, 0.004 into 0.002, 0.004.
    for (int i = 0; i < 200; ++i) {
        lineForm.sSpeedButton40Click();
        lineForm.sTrackEdit1->setValue(1 + i % 10);
        lineForm.rPasses->item(i % LineStylePassCount)->setCheckState(i % 2 ? Qt::Checked : Qt::Unchecked);
        lineForm.sListBox1->setCurrentRow(0);
        lineForm.sSpeedButton1Click();
        fillForm.sSpeedButton40Click();
        fillForm.sTrackEdit3->setValue(i % 255);
        // The path differs in each round because QLineEdit reports no change when the same text is
        // set again.
        fillForm.sFilenameEdit1->setText(QString("/nowhere/%1.png").arg(i));
        fillForm.sSpeedButton1Click();
    }
    // The edits may finish before the other thread has been scheduled; waiting for ten frames
    // makes sure that drawing really ran.
    while (frames < 10)
        std::this_thread::yield();
    // The join comes before the level counts are read, as these reads take no lock.
    stop = true;
    render.join();
    EXPECT_GE(line.Levels.size(), 1u);
    EXPECT_GE(fill.Levels.size(), 1u);
}

} // namespace
