// Map-font sections of the configuration file: the defaults of the nine map fonts, every key
// round-tripping, the colour and padding encodings, applying and fading appearances, and the
// hand-over of the font windows' edits to the rendering thread.
#include "render/render_font.h"

#include "font_test_support.h"
#include "platform/os/mem_ini_file.h"

#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

fs::path TempIni(const char *name) {
    const fs::path p = fs::temp_directory_path() / (std::string("viz4_fonts_") + std::to_string(::getpid()) + name);
    fs::remove(p);
    return p;
}

std::vector<std::string> Split(const std::string &s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, '|');)
        out.push_back(part);
    return out;
}

// Columns: RoadSign, GeneralSmall, City, Timestamp, DragLabel, Probe, Box, MapAnnotation, TextAnnotation.
const std::vector<std::pair<const char *, const char *>> kAppearanceDefaults = {
    {"PrimaryColor", "255,255,255,255|255,255,255,255|255,255,255,195|255,255,255,255|255,255,255,255|255,255,255,255|"
                     "255,255,255,255|255,255,255,255|255,255,255,255"},
    {"GradientColor", "0,0,0,255|255,255,255,255|192,192,192,155|100,100,125,255|100,100,125,255|150,150,150,255|"
                      "150,150,150,255|190,190,190,255|150,150,150,255"},
    {"StrokeColor", "0,0,0,255|0,0,0,255|0,0,0,255|0,0,0,255|0,0,0,255|0,0,0,255|0,0,0,255|0,0,0,255|0,0,0,255"},
    {"GlowColor", "0,0,0,225|255,255,255,115|0,0,0,155|0,0,70,255|0,0,70,255|0,0,0,255|0,0,0,255|0,0,0,190|0,0,0,255"},
    {"DoGradient", "0|0|1|1|1|1|1|1|1"},
    {"DoOuterEffect", "0|0|1|1|1|1|1|1|1"},
    {"OuterEffectFlash", "0|0|1|1|1|0|0|1|0"},
    {"Kerning", "-3|0|-1.23|-2.6|-2.6|0|-11|0|0"},
    {"GradientWidth", "0.2|0.2|0.2|0.1|0.1|0.19|0.19|0.45|0.2"},
    {"GradientPos", "0.4|0.4|0.4|0.57|0.57|0.46|0.46|0.5|0.5"},
    {"ShadowEffectVsGlow", "0|0|0.18|0|0|0.3|0.3|0|0"},
    {"OuterEffectExponent", "1|1|1|1|1|1|1|1|1"},
    {"OuterEffectSize", "5|5|-5|7|7|-3|2|7|0"},
    {"OuterEffectDisplacementX", "0|0|3|0|0|5|2|0|0"},
    {"OuterEffectDisplacementY", "0|0|2|0|0|5|-3|0|0"},
    {"DoBox", "0|0|0|0|0|0|1|0|0"},
    {"DoBoxGradient", "0|0|0|0|0|0|1|0|0"},
    {"BoxSizeX", "0|0|0|0|0|0|3|0|0"},
    {"BoxSizeY", "0|0|0|0|0|0|2|-5|0"},
    {"BoxColor", "255,255,255,50|255,255,255,50|255,255,255,50|255,255,255,50|255,255,255,50|255,255,255,50|"
                 "15,34,125,160|0,0,50,240|255,255,255,50"},
    {"BoxGradientColor", "255,255,255,50|255,255,255,50|255,255,255,50|255,255,255,50|255,255,255,50|255,255,255,50|"
                         "10,24,94,80|0,0,50,50|255,255,255,50"},
};

class FontSettings : public ::testing::Test {
protected:
    void SetUp() override { fonttest::EnsureFontSystem(); }
    void TearDown() override {
        render::FreeOverlayFonts();
        fs::remove(path_);
    }
    fs::path path_ = TempIni("settings.ini");
};

TEST_F(FontSettings, MissingSectionsGiveTheTableDefaultsForAllNineFonts) {
    TMemIniFile empty(path_.string());
    for (const render::TMapFontEntry &e : render::MapFonts())
        render::CreateMapFont(e, &empty);
    // Written back, each appearance gives exactly the table.
    TMemIniFile out(TempIni("defaults.ini").string());
    const auto &fonts = render::MapFonts();
    for (const render::TMapFontEntry &e : fonts) {
        EXPECT_TRUE(e.appearance->ReapplyFlag == false) << e.label << ": applied at creation";
        WriteTextAppearance(*e.appearance, out, e.appearanceSection);
    }
    for (const auto &[key, row] : kAppearanceDefaults) {
        const std::vector<std::string> values = Split(row);
        ASSERT_EQ(values.size(), fonts.size());
        for (size_t i = 0; i < fonts.size(); ++i)
            EXPECT_EQ(out.ReadString(fonts[i].appearanceSection, key, "?"), values[i])
                << fonts[i].appearanceSection << " / " << key;
    }
    fs::remove(out.FileName());

    struct TConstruction {
        TDirect3DFont *font;
        TDirect3DFontDefinition d;
    };
    for (const TConstruction &c : {
             TConstruction{RoadSignFont, {"Roboto Condensed", 21.5f, 2.5f, true, false, 0, 0}},
             TConstruction{GeneralSmallFont, {"Roboto Condensed", 19.5f, 0.01f, true, false, 0, 0}},
             TConstruction{CityFont, {"Roboto", 34, 2.4f, true, false, 0, 1}},
             TConstruction{TimestampFont, {"Roboto Condensed", 32, 1.8f, true, false, 0, 1}},
             TConstruction{DragLabelFont, {"Oswald Regular", 75, 1.8f, true, false, 0, 1}},
             TConstruction{ProbeFont, {"Roboto", 50, 3.5f, false, false, 0, 1}},
             TConstruction{BoxFont, {"Roboto", 36, 2.4f, true, false, 0, 1}},
             TConstruction{MapAnnotationFont, {"Roboto Condensed", 36, 3.9f, true, false, 1, 1}},
             TConstruction{TextAnnotationFont, {"Roboto Black", 35, 3, false, false, 0, 1}},
         }) {
        ASSERT_NE(c.font, nullptr);
        EXPECT_EQ(c.font->Definition, c.d) << c.d.name << " " << c.d.size;
    }
    // Applied: the City font's halo is a shadow of the font size, displaced, flashing.
    EXPECT_FLOAT_EQ(CityFont->DilationCoefficient(), -34 * -5 / 100.0f);
    EXPECT_EQ(CityFont->GlowExponent(), -2);
    EXPECT_TRUE(CityFont->OuterEffect());
    EXPECT_FALSE(RoadSignFont->OuterEffect());
}

TEST_F(FontSettings, EveryKeyRoundTripsAndTheEncodingsHold) {
    TDirect3DFontTextAppearance a;
    a.Color1 = {1, 2, 3, 4};
    a.Color2 = {5, 6, 7, 8};
    a.StrokeColor = {9, 10, 11, 12};
    a.GlowColor = {13, 14, 15, 16};
    a.BoxColor1 = {17, 18, 19, 20};
    a.BoxColor2 = {21, 22, 23, 24};
    a.DoGradient = a.DoOuterEffect = a.OuterEffectFlash = a.DoBox = a.DoBoxGradient = true;
    a.Kerning = -1.25f;
    a.GradientPos = 0.33f;
    a.GradientWidth = 0.21f;
    a.OuterEffectSize = -7.5f;
    a.OuterEffectShadowVsGlow = 0.6f;
    a.OuterEffectExp = 2.2f;
    a.BoxPaddingX = 2.6f;
    a.BoxPaddingY = -4;
    a.OuterEffectDisp = {-12, 40};
    {
        TMemIniFile ini(path_.string());
        ASSERT_TRUE(WriteTextAppearance(a, ini, "CityFontTextAppearance"));
    }
    TMemIniFile ini(path_.string()); // what the file holds
    EXPECT_EQ(ini.ReadString("CityFontTextAppearance", "BoxSizeX", ""), "3") << "whole pixels";
    EXPECT_EQ(ini.ReadString("CityFontTextAppearance", "PrimaryColor", ""), "3,2,1,4") << "red, green, blue, alpha";
    TDirect3DFontTextAppearance b;
    ReadTextAppearance(b, ini, "CityFontTextAppearance", 0, 0, 0, 0, false, false, false, 0, 0, 0, 0, 0, 0, 0, 0, false,
                       false, 0, 0, 0, 0);
    a.BoxPaddingX = 3;
    a.ReapplyFlag = true;
    EXPECT_EQ(std::memcmp(&b.Color1, &a.Color1, 6 * sizeof(TRGBQuad)), 0);
    EXPECT_EQ(std::tie(b.DoGradient, b.DoOuterEffect, b.OuterEffectFlash, b.DoBox, b.DoBoxGradient),
              std::tie(a.DoGradient, a.DoOuterEffect, a.OuterEffectFlash, a.DoBox, a.DoBoxGradient));
    EXPECT_EQ(std::tie(b.Kerning, b.GradientPos, b.GradientWidth, b.OuterEffectSize, b.OuterEffectShadowVsGlow,
                       b.OuterEffectExp, b.BoxPaddingX, b.BoxPaddingY),
              std::tie(a.Kerning, a.GradientPos, a.GradientWidth, a.OuterEffectSize, a.OuterEffectShadowVsGlow,
                       a.OuterEffectExp, a.BoxPaddingX, a.BoxPaddingY));
    EXPECT_EQ(b.OuterEffectDisp.X, -12);
    EXPECT_EQ(b.OuterEffectDisp.Y, 40);
    EXPECT_TRUE(b.ReapplyFlag);

    // Colour texts: three parts read as transparent black, a non-number as opaque white.
    ini.WriteString("S", "PrimaryColor", "10,20,30");
    ini.WriteString("S", "GlowColor", "10,x,30,40");
    ReadTextAppearance(b, ini, "S", 0xFF123456, 0, 0, 0, false, false, false, 0, 0, 0, 0, 0, 0, 0, 0, false, false, 0,
                       0, 0, 0);
    EXPECT_EQ(b.Color1.Alpha + b.Color1.Red + b.Color1.Green + b.Color1.Blue, 0);
    EXPECT_EQ(b.GlowColor.Alpha & b.GlowColor.Red & b.GlowColor.Green & b.GlowColor.Blue, 255);

    // The construction keys.
    TDirect3DFont font(nullptr, "", "", 0, 0, 0, 0, false, false);
    font.Definition = {"Roboto Condensed", 27.5f, 1.3f, true, true, 3, 2};
    ASSERT_TRUE(WriteFontDefinition(font, ini, "CityFontConstruction"));
    TDirect3DFont back(nullptr, "", "", 0, 0, 0, 0, false, false);
    ReadFontDefinition(back, TMemIniFile(path_.string()), "CityFontConstruction", "x", 1, 1, 0, 0, false, false);
    EXPECT_EQ(back.Definition, font.Definition);
}

TEST_F(FontSettings, ApplyingAndFading) {
    TDirect3DFont font(nullptr, "", "", 0, 0, 0, 0, false, false);
    font.Definition.size = 40;
    TDirect3DFontTextAppearance a;
    a.Color1 = {10, 20, 30, 200};
    a.Color2 = {1, 1, 1, 1};
    a.GlowColor = {0, 0, 0, 101};
    a.BoxColor1 = {0, 0, 0, 255};
    a.BoxColor2 = {0, 0, 0, 7};
    a.DoBox = a.DoBoxGradient = true;
    a.OuterEffectFlash = true;
    a.OuterEffectExp = 2.2f;
    a.OuterEffectSize = 10;
    a.ReapplyFlag = true;
    ApplyTextAppearance(&a, &font);
    EXPECT_FALSE(a.ReapplyFlag);
    EXPECT_FLOAT_EQ(font.TextColor2().b, 10 / 255.0f) << "without gradient both text colours are Color1";
    EXPECT_EQ(font.GlowExponent(), -2) << "flashing";
    EXPECT_FLOAT_EQ(a.OuterEffectExp, 2.2f);
    EXPECT_FLOAT_EQ(font.DilationCoefficient(), -4);

    // Faded by 0.5: every alpha halved (rounded), the flag left as it is.
    ApplyTextAppearanceFaded(&a, &font, 0.5f);
    EXPECT_FALSE(a.ReapplyFlag);
    EXPECT_FLOAT_EQ(font.TextColor1().a, 100 / 255.0f);
    EXPECT_FLOAT_EQ(font.BlurColor().a, 51 / 255.0f);
    EXPECT_FLOAT_EQ(font.BoxColor2().a, 4 / 255.0f);
    EXPECT_FLOAT_EQ(font.TextColor1().r, 30 / 255.0f);
    a.ReapplyFlag = true;
    ApplyTextAppearanceFaded(&a, &font, 0.5f);
    EXPECT_TRUE(a.ReapplyFlag);
}

TEST_F(FontSettings, EditsReachTheRenderingThreadOnceWithTheLastValues) {
    TMemIniFile empty(path_.string());
    render::CreateMapFont(render::MapFonts()[2], &empty);
    ASSERT_NE(CityFont, nullptr);
    TDirect3DFontDefinition d = CityFont->Definition;
    for (float size : {22.0f, 24.0f, 26.0f}) {
        d.size = size;
        render::HandOverFontDefinition(CityFont, d);
    }
    EXPECT_EQ(CityFont->Definition.size, 34) << "nothing changes before the frame";
    render::ServiceFontUpdate();
    EXPECT_FALSE(render::FontUpdateFlag);
    EXPECT_EQ(CityFont->Definition.size, 26);
    EXPECT_EQ(CityFont->FontSize(), 26) << "rebuilt";
    EXPECT_TRUE(CityFontAppearance.ReapplyFlag) << "the halo follows the new size";

    TDirect3DFontTextAppearance edited = CityFontAppearance;
    edited.Kerning = 4;
    render::HandOverTextAppearance(&CityFontAppearance, edited);
    EXPECT_NE(CityFontAppearance.Kerning, 4);
    render::ApplyOverlayFontAppearances();
    EXPECT_EQ(CityFontAppearance.Kerning, 4);
    EXPECT_FALSE(CityFontAppearance.ReapplyFlag) << "applied in the same frame";

    // A font that goes away takes its pending rebuild with it.
    render::HandOverFontDefinition(CityFont, d);
    render::FreeOverlayFonts();
    render::ServiceFontUpdate();
}

} // namespace
