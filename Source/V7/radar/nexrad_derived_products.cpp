#include "radar/nexrad_derived_products.h"

#include "core/settings.h"
#include "platform/os/thread_pool.h"
#include "radar/nexrad_column_products.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_level2.h"
#include "radar/nexrad_storm_motion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nexrad_derived {

namespace {

constexpr uint8_t Unresolved = 0, Resolved = 1, Invalid = 3;

// The gates of a run the radial-continuity method reads before it unfolds against their mean.
size_t MinContinuityRun = 3;

int Workers() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// body(t) for every radial t of n on the shared pool, a few blocks of neighbouring radials a task: a
// task per radial spends more on the hand-over than on the radial.
template <typename F> void ForEachRadial(int n, F body) {
    const int blocks = std::min(n, Workers() * 4);
    platform::os::ParallelFor(0, blocks - 1, Workers(), [&](int b) {
        const int to = int(int64_t(n) * (b + 1) / blocks);
        for (int t = int(int64_t(n) * b / blocks); t < to; ++t)
            body(t);
    });
}

uint8_t ClampCode(double c) {
    return static_cast<uint8_t>(std::clamp(std::nearbyint(c), 2.0, 255.0));
}

// Gate l of a row, 0 (no data) past its end.
inline int At(const std::vector<uint8_t> &row, int l) {
    return l >= 0 && l < static_cast<int>(row.size()) ? row[static_cast<size_t>(l)] : 0;
}

// Compare-exchange: a gets the smaller value, b the larger.
template <typename T> inline void Order(T &a, T &b) {
    const T low = std::min(a, b);
    b = std::max(a, b);
    a = low;
}

// Sorting networks (no branches on the data) for the two median filters.
template <typename T> inline void Sort7(std::array<T, 7> &v) {
    Order(v[0], v[6]), Order(v[2], v[3]), Order(v[4], v[5]);
    Order(v[0], v[2]), Order(v[1], v[4]), Order(v[3], v[6]);
    Order(v[0], v[1]), Order(v[2], v[5]), Order(v[3], v[4]);
    Order(v[1], v[2]), Order(v[4], v[6]);
    Order(v[2], v[3]), Order(v[4], v[5]);
    Order(v[1], v[2]), Order(v[3], v[4]), Order(v[5], v[6]);
}
template <typename T> inline void Sort9(std::array<T, 9> &v) {
    Order(v[0], v[3]), Order(v[1], v[7]), Order(v[2], v[5]), Order(v[4], v[8]);
    Order(v[0], v[7]), Order(v[2], v[4]), Order(v[3], v[8]), Order(v[5], v[6]);
    Order(v[0], v[2]), Order(v[1], v[3]), Order(v[4], v[5]), Order(v[7], v[8]);
    Order(v[1], v[4]), Order(v[3], v[6]), Order(v[5], v[7]);
    Order(v[0], v[1]), Order(v[2], v[4]), Order(v[3], v[5]), Order(v[6], v[8]);
    Order(v[2], v[3]), Order(v[4], v[5]), Order(v[6], v[7]);
    Order(v[1], v[2]), Order(v[3], v[4]), Order(v[5], v[6]);
}

// Bit b set where status[b] equals `value`, for b below count (at most 64).
inline uint64_t StatusMask(const uint8_t *status, int count, uint8_t value) {
    uint64_t mask = 0;
    int b = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(char(value));
    for (; b + 16 <= count; b += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(status + b));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))) << b;
    }
#endif
    for (; b < count; ++b)
        mask |= uint64_t(status[b] == value) << b;
    return mask;
}

// The first position from `from` on where the two byte rows differ; n when none does. Eight bytes a
// step: most of a tilt's gates are as read.
inline int FirstDifference(const uint8_t *a, const uint8_t *b, int from, int n) {
    int l = from;
    for (; l + 8 <= n; l += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + l, 8);
        std::memcpy(&y, b + l, 8);
        if (x != y) {
            // The first byte in memory is the lowest of the word on a little-endian machine.
            if constexpr (std::endian::native == std::endian::little)
                return l + std::countr_zero(x ^ y) / 8;
            else
                return l + std::countl_zero(x ^ y) / 8;
        }
    }
    for (; l < n; ++l)
        if (a[l] != b[l])
            return l;
    return n;
}

// The working state of the multi-pass method. Radial indices passed in are already wrapped
// (0..n-1); every row keeps its own gate count.
struct TMultiPass {
    double Vn, close; // close: the largest code difference still taken as continuous (exclusive)
    int n;
    std::vector<uint8_t *> code, stat;
    std::vector<int> len;
    std::vector<uint8_t> &statusBuffer; // kept per thread: fresh memory of a tilt's size costs more than the work
    std::vector<uint64_t> triples;      // radial search: bit Y set when gates Y, Y+1, Y+2 are resolved
    std::vector<uint64_t> resolved, unresolved; // radial search: bit Y set when gate Y is (un)resolved
    std::vector<int> above, below;              // radial search: the unresolved gates from gate 80 up and below it down

    static std::vector<uint8_t> &StatusStore() {
        thread_local std::vector<uint8_t> store;
        return store;
    }

    TMultiPass(TRows &rows, double vn)
        : Vn(vn), close(0.8 * vn), n(static_cast<int>(rows.size())), statusBuffer(StatusStore()) {
        size_t total = 0;
        for (const auto &row : rows)
            total += row.size();
        statusBuffer.assign(total, Unresolved);
        size_t offset = 0;
        for (auto &row : rows) {
            code.push_back(row.data());
            stat.push_back(statusBuffer.data() + offset);
            len.push_back(static_cast<int>(row.size()));
            offset += row.size();
        }
    }

    int Wrap(int t) const { return static_cast<unsigned>(t) < static_cast<unsigned>(n) ? t : ((t % n) + n) % n; }
    bool IsResolved(int w, int l) const { return l >= 0 && l < len[size_t(w)] && stat[size_t(w)][l] == Resolved; }
    void UnfoldGate(int w, int l, double U) {
        uint8_t &c = code[size_t(w)][l];
        c = Unfold(c, U, Vn);
        stat[size_t(w)][l] = Resolved;
    }
    // Gate l resolved in the three radials, their codes close: the expected velocity U.
    bool ThreeRadialTest(int w1, int w2, int w3, int l, double &U) const {
        if (!IsResolved(w1, l) || !IsResolved(w2, l) || !IsResolved(w3, l))
            return false;
        const int c1 = code[size_t(w1)][l], c2 = code[size_t(w2)][l], c3 = code[size_t(w3)][l];
        if (std::abs(c1 - c2) >= close || std::abs(c2 - c3) >= close)
            return false;
        U = (c1 + c2 + c3) / 3.0 - 129;
        return true;
    }
    void MarkInvalid(int w) {
        const uint8_t *c = code[size_t(w)];
        uint8_t *s = stat[size_t(w)];
        for (int l = 0; l < len[size_t(w)]; ++l)
            s[l] = c[l] < 2 ? Invalid : s[l];
    }

    // Fills outwards along radial w from gate l (> 40), each gate unfolded against the three before
    // it. Returns the gate the downward fill stopped at (-1 when it reached gate 0).
    int Fill(int w, int l) {
        const int gates = len[size_t(w)];
        const uint8_t *c = code[size_t(w)];
        const uint8_t *s = stat[size_t(w)];
        for (int Y = l; Y < gates && s[Y] != Invalid; ++Y)
            UnfoldGate(w, Y, (c[Y - 1] + c[Y - 2] + c[Y - 3]) / 3.0 - 129);
        int Y = l;
        for (; Y >= 0 && s[Y] != Invalid; --Y) {
            if (Y + 3 >= gates)
                continue; // the gates above are missing: this gate is left for the later passes
            UnfoldGate(w, Y, (c[Y + 1] + c[Y + 2] + c[Y + 3]) / 3.0 - 129);
        }
        return Y;
    }

    // The radial pass on radial w; w1..w3 are the three radials done before it on this side.
    void RadialPass(int w, int w1, int w2, int w3) {
        const uint8_t *row = code[size_t(w)];
        const uint8_t *s = stat[size_t(w)];
        const int gates = len[size_t(w)];
        int R1 = 0, R2 = 0;
        for (int l = gates - 1; l >= 0; --l) {
            // Without branches: the runs break unpredictably.
            R1 = (R1 + 1) * int(s[l] == Resolved);
            R2 = (R2 + 1) * int(row[l] >= 2);
            if (R2 < 41 || R1 < 3 || l <= 40 || l + 2 >= gates || s[l + 1] != Resolved || s[l + 2] != Resolved)
                continue;
            bool ok = true;
            for (int g = l - 41; g < l && ok; ++g)
                ok = row[g] >= 2;
            for (int g = l - 2; g < l + 2 && ok; ++g)
                ok = std::abs(int(row[g + 1]) - int(row[g])) < close;
            double U;
            if (!ok || !ThreeRadialTest(w1, w2, w3, l, U))
                continue;
            // The fill made every gate from here down to where it stopped agree with its neighbours;
            // starting it again from each of them would change nothing, so the scan resumes below.
            l = Fill(w, l);
            R1 = R2 = 0;
        }
    }

    // Radial search on radial w (step b of the further passes).
    void SetTriple(int w, int Y) {
        const uint8_t *s = stat[size_t(w)];
        if (Y >= 0 && Y + 2 < len[size_t(w)] && s[Y] == Resolved && s[Y + 1] == Resolved && s[Y + 2] == Resolved)
            triples[size_t(Y) >> 6] |= uint64_t(1) << (Y & 63);
    }
    // First set bit in lo..hi, -1 when none.
    int FirstTriple(int lo, int hi) const {
        for (int Y = lo; Y <= hi;) {
            const uint64_t word = triples[size_t(Y) >> 6] >> (Y & 63);
            if (word)
                return Y + std::countr_zero(word) <= hi ? Y + std::countr_zero(word) : -1;
            Y = (Y | 63) + 1;
        }
        return -1;
    }
    // Last set bit in lo..hi, -1 when none.
    int LastTriple(int lo, int hi) const {
        for (int Y = hi; Y >= lo;) {
            const uint64_t word = triples[size_t(Y) >> 6] << (63 - (Y & 63));
            if (word)
                return Y - std::countl_zero(word) >= lo ? Y - std::countl_zero(word) : -1;
            Y = (Y & ~63) - 1;
        }
        return -1;
    }
    // Visits the unresolved gates outwards from gate 80 (80, 81, 79, 82, 78, ...); each takes the
    // nearest three resolved gates in a row within the window, the ones above it first at equal
    // distance. Only unresolved gates are visited: the others are left as they are.
    void RadialSearch(int w, int W) {
        const int gates = len[size_t(w)];
        const uint8_t *c = code[size_t(w)];
        const uint8_t *s = stat[size_t(w)];
        // Bit masks of the resolved and the unresolved gates, 64 gates a word, then the triples
        // from the resolved mask shifted by one and two gates.
        const size_t words = (size_t(gates) + 63) / 64;
        resolved.resize(words);
        unresolved.resize(words);
        for (size_t w = 0; w < words; ++w) {
            const int base = int(w) * 64, end = std::min(64, gates - base);
            resolved[w] = StatusMask(s + base, end, Resolved);
            unresolved[w] = StatusMask(s + base, end, Unresolved);
        }
        triples.resize(words);
        for (size_t w = 0; w < words; ++w) {
            const uint64_t next = w + 1 < words ? resolved[w + 1] : 0;
            triples[w] = resolved[w] & (resolved[w] >> 1 | next << 63) & (resolved[w] >> 2 | next << 62);
        }
        above.clear();
        below.clear();
        for (int f = 80; f < gates;) {
            const uint64_t word = unresolved[size_t(f) >> 6] >> (f & 63);
            if (!word) {
                f = (f | 63) + 1;
                continue;
            }
            f += std::countr_zero(word);
            if (f < gates)
                above.push_back(f);
            ++f;
        }
        for (int f = 79; f >= std::max(0, 161 - gates); --f) // as far below 80 as the last gate is above
            if ((unresolved[size_t(f) >> 6] >> (f & 63)) & 1)
                below.push_back(f);
        const int last = gates - 1;
        auto visit = [&](int f) {
            const int reach = std::min(f + W, last) - 2 - f; // the farthest distance searched
            if (reach < 1)
                return;
            const int up = FirstTriple(f + 1, f + reach);
            const int down = f >= 2 ? LastTriple(std::max(0, f - 1 - reach), f - 2) : -1;
            int Y;
            if (up >= 0 && (down < 0 || up - f <= f - 1 - down))
                Y = up;
            else if (down >= 0)
                Y = down;
            else
                return;
            UnfoldGate(w, f, (c[Y] + c[Y + 1] + c[Y + 2]) / 3.0 - 129);
            for (int y = f - 2; y <= f; ++y)
                SetTriple(w, y);
        };
        // Gate 80 + i comes before gate 80 - i.
        size_t a = 0, b = 0;
        while (a < above.size() || b < below.size()) {
            if (b == below.size() || (a < above.size() && above[a] - 80 <= 80 - below[b]))
                visit(above[a++]);
            else
                visit(below[b++]);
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

    TMultiPass mp(rows, Vn);
    // The reference radial and its two neighbours.
    mp.MarkInvalid(V);
    for (int l = 0; l < mp.len[size_t(V)]; ++l)
        if (mp.stat[size_t(V)][l] != Invalid)
            mp.UnfoldGate(V, l, U);
    for (int side : {-1, 1}) {
        const int w = mp.Wrap(V + side);
        mp.MarkInvalid(w);
        for (int l = 0; l < mp.len[size_t(w)]; ++l)
            if (mp.stat[size_t(w)][l] != Invalid && mp.IsResolved(V, l))
                mp.UnfoldGate(w, l, U);
    }

    // First sweep outwards from the reference, both ways.
    for (int dir : {1, -1}) {
        for (int t = 2; t <= n / 2; ++t) {
            const int X = V + dir * t;
            const int w = mp.Wrap(X), w1 = mp.Wrap(X - dir), w2 = mp.Wrap(X - 2 * dir), w3 = mp.Wrap(X - 3 * dir);
            mp.MarkInvalid(w);
            for (int l = 0; l < mp.len[size_t(w)]; ++l) {
                double u;
                if (mp.stat[size_t(w)][l] != Invalid && mp.ThreeRadialTest(w1, w2, w3, l, u))
                    mp.UnfoldGate(w, l, u);
            }
            mp.RadialPass(w, w1, w2, w3);
        }
    }

    // Three further passes with wider azimuthal and radial searches.
    static constexpr int DepthHalf[3] = {3, 6, 10}, DepthWhole[3] = {6, 12, 20}, Window[3] = {20, 80, 200};
    std::array<int, 22> behind; // the radials X -+ 1 .. X -+ (A + 2), wrapped
    for (int p = 0; p < 3; ++p) {
        const int A = halfDegree ? DepthHalf[p] : DepthWhole[p];
        for (int dir : {1, -1}) {
            for (int t = 2; t <= n / 2; ++t) {
                const int X = V + dir * t;
                const int w = mp.Wrap(X);
                for (int k = 0; k < A + 2; ++k)
                    behind[size_t(k)] = mp.Wrap(X - dir * (1 + k));
                const uint8_t *s = mp.stat[size_t(w)];
                const int gates = mp.len[size_t(w)];
                bool left = false; // a gate still unresolved
                for (const uint8_t *z = s;
                     (z = static_cast<const uint8_t *>(std::memchr(z, Unresolved, size_t(s + gates - z)))); ++z) {
                    const int l = static_cast<int>(z - s);
                    bool done = false;
                    for (int j = 0; j < A && !done; ++j) {
                        double u;
                        done =
                            mp.ThreeRadialTest(behind[size_t(j)], behind[size_t(j + 1)], behind[size_t(j + 2)], l, u);
                        if (done)
                            mp.UnfoldGate(w, l, u);
                    }
                    left = left || !done;
                }
                if (gates > 80 && left)
                    mp.RadialSearch(w, Window[p]);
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
    // The mean of the window of the last run long enough to be a reference, for the first gates
    // after a gap; NaN while the radial has had none.
    double before = std::numeric_limits<double>::quiet_NaN();
    for (uint8_t &c : row) {
        if (c < 2) {
            // A gap or a range-folded gate breaks the radial's continuity: the run beyond it
            // builds its own window.
            if (count >= MinContinuityRun)
                before = double(sum) / double(count);
            count = next = 0;
            sum = 0;
            continue;
        }
        int out = c;
        if (count >= MinContinuityRun) {
            const double m = double(sum) / double(count);
            if (std::abs(c - m) > T)
                out = ClampCode(m >= c ? c + 2 * Vn : c - 2 * Vn);
        } else if (!std::isnan(before) && std::abs(c - before) > 1.5 * T) {
            // Until a few gates agree the run has no reference of its own (a single noisy gate
            // would otherwise turn every gate after it); its first gates are measured against
            // the velocities before the gap, and only a difference near twice the Nyquist
            // velocity, a fold, moves them: a velocity that merely changes across the gap stays.
            out = ClampCode(before >= c ? c + 2 * Vn : c - 2 * Vn);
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

namespace {

// What a method changed, judged by the echo around it. First, every area of the tilt read
// continuous (neighbouring gates within a quarter of the Nyquist velocity of each other; a fold is a
// jump of about twice it) that holds moved gates takes one move, the one the method gave most of its
// gates: the velocities read inside such an area hold no fold, so a method that moved only part of
// it (a radial whose run started from a folded gate, noise it turned beside calm echo) is wrong on
// one side, most likely the smaller. Then a moved area keeps its move only where the echo around it
// supports it (see KeepSupportedMoves). The working arrays are kept per thread from one tilt to the
// next: fresh memory of a tilt's size costs more than the work.
class TReadAreas {
public:
    // `rows` as read, before the method changes them.
    TReadAreas(TRows &rows, double Vn, bool wrap)
        : rows_(rows), Vn_(Vn), close_(0.25 * Vn), wrap_(wrap), s_(Scratch()) {
        s_.offset.clear();
        size_t total = 0;
        for (const auto &row : rows) {
            s_.offset.push_back(total);
            total += row.size();
        }
        s_.offset.push_back(total);
        s_.raw.resize(total);
        for (size_t t = 0; t < rows.size(); ++t)
            std::copy(rows[t].begin(), rows[t].end(), s_.raw.begin() + long(s_.offset[t]));
    }

    // Gives every read-continuous area holding moved gates the move most of its gates were given
    // (none on a tie).
    void Form() {
        s_.area.assign(s_.raw.size(), -1);
        s_.gates.clear();
        s_.start.clear();
        s_.large.clear();
        // An area holding more gates as read than the method moved in the whole tilt keeps its read
        // values whatever else it holds: its growth stops there.
        moved_ = 0;
        for (int t = 0; t < int(rows_.size()); ++t) {
            const uint8_t *now = rows_[size_t(t)].data();
            const uint8_t *read = s_.raw.data() + s_.offset[size_t(t)];
            const int gates = int(rows_[size_t(t)].size());
            for (int l = 0; (l = FirstDifference(now, read, l, gates)) < gates; ++l)
                ++moved_;
        }
        for (int t = 0; t < int(rows_.size()); ++t) {
            const uint8_t *now = rows_[size_t(t)].data();
            const uint8_t *read = s_.raw.data() + s_.offset[size_t(t)];
            const int gates = int(rows_[size_t(t)].size());
            for (int l = 0; (l = FirstDifference(now, read, l, gates)) < gates; ++l)
                if (s_.area[At(t, l)] < 0)
                    Grow(t, l);
        }
        s_.start.push_back(s_.gates.size());
        s_.shift.clear();
        for (size_t id = 0; id + 1 < s_.start.size(); ++id) {
            int best = 0;
            if (!s_.large[id]) {
                s_.votes.clear();
                for (size_t i = s_.start[id]; i < s_.start[id + 1]; ++i)
                    Vote(Shift(Radial(s_.gates[i]), Gate(s_.gates[i])));
                int votes = 0;
                bool tie = false;
                for (const auto &[shift, n] : s_.votes) {
                    if (n > votes)
                        best = shift, votes = n, tie = false;
                    else if (n == votes)
                        tie = true;
                }
                best = tie ? 0 : best;
            }
            s_.shift.push_back(best);
            Apply(id, best);
        }
        largestMoved_ = 0;
        for (size_t id = 0; id + 1 < s_.start.size(); ++id)
            if (s_.shift[id] != 0)
                largestMoved_ = std::max(largestMoved_, s_.start[id + 1] - s_.start[id]);
    }

    // A moved area keeps its move only where the echo around it supports it. Only edges between
    // coherent gates count (each read like two of its neighbours: echo, not a lone noisy gate), only
    // towards gates as read or in areas already kept, and only a clear change of the step across the
    // edge (by the Nyquist velocity or more; a fold changes it by about twice that): the move is kept
    // when more edges gain than lose. A kept area supports its neighbours in turn; the rest go back to
    // their read values. So moved areas holding each other up with nothing behind them (noise and
    // calm echo a method turned together, a streak of -60 kt beside gates of a few knots) go back.
    void KeepSupportedMoves() {
        const size_t areas = s_.start.size() - 1;
        s_.coherent.assign(s_.raw.size(), Unknown);
        s_.stillSize.clear();
        s_.state.assign(areas, Waiting);
        s_.work.clear();
        for (size_t id = areas; id-- > 0;)
            if (s_.shift[id] != 0)
                s_.work.push_back(int(id)); // taken from the back: the first area first
        while (!s_.work.empty()) {
            const int id = s_.work.back();
            s_.work.pop_back();
            if (s_.state[size_t(id)] == Kept)
                continue;
            int gains = 0, losses = 0;
            s_.touching.clear();
            s_.behind.clear();
            for (size_t i = s_.start[size_t(id)]; i < s_.start[size_t(id) + 1]; ++i) {
                const int t = Radial(s_.gates[i]), l = Gate(s_.gates[i]);
                const int now = rows_[size_t(t)][size_t(l)], before = Read(t, l);
                bool coherent = false, known = false;
                ForNeighbours(t, l, [&](int nt, int nl) {
                    const int32_t other_area = s_.area[At(nt, nl)];
                    const int other = rows_[size_t(nt)][size_t(nl)];
                    if (other_area == id || other < 2)
                        return;
                    if (other_area >= 0 && s_.shift[size_t(other_area)] != 0 && s_.state[size_t(other_area)] != Kept) {
                        s_.touching.push_back(other_area);
                        return;
                    }
                    if (!known)
                        coherent = Coherent(t, l), known = true;
                    if (!coherent || !Coherent(nt, nl))
                        return;
                    const int gain = std::abs(before - other) - std::abs(now - other);
                    gains += gain >= Vn_;
                    losses += gain <= -Vn_;
                    if (gain >= Vn_)
                        s_.behind.push_back(other_area >= 0 ? other_area : -2 - Still(nt, nl));
                });
            }
            // The echo a move is measured against could as well be the folded side: of the two,
            // the smaller is taken as folded. A move stands when the areas that support it (read
            // or kept) are together at least as large as the area moved.
            size_t support = 0;
            if (gains > losses) {
                std::sort(s_.behind.begin(), s_.behind.end());
                s_.behind.erase(std::unique(s_.behind.begin(), s_.behind.end()), s_.behind.end());
                for (int32_t b : s_.behind)
                    support += b < 0                 ? s_.stillSize[size_t(-2 - b)]
                               : s_.large[size_t(b)] ? largestMoved_
                                                     : s_.start[size_t(b) + 1] - s_.start[size_t(b)];
            }
            if (gains <= losses || support < s_.start[size_t(id) + 1] - s_.start[size_t(id)])
                continue; // looked at again when a neighbour is kept
            s_.state[size_t(id)] = Kept;
            for (int32_t a : s_.touching)
                if (s_.state[size_t(a)] != Kept)
                    s_.work.push_back(a);
        }
        for (size_t id = 0; id < areas; ++id)
            if (s_.shift[id] != 0 && s_.state[id] != Kept) {
                Apply(id, 0);
                s_.shift[id] = 0;
            }
    }

    // The tilt's folding jumps now less those it was read with: only edges at a moved gate differ.
    int AddedJumps() const {
        int added = 0;
        for (size_t id = 0; id + 1 < s_.start.size(); ++id) {
            if (s_.shift[id] == 0)
                continue;
            for (size_t i = s_.start[id]; i < s_.start[id + 1]; ++i) {
                const int t = Radial(s_.gates[i]), l = Gate(s_.gates[i]);
                const size_t at = At(t, l);
                const int now = rows_[size_t(t)][size_t(l)], before = Read(t, l);
                ForNeighbours(t, l, [&](int nt, int nl) {
                    const size_t other_at = At(nt, nl);
                    const int32_t a = s_.area[other_at];
                    if (a >= 0 && s_.shift[size_t(a)] != 0 && other_at < at)
                        return; // this edge was counted from the other gate
                    const int other = rows_[size_t(nt)][size_t(nl)], otherRead = Read(nt, nl);
                    if (other < 2)
                        return;
                    added += (std::abs(now - other) > Vn_) - (std::abs(before - otherRead) > Vn_);
                });
            }
        }
        return added;
    }

    void PutBackAll() {
        for (size_t t = 0; t < rows_.size(); ++t)
            std::copy_n(s_.raw.begin() + long(s_.offset[t]), rows_[t].size(), rows_[t].begin());
    }

private:
    enum : uint8_t { Waiting, Kept };
    enum : uint8_t { No, Yes, Unknown };
    struct TScratch {
        std::vector<uint8_t> raw, state, coherent, large; // large: an area grown only as far as showed it large
        std::vector<size_t> offset, start;
        // area: a gate's area (>= 0), -1 none yet, -2 - k: still area k (no moved gate)
        std::vector<int32_t> area, work, touching, shift, behind;
        std::vector<size_t> stillSize;
        std::vector<uint32_t> gates; // radial << 16 | gate, the areas' gates one area after another
        std::vector<uint32_t> still;
        std::vector<std::pair<int, int>> votes;
    };
    static TScratch &Scratch() {
        thread_local TScratch scratch;
        return scratch;
    }
    static uint32_t Pack(int t, int l) { return uint32_t(t) << 16 | uint32_t(l); }
    static int Radial(uint32_t packed) { return int(packed >> 16); }
    static int Gate(uint32_t packed) { return int(packed & 0xFFFF); }
    size_t At(int t, int l) const { return s_.offset[size_t(t)] + size_t(l); }
    int Read(int t, int l) const { return s_.raw[At(t, l)]; }
    int Shift(int t, int l) const { return int(rows_[size_t(t)][size_t(l)]) - Read(t, l); }

    // The area around gate (t, l): every gate joined to it through neighbours read within close_ of
    // each other, or as much of it as shows it large (more gates as read than the tilt has moved).
    // An area that meets a large one is part of it.
    void Grow(int t, int l) {
        const int id = int(s_.start.size());
        s_.start.push_back(s_.gates.size());
        s_.large.push_back(0);
        s_.area[At(t, l)] = id;
        s_.gates.push_back(Pack(t, l));
        size_t still = 0;
        for (size_t i = s_.start.back(); i < s_.gates.size() && !s_.large[size_t(id)]; ++i) {
            const int gt = Radial(s_.gates[i]), gl = Gate(s_.gates[i]);
            const int r = Read(gt, gl);
            still += Shift(gt, gl) == 0;
            if (still > moved_)
                s_.large[size_t(id)] = 1;
            ForNeighbours(gt, gl, [&](int nt, int nl) {
                int32_t &a = s_.area[At(nt, nl)];
                const int nr = Read(nt, nl);
                if (nr < 2 || std::abs(nr - r) > close_ || a == id)
                    return;
                if (a >= 0) {
                    s_.large[size_t(id)] = 1; // only a large area leaves gates of its region outside
                    return;
                }
                a = id;
                s_.gates.push_back(Pack(nt, nl));
            });
        }
    }
    // The still area (read continuous, holding no moved gate) of gate (t, l), found when first asked;
    // its size is counted up to the largest moved area (enough to compare any move with).
    int32_t Still(int t, int l) {
        int32_t &a = s_.area[At(t, l)];
        if (a <= -2)
            return -2 - a;
        const int32_t id = int32_t(s_.stillSize.size());
        a = -2 - id;
        s_.still.clear();
        s_.still.push_back(Pack(t, l));
        bool large = false;
        for (size_t i = 0; i < s_.still.size() && !large; ++i) {
            const int gt = Radial(s_.still[i]), gl = Gate(s_.still[i]);
            const int r = Read(gt, gl);
            ForNeighbours(gt, gl, [&](int nt, int nl) {
                int32_t &b = s_.area[At(nt, nl)];
                const int nr = Read(nt, nl);
                if (nr < 2 || std::abs(nr - r) > close_ || b == -2 - id)
                    return;
                if (b != -1) {
                    large = true; // part of an area counted no further, or of a large one
                    return;
                }
                b = -2 - id;
                s_.still.push_back(Pack(nt, nl));
            });
            large = large || s_.still.size() >= largestMoved_;
        }
        s_.stillSize.push_back(large ? largestMoved_ : s_.still.size());
        return id;
    }
    void Vote(int shift) {
        for (auto &[s, n] : s_.votes)
            if (s == shift) {
                ++n;
                return;
            }
        s_.votes.emplace_back(shift, 1);
    }
    // Gives every gate of an area its read value moved by `shift`, kept in 2..255.
    void Apply(size_t id, int shift) {
        for (size_t i = s_.start[id]; i < s_.start[id + 1]; ++i) {
            const int t = Radial(s_.gates[i]), l = Gate(s_.gates[i]);
            rows_[size_t(t)][size_t(l)] =
                static_cast<uint8_t>(shift ? std::clamp(Read(t, l) + shift, 2, 255) : Read(t, l));
        }
    }
    // A gate read like at least two of its neighbours: part of an echo, not a lone noisy gate.
    bool Coherent(int t, int l) {
        uint8_t &known = s_.coherent[At(t, l)];
        if (known == Unknown) {
            const int r = Read(t, l);
            int like = 0;
            ForNeighbours(t, l, [&](int nt, int nl) {
                const int o = Read(nt, nl);
                like += o >= 2 && std::abs(o - r) <= close_;
            });
            known = like >= 2 ? Yes : No;
        }
        return known == Yes;
    }
    template <typename F> void ForNeighbours(int t, int l, F f) const {
        const int n = int(rows_.size());
        if (l > 0)
            f(t, l - 1);
        if (l + 1 < int(rows_[size_t(t)].size()))
            f(t, l + 1);
        for (int nt : {t - 1, t + 1}) {
            if (nt < 0 || nt >= n) {
                if (!wrap_ || n < 2)
                    continue;
                nt = (nt + n) % n;
            }
            if (l < int(rows_[size_t(nt)].size()))
                f(nt, l);
        }
    }

    TRows &rows_;
    double Vn_, close_;
    bool wrap_;
    TScratch &s_;
    size_t moved_ = 0, largestMoved_ = 0; // gates the method moved; the largest area that keeps a move
};

} // namespace

void DealiasTilt(TRows &rows, const std::vector<double> &nyquist, bool halfDegree, TDealiasMethod method) {
    if (rows.empty() || nyquist.size() < rows.size() || nyquist[0] <= 0 || rows.size() > 0xFFFF)
        return;
    const double Vn = nyquist[0];
    TReadAreas areas(rows, Vn, rows.size() >= (halfDegree ? 720u : 360u));
    if (method == TDealiasMethod::MultiPass) {
        if (!DealiasMultiPass(rows, Vn, halfDegree))
            return;
    } else {
        ForEachRadial(int(rows.size()),
                      [&](int t) { DealiasRadialContinuity(rows[size_t(t)], nyquist[size_t(t)], halfDegree); });
    }
    areas.Form();
    areas.KeepSupportedMoves();
    // Whatever the areas kept, the tilt never shows more folds than it was read with.
    if (areas.AddedJumps() > 0)
        areas.PutBackAll();
}

void ApplyStormRelative(TRows &rows, const std::vector<float> &azimuths, double S, double D) {
    // The rows' codes step 0.5 m/s whatever the volume stored; a knot is 0.514444 m/s.
    constexpr double codesPerKnot = 0.514444 / 0.5;
    const int n = static_cast<int>(std::min(rows.size(), azimuths.size()));
    ForEachRadial(n, [&](int t) {
        const double shift = S * codesPerKnot * std::cos((azimuths[size_t(t)] - D) * std::numbers::pi / 180.0);
        // One shift for the whole radial: its codes map through a table.
        std::array<uint8_t, 256> to;
        for (int c = 0; c < 256; ++c)
            to[size_t(c)] = c >= 2 ? ClampCode(c + shift) : uint8_t(c);
        for (uint8_t &c : rows[size_t(t)])
            c = to[c];
    });
}

namespace {

// The filter over the gates within[t] of each radial t; the others stay 0.
TRows MedianFilteredOver(const TRows &codes, const std::vector<std::pair<int, int>> &within) {
    const int n = static_cast<int>(codes.size());
    TRows M(codes.size());
    ForEachRadial(n, [&](int t) {
        const std::vector<uint8_t> *near[3] = {&codes[size_t(t == 0 ? n - 1 : t - 1)], &codes[size_t(t)],
                                               &codes[size_t(t == n - 1 ? 0 : t + 1)]};
        const int gates = static_cast<int>(codes[size_t(t)].size());
        auto &m = M[size_t(t)];
        m.assign(size_t(gates), 0);
        // Each gate's three codes across the radials, sorted (invalid codes as 0, below every valid
        // one), and how many are valid: every neighbourhood is three such columns side by side.
        thread_local std::vector<std::array<uint8_t, 3>> column;
        thread_local std::vector<uint8_t> valid;
        column.resize(size_t(gates) + 1);
        valid.resize(size_t(gates) + 1);
        const int from = std::max(3, within[size_t(t)].first), to = std::min(gates - 2, within[size_t(t)].second);
        if (from > to)
            return;
        for (int g = from - 1; g <= to + 1; ++g) {
            uint8_t a = uint8_t(At(*near[0], g)), b = uint8_t(At(*near[1], g)), c = uint8_t(At(*near[2], g));
            valid[size_t(g)] = uint8_t((a >= 2) + (b >= 2) + (c >= 2));
            a = a >= 2 ? a : 0, b = b >= 2 ? b : 0, c = c >= 2 ? c : 0;
            Order(a, b), Order(b, c), Order(a, b);
            column[size_t(g)] = {a, b, c};
        }
        for (int l = from; l <= to; ++l) {
            const auto &x = column[size_t(l - 1)], &y = column[size_t(l)], &z = column[size_t(l + 1)];
            const int k = valid[size_t(l - 1)] + valid[size_t(l)] + valid[size_t(l + 1)];
            if (k == 0)
                continue;
            if (k == 9) {
                // All valid: the median of nine from sorted columns, the median of the largest
                // low, the middle middle and the smallest high.
                int lo = std::max({x[0], y[0], z[0]}), mid = x[1], hi = std::min({x[2], y[2], z[2]});
                int b = y[1], c = z[1];
                Order(mid, b), Order(b, c), Order(mid, b); // b: the middle of the middles
                mid = b;
                Order(lo, mid), Order(mid, hi), Order(lo, mid);
                m[size_t(l)] = static_cast<uint8_t>(mid);
                continue;
            }
            // The k valid codes end the sorted list.
            std::array<int, 9> v{x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
            Sort9(v);
            m[size_t(l)] = static_cast<uint8_t>((v[size_t(9 - k + (k - 1) / 2)] + v[size_t(9 - k + k / 2)]) / 2);
        }
    });
    return M;
}

// Whether the reflectivity screen applies to a radial of `gates` velocity gates.
bool Screened(const TRows &reflectivity, size_t t, int gates) {
    return t < reflectivity.size() && !reflectivity[t].empty() && reflectivity[t].size() >= size_t(gates);
}

// The gates of each radial whose filtered value a shear of either kind can read: a screened radial's
// shear is worked out only where the echo is above 13 dBZ, and reads the filter at the same gate of
// the next radial (gate-to-gate) or up to 3s gates away in the radials 2s and 3s away (azimuthal).
std::vector<std::pair<int, int>> ShearGates(const TRows &codes, const TRows &reflectivity, bool halfDegree) {
    const int n = static_cast<int>(codes.size()), s = halfDegree ? 2 : 1;
    std::vector<std::pair<int, int>> echo(static_cast<size_t>(n)), read(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
        const int gates = static_cast<int>(codes[size_t(t)].size());
        if (!Screened(reflectivity, size_t(t), gates)) {
            echo[size_t(t)] = {0, gates - 1};
            continue;
        }
        const std::vector<uint8_t> &r = reflectivity[size_t(t)];
        int first = 0, last = gates - 1;
        while (first < gates && r[size_t(first)] <= 44)
            ++first;
        while (last >= first && r[size_t(last)] <= 44)
            --last;
        echo[size_t(t)] = {first, last};
    }
    for (int u = 0; u < n; ++u) {
        int lo = INT32_MAX, hi = -1;
        for (int d : {0, -1, 2 * s, 3 * s, -2 * s, -3 * s}) {
            const auto &[first, last] = echo[size_t(((u + d) % n + n) % n)];
            if (first <= last)
                lo = std::min(lo, first - 3 * s), hi = std::max(hi, last + 3 * s);
        }
        read[size_t(u)] = {lo, hi};
    }
    return read;
}

} // namespace

TRows MedianFiltered(const TRows &codes) {
    std::vector<std::pair<int, int>> all(codes.size(), {0, INT32_MAX});
    return MedianFilteredOver(codes, all);
}

TRows ShearFromFiltered(const TRows &M, const TRows &reflectivity, bool halfDegree, bool gateToGate) {
    const int n = static_cast<int>(M.size());
    auto wrap = [n](int t) { return size_t(((t % n) + n) % n); };
    TRows out(M.size());
    const int s = halfDegree ? 2 : 1;
    ForEachRadial(n, [&](int t) {
        const int gates = static_cast<int>(M[size_t(t)].size());
        const std::vector<uint8_t> *refl = size_t(t) < reflectivity.size() ? &reflectivity[size_t(t)] : nullptr;
        const bool screen = Screened(reflectivity, size_t(t), gates);
        auto &row = out[size_t(t)];
        if (screen && std::none_of(refl->begin(), refl->begin() + gates, [](uint8_t b) { return b > 44; })) {
            row.assign(size_t(gates), gateToGate ? 127 : 128); // weak echo only: no shear
            return;
        }
        // The radials the shear compares: the next one, or 3s and 2s before and 2s and 3s after.
        const std::vector<uint8_t> &next = M[wrap(t + 1)];
        const std::vector<uint8_t> *side[4] = {&M[wrap(t - 3 * s)], &M[wrap(t - 2 * s)], &M[wrap(t + 2 * s)],
                                               &M[wrap(t + 3 * s)]};
        // Azimuthal shear: per gate g, the valid samples of the four radials (count) and the sum of
        // those after less those before.
        thread_local std::vector<int> count, difference; // kept per thread: fresh memory costs more than the work
        if (!gateToGate) {
            count.assign(size_t(gates), 0);
            difference.assign(size_t(gates), 0);
            for (int r = 0; r < 4; ++r)
                for (int g = 0; g < gates; ++g) {
                    const int v = At(*side[r], g);
                    count[size_t(g)] += v >= 2;
                    difference[size_t(g)] += v < 2 ? 0 : r >= 2 ? v : -v;
                }
        }
        row.assign(size_t(gates), 0);
        for (int l = 0; l < gates; ++l) {
            // Weak echo (13 dBZ or less) shows no shear: its shear is not worked out.
            if (screen && (*refl)[size_t(l)] <= 44) {
                row[size_t(l)] = gateToGate ? 127 : 128;
                continue;
            }
            double N = 0;
            if (l >= 7 && l <= gates - 9) {
                if (gateToGate) {
                    const int a = At(next, l), b = At(M[size_t(t)], l);
                    if (a > 1 && b > 1)
                        N = (a - b) / 2.0;
                } else {
                    int c = 0, d = 0;
                    for (int g : {l - 3 * s, l + 3 * s, l - 2 * s, l + 2 * s}) {
                        c += count[size_t(g)];
                        d += difference[size_t(g)];
                    }
                    if (c >= 15)
                        N = double(d) / c / (double(l) / (gates - 3) * 17);
                }
            }
            const double h = 2 * N;
            if (h == 0) {
                row[size_t(l)] = gateToGate ? 127 : 128; // 127.5 rounds to even
                continue;
            }
            double b = gateToGate ? std::clamp(h, -127.0, 128.0) + 127 : (std::clamp(h, -40.0, 40.0) + 40) * 255 / 80;
            b = std::nearbyint(b);
            row[size_t(l)] = static_cast<uint8_t>(b >= 255 ? 254 : b);
        }
    });
    return out;
}

TRows ShearRows(const TRows &codes, const TRows &reflectivity, bool halfDegree, bool gateToGate) {
    return ShearFromFiltered(MedianFilteredOver(codes, ShearGates(codes, reflectivity, halfDegree)), reflectivity,
                             halfDegree, gateToGate);
}

std::vector<uint8_t> KDPRow(const std::vector<uint16_t> &phi, const std::vector<uint8_t> &reflectivity,
                            bool halfDegree) {
    const int gates = static_cast<int>(phi.size());
    // KDP is worked out only where the echo is above 19 dBZ (gates past the reflectivity data are
    // tested like a radial without reflectivity); it reads the phase differences up to 5 gates away,
    // and they the filtered phase of the next gate: the filter runs over that stretch alone.
    auto echo = [&](int l) { return size_t(l) >= reflectivity.size() || reflectivity[size_t(l)] > 50; };
    int first = 0, last = gates - 1;
    while (first < gates && !echo(first))
        ++first;
    while (last >= first && !echo(last))
        --last;
    thread_local std::vector<int> p, d; // kept per thread: fresh memory costs more than the work
    p.assign(phi.size(), 0);
    d.assign(phi.size(), 0);
    for (int l = std::max(3, first - 5); l <= std::min(gates - 4, last + 6); ++l) {
        // The median of seven: the middle of the sorted window.
        std::array<uint16_t, 7> w;
        std::copy(phi.begin() + (l - 3), phi.begin() + (l + 4), w.begin());
        Sort7(w);
        p[size_t(l)] = w[3];
    }
    for (int l = std::max(4, first - 5); l <= std::min(gates - 5, last + 5); ++l) {
        const int a = p[size_t(l)], b = p[size_t(l + 1)];
        if (a != 0 && b != 0 && a <= 54497 && b <= 54497)
            d[size_t(l)] = std::clamp(b - a, -32767, 32768) + 32767;
    }
    // Running sum and count of missing differences over d[l - 5 .. l + 5].
    std::vector<uint8_t> out(phi.size());
    int64_t sum = 0;
    int missing = 0;
    for (int g = 0; g <= 10 && g < gates; ++g) {
        sum += d[size_t(g)];
        missing += d[size_t(g)] == 0;
    }
    for (int l = 0; l < gates; ++l) {
        if (l > 5 && l + 5 < gates) {
            sum += d[size_t(l + 5)] - d[size_t(l - 6)];
            missing += (d[size_t(l + 5)] == 0) - (d[size_t(l - 6)] == 0);
        }
        // Outside the echo there is no KDP to tell: byte 0, no data (a byte of 46 would read and draw
        // as 0 degrees per km). Values keep bytes 1..254.
        if (!echo(l)) {
            out[size_t(l)] = 0;
            continue;
        }
        double kdp = 0;
        if (l >= 5 && l <= gates - 6 && d[size_t(l)] != 0 && d[size_t(l + 1)] != 0) {
            double x = missing == 0 ? double(sum) / 11 - 32767 : 0;
            if (halfDegree)
                x *= 2;
            kdp = x * 360 / 65535;
        }
        const double b = std::nearbyint((std::clamp(kdp, -2.0, 9.0) + 2) / 11 * 255);
        out[size_t(l)] = static_cast<uint8_t>(std::clamp(b, 1.0, 254.0));
    }
    return out;
}

namespace {

// The dealiased velocity rows of the tilts built last: products 6..9 of one tilt all start from
// them, so a tilt is dealiased once, not once per product. A tilt still growing, a change of the
// dealiasing method or a rebuilt volume makes a new entry. Its rows never change once made; the
// shears' median filter and the reflectivity screen are added when first asked for.
struct TDealiasedTilt {
    int scanIdx = -1, first = 0, last = 0;
    bool quality = false;
    TDateTime firstTime = 0, lastTime = 0;
    TRows codes;
    TRows filtered;     // the shears' median filter of the codes
    TRows reflectivity; // each radial's reflectivity bytes, for the shears' screen
    bool reflectivityRead = false;
};

struct TDerivedCache {
    static constexpr size_t Tilts = 4;                 // a split or repeated low tilt has several records
    std::mutex lock;                                   // one build per volume at a time
    std::deque<std::shared_ptr<TDealiasedTilt>> tilts; // newest first
};

std::shared_ptr<TDerivedCache> CacheOf(TNEXRADLevel2VolumeFactory &factory) {
    static std::mutex creation;
    std::lock_guard lock(creation);
    if (!factory.DerivedCache)
        factory.DerivedCache = std::make_shared<TDerivedCache>();
    return std::static_pointer_cast<TDerivedCache>(factory.DerivedCache);
}

// Reads one datatype of the radials F.. of a record side by side; a radial without it has no row.
TRows ReadRows(const TNEXRADLevel2Volume &volume, int F, int n, uint8_t datatype) {
    TRows rows(static_cast<size_t>(n));
    ForEachRadial(n, [&](int t) {
        if (volume.messageGroups[size_t(F + t)].ReadData(volume.Stream(), datatype, false, rows[size_t(t)]) <= 0)
            rows[size_t(t)].clear();
    });
    return rows;
}

// The dealiased tilt of the record scanIdx (valid), from the cache or dealiased now, with its median
// filter and reflectivity when asked for; nil when no radial could be read.
std::shared_ptr<const TDealiasedTilt> DealiasedTiltOf(TNEXRADLevel2VolumeFactory &factory, int scanIdx, bool shears) {
    const TNEXRADLevel2Volume &volume = *factory.InternalVolume;
    const TNEXRADLevel2ProductInterpretation &P = volume.scannedProducts[size_t(scanIdx)];
    const auto &radials = volume.messageGroups;
    const int F = P.rayRange.X, E = P.rayRange.Y, n = E - F + 1;
    const bool half = P.superres;
    auto key = std::make_shared<TDealiasedTilt>();
    key->scanIdx = scanIdx;
    key->first = F;
    key->last = E;
    key->quality = Settings.nexradQualityDealiasing;
    key->firstTime = TNEXRADLevel2Record::GetRayDateTimeFromHeader(radials[size_t(F)].dataHeader31);
    key->lastTime = TNEXRADLevel2Record::GetRayDateTimeFromHeader(radials[size_t(E)].dataHeader31);
    auto same = [&key](const TDealiasedTilt &t) {
        return t.scanIdx == key->scanIdx && t.first == key->first && t.last == key->last && t.quality == key->quality &&
               t.firstTime == key->firstTime && t.lastTime == key->lastTime;
    };

    const std::shared_ptr<TDerivedCache> cache = CacheOf(factory);
    std::lock_guard lock(cache->lock);
    std::shared_ptr<TDealiasedTilt> tilt;
    for (const auto &t : cache->tilts)
        if (same(*t))
            tilt = t;
    if (!tilt) {
        TRows rows = ReadRows(volume, F, n, 6);
        if (std::all_of(rows.begin(), rows.end(), [](const auto &row) { return row.empty(); }))
            return nullptr;
        const bool complete = half ? E - F >= 719 : E - F >= 359;
        std::vector<double> nyquist(static_cast<size_t>(n));
        for (int t = 0; t < n; ++t)
            nyquist[size_t(t)] = radials[size_t(F + t)].vel_nyquist / 50.0;
        DealiasTilt(rows, nyquist, half,
                    key->quality && complete ? TDealiasMethod::MultiPass : TDealiasMethod::RadialContinuity);
        key->codes = std::move(rows);
        tilt = key;
        cache->tilts.push_front(tilt);
        if (cache->tilts.size() > TDerivedCache::Tilts)
            cache->tilts.pop_back();
    }
    if (shears && !tilt->reflectivityRead) {
        tilt->reflectivity = ReadRows(volume, F, n, 5);
        tilt->reflectivityRead = true;
    }
    if (shears && tilt->filtered.empty())
        tilt->filtered = MedianFilteredOver(tilt->codes, ShearGates(tilt->codes, tilt->reflectivity, half));
    return tilt;
}

} // namespace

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

    if (productIdx == 10) {
        rows.resize(size_t(n));
        ForEachRadial(n, [&](int t) {
            const TNEXRADLevel2Record &r = radials[size_t(F + t)];
            thread_local std::vector<uint8_t> bytes, refl;
            if (!r.hasHighResPHIData || r.ReadData(stream, 9, false, bytes) <= 0)
                return; // no row
            if (r.ReadData(stream, 5, false, refl) < 0)
                refl.clear();
            thread_local std::vector<uint16_t> phi;
            phi.resize(bytes.size() / 2);
            std::memcpy(phi.data(), bytes.data(), phi.size() * 2);
            rows[size_t(t)] = KDPRow(phi, refl, half);
        });
        return !rows.empty() && !rows[0].empty();
    }

    const bool shear = productIdx == 8 || productIdx == 9;
    const std::shared_ptr<const TDealiasedTilt> tilt = DealiasedTiltOf(factory, scanIdx, shear);
    if (!tilt)
        return false;
    if (shear) {
        rows = ShearFromFiltered(tilt->filtered, tilt->reflectivity, half, productIdx == 9);
    } else {
        rows = tilt->codes;
        if (productIdx == 7) {
            const T2DFloatPoint v = GetNEXRADStormMotionVector(stormMotion ? *stormMotion : NEXRADStormMotion);
            std::vector<float> azimuths(static_cast<size_t>(n));
            for (int t = 0; t < n; ++t)
                azimuths[size_t(t)] = radials[size_t(F + t)].dataHeader31.azm;
            ApplyStormRelative(rows, azimuths, v.X, v.Y);
        }
    }
    return !rows.empty() && !rows[0].empty();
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
