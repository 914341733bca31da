/*
 * Checks how a radar palette is turned into rows of 1024 packed texels, and which palette setting
 * and unit text belong to the displayed product. NEXRADLevel2PaletteSpread supplies a product's
 * level count, value range and reserve flag; BuildRadarPaletteTexels samples the palette over
 * them, and ShadowPaletteRow derives a shadow from the finished row. Grey ramps made here give
 * texels that can be worked out by hand, while the installed palettes are loaded to check their
 * real colours. Settings, ProductsStatus and ColorPalettes are shared by the whole process, so
 * tests that load palettes clear the list at their end.
 */
#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "radar_display/nexrad_render.h"

#include <gtest/gtest.h>

#include <set>

#include <cmath>

namespace {

// The colour is given with alpha in the top byte, then red, green and blue; texels come back with
// red and blue exchanged. Both colours of the step are set alike.
TColorMapping Step(float value, uint32_t argb) {
    TColorMapping m;
    m.value = value;
    m.color = argb;
    m.color2 = argb;
    return m;
}

// Grey ramp from black at -31 to white at 225, opaque.
TMapColorPalette Ramp(bool flashing) {
    // The range is 256 units wide, so one unit is about one grey level: the value 97 lies halfway
    // and gives a grey of about 127.
    TMapColorPalette p;
    p.name = "ramp";
    p.colorPalette.colors = {Step(-31, 0xFF000000u), Step(225, 0xFFFFFFFFu)};
    // Red at both ends makes the whole flash row one colour, easy to tell from the grey row.
    if (flashing) {
        p.flashPalette.colors = {Step(-31, 0xFFFF0000u), Step(225, 0xFFFF0000u)};
        p.animateTime = 400;
    }
    return p;
}

// Red is the lowest byte of a texel: 0xC864005A gives 0x5A, 90.
uint32_t Red(uint32_t t) {
    return t & 0xFF;
}
uint32_t Alpha(uint32_t t) {
    return t >> 24;
}

// The palettes the program installs, loaded from the source folder.
void LoadInstalledPalettes() {
    // Just the folder setting is put back. The loaded palettes stay in ColorPalettes, and the
    // calling test clears them.
    const std::string savedFolder = core::PaletteFolder;
    core::PaletteFolder = std::string(VIZ4_SOURCE_DIR) + "/palettes";
    LoadColorPalettes();
    core::PaletteFolder = savedFolder;
}

} // namespace

// Texel 0 is transparent in all four cases. With 255 levels texels 1 to 9 are reserved and the
// data starts at 10; with 1023 levels 1 to 3 are reserved and it starts at 4. Without a
// range-folded colour the reserved texels stay transparent and aren't given to the data.
TEST(RadarPalette, ReservedTexelsPerLevelCount) {
    struct Case {
        uint16_t levels;
        bool rangeFolded;
        int firstData;
    } cases[] = {{255, true, 10}, {255, false, 10}, {1023, true, 4}, {1023, false, 4}};
    const TMapColorPalette p = Ramp(false);
    for (const auto &c : cases) {
        const auto t = BuildRadarPaletteTexels(p, c.rangeFolded, true, c.levels, 225, -31);
        ASSERT_EQ(t.size(), 1024u);
        EXPECT_EQ(t[0], 0u) << c.levels;
        for (int i = 1; i < c.firstData; ++i)
            EXPECT_EQ(t[size_t(i)], c.rangeFolded ? NEXRADRangeFoldedTexel : 0u) << c.levels << " " << i;
        // the data starts with the palette's low colour, opaque, and ends with its high colour
        EXPECT_EQ(t[size_t(c.firstData)], 0xFF000000u) << c.levels;
        EXPECT_EQ(t[1023], 0xFFFFFFFFu) << c.levels;
        for (int i = c.firstData; i < 1024; ++i)
            EXPECT_EQ(Alpha(t[size_t(i)]), 255u) << c.levels << " " << i;
    }
    // range-folded colour: red 90, green 0, blue 100, alpha 200
    EXPECT_EQ(NEXRADRangeFoldedTexel, 0xC864005Au);
}

TEST(RadarPalette, UnreservedRowSpreadsOverAllTexels) {
    const auto t = BuildRadarPaletteTexels(Ramp(false), false, false, 255, 225, -31);
    EXPECT_EQ(t[0], 0xFF000000u);
    EXPECT_EQ(t[1023], 0xFFFFFFFFu);
    // Texel 512 should be 255 x 512 / 1023 = 127.6; the tolerance leaves room for rounding and for
    // where in the texel the palette is sampled.
    EXPECT_NEAR(double(Red(t[512])), 255.0 * 512 / 1023, 1.5);
}

TEST(RadarPalette, FlashingPaletteHasTwoRows) {
    const auto steady = BuildRadarPaletteTexels(Ramp(false), false, false, 255, 225, -31);
    EXPECT_EQ(steady.size(), 1024u);
    const auto t = BuildRadarPaletteTexels(Ramp(true), true, true, 255, 225, -31);
    ASSERT_EQ(t.size(), 2048u);
    // The flash row starts at texel 1024 and repeats the reserved texels of the first row, so
    // range-folded gates look the same in both. Its data starts at 1024 + 10.
    EXPECT_EQ(t[1024 + 0], 0u);
    EXPECT_EQ(t[1024 + 5], NEXRADRangeFoldedTexel);
    EXPECT_EQ(t[1024 + 10], 0xFF0000FFu); // red in memory order red, green, blue, alpha
    EXPECT_EQ(t[1024 + 1023], 0xFF0000FFu);
    EXPECT_EQ(t[1023], 0xFFFFFFFFu);
}

TEST(RadarPalette, ShadowRowIsBlackAtSeventyPercent) {
    const auto t = BuildRadarPaletteTexels(Ramp(false), true, true, 255, 225, -31);
    // The shadow is made from one row, so a pointer to the row's first texel is enough.
    const auto s = ShadowPaletteRow(t.data());
    EXPECT_EQ(s[0], 0u);
    // The range-folded texel has alpha 200, and 200 x 0.7 = 140. Shifted into the top byte it
    // leaves the colour at zero, black.
    EXPECT_EQ(s[5], uint32_t(std::lround(200 * 0.7)) << 24);
    EXPECT_EQ(s[500], 179u << 24); // 255 x 0.7 = 178.5 -> 179
}

TEST(RadarPalette, UnitTexts) {
    const struct {
        int product;
        const wchar_t *level2;
    } l2[] = {{0, L"dBz"},      {17, L"dBz"}, {1, L"kts"},     {3, L"dB"},     {4, L"\x7F"}, {5, L"%"},   {8, L"-"},
              {10, L"\x7F/km"}, {11, L"in"},  {13, L"kg/m^2"}, {14, L"g/m^3"}, {15, L"kft"}, {16, L"mph"}};
    for (const auto &c : l2)
        EXPECT_EQ(NEXRADLevel2DataUnits(c.product), c.level2) << c.product;
    // Products that share a unit are sampled, not listed in full. 33, 39 and 58 must give an empty
    // text. In the texts per km the slash also ends the \x7F escape, which would take in a
    // following hex digit.
    const struct {
        int product;
        const wchar_t *level3;
    } l3[] = {{0, L"dBz"},  {9, L"dBz"},  {2, L"kft"},      {10, L"kft"},     {11, L"m/s"},
              {16, L"m/s"}, {17, L"kts"}, {21, L"kts"},     {22, L"in"},      {25, L"kg/m^2"},
              {27, L"in"},  {32, L"in"},  {33, L""},        {39, L""},        {40, L"dB"},
              {45, L"dB"},  {46, L"%"},   {52, L"\x7F/km"}, {57, L"\x7F/km"}, {58, L""}};
    for (const auto &c : l3)
        EXPECT_EQ(NEXRADLevel3DataUnits(c.product), c.level3) << c.product;
}

TEST(RadarPalette, Level2SpreadAndReservedTexels) {
    TRadarPaletteSpread s;
    // Product 3 has 1023 levels as Level II but 255 as custom radar, so the same palette reserves
    // 3 texels in one case and 9 in the other. Each call fills the same struct anew.
    ASSERT_TRUE(NEXRADLevel2PaletteSpread(3, false, s));
    EXPECT_EQ(s.levels, 1023);
    auto t = BuildRadarPaletteTexels(Ramp(false), true, s.reserve, s.levels, s.high, s.low);
    EXPECT_EQ(t[3], NEXRADRangeFoldedTexel); // reserved texels 1..3
    EXPECT_EQ(Alpha(t[4]), 255u);
    ASSERT_TRUE(NEXRADLevel2PaletteSpread(3, true, s));
    EXPECT_EQ(s.levels, 255);
    t = BuildRadarPaletteTexels(Ramp(false), true, s.reserve, s.levels, s.high, s.low);
    EXPECT_EQ(t[9], NEXRADRangeFoldedTexel); // reserved texels 1..9
    ASSERT_TRUE(NEXRADLevel2PaletteSpread(0, false, s));
    EXPECT_FALSE(s.reserve);
    // A product without a spread returns false, so the result has to be checked before the struct
    // is used.
    EXPECT_FALSE(NEXRADLevel2PaletteSpread(17, false, s));
}

// KDP bytes run over -2..9 degrees per km from code 1 on; code 0 is a gate without echo. Through the
// installed palette (opaque grey from -2 up to 0) code 0 draws nothing, level II and custom radar
// alike, and code 1 already has its colour.
TEST(RadarPalette, KDPCodeZeroDrawsNothing) {
    LoadInstalledPalettes();
    const TMapColorPalette *kdp = FindColorPalette("DefaultKDP");
    ASSERT_NE(kdp, nullptr);
    for (bool custom : {false, true}) {
        TRadarPaletteSpread s;
        ASSERT_TRUE(NEXRADLevel2PaletteSpread(10, custom, s));
        const auto row = BuildRadarPaletteTexels(*kdp, s.reserve, s.reserve, s.levels, s.high, s.low, s.noDataCode);
        EXPECT_EQ(Alpha(row[0]), 0u) << custom;
        // 1023 / 255 = 4.01, so code 1 falls on texel 4. The texel before it must be opaque too,
        // or sampling slightly low would make the lowest real value vanish.
        const size_t code1 = size_t(std::lround(1.0 / 255 * 1023));
        EXPECT_EQ(Alpha(row[code1 - 1]), 255u) << custom;
        EXPECT_EQ(Alpha(row[code1]), 255u) << custom;
        // 46 / 255 x 1023 rounds to texel 185. Code 46 is 45 steps of 11 / 254 above -2, about
        // -0.05, still within the grey.
        EXPECT_EQ(Alpha(row[size_t(std::lround(46.0 / 255 * 1023))]), 255u) << custom; // 0 deg/km
    }
    // The list is shared, so it is cleared under its lock, and last: the palette pointer found
    // above isn't used after this.
    std::unique_lock lock(ColorPalettesLock);
    ColorPalettes.clear();
}

TEST(RadarPalette, PaletteSettingOfTheDisplayedProduct) {
    // Every setting gets a text of its own, so a product mapped to the wrong setting shows up by
    // name.
    Settings.nexradLevel2ReflectivityPalette = "L2 reflectivity";
    Settings.nexradLevel2BaseVelocityPalette = "L2 velocity";
    Settings.nexradLevel2StormRelativeVelocityPalette = "L2 SRV";
    Settings.nexradLevel2ZDRPalette = "L2 ZDR";
    Settings.nexradLevel2GUSTPalette = "L2 gust";
    Settings.customRadarLevel2ReflectivityPalette = "custom reflectivity";
    Settings.customRadarLevel2CCPalette = "custom CC";
    Settings.nexradLevel3ReflectivityPalette = "L3 reflectivity";
    Settings.nexradLevel3EchoTopsPalette = "L3 echo tops";
    Settings.nexradLevel3KDPPalette = "L3 KDP";
    Settings.nexradLevel3ZDRPalette = "L3 ZDR";
    struct Case {
        bool level2;
        uint8_t product;
        const char *palette; // nullptr: no setting
        const wchar_t *units;
    };
    // Products 1 and 6 share the velocity palette. Level II product 40 is unknown and falls back
    // to reflectivity, whereas Level III products 35 and 58 have no setting and give a null
    // pointer and an empty unit.
    const Case cases[] = {
        {true, 0, "L2 reflectivity", L"dBz"},
        {true, 1, "L2 velocity", L"kts"},
        {true, 6, "L2 velocity", L"kts"},
        {true, 7, "L2 SRV", L"kts"},
        {true, 3, "L2 ZDR", L"dB"},
        {true, 16, "L2 gust", L"mph"},
        {true, 40, "L2 reflectivity", L"dBz"},
        {false, 0, "L3 reflectivity", L"dBz"},
        {false, 2, "L3 echo tops", L"kft"},
        {false, 9, "L3 reflectivity", L"dBz"},
        {false, 35, nullptr, L""},
        {false, 42, "L3 ZDR", L"dB"},
        {false, 57, "L3 KDP", L"\x7F/km"},
        {false, 58, nullptr, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.level2) + " " + std::to_string(c.product));
        // Just the index of the chosen level is written. The other keeps its value from an earlier
        // case, so reading the wrong one would give the wrong palette.
        ProductsStatus.nexradLevel2 = c.level2;
        (c.level2 ? ProductsStatus.nexradL2Product : ProductsStatus.nexradL3Product) = c.product;
        const TSharedText *name = GetNEXRADPaletteName();
        if (c.palette) {
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(*name, c.palette);
        } else {
            EXPECT_EQ(name, nullptr);
        }
        // Filled beforehand, so that the cases with an empty unit prove the text is overwritten
        // and not merely left alone.
        std::wstring units = L"old";
        GetNEXRADDataUnits(units);
        EXPECT_EQ(units, c.units);
    }
    // The selector writes through the address.
    ProductsStatus.nexradLevel2 = true;
    ProductsStatus.nexradL2Product = 7;
    *GetNEXRADPaletteName() = "picked";
    EXPECT_EQ(Settings.nexradLevel2StormRelativeVelocityPalette, "picked");

    ProductsStatus.customRadarProduct = 5;
    EXPECT_EQ(*GetCustomRadarPaletteName(), "custom CC");
    // Out of the custom products' range: both the palette and the unit fall back to reflectivity.
    ProductsStatus.customRadarProduct = 20;
    EXPECT_EQ(*GetCustomRadarPaletteName(), "custom reflectivity");
    std::wstring units;
    GetCustomRadarDataUnits(units);
    EXPECT_EQ(units, L"dBz");
    ProductsStatus.nexradL2Product = 0;
    ProductsStatus.nexradL3Product = 0;
    ProductsStatus.customRadarProduct = 0;
}

// The reflectivity products' shadow comes from the installed palette "RadarShadow": black, with
// 0.7 x the default reflectivity palette's alpha at every texel, as the other products' shadows
// are derived from their own palettes, over the Level II range and a Level III one alike.
TEST(RadarPalette, TheInstalledReflectivityShadowIsTheDerivedShadowOfTheDefaultPalette) {
    LoadInstalledPalettes();
    const TMapColorPalette *shadow = FindColorPalette("RadarShadow");
    const TMapColorPalette *reflectivity = FindColorPalette("DefaultBR3");
    ASSERT_NE(shadow, nullptr) << "no missing-palette fallback for reflectivity";
    ASSERT_NE(reflectivity, nullptr);
    // A palette can be found and still have been reported while loading, so the loader's messages
    // are searched as well.
    EXPECT_EQ(ColorPaletteErrors.find("RadarShadow"), std::string::npos) << ColorPaletteErrors;
    struct TRange {
        uint16_t levels;
        float high, low;
    };
    for (const TRange &r : {TRange{255, 225, -31}, TRange{255, 94.5f, -32}}) {
        SCOPED_TRACE(r.low);
        // Nothing is reserved in either row, so all 1024 texels are data and can be compared one
        // by one.
        const auto derived =
            ShadowPaletteRow(BuildRadarPaletteTexels(*reflectivity, false, false, r.levels, r.high, r.low).data());
        const auto installed = BuildRadarPaletteTexels(*shadow, false, false, r.levels, r.high, r.low);
        ASSERT_EQ(installed.size(), derived.size());
        int differing = 0;
        for (size_t i = 0; i < installed.size(); ++i) {
            EXPECT_EQ(installed[i] & 0xFFFFFFu, 0u) << i;
            // The two alphas are rounded on separate paths, so a difference of 1 is let through
            // and just larger ones are counted.
            differing += std::abs(int(Alpha(installed[i])) - int(Alpha(derived[i]))) > 1 ? 1 : 0;
        }
        EXPECT_EQ(differing, 0);
    }
    // A few values: none below 5 dBZ, 63 at the 5 dBZ step, 119 at 12 dBZ, 179 from 18 dBZ up.
    const auto texel = [&](float dBZ) { return ColorMappingLookupBGR(shadow->colorPalette.colors, true, dBZ); };
    EXPECT_EQ(Alpha(texel(0)), 0u);
    // Slightly above 5, so the check doesn't hang on which side of the step 5 itself falls.
    EXPECT_EQ(Alpha(texel(5.01f)), 63u);
    EXPECT_EQ(Alpha(texel(12)), 119u);
    EXPECT_EQ(Alpha(texel(40)), 179u);
    std::unique_lock lock(ColorPalettesLock);
    ColorPalettes.clear();
}

// The installed correlation palettes run over the products' own range, in percent (Level II CC 20.83
// to 105.16 %, Level III CC the same): the row, and the legend's bar drawn from it, shows the
// palette's colours from dark blue to white rather than its last colour alone.
TEST(RadarPalette, TheInstalledCorrelationPaletteSpreadsOverThePercentRange) {
    LoadInstalledPalettes();
    const TMapColorPalette *cc = FindColorPalette("DefaultCC");
    ASSERT_NE(cc, nullptr);
    TRadarPaletteSpread s;
    ASSERT_TRUE(NEXRADLevel2PaletteSpread(5, false, s));
    const auto row = BuildRadarPaletteTexels(*cc, true, s.reserve, s.levels, s.high, s.low);
    // Starting at texel 16 leaves out the reserved texels, at most 1 to 9, which would count as
    // extra colours. A row showing the last colour alone would give a set of one.
    std::set<uint32_t> colours(row.begin() + 16, row.end());
    EXPECT_GT(colours.size(), 100u);
    const auto texel = [&](float percent) { return ColorMappingLookupBGR(cc->colorPalette.colors, true, percent); };
    // The mask drops alpha, so the two texels must differ in colour and not merely in opacity.
    EXPECT_NE(texel(50) & 0xFFFFFFu, texel(104) & 0xFFFFFFu);
    EXPECT_NE(texel(90) & 0xFFFFFFu, texel(98) & 0xFFFFFFu);
    std::unique_lock lock(ColorPalettesLock);
    ColorPalettes.clear();
}
