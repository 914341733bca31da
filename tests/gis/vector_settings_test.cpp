// The style binding record: defaults, its seven-line settings file, name matching and the
// primary colour.
#include "gis/vectors/vector_engine.h"

#include "core/basic_products.h"

#include "gis_test_support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using gistest::TempDataFolder;
using gistest::WriteText;

void ExpectColor(const TVector4 &actual, const TVector4 &expected) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << "channel " << i;
}

// ---------------------------------------------------------------------------------------------
// The style binding and its settings file

class StyleBinding : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"Alpha", "Bravo", "Charlie"}) {
            TVectorLineStyle &l = MapObjectLineStyles.emplace_back();
            l.Name = name;
            InitDefaultLineStyleLevel(l.Levels.emplace_back());
            GISLineStyles.push_back(l);
            TVectorPolygonStyle &p = MapObjectPolygonStyles.emplace_back();
            p.Name = name;
            GISPolygonStyles.push_back(p);
        }
    }
    void TearDown() override {
        GISLineStyles.clear();
        MapObjectLineStyles.clear();
        GISPolygonStyles.clear();
        MapObjectPolygonStyles.clear();
    }
    fs::path SettingsFile(const std::string &folder, const std::string &name) {
        return data_.Data() / "geodata" / folder / name;
    }
    TempDataFolder data_;
};

TEST_F(StyleBinding, MissingFileTakesTheOwnersDefaults) {
    TVectorObjectSettings s;
    s.InitializeFull(true, "Counties", 0.5f, 7.5f, 3, 2, "Bravo", "Charlie");
    EXPECT_TRUE(s.Initialized);
    EXPECT_TRUE(s.GIS);
    EXPECT_EQ(s.Name, "Counties");
    EXPECT_EQ(s.ShapeType, 2);
    EXPECT_EQ(s.LineStyle, 1);
    EXPECT_EQ(s.PolygonStyle, 2);
    EXPECT_FLOAT_EQ(s.MinZoom, 0.5f);
    EXPECT_FLOAT_EQ(s.MaxZoom, 7.5f);
    EXPECT_EQ(s.FilterWidthAdjust, 3);
    // Nothing is written until the record is edited.
    EXPECT_FALSE(fs::exists(SettingsFile("GISSettings", "Counties")));

    TVectorObjectSettings m;
    m.Initialize("Warnings", 1, "Charlie", "NoSuchStyle");
    EXPECT_FALSE(m.GIS);
    EXPECT_EQ(m.LineStyle, -2);
}

// A name the library lacks never takes another layer's style (the first of the library): it gets a
// neutral grey style of its own name, made once and logged.
TEST_F(StyleBinding, AMissingStyleNameGetsANeutralStyleOfItsOwn) {
    std::vector<std::string> log;
    const auto savedLog = core::ProductHooks.LogError;
    core::ProductHooks.LogError = [&log](const std::string &line) { log.push_back(line); };
    TVectorObjectSettings m, again;
    m.Initialize("Warnings", 2, "NoSuchLine", "NoSuchFill");
    again.Initialize("MoreWarnings", 2, "NoSuchLine", "Alpha");
    core::ProductHooks.LogError = savedLog;
    ASSERT_EQ(MapObjectLineStyles.size(), 4u);
    ASSERT_EQ(MapObjectPolygonStyles.size(), 4u);
    EXPECT_EQ(m.LineStyle, -3);
    EXPECT_EQ(m.PolygonStyle, -3);
    EXPECT_EQ(again.LineStyle, -3);
    EXPECT_EQ(again.PolygonStyle, 0);
    const TVectorLineStyle &line = MapObjectLineStyles[3];
    EXPECT_EQ(line.Name, "NoSuchLine");
    ASSERT_EQ(line.Levels.size(), 1u);
    ExpectColor(line.Levels[0].InteriorLineEffect.Color, TVector4(160, 160, 160, 255) / 255.0f);
    EXPECT_EQ(MapObjectPolygonStyles[3].Name, "NoSuchFill");
    EXPECT_EQ(
        log, (std::vector<std::string>{"Map-object line style \"NoSuchLine\" is missing: drawn in a neutral grey",
                                       "Map-object polygon style \"NoSuchFill\" is missing: drawn in a neutral grey"}));
}

TEST_F(StyleBinding, SaveAndLoadAllSevenLines) {
    TVectorObjectSettings s;
    s.Name = "Watches";
    s.GIS = false;
    s.ShapeType = 2;
    s.LineStyleName = "Charlie";
    s.PolygonStyleName = "Bravo";
    s.FilterWidthAdjust = -4;
    s.MinZoom = 0.25f;
    s.MaxZoom = 12.5f;
    s.Invisible = true;
    s.Save();
    const fs::path file = SettingsFile("MapObjectSettings", "Watches");
    EXPECT_EQ(gistest::ReadText(file), "2\r\nCharlie\r\nBravo\r\n-4\r\n0.25\r\n12.5\r\n-1\r\n");

    TVectorObjectSettings r;
    ASSERT_TRUE(r.Load("Watches", false));
    EXPECT_TRUE(r.Initialized);
    EXPECT_EQ(r.ShapeType, 2);
    EXPECT_EQ(r.LineStyleName, "Charlie");
    EXPECT_EQ(r.PolygonStyleName, "Bravo");
    EXPECT_EQ(r.LineStyle, -2);
    EXPECT_EQ(r.PolygonStyle, -1);
    EXPECT_EQ(r.FilterWidthAdjust, -4);
    EXPECT_FLOAT_EQ(r.MinZoom, 0.25f);
    EXPECT_FLOAT_EQ(r.MaxZoom, 12.5f);
    EXPECT_TRUE(r.Invisible);
}

TEST_F(StyleBinding, ShortFilesAndUnreadableLines) {
    // Three lines: the zooms and the hidden flag keep the owner's values, the filter becomes 0.
    WriteText(SettingsFile("GISSettings", "Lakes"), "1\r\nAlpha\r\nCharlie\r\n");
    TVectorObjectSettings s;
    s.MinZoom = 3;
    s.MaxZoom = 4;
    s.Invisible = true;
    s.FilterWidthAdjust = 9;
    ASSERT_TRUE(s.Load("Lakes", true));
    EXPECT_EQ(s.ShapeType, 1);
    EXPECT_EQ(s.LineStyle, 0);
    EXPECT_EQ(s.PolygonStyle, 2);
    EXPECT_FLOAT_EQ(s.MinZoom, 3);
    EXPECT_FLOAT_EQ(s.MaxZoom, 4);
    EXPECT_TRUE(s.Invisible);
    EXPECT_EQ(s.FilterWidthAdjust, 0);

    // Unparsable lines: integers become 0, numbers and the flag stay; "false" is read too.
    WriteText(SettingsFile("GISSettings", "Roads"), "x\r\nAlpha\r\nAlpha\r\ny\r\nwide\r\n2.5\r\nfalse\r\n");
    ASSERT_TRUE(s.Load("Roads", true));
    EXPECT_EQ(s.ShapeType, 0);
    EXPECT_EQ(s.FilterWidthAdjust, 0);
    EXPECT_FLOAT_EQ(s.MinZoom, 3);
    EXPECT_FLOAT_EQ(s.MaxZoom, 2.5f);
    EXPECT_FALSE(s.Invisible);

    // Shorter than 12 bytes: not read.
    WriteText(SettingsFile("GISSettings", "Tiny"), "0\r\nA\r\nB\r\n");
    EXPECT_FALSE(s.Load("Tiny", true));
    EXPECT_FALSE(s.Load("", true));
}

TEST_F(StyleBinding, SettingsNamesStayInsideTheirFolder) {
    TVectorObjectSettings s;
    s.Name = "../../escape";
    s.LineStyleName = "Alpha";
    s.Save();
    EXPECT_TRUE(fs::exists(SettingsFile("MapObjectSettings", ".. .. escape")));
    EXPECT_FALSE(fs::exists(data_.Data() / "escape"));
    s.Name = "..";
    s.Save(); // no usable file name: nothing written
    EXPECT_EQ(gis::VectorSettingsPath("..", false), "");
    EXPECT_TRUE(fs::is_directory(data_.Data() / "geodata" / "MapObjectSettings"));
}

TEST_F(StyleBinding, PrimaryColour) {
    TVectorLineStyleLevel &l = MapObjectLineStyles[1].Levels[0];
    l.InteriorLine = false;
    l.LineBorder2 = true;
    l.Glow1 = true;
    TVectorObjectSettings s;
    s.LineStyle = -1;
    ExpectColor(s.GetPrimaryColor(), l.LineBorder2Effect.Color);
    s.LineStyle = 1; // a GIS binding
    ExpectColor(s.GetPrimaryColor(), TVector4(1.0f));
    s.LineStyle = -7; // out of range
    ExpectColor(s.GetPrimaryColor(), TVector4(1.0f));
    l.LineBorder2 = l.Glow1 = false;
    s.LineStyle = -1;
    ExpectColor(s.GetPrimaryColor(), TVector4(1.0f));
}

} // namespace
