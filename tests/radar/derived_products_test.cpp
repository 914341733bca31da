// Velocity-derived products: unfolding, both dealiasing methods on a field folded by the test
// (the reference: v = k r cos(az - D), 0 at the radar, 1.8 Vn at the last gate), storm-relative
// velocity, the shears and KDP, and products 6..10 built on real Doppler and PHI sweeps.
#include "level2_test_support.h"

#include "core/settings.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_derived_products.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_storm_motion.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

using namespace level2_test;
using namespace nexrad_derived;

namespace {

constexpr int Vn = 60; // codes (30 m/s)

// The true and the folded field of n radials of `gates` gates, first azimuth 0.
struct TField {
    TRows truth, folded;
};
TField FoldedField(int n, int gates, double stepDeg, double D = 30) {
    TField f;
    for (int t = 0; t < n; ++t) {
        std::vector<uint8_t> truth(static_cast<size_t>(gates)), folded(static_cast<size_t>(gates));
        for (int l = 0; l < gates; ++l) {
            const double az = t * stepDeg;
            const int v =
                static_cast<int>(std::lround(1.8 * Vn * l / (gates - 1) * std::cos((az - D) * std::numbers::pi / 180)));
            const int w = v > Vn ? v - 2 * Vn : v < -Vn ? v + 2 * Vn : v;
            truth[size_t(l)] = uint8_t(129 + v);
            folded[size_t(l)] = uint8_t(129 + w);
        }
        f.truth.push_back(truth);
        f.folded.push_back(folded);
    }
    return f;
}

int Mismatches(const TRows &a, const TRows &b) {
    int n = 0;
    for (size_t t = 0; t < a.size(); ++t)
        for (size_t l = 0; l < a[t].size(); ++l)
            n += a[t][l] != b[t][l];
    return n;
}

} // namespace

TEST(DerivedProducts, Unfold) {
    struct TCase {
        uint8_t code;
        double U, Vn;
        uint8_t expected;
    };
    const TCase cases[] = {
        {129 + 36, -36, 40, 129 + 36 - 80}, // 0.9 Vn next to -0.9 Vn: moved by 2 Vn
        {129 - 36, 36, 40, 129 - 36 + 80},
        {129 + 40, 0, 40, 129 + 40}, // exactly Vn away: left
        {129 + 40, -2, 40.25, 88},   // 40 - 80.5 + 129 = 88.5, half to even
        {3, 5, 127, 255},            // clamped at the top
        {254, -5, 127, 2},           // and at the bottom
    };
    for (const TCase &c : cases)
        EXPECT_EQ(Unfold(c.code, c.U, c.Vn), c.expected) << int(c.code) << " " << c.U << " " << c.Vn;
}

TEST(DerivedProducts, MultiPassRecoversACompleteSweep) {
    TField f = FoldedField(720, 400, 0.5);
    // Gates without data and range-folded gates stay as they are.
    f.folded[100][200] = f.truth[100][200] = 0;
    f.folded[101][200] = f.truth[101][200] = 1;
    ASSERT_GT(Mismatches(f.folded, f.truth), 10000);
    ASSERT_TRUE(DealiasMultiPass(f.folded, Vn, true));
    EXPECT_EQ(Mismatches(f.folded, f.truth), 0);
}

TEST(DerivedProducts, RadialContinuityRecoversAPartialSweep) {
    TField f = FoldedField(300, 400, 0.5);
    f.folded[10][50] = f.truth[10][50] = 0;
    f.folded[10][51] = f.truth[10][51] = 1;
    for (auto &row : f.folded)
        DealiasRadialContinuity(row, Vn, true);
    EXPECT_EQ(Mismatches(f.folded, f.truth), 0);
    // One-degree radials: a threshold of Vn / 1.2 over a window of 10.
    TField g = FoldedField(200, 300, 1.0);
    for (auto &row : g.folded)
        DealiasRadialContinuity(row, Vn, false);
    EXPECT_EQ(Mismatches(g.folded, g.truth), 0);
}

// A gap or a range-folded gate ends the run the radial is measured against, and a new run's first
// gates have no reference: a velocity that changes across a gap, or a single wild gate after it,
// turns nothing.
TEST(DerivedProducts, RadialContinuityStartsAgainAfterAGap) {
    struct TCase {
        const char *what;
        std::vector<uint8_t> row;
    };
    const uint8_t in = 129 - 20, out = 129 + 45; // 65 codes apart: more than Vn
    const TCase cases[] = {
        {"after a gate without data", {in, in, in, in, 0, out, out, out, out}},
        {"after a range-folded gate", {in, in, in, in, 1, out, out, out, out}},
        {"a wild first gate after a gap", {in, in, in, in, 0, out, in, in, in, in}},
    };
    for (const TCase &c : cases) {
        std::vector<uint8_t> row = c.row;
        DealiasRadialContinuity(row, Vn, true);
        EXPECT_EQ(row, c.row) << c.what;
    }
}

TEST(DerivedProducts, NoReferenceLeavesTheCodes) {
    TRows rows(720, std::vector<uint8_t>(100, 100)); // every radial negative: no sign change, no positive mean
    const TRows before = rows;
    EXPECT_FALSE(DealiasMultiPass(rows, Vn, true));
    EXPECT_EQ(rows, before);
}

TEST(DerivedProducts, StormRelativeVelocity) {
    TRows rows = {{150, 0, 1, 2, 254}, {150, 0, 1, 2, 254}, {150, 0, 1, 2, 254}};
    ApplyStormRelative(rows, {90, 270, 0}, 30, 270);
    // 30 knots are 15.43 m/s, 30.87 codes of 0.5 m/s.
    EXPECT_EQ(rows[0], (std::vector<uint8_t>{119, 0, 1, 2, 223}));  // along the motion: less 30.87
    EXPECT_EQ(rows[1], (std::vector<uint8_t>{181, 0, 1, 33, 255})); // against it: plus 30.87, clamped
    EXPECT_EQ(rows[2], (std::vector<uint8_t>{150, 0, 1, 2, 254}));  // across it: unchanged
}

TEST(DerivedProducts, Shears) {
    // A vortex-like couplet: radials 0..9 outbound 20 codes, 10..19 inbound.
    TRows rows(20, std::vector<uint8_t>(60, 129));
    for (int t = 0; t < 20; ++t)
        for (auto &c : rows[size_t(t)])
            c = uint8_t(t < 10 ? 149 : 109);
    const TRows g2g = ShearRows(rows, {}, false, true);
    EXPECT_EQ(g2g[9][30], 127 - 40); // (109 - 149) / 2, doubled
    EXPECT_EQ(g2g[5][30], 127);      // no change between the radials
    EXPECT_EQ(g2g[5][3], 127);       // outside gates 7 .. gates - 9
    // A next radial without data: 0, byte 127.
    TRows gap = rows;
    std::fill(gap[6].begin(), gap[6].end(), 0);
    std::fill(gap[7].begin(), gap[7].end(), 0);
    std::fill(gap[8].begin(), gap[8].end(), 0);
    EXPECT_EQ(ShearRows(gap, {}, false, true)[6][30], 127);
    // Azimuthal shear: under 15 of 16 samples gives 0, byte 128.
    const TRows az = ShearRows(gap, {}, false, false);
    EXPECT_EQ(az[5][30], 128);
    EXPECT_LT(ShearRows(rows, {}, false, false)[10][30], 128); // decreasing with azimuth
    // The reflectivity screen: weak echo (13 dBZ or less) clears the shear.
    TRows weak(20, std::vector<uint8_t>(60, 44));
    EXPECT_EQ(ShearRows(rows, weak, false, true)[9][30], 127);
}

TEST(DerivedProducts, KDP) {
    // Phase rising by 100 per gate: a constant difference.
    std::vector<uint16_t> phi(100);
    for (size_t l = 0; l < phi.size(); ++l)
        phi[l] = uint16_t(1000 + 100 * l);
    const std::vector<uint8_t> row = KDPRow(phi, {}, false);
    const double kdp = 100.0 * 360 / 65535;
    const uint8_t inner = uint8_t(std::nearbyint((kdp + 2) / 11 * 255));
    for (int l : {0, 4, 8, 91, 94, 99})
        EXPECT_EQ(row[size_t(l)], 46) << l; // within reach of the ends: 0
    EXPECT_EQ(row[50], inner);
    // Missing phase values (more than the median filter hides) clear the gates within reach.
    for (size_t l = 48; l <= 52; ++l)
        phi[l] = 0;
    const std::vector<uint8_t> gap = KDPRow(phi, {}, false);
    EXPECT_EQ(gap[45], 46);
    EXPECT_EQ(gap[30], inner);
    // Where the echo is 19 dBZ or weaker there is no KDP to tell: no data (0), not 0 degrees per km.
    std::vector<uint8_t> reflectivity(100, 50);
    EXPECT_EQ(KDPRow(phi, reflectivity, false)[30], 0);
    reflectivity[30] = 51;
    EXPECT_EQ(KDPRow(phi, reflectivity, false)[30], inner);
    // A KDP at the bottom of the scale keeps a value byte.
    for (size_t l = 0; l < phi.size(); ++l)
        phi[l] = uint16_t(60000 - 500 * l);
    EXPECT_EQ(KDPRow(phi, {}, false)[50], 1);
}

namespace {

// Products 6..10 of every Doppler and PHI sweep of a real volume; the column grids of a whole
// volume (the trimmed ones hold two reflectivity tilts: no grids).
struct TVolumeCase {
    const char *file;
    bool grids;
};

class DerivedSweeps : public ::testing::TestWithParam<TVolumeCase> {
protected:
    void SetUp() override {
        nexrad_engine::InstallDerivedProducts();
        Settings.nexradLevel2ShowSplitCuts = false;
        Settings.nexradStormMotionCustom = true;
        Settings.nexradQualityDealiasing = true;
    }
    void TearDown() override { NEXRADLevel2Services().derivedRows = nullptr; }
};

// Neighbouring valid gates more than Vn apart along the radials of a sweep's rows.
int Jumps(const TRows &rows, double vn) {
    int n = 0;
    for (const auto &row : rows)
        for (size_t l = 0; l + 1 < row.size(); ++l)
            n += row[l] >= 2 && row[l + 1] >= 2 && std::abs(int(row[l]) - int(row[l + 1])) > vn;
    return n;
}

} // namespace

TEST_P(DerivedSweeps, BuildOnEveryTilt) {
    const TVolumeCase c = GetParam();
    TempFolder tmp;
    const std::string path = tmp.File("volume");
    WriteFile(path, WithPositiveLengths(ReadFile(Fixture(c.file))));
    uint8_t status = 1;
    TNEXRADLevel2VolumeFactory factory(false, true, path, &status, false);
    ASSERT_TRUE(factory.InternalVolume);
    const TNEXRADLevel2Volume &volume = *factory.InternalVolume;
    int built = 0;
    for (int k = 6; k <= 10; ++k) {
        for (size_t i = 0; i < volume.scannedProducts.size(); ++i) {
            const auto &P = volume.scannedProducts[i];
            if (P.prodIndex != (k < 10 ? NEXRADMomentVEL : NEXRADMomentPHI))
                continue;
            bool partial = false, rayfront = false;
            factory.ApplyDataSelectionToSweeps(k, P.canonicalElev, &partial, &rayfront, &NEXRADStormMotion);
            std::shared_lock lock(factory.SweepsLock);
            ASSERT_GT(factory.SweepCount.load(), 0) << k << " " << P.canonicalElev;
            for (size_t s = 0; s < factory.SweepCount; ++s)
                EXPECT_GT(factory.Sweeps[s].sweepDataSize, 0) << k << " " << P.canonicalElev;
            ++built;
        }
    }
    std::printf("[ sweeps   ] %s: %zu radials, %zu records, %d derived sweeps built\n", c.file,
                volume.messageGroups.size(), volume.scannedProducts.size(), built);
    EXPECT_GE(built, 5);
    // The column grids of the finished volume.
    nexrad_engine::SetLevel2State(1);
    for (int k : {13, 14, 15, 16}) {
        bool partial = false, rayfront = false;
        factory.ApplyDataSelectionToSweeps(k, 0, &partial, &rayfront, &NEXRADStormMotion);
    }
    nexrad_engine::SetLevel2State(0);
    EXPECT_EQ(factory.VILData.size(), c.grids ? 659520u : 0u);
    EXPECT_EQ(factory.VILDData.size(), c.grids ? 496800u : 0u);
    EXPECT_EQ(factory.ETData.size(), c.grids ? 496800u : 0u);
    EXPECT_EQ(factory.GUSTData.size(), c.grids ? 496800u : 0u);
    // Along-radial jumps above Vn on the lowest Doppler tilt, before and after dealiasing.
    for (size_t i = 0; i < volume.scannedProducts.size(); ++i) {
        const auto &P = volume.scannedProducts[i];
        if (P.prodIndex != NEXRADMomentVEL)
            continue;
        const auto &first = volume.messageGroups[size_t(P.rayRange.X)];
        TRows raw;
        for (int t = P.rayRange.X; t <= P.rayRange.Y; ++t) {
            raw.emplace_back();
            volume.messageGroups[size_t(t)].ReadData(volume.Stream(), 6, false, raw.back());
        }
        TRows multiPass, continuity;
        ASSERT_TRUE(BuildDerivedRows(factory, 6, int(i), &NEXRADStormMotion, multiPass));
        Settings.nexradQualityDealiasing = false;
        ASSERT_TRUE(BuildDerivedRows(factory, 6, int(i), &NEXRADStormMotion, continuity));
        Settings.nexradQualityDealiasing = true;
        const double vn = first.vel_nyquist / 50.0;
        std::printf("[ jumps    ] %s %.1f deg Vn %.1f: %d before, %d after the multi-pass method, %d after radial "
                    "continuity\n",
                    c.file, P.canonicalElev, vn, Jumps(raw, vn), Jumps(multiPass, vn), Jumps(continuity, vn));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(RealVolume, DerivedSweeps,
                         ::testing::Values(TVolumeCase{"nexrad-l2/KDMX20250101_225441_V06", true},
                                           TVolumeCase{"nexrad-l2-trimmed/KTLX20190525_222419.bin", false},
                                           TVolumeCase{"nexrad-l2-trimmed/KDMX20220305_232324.bin", false}));

// A tilt is dealiased once for products 6..9; the rows kept for it follow the dealiasing method.
TEST(DerivedProducts, DealiasedRowsKeptPerTiltAndMethod) {
    Settings.nexradStormMotionCustom = true;
    TempFolder tmp;
    const std::string path = tmp.File("volume");
    fs::copy_file(Fixture("nexrad-l2/KDMX20250101_225441_V06"), path);
    uint8_t status = 1;
    TNEXRADLevel2VolumeFactory factory(false, true, path, &status, false);
    ASSERT_TRUE(factory.InternalVolume);
    const auto &products = factory.InternalVolume->scannedProducts;
    int vel = -1;
    for (size_t i = 0; i < products.size() && vel < 0; ++i)
        if (products[i].prodIndex == NEXRADMomentVEL)
            vel = int(i);
    ASSERT_GE(vel, 0);
    auto build = [&](int k, bool quality, bool fresh) {
        Settings.nexradQualityDealiasing = quality;
        if (fresh)
            factory.DerivedCache.reset();
        TRows rows;
        EXPECT_TRUE(BuildDerivedRows(factory, k, vel, &NEXRADStormMotion, rows));
        return rows;
    };
    for (bool quality : {true, false})
        for (int k = 6; k <= 9; ++k) {
            const TRows fresh = build(k, quality, true);
            build(6, !quality, false); // the other method's rows kept beside
            EXPECT_EQ(build(k, quality, false), fresh) << k << " " << quality;
        }
    EXPECT_NE(build(6, true, false), build(6, false, false));
    Settings.nexradQualityDealiasing = true;
}

namespace {

// Neighbouring valid gates of a sweep more than Vn apart: along each radial and between the same
// gate of neighbouring radials (round the circle for a complete sweep). Real velocities change by
// far less than the Nyquist velocity from one gate to the next; such a jump is a fold the
// dealiasing left or made.
int FoldingJumpsOf(const TRows &rows, double vn, bool complete) {
    int n = 0;
    auto jump = [vn](int a, int b) { return a >= 2 && b >= 2 && std::abs(a - b) > vn; };
    for (size_t t = 0; t < rows.size(); ++t) {
        const auto &row = rows[t];
        for (size_t l = 0; l + 1 < row.size(); ++l)
            n += jump(row[l], row[l + 1]);
        if (t + 1 < rows.size() || complete)
            for (size_t l = 0; l < row.size() && l < rows[(t + 1) % rows.size()].size(); ++l)
                n += jump(row[l], rows[(t + 1) % rows.size()][l]);
    }
    return n;
}

// The velocity volumes of the fixtures, decoded whole.
struct TJumpVolume {
    const char *name;
    std::function<std::vector<uint8_t>()> bytes;
};

std::vector<uint8_t> JoinedChunks() {
    std::vector<uint8_t> out;
    for (const fs::path &chunk : ChunkFiles()) {
        const auto bytes = ReadFile(chunk);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

} // namespace

// Every velocity tilt of the fixtures (the TDWR volume's radials carry no Nyquist velocity and are
// never dealiased), by either method: a dealiased tilt has no more folding jumps than it was read
// with. The counts go to the log as the table of the method's effect.
TEST(DerivedProducts, DealiasingNeverAddsFoldingJumps) {
    const TJumpVolume volumes[] = {
        {"KDMX 2025-01-01 22:54", [] { return ReadFile(Fixture("nexrad-l2/KDMX20250101_225441_V06")); }},
        {"KLSX 2013-02-06 17:50", [] { return ReadFile(Fixture("nexrad-l2/KLSX20130206_175044_V06.gz")); }},
        {"KTLX 2010-05-01 00:04", [] { return ReadFile(Fixture("nexrad-l2/KTLX20100501_000444_V03.gz")); }},
        {"KDMX 2022-03-05 23:23",
         [] { return WithPositiveLengths(ReadFile(Fixture("nexrad-l2-trimmed/KDMX20220305_232324.bin"))); }},
        {"KLWX 2018-03-02 11:53",
         [] { return WithPositiveLengths(ReadFile(Fixture("nexrad-l2-trimmed/KLWX20180302_115347.bin"))); }},
        {"KMKX 2020-01-15 15:00",
         [] { return WithPositiveLengths(ReadFile(Fixture("nexrad-l2-trimmed/KMKX20200115_150035.bin"))); }},
        {"KTLX 2019-05-25 22:24",
         [] { return WithPositiveLengths(ReadFile(Fixture("nexrad-l2-trimmed/KTLX20190525_222419.bin"))); }},
        {"KLOT 2021-07-29 12:38 (chunks)", JoinedChunks},
    };
    for (const TJumpVolume &c : volumes) {
        auto volume = DecodeArchive(c.bytes());
        int raw = 0, multiPass = 0, continuity = 0, sweeps = 0;
        for (const auto &P : volume->scannedProducts) {
            if (P.prodIndex != NEXRADMomentVEL || P.rayRange.X < 0 || P.rayRange.Y < P.rayRange.X)
                continue;
            TRows rows;
            for (int t = P.rayRange.X; t <= P.rayRange.Y; ++t) {
                rows.emplace_back();
                if (volume->messageGroups[size_t(t)].ReadData(volume->Stream(), 6, false, rows.back()) <= 0)
                    rows.back().clear();
            }
            std::vector<double> nyquist;
            for (int t = P.rayRange.X; t <= P.rayRange.Y; ++t)
                nyquist.push_back(volume->messageGroups[size_t(t)].vel_nyquist / 50.0);
            const double vn = nyquist[0];
            const bool complete = rows.size() >= (P.superres ? 720u : 360u);
            TRows mp = rows, rc = rows;
            DealiasTilt(mp, nyquist, P.superres, TDealiasMethod::MultiPass);
            DealiasTilt(rc, nyquist, P.superres, TDealiasMethod::RadialContinuity);
            const int r = FoldingJumpsOf(rows, vn, complete), m = FoldingJumpsOf(mp, vn, complete),
                      k = FoldingJumpsOf(rc, vn, complete);
            std::printf("[ jumps    ] %s %.2f deg %zu radials Vn %.1f: raw %d, multi-pass %d, radial continuity %d\n",
                        c.name, P.canonicalElev, rows.size(), vn, r, m, k);
            EXPECT_LE(m, r) << c.name << " " << P.canonicalElev;
            EXPECT_LE(k, r) << c.name << " " << P.canonicalElev;
            raw += r, multiPass += m, continuity += k, ++sweeps;
        }
        std::printf("[ jumps    ] %s, %d velocity sweeps: raw %d, multi-pass %d, radial continuity %d\n", c.name,
                    sweeps, raw, multiPass, continuity);
        EXPECT_GT(sweeps, 0) << c.name;
    }
}

namespace {

// The volume's first velocity record, -1 without one.
int FirstVelocityRecord(const TNEXRADLevel2Volume &volume) {
    for (size_t i = 0; i < volume.scannedProducts.size(); ++i)
        if (volume.scannedProducts[i].prodIndex == NEXRADMomentVEL)
            return int(i);
    return -1;
}

// The lowest velocity cut of a volume as read, with each radial's azimuth and Nyquist velocity.
struct TVelocityCut {
    TRows rows;
    std::vector<float> azimuths;
    std::vector<double> nyquist;
    bool superres = false;
};

TVelocityCut LowestVelocityCut(const TNEXRADLevel2Volume &volume) {
    TVelocityCut cut;
    for (const auto &P : volume.scannedProducts) {
        if (P.prodIndex != NEXRADMomentVEL || P.rayRange.X < 0 || P.rayRange.Y < P.rayRange.X)
            continue;
        cut.superres = P.superres;
        for (int t = P.rayRange.X; t <= P.rayRange.Y; ++t) {
            const TNEXRADLevel2Record &r = volume.messageGroups[size_t(t)];
            cut.rows.emplace_back();
            if (r.ReadData(volume.Stream(), 6, false, cut.rows.back()) <= 0)
                cut.rows.back().clear();
            cut.azimuths.push_back(r.dataHeader31.azm);
            cut.nyquist.push_back(r.vel_nyquist / 50.0);
        }
        break;
    }
    return cut;
}

std::vector<uint8_t> KLWXNorEaster() {
    return WithPositiveLengths(ReadFile(Fixture("nexrad-l2-trimmed/KLWX20180302_115347.bin")));
}
std::vector<uint8_t> KMKXWinter() {
    return WithPositiveLengths(ReadFile(Fixture("nexrad-l2-trimmed/KMKX20200115_150035.bin")));
}
std::vector<uint8_t> KDMXTornadoDay() {
    return WithPositiveLengths(ReadFile(Fixture("nexrad-l2-trimmed/KDMX20220305_232324.bin")));
}
std::vector<uint8_t> KCRPClearAir() {
    return ReadFile(fs::path(VIZ4_SOURCE_DIR) / "tests/radar/data/KCRP20200101_000431_first13records.bin");
}

// The largest group of neighbouring gates read within half the Nyquist velocity of zero that the
// dealiasing moved. Such a gate is folded only where the wind exceeds one and a half times the
// Nyquist velocity; turned together they draw a streak of extreme velocities in calm echo.
int LargestCalmGroupTurned(const TRows &read, const TRows &dealiased, double vn) {
    const int n = int(read.size());
    std::vector<std::vector<uint8_t>> seen(read.size());
    for (int t = 0; t < n; ++t)
        seen[size_t(t)].assign(read[size_t(t)].size(), 0);
    auto turned = [&](int t, int l) {
        const int c = read[size_t(t)][size_t(l)];
        return c >= 2 && std::abs(c - 129) < vn / 2 && dealiased[size_t(t)][size_t(l)] != c;
    };
    int largest = 0;
    for (int t = 0; t < n; ++t)
        for (int l = 0; l < int(read[size_t(t)].size()); ++l) {
            if (seen[size_t(t)][size_t(l)] || !turned(t, l))
                continue;
            std::vector<std::pair<int, int>> group{{t, l}};
            seen[size_t(t)][size_t(l)] = 1;
            for (size_t i = 0; i < group.size(); ++i) {
                const auto [a, b] = group[i];
                const std::pair<int, int> near[4] = {{a, b - 1}, {a, b + 1}, {(a + n - 1) % n, b}, {(a + 1) % n, b}};
                for (const auto &[u, v] : near)
                    if (v >= 0 && v < int(read[size_t(u)].size()) && !seen[size_t(u)][size_t(v)] && turned(u, v)) {
                        seen[size_t(u)][size_t(v)] = 1;
                        group.emplace_back(u, v);
                    }
            }
            largest = std::max(largest, int(group.size()));
        }
    return largest;
}

} // namespace

// KLWX 2018-03-02 11:53, 0.5 degrees: the nor'easter's north-westerly gale of 60-70 kt blows away from
// the radar south-south-east of it, beyond the Nyquist velocity (50 kt), and reads there as -40..-50 kt.
// Both methods, built as the program builds product 6, unfold that wedge (azimuths 140-165 degrees,
// 42-122 km): radial continuity used to leave it folded behind a straight edge along one radial.
TEST(DerivedProducts, BothMethodsUnfoldTheNorEasterWedgeSouthSouthEastOfKLWX) {
    nexrad_engine::InstallDerivedProducts();
    Settings.nexradStormMotionCustom = true;
    TempFolder tmp;
    const std::string path = tmp.File("volume");
    WriteFile(path, KLWXNorEaster());
    uint8_t status = 1;
    TNEXRADLevel2VolumeFactory factory(false, true, path, &status, false);
    ASSERT_TRUE(factory.InternalVolume);
    const TNEXRADLevel2Volume &volume = *factory.InternalVolume;
    const int vel = FirstVelocityRecord(volume);
    ASSERT_GE(vel, 0);
    const int F = volume.scannedProducts[size_t(vel)].rayRange.X;
    const TVelocityCut read = LowestVelocityCut(volume);
    ASSERT_EQ(read.rows.size(), 720u);
    // Gates 160..479: 2.125 km to the first gate, 250 m apart.
    struct TWedge {
        int gates = 0, below = 0;
        double sumKnots = 0;
    };
    auto wedge = [&](const TRows &rows) {
        TWedge w;
        for (size_t t = 0; t < rows.size(); ++t) {
            const float az = volume.messageGroups[size_t(F) + t].dataHeader31.azm;
            if (az < 140 || az > 165)
                continue;
            for (size_t l = 160; l < 480 && l < rows[t].size(); ++l) {
                if (read.rows[t][l] < 2)
                    continue;
                ++w.gates;
                w.below += rows[t][l] < 129;
                w.sumKnots += (rows[t][l] - 129) * 0.5 * 1.943844;
            }
        }
        return w;
    };
    const TWedge raw = wedge(read.rows);
    ASSERT_GT(raw.gates, 5000);
    EXPECT_GT(raw.below, raw.gates * 8 / 10) << "the wedge reads folded";
    for (bool zhang : {true, false}) {
        Settings.nexradQualityDealiasing = zhang;
        TRows rows;
        ASSERT_TRUE(BuildDerivedRows(factory, 6, vel, &NEXRADStormMotion, rows));
        const TWedge w = wedge(rows);
        std::printf("[ wedge    ] %s: %d gates, %d below zero (read %d), mean %.1f kt (read %.1f kt)\n",
                    zhang ? "Zhang" : "Bargen-Brown", w.gates, w.below, raw.below, w.sumKnots / w.gates,
                    raw.sumKnots / raw.gates);
        EXPECT_LT(w.below, w.gates * 3 / 100) << (zhang ? "Zhang" : "Bargen-Brown");
        EXPECT_GT(w.sumKnots / w.gates, 50) << (zhang ? "Zhang" : "Bargen-Brown");
    }
    Settings.nexradQualityDealiasing = true;
    NEXRADLevel2Services().derivedRows = nullptr;
}

// Folding jumps (neighbouring valid gates more than the Nyquist velocity apart, along the radials and
// between them) of the lowest velocity cut, read and after each method, and the largest group of
// calm gates a method turned. In the winter (KMKX) and clear-air (KCRP) cuts no echo nears the
// Nyquist velocity, and the nor'easter's (KLWX) and the tornado day's (KDMX) winds stay below one
// and a half times it (75 and 81 kt): a turned calm group there is a streak the method made (the
// multi-pass method drew one of -60..-70 kt ten kilometres west of KMKX, and turned the whole cell
// south-south-east of KDMX, read inbound at 25 kt, into 80 kt outbound). The counts:
//
//   cut                 jumps read   Zhang   Bargen-Brown   largest calm group turned: Zhang   B-B
//   KLWX 2018-03-02 0.48     19299    6598           6846                                 37    37
//   KMKX 2020-01-15 0.48      4128    4071           4058                                  4     0
//   KCRP 2020-01-01 0.48      6136    5961           5189                                  0     0
//   KDMX 2022-03-05 0.48      8105    7926           6414                                  3     3
//   before this rule:
//   KLWX                     19299    2626           7722                                655    10
//   KMKX                      4128    3689           3544                                277     5
//   KCRP                      6136    5362           4692                               2642     4
//   KDMX                      8105    5785           4606                               5701     5
TEST(DerivedProducts, DealiasingLeavesNoStreaksInCalmEcho) {
    struct TCase {
        const char *name;
        std::vector<uint8_t> (*bytes)();
        int readJumps;
    };
    const TCase cases[] = {
        {"KLWX 2018-03-02 11:53", KLWXNorEaster, 19299},
        {"KMKX 2020-01-15 15:00", KMKXWinter, 4128},
        {"KCRP 2020-01-01 00:04", KCRPClearAir, 6136},
        {"KDMX 2022-03-05 23:23", KDMXTornadoDay, 8105},
    };
    constexpr int CalmGroupCeiling = 40; // gates: about 2 km by 1.5 km at 20 km from the radar
    for (const TCase &c : cases) {
        const auto volume = DecodeArchive(c.bytes());
        const TVelocityCut cut = LowestVelocityCut(*volume);
        ASSERT_EQ(cut.rows.size(), 720u) << c.name;
        const double vn = cut.nyquist[0];
        const int read = FoldingJumpsOf(cut.rows, vn, true);
        EXPECT_EQ(read, c.readJumps) << c.name;
        int jumps[2], calm[2];
        for (int m = 0; m < 2; ++m) {
            TRows rows = cut.rows;
            DealiasTilt(rows, cut.nyquist, cut.superres,
                        m == 0 ? TDealiasMethod::MultiPass : TDealiasMethod::RadialContinuity);
            jumps[m] = FoldingJumpsOf(rows, vn, true);
            calm[m] = LargestCalmGroupTurned(cut.rows, rows, vn);
            EXPECT_LE(jumps[m], read) << c.name << (m == 0 ? " Zhang" : " Bargen-Brown");
            EXPECT_LE(calm[m], CalmGroupCeiling) << c.name << (m == 0 ? " Zhang" : " Bargen-Brown");
        }
        std::printf("[ calm     ] %s Vn %.1f: jumps read %d, Zhang %d, Bargen-Brown %d; largest calm group "
                    "turned: Zhang %d, Bargen-Brown %d\n",
                    c.name, vn, read, jumps[0], jumps[1], calm[0], calm[1]);
    }
}

// KCRP's Harvey cut stores velocity in 1 m/s steps (Nyquist 31.5 m/s): read in 0.5 m/s codes its folds
// are jumps of about twice the Nyquist velocity in those codes, which both methods find and unfold;
// read in its raw 1 m/s codes no jump reached the Nyquist velocity in codes and nothing was unfolded.
TEST(DerivedProducts, HarveyFoldsAreUnfoldedAtTheirRealNyquistVelocity) {
    const auto volume = DecodeArchive(WithPositiveLengths(
        ReadFile(fs::path(VIZ4_SOURCE_DIR) / "tests/radar/data/KCRP20170826_044114_doppler05.bin")));
    const TVelocityCut cut = LowestVelocityCut(*volume);
    ASSERT_EQ(cut.rows.size(), 720u);
    const double vn = cut.nyquist[0];
    EXPECT_NEAR(vn, 31.52 / 0.5, 0.01);
    const int read = FoldingJumpsOf(cut.rows, vn, true);
    int beyond[2] = {0, 0};
    for (int m = 0; m < 2; ++m) {
        TRows rows = cut.rows;
        DealiasTilt(rows, cut.nyquist, cut.superres,
                    m == 0 ? TDealiasMethod::MultiPass : TDealiasMethod::RadialContinuity);
        const int jumps = FoldingJumpsOf(rows, vn, true);
        for (const auto &row : rows)
            for (uint8_t c : row)
                beyond[m] += c >= 2 && std::abs(c - 129) > vn;
        std::printf("[ harvey   ] %s: jumps read %d, after %d; %d gates beyond the Nyquist velocity\n",
                    m == 0 ? "Zhang" : "Bargen-Brown", read, jumps, beyond[m]);
        EXPECT_LT(jumps, read);
    }
    EXPECT_GT(read, 500);
    EXPECT_GT(beyond[0], 1000);
    EXPECT_GT(beyond[1], 1000);
}

// The shears and KDP are worked out only where the reflectivity screen lets a value through, and
// their median filters only where such a value reads them: on real tilts every row equals the one
// worked out over every gate.
TEST(DerivedProducts, ScreenedGatesAloneGiveTheSameRows) {
    nexrad_engine::InstallDerivedProducts();
    Settings.nexradStormMotionCustom = true;
    Settings.nexradQualityDealiasing = true;
    uint8_t status = 1;
    TNEXRADLevel2VolumeFactory factory(false, true, Fixture("nexrad-l2/KDMX20250101_225441_V06").string(), &status,
                                       false);
    ASSERT_TRUE(factory.InternalVolume);
    const TNEXRADLevel2Volume &volume = *factory.InternalVolume;
    int vel = -1, phi = -1;
    for (size_t i = 0; i < volume.scannedProducts.size(); ++i) {
        const auto &P = volume.scannedProducts[i];
        if (vel < 0 && P.prodIndex == NEXRADMomentVEL)
            vel = int(i);
        if (phi < 0 && P.prodIndex == NEXRADMomentPHI)
            phi = int(i);
    }
    ASSERT_GE(vel, 0);
    ASSERT_GE(phi, 0);
    auto read = [&](int record, uint8_t datatype) {
        TRows rows;
        const auto &P = volume.scannedProducts[size_t(record)];
        for (int t = P.rayRange.X; t <= P.rayRange.Y; ++t) {
            rows.emplace_back();
            if (volume.messageGroups[size_t(t)].ReadData(volume.Stream(), datatype, false, rows.back()) <= 0)
                rows.back().clear();
        }
        return rows;
    };
    const bool half = volume.scannedProducts[size_t(vel)].superres;
    TRows dealiased;
    ASSERT_TRUE(BuildDerivedRows(factory, 6, vel, &NEXRADStormMotion, dealiased));
    const TRows reflectivity = read(vel, 5), everywhere = MedianFiltered(dealiased);
    int screenedOut = 0;
    for (const auto &row : reflectivity)
        for (uint8_t b : row)
            screenedOut += b <= 44;
    EXPECT_GT(screenedOut, 100000); // the screen has gates to leave out
    for (int k : {8, 9}) {
        TRows rows;
        ASSERT_TRUE(BuildDerivedRows(factory, k, vel, &NEXRADStormMotion, rows));
        EXPECT_EQ(rows, ShearFromFiltered(everywhere, reflectivity, half, k == 9)) << k;
    }
    // KDP with the reflectivity is the KDP without it where the echo is above 19 dBZ, no data elsewhere.
    const TRows phase = read(phi, 9), phaseReflectivity = read(phi, 5);
    int compared = 0;
    for (size_t t = 0; t < phase.size(); ++t) {
        std::vector<uint16_t> values(phase[t].size() / 2);
        std::memcpy(values.data(), phase[t].data(), values.size() * 2);
        const std::vector<uint8_t> screened = KDPRow(values, phaseReflectivity[t], half),
                                   all = KDPRow(values, {}, half);
        for (size_t l = 0; l < values.size(); ++l, ++compared)
            ASSERT_EQ(screened[l], l >= phaseReflectivity[t].size() || phaseReflectivity[t][l] > 50 ? all[l] : 0)
                << t << " " << l;
    }
    EXPECT_GT(compared, 500000);
    NEXRADLevel2Services().derivedRows = nullptr;
}

// KDP of the lowest tilt of KDMX's tornado day (2022-03-05 23:23, storms and stratiform rain): where
// the reflectivity holds no echo (no data, or 19 dBZ and weaker) the KDP sweep holds no data too, so
// it is neither drawn nor probed there; inside the echo it holds values, most of them near 0.
TEST(DerivedProducts, KDPHoldsNoDataWhereThereIsNoEcho) {
    nexrad_engine::InstallDerivedProducts();
    TempFolder tmp;
    const std::string path = tmp.File("volume");
    WriteFile(path, KDMXTornadoDay());
    uint8_t status = 1;
    TNEXRADLevel2VolumeFactory factory(false, true, path, &status, false);
    ASSERT_TRUE(factory.InternalVolume);
    const TNEXRADLevel2Volume &volume = *factory.InternalVolume;
    int phi = -1;
    for (size_t i = 0; i < volume.scannedProducts.size() && phi < 0; ++i)
        if (volume.scannedProducts[i].prodIndex == NEXRADMomentPHI)
            phi = int(i);
    ASSERT_GE(phi, 0);
    TRows kdp;
    ASSERT_TRUE(BuildDerivedRows(factory, 10, phi, &NEXRADStormMotion, kdp));
    const auto &P = volume.scannedProducts[size_t(phi)];
    int noEcho = 0, noEchoWithValue = 0, echo = 0, echoValues = 0, nonZero = 0;
    for (int t = P.rayRange.X; t <= P.rayRange.Y; ++t) {
        std::vector<uint8_t> reflectivity;
        ASSERT_GT(volume.messageGroups[size_t(t)].ReadData(volume.Stream(), 5, false, reflectivity), 0);
        const auto &row = kdp[size_t(t - P.rayRange.X)];
        for (size_t l = 0; l < row.size() && l < reflectivity.size(); ++l) {
            if (reflectivity[l] <= 50) {
                ++noEcho;
                noEchoWithValue += row[l] != 0;
            } else {
                ++echo;
                echoValues += row[l] != 0;
                nonZero += row[l] != 0 && row[l] != 46;
            }
        }
    }
    std::printf("[ kdp      ] %d gates without echo, %d with echo (%d of them other than 0 deg/km)\n", noEcho, echo,
                nonZero);
    EXPECT_GT(noEcho, 100000);
    EXPECT_EQ(noEchoWithValue, 0);
    EXPECT_GT(echo, 10000);
    EXPECT_EQ(echoValues, echo);
    EXPECT_GT(nonZero, echo / 4);
    NEXRADLevel2Services().derivedRows = nullptr;
}

// Storm-relative velocity takes the storm motion off every gate in the velocity's own terms: S knots
// from D degrees is S x 0.514444 m/s along the motion, 1.0289 codes of 0.5 m/s a knot (one code a
// knot was 3 % short, 1.7 codes at 60 knots), on KCRP's Harvey cut (velocity stored in 1 m/s steps)
// and on KTLX's tornado tilt of 2019-05-25 (0.5 m/s steps).
TEST(DerivedProducts, StormRelativeVelocityTakesTheStormMotionInMetresPerSecond) {
    nexrad_engine::InstallDerivedProducts();
    const bool savedCustom = Settings.nexradStormMotionCustom;
    const float savedSpeed = Settings.nexradStormMotionSpeed, savedAzimuth = Settings.nexradStormMotionAzimuth;
    Settings.nexradStormMotionCustom = true;
    Settings.nexradStormMotionSpeed = 60; // knots
    Settings.nexradStormMotionAzimuth = 225;
    Settings.nexradQualityDealiasing = true;
    for (const fs::path &file : {fs::path(VIZ4_SOURCE_DIR) / "tests/radar/data/KCRP20170826_044114_doppler05.bin",
                                 Fixture("nexrad-l2-trimmed/KTLX20190525_222419.bin")}) {
        SCOPED_TRACE(file.filename().string());
        TempFolder tmp;
        const std::string path = tmp.File("volume");
        WriteFile(path, WithPositiveLengths(ReadFile(file)));
        uint8_t status = 1;
        TNEXRADLevel2VolumeFactory factory(false, true, path, &status, false);
        ASSERT_TRUE(factory.InternalVolume);
        const TNEXRADLevel2Volume &volume = *factory.InternalVolume;
        const int vel = FirstVelocityRecord(volume);
        ASSERT_GE(vel, 0);
        TRows dealiased, relative;
        ASSERT_TRUE(BuildDerivedRows(factory, 6, vel, &NEXRADStormMotion, dealiased));
        ASSERT_TRUE(BuildDerivedRows(factory, 7, vel, &NEXRADStormMotion, relative));
        ASSERT_EQ(relative.size(), dealiased.size());
        const int first = volume.scannedProducts[size_t(vel)].rayRange.X;
        int compared = 0, wrong = 0;
        for (size_t t = 0; t < dealiased.size(); ++t) {
            const double azimuth = volume.messageGroups[first + t].dataHeader31.azm;
            const double metresPerSecond = 60 * 0.514444 * std::cos((azimuth - 225) * std::numbers::pi / 180);
            for (size_t g = 0; g < dealiased[t].size(); ++g) {
                const double expected = dealiased[t][g] + metresPerSecond / 0.5;
                if (dealiased[t][g] < 2 || expected < 2.5 || expected > 254.5)
                    continue;
                ++compared;
                if (std::fabs(relative[t][g] - expected) > 0.5 && ++wrong <= 5)
                    ADD_FAILURE() << "radial " << t << " (" << azimuth << " deg) gate " << g << ": "
                                  << int(dealiased[t][g]) << " became " << int(relative[t][g]) << ", not " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(compared, 50000);
    }
    Settings.nexradStormMotionCustom = savedCustom;
    Settings.nexradStormMotionSpeed = savedSpeed;
    Settings.nexradStormMotionAzimuth = savedAzimuth;
    NEXRADLevel2Services().derivedRows = nullptr;
}
