// Line and polygon style files, the four style libraries, level choice and animation.
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_style.h"

#include "gis_test_support.h"
#include "platform/os/mem_ini_file.h"
#include "render/render_dx11.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using gistest::TempDataFolder;
using gistest::WriteText;
namespace fs = std::filesystem;

TVector4 Rgba(float r, float g, float b, float a) {
    return TVector4(r, g, b, a) / 255.0f;
}

void ExpectColor(const TVector4 &actual, const TVector4 &expected) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << "channel " << i;
}

class StyleFiles : public ::testing::Test {
protected:
    void TearDown() override {
        GISLineStyles.clear();
        MapObjectLineStyles.clear();
        GISPolygonStyles.clear();
        MapObjectPolygonStyles.clear();
        FrameTick = 0;
    }
    TempDataFolder data_;
};

TEST_F(StyleFiles, EmptyFoldersGiveExactlyTheDefaultStyle) {
    LoadLineStyleSets();
    LoadPolygonStyleSets();
    for (const TVectorLineStyleArray *lib : {&GISLineStyles, &MapObjectLineStyles}) {
        ASSERT_EQ(lib->size(), 1u);
        const TVectorLineStyle &s = lib->front();
        EXPECT_EQ(s.Name, "DefaultStyle");
        ASSERT_EQ(s.Levels.size(), 1u);
        const TVectorLineStyleLevel &l = s.Levels[0];
        EXPECT_FLOAT_EQ(l.Zoom, 0.001f);
        EXPECT_TRUE(l.InteriorLine);
        EXPECT_FALSE(l.LineBorder1 || l.LineBorder2 || l.LineBevel || l.Glow1 || l.Glow2);
        EXPECT_FLOAT_EQ(l.InteriorLineEffect.Width, 2.1f);
        EXPECT_FLOAT_EQ(l.InteriorLineEffect.Width2, 3.0f);
        ExpectColor(l.InteriorLineEffect.Color, Rgba(0, 0, 0, 255));
        ExpectColor(l.InteriorLineEffect.Color2, Rgba(255, 255, 255, 255));
        ExpectColor(l.LineBevelEffect.Color, Rgba(255, 255, 255, 100));
        ExpectColor(l.LineBevelEffect.Color2, Rgba(255, 255, 255, 220));
        EXPECT_EQ(l.LineBevelEffect.BlendMode, 1);
        EXPECT_EQ(l.LineBevelEffect.Offset, TVector2(-3, -3));
        EXPECT_FLOAT_EQ(l.Glow2Effect.Width2, 30.0f);
        EXPECT_EQ(l.Glow2Effect.BlendMode, 2);
        EXPECT_FLOAT_EQ(l.Glow2Effect.DashSpeed, 0.0f);
    }
    for (const TVectorPolygonStyleArray *lib : {&GISPolygonStyles, &MapObjectPolygonStyles}) {
        ASSERT_EQ(lib->size(), 1u);
        EXPECT_EQ(lib->front().Name, "DefaultStyle");
        ASSERT_EQ(lib->front().Levels.size(), 1u);
        const TVectorPolygonStyleLevel &l = lib->front().Levels[0];
        ExpectColor(l.Color, Rgba(100, 0, 255, 220));
        ExpectColor(l.PatternColor, Rgba(255, 255, 255, 140));
        EXPECT_FALSE(l.Pattern);
        EXPECT_EQ(l.PatternType, 2);
        EXPECT_EQ(l.TextureMode, 1);
        EXPECT_FLOAT_EQ(l.PatternSpeed, 80);
        EXPECT_FLOAT_EQ(l.TextureSize, 100);
        EXPECT_FLOAT_EQ(l.TextureAlpha, 0);
    }
    // Nothing is written to disk.
    EXPECT_FALSE(fs::exists(data_.Data() / "geodata" / "LineStyles"));
}

TEST_F(StyleFiles, StylesAreNamedByTheirKeyAndListedByFileName) {
    const fs::path folder = data_.Data() / "geodata" / "LineStyles" / "MapObjects";
    WriteText(folder / "b.linestyle", "[Main]\r\nName=Zulu\r\nLevelsCount=1\r\n");
    WriteText(folder / "a.linestyle", "[Main]\r\nName=Yankee\r\nLevelsCount=0\r\n");
    WriteText(folder / "DefaultStyle.linestyle", "[Main]\r\nName=Custom default\r\n");
    WriteText(folder / "notes.txt", "[Main]\r\nName=Ignored\r\n");
    WriteText(folder / "sub" / "c.linestyle", "[Main]\r\nName=Nested\r\n");
    LoadLineStyleSet(MapObjectLineStyles, "MapObjects");
    std::vector<std::string> names;
    for (const auto &s : MapObjectLineStyles)
        names.push_back(s.Name);
    // In file-name order (byte order); a "DefaultStyle" file present: no entry is added.
    EXPECT_EQ(names, (std::vector<std::string>{"Custom default", "Yankee", "Zulu"}));
    EXPECT_EQ(FindGISLineStyle("Zulu"), nullptr);
    // A level section that is missing gives the file defaults.
    ASSERT_EQ(MapObjectLineStyles[2].Levels.size(), 1u);
    const TVectorLineStyleLevel &l = MapObjectLineStyles[2].Levels[0];
    EXPECT_FLOAT_EQ(l.Zoom, 0.01f);
    EXPECT_FALSE(l.InteriorLine);
    EXPECT_FLOAT_EQ(l.Glow2Effect.Width, 2.0f);
    EXPECT_FLOAT_EQ(l.Glow2Effect.DashSpeed, 10.0f);
    EXPECT_FLOAT_EQ(l.Glow2Effect.DashSize, 2.5f);
    EXPECT_FLOAT_EQ(l.Glow2Effect.AnimationInterval, 1.0f);
    // A missing colour key parses the literal default "0,0,0,1": alpha 1/255.
    ExpectColor(l.Glow2Effect.Color, TVector4(0, 0, 0, 1.0f / 255.0f));
}

TEST_F(StyleFiles, UnparsableColourIsOpaqueWhite) {
    const fs::path file = data_.Data() / "x.polystyle";
    WriteText(file, "[Main]\r\nName=P\r\nLevelsCount=1\r\n[Level0]\r\nColor=12,bad,3,4\r\nPatternColor=1,2\r\n");
    TVectorPolygonStyle s;
    s.LoadFromFile(file.string());
    ASSERT_EQ(s.Levels.size(), 1u);
    ExpectColor(s.Levels[0].Color, TVector4(1.0f));
    ExpectColor(s.Levels[0].PatternColor, TVector4(1.0f));
    ExpectColor(s.Levels[0].Color2, Rgba(1, 1, 1, 1));
    // A missing file leaves the style as it was.
    s.LoadFromFile((data_.Data() / "missing.polystyle").string());
    EXPECT_EQ(s.Name, "P");
}

TVectorLineStylePass SamplePass(float seed) {
    TVectorLineStylePass p;
    p.Width = 1.5f + seed;
    p.Width2 = 2.25f + seed;
    p.AnimationInterval = 0.75f + seed;
    p.DashSpeed = 12.5f + seed;
    p.DashSize = 3.125f + seed;
    p.Color = Rgba(10 + seed, 20, 30, 40);
    p.Color2 = Rgba(50, 60 + seed, 70, 255);
    p.Animation = true;
    p.AnimationNonLinear = true;
    p.PerformanceMode = true;
    p.LineMode = static_cast<uint8_t>(1 + int(seed) % 3);
    p.BlendMode = static_cast<uint8_t>(int(seed) % 4);
    p.Offset = TVector2(-2 - seed, 5 + seed);
    return p;
}

void ExpectSamePass(const TVectorLineStylePass &a, const TVectorLineStylePass &b) {
    EXPECT_FLOAT_EQ(a.Width, b.Width);
    EXPECT_FLOAT_EQ(a.Width2, b.Width2);
    EXPECT_FLOAT_EQ(a.AnimationInterval, b.AnimationInterval);
    EXPECT_FLOAT_EQ(a.DashSpeed, b.DashSpeed);
    EXPECT_FLOAT_EQ(a.DashSize, b.DashSize);
    ExpectColor(a.Color, b.Color);
    ExpectColor(a.Color2, b.Color2);
    EXPECT_EQ(a.Animation, b.Animation);
    EXPECT_EQ(a.AnimationNonLinear, b.AnimationNonLinear);
    EXPECT_EQ(a.PerformanceMode, b.PerformanceMode);
    EXPECT_EQ(a.LineMode, b.LineMode);
    EXPECT_EQ(a.BlendMode, b.BlendMode);
    EXPECT_EQ(a.Offset, b.Offset);
}

TEST_F(StyleFiles, LineStyleRoundTripsEveryKey) {
    TVectorLineStyle s;
    s.Name = "Warn: \"Tornado\"/Line";
    s.HardTransitions = true;
    s.InterpolateAttributes = true;
    for (int n = 0; n < 2; ++n) {
        TVectorLineStyleLevel &l = s.Levels.emplace_back();
        l.Zoom = 0.125f * float(n + 1);
        for (uint8_t p = 0; p < LineStylePassCount; ++p) {
            *l.PEffectsVisible(p) = (p + n) % 2 == 0;
            *l.PEffects(p) = SamplePass(float(p + 6 * n));
        }
    }
    s.SaveToFile("GIS");
    // The name becomes a safe file name in the set's folder.
    const fs::path file = data_.Data() / "geodata" / "LineStyles" / "GIS" / "Warn Tornado Line.linestyle";
    ASSERT_TRUE(fs::exists(file));

    const TMemIniFile ini(file.string());
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Level0", "Level0InteriorLine", "Level0LineBorder1",
                                                            "Level0LineBorder2", "Level0LineBevel", "Level0GlowShadow1",
                                                            "Level0GlowShadow2", "Level1", "Level1InteriorLine",
                                                            "Level1LineBorder1", "Level1LineBorder2", "Level1LineBevel",
                                                            "Level1GlowShadow1", "Level1GlowShadow2"}));
    EXPECT_EQ(ini.ReadSection("Main"),
              (std::vector<std::string>{"Name", "HardTransitions", "InterpolateInvisibleAttributes", "LevelsCount"}));
    EXPECT_EQ(ini.ReadSection("Level1"),
              (std::vector<std::string>{"Zoom", "InteriorLineVisible", "LineBorder1Visible", "LineBorder2Visible",
                                        "LineBevelVisible", "GlowShadow1Visible", "GlowShadow2Visible"}));
    EXPECT_EQ(ini.ReadSection("Level1GlowShadow2"),
              (std::vector<std::string>{"Width", "Width2", "AnimationInterval", "DashSpeed", "DashSize", "Color",
                                        "Color2", "Animation", "AnimationNonLinear", "PerformanceMode", "LineMode",
                                        "BlendMode", "OffsetX", "OffsetY"}));
    EXPECT_EQ(ini.ReadString("Level0LineBorder1", "Color", ""), "11,20,30,40");
    EXPECT_EQ(ini.ReadString("Level0InteriorLine", "OffsetX", ""), "-2");

    TVectorLineStyle r;
    r.LoadFromFile(file.string());
    EXPECT_EQ(r.Name, s.Name);
    EXPECT_EQ(r.HardTransitions, s.HardTransitions);
    EXPECT_EQ(r.InterpolateAttributes, s.InterpolateAttributes);
    ASSERT_EQ(r.Levels.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        EXPECT_FLOAT_EQ(r.Levels[n].Zoom, s.Levels[n].Zoom);
        for (uint8_t p = 0; p < LineStylePassCount; ++p) {
            SCOPED_TRACE("level " + std::to_string(n) + " pass " + LineStylePassNames[p]);
            EXPECT_EQ(*r.Levels[n].PEffectsVisible(p), *s.Levels[n].PEffectsVisible(p));
            ExpectSamePass(*r.Levels[n].PEffects(p), *s.Levels[n].PEffects(p));
        }
    }
}

TEST_F(StyleFiles, OffsetsAreStoredAsWholePixels) {
    TVectorLineStyle s;
    s.Name = "Offsets";
    InitDefaultLineStyleLevel(s.Levels.emplace_back());
    s.Levels[0].InteriorLineEffect.Offset = TVector2(2.5f, -1.6f);
    s.SaveToFile("MapObjects");
    TVectorLineStyle r;
    r.LoadFromFile((data_.Data() / "geodata/LineStyles/MapObjects/Offsets.linestyle").string());
    ASSERT_EQ(r.Levels.size(), 1u);
    EXPECT_EQ(r.Levels[0].InteriorLineEffect.Offset, TVector2(2, -2)); // halves to even
}

TEST_F(StyleFiles, PolygonStyleRoundTripsEveryKey) {
    TVectorPolygonStyle s;
    s.Name = "Fill";
    s.HardTransitions = true;
    s.InterpolateAttributes = true;
    for (int n = 0; n < 2; ++n) {
        TVectorPolygonStyleLevel &l = s.Levels.emplace_back();
        const float k = float(n);
        l.Zoom = 0.5f + k;
        l.Color = Rgba(1 + k, 2, 3, 4);
        l.Color2 = Rgba(5, 6 + k, 7, 8);
        l.PatternColor = Rgba(9, 10, 11 + k, 12);
        l.Animation = n == 0;
        l.AnimationNonLinear = n == 1;
        l.Pattern = true;
        l.PatternFixed = n == 0;
        l.Texture = true;
        l.AnimationInterval = 2.5f + k;
        l.PatternSpeed = 33.25f + k;
        l.PatternSize = 7.5f + k;
        l.TextureSize = 150 + k;
        l.TextureSpeed = 11 + k;
        l.TextureAlpha = 0.375f + k;
        l.BlendMode = static_cast<uint8_t>(1 + n);
        l.PatternType = static_cast<uint8_t>(4 + n);
        l.TextureMode = static_cast<uint8_t>(3 + n);
        l.TextureSourcePath = "/textures/hatch" + std::to_string(n) + ".png";
    }
    s.SaveToFile("GIS");
    const fs::path file = data_.Data() / "geodata" / "PolygonStyles" / "GIS" / "Fill.polystyle";
    const TMemIniFile ini(file.string());
    EXPECT_EQ(ini.ReadSection("Level1"),
              (std::vector<std::string>{"BlendMode", "Zoom", "Color", "Color2", "AnimationInterval", "Animation",
                                        "AnimationNonLinear", "Pattern", "PatternFixed", "PatternColor", "PatternType",
                                        "PatternSpeed", "PatternSize", "Texture", "TextureSourchPath",
                                        "TextureIntensity", "TextureType", "TextureSpeed", "TextureSize"}));

    TVectorPolygonStyle r;
    r.LoadFromFile(file.string());
    EXPECT_EQ(r.Name, "Fill");
    EXPECT_TRUE(r.HardTransitions);
    EXPECT_TRUE(r.InterpolateAttributes);
    ASSERT_EQ(r.Levels.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE("level " + std::to_string(n));
        const auto &a = r.Levels[n];
        const auto &b = s.Levels[n];
        EXPECT_FLOAT_EQ(a.Zoom, b.Zoom);
        ExpectColor(a.Color, b.Color);
        ExpectColor(a.Color2, b.Color2);
        ExpectColor(a.PatternColor, b.PatternColor);
        EXPECT_EQ(a.Animation, b.Animation);
        EXPECT_EQ(a.AnimationNonLinear, b.AnimationNonLinear);
        EXPECT_EQ(a.Pattern, b.Pattern);
        EXPECT_EQ(a.PatternFixed, b.PatternFixed);
        EXPECT_EQ(a.Texture, b.Texture);
        EXPECT_FLOAT_EQ(a.AnimationInterval, b.AnimationInterval);
        EXPECT_FLOAT_EQ(a.PatternSpeed, b.PatternSpeed);
        EXPECT_FLOAT_EQ(a.PatternSize, b.PatternSize);
        EXPECT_FLOAT_EQ(a.TextureSize, b.TextureSize);
        EXPECT_FLOAT_EQ(a.TextureSpeed, b.TextureSpeed);
        EXPECT_FLOAT_EQ(a.TextureAlpha, b.TextureAlpha);
        EXPECT_EQ(a.BlendMode, b.BlendMode);
        EXPECT_EQ(a.PatternType, b.PatternType);
        EXPECT_EQ(a.TextureMode, b.TextureMode);
        EXPECT_EQ(a.TextureSourcePath, b.TextureSourcePath);
        EXPECT_TRUE(a.TextureObject.IsNil());
    }
}

// ---------------------------------------------------------------------------------------------
// Level choice and animation

struct Zoomed {
    float Zoom;
};

struct LevelCase {
    std::vector<float> zooms;
    float scale;
    bool hard;
    int level, next;
    float t;
};

TEST(StyleLevels, ChoiceAtAndBetweenLevels) {
    const std::vector<LevelCase> cases = {
        {{}, 1.0f, false, -1, -1, 0},                 // no levels
        {{0.5f}, 9.0f, false, 0, -1, 0},              // one level
        {{0.1f, 0.2f, 0.4f}, 0.05f, false, 0, -1, 0}, // below the first
        {{0.1f, 0.2f, 0.4f}, 0.1f, false, 0, -1, 0},  // on the first
        {{0.1f, 0.2f, 0.4f}, 0.4f, false, 2, -1, 0},  // on the last
        {{0.1f, 0.2f, 0.4f}, 5.0f, false, 2, -1, 0},  // above the last
        {{0.1f, 0.2f, 0.4f}, 0.2f, false, 1, -1, 0},  // exactly on a middle level
        {{0.1f, 0.2f, 0.4f}, 0.15f, false, 0, 1, 0.5f},
        {{0.1f, 0.2f, 0.4f}, 0.35f, false, 1, 2, 0.75f},
        {{0.1f, 0.2f, 0.4f}, 0.35f, true, 1, -1, 0}, // hard transitions
        {{0.1f, 0.2f, 0.2f, 0.4f}, 0.3f, false, 2, 3, 0.5f},
    };
    for (const auto &c : cases) {
        std::vector<Zoomed> levels;
        for (float z : c.zooms)
            levels.push_back({z});
        const gis::TStyleLevelChoice r = gis::ChooseStyleLevels(levels, c.scale, c.hard);
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        EXPECT_EQ(r.Level, c.level);
        EXPECT_EQ(r.Next, c.next);
        EXPECT_NEAR(r.t, c.t, 1e-5);
    }
}

TEST(StyleLevels, AnimationFactorOverAPeriod) {
    // Interval 1 s: half period 500 ms; 1 at the start, 0 in the middle, 1 again at the end.
    EXPECT_FLOAT_EQ(gis::AnimationFactor(true, false, 1.0f, 0), 1.0f);
    EXPECT_FLOAT_EQ(gis::AnimationFactor(true, false, 1.0f, 250), 0.5f);
    EXPECT_FLOAT_EQ(gis::AnimationFactor(true, false, 1.0f, 500), 0.0f);
    EXPECT_FLOAT_EQ(gis::AnimationFactor(true, false, 1.0f, 750), 0.5f);
    EXPECT_FLOAT_EQ(gis::AnimationFactor(true, false, 1.0f, 1000), 1.0f);
    EXPECT_FLOAT_EQ(gis::AnimationFactor(true, true, 1.0f, 250), 0.75f);
    EXPECT_FLOAT_EQ(gis::AnimationFactor(false, false, 1.0f, 250), 0.0f);
    // A period that rounds below 1 ms does not animate.
    EXPECT_FLOAT_EQ(gis::AnimationFactor(true, false, 0.0f, 123), 0.0f);
    EXPECT_FLOAT_EQ(gis::AnimationFactor(true, false, 0.0009f, 123), 0.0f);

    TVectorLineStylePass p;
    p.Width = 2;
    p.Width2 = 6;
    p.Color = TVector4(0, 0, 0, 1);
    p.Color2 = TVector4(1, 1, 1, 1);
    p.Animation = true;
    p.AnimationInterval = 1;
    FrameTick = 250;
    EXPECT_FLOAT_EQ(p.GetWidth(), 4.0f);
    ExpectColor(p.GetColor(), TVector4(0.5f, 0.5f, 0.5f, 1));
    p.AnimationInterval = 0;
    EXPECT_FLOAT_EQ(p.GetWidth(), 2.0f);
    ExpectColor(p.GetColor(), p.Color);
    FrameTick = 0;
}

} // namespace
