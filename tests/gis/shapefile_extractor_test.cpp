// The shapefile extractor on the San Francisco block groups: the fields, the distinct values in
// order of first appearance, one block group cut out equal to the source's, and an empty result.
#include "gis/shapefiles/shapefile_extractor.h"

#include "gis/editors/style_editor_support.h"

#include "gis_test_support.h"
#include "style_editor_test_support.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

struct ShapeCount {
    int shapes = -1, type = -1, records = -1;
};
ShapeCount Count(const std::string &shp) {
    ShapeCount c;
    if (SHPHandle h = SHPOpen(shp.c_str(), "rb")) {
        SHPGetInfo(h, &c.shapes, &c.type, nullptr, nullptr);
        SHPClose(h);
    }
    if (DBFHandle d = DBFOpen(gis::ShapefileTablePath(shp).c_str(), "rb")) {
        c.records = DBFGetRecordCount(d);
        DBFClose(d);
    }
    return c;
}

TEST(ShapefileExtractor, ListsFieldsAndDistinctValuesInOrderOfFirstAppearance) {
    const std::string shp = gistest::BlockGroupsShp();
    const auto fields = gis::ShapefileFieldNames(shp);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->size(), 43u); // 44 with the deletion flag, as other readers list it
    EXPECT_NE(std::find(fields->begin(), fields->end(), "BKG_KEY"), fields->end());
    const auto keys = gis::DistinctFieldValues(shp, "  BKG_KEY ");
    ASSERT_EQ(keys.size(), 663u); // one per block group
    EXPECT_EQ(keys[3], "060750601001");
    EXPECT_EQ(gis::DistinctFieldValues(shp, "NO_SUCH_FIELD"), std::vector<std::string>{""});
    EXPECT_FALSE(gis::ShapefileFieldNames("/nowhere/x.shp"));
}

TEST(ShapefileExtractor, CutsOneBlockGroupEqualToTheSource) {
    gistest::TempDataFolder data;
    const std::string shp = gistest::BlockGroupsShp(), out = (data.Root() / "one.shp").string();
    ASSERT_TRUE(gis::ExtractShapesByValue(shp, "BKG_KEY", "060750601001", out));
    const ShapeCount c = Count(out);
    EXPECT_EQ(c.shapes, 1);
    EXPECT_EQ(c.type, SHPT_POLYGON);
    EXPECT_EQ(c.records, 1);
    SHPHandle a = SHPOpen(shp.c_str(), "rb"), b = SHPOpen(out.c_str(), "rb");
    ASSERT_TRUE(a && b);
    SHPObject *src = SHPReadObject(a, 3), *got = SHPReadObject(b, 0);
    ASSERT_TRUE(src && got);
    EXPECT_EQ(got->nVertices, 173);
    EXPECT_EQ(got->nParts, src->nParts);
    EXPECT_TRUE(std::equal(src->padfX, src->padfX + src->nVertices, got->padfX));
    EXPECT_TRUE(std::equal(src->padfY, src->padfY + src->nVertices, got->padfY));
    SHPDestroyObject(src);
    SHPDestroyObject(got);
    SHPClose(a);
    SHPClose(b);
    DBFHandle table = DBFOpen(gis::ShapefileTablePath(out).c_str(), "rb");
    ASSERT_TRUE(table);
    EXPECT_EQ(DBFGetFieldCount(table), 1);
    char name[12] = {};
    int width = 0;
    EXPECT_EQ(DBFGetFieldInfo(table, 0, name, &width, nullptr), FTString);
    EXPECT_STREQ(name, "NULL");
    EXPECT_EQ(width, 1);
    DBFClose(table);
}

TEST(ShapefileExtractor, NoMatchGivesAValidEmptyShapefileAndTheSourceIsNeverTheOutput) {
    gistest::TempDataFolder data;
    const std::string shp = gistest::BlockGroupsShp(), out = (data.Root() / "none.shp").string();
    ASSERT_TRUE(gis::ExtractShapesByValue(shp, "BKG_KEY", "060750601001 ", out)) << "values are not trimmed";
    const ShapeCount c = Count(out);
    EXPECT_EQ(c.shapes, 0);
    EXPECT_EQ(c.type, SHPT_POLYGON);
    EXPECT_EQ(c.records, 0);
    const fs::path copy = data.Root() / "copy.shp";
    for (const char *ext : {".shp", ".shx", ".dbf"})
        fs::copy_file(fs::path(shp).replace_extension(ext), fs::path(copy).replace_extension(ext));
    EXPECT_FALSE(gis::ExtractShapesByValue(copy.string(), "BKG_KEY", "x", copy.string()));
    EXPECT_EQ(Count(copy.string()).shapes, 663);
}

TEST(ShapefileExtractor, TheStepsUnlockOneAnother) {
    gistest::EnsureApplication();
    gistest::TempDataFolder data;
    std::vector<std::string> messages;
    gis::GISEditorHooks.ShowMessage = [&](const std::string &t) { messages.push_back(t); };
    TFrmShapefileExtract form;
    EXPECT_EQ(form.windowTitle(), "Shapefile extractor");
    EXPECT_FALSE(form.ChooseValueButton->isEnabled());
    EXPECT_FALSE(form.ExportButton->isEnabled());
    const fs::path lonely = data.Root() / "lonely.shp";
    gistest::WriteText(lonely, "not a shapefile");
    form.FileNameEdit->setText(QString::fromStdString(lonely.string()));
    form.LoadFieldsClick();
    EXPECT_EQ(messages, std::vector<std::string>{"DBF open error: Shapefile DBF file corrupt or non-existent."});
    form.FileNameEdit->setText(QString::fromStdString(gistest::BlockGroupsShp()));
    form.LoadFieldsClick();
    EXPECT_EQ(form.FieldList->count(), 43);
    form.FieldList->setCurrentRow(0);
    form.FieldListClick();
    EXPECT_TRUE(form.ChooseValueButton->isEnabled());
    EXPECT_EQ(form.ValueList->currentRow(), 0);
    form.ChooseValueClick();
    EXPECT_TRUE(form.ExportButton->isEnabled());
    const std::string out = (data.Root() / "first.shp").string();
    form.ExportClick(out);
    EXPECT_GE(Count(out).shapes, 1);
    form.LoadFieldsClick();
    EXPECT_FALSE(form.ExportButton->isEnabled());
    gis::GISEditorHooks = {};
}

} // namespace
