// The station-plot images as a forecaster needs to read them at the default plot size: the buoy site
// marker leaves the station point and a barb's foot free, and every present-weather icon fills most
// of its 20-pixel cell.
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

QImage Art(const char *name) {
    return QImage(QString::fromStdString(std::string(VIZ4_SOURCE_DIR) + "/Art/" + name))
        .convertToFormat(QImage::Format_ARGB32);
}

// The station sits at the middle of the 30 x 32 marker cell (15, 16) and of the highlighted one
// (48, 16): nothing of the marker within 5 pixels of it, where a barb's staff and the plotted
// station point are.
TEST(StationArt, TheBuoyMarkerLeavesTheStationPointFree) {
    const QImage marker = Art("NDBCSitePoint.png");
    ASSERT_FALSE(marker.isNull());
    for (const int cx : {15, 48}) {
        for (int y = 0; y < marker.height(); ++y) {
            for (int x = 0; x < marker.width(); ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - 16;
                if (dx * dx + dy * dy <= 25) {
                    EXPECT_EQ(qAlpha(marker.pixel(x, y)), 0) << "marker covers (" << x << ", " << y << ")";
                }
            }
        }
    }
}

// Codes 1-21 (cells 0-20): each icon spans at least 12 pixels and has at least 40 solid pixels.
TEST(StationArt, EveryWeatherIconCanBeReadAtThePlotSize) {
    const QImage sheet = Art("METARWxIcons.png");
    ASSERT_FALSE(sheet.isNull());
    for (int cell = 0; cell <= 20; ++cell) {
        const int x0 = (cell % 12) * 20, y0 = (cell / 12) * 20;
        int left = 20, right = -1, top = 20, bottom = -1, solid = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (qAlpha(sheet.pixel(x0 + x, y0 + y)) > 128) {
                    ++solid;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        const int span = std::max(right - left, bottom - top) + 1;
        EXPECT_GE(span, 12) << "cell " << cell;
        EXPECT_GE(solid, 40) << "cell " << cell;
    }
}

} // namespace
