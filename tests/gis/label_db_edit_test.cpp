// The city label database editor: loading, search, deleting a run, editing with its checks, saving
// sorted by population, the Boston rule, restoring and the zoom thresholds text.
#include "gis/editors/label_db_edit.h"

#include "city_label_support.h"
#include "gis/labels/map_label.h"
#include "gis_test_support.h"
#include "render/city_database.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

TCityLabel City(const std::string &name, int32_t population) {
    return gistest::CityRecord(name, -90, 40, population);
}

class LabelDBEdit : public ::testing::Test {
protected:
    static inline std::vector<std::string> messages;

    void SetUp() override {
        static int argc = 1;
        static char name[] = "viz4_gis_tests";
        static char *argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        messages.clear();
        core::SetShowMessageHook([](const std::string &text) { messages.push_back(text); });
        Install({City("Springfield", 900), City("Boston", 600 * 1 / 5), City("Springfield", 500), City("Salem", 400),
                 City("springfield", 300), City("Dover", 200)});
        form_ = std::make_unique<TFrmLabelDBEdit>();
    }
    void TearDown() override {
        form_.reset();
        core::SetShowMessageHook(nullptr);
    }
    void Install(const std::vector<TCityLabel> &labels) {
        SaveCityDatabase(labels, DataFolder + "geodata/CityDBV2.dat");
        LoadCityDatabase();
    }
    QTreeWidget *List() const { return form_->List(); }
    QString Cell(int row, int column) const { return List()->topLevelItem(row)->text(column); }
    int CurrentRow() const { return List()->indexOfTopLevelItem(List()->currentItem()); }
    std::vector<std::string> NamesInList() const {
        std::vector<std::string> out;
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            out.push_back(Cell(i, TFrmLabelDBEdit::colName).toStdString());
        return out;
    }
    void Edit(int row, std::array<std::string, 6> values) {
        List()->setCurrentItem(List()->topLevelItem(row));
        form_->AskLabelFields = [values](std::array<std::string, 6> &v) { v = values; };
        form_->EditSelectedClick();
    }

    gistest::TempDataFolder data_;
    std::unique_ptr<TFrmLabelDBEdit> form_;
};

TEST_F(LabelDBEdit, LoadsTheTableWithBostonAtOneFifthAndEnablesTheButtons) {
    EXPECT_FALSE(form_->Button("Delete selected")->isEnabled());
    EXPECT_FALSE(form_->Button("Search by name")->isEnabled());
    EXPECT_TRUE(form_->Button("Save DB changes")->isEnabled());
    EXPECT_FALSE(form_->ResultsLabel()->isEnabled());
    EXPECT_EQ(form_->windowTitle(), "Edit City Label Database....");
    form_->LoadDatabaseClick();
    ASSERT_EQ(List()->topLevelItemCount(), 6);
    EXPECT_EQ(form_->LoadButton()->text(), "Load US database for editing...");
    // In memory Boston is five times its stored 120; the list shows the stored value.
    EXPECT_EQ(CityLabelTable()->at(1).population, 600);
    EXPECT_EQ(Cell(1, TFrmLabelDBEdit::colPopulation), "120");
    EXPECT_EQ(Cell(0, TFrmLabelDBEdit::colX), "-90");
    EXPECT_EQ(CurrentRow(), 0);
    for (const char *b : {"Delete selected", "Edit selected", "New...", "Set Low Zoom (1)", "Set High Zoom (2)",
                          "Search by name", "Save DB changes"})
        EXPECT_TRUE(form_->Button(b)->isEnabled()) << b;
    EXPECT_FALSE(form_->NextButton()->isEnabled());
}

TEST_F(LabelDBEdit, SearchStepsThroughSeveralResults) {
    form_->LoadDatabaseClick();
    form_->AskSearchText = [] { return std::optional<std::string>("  springfield "); };
    form_->SearchClick();
    EXPECT_EQ(CurrentRow(), 0);
    EXPECT_TRUE(form_->ResultsLabel()->isEnabled());
    EXPECT_EQ(form_->NextButton()->text(), "Next result (1/3)");
    const struct {
        int row;
        const char *caption;
    } steps[] = {{2, "Next result (2/3)"}, {4, "Next result (3/3)"}, {0, "Next result (1/3)"}};
    for (const auto &s : steps) {
        form_->NextResultClick();
        EXPECT_EQ(CurrentRow(), s.row);
        EXPECT_EQ(form_->NextButton()->text(), s.caption);
    }
    ASSERT_TRUE(testsupport::UseDejaVuSans());
    form_->show();
    EXPECT_GT(testsupport::DistinctColours(testsupport::GrabWidget(*form_, "label_db_edit_search")), 8);
    form_->AskSearchText = [] { return std::optional<std::string>("Nowhere"); };
    form_->SearchClick();
    EXPECT_EQ(messages, std::vector<std::string>{"Not found"});
    EXPECT_FALSE(form_->NextButton()->isEnabled());
    EXPECT_EQ(form_->NextButton()->text(), "Next result");
}

TEST_F(LabelDBEdit, DeletesTheSelectedRunThatHoldsTheCurrentRow) {
    struct Case {
        std::vector<int> selected;
        int current;
        std::vector<std::string> left;
    } cases[] = {
        {{3}, 3, {"Springfield", "Boston", "Springfield", "springfield", "Dover"}},
        {{1, 2, 3}, 1, {"Springfield", "springfield", "Dover"}},              // forward from the current row
        {{1, 2, 3}, 3, {"Springfield", "springfield", "Dover"}},              // backward
        {{0, 2, 3, 5}, 2, {"Springfield", "Boston", "springfield", "Dover"}}, // one run only
    };
    for (const Case &c : cases) {
        form_->LoadDatabaseClick();
        List()->setCurrentItem(List()->topLevelItem(c.current));
        List()->clearSelection();
        for (int r : c.selected)
            List()->topLevelItem(r)->setSelected(true);
        form_->DeleteSelectedClick();
        EXPECT_EQ(NamesInList(), c.left) << "current " << c.current;
    }
}

TEST_F(LabelDBEdit, EditingKeepsTheOldTextOfEveryInvalidValueAndACommaStaysInTheName) {
    form_->LoadDatabaseClick();
    Edit(3, {"Salem, Oregon", "abc", "-123.5", "x", "163.4", "zz"});
    EXPECT_EQ(Cell(3, TFrmLabelDBEdit::colName), "Salem, Oregon");
    EXPECT_EQ(Cell(3, TFrmLabelDBEdit::colPopulation), "400");
    EXPECT_EQ(Cell(3, TFrmLabelDBEdit::colX), "-123.5");
    EXPECT_EQ(Cell(3, TFrmLabelDBEdit::colY), "40");
    EXPECT_EQ(Cell(3, TFrmLabelDBEdit::colZoom1), "163.4");
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Error: Invalid input for Population", "Error: Invalid input for Y (Lat)",
                                        "Error: Invalid input for Zoom (2) High Threshold"}));
    messages.clear();
    Edit(3, {std::string(45, 'L'), "1", "2", "3", "4", "x"});
    EXPECT_EQ(Cell(3, TFrmLabelDBEdit::colName).toStdString(), std::string(40, 'L'));
    EXPECT_EQ(messages, std::vector<std::string>{"Error: Invalid input for Zoom (2) High Threshold"});
}

TEST_F(LabelDBEdit, SaveSortsByPopulationWritesTheFixedFlagAndReloads) {
    form_->LoadDatabaseClick();
    form_->AskLabelFields = [](std::array<std::string, 6> &v) {
        v = {std::string(39, 'A') + "Z", "1000", "-100", "35", "163.3", "0"};
    };
    form_->NewClick();
    List()->currentItem()->setCheckState(TFrmLabelDBEdit::colFixed, Qt::Checked);
    Edit(0, {"Springfield, Illinois", "150", "-89.65", "39.8", "0", "0"});
    form_->SaveClick();
    EXPECT_EQ(form_->SaveButton()->text(), "Save DB changes");
    EXPECT_TRUE(CityLabelsForceUpdate);
    CityLabelsForceUpdate = false;
    ASSERT_TRUE(std::filesystem::exists(DataFolder + "geodata/CityDBV2Edit.dat"));
    const auto table = CityLabelTable();
    ASSERT_EQ(table->size(), 7u);
    std::vector<std::string> names;
    for (const TCityLabel &l : *table)
        names.push_back(l.Name());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(39, 'A') + "\t", "Springfield", "Salem", "springfield",
                                               "Dover", "Springfield, Illinois", "Boston"}));
    // The 40-character name carries the fixed flag in its 40th character.
    EXPECT_EQ((*table)[0].name[0], 40);
    EXPECT_EQ((*table)[0].name[40], 9);
    EXPECT_FLOAT_EQ((*table)[0].zoom1, 163.3f);
    // Stored as shown (120); the loader multiplies it again.
    EXPECT_EQ((*table)[6].population, 600);
}

TEST_F(LabelDBEdit, BostonSurvivesASaveAndReloadUnchanged) {
    for (int round = 0; round < 3; ++round) {
        form_->LoadDatabaseClick();
        const std::vector<std::string> names = NamesInList();
        const int row = int(std::find(names.begin(), names.end(), "Boston") - names.begin());
        ASSERT_LT(row, 6);
        EXPECT_EQ(Cell(row, TFrmLabelDBEdit::colPopulation), "120") << "round " << round;
        form_->SaveClick();
    }
    // Saved sorted by the shown value, Boston's stored 120 comes last; in memory it is five times that.
    EXPECT_EQ(CityLabelTable()->at(5).Name(), "Boston");
    EXPECT_EQ(CityLabelTable()->at(5).population, 600);
}

TEST_F(LabelDBEdit, RestoreRemovesTheEditedCopyAndDoesNothingWithoutOne) {
    form_->LoadDatabaseClick();
    const auto before = CityLabelTable();
    form_->RestoreClick();
    EXPECT_EQ(CityLabelTable(), before);
    EXPECT_EQ(List()->topLevelItemCount(), 6);

    Edit(0, {"Renamed", "900", "-90", "40", "0", "0"});
    form_->SaveClick();
    EXPECT_EQ(CityLabelTable()->at(0).Name(), "Renamed");
    form_->RestoreClick();
    EXPECT_FALSE(std::filesystem::exists(DataFolder + "geodata/CityDBV2Edit.dat"));
    EXPECT_EQ(CityLabelTable()->at(0).Name(), "Springfield");
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_EQ(form_->RestoreButton()->text(), "Restore to default DB");
    EXPECT_TRUE(form_->RestoreButton()->isEnabled());
}

TEST_F(LabelDBEdit, ZoomThresholdsInfoExplainsTheRules) {
    form_->ZoomInfoClick();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "If \"fixed\" is not checked for a given city entry,\n"
                           "the Zoom 1 and Zoom 2 values are ignored.\n\n"
                           "If Zoom 1 and Zoom 2 are both equal, they are ignored.\n\n"
                           "If Zoom 1 is non-zero but not Zoom 2, the label will\n"
                           "always be visible when the zoom is below Zoom 1.\n\n"
                           "If Zoom 2 is non-zero but not Zoom 1, the label will\n"
                           "always be visible when the zoom is above Zoom 2.\n\n"
                           "If both Zoom 1 and Zoom 2 are non-zero, the label will\n"
                           "always be visible when the zoom is between Zoom 1 and 2.");
}

} // namespace
