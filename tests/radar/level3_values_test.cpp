// The value each product of the Level III product box shows at a gate of a real product file (the
// palette's and the probe's reading of the frame's display byte) against the value an independent
// decoder gives that gate: MetPy's Level3File (src/metpy/io/nexrad.py at commit 7757e8798b14: its
// packet readers and data mappers, run with Debian's python3-numpy) for every product but 138, whose
// level x 0.01 in is Py-ART's rule (pyart/io/nexrad_level3.py; MetPy counts from level 2 instead).
// Unit changes from MetPy's figures: hundredths of an inch to inches (170, 172, 174, 175), the
// correlation coefficient to per cent (161), hydrometeor class index to the class's decade (165, 177).
// Every product code the box offers has a file here (fixtures README for provenance).
#include "level3_test_support.h"

#include "radar/nexrad_level3_load.h"
#include "radar/nexrad_level3_radial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

namespace {

struct GateCase {
    const char *file;
    int code;
    int row, bin; // radial (or raster row) and bin of the product as stored
    int level;    // the data level stored there
    double value; // the independent decoder's value
};

const GateCase Gates[] = {
    {"KLSX_SDUS23_N2QLSX_202112110250", 94, 187, 3, 3, -31.5},
    {"KLSX_SDUS23_N2QLSX_202112110250", 94, 1, 25, 50, -8},
    {"KLSX_SDUS23_N2QLSX_202112110250", 94, 17, 181, 94, 14},
    {"KLSX_SDUS23_N2QLSX_202112110250", 94, 113, 87, 138, 36},
    {"KLSX_SDUS23_N2QLSX_202112110250", 94, 321, 31, 185, 59.5},
    {"KLSX_SDUS53_DHRLSX_202112110215", 32, 301, 3, 15, -25.5},
    {"KLSX_SDUS53_DHRLSX_202112110215", 32, 1, 11, 60, -3},
    {"KLSX_SDUS53_DHRLSX_202112110215", 32, 4, 181, 102, 18},
    {"KLSX_SDUS53_DHRLSX_202112110215", 32, 15, 128, 144, 39},
    {"KLSX_SDUS53_DHRLSX_202112110215", 32, 80, 34, 191, 62.5},
    {"KLSX_SDUS73_EETLSX_202112110215", 135, 311, 7, 2, 0},
    {"KLSX_SDUS73_EETLSX_202112110215", 135, 24, 206, 40, 38},
    {"KLSX_SDUS73_EETLSX_202112110215", 135, 73, 18, 152, 22},
    {"KLSX_SDUS73_EETLSX_202112110215", 135, 102, 20, 154, 24},
    {"KLSX_SDUS73_EETLSX_202112110215", 135, 158, 282, 61, 59},
    {"KLSX_SDUS53_NCRLSX_202112110215", 37, 3, 256, 1, 5},
    {"KLSX_SDUS53_NCRLSX_202112110215", 37, 6, 268, 4, 20},
    {"KLSX_SDUS53_NCRLSX_202112110215", 37, 13, 303, 7, 35},
    {"KLSX_SDUS53_NCRLSX_202112110215", 37, 41, 309, 10, 50},
    {"KLSX_SDUS53_NCRLSX_202112110215", 37, 204, 273, 12, 60},
    {"KLSX_SDUS63_NCZLSX_202112110130", 38, 62, 164, 1, 5},
    {"KLSX_SDUS63_NCZLSX_202112110130", 38, 38, 95, 4, 20},
    {"KLSX_SDUS63_NCZLSX_202112110130", 38, 59, 133, 7, 35},
    {"KLSX_SDUS63_NCZLSX_202112110130", 38, 75, 126, 10, 50},
    {"KLSX_SDUS63_NCZLSX_202112110130", 38, 122, 108, 13, 65},
    {"KLSX_SDUS73_NETLSX_202112110152", 41, 44, 52, 1, 0},
    {"KLSX_SDUS73_NETLSX_202112110152", 41, 17, 84, 3, 10},
    {"KLSX_SDUS73_NETLSX_202112110152", 41, 2, 70, 5, 20},
    {"KLSX_SDUS73_NETLSX_202112110152", 41, 9, 78, 7, 30},
    {"KLSX_SDUS73_NETLSX_202112110152", 41, 80, 15, 9, 40},
    {"KLSX_SDUS23_N1ULSX_202112110200", 99, 69, 915, 2, -63.5},
    {"KLSX_SDUS23_N1ULSX_202112110200", 99, 6, 877, 64, -32.5},
    {"KLSX_SDUS23_N1ULSX_202112110200", 99, 0, 27, 122, -3.5},
    {"KLSX_SDUS23_N1ULSX_202112110200", 99, 188, 334, 180, 25.5},
    {"KLSX_SDUS23_N1ULSX_202112110200", 99, 184, 649, 247, 59},
    {"KLSX_SDUS23_N2SLSX_202112110109", 56, 148, 3, 1, -64},
    {"KLSX_SDUS23_N2SLSX_202112110109", 56, 0, 78, 4, -26},
    {"KLSX_SDUS23_N2SLSX_202112110109", 56, 0, 19, 8, 0},
    {"KLSX_SDUS23_N2SLSX_202112110109", 56, 0, 9, 11, 26},
    {"KLSX_SDUS23_N2SLSX_202112110109", 56, 1, 12, 14, 64},
    {"KLSX_SDUS63_NSWLSX_202112110135", 30, 0, 2, 1, 0},
    {"KLSX_SDUS63_NSWLSX_202112110135", 30, 0, 7, 2, 4},
    {"KLSX_SDUS63_NSWLSX_202112110135", 30, 0, 35, 3, 8},
    {"KLSX_SDUS63_NSWLSX_202112110135", 30, 0, 10, 4, 12},
    {"KLSX_SDUS63_NSWLSX_202112110135", 30, 12, 17, 5, 16},
    {"KLSX_SDUS53_DSPLSX_202112110109", 138, 0, 15, 2, 0.02},
    {"KLSX_SDUS53_DSPLSX_202112110109", 138, 3, 72, 32, 0.32},
    {"KLSX_SDUS53_DSPLSX_202112110109", 138, 230, 94, 62, 0.62},
    {"KLSX_SDUS53_DSPLSX_202112110109", 138, 236, 69, 92, 0.92},
    {"KLSX_SDUS53_DSPLSX_202112110109", 138, 114, 5, 160, 1.6},
    {"KLSX_SDUS83_DTALSX_202112110209", 172, 56, 8, 1, 0.01},
    {"KLSX_SDUS83_DTALSX_202112110209", 172, 0, 34, 53, 0.53},
    {"KLSX_SDUS83_DTALSX_202112110209", 172, 0, 498, 105, 1.05},
    {"KLSX_SDUS83_DTALSX_202112110209", 172, 7, 534, 157, 1.57},
    {"KLSX_SDUS83_DTALSX_202112110209", 172, 308, 418, 224, 2.24},
    {"KLSX_SDUS53_NTPLSX_202112110114", 80, 0, 1, 1, 0},
    {"KLSX_SDUS53_NTPLSX_202112110114", 80, 0, 60, 2, 0.3},
    {"KLSX_SDUS53_NTPLSX_202112110114", 80, 86, 8, 3, 0.5},
    {"KLSX_SDUS53_NTPLSX_202112110114", 80, 246, 42, 4, 1},
    {"KLSX_SDUS53_NTPLSX_202112110114", 80, 114, 5, 5, 1.5},
    {"KLSX_SDUS53_DVLLSX_202112110152", 134, 86, 129, 2, 0},
    {"KLSX_SDUS53_DVLLSX_202112110152", 134, 0, 79, 63, 0.584512},
    {"KLSX_SDUS53_DVLLSX_202112110152", 134, 0, 113, 124, 2.80711},
    {"KLSX_SDUS53_DVLLSX_202112110152", 134, 2, 104, 185, 13.4811},
    {"KLSX_SDUS53_DVLLSX_202112110152", 134, 166, 296, 254, 79.5357},
    {"KLSX_SDUS53_NVLLSX_202112110130", 57, 1, 70, 1, 1},
    {"KLSX_SDUS53_NVLLSX_202112110130", 57, 17, 70, 3, 10},
    {"KLSX_SDUS53_NVLLSX_202112110130", 57, 17, 69, 5, 20},
    {"KLSX_SDUS53_NVLLSX_202112110130", 57, 26, 60, 7, 30},
    {"KLSX_SDUS53_NVLLSX_202112110130", 57, 81, 7, 9, 40},
    {"KLSX_SDUS83_DAALSX_202112110135", 170, 0, 777, 1, 0.001},
    {"KLSX_SDUS83_DAALSX_202112110135", 170, 0, 167, 60, 0.404476},
    {"KLSX_SDUS83_DAALSX_202112110135", 170, 0, 438, 119, 0.807953},
    {"KLSX_SDUS83_DAALSX_202112110135", 170, 292, 167, 178, 1.21143},
    {"KLSX_SDUS83_DAALSX_202112110135", 170, 344, 415, 255, 1.738},
    {"KLSX_SDUS83_OHALSX_202112110109", 169, 0, 7, 1, 0},
    {"KLSX_SDUS83_OHALSX_202112110109", 169, 0, 61, 2, 0.25},
    {"KLSX_SDUS83_OHALSX_202112110109", 169, 222, 96, 3, 0.5},
    {"KLSX_SDUS83_OHALSX_202112110109", 169, 233, 51, 4, 0.75},
    {"KLSX_SDUS83_OHALSX_202112110109", 169, 236, 71, 5, 1},
    {"KLSX_SDUS83_OHALSX_202112110109", 169, 318, 49, 6, 1.5},
    {"KLSX_SDUS33_N1PLSX_202112110103", 78, 0, 3, 1, 0},
    {"KLSX_SDUS33_N1PLSX_202112110103", 78, 114, 5, 2, 0.25},
    {"KLSX_SDUS33_N1PLSX_202112110103", 78, 229, 87, 3, 0.5},
    {"KLSX_SDUS33_N1PLSX_202112110103", 78, 236, 69, 4, 0.75},
    {"KLSX_SDUS33_N1PLSX_202112110103", 78, 321, 49, 5, 1},
    {"KLSX_SDUS63_N3PLSX_202112110209", 79, 0, 1, 1, 0},
    {"KLSX_SDUS63_N3PLSX_202112110209", 79, 0, 4, 2, 0.25},
    {"KLSX_SDUS63_N3PLSX_202112110209", 79, 0, 55, 3, 0.5},
    {"KLSX_SDUS63_N3PLSX_202112110209", 79, 320, 49, 4, 0.75},
    {"KLSX_SDUS63_N3PLSX_202112110209", 79, 331, 50, 5, 1},
    {"KLSX_SDUS83_DODLSX_202112110244", 174, 176, 24, 17, -0.724559},
    {"KLSX_SDUS83_DODLSX_202112110244", 174, 3, 32, 86, -0.274157},
    {"KLSX_SDUS83_DODLSX_202112110244", 174, 3, 440, 134, 0.0391654},
    {"KLSX_SDUS83_DODLSX_202112110244", 174, 25, 224, 181, 0.345961},
    {"KLSX_SDUS83_DODLSX_202112110244", 174, 32, 368, 255, 0.829},
    {"KLSX_SDUS83_DSDLSX_202112110135", 175, 114, 40, 1, -2.812},
    {"KLSX_SDUS83_DSDLSX_202112110135", 175, 14, 616, 110, -0.398551},
    {"KLSX_SDUS83_DSDLSX_202112110135", 175, 0, 416, 131, 0.0664252},
    {"KLSX_SDUS83_DSDLSX_202112110135", 175, 236, 144, 152, 0.531402},
    {"KLSX_SDUS83_DSDLSX_202112110135", 175, 311, 408, 176, 1.0628},
    {"KLSX_SDUS83_N0HLSX_202112110212", 165, 0, 8, 10, 1},
    {"KLSX_SDUS83_N0HLSX_202112110212", 165, 0, 603, 40, 4},
    {"KLSX_SDUS83_N0HLSX_202112110212", 165, 0, 146, 70, 7},
    {"KLSX_SDUS83_N0HLSX_202112110212", 165, 0, 136, 100, 10},
    {"KLSX_SDUS83_N0HLSX_202112110212", 165, 0, 17, 140, 14},
    {"KLSX_SDUS83_HHCLSX_202112110140", 177, 12, 890, 10, 1},
    {"KLSX_SDUS83_HHCLSX_202112110140", 177, 0, 576, 40, 4},
    {"KLSX_SDUS83_HHCLSX_202112110140", 177, 0, 8, 60, 6},
    {"KLSX_SDUS83_HHCLSX_202112110140", 177, 6, 849, 80, 8},
    {"KLSX_SDUS83_HHCLSX_202112110140", 177, 0, 101, 100, 10},
    {"KLSX_SDUS83_N0XLSX_202112110212", 159, 68, 155, 2, -7.875},
    {"KLSX_SDUS83_N0XLSX_202112110212", 159, 0, 49, 65, -3.9375},
    {"KLSX_SDUS83_N0XLSX_202112110212", 159, 0, 16, 128, 0},
    {"KLSX_SDUS83_N0XLSX_202112110212", 159, 19, 745, 191, 3.9375},
    {"KLSX_SDUS83_N0XLSX_202112110212", 159, 26, 622, 255, 7.9375},
    {"KLSX_SDUS83_N0CLSX_202112110106", 161, 2, 84, 2, 20.8333},
    {"KLSX_SDUS83_N0CLSX_202112110106", 161, 2, 52, 65, 41.8333},
    {"KLSX_SDUS83_N0CLSX_202112110106", 161, 0, 50, 129, 63.1667},
    {"KLSX_SDUS83_N0CLSX_202112110106", 161, 3, 81, 192, 84.1667},
    {"KLSX_SDUS83_N0CLSX_202112110106", 161, 0, 984, 255, 105.167},
    {"KLSX_SDUS83_N0KLSX_202112110229", 163, 36, 678, 2, -2.05},
    {"KLSX_SDUS83_N0KLSX_202112110229", 163, 21, 946, 34, -0.45},
    {"KLSX_SDUS83_N0KLSX_202112110229", 163, 35, 664, 66, 1.15},
    {"KLSX_SDUS83_N0KLSX_202112110229", 163, 46, 420, 98, 2.75},
    {"KLSX_SDUS83_N0KLSX_202112110229", 163, 198, 637, 132, 4.45},
};

// How close the shown value must be: products drawn from their own levels are exact; products whose
// levels are converted into display bytes of a fixed range come within half a display step of it.
double Tolerance(int code) {
    switch (code) {
    case 30:
        return 20.0 / 506;
    case 37:
    case 38:
    case 41:
    case 57:
        return 70.0 / 506;
    case 56:
        return 128.0 / 506;
    case 78:
    case 79:
    case 80:
    case 169:
        return 0.03;
    case 134:
        return 80.0 / 510;
    case 138:
    case 170:
    case 172:
    case 175:
        return 10.0 / 510;
    case 174:
        return 1.8 / 510;
    default:
        return 1e-3;
    }
}

TEST(Level3ProductValues, EveryProductOfTheBoxShowsTheIndependentDecodersValue) {
    std::set<int> codes;
    for (const GateCase &g : Gates) {
        SCOPED_TRACE(std::string(g.file) + " row " + std::to_string(g.row) + " bin " + std::to_string(g.bin));
        TNEXRADLevel3Message message;
        ASSERT_TRUE(LoadNEXRADLevel3File((level3_test::FixtureDir() / g.file).string(), message));
        ASSERT_EQ(message.message_header.code, g.code);
        ASSERT_LT(size_t(g.row), message.sweep_data.size());
        ASSERT_LT(size_t(g.bin), message.sweep_data[size_t(g.row)].size());
        ASSERT_EQ(message.sweep_data[size_t(g.row)][size_t(g.bin)], g.level);
        auto frame = std::make_unique<TNEXRADLevel3Radial>();
        ASSERT_TRUE(LoadNEXRADLevel3RadialMessage(message, *frame));
        const TNEXRADRadarSweep &s = frame->Sweep;
        // radial sweeps carry the last radial ahead of the first
        const size_t row = message.raster ? size_t(g.row) : size_t(g.row) + 1;
        const uint8_t byte = s.sweepData[row * s.sweepRange + size_t(g.bin)];
        const double shown = nexrad_level3::DisplayValue(NEXRADLevel3Scale, byte);
        if (g.code == 165 || g.code == 177) // classes: the decade of the class drawn
            EXPECT_EQ(std::lround(shown / 10), std::lround(g.value)) << "byte " << int(byte);
        else
            EXPECT_NEAR(shown, g.value, Tolerance(g.code)) << "level " << g.level << " byte " << int(byte);
        codes.insert(g.code);
    }
    // every product code of the product box has a real file in the table
    std::set<int> box;
    for (const TNEXRADLevel3ProductInfo &p : NEXRADLevel3Products)
        box.insert(std::stoi(std::string(p.code).substr(p.code[0] == 'p' ? 1 : 0, 3)));
    for (int code : box)
        EXPECT_TRUE(codes.count(code)) << "no file of product " << code;
}

// The echo tops of product 135: data level & 0x7F less the offset, over the scale (the top bit only
// flags a top reached at the highest tilt), in thousands of feet; a topped 22 kft gate reads 22.
TEST(Level3ProductValues, EnhancedEchoTopsReadTheLevelWithoutItsToppedFlag) {
    TNEXRADLevel3Message message;
    ASSERT_TRUE(
        LoadNEXRADLevel3File((level3_test::FixtureDir() / "KLSX_SDUS73_EETLSX_202112110215").string(), message));
    auto frame = std::make_unique<TNEXRADLevel3Radial>();
    ASSERT_TRUE(LoadNEXRADLevel3RadialMessage(message, *frame));
    const TNEXRADRadarSweep &s = frame->Sweep;
    int drawn = 0, levels = 0, wrong = 0;
    double highest = 0;
    for (size_t r = 0; r < message.sweep_data.size(); ++r)
        for (size_t b = 0; b < message.sweep_data[r].size(); ++b) {
            const int d = message.sweep_data[r][b];
            if (d < 2)
                continue;
            ++levels;
            const double shown =
                nexrad_level3::DisplayValue(NEXRADLevel3Scale, s.sweepData[(r + 1) * s.sweepRange + b]);
            drawn += std::isfinite(shown) ? 1 : 0;
            wrong += std::fabs(shown - ((d & 0x7F) - 2)) < 1e-3 ? 0 : 1;
            highest = std::max(highest, shown);
        }
    EXPECT_EQ(drawn, levels) << "every gate with a top is drawn";
    EXPECT_EQ(wrong, 0) << "gates whose top reads another height, of " << levels;
    EXPECT_NEAR(highest, 59, 1e-3);
}

} // namespace
