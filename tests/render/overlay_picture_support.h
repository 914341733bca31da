// Overlay-picture tests: a picture file of one colour written into a test folder.
#pragma once

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace overlaytest {

// Writes a width x height picture of one colour (format by the name's extension); its path.
inline std::string WritePicture(const std::filesystem::path &folder, const std::string &name, int width, int height,
                                QColor color) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(color);
    const std::string path = (folder / name).string();
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
    return path;
}

} // namespace overlaytest
