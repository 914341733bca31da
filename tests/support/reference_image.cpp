#include "reference_image.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace testsupport {

void ExpectMatchesReference(const uint8_t *rgba, uint32_t width, uint32_t height, const std::string &referencePath,
                            const std::string &failedName, TReferenceTolerance tolerance) {
    const fs::path reference = fs::path(VIZ4_SOURCE_DIR) / referencePath;
    const QImage image(rgba, int(width), int(height), int(width) * 4, QImage::Format_RGBA8888);
    if (std::getenv("VIZ4_UPDATE_REFERENCE_IMAGES")) {
        ASSERT_TRUE(image.save(QString::fromStdString(reference.string())));
        GTEST_SKIP() << "reference image written: " << reference;
    }
    QImage expected(QString::fromStdString(reference.string()));
    ASSERT_FALSE(expected.isNull()) << "missing " << reference << " (set VIZ4_UPDATE_REFERENCE_IMAGES=1)";
    expected = expected.convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(expected.width(), int(width));
    ASSERT_EQ(expected.height(), int(height));
    double sum = 0;
    size_t off = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *line = expected.constScanLine(int(y));
        for (uint32_t x = 0; x < width * 4; ++x) {
            const int d = std::abs(int(line[x]) - int(rgba[size_t(y) * width * 4 + x]));
            sum += d;
            off += (x % 4 != 3) && d > 40;
        }
    }
    const double channels = double(width) * height * 3;
    EXPECT_LT(double(off), channels * tolerance.maxOffFraction) << "channels off by more than 40";
    if (tolerance.maxMeanDifference > 0) {
        EXPECT_LT(sum / (double(width) * height * 4), tolerance.maxMeanDifference);
    }
    if (::testing::Test::HasFailure())
        image.save(QString::fromStdString((fs::temp_directory_path() / failedName).string()));
}

} // namespace testsupport
