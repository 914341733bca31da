// Drawable sweeps of the base moments, built from a real volume.
#include "level2_test_support.h"

#include "core/settings.h"

#include <cstring>

using namespace level2_test;

namespace {

// A static factory over a cached copy of the KDMX 2025 volume (VCP 31: split cuts at 0.5, 1.5 and
// 2.5 degrees, 16-bit ZDR and PHI).
class Level2Sweeps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp_ = new TempFolder;
        const std::string path = tmp_->File("KDMX20250101_225441_V06");
        fs::copy_file(Fixture("nexrad-l2/KDMX20250101_225441_V06"), path);
        factory_ = new TNEXRADLevel2VolumeFactory(false, true, path, &status_, false);
    }
    static void TearDownTestSuite() {
        delete factory_;
        delete tmp_;
    }
    void SetUp() override {
        status_ = 1;
        Settings.nexradLevel2ShowSplitCuts = false;
        Settings.nexradSite = "KDMX";
    }

    TNEXRADLevel2VolumeFactory &F() { return *factory_; }
    const TNEXRADLevel2Volume &V() { return *factory_->InternalVolume; }
    float LowestTilt() { return V().scannedProducts.front().canonicalElev; }
    void Select(int product, float tilt, bool rayfront = false) {
        bool partial = false;
        F().ApplyDataSelectionToSweeps(product, tilt, &partial, &rayfront, nullptr);
    }
    // The display bytes of a radial, cut or zero-filled to the row length.
    std::vector<uint8_t> Row(int radial, int datatype, bool zdr16, size_t length) {
        std::vector<uint8_t> data;
        V().messageGroups[radial].ReadData(V().Stream(), datatype, zdr16, data);
        data.resize(length, 0);
        return data;
    }

    static inline TempFolder *tmp_ = nullptr;
    static inline uint8_t status_ = 1;
    static inline TNEXRADLevel2VolumeFactory *factory_ = nullptr;
};

} // namespace

TEST_F(Level2Sweeps, FullSuperResolutionSweepWrapsAcrossNorth) {
    ASSERT_TRUE(F().InternalVolume);
    ASSERT_TRUE(F().volumeFinished);
    Select(0, LowestTilt());
    ASSERT_EQ(F().SweepCount.load(), 1); // the Doppler cut's REF is a split cut, hidden
    EXPECT_TRUE(F().LoadSweepsFlag);
    const auto &s = F().Sweeps[0];
    EXPECT_TRUE(s.sweepDataReady);
    EXPECT_TRUE(s.sweepTimeLockFlag);
    EXPECT_FALSE(s.sweepDataLockFlag);
    EXPECT_EQ(s.sweepDataType, NEXRADSweepFormatR8);
    EXPECT_EQ(s.sweepRange, 1832);
    EXPECT_EQ(s.sweepAzimuth, 722);
    ASSERT_EQ(s.sweepData.size(), 722u * 1832u);
    EXPECT_EQ(s.sweepDataSize, static_cast<int>(s.sweepData.size()));
    EXPECT_FLOAT_EQ(s.rangeScale, 1.0f);
    EXPECT_EQ(NEXRADLevel2FirstGateRange.load(), 2125);
    EXPECT_FLOAT_EQ(s.sweepProgressPRE, 1.0f);
    EXPECT_DOUBLE_EQ(s.sweepAzmCorrelationRangePRE.X, V().messageGroups[0].dataHeader31.azm);
    EXPECT_DOUBLE_EQ(s.sweepAzmCorrelationRangePRE.Y, V().messageGroups[719].dataHeader31.azm);
    EXPECT_DOUBLE_EQ(s.startTime, TNEXRADLevel2Record::GetRayDateTimeFromHeader(V().messageGroups[0].dataHeader31));

    // Row 0 repeats radial 720, row 721 radial 1; rows 1..720 are the radials in order.
    auto row = [&](int r) {
        return std::vector<uint8_t>(s.sweepData.begin() + r * 1832, s.sweepData.begin() + (r + 1) * 1832);
    };
    EXPECT_EQ(row(0), Row(719, 5, false, 1832));
    EXPECT_EQ(row(721), Row(0, 5, false, 1832));
    for (int r : {1, 2, 360, 720})
        EXPECT_EQ(row(r), Row(r - 1, 5, false, 1832)) << r;

    // Showing split cuts adds the Doppler cut's REF (1192 gates).
    Settings.nexradLevel2ShowSplitCuts = true;
    Select(0, LowestTilt());
    ASSERT_EQ(F().SweepCount.load(), 2);
    EXPECT_EQ(F().Sweeps[1].sweepRange, 1192);
    EXPECT_EQ(F().Sweeps[1].sweepAzimuth, 722);
}

TEST_F(Level2Sweeps, DataFormatsPerMoment) {
    struct Case {
        int product;
        uint32_t format;
        int gates;
        int datatype;
    };
    // PHI and 16-bit ZDR build two bytes per gate; the others one.
    const Case cases[] = {{1, NEXRADSweepFormatR8, 1192, 6},
                          {2, NEXRADSweepFormatR8, 1192, 7},
                          {3, NEXRADSweepFormatR16, 1192, 8},
                          {4, NEXRADSweepFormatR16, 1192, 9},
                          {5, NEXRADSweepFormatR8, 1192, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.product);
        Select(c.product, LowestTilt());
        ASSERT_EQ(F().SweepCount.load(), 1); // VEL and SW from the Doppler cut, the rest from the other
        const auto &s = F().Sweeps[0];
        EXPECT_EQ(s.sweepDataType, c.format);
        EXPECT_EQ(s.sweepRange, c.gates);
        const size_t rowBytes = (c.format == NEXRADSweepFormatR16 ? 2 : 1) * c.gates;
        ASSERT_EQ(s.sweepData.size(), 722 * rowBytes);
        const int first = V().scannedProducts[F().viableProducts[0]].rayRange.X;
        EXPECT_EQ(std::vector<uint8_t>(s.sweepData.begin() + rowBytes, s.sweepData.begin() + 2 * rowBytes),
                  Row(first, c.datatype, c.product == 3, rowBytes));
    }
    // A 1-degree tilt has 360 radials and 362 rows.
    Select(0, V().scannedProducts.back().canonicalElev);
    ASSERT_EQ(F().SweepCount.load(), 1);
    EXPECT_EQ(F().Sweeps[0].sweepAzimuth, 362);
}

TEST_F(Level2Sweeps, RepeatedSelectionRebuildsNothing) {
    Select(0, LowestTilt());
    auto &s = F().Sweeps[0];
    ASSERT_TRUE(s.sweepDataReady);
    // The renderer takes the rows and clears its flags.
    s.sweepDataReady = false;
    s.sweepTimeLockFlag = false;
    s.sweepData.clear();
    Select(0, LowestTilt());
    EXPECT_FALSE(s.sweepDataReady);
    EXPECT_FALSE(s.sweepTimeLockFlag);
    EXPECT_TRUE(s.sweepData.empty());
    // An invalidated checksum builds it again.
    s.productChecksum.clear();
    Select(0, LowestTilt());
    EXPECT_TRUE(s.sweepDataReady);
}

TEST_F(Level2Sweeps, TiltMatchingAndSelectionsWithoutSweeps) {
    const float low = LowestTilt();
    Select(0, low + 0.04f);
    EXPECT_EQ(F().SweepCount.load(), 1);
    Select(0, low + 0.08f);
    EXPECT_EQ(F().SweepCount.load(), 0);
    EXPECT_TRUE(F().FreeSweepsFlag);
    EXPECT_TRUE(F().Sweeps[0].freeRequest);

    // A busy layer builds nothing and keeps the last selection.
    status_ = 4;
    F().lastProdIdx = -1;
    Select(0, low);
    EXPECT_EQ(F().lastProdIdx, -1);
    status_ = 1;

    // Velocity-derived products without their computation, and column products at a TDWR site,
    // make no sweeps.
    Select(6, low);
    EXPECT_TRUE(F().Sweeps[0].freeRequest);
    EXPECT_FALSE(F().Sweeps[0].sweepDataReady);
    Settings.nexradSite = "TSTL";
    Select(11, low);
    EXPECT_EQ(F().SweepCount.load(), 0);
}
