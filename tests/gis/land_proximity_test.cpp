// The shipped coastline-shadow rasters: their size and layout as the terrain reads them, land at
// full strength, open ocean near zero, the rows past 80.3 degrees south empty.
#include "core/globals_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(LandProximity, ShippedRastersHoldTheirLayout) {
    const struct {
        const char *file;
        int width, height;
    } rasters[] = {{"LandProximitySmooth.dat.gz", 2048, 1024}, {"LandProximitySharp.dat.gz", 4096, 2048}};
    for (const auto &r : rasters) {
        std::string packed, samples;
        ASSERT_TRUE(core::ReadFileBytes(std::string(VIZ4_SOURCE_DIR) + "/geodata/" + r.file, packed)) << r.file;
        ASSERT_TRUE(core::InflateBytes(packed, samples, 64u << 20)) << r.file;
        ASSERT_EQ(samples.size(), static_cast<size_t>(r.width) * r.height) << r.file;
        // 0.892578125 is exactly 914/1024, so the smaller raster has 914 filled rows and the
        // larger 1828. Both products are whole numbers, so lround only guards the conversion.
        const int rows = static_cast<int>(std::lround(r.height * 0.892578125));
        // Row 0 starts at 80.3 north and column 0 at 180 west, and both indices truncate to the
        // sample holding the point. In the smaller raster (-98, 39) gives column 82 / 360 * 2048 =
        // 466 and row 41.3 / 160.6 * 914 = 235.
        const auto at = [&](double lon, double lat) {
            const int col = static_cast<int>((lon + 180) / 360 * r.width);
            const int row = static_cast<int>((80.3 - lat) / 160.6 * rows);
            // The samples come in a std::string, whose char may be signed; without the cast a
            // full-strength byte would read as -1 rather than 255.
            return static_cast<uint8_t>(samples[static_cast<size_t>(row) * r.width + col]);
        };
        EXPECT_EQ(at(-98, 39), 255) << r.file << ": Kansas is land";
        EXPECT_EQ(at(20, 5), 255) << r.file << ": central Africa is land";
        EXPECT_LT(at(-140, 0), 20) << r.file << ": the open Pacific is far from land";
        EXPECT_LT(at(-30, -30), 20) << r.file << ": the South Atlantic";
        const uint8_t coast = at(-74.0, 39.0); // off the New Jersey shore
        EXPECT_GT(coast, 60) << r.file << ": near the coast";
        EXPECT_LT(coast, 255) << r.file;
        for (size_t i = static_cast<size_t>(rows) * r.width; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], 0) << r.file << ": unsampled rows are empty";
    }
}

} // namespace
