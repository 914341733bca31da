// The WPC outlook builders on small shapefiles written with shapelib (the attributes they read, a
// shape without vertices, a 290-byte file), and the CPC outlooks loaded from zips served on a
// loopback host, with the outlook palettes of the program's palettes folder.
#include "core/loader_status.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "models/forecast_products.h"
#include "models/models_test_support.h"
#include "render/render_legend.h"
#include "support/loopback_http.h"

#include "gis/road_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
using gistest::TTestShape;

// The ring starts at the lower left corner, goes up the west side and round clockwise, the
// direction shapefiles use for outer rings, and repeats its first point to close. Box(-97, 36, 1)
// runs from (-98, 35) to (-98, 37) first, which the label position checks rely on.
TTestShape Box(double lon, double lat, double half) {
    return {{{{lon - half, lat - half},
              {lon - half, lat + half},
              {lon + half, lat + half},
              {lon + half, lat - half},
              {lon - half, lat - half}}}};
}

// <base>.shp/.shx/.dbf of polygons, a text column per value of each row.
void WritePolygons(const fs::path &base, const std::vector<TTestShape> &shapes,
                   const std::vector<std::vector<std::string>> &rows) {
    // The first row decides how many columns there are, so rows must not be empty. The names F0,
    // F1 and so on carry no meaning; what a test feeds a builder is fixed by column position.
    std::vector<std::string> columns;
    for (size_t c = 0; c < rows.front().size(); ++c)
        columns.push_back("F" + std::to_string(c));
    gistest::WriteShapefile(base.string(), SHPT_POLYGON, shapes, columns, rows);
}

void ZipShapefile(const fs::path &zip, const fs::path &base) {
    std::vector<std::pair<std::string, std::string>> members;
    // The three parts go in under the bare file name, without the scratch folder's path, so they
    // unpack side by side.
    for (const char *ext : {".shp", ".shx", ".dbf"})
        members.emplace_back(base.filename().string() + ext, gistest::ReadText(base.string() + ext));
    fs::create_directories(zip.parent_path());
    roadtest::MakeZip(zip, members);
}

// A set that has no render array yet counts as 0. The lock ends with the return, so tests that go
// on to read PRenderVecArr do so after the build or load call has come back on the same thread.
size_t RenderCount(TThreadSafeVectorObjects &set) {
    auto lock = set.LockRender();
    return set.PRenderVecArr ? set.PRenderVecArr->size() : 0;
}

// Runs the WPC builders on the test's own thread against a small palette of its own, so that the
// expected step indices are known. The object sets, palettes and style settings are globals, which
// is why they are reset around each test.
class WPCBuilders : public modelstest::DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        fs::create_directories(Root + "/palettes");
        // Three steps in ascending order: index 0 is green at 0.1, index 1 blue at 0.25 and index
        // 2 red at 0.5. The QPF test refers to them by these indices.
        std::ofstream(Root + "/palettes/qpf.zrpal") << "QPF\n0,255,0|0.1\n0,0,255|0.25\n255,0,0|0.5\n";
        core::PaletteFolder = Root + "/palettes";
        LoadColorPalettes();
        Settings.wpcFilled = true;
        // Puts the styles back to their defaults, so that the names the rainfall test reads must
        // come from its own build.
        for (TVectorObjectSettings &s : EROStyleSettings)
            s = TVectorObjectSettings{};
    }
    void TearDown() override {
        // The sets outlive the fixture; left filled, they would hand their objects to the next
        // test's counts.
        for (TThreadSafeVectorObjects *set : {&WPCQPFObjects, &WPCEROObjects, &WPCWinterOutlookObjects})
            set->Free();
        ColorPalettes.clear();
        core::PaletteFolder.clear();
        DataFolderFixture::TearDown();
    }
    fs::path Folder(const std::string &name) const { return fs::path(DataFolder) / "Text" / name; }
};

TEST_F(WPCBuilders, QPFContoursTakeTheirPaletteStepWithinATenThousandth) {
    // The values probe an exact step (0.25), one just beside it (0.2501), another exact step
    // (0.5), and a step value on a shape that has no ring at all.
    WritePolygons(Folder("WPC_QPF0") / "qpf", {Box(-97, 36, 1), Box(-96, 36, 1), Box(-95, 36, 1), TTestShape{}},
                  {{"a", "b", "c", "0.25"}, {"a", "b", "c", "0.2501"}, {"a", "b", "c", "0.5"}, {"a", "b", "c", "0.1"}});
    BuildWPCQPFObjects(Folder("WPC_QPF0").string());
    ASSERT_EQ(RenderCount(WPCQPFObjects), 4u) << "the shape without vertices still makes its object";
    const auto styles = QPFStyles.Published();
    ASSERT_TRUE(styles);
    ASSERT_EQ(styles->Lines.size(), 3u);
    const TVectorObjectArray &objects = *WPCQPFObjects.PRenderVecArr;
    // Objects point into the published style arrays, so the chosen step is checked by address:
    // 0.25 is the second palette step, hence element 1 of both Lines and Fills.
    EXPECT_EQ(objects[0].Line.PCustomStyle, &styles->Lines[1]);
    EXPECT_EQ(objects[0].Polygon.PCustomStyle, &styles->Fills[1]);
    // 0.2501 is only 0.0001 away from 0.25 and yet gets no custom style: a value must practically
    // equal its step, and is not rounded to the nearest one.
    EXPECT_EQ(objects[1].Line.PCustomStyle, nullptr) << "0.2501 keeps the default style";
    EXPECT_EQ(objects[2].Line.PCustomStyle, &styles->Lines[2]);
    // The step's colour on the interior line at 2.7 pixels.
    const TVectorLineStyleLevel &blue = styles->Lines[1].Levels.front();
    EXPECT_TRUE(blue.InteriorLine);
    EXPECT_FLOAT_EQ(blue.InteriorLineEffect.Width, 2.7f);
    EXPECT_EQ(blue.InteriorLineEffect.Color, TVector4(0, 0, 1, 1));
    EXPECT_FALSE(QPFBuildBusy);

    // A build that finds the busy flag taken does nothing; a missing shapefile leaves the set.
    QPFBuildBusy = true;
    // The flag belongs to whoever set it. Here that is the test, so the refused build must leave
    // it alone and the test lowers it itself.
    BuildWPCQPFObjects((fs::path(DataFolder) / "nothing").string());
    EXPECT_EQ(RenderCount(WPCQPFObjects), 4u);
    QPFBuildBusy = false;
    BuildWPCQPFObjects((fs::path(DataFolder) / "nothing").string());
    EXPECT_EQ(RenderCount(WPCQPFObjects), 4u);
    // The early exit for a missing shapefile must lower the flag as well; if it stayed up, later
    // builds would be refused.
    EXPECT_FALSE(QPFBuildBusy);
}

TEST_F(WPCBuilders, CategoryWordsAreCaseSensitiveSubstrings) {
    // Category 0 is also the answer for text without a known word, so "MODERATE", the marginal
    // wording and an empty text all end there.
    const std::pair<const char *, int> ero[] = {{"Moderate", 2}, {"MODERATE", 0}, {"Marginal (At Least 5%)", 0},
                                                {"Slight", 1},   {"High", 3},     {"", 0}};
    for (const auto &[text, category] : ero)
        EXPECT_EQ(EROCategoryOf(text), category) << text;
    // The winter numbering is one lower than the rainfall one: "Moderate" is 1 here and 2 there,
    // and 0 means Slight as well as no match. The two functions can't stand in for each other.
    const std::pair<const char *, int> winter[] = {
        {"Slight", 0}, {"Moderate", 1}, {"High", 2}, {"HIGH", 0}, {"10%", 0}};
    for (const auto &[text, category] : winter)
        EXPECT_EQ(WinterOutlookCategoryOf(text), category) << text;
}

TEST_F(WPCBuilders, ExcessiveRainfallAreasWithLabelsAndATinyFileKeepsThem) {
    const fs::path scratch = fs::path(Root) / "scratch";
    WritePolygons(scratch / "ero", {Box(-97, 36, 1), Box(-94, 36, 1), TTestShape{}},
                  {{"1", "2", "Moderate"}, {"1", "2", "MODERATE"}, {"1", "2", "High"}});
    const fs::path D = Folder("WPC_ERO0");
    // Only the archive exists beside the folder name the builder is given, so the build has to
    // unzip it before it can read any shape.
    ZipShapefile(D.string() + ".zip", scratch / "ero");
    BuildWPCEROObjects(D.string());
    ASSERT_EQ(RenderCount(WPCEROObjects), 3u);
    const TVectorObjectArray &objects = *WPCEROObjects.PRenderVecArr;
    // The category comes from the third column and picks the settings entry: "Moderate" gives 2,
    // "MODERATE" falls back to 0 and "High" gives 3.
    EXPECT_EQ(objects[0].PSettingsObject, &EROStyleSettings[2]);
    EXPECT_EQ(objects[1].PSettingsObject, &EROStyleSettings[0]);
    EXPECT_EQ(objects[2].PSettingsObject, &EROStyleSettings[3]);
    EXPECT_EQ(EROStyleSettings[2].Name, "EROSettingsMDT");
    EXPECT_EQ(EROStyleSettings[2].LineStyleName, "EROMDT");
    ASSERT_TRUE(EROLabelsNew);
    // Take brings the published labels into Rendered. The new-labels flag has to be down
    // afterwards, or the last check of this test could not tell that the second build published
    // none.
    EROLabels.Take();
    // Labels on the first half of each ring; none for the shape without vertices.
    ASSERT_EQ(EROLabels.Rendered.size(), 2u);
    // Category 2 sits at pixel row 38 and category 0 at row 0 of the label sheet, which fits 19
    // pixels per category.
    EXPECT_EQ(EROLabels.Rendered[0].cvTopPx, 38);
    EXPECT_EQ(EROLabels.Rendered[1].cvTopPx, 0);
    // The first box spans -98 to -96 and its ring begins by going up the west side, so a label
    // from the first half of the ring has x = -98 and y no lower than 35.
    EXPECT_NEAR(EROLabels.Rendered[0].cvX, -98, 1e-6);
    EXPECT_GE(EROLabels.Rendered[0].cvY, 35 - 1e-6);

    // An archive whose shapefile has only 290 bytes: nothing is published, the areas stay.
    fs::remove_all(D);
    const std::string shp = (scratch / "ero.shp").string();
    std::string bytes = gistest::ReadText(shp);
    // Gives exactly 290 bytes whatever the length was before; zeros would be appended only if the
    // file were shorter.
    bytes.resize(290, '\0');
    gistest::WriteText(shp, bytes);
    ZipShapefile(D.string() + ".zip", scratch / "ero");
    BuildWPCEROObjects(D.string());
    EXPECT_EQ(RenderCount(WPCEROObjects), 3u);
    EXPECT_FALSE(EROLabelsNew);
}

TEST_F(WPCBuilders, WinterOutlookCategoriesAndATinyFilePublishesNothing) {
    const fs::path D = Folder("WPC_WW0_0");
    // These files are written straight into the folder, so this build needs no archive.
    WritePolygons(D / "ww", {Box(-90, 44, 1), Box(-88, 44, 1), Box(-86, 44, 1)},
                  {{"a", "b", "c", "10-40%"}, {"a", "b", "c", "Moderate"}, {"a", "b", "c", "High"}});
    BuildWPCWinterOutlookObjects(D.string());
    ASSERT_EQ(RenderCount(WPCWinterOutlookObjects), 3u);
    const auto styles = WinterOutlookStyles.Published();
    ASSERT_TRUE(styles);
    ASSERT_EQ(styles->Lines.size(), 3u);
    const TVectorObjectArray &objects = *WPCWinterOutlookObjects.PRenderVecArr;
    EXPECT_EQ(objects[0].Line.PCustomStyle, &styles->Lines[0]) << "no category word: Slight";
    EXPECT_EQ(objects[2].Polygon.PCustomStyle, &styles->Fills[2]);
    // Colour bytes become fractions of 255: 155, 155, 255 turns into about 0.61, 0.61, 1. The
    // interior line is opaque, while the fill below carries an alpha of 180 of 255.
    EXPECT_EQ(styles->Lines[0].Levels.front().InteriorLineEffect.Color, TVector4(155 / 255.0f, 155 / 255.0f, 1, 1));
    EXPECT_EQ(styles->Fills[2].Levels.front().Color, TVector4(1, 0, 0, 180 / 255.0f));
    WinterOutlookLabels.Take();
    ASSERT_EQ(WinterOutlookLabels.Rendered.size(), 3u);
    EXPECT_EQ(WinterOutlookLabels.Rendered[0].cvTopPx, WinterOutlookFirstLabelRow);
    // The winter rows start further down the shared sheet, so a label's row is the first winter
    // row plus category times label height: High, category 2, lies two heights down. Its colour is
    // packed with alpha in the top byte, then red.
    EXPECT_EQ(WinterOutlookLabels.Rendered[2].cvTopPx, WinterOutlookFirstLabelRow + 2 * WPCLabelHeight);
    EXPECT_EQ(WinterOutlookLabels.Rendered[2].cvColor, 0xFFFF0000u);

    // 290 bytes: an empty set is published.
    std::string bytes = gistest::ReadText(D / "ww.shp");
    bytes.resize(290, '\0');
    gistest::WriteText(D / "ww.shp", bytes);
    BuildWPCWinterOutlookObjects(D.string());
    // Unlike the rainfall builder, which keeps its old areas for such a file, this one replaces
    // them with nothing and raises the label flag, so the label set changes along with the areas.
    EXPECT_EQ(RenderCount(WPCWinterOutlookObjects), 0u);
    EXPECT_TRUE(WinterOutlookLabelsNew);
}

TEST_F(WPCBuilders, TheLoaderReachesTheBuildersThroughItsHooks) {
    // Emptied first, so that the hooks found below can only have been set by the install call.
    forecast::Hooks = {};
    forecast::InstallOutlookLayers();
    EXPECT_TRUE(forecast::Hooks.BuildWPCQPFObjects && forecast::Hooks.BuildWPCEROObjects &&
                forecast::Hooks.BuildWPCWinterOutlookObjects);
    ASSERT_NE(core::ProductHooks.GenericProductClasses[0].Create, nullptr);
    // Create hands over a new product that the caller owns. Slot 0 of the class table must yield
    // the CPC product.
    std::unique_ptr<TZRK4GenericProduct> made(core::ProductHooks.GenericProductClasses[0].Create(1.0 / 24));
    EXPECT_NE(dynamic_cast<TZRK4CPCOutlooksProduct *>(made.get()), nullptr);
    forecast::Hooks = {};
}

// ---------------------------------------------------------------------------------------------
// CPC

// Switches the layer off after a number of switch questions, as a user would during a load.
class TSwitchedOffCPC : public TZRK4CPCOutlooksProduct {
public:
    using TZRK4CPCOutlooksProduct::TZRK4CPCOutlooksProduct;
    // High enough not to matter unless a test lowers it.
    int answersLeft = 1000;
    // Counts down on every question, also after reaching zero, so once it has said no it keeps
    // saying no. With 2 left the answers are yes, yes, no, as long as the layer itself is on.
    bool Enabled() override { return answersLeft-- > 0 && TZRK4CPCOutlooksProduct::Enabled(); }
};

// Loads CPC outlooks from a loopback server with the program's own palettes. Tests choose an
// outlook through ProductsStatus.cpcIndex, serve an archive at the matching entry of
// CPCOutlookURLs and call Load directly, so the results can be read as soon as it returns.
class CPCOutlooks : public modelstest::DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        fs::create_directories(DataFolder + "Long");
        core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
        LoadColorPalettes();
        Configuration.serviceHosts.CPC = server.URL("");
        ProductsStatus.CPCOn = true;
        Settings.cpcFilled = true;
        forecast::Hooks = {};
    }
    void TearDown() override {
        ProductsStatus.CPCOn = false;
        ProductsStatus.cpcIndex = 0;
        ColorPalettes.clear();
        core::PaletteFolder.clear();
        DataFolderFixture::TearDown();
    }
    // A monthly temperature outlook (fields: id, period, probability, category) zipped and served.
    void ServeMonthlyTemperature(const std::vector<std::pair<std::string, std::string>> &areas) {
        std::vector<TTestShape> shapes;
        std::vector<std::vector<std::string>> rows;
        for (size_t i = 0; i < areas.size(); ++i) {
            // Centres are 4 degrees apart and boxes 3 wide, so neighbours keep a gap of 1 degree
            // and never overlap.
            shapes.push_back(Box(-110 + 4.0 * double(i), 40, 1.5));
            rows.push_back({"1", "JAN 2027", areas[i].first, areas[i].second});
        }
        // The shapefile's name differs from the archive name in the URL, so the loader has to find
        // the shapefile inside the zip by other means than the archive's name.
        const fs::path base = fs::path(Root) / "scratch" / "lead14_Jan_temp";
        WritePolygons(base, shapes, rows);
        ZipShapefile(base.string() + ".zip", base);
        server.ServeFile(CPCOutlookURLs[5], {.Body = gistest::ReadText(base.string() + ".zip")});
    }
    // A fresh server for each test, so request counts start at zero.
    testsupport::TLoopbackServer server;
};

TEST_F(CPCOutlooks, MonthlyTemperatureAreasTakeTheirProbabilitySteps) {
    // Covers an area to skip, a category padded with spaces, and both signs: Below turns its
    // probability negative, Above keeps it positive. Normal uses 0 whatever its probability says.
    ServeMonthlyTemperature({{"33", "EC"}, {"50", " Normal "}, {"40", "Below"}, {"60", "Above"}});
    ProductsStatus.cpcIndex = 7; // beyond the list: the monthly temperature outlook
    TZRK4CPCOutlooksProduct product(1.0 / 24);
    product.Load();
    EXPECT_EQ(product.CPCIdx, 5);
    EXPECT_TRUE(product.Loaded);
    EXPECT_EQ(server.RequestsTo(CPCOutlookURLs[5]).size(), 1u);
    ASSERT_EQ(RenderCount(product.Outlook), 3u) << "EC makes no object";
    const TMapColorPalette *palette = FindColorPalette("CPCTempOutlook");
    ASSERT_NE(palette, nullptr);
    const auto styles = product.CPCOutlookStyles.Published();
    ASSERT_TRUE(styles);
    // One style per palette step, in the same order, is what lets a style's index be used below to
    // look up the step's value.
    ASSERT_EQ(styles->Lines.size(), palette->colorPalette.colors.size());
    const TVectorObjectArray &objects = *product.Outlook.PRenderVecArr;
    // An object's fill style points into the Fills array, so subtracting the array's start gives
    // the step index. This needs the same published styles that the objects were built with.
    auto stepOf = [&](const TVectorObject &o) { return int(o.Polygon.PCustomStyle - styles->Fills.data()); };
    const auto &steps = palette->colorPalette.colors;
    // The skipped EC area shifts the rest down: objects[0] is the second area served.
    EXPECT_EQ(steps[size_t(stepOf(objects[0]))].value, 0) << "Normal: the step covering 0";
    EXPECT_EQ(steps[size_t(stepOf(objects[1]))].value, -40) << "Below 40: the step covering -40";
    EXPECT_EQ(steps[size_t(stepOf(objects[2]))].value, 60);
    // The monthly label is its period alone.
    EXPECT_EQ(CPCOutlookLabelText(), "Loaded Outlook: JAN 2027");

    // Switched off, the product clears itself and its label.
    product.Clear();
    EXPECT_EQ(RenderCount(product.Outlook), 0u);
    EXPECT_EQ(CPCOutlookLabelText(), "Loaded Outlook: N/A");
}

TEST_F(CPCOutlooks, ShortRangeLabelJoinsPeriodAndEnd) {
    const fs::path base = fs::path(Root) / "scratch" / "610temp";
    // Short-range outlooks have one column more than the monthly ones: the period's end follows
    // its start, which moves probability and category one place to the right.
    WritePolygons(base, {Box(-100, 40, 2)}, {{"1", "Jan 20 2027", "Jan 24 2027", "45", "Above"}});
    ZipShapefile(base.string() + ".zip", base);
    server.ServeFile(CPCOutlookURLs[1], {.Body = gistest::ReadText(base.string() + ".zip")});
    ProductsStatus.cpcIndex = 1;
    TZRK4CPCOutlooksProduct product(1.0 / 24);
    product.Load();
    EXPECT_EQ(RenderCount(product.Outlook), 1u);
    EXPECT_EQ(CPCOutlookLabelText(), "Loaded Outlook: Jan 20 2027 to Jan 24 2027");
}

TEST_F(CPCOutlooks, SwitchingOffDuringALoadPublishesWhatWasBuilt) {
    ServeMonthlyTemperature({{"50", "Above"}, {"60", "Above"}, {"70", "Above"}, {"80", "Above"}});
    ProductsStatus.cpcIndex = 5;
    TSwitchedOffCPC product(1.0 / 24);
    // Load spends one answer per shape and none beforehand, so another call to Enabled inside Load
    // would change the number of areas this test gets.
    product.answersLeft = 2; // two shapes, then the switch is off
    product.Load();
    EXPECT_EQ(RenderCount(product.Outlook), 2u);
    // A load cut short still counts as loaded.
    EXPECT_TRUE(product.Loaded);
}

TEST_F(CPCOutlooks, AFailedDownloadOfAnotherOutlookSaysNA) {
    ServeMonthlyTemperature({{"50", "Above"}});
    ProductsStatus.cpcIndex = 5;
    TZRK4CPCOutlooksProduct product(1.0 / 24);
    product.Load();
    // Makes sure real dates were showing, so that the N/A further down must come from the failed
    // load.
    ASSERT_EQ(CPCOutlookLabelText(), "Loaded Outlook: JAN 2027");
    // The 6-10 day precipitation outlook is not on the host (404): nothing is drawn, and no dates.
    ProductsStatus.cpcIndex = 0;
    product.Load();
    EXPECT_EQ(server.RequestsTo(CPCOutlookURLs[0]).size(), 1u);
    EXPECT_EQ(RenderCount(product.Outlook), 0u);
    EXPECT_EQ(CPCOutlookLabelText(), "Loaded Outlook: N/A");
}

TEST_F(CPCOutlooks, AZipWithoutAShapefilePublishesAnEmptySetAndSaysNA) {
    ServeMonthlyTemperature({{"50", "Above"}});
    ProductsStatus.cpcIndex = 5;
    TZRK4CPCOutlooksProduct product(1.0 / 24);
    product.Load();
    ASSERT_EQ(RenderCount(product.Outlook), 1u);
    const std::string label = CPCOutlookLabelText();

    const fs::path readme = fs::path(Root) / "scratch" / "readme.zip";
    roadtest::MakeZip(readme, {{"readme.txt", "no shapes today"}});
    // The later time stamp marks the served archive as newer, and removing the local copy below
    // leaves the next load nothing to fall back on.
    server.ServeFile(CPCOutlookURLs[5], {.Body = gistest::ReadText(readme), .LastModified = std::time(nullptr) + 60});
    fs::remove(DataFolder + "Long/monthupd_temp_latest.zip");
    product.Load();
    EXPECT_EQ(RenderCount(product.Outlook), 0u);
    EXPECT_NE(label, "Loaded Outlook: N/A");
    EXPECT_EQ(CPCOutlookLabelText(), "Loaded Outlook: N/A");
}

// An outlook archive that came but does not unzip draws nothing, and the map's status lines say
// which archive and why; the legend is not drawn over an empty map. A whole archive again, or the
// layer switched off, takes the line away.
TEST_F(CPCOutlooks, ADamagedArchiveIsNamedWithItsReasonAndDrawsNoLegend) {
    ServeMonthlyTemperature({{"50", "Above"}, {"60", "Above"}});
    const std::string whole = gistest::ReadText((fs::path(Root) / "scratch" / "lead14_Jan_temp.zip").string());
    ProductsStatus.cpcIndex = 5;
    Settings.cpcLegend = true;
    // Parked in the generic-product slot as the program does it; FreeGenericProducts at the end
    // disposes of it, so the test must not delete it.
    auto *product = new TZRK4CPCOutlooksProduct(1.0 / 24);
    GenericProducts[0] = product;
    // Tells whether the CPC legend would be drawn. An unset legend source counts as no legend.
    auto legend = [] {
        std::vector<render::TLegendRequest> requests;
        return render::LegendSources[render::lrCPCOutlook] && render::LegendSources[render::lrCPCOutlook](requests);
    };
    // Status lines are global, so any left by earlier tests go first.
    net::ResetLoaderStatus();
    forecast::InstallCPCOutlooks();
    product->Load();
    ASSERT_EQ(RenderCount(product->Outlook), 2u);
    EXPECT_EQ(net::LoaderStatusLine("CPC"), "");
    EXPECT_TRUE(legend());

    // Half of a zip lacks the directory at its end, so it can't be opened. The whole archive
    // served later is stamped 3600 seconds after this one and so counts as newer.
    server.ServeFile(CPCOutlookURLs[5], {.Body = whole.substr(0, whole.size() / 2), .LastModified = 1900000000});
    product->Load();
    EXPECT_EQ(RenderCount(product->Outlook), 0u);
    EXPECT_EQ(CPCOutlookLabelText(), "Loaded Outlook: N/A");
    const std::string line = net::LoaderStatusLine("CPC");
    // rfind with position 0 finds the text only at the very start of the line; the time that
    // follows "since" differs from run to run and is not compared.
    EXPECT_EQ(line.rfind("CPC outlook: missing monthupd_temp_latest.zip (the archive does not unzip) from "
                         "[ServiceHosts] CPC (" +
                             server.URL("") + ") since ",
                         0),
              0u)
        << line;
    EXPECT_FALSE(legend()) << "no legend over an empty map";

    server.ServeFile(CPCOutlookURLs[5], {.Body = whole, .LastModified = 1900003600});
    product->Load();
    EXPECT_EQ(RenderCount(product->Outlook), 2u);
    EXPECT_EQ(net::LoaderStatusLine("CPC"), "");
    EXPECT_TRUE(legend());
    product->Clear();
    EXPECT_EQ(net::LoaderStatusLine("CPC"), "");
    EXPECT_FALSE(legend());
    core::FreeGenericProducts();
}

// A host that answers nothing: the line says nothing has come from it.
TEST_F(CPCOutlooks, AnUnreachableHostIsNamedOnTheMap) {
    // Nothing is expected to listen on port 9 of the loopback address, so the connection is
    // refused at once, without a wait for a timeout.
    Configuration.serviceHosts.CPC = std::string("http://127.0.0.1:9");
    ProductsStatus.cpcIndex = 0;
    net::ResetLoaderStatus();
    TZRK4CPCOutlooksProduct product(1.0 / 24);
    product.Load();
    const std::string line = net::LoaderStatusLine("CPC");
    EXPECT_EQ(line.rfind("CPC outlook: nothing received yet from [ServiceHosts] CPC (http://127.0.0.1:9) since ", 0),
              0u)
        << line;
    product.Clear();
    EXPECT_EQ(net::LoaderStatusLine("CPC"), "");
}

TEST_F(CPCOutlooks, AnUnreachableHostLeavesTheLabelAtNA) {
    Configuration.serviceHosts.CPC = std::string("http://127.0.0.1:9");
    ProductsStatus.cpcIndex = 0;
    TZRK4CPCOutlooksProduct product(1.0 / 24);
    product.Clear();
    product.Load();
    // Loaded means that the attempt is over, not that there is data: it is set after a refused
    // connection too.
    EXPECT_TRUE(product.Loaded);
    EXPECT_EQ(RenderCount(product.Outlook), 0u);
    EXPECT_EQ(CPCOutlookLabelText(), "Loaded Outlook: N/A");
}

TEST_F(CPCOutlooks, StatusKeysAndTheChangeTest) {
    TMemIniFile ini("");
    ProductsStatus.CPCOn = false;
    ProductsStatus.cpcIndex = 3;
    TZRK4CPCOutlooksProduct::WriteStatus(ini, "ProductStatus");
    // The defaults passed here, -1 and true, differ from the expected values, so a key that was
    // never written would fail the check.
    EXPECT_EQ(ini.ReadInteger("ProductStatus", "CPCIdx", -1), 3);
    EXPECT_FALSE(ini.ReadBool("ProductStatus", "CPCOn", true));
    ProductsStatus.cpcIndex = 0;
    TZRK4CPCOutlooksProduct::ReadStatus(ini, "ProductStatus");
    EXPECT_EQ(ProductsStatus.cpcIndex, 3);
    TZRK4CPCOutlooksProduct product(1.0 / 24);
    product.CPCIdx = 3;
    // The test walks through the cases: off and not loaded needs nothing, on and not loaded needs
    // a load, loaded with the same index needs nothing, and a different index (2 against 3) needs
    // a load again.
    EXPECT_FALSE(product.Changed()) << "off and not loaded";
    ProductsStatus.CPCOn = true;
    EXPECT_TRUE(product.Changed());
    product.Loaded = true;
    product.CPCIdx = 3;
    EXPECT_FALSE(product.Changed());
    ProductsStatus.cpcIndex = 2;
    EXPECT_TRUE(product.Changed());
}

} // namespace
