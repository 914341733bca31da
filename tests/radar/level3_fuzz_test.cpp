// Damaged products: random truncations and byte changes of every fixture must decode or fail
// cleanly, never read outside the data (run under the address and undefined-behaviour sanitizers).
#include "level3_test_support.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <random>

using namespace level3_test;

namespace {

// The product with its compressed symbology stored plain, so that damage reaches the packet
// decoders instead of stopping at the decompressor.
std::vector<uint8_t> Uncompressed(const std::vector<uint8_t> &bytes) {
    TNEXRADLevel3Message m;
    const auto res = ReadNEXRADLevel3Message(bytes, m);
    const size_t rest = res.productOffset + 120;
    if (res.zlibWrapped || bytes.size() < rest + 3 || bytes[rest] != 'B' || bytes[rest + 1] != 'Z')
        return {};
    std::vector<uint8_t> out(nexrad_l3::MaxDecompressedBytes);
    unsigned length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(out.data()), &length,
                                   const_cast<char *>(reinterpret_cast<const char *>(bytes.data() + rest)),
                                   static_cast<unsigned>(bytes.size() - rest), 0, 0) != BZ_OK)
        return {};
    std::vector<uint8_t> plain(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(rest));
    plain.insert(plain.end(), out.begin(), out.begin() + length);
    return plain;
}

void DecodeAll(const std::vector<uint8_t> &bytes) {
    TNEXRADLevel3Message m;
    const auto res = ReadNEXRADLevel3Message(bytes, m);
    TNEXRADLevel3NonRadialMessage table;
    DecodeNEXRADLevel3TabularProduct(m, table);
    // Whatever was decoded is consistent with itself.
    if (!m.raster && !m.sweep_data.empty()) {
        ASSERT_LE(m.sweep_data.size(), m.radial_headers.size());
        for (const auto &row : m.sweep_data)
            ASSERT_EQ(row.size(), static_cast<size_t>(m.nbins));
    }
    if (!res.ok) {
        ASSERT_FALSE(res.error.empty());
    }
}

TEST(Level3Damage, TruncationsAndByteChangesNeverCrash) {
    std::mt19937 rng(20211211);
    for (const auto &name : AllFixtures()) {
        SCOPED_TRACE(name);
        const auto original = Fixture(name);
        std::vector<std::vector<uint8_t>> sources{original};
        if (auto plain = Uncompressed(original); !plain.empty())
            sources.push_back(std::move(plain));
        for (const auto &source : sources) {
            // Cut at random lengths, and at every length around the headers.
            for (size_t cut = 0; cut < std::min<size_t>(source.size(), 200); cut += 7)
                DecodeAll({source.begin(), source.begin() + static_cast<std::ptrdiff_t>(cut)});
            for (int i = 0; i < 6; ++i) {
                const size_t cut = std::uniform_int_distribution<size_t>(0, source.size())(rng);
                DecodeAll({source.begin(), source.begin() + static_cast<std::ptrdiff_t>(cut)});
            }
            // Changed bytes: most in the headers and the first packets, some anywhere.
            for (int i = 0; i < 12; ++i) {
                auto damaged = source;
                const int changes = 1 + i % 4;
                for (int c = 0; c < changes; ++c) {
                    const size_t span = i % 2 ? damaged.size() : std::min<size_t>(damaged.size(), 260);
                    if (span == 0)
                        break;
                    damaged[std::uniform_int_distribution<size_t>(0, span - 1)(rng)] =
                        static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
                }
                DecodeAll(damaged);
            }
        }
    }
}

} // namespace
