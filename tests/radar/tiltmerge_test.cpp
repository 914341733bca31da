// The live multi-tilt composite: gate weights by beam height, the CAPPI top, the blend of one radial
// into its row, the composite's rules on volumes made of one real radial repeated, the reflectivity
// rule that admits a volume, and the real KLOT run merged chunk by chunk against the joined volume.
#include "level2_load_test_support.h"
#include "level2_test_support.h"

#include "core/globals_time.h"
#include "radar/nexrad_tiltmerge.h"
#include "support/fake_clock.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace level2_test;

namespace {

// ---------------------------------------------------------------------------------------------
// Synthetic volumes: the real message-31 radial with its header fields and gates rewritten

struct TRadial {
    uint16_t azmNum = 1;
    float azm = 0;
    uint8_t res = 1; // 1 half-degree, 2 one-degree
    uint8_t elevNum = 1;
    float elev = 0.5f;
    bool velocity = false;
    bool reflectivity = true;
    uint8_t value = 40 + 31; // display byte of every REF gate
    const char *site = "KDMX";
    uint32_t timeMs = 0;
};

void PutU16(std::vector<uint8_t> &m, size_t at, uint16_t v) {
    m[at] = uint8_t(v >> 8);
    m[at + 1] = uint8_t(v);
}
void PutF32(std::vector<uint8_t> &m, size_t at, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i)
        m[at + size_t(i)] = uint8_t(u >> (24 - 8 * i));
}

const std::vector<uint8_t> &BaseRadial() {
    static const std::vector<uint8_t> m = ReadFile(Fixture("nexrad-l2-records/msg31_digital_radar_data_full.bin"));
    return m;
}

std::vector<uint8_t> MakeRadial(const TRadial &r) {
    std::vector<uint8_t> m = BaseRadial();
    TNEXRADLevel2Record probe;
    EXPECT_TRUE(probe.Create(m, 0, 0));
    const size_t body = NEXRADLevel2MessageBodyOffset;
    std::memcpy(&m[body], r.site, 4);
    for (int i = 0; i < 4; ++i)
        m[body + 4 + size_t(i)] = uint8_t(r.timeMs >> (24 - 8 * i));
    PutU16(m, body + 10, r.azmNum);
    PutF32(m, body + 12, r.azm);
    m[body + 20] = r.res;
    m[body + 22] = r.elevNum;
    PutF32(m, body + 24, r.elev);
    // A moment is dropped by renaming its block.
    auto rename = [&](int moment) {
        const size_t name = body + probe.MomentHeader(moment).offset - 28 + 1;
        m[name] = 'X';
        m[name + 1] = 'X';
    };
    if (!r.velocity)
        rename(NEXRADMomentVEL);
    const TNEXRADLevel2DataGroupHeader &ref = probe.highResREFDataHeader;
    // display byte b is (code - offset) / scale + 31
    const auto code = uint8_t(std::lround((r.value - 31) * ref.scale + ref.addoffset));
    std::memset(&m[body + ref.offset], code, ref.gate_count);
    if (!r.reflectivity)
        rename(NEXRADMomentREF);
    return m;
}

// A whole sweep of radials from the azimuth of its first one.
std::vector<TRadial> Sweep(TRadial r, float firstAzm, int count) {
    std::vector<TRadial> out;
    const float step = r.res == 1 ? 0.5f : 1.0f;
    for (int k = 0; k < count; ++k) {
        r.azmNum = uint16_t(k + 1);
        r.azm = std::fmod(firstAzm + step * float(k), 360.0f);
        r.timeMs += 10;
        out.push_back(r);
    }
    return out;
}

// A factory holding a volume of these radials in order.
std::unique_ptr<TNEXRADLevel2VolumeFactory> Factory(const std::vector<TRadial> &radials) {
    std::vector<uint8_t> flat(4, 0);
    for (const TRadial &r : radials) {
        const std::vector<uint8_t> m = MakeRadial(r);
        flat.insert(flat.end(), m.begin(), m.end());
    }
    static uint8_t status = 1;
    auto f = std::make_unique<TNEXRADLevel2VolumeFactory>(true, false, "", &status, true);
    f->InternalVolume = std::make_unique<TNEXRADLevel2Volume>(TNEXRADLevel2Decompressed::FromFlat(flat), "");
    return f;
}

uint8_t GridAt(int row, int gate) {
    std::lock_guard lock(TiltmergeLock);
    return TiltmergeGrid.empty() ? 0 : TiltmergeGrid[size_t(row) * TiltmergeGateCount + size_t(gate)];
}

// A gate blended with weight w, rounded half to even.
uint8_t Blend(int old, int value, float w) {
    return uint8_t(std::nearbyint(old + (value - old) * double(w)));
}

// The composite as at program start, for the site.
void ResetComposite(const std::string &site) {
    FreeTiltmergeData();
    {
        std::lock_guard lock(TiltmergeLock);
        TiltmergeSweepStart = {};
    }
    TiltmergeMaxEchoHeight = 0;
    UpdateTiltmergeCAPPITop();
    TiltmergeMergedCount = 0;
    ResetTiltmergeForSite(site);
    std::vector<float> w;
    float a1, a2;
    TakeTiltmergeUpdateRegion(w, a1, a2);
}

class Tiltmerge : public ::testing::Test {
protected:
    void SetUp() override {
        Settings.nexradLevel2TiltmergeCAPPIBase = 0;
        Settings.nexradLevel2TiltmergeCAPPITop = 1000;
        Settings.nexradLevel2TiltmergeSelectiveMaximum = true;
        Settings.nexradLevel2TiltmergeUpdateEffect = true;
        NEXRADLevel2FirstGateRange = 2125;
        ResetComposite("KDMX");
    }
    void TearDown() override { ResetComposite(""); }
};

} // namespace

TEST_F(Tiltmerge, GateWeightsFollowTheBeamHeightBetweenBaseAndTop) {
    const struct {
        double height, weight;
    } cases[] = {
        {500, 0.5}, {250, 0.75}, {1000, 0}, {4000, 0}, {0, 1}, {-20, 1}, {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(TiltmergeCoefficient(c.height, 0, 1000), c.weight) << c.height;

    const PTiltmergeTiltFunction f = GetTiltmergeTiltFunction(1.5f);
    ASSERT_EQ(f->coefficients.size(), 1832u);
    ASSERT_EQ(f->heights.size(), 1832u);
    for (size_t i : {0u, 400u, 1831u}) {
        EXPECT_FLOAT_EQ(f->heights[i], ComputeBeamHeight(1.5f, 2.125f + float(i) / 4) * 1000) << i;
        EXPECT_FLOAT_EQ(f->coefficients[i], TiltmergeCoefficient(f->heights[i], 0, 1000)) << i;
    }
    // Tilts within 0.05 degree share the record; the cache keeps one record per tilt.
    EXPECT_EQ(GetTiltmergeTiltFunction(1.54f), f);
    EXPECT_NE(GetTiltmergeTiltFunction(1.6f), f);
    EXPECT_EQ(TiltmergeTiltFunctionCount(), 2u);
}

TEST_F(Tiltmerge, TheCAPPITopRisesWithTheEchoHeightAndEmptiesTheCacheButNoRecordInUse) {
    const struct {
        float echo;
        int32_t top;
    } cases[] = {{16500, 3250}, {12000, 1000}, {25000, 5500},
                 {13000, 1000}, {20000, 5500}, {std::numeric_limits<float>::quiet_NaN(), 1000}};
    for (const auto &c : cases)
        EXPECT_EQ(TiltmergeCAPPITopFor(c.echo), c.top) << c.echo;

    const PTiltmergeTiltFunction held = GetTiltmergeTiltFunction(0.5f);
    const std::vector<float> before = held->coefficients;
    TiltmergeMaxEchoHeight = 16500;
    UpdateTiltmergeCAPPITop();
    EXPECT_EQ(Settings.nexradLevel2TiltmergeCAPPITop.load(), 3250);
    EXPECT_EQ(TiltmergeTiltFunctionCount(), 0u);
    // A record handed out before stays whole; the next one follows the new top.
    EXPECT_EQ(held->coefficients, before);
    const PTiltmergeTiltFunction next = GetTiltmergeTiltFunction(0.5f);
    EXPECT_NE(next, held);
    EXPECT_GT(next->coefficients[400], held->coefficients[400]); // a beam 1.6 km up
}

TEST_F(Tiltmerge, OneRadialBlendsIntoItsRow) {
    {
        std::lock_guard lock(TiltmergeLock);
        TiltmergeGrid.assign(TiltmergeGridSize, 0);
    }
    TNEXRADLevel2VolumeFactoryCompositeRayCompostFunction fn;
    fn.coefficients.assign(1832, 0.5f);
    fn.heights.assign(1832, 0);
    for (size_t i = 0; i < 1832; ++i)
        fn.heights[i] = float(i);
    auto row = [](uint8_t v) { return std::vector<uint8_t>(1832, v); };
    auto merge = [&](int r, const std::vector<uint8_t> &gates, bool velocity, float s) {
        std::lock_guard lock(TiltmergeLock);
        MergeGatesIntoTiltmergeRow(r, gates, velocity, fn, s);
    };
    const uint8_t dbz40 = 71, dbz60 = 91, dbz20 = 51;
    Settings.nexradLevel2TiltmergeSelectiveMaximum = false;
    merge(3, row(dbz40), false, 1); // over zeros: 35.5 rounds to the even 36
    EXPECT_EQ(GridAt(3, 0), 36);
    merge(4, row(dbz40), false, 1);
    merge(4, row(dbz40), false, 1);
    merge(4, row(dbz40), false, 1); // 36, 54, 62.5 -> 62
    EXPECT_EQ(GridAt(4, 7), 62);

    // The selective maximum: a stronger value replaces the old one whatever the weights, a weaker
    // one blends.
    Settings.nexradLevel2TiltmergeSelectiveMaximum = true;
    {
        std::lock_guard lock(TiltmergeLock);
        std::fill_n(TiltmergeGrid.begin() + 10 * 1832, 1832, dbz40);
    }
    merge(10, row(dbz60), false, 0.1f);
    EXPECT_EQ(GridAt(10, 100), dbz60);
    {
        std::lock_guard lock(TiltmergeLock);
        std::fill_n(TiltmergeGrid.begin() + 10 * 1832, 1832, dbz40);
    }
    merge(10, row(dbz20), false, 1);
    EXPECT_EQ(GridAt(10, 100), 61);
    Settings.nexradLevel2TiltmergeSelectiveMaximum = false;
    merge(10, row(dbz60), false, 0.5f); // 61 + 30 x 0.25
    EXPECT_EQ(GridAt(10, 100), 68);

    // Gates of a radial with velocity at 1 or below stay out; without velocity they pull it down.
    merge(10, row(1), true, 1);
    EXPECT_EQ(GridAt(10, 100), 68);
    merge(10, row(0), false, 1);
    EXPECT_EQ(GridAt(10, 100), 34);

    // 201 gates above 19 dBZ raise the echo height to the beam height of the last of them.
    TiltmergeMaxEchoHeight = 0;
    std::vector<uint8_t> echo(1832, 0);
    std::fill_n(echo.begin() + 300, 200, 60);
    merge(20, echo, false, 1);
    EXPECT_EQ(TiltmergeMaxEchoHeight.load(), 0);
    echo[900] = 60;
    merge(20, echo, false, 1);
    EXPECT_EQ(TiltmergeMaxEchoHeight.load(), 900);
}

TEST_F(Tiltmerge, TheFirstSweepSeedsItsRowsAndLeavesTheOthersEmpty) {
    // A first sweep of one-degree radials seeds only rows 0 to 359.
    TRadial r;
    r.res = 2;
    r.value = 80;
    auto f = Factory(Sweep(r, 100, 360));
    f->UpdateCompositeData();
    EXPECT_EQ(TiltmergeMergedCount.load(), 360);
    EXPECT_FALSE(TiltmergeSeeded.load());
    for (int row : {0, 200, 359})
        EXPECT_EQ(GridAt(row, 500), 80) << row;
    for (int row : {360, 500, 719})
        EXPECT_EQ(GridAt(row, 500), 0) << row;
    EXPECT_DOUBLE_EQ(TiltmergeBaseAzimuth, 460);
    // one-degree radials after the first take evenly spread azimuths: 359 steps of 359.5/359 degrees
    EXPECT_DOUBLE_EQ(TiltmergeLastSeedAzimuth, 459.5);
    EXPECT_FLOAT_EQ(TiltmergeRowAzimuths[0], 460);
    EXPECT_FLOAT_EQ(TiltmergeRowAzimuths[600], 400);
}

TEST_F(Tiltmerge, VolumesOfAnotherSiteOrWithoutReflectivityLeaveItUnstarted) {
    TRadial r;
    r.site = "KLOT";
    Factory(Sweep(r, 0, 30))->UpdateCompositeData();
    EXPECT_TRUE(TiltmergeGridCopy().empty());
    EXPECT_EQ(TiltmergeMergedCount.load(), 0);

    r.site = "KDMX";
    r.reflectivity = false;
    auto f = Factory(Sweep(r, 0, 30));
    f->UpdateCompositeData();
    EXPECT_TRUE(TiltmergeGridCopy().empty());
    EXPECT_EQ(TiltmergeMergedCount.load(), 0);
    // Its first radial with reflectivity starts it.
    std::vector<TRadial> more = Sweep(r, 0, 30);
    TRadial withRef = more.back();
    withRef.reflectivity = true;
    withRef.azmNum = 31;
    withRef.value = 90;
    more.push_back(withRef);
    Factory(more)->UpdateCompositeData();
    EXPECT_EQ(TiltmergeMergedCount.load(), 31);
    EXPECT_EQ(GridAt(30, 0), 90);
    EXPECT_EQ(GridAt(29, 0), 0);
}

TEST_F(Tiltmerge, SeededCompositeBlendsSweepsAndTakesSupplementalLowCutsWhole) {
    TRadial r;
    r.value = 100;
    std::vector<TRadial> volume = Sweep(r, 100, 720);
    auto f = Factory(volume);
    f->UpdateCompositeData();
    ASSERT_TRUE(TiltmergeSeeded.load());
    for (int row : {0, 400, 718})
        EXPECT_EQ(GridAt(row, 1800), 100) << row;

    // A regular 0.5-degree cut with weaker echo: near gates (beam below the CAPPI top) take it,
    // far gates keep the seed.
    r.elevNum = 2;
    r.value = 60;
    r.velocity = true;
    const std::vector<TRadial> cut2 = Sweep(r, 100, 720);
    volume.insert(volume.end(), cut2.begin(), cut2.end());
    f = Factory(volume);
    f->UpdateCompositeData();
    EXPECT_EQ(TiltmergeMergedCount.load(), 1440);
    const PTiltmergeTiltFunction fn = GetTiltmergeTiltFunction(0.5f);
    ASSERT_GT(fn->coefficients[10], 0.9f);
    ASSERT_FLOAT_EQ(fn->coefficients[1800], 0);
    EXPECT_EQ(GridAt(300, 10), Blend(100, 60, fn->coefficients[10]));
    EXPECT_EQ(GridAt(300, 1800), 100);

    // A supplemental low cut late in the volume replaces its rows at every gate.
    r.elevNum = 6;
    r.value = 50;
    const std::vector<TRadial> low = Sweep(r, 100, 720);
    volume.insert(volume.end(), low.begin(), low.end());
    f = Factory(volume);
    f->UpdateCompositeData();
    for (int row : {0, 300, 719})
        for (int gate : {10, 1000, 1800})
            EXPECT_EQ(GridAt(row, gate), 50) << row << "," << gate;
}

TEST_F(Tiltmerge, EveryNewRadialIsMergedEvenOneAtATime) {
    TRadial r;
    r.value = 100;
    std::vector<TRadial> volume = Sweep(r, 100, 720);
    Factory(volume)->UpdateCompositeData();
    r.elevNum = 2;
    r.value = 40;
    for (int n = 1; n <= 3; ++n) {
        const std::vector<TRadial> next = Sweep(r, 100, n);
        std::vector<TRadial> grown = volume;
        grown.insert(grown.end(), next.begin(), next.end());
        Factory(grown)->UpdateCompositeData();
        EXPECT_EQ(TiltmergeMergedCount.load(), 720 + n);
        EXPECT_EQ(GridAt(n - 1, 10), Blend(100, 40, GetTiltmergeTiltFunction(0.5f)->coefficients[10])) << n;
        EXPECT_EQ(GridAt(n, 10), 100) << n;
    }
}

TEST_F(Tiltmerge, RadialsNumberedOutsideTheRowsAreLeftOut) {
    TRadial r;
    r.value = 100;
    std::vector<TRadial> volume = Sweep(r, 100, 720);
    Factory(volume)->UpdateCompositeData();
    const std::vector<uint8_t> seeded = TiltmergeGridCopy();
    r.elevNum = 2;
    r.value = 20;
    for (uint16_t number : {0, 721, 1000}) {
        r.azmNum = number;
        volume.push_back(r);
    }
    Factory(volume)->UpdateCompositeData();
    EXPECT_EQ(TiltmergeMergedCount.load(), 723);
    EXPECT_EQ(TiltmergeGridCopy(), seeded);
}

TEST_F(Tiltmerge, ANewerLiveVolumeStartsItsCountAndTheOlderOneIsNotMergedOverIt) {
    TRadial r;
    r.value = 100;
    Factory(Sweep(r, 100, 720))->UpdateCompositeData();
    EXPECT_EQ(TiltmergeMergedCount.load(), 720);
    // The next live volume, five minutes on: its radials are counted from its first.
    TRadial next = r;
    next.timeMs = 300000;
    next.value = 120;
    Factory(Sweep(next, 100, 10))->UpdateCompositeData();
    EXPECT_EQ(TiltmergeMergedCount.load(), 10);
    EXPECT_EQ(GridAt(5, 10), 120);
    // A loader pass still holding the older volume, grown meanwhile, changes nothing.
    const std::vector<uint8_t> before = TiltmergeGridCopy();
    std::vector<TRadial> older = Sweep(r, 100, 720);
    r.elevNum = 2;
    r.value = 20;
    const std::vector<TRadial> cut2 = Sweep(r, 100, 50);
    older.insert(older.end(), cut2.begin(), cut2.end());
    Factory(older)->UpdateCompositeData();
    EXPECT_EQ(TiltmergeMergedCount.load(), 10);
    EXPECT_EQ(TiltmergeGridCopy(), before);
}

TEST_F(Tiltmerge, TheCompositeIsCopiedIntoASweepOnceItChanged) {
    TRadial r;
    r.value = 100;
    std::vector<TRadial> volume = Sweep(r, 100.5f, 720);
    auto f = Factory(volume);
    TNEXRADRadarSweep sweep;
    f->ApplyCompositeToSweep(&sweep); // nothing merged yet
    EXPECT_FALSE(sweep.sweepDataReady);
    f->UpdateCompositeData();
    f->ApplyCompositeToSweep(nullptr);
    f->ApplyCompositeToSweep(&sweep);
    ASSERT_TRUE(sweep.sweepDataReady);
    EXPECT_EQ(sweep.productChecksum, "1720");
    EXPECT_EQ(sweep.sweepData, TiltmergeGridCopy());
    EXPECT_EQ(sweep.sweepDataSize, 1319040);
    EXPECT_EQ(sweep.sweepDataType, NEXRADSweepFormatR8);
    EXPECT_EQ(sweep.sweepRange, 1832);
    EXPECT_EQ(sweep.sweepAzimuth, 720);
    EXPECT_DOUBLE_EQ(sweep.sweepAzmCorrelationRange.X, 100.5);
    EXPECT_DOUBLE_EQ(sweep.sweepAzmCorrelationRange.Y, TiltmergeLastSeedAzimuth);
    EXPECT_DOUBLE_EQ(sweep.endTime - sweep.startTime, 1);
    EXPECT_FLOAT_EQ(sweep.sweepProgress, 1);
    EXPECT_FALSE(sweep.sweepDataLockFlag);

    // The renderer took the rows; a second call without new radials copies nothing.
    sweep.sweepDataReady = false;
    sweep.sweepData.clear();
    f->ApplyCompositeToSweep(&sweep);
    EXPECT_FALSE(sweep.sweepDataReady);
    EXPECT_TRUE(sweep.sweepData.empty());
    // New radials: copied again.
    r.elevNum = 2;
    const std::vector<TRadial> more = Sweep(r, 100.5f, 5);
    volume.insert(volume.end(), more.begin(), more.end());
    f = Factory(volume);
    f->UpdateCompositeData();
    f->ApplyCompositeToSweep(&sweep);
    EXPECT_TRUE(sweep.sweepDataReady);
    EXPECT_EQ(sweep.productChecksum, "1725");
}

TEST_F(Tiltmerge, TheMergedRegionReachesTheRendererAsACopyOfTheWeights) {
    TRadial r;
    std::vector<TRadial> volume = Sweep(r, 100, 720);
    Factory(volume)->UpdateCompositeData();
    std::vector<float> weights;
    float a1 = 0, a2 = 0;
    ASSERT_TRUE(TakeTiltmergeUpdateRegion(weights, a1, a2)); // the whole first sweep closed a circle
    EXPECT_FLOAT_EQ(a1, a2);
    EXPECT_FALSE(TakeTiltmergeUpdateRegion(weights, a1, a2));

    r.elevNum = 2;
    r.elev = 1.5f;
    const std::vector<TRadial> part = Sweep(r, 100, 200); // 100 degrees of a 1.5-degree cut
    volume.insert(volume.end(), part.begin(), part.end());
    Factory(volume)->UpdateCompositeData();
    ASSERT_TRUE(TakeTiltmergeUpdateRegion(weights, a1, a2));
    EXPECT_FLOAT_EQ(a2, 100);
    EXPECT_FLOAT_EQ(a1, 199.5f);
    const std::vector<float> expected = GetTiltmergeTiltFunction(1.5f)->coefficients;
    // The sweep's next start empties the cache; the copy taken stays as it was.
    TiltmergeMaxEchoHeight = 20000;
    UpdateTiltmergeCAPPITop();
    EXPECT_EQ(weights, expected);

    // Without the update effect nothing is handed over.
    Settings.nexradLevel2TiltmergeUpdateEffect = false;
    const std::vector<TRadial> rest = Sweep(r, 200, 100);
    volume.insert(volume.end(), rest.begin(), rest.end());
    Factory(volume)->UpdateCompositeData();
    EXPECT_FALSE(TakeTiltmergeUpdateRegion(weights, a1, a2));
}

TEST_F(Tiltmerge, ClearingWaitsForAMergeUnderWay) {
    TRadial r;
    Factory(Sweep(r, 100, 720))->UpdateCompositeData();
    ASSERT_TRUE(TiltmergeSeeded.load());
    std::thread clearing;
    {
        std::lock_guard merging(TiltmergeLock); // a merge under way
        clearing = std::thread(FreeTiltmergeData);
        // However long the merge takes, nothing is freed under it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(TiltmergeGrid.size(), TiltmergeGridSize);
    }
    clearing.join();
    EXPECT_TRUE(TiltmergeGridCopy().empty());
    EXPECT_FALSE(TiltmergeSeeded.load());
    EXPECT_EQ(TiltmergeSite.load(), "");
}

// ---------------------------------------------------------------------------------------------
// Real volumes

namespace {

std::unique_ptr<TNEXRADLevel2VolumeFactory> FactoryFromFile(const fs::path &path) {
    static uint8_t status = 1;
    return std::make_unique<TNEXRADLevel2VolumeFactory>(false, true, path.string(), &status, false);
}

// The KLOT run joined into one volume file.
const fs::path &JoinedKLOT() {
    static const TempFolder folder;
    static const fs::path path = [] {
        const fs::path p = folder.path() / "KLOT_20210729_123848";
        std::ofstream out(p, std::ios::binary);
        for (const fs::path &chunk : ChunkFiles()) {
            const std::vector<uint8_t> bytes = ReadFile(chunk);
            out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        }
        return p;
    }();
    return path;
}

// A gzip archive of the volume header and a message stream: the uncompressed layout.
void WriteGzipArchive(const fs::path &path, const std::vector<uint8_t> &header, const std::vector<uint8_t> &stream) {
    gzFile gz = gzopen(path.c_str(), "wb1");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, header.data(), unsigned(header.size()));
    for (size_t at = 0; at < stream.size(); at += 1u << 24)
        gzwrite(gz, stream.data() + at, unsigned(std::min<size_t>(1u << 24, stream.size() - at)));
    gzclose(gz);
}

} // namespace

TEST_F(Tiltmerge, OnlyVCP12VolumesWithStrongEchoAloftQualify) {
    for (const char *file : {"nexrad-l2/KDMX20250101_225441_V06", "nexrad-l2/KLSX20130206_175044_V06.gz",
                             "nexrad-l2/KTLX20100501_000444_V03.gz"}) {
        SCOPED_TRACE(file);
        auto f = FactoryFromFile(Fixture(file));
        ASSERT_TRUE(f->InternalVolume && !f->InternalVolume->scannedProducts.empty());
        EXPECT_TRUE(f->InternalVolume->vcp == 31 || f->InternalVolume->vcp == 32);
        EXPECT_FALSE(f->TiltmergeAvailable());
    }

    auto klot = FactoryFromFile(JoinedKLOT());
    const TNEXRADLevel2Volume &v = *klot->InternalVolume;
    ASSERT_EQ(v.vcp, 212);
    // The first regular reflectivity cut above 3.9 degrees: the tenth sweep, listed at 3.997 degrees
    // by message 5 and measured at 3.80 (not the 4.96-degree cut after it).
    const TNEXRADLevel2ProductInterpretation *cut = nullptr;
    for (const auto &p : v.scannedProducts)
        if (p.canonicalElev > 3.9f && p.prodIndex == NEXRADMomentREF && !p.partial) {
            cut = &p;
            break;
        }
    ASSERT_NE(cut, nullptr);
    EXPECT_NEAR(cut->canonicalElev, 3.997f, 0.001f);
    const TNEXRADLevel2Record &first = v.messageGroups[size_t(cut->rayRange.X)];
    EXPECT_NEAR(first.dataHeader31.elev, 3.80f, 0.06f);
    int64_t sum = 0;
    std::vector<uint8_t> gates;
    for (int i = cut->rayRange.X; i <= cut->rayRange.Y; ++i) {
        ASSERT_GT(v.messageGroups[size_t(i)].ReadData(v.Stream(), 5, false, gates), 0);
        for (uint8_t b : gates)
            sum += b > 71 ? b - 71 : 0;
    }
    EXPECT_EQ(TiltmergeEchoSum(v), sum);
    RecordProperty("echo_sum", std::to_string(sum));
    EXPECT_EQ(klot->TiltmergeAvailable(), sum >= 5000) << sum;

    // The same volume with that cut's echo raised to 55 dBZ qualifies.
    std::vector<uint8_t> stream = v.Stream().Flatten();
    for (int i = cut->rayRange.X; i <= cut->rayRange.Y; ++i) {
        const TNEXRADLevel2Record &radial = v.messageGroups[size_t(i)];
        const TNEXRADLevel2DataGroupHeader &ref = radial.highResREFDataHeader;
        const auto code = uint8_t(std::lround(55 * ref.scale + ref.addoffset));
        std::memset(&stream[size_t(radial.message_offset) + NEXRADLevel2MessageBodyOffset + ref.offset], code,
                    ref.gate_count);
    }
    const std::vector<uint8_t> joined = ReadFile(JoinedKLOT());
    const TempFolder folder;
    const fs::path raised = folder.path() / "KLOT_raised.gz";
    WriteGzipArchive(raised, {joined.begin(), joined.begin() + NEXRADLevel2VolumeHeaderSize}, stream);
    auto copy = FactoryFromFile(raised);
    ASSERT_TRUE(copy->InternalVolume);
    EXPECT_EQ(copy->InternalVolume->messageGroups.size(), v.messageGroups.size());
    EXPECT_GT(TiltmergeEchoSum(*copy->InternalVolume), sum);
    EXPECT_TRUE(copy->TiltmergeAvailable());
}

TEST_F(Tiltmerge, TheFirstRealSweepSeedsRowByRadialNumber) {
    ResetComposite("KLOT");
    auto klot = FactoryFromFile(JoinedKLOT());
    const TNEXRADLevel2Volume &v = *klot->InternalVolume;
    ASSERT_GT(v.messageGroups.size(), 719u);
    ASSERT_EQ(v.messageGroups[718].dataHeader31.elev_num, 1);
    // The volume up to the 719th radial: the first sweep before the composite is seeded.
    const std::vector<uint8_t> all = v.Stream().Flatten();
    const auto end = size_t(v.messageGroups[719].message_offset);
    const std::vector<uint8_t> joined = ReadFile(JoinedKLOT());
    const TempFolder folder;
    const fs::path path = folder.path() / "KLOT_first.gz";
    WriteGzipArchive(path, {joined.begin(), joined.begin() + NEXRADLevel2VolumeHeaderSize},
                     {all.begin(), all.begin() + std::ptrdiff_t(end)});
    auto head = FactoryFromFile(path);
    ASSERT_EQ(head->InternalVolume->messageGroups.size(), 719u);
    head->UpdateCompositeData();
    ASSERT_FALSE(TiltmergeSeeded.load());
    const std::vector<uint8_t> grid = TiltmergeGridCopy();
    ASSERT_EQ(grid.size(), TiltmergeGridSize);
    std::vector<uint8_t> gates;
    int checked = 0;
    for (const TNEXRADLevel2Record &radial : v.messageGroups) {
        if (&radial - v.messageGroups.data() >= 719)
            break;
        const int k = radial.dataHeader31.azm_num - 1;
        ASSERT_GT(radial.ReadData(v.Stream(), 5, false, gates), 0);
        ASSERT_LE(gates.size(), 1832u);
        EXPECT_TRUE(std::equal(gates.begin(), gates.end(), grid.begin() + std::ptrdiff_t(k) * 1832)) << k;
        ++checked;
    }
    EXPECT_EQ(checked, 719);
    // The row the first sweep did not reach shows no echo.
    const int missing = v.messageGroups[719].dataHeader31.azm_num - 1;
    EXPECT_TRUE(std::all_of(grid.begin() + missing * 1832, grid.begin() + (missing + 1) * 1832,
                            [](uint8_t b) { return b == 0; }));
}

// The engine follows the KLOT run chunk by chunk with the composite on; its grid is byte for byte
// the grid of the joined volume merged at once.
class TiltmergeLiveRun : public level2_load_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        nexrad_engine::InstallTiltmergeHooks();
        Settings.nexradLevel2TiltmergeCAPPIBase = 0;
        Settings.nexradLevel2TiltmergeSelectiveMaximum = true;
        Settings.nexradLevel2TiltmergeUpdateEffect = true;
    }
    void TearDown() override {
        EngineTest::TearDown();
        NEXRADTiltmergeOn = false;
        ResetComposite("");
    }
};

TEST_F(TiltmergeLiveRun, ChunkByChunkMergesTheSameGridAsTheJoinedVolume) {
    ResetComposite("KLOT");
    {
        auto joined = FactoryFromFile(JoinedKLOT());
        joined->UpdateCompositeData();
    }
    const std::vector<uint8_t> reference = TiltmergeGridCopy();
    ASSERT_EQ(reference.size(), TiltmergeGridSize);
    ASSERT_TRUE(TiltmergeSeeded.load());
    ResetComposite("");

    testsupport::TFakeClock clock(core::EncodeDateTime(2021, 7, 29, 12, 39, 0, 0));
    clock.Install();
    service_.SetArchives({"KLOT"}, {{"20210729_123301", "nexrad-l2/KDMX20250101_225441_V06"}});
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
    service_.Publish(1);
    ApplyNEXRADRadarState();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(nexrad_engine::Level2State(), 3);
    NEXRADTiltmergeOn = true;
    for (size_t n : {2u, 6u, 13u, 27u, 41u, 60u, 80u, 94u}) {
        service_.Publish(n);
        clock.Advance(20);
        StartNEXRADLiveDownloadThread();
        ASSERT_TRUE(WaitIdle());
        const size_t radials = [] {
            const auto live = nexrad_engine::FactoryOf(nexrad_engine::LiveSlot());
            std::shared_lock lock(live->VolumeLock);
            return live->InternalVolume ? live->InternalVolume->messageGroups.size() : 0;
        }();
        EXPECT_EQ(size_t(TiltmergeMergedCount.load()), radials) << n;
    }
    EXPECT_TRUE(NEXRADTiltmergeOn.load());
    EXPECT_EQ(TiltmergeGridCopy(), reference);
    // The sweep handed to the renderer last holds it too.
    TNEXRADRadarSweep *sweep = NEXRADTiltmergeSweep.load();
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->sweepData, reference);
}
