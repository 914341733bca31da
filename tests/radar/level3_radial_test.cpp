// Level III radial frames from real product files: the display scale of each product family, the
// conversion of data levels into display bytes, the wrap rows of radial sweeps and raster grids.
#include "level3_test_support.h"

#include "radar/nexrad_level3_load.h"
#include "radar/nexrad_level3_radial.h"

#include "core/palettes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace {

using namespace level3_test;

std::string FixturePath(const std::string &name) {
    return (FixtureDir() / name).string();
}

TNEXRADLevel3Message Message(const std::string &name) {
    TNEXRADLevel3Message m;
    EXPECT_TRUE(LoadNEXRADLevel3File(FixturePath(name), m)) << name;
    return m;
}

struct ScaleCase {
    const char *file;
    uint8_t mode;
    bool reserved;
    float valueMin, valueMax; // NAN: from halfwords 31 and 32 (level 2 = hw31/10, each level hw32/10 more)
    bool convert;
};

TEST(Level3DisplayScale, EachProductFamilyGetsItsRange) {
    const ScaleCase cases[] = {
        {"KLOT_SDUS53_150709", 0, true, -32, 94.5f, false},
        {"KLSX_SDUS53_DHRLSX_202112110215", 0, true, NAN, NAN, false},
        {"LSX_N0B_2022_03_30_15_40_41", 0, true, NAN, NAN, false},
        {"KLSX_SDUS63_NSWLSX_202112110135", 0, true, 0, 20, true},
        {"LOT_N0S_2021_01_31_11_06_30", 1, true, -55, 55, true},  // its thresholds: ND, -55 .. 55 kt, RF
        {"KLSX_SDUS33_N1PLSX_202112110103", 0, true, 0, 7, true}, // thresholds 0.00 .. 7.00 in
        {"KLSX_SDUS63_N3PLSX_202112110209", 0, true, 0, 7, true},
        {"KLSX_SDUS83_OHALSX_202112110109", 0, true, 0, 7, true},
        {"LOT_NTP_2021_01_31_11_06_30", 0, true, 0, 10, true}, // thresholds 0.0 .. 10.0 in
        {"KLSX_SDUS23_N1ULSX_202112110200", 1, true, NAN, NAN, false},
        {"LSX_N0G_2022_03_30_15_40_41", 1, true, NAN, NAN, false},
        {"KLSX_SDUS53_DVLLSX_202112110152", 0, false, 0, 80, true},
        {"KLSX_SDUS73_EETLSX_202112110215", 0, true, 0, 253 / 3.0f, true},
        {"KLSX_SDUS53_DSPLSX_202112110109", 0, false, 0, 10, true},
        {"KLSX_SDUS83_N0XLSX_202112110212", 1, true, -7.875f, 7.9375f, true},
        {"KLSX_SDUS83_N0CLSX_202112110106", 1, true, 62.5f / 3, 315.5f / 3, true},
        {"KLSX_SDUS83_N0KLSX_202112110229", 1, true, -2.05f, 10.6f, true},
        {"LOT_N0H_2021_01_31_11_06_30", 2, true, 5, 260, false},
        {"LOT_HHC_2021_01_31_11_06_30", 2, true, 5, 260, false},
        {"LOT_DAA_2021_02_28_12_14_47", 0, false, 0, 10, true},
        {"LOT_DTA_2021_02_28_15_05_33", 0, false, 0, 10, true},
        {"KLSX_SDUS83_DODLSX_202112110244", 0, false, -0.9f, 0.9f, true},
        {"KLSX_SDUS83_DSDLSX_202112110135", 0, false, -5, 5, true},
    };
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.file);
        const TNEXRADLevel3Message m = Message(c.file);
        bool convert = true;
        const TNEXRADLevel3DisplayScale s = NEXRADLevel3DisplayScaleOf(m, {}, convert);
        EXPECT_EQ(s.ScaleMode, c.mode);
        EXPECT_EQ(s.ReservedCodes, c.reserved);
        EXPECT_EQ(convert, c.convert);
        const int16_t *hw = m.product_description.threshold_data;
        const float lo = std::isnan(c.valueMin) ? hw[0] / 10.0f : c.valueMin;
        const float hi = std::isnan(c.valueMax) ? lo + hw[1] / 10.0f * 253 : c.valueMax;
        EXPECT_NEAR(s.ValueMin, lo, 1e-4);
        EXPECT_NEAR(s.ValueMax, hi, 1e-4);
    }
}

// A 16-level product's levels take their values from its threshold halfwords (high byte: flag, scale
// and sign bits; low byte: the magnitude) and are drawn over the span of those values, no data and
// range folded on the reserved codes.
TEST(Level3DisplayScale, SixteenLevelRangesComeFromTheThresholds) {
    TNEXRADLevel3Message m;
    m.message_header.code = 19;
    int16_t *t = m.product_description.threshold_data;
    t[0] = static_cast<int16_t>(0x8002); // ND
    for (int i = 1; i < 16; ++i)
        t[i] = static_cast<int16_t>(5 * i);
    bool convert = false;
    TNEXRADLevel3DisplayScale s = NEXRADLevel3DisplayScaleOf(m, {}, convert);
    EXPECT_TRUE(convert);
    EXPECT_TRUE(s.ReservedCodes);
    EXPECT_FLOAT_EQ(s.ValueMin, 5);
    EXPECT_FLOAT_EQ(s.ValueMax, 75);
    // No level with a value: the previous range stays.
    for (int i = 0; i < 16; ++i)
        t[i] = -1;
    TNEXRADLevel3DisplayScale previous;
    previous.ValueMin = 3;
    previous.ValueMax = 7;
    s = NEXRADLevel3DisplayScaleOf(m, previous, convert);
    EXPECT_FLOAT_EQ(s.ValueMin, 3);
    EXPECT_FLOAT_EQ(s.ValueMax, 7);
}

TEST(Level3DisplayScale, ThresholdHalfwordsCodeScaleAndSign) {
    TNEXRADLevel3Message m;
    m.message_header.code = 56;
    const int16_t t[16] = {int16_t(0x8002), 0x0140, 0x1005, 0x2005, 0x4005, 0x0005, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           int16_t(0x8003)};
    std::memcpy(m.product_description.threshold_data, t, sizeof t);
    const TNEXRADLevel3Conversion c = NEXRADLevel3ConversionOf(m, {});
    EXPECT_TRUE(std::isnan(c.levelValues[0]));
    EXPECT_FLOAT_EQ(c.levelValues[1], -64);   // sign bit
    EXPECT_FLOAT_EQ(c.levelValues[2], 0.5f);  // tenths
    EXPECT_FLOAT_EQ(c.levelValues[3], 0.25f); // twentieths
    EXPECT_FLOAT_EQ(c.levelValues[4], 0.05f); // hundredths
    EXPECT_FLOAT_EQ(c.levelValues[5], 5);
    EXPECT_TRUE(c.levelFolded[15]);
    EXPECT_FALSE(c.levelFolded[0]);
}

struct ByteCase {
    int code;
    uint8_t in, out;
};

TEST(Level3DisplayBytes, Table) {
    TNEXRADLevel3Conversion c;
    // 16 levels: ND, 1 .. 14, RF
    for (int i = 1; i < 15; ++i)
        c.levelValues[i] = float(i);
    c.levelValues[0] = c.levelValues[15] = NAN;
    c.levelFolded[15] = true;
    const ByteCase cases[] = {
        // echo tops: (level & 0x7F) - 2 kft, three bytes a thousand feet from byte 2; the top bit only
        // flags a topped echo
        {135, 200, 212}, {135, 152, 68}, {135, 24, 68}, {135, 130, 2}, {135, 129, 0}, {135, 1, 0},
        {56, 0, 0},      {56, 15, 1},    {56, 1, 2},    {56, 14, 255}, {56, 8, 138},  {19, 7, 119},
    };
    for (const ByteCase &b : cases) {
        SCOPED_TRACE(testing::Message() << b.code << ": " << int(b.in));
        c.code = static_cast<int16_t>(b.code);
        c.scale = b.code == 135 ? 1 : 0;
        c.offset = b.code == 135 ? 2 : 0;
        c.valueMin = b.code == 135 ? 0 : 1;
        c.valueMax = b.code == 135 ? 253 / 3.0f : 14;
        uint8_t row[1] = {b.in};
        ConvertNEXRADLevel3RadialBytes(row, c);
        EXPECT_EQ(row[0], b.out);
    }
}

// A digital product whose scale cannot divide (zero, infinite or not a number), or a code 134 whose log
// scale is zero, gives no-data bytes instead of garbage.
TEST(Level3DisplayBytes, UnusableScalesGiveNoData) {
    for (const int code : {159, 161, 163, 170, 172, 174, 175}) {
        for (const float scale : {0.0f, INFINITY, NAN}) {
            SCOPED_TRACE(testing::Message() << code << " scale " << scale);
            TNEXRADLevel3Conversion c;
            c.code = static_cast<int16_t>(code);
            c.scale = scale;
            c.valueMin = 0;
            c.valueMax = 1;
            uint8_t row[3] = {2, 100, 200};
            ConvertNEXRADLevel3RadialBytes(row, c);
            EXPECT_EQ(row[0] + row[1] + row[2], 0);
        }
    }
    TNEXRADLevel3Conversion c;
    c.code = 134;
    c.scale = 1;
    c.offset = 0;
    c.logScale = 0;
    c.logOffset = 1;
    uint8_t row[3] = {30, 100, 5};
    ConvertNEXRADLevel3RadialBytes(row, c);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[2], 16); // (5 - 0) / 1 = 5 of 80
}

TEST(Level3DisplayBytes, FloatScaleIsABigEndianSingle) {
    EXPECT_FLOAT_EQ(DecodeNEXRADLevel3FloatScale(0x4120, 0x0000), 10.0f);
    EXPECT_FLOAT_EQ(DecodeNEXRADLevel3FloatScale(static_cast<int16_t>(0xC2C8), 0x0000), -100.0f);
}

TEST(Level3RadialFrame, RadialSweepWrapsAroundNorth) {
    // a 16-level product, whose levels become display bytes row by row
    TNEXRADLevel3Radial frame;
    ASSERT_TRUE(LoadNEXRADLevel3RadialFrame(FixturePath("KLSX_SDUS53_N0RLSX_202105041639"), frame));
    TNEXRADLevel3Message m = Message("KLSX_SDUS53_N0RLSX_202105041639");
    bool convert = false;
    const TNEXRADLevel3Conversion c = NEXRADLevel3ConversionOf(m, NEXRADLevel3DisplayScaleOf(m, {}, convert));
    ASSERT_TRUE(convert);
    for (auto &row : m.sweep_data)
        ConvertNEXRADLevel3RadialBytes(row, c);
    const TNEXRADRadarSweep &s = frame.Sweep;
    ASSERT_EQ(s.sweepAzimuth, 362);
    ASSERT_EQ(s.sweepRange, 230);
    ASSERT_EQ(s.sweepData.size(), 362u * 230);
    EXPECT_EQ(std::memcmp(s.sweepData.data(), m.sweep_data[359].data(), 230), 0);
    EXPECT_EQ(std::memcmp(s.sweepData.data() + 361 * 230, m.sweep_data[0].data(), 230), 0);
    for (size_t r = 0; r < 360; ++r)
        ASSERT_EQ(std::memcmp(s.sweepData.data() + (r + 1) * 230, m.sweep_data[r].data(), 230), 0) << r;
    EXPECT_TRUE(s.sweepDataReady);
    EXPECT_TRUE(frame.LoadSweepsFlag);
    EXPECT_FALSE(s.rasterProjection);
    EXPECT_EQ(s.sweepDataType, NEXRADSweepFormatR8);
    EXPECT_FLOAT_EQ(s.sweepAzmCorrelationRangePRE.X, m.radial_headers.front().angle_start / 10.0f + 0.5f);
    EXPECT_EQ(s.startTime, m.timestamp);
}

TEST(Level3RadialFrame, RasterProductDescribesItsGrid) {
    TNEXRADLevel3Radial frame;
    ASSERT_TRUE(LoadNEXRADLevel3RadialFrame(FixturePath("KLSX_SDUS53_NCRLSX_202112110215"), frame));
    const TNEXRADLevel3Message m = Message("KLSX_SDUS53_NCRLSX_202112110215");
    EXPECT_TRUE(frame.Sweep.rasterProjection);
    EXPECT_EQ(frame.Sweep.sweepAzimuth, m.sweep_data.size());
    std::lock_guard guard(NEXRADLevel3ScaleLock);
    EXPECT_TRUE(NEXRADLevel3Raster.Valid);
    EXPECT_EQ(NEXRADLevel3Raster.Rows, static_cast<int16_t>(m.sweep_data.size()));
    EXPECT_EQ(NEXRADLevel3Raster.XScale, m.raster_packet_header.x_scale);
    EXPECT_FLOAT_EQ(NEXRADLevel3Raster.CellSize, 0.54f);
    EXPECT_FLOAT_EQ(frame.Sweep.sweepAzmCorrelationRangePRE.Y, 360);
}

TEST(Level3RadialFrame, FilesThatCannotBeFramesLeaveTheFrameUntouched) {
    TNEXRADLevel3Radial frame;
    EXPECT_FALSE(LoadNEXRADLevel3RadialFrame(FixturePath("KLSX_NXUS63_GSMLSX_202112110238"), frame)); // no rows
    EXPECT_FALSE(LoadNEXRADLevel3RadialFrame(FixturePath("no-such-file"), frame));
    // A download writing "sn.last" holds it: it is not read until the writer lets go.
    const std::string busy = FixturePath("KLSX_SDUS53_N0RLSX_202105041639");
    nexrad_level3::SetFileBeingWritten(busy);
    EXPECT_FALSE(LoadNEXRADLevel3RadialFrame(busy, frame));
    EXPECT_FALSE(frame.Sweep.sweepDataReady);
    EXPECT_FALSE(frame.LoadSweepsFlag);
    nexrad_level3::SetFileBeingWritten("");
    EXPECT_TRUE(LoadNEXRADLevel3RadialFrame(busy, frame));
}

TEST(Level3Products, TableGroupsAreConsecutive) {
    EXPECT_STREQ(NEXRADLevel3Products[0].code, "p94r0");
    EXPECT_STREQ(NEXRADLevel3Products[57].code, "163k3");
    int groupStarts = 0;
    for (size_t i = 0; i < NEXRADLevel3Products.size(); ++i) {
        if (i == 0 || NEXRADLevel3Products[i].group != NEXRADLevel3Products[i - 1].group) {
            ++groupStarts;
            EXPECT_EQ(NEXRADLevel3Products[i].group, groupStarts - 1);
        }
    }
    EXPECT_EQ(groupStarts, 8);
}

// The classification palette: one opaque colour per class code 10 .. 150, each its own, and no
// colour for the no-data code below them.
TEST(Level3Palettes, ClassificationPaletteHasOneColourPerClass) {
    TMapColorPalette palette;
    ASSERT_TRUE(ParseColorPaletteFile(std::string(VIZ4_SOURCE_DIR) + "/palettes/DefaultHCA.zrpal", palette));
    EXPECT_EQ(palette.name, "DefaultHCA");
    EXPECT_FLOAT_EQ(palette.LowValue, 5);
    EXPECT_FLOAT_EQ(palette.HighValue, 260);
    EXPECT_EQ(palette.colorPalette.colors.front().color >> 24, 0u);
    std::set<uint32_t> classColours;
    for (int code = 10; code <= 150; code += 10) {
        uint32_t colour = 0;
        for (const TColorMapping &m : palette.colorPalette.colors)
            if (m.value <= code)
                colour = m.color;
        EXPECT_EQ(colour >> 24, 255u) << code;
        classColours.insert(colour);
    }
    EXPECT_EQ(classColours.size(), 15u);
}

} // namespace
