// Column products on synthetic columns (bytes worked out by hand from the formulas), the spread
// of a one-degree tilt off the lowest tilt's azimuths, saturation, and the tilts a volume gives.
#include "level2_test_support.h"

#include "core/settings.h"
#include "radar/nexrad_column_products.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_derived_products.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_storm_motion.h"

using namespace level2_test;
using namespace nexrad_column;

namespace {

// Three half-degree tilts at 0.5, 1.5 and 2.5 degrees, every gate at `byte`, each tilt's beam at
// one height everywhere.
std::vector<TColumnTilt> Columns(uint8_t byte, std::array<float, 3> heights) {
    std::vector<TColumnTilt> tilts;
    for (int m = 0; m < 3; ++m) {
        TColumnTilt t;
        t.elevation = 0.5f + m;
        t.superres = true;
        t.radials.assign(720, std::vector<uint8_t>(Gates, byte));
        t.heights.assign(Gates, heights[size_t(m)]);
        tilts.push_back(std::move(t));
    }
    return tilts;
}

uint8_t At(const std::vector<uint8_t> &grid, int row, int column) {
    return grid.at(size_t(row) * (grid.size() / Rows) + size_t(column));
}

} // namespace

TEST(ColumnProducts, SyntheticColumns) {
    TColumnParams params;
    params.h0 = 3000;
    params.h20 = 5000;
    const auto tilts = Columns(60 + 31, {2000, 4000, 6000});
    TColumnGrids hail, vil;
    ASSERT_TRUE(ComputeColumnGrids(tilts, true, params, hail));
    ASSERT_TRUE(ComputeColumnGrids(tilts, false, params, vil));
    ASSERT_EQ(hail.MEHS.size(), 659520u);
    ASSERT_EQ(vil.VILD.size(), 496800u);
    // 60 dBZ, full weight above 50: E = 5e-6 x 10^5.04; layers of 2000 m weighted 0, 0.5 and 1:
    // SHI = 0.1 x 3000 E = 164.47, MEHS 1.282 in, POSH 29 ln(SHI / 51.5) + 50 = 83.7 %.
    EXPECT_EQ(At(hail.MEHS, 10, 50), 47);
    EXPECT_EQ(At(hail.POSH, 10, 50), 213);
    EXPECT_TRUE(vil.MEHS.empty());
    // Column 50 (gates 100 and 101, 25.5 km): VIL 6.63 kg/m2, top 6000 m (the highest tilt already
    // above the threshold), VILD 1.105 g/m3, gust sqrt(20.63 VIL - 112.5) m/s.
    EXPECT_EQ(At(vil.VIL, 300, 50), 21);
    EXPECT_EQ(At(vil.ET, 300, 50), 73);
    EXPECT_EQ(At(vil.VILD, 300, 50), 35);
    EXPECT_EQ(At(vil.GUST, 300, 50), 28);
    params.gust1991 = false;
    ASSERT_TRUE(ComputeColumnGrids(tilts, false, params, vil));
    EXPECT_EQ(At(vil.GUST, 300, 50), 25);

    // Saturation: 255.
    const auto strong = Columns(90 + 31, {2000, 4000, 25000});
    ASSERT_TRUE(ComputeColumnGrids(strong, true, params, hail));
    ASSERT_TRUE(ComputeColumnGrids(strong, false, params, vil));
    EXPECT_EQ(At(hail.MEHS, 0, 50), 255);
    EXPECT_EQ(At(hail.POSH, 0, 50), 255);
    EXPECT_EQ(At(vil.VIL, 0, 915), 255);
    EXPECT_EQ(At(vil.ET, 0, 50), 255);

    // Left open: no warning threshold (0 degrees C below 2104 m) gives POSH 0.
    params.h0 = 1500;
    params.h20 = 3500;
    ASSERT_TRUE(ComputeColumnGrids(tilts, true, params, hail));
    EXPECT_EQ(At(hail.POSH, 10, 50), 0);
    EXPECT_GT(At(hail.MEHS, 10, 50), 0);
    // No echo reaching the top threshold: no top, VILD and gust 0.
    params.etThreshold = 70;
    ASSERT_TRUE(ComputeColumnGrids(tilts, false, params, vil));
    EXPECT_EQ(At(vil.ET, 300, 50), 0);
    EXPECT_EQ(At(vil.VILD, 300, 50), 0);
    EXPECT_EQ(At(vil.GUST, 300, 50), 0);
    EXPECT_EQ(At(vil.VIL, 300, 50), 21);
}

TEST(ColumnProducts, TooFewTiltsOrIsothermsUpsideDown) {
    auto tilts = Columns(91, {2000, 4000, 6000});
    TColumnParams params;
    params.h0 = 5000;
    params.h20 = 3000;
    TColumnGrids grids;
    EXPECT_FALSE(ComputeColumnGrids(tilts, true, params, grids));
    tilts.pop_back();
    EXPECT_FALSE(ComputeColumnGrids(tilts, false, params, grids));
    EXPECT_TRUE(grids.VIL.empty());
}

TEST(ColumnProducts, OneDegreeTiltQuarterDegreeOffSpreads) {
    auto tilts = Columns(0, {2000, 4000, 6000});
    tilts[1].superres = false;
    tilts[1].firstAzimuth = 0.25f;
    tilts[1].radials.assign(360, std::vector<uint8_t>(Gates, 0));
    tilts[1].radials[0].assign(Gates, 56 + 31);
    TColumnGrids grids;
    ASSERT_TRUE(ComputeColumnGrids(tilts, false, {}, grids));
    const int full = At(grids.VIL, 1, 915), half = At(grids.VIL, 0, 915);
    EXPECT_GT(full, 100);
    EXPECT_NEAR(half * 2, full, 1);
    EXPECT_EQ(At(grids.VIL, 2, 915), half);
    EXPECT_EQ(At(grids.VIL, 3, 915), 0);
    EXPECT_EQ(At(grids.VIL, 719, 915), 0);
}

TEST(ColumnProducts, TiltListLeavesOutDopplerCutsAndRepeatedLowTilts) {
    struct TRecord {
        uint8_t moment;
        float elevation;
        bool doppler;
        uint8_t sails;
    };
    const TRecord records[] = {
        {NEXRADMomentREF, 0.5f, false, 0}, {NEXRADMomentVEL, 0.5f, true, 0},  {NEXRADMomentREF, 0.5f, true, 0},
        {NEXRADMomentREF, 0.9f, false, 0}, {NEXRADMomentREF, 1.3f, false, 0}, {NEXRADMomentREF, 0.5f, false, 1},
        {NEXRADMomentREF, 1.8f, false, 0}, {NEXRADMomentREF, 0.5f, false, 2}, {NEXRADMomentREF, 2.4f, false, 0},
    };
    std::vector<TNEXRADLevel2ProductInterpretation> products;
    for (const TRecord &r : records) {
        TNEXRADLevel2ProductInterpretation P;
        P.prodIndex = r.moment;
        P.canonicalElev = r.elevation;
        P.nonCSFlag = r.doppler;
        P.SAILSFlag = r.sails;
        products.push_back(P);
    }
    EXPECT_EQ(ColumnTiltRecords(products), (std::vector<size_t>{0, 3, 4, 6, 8}));
}

// The hail grids of a real volume follow the isotherm settings: the user's own heights need no
// sounding, and grids built with other heights or weights are built again on the next request.
// (The KDMX volume holds snow: weights from 5 to 15 dBZ let its echoes count.)
TEST(ColumnProducts, HailGridsFollowTheIsothermSettings) {
    TempFolder tmp;
    const std::string path = tmp.File("volume");
    fs::copy_file(Fixture("nexrad-l2/KDMX20250101_225441_V06"), path);
    uint8_t status = 1;
    TNEXRADLevel2VolumeFactory factory(false, true, path, &status, false);
    ASSERT_TRUE(factory.InternalVolume);
    nexrad_engine::SetLevel2State(1);
    Settings.nexradAlgorithmHailZLower = 5;
    Settings.nexradAlgorithmHailZUpper = 15;
    Settings.nexradAlgorithmHailIsothermCustom = true;
    Settings.nexradAlgorithmHailIsotherm0CCustom = 2500;
    Settings.nexradAlgorithmHailIsothermM20CCustom = 4500;
    NEXRADSoundingStatus = 1; // the sounding failed
    auto sum = [](const std::vector<std::vector<uint8_t>> &rows) {
        long total = 0;
        for (const auto &row : rows)
            for (uint8_t b : row)
                total += b;
        return total;
    };
    std::vector<std::vector<uint8_t>> high, low, same;
    ASSERT_TRUE(ColumnProductRows(factory, 11, high));
    // A lower freezing level: more of each column counts, the hail sizes grow.
    Settings.nexradAlgorithmHailIsotherm0CCustom = 1000;
    Settings.nexradAlgorithmHailIsothermM20CCustom = 3000;
    ASSERT_TRUE(ColumnProductRows(factory, 11, low));
    EXPECT_GT(sum(low), sum(high));
    // Other weights rebuild the grids too; unchanged settings keep them.
    Settings.nexradAlgorithmHailZLower = 10;
    ASSERT_TRUE(ColumnProductRows(factory, 11, same));
    EXPECT_LT(sum(same), sum(low));
    const uint8_t *kept = factory.MEHSData.data();
    ASSERT_TRUE(ColumnProductRows(factory, 11, same));
    EXPECT_EQ(factory.MEHSData.data(), kept);
    Settings.nexradAlgorithmHailZLower = 40;
    Settings.nexradAlgorithmHailZUpper = 50;
    Settings.nexradAlgorithmHailIsothermCustom = false;
    Settings.nexradAlgorithmHailIsotherm0CCustom = 4000;
    Settings.nexradAlgorithmHailIsothermM20CCustom = 6000;
    NEXRADSoundingStatus = 0;
    nexrad_engine::SetLevel2State(0);
}
