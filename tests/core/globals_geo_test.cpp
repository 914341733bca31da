// Geodesy, angle interpolation and the colour forms.
#include "core/globals.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobalsGeodesy, DistancesAndBearings) {
    const T2DFloatPointSingle okc{-97.5f, 35.4f};
    EXPECT_EQ(SphericalDistance(okc, okc, EarthRadiusKm), 0.0f); // not a NaN
    EXPECT_NEAR(SphericalDistance({-97.5f, 35.5f}, {-97.5f, 35.5f + 1.0f / 1024}, EarthRadiusKm), 0.10871f, 0.0002f);
    // One degree of latitude on the 6378.1 km sphere.
    EXPECT_NEAR(SphericalDistance({-97, 35}, {-97, 36}, EarthRadiusKm), 111.32f, 0.05f);
    EXPECT_NEAR(SphericalDistance({0, 0}, {90, 0}, 1.0f), 1.5707963f, 1e-5f);

    const std::tuple<float, float, float, float, float> bearings[] = {
        {-97, 35, -97, 36, 0},   {-97, 35, -97, 34, 180}, {0, 0, 1, 0, 90},
        {0, 0, -1, 0, 270},      {0, 0, 1, 1, 45},
    };
    for (const auto& [fromLon, fromLat, toLon, toLat, bearing] : bearings)
        EXPECT_NEAR(GreatCircleBearing(fromLon, fromLat, toLon, toLat), bearing, 0.2f) << toLon << "," << toLat;
}

TEST(GlobalsGeodesy, DestinationPoints) {
    T2DFloatPointSingle dest;
    GreatCircleDestination({-97, 35}, dest, 100, 90);
    EXPECT_LT(dest.Y, 35.0f);
    EXPECT_GT(dest.Y, 34.99f);
    EXPECT_NEAR(dest.X, -95.9f, 0.05f);
    GreatCircleDestination({179.5f, 0}, dest, 111.32f, 90);
    EXPECT_NEAR(dest.X, 180.5f, 0.01f); // not wrapped into ±180
    GreatCircleDestination({-97, 35}, dest, 111.32f, 0);
    EXPECT_NEAR(dest.Y, 36.0f, 0.01f);

    T2DFloatPointSingle offset;
    PolarOffset(offset, 10, 90 * DegreesToRadians);
    EXPECT_NEAR(offset.X, 10, 1e-4);
    EXPECT_NEAR(offset.Y, 0, 1e-4);
}

TEST(GlobalsGeodesy, InterpolateAngleTakesTheShortWay) {
    const std::tuple<uint16_t, uint16_t, float, float> cases[] = {
        {350, 10, 0.5f, 360},  // through north: target 370
        {10, 350, 0.5f, 0},    // target -10
        {90, 180, 2.25f, 112.5f}, // only the fraction counts
        {0, 180, 0.5f, 90},
        {200, 10, 0.25f, 242.5f}, // 190 apart from 200 onwards: target 370
        {350, 10, 0, 350},
    };
    for (const auto& [a, b, t, result] : cases)
        EXPECT_FLOAT_EQ(InterpolateAngle(a, b, t), result) << a << "->" << b;
    EXPECT_FLOAT_EQ(Lerp(2, 4, 0.25f), 2.5f);
    EXPECT_NEAR(WindChillF(0, 15), -19.4, 0.1);
    EXPECT_EQ(AbsSingle(-2.5f), 2.5f);
    EXPECT_EQ(AbsDouble(-2.5), 2.5);
}

TEST(GlobalsColours, PackedAndFloatForms) {
    EXPECT_EQ(MakeARGB(0x11, 0x22, 0x33, 0x44), 0x44112233u);
    EXPECT_EQ(MakeARGBFromBGRA(0x33, 0x22, 0x11, 0x44), 0x44112233u);
    TRGBTriple triple;
    SetRGBTriple(1, 2, 3, triple);
    EXPECT_EQ(triple.Blue, 3);
    EXPECT_EQ(triple.Red, 1);
    EXPECT_EQ(RGBTripleToARGB(triple), 0xFF010203u);
    const TRGBQuad quad = ARGBToRGBQuad(0x44112233u);
    EXPECT_EQ(quad.Blue, 0x33);
    EXPECT_EQ(quad.Alpha, 0x44);
    EXPECT_EQ(SwapRedBlue(0x44112233u), 0x00332211u);

    EXPECT_EQ(D3DColorToARGB({0.5f, 0.5f, 0.5f, 1}), 0xFF808080u); // 127.5 rounds to 128
    EXPECT_EQ(D3DColorToARGB({0, 0, 0, 0}), 0u);
    EXPECT_EQ(D3DColorToARGB({2.0f, 0, 0, 1}), 0xFFFE0000u); // 510 taken modulo 256
    const D3DXCOLOR c = ARGBToD3DColor(0xFF336699u);
    EXPECT_FLOAT_EQ(c.r, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 0x99 / 255.0f);
    EXPECT_EQ(D3DColorToARGB(c), 0xFF336699u);
    EXPECT_FLOAT_EQ(RGBTripleToD3DColor(triple, 255).b, 3 / 255.0f);

    EXPECT_EQ(ContrastTextColor(0xFF8C8C8Cu), 0xFFFFFFu); // 140 each: white
    EXPECT_EQ(ContrastTextColor(0xFF8D8D8Du), 0u);        // 141 each: black
}

TEST(GlobalsColours, Texts) {
    EXPECT_EQ(ColorToRGBText(0x80FF8000u), "255,128,0");
    EXPECT_EQ(ColorToRGBAText(0x80FF8000u), "255,128,0,128");
    EXPECT_EQ(D3DColorToText({0.5f, 1, 0, 1}), "127.5,255,0,255");

    const std::pair<std::string, uint32_t> argb[] = {
        {"255,0,0", 0}, {"255,0,0,x", 0xFFFFFFFFu}, {"255,0,0,255", 0xFFFF0000u}, {"1, 2, 3, 4", 0x04010203u}};
    for (const auto& [text, value] : argb)
        EXPECT_EQ(ParseARGBText(text), value) << text;

    const D3DXCOLOR parsed = ParseD3DColorText("127.5,255,0,51");
    EXPECT_FLOAT_EQ(parsed.r, 0.5f);
    EXPECT_FLOAT_EQ(parsed.a, 0.2f);
    const D3DXCOLOR white = ParseD3DColorText("1,2,3");
    EXPECT_EQ(white.r + white.g + white.b + white.a, 4.0f);
    EXPECT_EQ(ParseD3DColorText("1,2,3,x").g, 1.0f);

    TRGBTriple triple{9, 9, 9};
    ParseRGBTripleText("1,2", triple);
    EXPECT_EQ(triple.Red, 9); // fewer than three fields: unchanged
    ParseRGBTripleText("10,20,30", triple);
    EXPECT_EQ(triple.Red, 10);
    EXPECT_EQ(triple.Blue, 30);
    EXPECT_THROW(ParseRGBTripleText("10,x,30", triple), core::EConvertError);
}

} // namespace
