// Terrain drawing rules: shader templates and their options, tile alpha, the whole-terrain cache
// states, the automatic specular radius and the frame's detail factor.
#include "gis/terrain/terrain_draw.h"

#include "core/settings.h"
#include "gis/terrain_test_support.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Sets the options that choose the shader lines, leaving colours and opacities alone. Two options
// take the opposite of flags, so running with both values turns each of these switches on once and
// off once.
void SetOptions(uint8_t oceanMode, bool flags, uint8_t coast, bool latlon) {
    auto &c = Configuration;
    c.terrainOceanMode = oceanMode;
    c.terrainOceanPerformanceWater = flags;
    c.terrainOceanWaterLightWave = flags;
    c.terrainOceanConstrainWaterToLight = flags;
    c.terrainOceanConstrainWaterToLightInverse = !flags;
    c.terrainCoastlineShadowMode = coast;
    c.latlonLinesOn = latlon;
    c.latlonLinesOceanOnly = flags;
    c.latlonLinesSecondary = !flags;
    c.latlonLinesColorAdd = flags;
}

} // namespace

TEST(TerrainTemplate, PlaceholdersAndMarkers) {
    SetOptions(0, false, 0, false);
    // The triple starts with blue while the shader text starts with red, so 255, 128, 0 comes out
    // as 0, 128 / 255 = 0.502 and 1.
    Configuration.terrainOceanColor = TRGBTriple{255, 128, 0}; // blue, green, red
    Configuration.terrainOceanCoefficient = 0.5f;
    EXPECT_EQ(ApplyTerrainShaderTemplate("$WATERCOLOR", true), "0.000f,0.502f,1.000");
    EXPECT_EQ(ApplyTerrainShaderTemplate("x*$WATERCOEFF;", true), "x*0.50f;");
    // Lines off: none of their markers or placeholders is touched.
    const std::string latlon = "//DOLATLON a $LATLONCOLOR $LATLONALPHA $LATLONADD //2DOLATLON //OCEANONLY";
    EXPECT_EQ(ApplyTerrainShaderTemplate(latlon, true), latlon);
    // Solid colour without water; the water lines stay comments.
    EXPECT_EQ(ApplyTerrainShaderTemplate("//SOLIDCOLOR a\n//DOWATER b\n", false), " a\n//DOWATER b\n");
    // With flags false the secondary lines are on, but the ocean-only and additive options are
    // off. That is why //OCEANONLY survives below and $LATLONADD becomes a minus sign.
    SetOptions(2, false, 0, true);
    Configuration.latlonLinesColor = TRGBTriple{0, 0, 255};
    Configuration.latlonLinesAlpha = 0.5f;
    // Lines on (secondary lines too): markers removed, placeholders filled.
    EXPECT_EQ(ApplyTerrainShaderTemplate(latlon, true), " a 1.000f,0.000f,0.000f 0.50f -  //OCEANONLY");
    // A line with several markers becomes active only when all of them are removed. With false as
    // the second argument //OCEANONLY stays, so the line remains a comment even though the lines
    // are switched on.
    Configuration.latlonLinesOceanOnly = true;
    EXPECT_EQ(ApplyTerrainShaderTemplate("//DOLATLON//OCEANONLY x", true), " x");
    EXPECT_EQ(ApplyTerrainShaderTemplate("//DOLATLON//OCEANONLY x", false), "//OCEANONLY x");
    // Water mode 2 removes //DOWATER and //NICEWATER. Constraining the water is off, so its marker
    // stays and the placeholder behind it is not filled in.
    EXPECT_EQ(ApplyTerrainShaderTemplate("//DOWATER//NICEWATER n //DOWATER//CONSTRAINWATER $WATERINVERSE", true),
              " n //CONSTRAINWATER $WATERINVERSE");
}

TEST(TerrainTemplate, EveryOptionCompiles) {
    const std::string terrain = terraintest::ReadTerrainShader("Terrain.ps"),
                      ocean = terraintest::ReadTerrainShader("TerrainOcean.ps");
    ASSERT_FALSE(terrain.empty());
    // Four modes, two flag values, two coast modes and lines on or off give 32 combinations. Each
    // one compiles both shaders, since a marker can break the code in one combination only.
    for (uint8_t mode = 0; mode <= 3; ++mode)
        for (bool flags : {false, true})
            for (uint8_t coast : {0, 2})
                for (bool latlon : {false, true}) {
                    SetOptions(mode, flags, coast, latlon);
                    // Adds the current combination to any failure message, without which the loops
                    // would not show which one failed.
                    SCOPED_TRACE(testing::Message() << int(mode) << flags << int(coast) << latlon);
                    EXPECT_NO_THROW(testsupport::TOffscreenGL::Compile(ApplyTerrainShaderTemplate(terrain, true),
                                                                       "PS_main", "ps_5_0"));
                    EXPECT_NO_THROW(testsupport::TOffscreenGL::Compile(ApplyTerrainShaderTemplate(ocean, false),
                                                                       "PS_main", "ps_5_0"));
                }
    // These shaders are compiled as they are read, without passing through the template.
    for (const char *name : {"TerrainPresent.ps", "TerrainSlope.ps"})
        EXPECT_NO_THROW(testsupport::TOffscreenGL::Compile(terraintest::ReadTerrainShader(name), "PS_main", "ps_5_0"))
            << name;
    for (const char *name : {"Terrain.vs", "TerrainSlope.vs"})
        EXPECT_NO_THROW(testsupport::TOffscreenGL::Compile(terraintest::ReadTerrainShader(name), "VS_main", "vs_5_0"))
            << name;
}

TEST(TerrainDrawRules, TileAlpha) {
    const struct {
        float cw, in, out;
    } cases[] = {{2, 0.2f, 0.5f}, {2, 0.5f, 1}, {2, 0, 1}, {2, 0.4f, 1}, {1, 0.2f, 0.2f}, {0.5f, 0.7f, 0.7f}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(TerrainTileAlpha(c.cw, c.in), c.out) << c.cw << " " << c.in;
}

TEST(TerrainDrawRules, CacheStates) {
    // The times are in milliseconds. Water modes 2 and 3 give 0 whatever the times are. Otherwise
    // the view must have settled, and then the cache is presented if it was redrawn after the last
    // change and redrawn if not.
    const struct {
        uint8_t oceanMode;
        uint32_t now, lastChange, lastRedraw;
        uint8_t state;
    } cases[] = {
        {0, 10000, 9700, 5000, 0}, // moved 300 ms ago: draw directly
        {0, 10000, 9500, 5000, 2}, // settled for 500 ms: redraw the cache
        {1, 10000, 9500, 9900, 1}, // redrawn since: present it
        {2, 10000, 9500, 5000, 0}, // water modes never use it
        {3, 10000, 1000, 5000, 0},
    };
    for (const auto &c : cases) {
        Configuration.terrainOceanMode = c.oceanMode;
        EXPECT_EQ(TerrainCacheStateFor(c.now, c.lastChange, c.lastRedraw), c.state) << c.now - c.lastChange;
    }
}

TEST(TerrainDrawRules, SpecularRadiusFollowsTheZoom) {
    // Between two points of the zoom table the radius runs in a straight line. Here it goes from
    // 1.22 to 1.42, and 163.5 lies about 0.576 of the way, which gives about 1.335.
    const double expected = 1.22 + (163.5 - 163.463159237936) / (163.527159237936 - 163.463159237936) * 0.2;
    EXPECT_NEAR(SpecularRadiusForZPos(163.5), expected, 1e-5);
    // From the last point of the table upwards the radius stays at 2.
    EXPECT_FLOAT_EQ(SpecularRadiusForZPos(170), 2.0f);
    EXPECT_FLOAT_EQ(SpecularRadiusForZPos(163.761264176208), 2.0f);
    EXPECT_FLOAT_EQ(SpecularRadiusForZPos(163.0), 1.0006f);
}

TEST(TerrainDrawRules, DetailFactor) {
    auto &c = Configuration;
    // Configuration is shared by all tests, so both options are switched off to leave the density
    // and the local mode as the only inputs that vary.
    c.terrainOcean = false;
    c.terrainMotionReduceDensity = false;
    const struct {
        int32_t density;
        uint8_t localMode;
        float detail;
    } cases[] = {{230, 2, 230}, {150, 2, 150}, {150, 1, 195}, {230, 1, 230}};
    for (const auto &k : cases) {
        c.bgTileDensity = k.density;
        c.bgLocalMode = k.localMode;
        RenderTerrainPass(); // without a device only the per-frame values are set
        EXPECT_FLOAT_EQ(TileDetail.load(), k.detail);
    }
}
