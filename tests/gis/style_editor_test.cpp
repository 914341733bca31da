// The map object style editor: style indices as the bound record stores them, new and duplicated
// styles with their name checks, and the display mode with the tile cache it keeps or clears.
#include "gis/editors/style_editor.h"

#include "gis/editors/line_style_editor.h"
#include "gis/editors/style_editor_support.h"
#include "gis/vectors/vector_tiles.h"

#include "gis_test_support.h"
#include "style_editor_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

namespace fs = std::filesystem;

// Refills one of the global style lists. Only the names are set, and the position of a name is the
// index that the editor and the settings work with.
template <class Styles> void NameStyles(Styles &styles, std::initializer_list<const char *> names) {
    styles.clear();
    for (const char *n : names)
        styles.emplace_back().Name = n;
}

class StyleEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt widgets can only be created once an application object exists, and the tests create
        // the editor form.
        gistest::EnsureApplication();
        NameStyles(MapObjectLineStyles, {"A", "B", "C"});
        NameStyles(MapObjectPolygonStyles, {"P", "Q"});
        NameStyles(GISLineStyles, {"G1", "G2"});
        NameStyles(GISPolygonStyles, {"GP"});
        // The dialogs are replaced so that no test waits for a user: messages are collected and
        // each question is answered at once.
        gis::GISEditorHooks.ShowMessage = [this](const std::string &t) { messages.push_back(t); };
        gis::GISEditorHooks.InputQuery = [this](const std::string &, const std::string &prompt,
                                                const std::string &value) -> std::optional<std::string> {
            // The prompt and the suggested name are kept for the checks. The reply is whatever the
            // test last put into answer, which has no value until then.
            prompts.push_back(prompt);
            defaults.push_back(value);
            return answer;
        };
        gis::GISEditorHooks.AskYesNo = [](const std::string &) { return true; };
    }
    void TearDown() override {
        // The hooks hold a pointer to this fixture and must go before it does.
        gis::GISEditorHooks = {};
        // The style lists are global and would carry over into other tests. Line and polygon
        // styles are different types, so they need a loop each.
        for (auto *s : {&MapObjectLineStyles, &GISLineStyles})
            s->clear();
        for (auto *s : {&MapObjectPolygonStyles, &GISPolygonStyles})
            s->clear();
    }
    // The line and fill values are passed in stored form: a map object's second style is -1, a GIS
    // object's is 1.
    TVectorObjectSettings Settings(bool gis, int32_t line, int32_t fill) {
        TVectorObjectSettings s;
        s.Name = gis ? "RoadsTest" : "WarningsTest";
        s.Initialized = true;
        s.GIS = gis;
        s.LineStyle = line;
        s.PolygonStyle = fill;
        return s;
    }
    gistest::TempDataFolder data;
    std::vector<std::string> messages, prompts, defaults;
    std::optional<std::string> answer;
};

TEST_F(StyleEditor, MapObjectIndicesAreStoredNegatedWithoutTheZoomPanel) {
    TVectorObjectSettings s = Settings(false, -1, 0);
    EditVectorObjectStyle(&s, "Warnings", 0, "A", "P");
    TFrmStyleEditor *form = gis::StyleEditor();
    EXPECT_EQ(StyleEditorStyleSet, "MapObjects");
    EXPECT_EQ(form->windowTitle(), "Vector Object Style Editor: Warnings");
    EXPECT_FALSE(form->BottomPanel->isVisible());
    // The stored -1 is shown as list position 1. Choosing position 2 then stores -2 together with
    // the name C, and position 0 stays 0 because it has no sign to carry.
    EXPECT_EQ(form->LineStyleList->currentIndex(), 1);
    EXPECT_TRUE(form->FillStyleList->isEnabled());
    form->LineStyleList->setCurrentIndex(2);
    EXPECT_EQ(s.LineStyle, -2);
    EXPECT_EQ(s.LineStyleName, "C");
    form->LineStyleList->setCurrentIndex(0);
    EXPECT_EQ(s.LineStyle, 0);
    form->FillStyleList->setCurrentIndex(1);
    EXPECT_EQ(s.PolygonStyle, -1);
    EXPECT_EQ(s.PolygonStyleName, "Q");
    EXPECT_TRUE(fs::exists(gis::VectorSettingsPath(s.Name, false))) << "saved at once";

    TVectorObjectSettings g = Settings(true, 1, 0);
    // The same form is bound to another record, so all that depends on the kind of object has to
    // switch over: the style set, the sign of the index and the zoom panel.
    EditVectorObjectStyle(&g, "Roads", 0, "G1", "GP");
    EXPECT_EQ(StyleEditorStyleSet, "GIS");
    EXPECT_TRUE(form->BottomPanel->isVisible());
    EXPECT_EQ(form->LineStyleList->currentIndex(), 1);
    EXPECT_FALSE(form->FillStyleList->isEnabled()) << "a GIS object takes no polygon modes";
    EXPECT_FALSE(form->RbFilled->isEnabled());
    EXPECT_TRUE(form->RbLines->isChecked());
    EXPECT_EQ(form->MaxZoomLabel->text(), "Max zoom: N/A");
    gistest::MapScaleAt scale(0.005f);
    // The button takes the current map scale as the limit, so 0.005 goes into the record and the
    // label shows it as 500.
    form->MaxZoomSetClick();
    EXPECT_FLOAT_EQ(g.MaxZoom, 0.005f);
    EXPECT_EQ(form->MaxZoomLabel->text(), "Max zoom: 500");
    EXPECT_FALSE(form->MinZoomSet->isEnabled());
    // Ticking the box enables the button for the lower limit but leaves the limit itself at 0
    // until that button is used.
    form->MinZoomCheck->setChecked(true);
    EXPECT_FLOAT_EQ(g.MinZoom, 0.0f);
    EXPECT_TRUE(form->MinZoomSet->isEnabled());
    form->ResolutionAdjust->setValue(-40);
    EXPECT_EQ(g.FilterWidthAdjust, -40);
}

TEST_F(StyleEditor, NewStyleNamesAreCheckedPerSet) {
    TVectorObjectSettings s = Settings(false, 0, 0);
    EditVectorObjectStyle(&s, "Warnings", 0, "A", "P");
    TFrmStyleEditor *form = gis::StyleEditor();
    struct Refusal {
        std::string answer, message;
    };
    // The style Taken exists only as a file and is not in the list A, B, C, so the refusal below
    // must come from looking at the folder.
    gistest::WriteText(data.Data() / "geodata/LineStyles/MapObjects/Taken.linestyle", "[Main]\n");
    // Characters that file names may not have are removed before the checks. Nothing is left of
    // the first two answers, while "Ta ken" becomes "Taken" and meets the file.
    for (const Refusal &r :
         {Refusal{"   ", "No valid style name entered"}, Refusal{"?*", "No valid style name entered"},
          Refusal{"Ta ken", "A style with this name already exists."}}) {
        messages.clear();
        answer = r.answer;
        QTest::mouseClick(form->LineNew, Qt::LeftButton);
        EXPECT_EQ(messages, std::vector<std::string>{r.message}) << r.answer;
        EXPECT_EQ(MapObjectLineStyles.size(), 3u);
    }
    // The suggested number is one more than the size of the list; it is still 4 after three
    // refusals because no style was added.
    EXPECT_EQ(defaults.back(), "LineStyle4");
    EXPECT_EQ(prompts.back(),
              "Enter name for new line style (illegal filename characters like spaces will be removed)");

    // The same name in the other set is accepted, bound and opened in the line style editor.
    TVectorObjectSettings g = Settings(true, 0, 0);
    EditVectorObjectStyle(&g, "Roads", 0, "G1", "GP");
    messages.clear();
    answer = "Ta ken";
    // The first argument chooses lines over polygons, the second asks for a copy of the current
    // style.
    form->NewStyleClick(true, false);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(GISLineStyles.size(), 3u);
    EXPECT_EQ(GISLineStyles[2].Name, "Taken");
    EXPECT_EQ(GISLineStyles[2].Levels.size(), 1u);
    // A GIS record stores the position 2 without a sign; a map object would store -2.
    EXPECT_EQ(g.LineStyle, 2);
    EXPECT_EQ(g.LineStyleName, "Taken");
    EXPECT_EQ(form->LineStyleList->currentIndex(), 2);
    EXPECT_EQ(gis::LineStyleEditor()->EditedStyle(), &GISLineStyles[2]);
    EXPECT_EQ(gis::LineStyleEditor()->StyleBase(), "GIS");
}

TEST_F(StyleEditor, DuplicateCopiesLevelsAndTransitions) {
    // Both flags are set on the source so that the checks can tell them apart: the copy takes over
    // HardTransitions, while InterpolateAttributes is false in it.
    MapObjectPolygonStyles[1].HardTransitions = true;
    MapObjectPolygonStyles[1].InterpolateAttributes = true;
    MapObjectPolygonStyles[1].Levels.resize(3);
    MapObjectPolygonStyles[1].Levels[2].Zoom = 0.02f;
    TVectorObjectSettings s = Settings(false, 0, -1);
    EditVectorObjectStyle(&s, "Warnings", 1, "A", "Q");
    answer = "Copy";
    gis::StyleEditor()->NewStyleClick(false, true);
    ASSERT_EQ(MapObjectPolygonStyles.size(), 3u);
    const TVectorPolygonStyle &copy = MapObjectPolygonStyles[2];
    EXPECT_EQ(copy.Levels.size(), 3u);
    EXPECT_FLOAT_EQ(copy.Levels[2].Zoom, 0.02f);
    EXPECT_TRUE(copy.HardTransitions);
    EXPECT_FALSE(copy.InterpolateAttributes);
    // The copy is added at position 2 and bound to the record, which stores it as -2.
    EXPECT_EQ(s.PolygonStyle, -2);
    EXPECT_EQ(defaults.back(), "PolygonStyle3");
}

TEST_F(StyleEditor, OnlyOutlinedToLinesKeepsTheTileCache) {
    TVectorShapefileLayer layer;
    // 5 is the shapefile format's type for polygons, which is what makes the fill modes available
    // to this layer.
    layer.Shapefile.nShapeType = 5;
    layer.Shapefile.VFileBase = "0123456789abcdef";
    layer.Shapefile.path = "/data/counties.shp";
    TVectorObjectSettings s = Settings(true, 0, 0);
    s.Name = "counties";
    s.ShapeType = VectorShapeOutlinedPolygon;
    layer.SetSettings(s);
    const fs::path cache = layer.CacheBase() + ".tiles";
    // With an empty base the path would be just ".tiles" in the working folder, and the checks
    // below would test the wrong file.
    ASSERT_FALSE(layer.CacheBase().empty());
    EditShapefileLayerStyle(&layer);
    TFrmStyleEditor *form = gis::StyleEditor();
    EXPECT_EQ(form->windowTitle(), "Shapefile Style Editor: counties.shp");
    EXPECT_TRUE(form->RbOutlined->isChecked());
    EXPECT_TRUE(form->FillStyleList->isEnabled());
    struct Step {
        QRadioButton *choice;
        int32_t shapeType;
        bool cacheKept;
    };
    // Each step starts from the mode the last one left, and together they make all six changes
    // between the three modes. Only outlined to lines keeps the cache; filled to lines clears it,
    // so the target alone does not decide.
    for (const Step &step : {Step{form->RbLines, VectorShapeLines, true}, Step{form->RbOutlined, 2, false},
                             Step{form->RbFilled, VectorShapeFilledPolygon, false}, Step{form->RbLines, 0, false},
                             Step{form->RbFilled, 1, false}, Step{form->RbOutlined, 2, false}}) {
        // The step before may have deleted the cache, so it is written anew; otherwise a missing
        // file would prove nothing.
        gistest::WriteText(cache, "tiles");
        step.choice->click();
        EXPECT_EQ(layer.CurrentSettings().ShapeType, step.shapeType);
        EXPECT_EQ(fs::exists(cache), step.cacheKept) << step.choice->text().toStdString();
    }
    gistest::WriteText(cache, "tiles");
    form->ClearCacheClick();
    EXPECT_FALSE(fs::exists(cache));
    // Clearing the cache removes the tiles only, and the settings saved by the mode changes stay
    // on disk.
    EXPECT_TRUE(fs::exists(gis::VectorSettingsPath("counties", true)));
}

} // namespace
