// The MRMS product table, listing lines, cache names, the ".l8" sample coding and resampling, value
// ranges, palette keys and the frame index of the map time.
#include "mrms_test_support.h"

#include <cmath>
#include <limits>

using namespace mrmstest;

namespace {

const std::string kBase = "http://127.0.0.1:1/2D/SeamlessHSR/";

std::string Line(const std::string &name) {
    return "<tr><td><a href=\"" + name + "\">" + name + "</a></td><td>2024-05-01 12:35</td><td>1.2M</td></tr>";
}

} // namespace

TEST(MRMSListing, ListingLinesGiveTheirFileAndTime) {
    const std::string prefix = MRMSProductTable[2].prefix;
    struct Case {
        std::string line;
        bool taken;
    };
    const Case cases[] = {
        {Line(prefix + "20240501-123456.grib2.gz"), true},
        {Line(prefix + ".latest.grib2.gz"), false},                // the newest file's alias
        {Line(prefix + "2024050/-123456.grib2.gz"), false},        // a folder in the name
        {Line(prefix + "../../../../etc/passwd.grib2.gz"), false}, // a way out of the folder
        {Line(prefix + "20241301-123456.grib2.gz"), false},        // month 13
        {"<tr><td><a href=\"" + prefix + "20240501-123456.grib2.gz\">", false}, // 70 characters or fewer
        {"<td><a href=\"" + prefix + "20240501-123456.grib2.gz\"></a></td><td>x</td></tr>", false},
    };
    for (const Case &c : cases) {
        TMRMSIndex entry;
        EXPECT_EQ(mrms::ParseIndexLine(c.line, 2, kBase, entry), c.taken) << c.line;
        if (c.taken) {
            EXPECT_EQ(entry.timestamp, core::EncodeDateTime(2024, 5, 1, 12, 34, 56));
            EXPECT_EQ(entry.filename, kBase + prefix + "20240501-123456.grib2.gz");
        }
    }
}

TEST(MRMSListing, ShortOrHugeListingsKeepTheIndexAndThinningKeepsEverySecondFromTheNewest) {
    const std::string prefix = MRMSProductTable[2].prefix;
    std::vector<TMRMSIndex> index = {{"kept", 1}};
    // Ten lines or fewer: nothing parsed.
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += Line(prefix + "20240501-1234" + std::to_string(10 + i) + ".grib2.gz") + (i < 9 ? "\n" : "");
    EXPECT_FALSE(mrms::ParseIndexListing(ten, 2, false, kBase, index));
    EXPECT_FALSE(mrms::ParseIndexListing(std::string(mrms::MaxListingBytes + 1, '\n'), 2, false, kBase, index));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].filename, "kept");

    const std::vector<std::string> stamps = Stamps(5, 2);
    const std::string page = ListingPage(prefix, stamps);
    ASSERT_TRUE(mrms::ParseIndexListing(page, 2, false, kBase, index));
    ASSERT_EQ(index.size(), 5u); // ".latest" left out
    ASSERT_TRUE(mrms::ParseIndexListing(page, 2, true, kBase, index));
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].filename, kBase + prefix + stamps[0] + ".grib2.gz");
    EXPECT_EQ(index[1].filename, kBase + prefix + stamps[2] + ".grib2.gz");
    EXPECT_EQ(index[2].filename, kBase + prefix + stamps[4] + ".grib2.gz");
}

TEST(MRMSListing, CacheNamesDropTheEndingAndTheDots) {
    const TMRMSIndex entry{kBase + "MRMS_MergedBaseReflectivityQC_00.50_20240501-123400.grib2.gz", 1};
    EXPECT_EQ(mrms::DownloadName(entry), "MRMS_MergedBaseReflectivityQC_00.50_20240501-123400");
    EXPECT_EQ(mrms::DecodedName(entry) + ".l8", "MRMS_MergedBaseReflectivityQC_0050_20240501-123400.l8");
}

TEST(MRMSSamples, CodingTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v, min, max;
        uint32_t top;
        uint16_t code;
    };
    const Case cases[] = {
        {100, 0, 100, 255, 255},       {100, 0, 100, 65535, 65535}, // the maximum
        {250, 0, 100, 255, 255},       {nan, 0, 100, 65535, 65535}, // above, not a number
        {0, 0, 100, 255, 0},           {-999, 0, 100, 255, 0},      // the minimum, below it
        {-5, -100, 127, 65535, 27427}, {50, 0, 100, 255, 128},      // 127.5 halves to even
        {0.5 / 255 * 100, 0, 100, 255, 0}, {1.5 / 255 * 100, 0, 100, 255, 2}, // 0.5 and 1.5
        {2.5 / 255 * 100, 0, 100, 255, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mrms::EncodeSample(c.v, c.min, c.max, c.top), c.code) << c.v << " top " << c.top;
}

TEST(MRMSSamples, ResamplingReachesTheGridEdgesAndKeepsTheSouthRowFirst) {
    // South row first: value = 10 x row + column.
    std::vector<float> grid(size_t(Rows * Columns));
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c)
            grid[size_t(r * Columns + c)] = static_cast<float>(10 * r + c);
    const std::vector<uint8_t> narrow = mrms::ResampleGrid(grid.data(), Rows, Columns, 0, 255, false);
    ASSERT_EQ(narrow.size(), size_t(mrms::TextureWidth) * mrms::TextureHeight);
    auto at = [&](int i, int j) { return narrow[size_t(i) * mrms::TextureWidth + size_t(j)]; };
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(0, 4095), 7);      // Round(4095 / 4095 x 8) = 8: the last column
    EXPECT_EQ(at(0, 4094), 7);      // Round(7.998)
    EXPECT_EQ(at(0, 255), 0);       // Round(0.4987)
    EXPECT_EQ(at(0, 257), 1);       // Round(0.5021)
    EXPECT_EQ(at(2047, 0), 30);     // Round(2047 / 2048 x 4) = 4: the last row
    EXPECT_EQ(at(1024, 0), 20);     // Round(2)
    EXPECT_EQ(at(255, 0), 0);       // Round(0.498)
    const std::vector<uint8_t> wide = mrms::ResampleGrid(grid.data(), Rows, Columns, 0, 37, true);
    ASSERT_EQ(wide.size(), 2 * narrow.size());
    // 37 is the maximum: 65535, little-endian, at the north-east corner.
    const size_t last = wide.size() - 2;
    EXPECT_EQ(wide[last] | (wide[last + 1] << 8), 65535);
}

TEST(MRMSProducts, RangesAndPaletteKeysFollowTheProduct) {
    struct Case {
        int product;
        float min, max;
        TSharedText TZRK4Settings::*palette;
    };
    const Case cases[] = {
        {10, 0, 100, &TZRK4Settings::mrmsPOSHPalette},
        {29, 0, 147.6378f, &TZRK4Settings::mrmsETPalette},
        {3, 0, 3.93701f, &TZRK4Settings::mrms1HrPrecipPalette},
        {21, -100, 127, &TZRK4Settings::mrmsAzimuthalShearPalette},
        {2, 0, 100, &TZRK4Settings::mrmsReflectivityPalette},
        {31, 0, 20, &TZRK4Settings::mrmsVILDPalette},
    };
    const uint8_t saved = ProductsStatus.mrmsProduct;
    for (const Case &c : cases) {
        float lo = -1, hi = -1;
        GetMRMSProductValueRange(c.product, lo, hi);
        EXPECT_NEAR(lo, c.min, 1e-3) << c.product;
        EXPECT_NEAR(hi, c.max, 1e-3) << c.product;
        ProductsStatus.mrmsProduct = static_cast<uint8_t>(c.product);
        EXPECT_EQ(&GetMRMSProductPalette(), &(Settings.*c.palette)) << c.product;
    }
    ProductsStatus.mrmsProduct = saved;
    EXPECT_EQ(MRMSProductTable[20].prefix, "MRMS_LightningProbabilityNext30minGrid_scale_1_");
    EXPECT_EQ(mrms::GridSize(21), (std::pair<int32_t, int32_t>(14000, 7000)));
    EXPECT_EQ(mrms::GridSize(0), (std::pair<int32_t, int32_t>(7000, 3500)));
}

TEST(MRMSProducts, FrameIndexOfTheMapTime) {
    const TDateTime t0 = core::EncodeDateTime(2024, 5, 1, 12, 0);
    const TDateTime minute = 1.0 / 1440;
    TRasterProductFrameArray frames(6);
    // frame 0 empty, frames 1..5 ten minutes apart
    for (int i = 1; i < 6; ++i)
        frames[size_t(i)].Timestamp = t0 + (i - 1) * 10 * minute;
    const TDateTime saved = MapTime;
    struct Case {
        TDateTime t;
        float index;
    };
    const Case cases[] = {
        {t0 + 30 * minute, 4},    // on frame 4's time: frame 4 alone
        {t0 + 35 * minute, 4.5f}, // halfway between 4 and 5
        {t0 + 90 * minute, 5},    // after the newest: the newest
        {t0 + 40 * minute, 5},
        {t0 - 5 * minute, 1},     // before the oldest stamped frame, with an empty one before it
    };
    for (const Case &c : cases) {
        MapTime = c.t;
        EXPECT_FLOAT_EQ(MRMSFrameIndexAtTime(frames), c.index);
    }
    // Every frame stamped: a time before the oldest draws nothing.
    frames[0].Timestamp = t0 - 10 * minute;
    MapTime = t0 - 15 * minute;
    EXPECT_EQ(MRMSFrameIndexAtTime(frames), -1);
    MapTime = saved;
}

TEST(MRMSProducts, TheTypingBoxPlacesTheGridCorners) {
    // Typing coordinates of the texture corners: the grid box inside the 63 x 25.5 degree overlay box.
    const TFloatRect r = mrms::TypingSubRect();
    auto tc = [&](float u, float v) { return std::pair<float, float>(r.Left + u * r.Right, r.Top + v * r.Bottom); };
    EXPECT_NEAR(tc(0, 0).first, (-129.995f + 127) / 63, 1e-6);
    EXPECT_NEAR(tc(1, 0).first, (-59.995f + 127) / 63, 1e-6);
    EXPECT_NEAR(tc(0, 0).second, (50 - 19.995f) / 25.5f, 1e-6); // south edge, below the box
    EXPECT_NEAR(tc(0, 1).second, (50 - 54.995f) / 25.5f, 1e-6); // north edge, above it
}
