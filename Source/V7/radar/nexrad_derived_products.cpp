#include "radar/nexrad_derived_products.h"

#include "core/settings.h"
#include "platform/os/thread_pool.h"
#include "radar/nexrad_column_products.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_level2.h"
#include "radar/nexrad_storm_motion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace nexrad_derived {

namespace {

constexpr uint8_t Unresolved = 0, Resolved = 1, Invalid = 3;

int Workers() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

uint8_t ClampCode(double c) {
    return static_cast<uint8_t>(std::clamp(std::nearbyint(c), 2.0, 255.0));
}

// Gate l of a row, 0 (no data) past its end.
inline int At(const std::vector<uint8_t> &row, int l) {
    return l >= 0 && l < static_cast<int>(row.size()) ? row[static_cast<size_t>(l)] : 0;
}

struct TMultiPass {
    TRows &rows;
    std::vector<std::vector<uint8_t>> status;
    double Vn;
    int n;

    int Wrap(int t) const { return ((t % n) + n) % n; }
    bool IsResolved(int t, int l) const {
        const auto &s = status[static_cast<size_t>(Wrap(t))];
        return l >= 0 && l < static_cast<int>(s.size()) && s[static_cast<size_t>(l)] == Resolved;
    }
    int Code(int t, int l) const { return At(rows[static_cast<size_t>(Wrap(t))], l); }
    void UnfoldGate(int t, int l, double U) {
        auto &c = rows[static_cast<size_t>(Wrap(t))][static_cast<size_t>(l)];
        c = Unfold(c, U, Vn);
        status[static_cast<size_t>(Wrap(t))][static_cast<size_t>(l)] = Resolved;
    }
    // Gate l resolved in the three radials, their codes close: the expected velocity U.
    bool ThreeRadialTest(int t1, int t2, int t3, int l, double &U) const {
        if (!IsResolved(t1, l) || !IsResolved(t2, l) || !IsResolved(t3, l))
            return false;
        const int c1 = Code(t1, l), c2 = Code(t2, l), c3 = Code(t3, l);
        if (std::abs(c1 - c2) >= 0.8 * Vn || std::abs(c2 - c3) >= 0.8 * Vn)
            return false;
        U = (c1 + c2 + c3) / 3.0 - 129;
        return true;
    }
    void MarkInvalid(int t) {
        auto &row = rows[static_cast<size_t>(Wrap(t))];
        auto &s = status[static_cast<size_t>(Wrap(t))];
        for (size_t l = 0; l < row.size(); ++l)
            if (row[l] < 2)
                s[l] = Invalid;
    }

    // Fills outwards along radial X from gate l, each gate unfolded against the three before it.
    // Returns the gate the downward fill stopped at (-1 when it reached gate 0).
    int Fill(int X, int l) {
        const int gates = static_cast<int>(rows[static_cast<size_t>(Wrap(X))].size());
        auto &s = status[static_cast<size_t>(Wrap(X))];
        for (int Y = l; Y < gates && s[static_cast<size_t>(Y)] != Invalid; ++Y)
            UnfoldGate(X, Y, (Code(X, Y - 1) + Code(X, Y - 2) + Code(X, Y - 3)) / 3.0 - 129);
        int Y = l;
        for (; Y >= 0 && s[static_cast<size_t>(Y)] != Invalid; --Y) {
            if (Y + 3 >= gates)
                continue; // the gates above are missing: this gate is left for the later passes
            UnfoldGate(X, Y, (Code(X, Y + 1) + Code(X, Y + 2) + Code(X, Y + 3)) / 3.0 - 129);
        }
        return Y;
    }

    void RadialPass(int X, int dir) {
        const auto &row = rows[static_cast<size_t>(Wrap(X))];
        const auto &s = status[static_cast<size_t>(Wrap(X))];
        const int gates = static_cast<int>(row.size());
        int R1 = 0, R2 = 0;
        for (int l = gates - 1; l >= 0; --l) {
            R1 = s[static_cast<size_t>(l)] == Resolved ? R1 + 1 : 0;
            R2 = row[static_cast<size_t>(l)] >= 2 ? R2 + 1 : 0;
            if (R2 < 41 || R1 < 3 || l <= 40 || l + 2 >= gates || s[static_cast<size_t>(l + 1)] != Resolved ||
                s[static_cast<size_t>(l + 2)] != Resolved)
                continue;
            bool ok = true;
            for (int g = l - 41; g < l && ok; ++g)
                ok = row[static_cast<size_t>(g)] >= 2;
            for (int g = l - 2; g < l + 2 && ok; ++g)
                ok = std::abs(int(row[static_cast<size_t>(g + 1)]) - int(row[static_cast<size_t>(g)])) < 0.8 * Vn;
            double U;
            if (!ok || !ThreeRadialTest(X - dir, X - 2 * dir, X - 3 * dir, l, U))
                continue;
            // The fill made every gate from here down to where it stopped agree with its neighbours;
            // starting it again from each of them would change nothing, so the scan resumes below.
            l = Fill(X, l);
            R1 = R2 = 0;
        }
    }
};

double Mean(const std::vector<uint8_t> &row, double limit, int &count) {
    double sum = 0;
    count = 0;
    for (uint8_t c : row)
        if (c >= 2 && std::abs(c - 129.0) < limit) {
            sum += c - 129.0;
            ++count;
        }
    return count ? sum / count : 0;
}

int Median(std::array<int, 9> &v, int count) {
    std::sort(v.begin(), v.begin() + count);
    if (count % 2)
        return v[static_cast<size_t>(count / 2)];
    return (v[static_cast<size_t>(count / 2 - 1)] + v[static_cast<size_t>(count / 2)]) / 2;
}

} // namespace

uint8_t Unfold(uint8_t code, double U, double Vn) {
    const double v = code - 129.0;
    const double d = v - U;
    if (d > Vn)
        return ClampCode(v - 2 * Vn + 129);
    if (d < -Vn)
        return ClampCode(v + 2 * Vn + 129);
    return code;
}

bool DealiasMultiPass(TRows &rows, double Vn, bool halfDegree) {
    const int n = static_cast<int>(rows.size());
    if (n < 5 || Vn <= 0)
        return false;
    TMultiPass mp{rows, {}, Vn, n};
    mp.status.resize(rows.size());
    for (size_t t = 0; t < rows.size(); ++t)
        mp.status[t].assign(rows[t].size(), Unresolved);

    // Smooth radials and their low-velocity means.
    std::vector<bool> smooth(rows.size(), false);
    std::vector<double> lowMean(rows.size(), 0);
    std::vector<int> lowCount(rows.size(), 0);
    for (size_t t = 0; t < rows.size(); ++t) {
        const auto &row = rows[t];
        if (row.size() < 2)
            continue;
        bool ok = true;
        for (size_t l = 0; l + 1 < row.size() && ok; ++l)
            ok = !(row[l] >= 2 && row[l + 1] >= 2 && std::abs(int(row[l]) - int(row[l + 1])) >= 0.8 * Vn);
        smooth[t] = ok;
        if (ok)
            lowMean[t] = Mean(row, 0.3 * Vn, lowCount[t]);
    }
    int V = -1;
    double U = 0;
    auto sign = [&](int t) { return smooth[size_t(t)] ? lowMean[size_t(t)] : 0.0; };
    for (int t = 4; t < n && V < 0; ++t) {
        const double a = sign(t - 3), b = sign(t - 2), c = sign(t - 1), d = sign(t);
        if ((a > 0 && b > 0 && c < 0 && d < 0) || (a < 0 && b < 0 && c > 0 && d > 0)) {
            V = lowCount[size_t(t - 2)] < lowCount[size_t(t - 1)] ? t - 1 : t - 2;
            U = lowMean[size_t(V)];
        }
    }
    if (V < 0) {
        double best = 0;
        for (int t = 0; t < n; ++t) {
            if (!smooth[size_t(t)])
                continue;
            int count;
            const double m = Mean(rows[size_t(t)], 1e9, count);
            if (m > 0 && (V < 0 || m < best)) {
                V = t;
                best = m;
            }
        }
        if (V < 0)
            return false;
        U = best;
    }

    // The reference radial and its two neighbours.
    mp.MarkInvalid(V);
    for (size_t l = 0; l < rows[size_t(V)].size(); ++l)
        if (mp.status[size_t(V)][l] != Invalid)
            mp.UnfoldGate(V, static_cast<int>(l), U);
    for (int side : {-1, 1}) {
        const int X = V + side;
        mp.MarkInvalid(X);
        const int gates = static_cast<int>(rows[size_t(mp.Wrap(X))].size());
        for (int l = 0; l < gates; ++l)
            if (mp.status[size_t(mp.Wrap(X))][size_t(l)] != Invalid && mp.IsResolved(V, l))
                mp.UnfoldGate(X, l, U);
    }

    // First sweep outwards from the reference, both ways.
    for (int dir : {1, -1}) {
        for (int t = 2; t <= n / 2; ++t) {
            const int X = V + dir * t;
            mp.MarkInvalid(X);
            const int gates = static_cast<int>(rows[size_t(mp.Wrap(X))].size());
            for (int l = 0; l < gates; ++l) {
                double u;
                if (mp.status[size_t(mp.Wrap(X))][size_t(l)] != Invalid &&
                    mp.ThreeRadialTest(X - dir, X - 2 * dir, X - 3 * dir, l, u))
                    mp.UnfoldGate(X, l, u);
            }
            mp.RadialPass(X, dir);
        }
    }

    // Three further passes with wider azimuthal and radial searches.
    static constexpr int DepthHalf[3] = {3, 6, 10}, DepthWhole[3] = {6, 12, 20}, Window[3] = {20, 80, 200};
    for (int p = 0; p < 3; ++p) {
        const int A = halfDegree ? DepthHalf[p] : DepthWhole[p];
        const int W = Window[p];
        for (int dir : {1, -1}) {
            for (int t = 2; t <= n / 2; ++t) {
                const int X = V + dir * t;
                auto &s = mp.status[size_t(mp.Wrap(X))];
                const int gates = static_cast<int>(s.size());
                for (int l = 0; l < gates; ++l) {
                    if (s[size_t(l)] != Unresolved)
                        continue;
                    for (int j = 0; j < A; ++j) {
                        double u;
                        if (mp.ThreeRadialTest(X - dir * (1 + j), X - dir * (2 + j), X - dir * (3 + j), l, u)) {
                            mp.UnfoldGate(X, l, u);
                            break;
                        }
                    }
                }
                if (gates <= 80)
                    continue;
                const int last = gates - 1;
                auto visit = [&](int f) {
                    if (s[size_t(f)] != Unresolved)
                        return;
                    const int g = std::min(f + W, last);
                    for (int Y = f + 1; Y <= g - 2; ++Y) {
                        if (mp.IsResolved(X, Y) && mp.IsResolved(X, Y + 1) && mp.IsResolved(X, Y + 2)) {
                            mp.UnfoldGate(X, f, (mp.Code(X, Y) + mp.Code(X, Y + 1) + mp.Code(X, Y + 2)) / 3.0 - 129);
                            return;
                        }
                        const int m = 2 * f - Y;
                        if (m >= 1 && mp.IsResolved(X, m - 1) && mp.IsResolved(X, m) && mp.IsResolved(X, m + 1)) {
                            mp.UnfoldGate(X, f, (mp.Code(X, m - 1) + mp.Code(X, m) + mp.Code(X, m + 1)) / 3.0 - 129);
                            return;
                        }
                    }
                };
                for (int i = 0; i <= gates - 81; ++i) {
                    visit(80 + i);
                    if (i >= 1 && 80 - i >= 0)
                        visit(80 - i);
                }
            }
        }
    }
    return true;
}

void DealiasRadialContinuity(std::vector<uint8_t> &row, double Vn, bool halfDegree) {
    const size_t L = halfDegree ? 20 : 10;
    const double T = halfDegree ? Vn : Vn / 1.2;
    std::array<int, 20> window{};
    size_t count = 0, next = 0;
    int sum = 0;
    for (uint8_t &c : row) {
        if (c < 2)
            continue;
        int out = c;
        if (count > 0) {
            const double m = double(sum) / double(count);
            if (std::abs(c - m) > T)
                out = ClampCode(m >= c ? c + 2 * Vn : c - 2 * Vn);
        }
        if (count == L) {
            sum -= window[next];
        } else {
            ++count;
        }
        window[next] = out;
        sum += out;
        next = (next + 1) % L;
        c = static_cast<uint8_t>(out);
    }
}

void ApplyStormRelative(TRows &rows, const std::vector<float> &azimuths, double S, double D) {
    for (size_t t = 0; t < rows.size() && t < azimuths.size(); ++t) {
        const double shift = S * std::cos((azimuths[t] - D) * std::numbers::pi / 180.0);
        for (uint8_t &c : rows[t])
            if (c >= 2)
                c = ClampCode(c + shift);
    }
}

TRows ShearRows(const TRows &codes, const TRows &reflectivity, bool halfDegree, bool gateToGate) {
    const int n = static_cast<int>(codes.size());
    TRows M(codes.size());
    auto wrap = [n](int t) { return size_t(((t % n) + n) % n); };
    platform::os::ParallelFor(0, n - 1, Workers(), [&](int t) {
        const int gates = static_cast<int>(codes[size_t(t)].size());
        auto &m = M[size_t(t)];
        m.assign(size_t(gates), 0);
        for (int l = 3; l <= gates - 2; ++l) {
            std::array<int, 9> v{};
            int count = 0;
            for (int dt = -1; dt <= 1; ++dt)
                for (int dl = -1; dl <= 1; ++dl) {
                    const int c = At(codes[wrap(t + dt)], l + dl);
                    if (c >= 2)
                        v[size_t(count++)] = c;
                }
            m[size_t(l)] = static_cast<uint8_t>(count ? Median(v, count) : 0);
        }
    });
    TRows out(codes.size());
    const int s = halfDegree ? 2 : 1;
    platform::os::ParallelFor(0, n - 1, Workers(), [&](int t) {
        const int gates = static_cast<int>(codes[size_t(t)].size());
        const std::vector<uint8_t> *refl = size_t(t) < reflectivity.size() ? &reflectivity[size_t(t)] : nullptr;
        const bool screen = refl && !refl->empty() && refl->size() >= size_t(gates);
        auto &row = out[size_t(t)];
        row.assign(size_t(gates), 0);
        for (int l = 0; l < gates; ++l) {
            double N = 0;
            if (l >= 7 && l <= gates - 9) {
                if (gateToGate) {
                    const int a = At(M[wrap(t + 1)], l), b = At(M[size_t(t)], l);
                    if (a > 1 && b > 1)
                        N = (a - b) / 2.0;
                } else {
                    int count = 0;
                    double added = 0, subtracted = 0;
                    for (int r : {-3 * s, -2 * s, 2 * s, 3 * s})
                        for (int g : {l - 3 * s, l + 3 * s, l - 2 * s, l + 2 * s}) {
                            const int v = At(M[wrap(t + r)], g);
                            if (v < 2)
                                continue;
                            ++count;
                            (r > 0 ? added : subtracted) += v;
                        }
                    if (count >= 15)
                        N = (added - subtracted) / count / (double(l) / (gates - 3) * 17);
                }
            }
            const double h = !screen || (*refl)[size_t(l)] > 44 ? 2 * N : 0;
            double b = gateToGate ? std::clamp(h, -127.0, 128.0) + 127 : (std::clamp(h, -40.0, 40.0) + 40) * 255 / 80;
            b = std::nearbyint(b);
            row[size_t(l)] = static_cast<uint8_t>(b >= 255 ? 254 : b);
        }
    });
    return out;
}

std::vector<uint8_t> KDPRow(const std::vector<uint16_t> &phi, const std::vector<uint8_t> &reflectivity,
                            bool halfDegree) {
    const int gates = static_cast<int>(phi.size());
    std::vector<int> p(phi.size(), 0), d(phi.size(), 0);
    for (int l = 3; l <= gates - 4; ++l) {
        std::array<uint16_t, 7> w;
        std::copy(phi.begin() + (l - 3), phi.begin() + (l + 4), w.begin());
        std::nth_element(w.begin(), w.begin() + 3, w.end());
        p[size_t(l)] = w[3];
    }
    for (int l = 4; l <= gates - 5; ++l) {
        const int a = p[size_t(l)], b = p[size_t(l + 1)];
        if (a != 0 && b != 0 && a <= 54497 && b <= 54497)
            d[size_t(l)] = std::clamp(b - a, -32767, 32768) + 32767;
    }
    std::vector<uint8_t> out(phi.size());
    for (int l = 0; l < gates; ++l) {
        double kdp = 0;
        // Gates past the reflectivity data are tested like a radial without reflectivity.
        const bool echo = size_t(l) >= reflectivity.size() || reflectivity[size_t(l)] > 50;
        if (l >= 5 && l <= gates - 6 && echo && d[size_t(l)] != 0 && d[size_t(l + 1)] != 0) {
            double sum = 0;
            bool all = true;
            for (int g = l - 5; g <= l + 5 && all; ++g) {
                all = d[size_t(g)] != 0;
                sum += d[size_t(g)];
            }
            double x = all ? sum / 11 - 32767 : 0;
            if (halfDegree)
                x *= 2;
            kdp = x * 360 / 65535;
        }
        const double b = std::nearbyint((std::clamp(kdp, -2.0, 9.0) + 2) / 11 * 255);
        out[size_t(l)] = static_cast<uint8_t>(b >= 255 ? 254 : b);
    }
    return out;
}

bool BuildDerivedRows(TNEXRADLevel2VolumeFactory &factory, int productIdx, int scanIdx, TNEXRADStormMotion *stormMotion,
                      TRows &rows) {
    rows.clear();
    if (productIdx < 6 || productIdx > 10 || !factory.InternalVolume)
        return false;
    const TNEXRADLevel2Volume &volume = *factory.InternalVolume;
    if (scanIdx < 0 || size_t(scanIdx) >= volume.scannedProducts.size())
        return false;
    const TNEXRADLevel2ProductInterpretation &P = volume.scannedProducts[size_t(scanIdx)];
    const auto &radials = volume.messageGroups;
    const int F = P.rayRange.X, E = P.rayRange.Y;
    if (F < 0 || E < F || E >= static_cast<int>(radials.size()))
        return false;
    const int n = E - F + 1;
    const bool half = P.superres;
    const TNEXRADLevel2MessageStream &stream = volume.Stream();
    rows.resize(size_t(n));

    auto readReflectivity = [&](TRows &refl) {
        refl.resize(size_t(n));
        for (int t = 0; t < n; ++t)
            if (radials[size_t(F + t)].ReadData(stream, 5, false, refl[size_t(t)]) < 0)
                refl[size_t(t)].clear();
    };

    if (productIdx == 10) {
        TRows refl;
        readReflectivity(refl);
        platform::os::ParallelFor(0, n - 1, Workers(), [&](int t) {
            const TNEXRADLevel2Record &r = radials[size_t(F + t)];
            std::vector<uint8_t> bytes;
            if (!r.hasHighResPHIData || r.ReadData(stream, 9, false, bytes) <= 0)
                return; // no row
            std::vector<uint16_t> phi(bytes.size() / 2);
            std::memcpy(phi.data(), bytes.data(), phi.size() * 2);
            rows[size_t(t)] = KDPRow(phi, refl[size_t(t)], half);
        });
        return !rows.empty() && !rows[0].empty();
    }

    bool readable = false;
    for (int t = 0; t < n; ++t)
        if (radials[size_t(F + t)].ReadData(stream, 6, false, rows[size_t(t)]) > 0)
            readable = true;
        else
            rows[size_t(t)].clear();
    if (!readable)
        return false;
    const bool complete = half ? E - F >= 719 : E - F >= 359;
    if (Settings.nexradQualityDealiasing && complete) {
        DealiasMultiPass(rows, radials[size_t(F)].vel_nyquist / 50.0, half);
    } else {
        platform::os::ParallelFor(0, n - 1, Workers(), [&](int t) {
            DealiasRadialContinuity(rows[size_t(t)], radials[size_t(F + t)].vel_nyquist / 50.0, half);
        });
    }
    if (productIdx == 7) {
        const T2DFloatPoint v = GetNEXRADStormMotionVector(stormMotion ? *stormMotion : NEXRADStormMotion);
        std::vector<float> azimuths(static_cast<size_t>(n));
        for (int t = 0; t < n; ++t)
            azimuths[size_t(t)] = radials[size_t(F + t)].dataHeader31.azm;
        ApplyStormRelative(rows, azimuths, v.X, v.Y);
    } else if (productIdx == 8 || productIdx == 9) {
        TRows refl;
        readReflectivity(refl);
        rows = ShearRows(rows, refl, half, productIdx == 9);
    }
    return !rows[0].empty();
}

} // namespace nexrad_derived

void nexrad_engine::InstallDerivedProducts() {
    NEXRADLevel2Services().derivedRows = [](TNEXRADLevel2VolumeFactory &factory, int productIdx, int scanIdx,
                                            TNEXRADStormMotion *stormMotion, nexrad_derived::TRows &rows) {
        if (productIdx >= 11)
            return nexrad_column::ColumnProductRows(factory, productIdx, rows);
        return nexrad_derived::BuildDerivedRows(factory, productIdx, scanIdx, stormMotion, rows);
    };
}
