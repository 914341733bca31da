// The layer list window: its refusals, the road marker row, lines written back expanded, the
// size warning, the same file added twice, and the drawing order after rows move up and down.
#include "gis/shapefiles/shapefile_layer_control.h"

#include "gis/shapefiles/shapefile_manager.h"
#include "gis/editors/style_editor_support.h"
#include "gis/vectors/vector_tiles.h"

#include "gis_test_support.h"
#include "style_editor_test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <fstream>

namespace {

namespace fs = std::filesystem;

class ShapefileLayerControl : public ::testing::Test {
protected:
    void SetUp() override {
        gis::GISEditorHooks.ShowMessage = [this](const std::string &t) { messages.push_back(t); };
        gis::GISEditorHooks.AskYesNo = [this](const std::string &t) {
            questions.push_back(t);
            return false;
        };
    }
    void TearDown() override {
        gis::GISEditorHooks = {};
        ShapefileManager.Free();
        std::lock_guard lock(ShapefileManager.ListLock);
        ShapefileManager.CustomShapefiles.clear();
    }
    std::string ListFile() const { return gistest::ReadText(data.Data() / "GISLayers.dat"); }

    gistest::ApplicationReady app;
    gistest::TempDataFolder data;
    TFrmShapefiles form;
    std::vector<std::string> messages, questions;
};

TEST_F(ShapefileLayerControl, RefusesWhileTheEngineLoadsOrIsStopped) {
    struct Case {
        bool initializing, initialized;
        const char *message;
    };
    for (const Case c : {Case{true, false, "GIS system must finish initializing before layers can be edited"},
                         Case{false, false, "GIS system must loaded before layers can be edited"}}) {
        messages.clear();
        ShapefileManager.Initializing = c.initializing;
        ShapefileManager.Initialized = c.initialized;
        ShowShapefileLayerControl();
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_FALSE(gis::ShapefileLayerControl()->isVisible());
    }
    ShapefileManager.Initializing = false;
}

TEST_F(ShapefileLayerControl, AppendsTheMarkerAndWritesMacroLinesBackExpanded) {
    gistest::WriteText(data.Data() / "GISLayers.dat", "%APPDATA%/geodata/Lakes.shp\r\n");
    form.UpdateShapefileList();
    const std::string expanded = (data.Data() / "geodata/Lakes.shp").string();
    EXPECT_EQ(GISLayerLines, (std::vector<std::string>{expanded, "ROAD LAYERS"}));
    EXPECT_EQ(GISLayerRowLayers, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(ListFile(), expanded + "\r\nROAD LAYERS\r\n");
    EXPECT_EQ(form.sListBox2->item(0)->text().toStdString(), expanded.substr(expanded.size() - 35));
    EXPECT_FALSE(form.sBitBtn6->isEnabled()) << "a file that is not loaded cannot be removed";
    EXPECT_EQ(form.sBitBtn5->text(), "Style Editor");
    form.sUpDown1ChangingEx(1);
    EXPECT_EQ(ListFile(), "ROAD LAYERS\r\n" + expanded + "\r\n");
    EXPECT_EQ(form.sListBox2->currentRow(), 1);
    form.sUpDown1ChangingEx(1); // past the end: refused
    EXPECT_EQ(form.sListBox2->currentRow(), 1);
    form.sListBox2->setCurrentRow(0);
    EXPECT_EQ(form.sBitBtn5->text(), "Roads Control...");
}

TEST_F(ShapefileLayerControl, AddRefusesMissingLargeAndInvalidFiles) {
    const fs::path big = data.Root() / "big.shp", almost = data.Root() / "almost.shp";
    for (const auto &[path, size] : {std::pair{big, uintmax_t(75'000'000)}, std::pair{almost, uintmax_t(74'999'999)}}) {
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, size); // sparse
    }
    struct Case {
        fs::path file;
        bool asked;
        const char *message;
    };
    form.UpdateShapefileList();
    for (const Case &c : {Case{data.Root() / "none.shp", false, "Please load a valid ESRI shapefile."},
                          Case{big, true, nullptr}, Case{almost, false, "Not a valid ESRI shapefile"}}) {
        messages.clear();
        questions.clear();
        form.sFilenameEdit4->setText(QString::fromStdString(c.file.string()));
        form.sBitBtn4Click();
        EXPECT_EQ(questions.size(), c.asked ? 1u : 0u) << c.file;
        if (c.asked) {
            EXPECT_EQ(questions[0].rfind("This Shapefile is extremely large and probably will not work. \r\n", 0), 0u);
        }
        EXPECT_EQ(messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.file;
        EXPECT_EQ(GISLayerLines, std::vector<std::string>{"ROAD LAYERS"});
    }
}

TEST_F(ShapefileLayerControl, TheSameFileTwiceGivesTwoRowsAndTwoLayers) {
    const std::string base = (data.Root() / "rivers").string();
    gistest::WriteShapefile(base, SHPT_ARC, {gistest::TTestShape{{{{-90, 30}, {-89, 31}}}}});
    form.UpdateShapefileList();
    form.sFilenameEdit4->setText(QString::fromStdString(base + ".shp"));
    form.sBitBtn4Click();
    form.sBitBtn4Click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(GISLayerLines, (std::vector<std::string>{"ROAD LAYERS", base + ".shp", base + ".shp"}));
    EXPECT_EQ(ShapefileManager.StyleLayers.Count(), 2u);
    EXPECT_EQ(GISLayerRowLayers[1], 0);
    EXPECT_EQ(form.sListBox2->currentRow(), 2);
    EXPECT_TRUE(form.sBitBtn6->isEnabled());
    EXPECT_TRUE(form.sSlider1->isChecked());
    form.sSlider1->setChecked(false);
    EXPECT_TRUE(ShapefileManager.StyleLayers.At(0)->CurrentSettings().Invisible);
    form.sBitBtn6Click();
    EXPECT_EQ(GISLayerLines.size(), 2u);
    EXPECT_EQ(ListFile(), "ROAD LAYERS\r\n" + base + ".shp\r\n");
}

TEST_F(ShapefileLayerControl, MovingRowsChangesTheFileAndTheDrawingOrder) {
    std::vector<std::string> paths;
    for (const char *name : {"a", "b", "c"}) {
        paths.push_back((data.Root() / name).string() + ".shp");
        gistest::WriteShapefile((data.Root() / name).string(), SHPT_ARC,
                                {gistest::TTestShape{{{{-90, 30}, {-89, 31}}}}});
    }
    const auto listText = [&](const std::vector<size_t> &order) {
        std::string text;
        for (size_t i : order)
            text += (i < paths.size() ? paths[i] : std::string("ROAD LAYERS")) + "\r\n";
        return text;
    };
    gistest::WriteText(data.Data() / "GISLayers.dat", listText({0, 1, 2, 3}));
    for (const std::string &p : paths)
        ShapefileManager.AddShapefileLayer(p, false); // layers 0, 1, 2 are a, b, c
    form.UpdateShapefileList();
    // The last line is drawn first, the first line last (on top).
    EXPECT_EQ(ShapefileManager.Orders(), (std::vector<uint16_t>{2, 1, 0}));
    form.sListBox2->setCurrentRow(2);
    EXPECT_EQ(form.sUpDown1Position, TFrmShapefiles::UpDownMiddle);
    struct Step {
        int direction;
        std::vector<size_t> lines;
        std::vector<uint16_t> orders;
        int row;
        int32_t position;
    };
    for (const Step &s : {Step{-1, {0, 2, 1, 3}, {1, 2, 0}, 1, TFrmShapefiles::UpDownMiddle},
                          Step{-1, {2, 0, 1, 3}, {1, 0, 2}, 0, TFrmShapefiles::UpDownTop},
                          Step{-1, {2, 0, 1, 3}, {1, 0, 2}, 0, TFrmShapefiles::UpDownTop}, // refused
                          Step{1, {0, 2, 1, 3}, {1, 2, 0}, 1, TFrmShapefiles::UpDownMiddle}}) {
        form.sUpDown1ChangingEx(s.direction);
        EXPECT_EQ(ListFile(), listText(s.lines));
        EXPECT_EQ(ShapefileManager.Orders(), s.orders);
        EXPECT_EQ(form.sListBox2->currentRow(), s.row);
        EXPECT_EQ(form.sUpDown1Position, s.position);
        EXPECT_EQ(form.UpButton->isEnabled(), s.position != TFrmShapefiles::UpDownTop);
    }
    form.sListBox2->setCurrentRow(3);
    EXPECT_EQ(form.sUpDown1Position, 0);
    EXPECT_FALSE(form.DownButton->isEnabled());
    EXPECT_TRUE(form.UpButton->isEnabled());
    // The up-down of a list of one row is disabled.
    gistest::WriteText(data.Data() / "GISLayers.dat", "");
    form.UpdateShapefileList();
    EXPECT_FALSE(form.sUpDown1->isEnabled());
}

} // namespace
