// Image files for textures, decoded through Qt's image readers.
#include "platform/gpu/gpu.h"

#include <QImage>

#include <cstring>

namespace platform::gpu {

// Fills rgba with tightly packed rows, top row first; if Qt cannot read the file, it returns false
// and leaves the outputs untouched.
bool LoadImageFile(const std::string &path, std::vector<uint8_t> &rgba, uint32_t &width, uint32_t &height) {
    QImage image(QString::fromStdString(path));
    if (image.isNull())
        return false;
    // Fixes the byte order as red, green, blue, alpha on every platform, whatever the file held.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    width = static_cast<uint32_t>(image.width());
    height = static_cast<uint32_t>(image.height());
    // Widened before multiplying, so large images do not wrap at 32 bits.
    rgba.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(rgba.data() + size_t(y) * width * 4, image.constScanLine(static_cast<int>(y)), size_t(width) * 4);
    return true;
}

} // namespace platform::gpu
