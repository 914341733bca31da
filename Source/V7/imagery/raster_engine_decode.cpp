// Frame decoding and block compression: a downloaded JPEG or PNG frame becomes 8-bit planes that
// are stored in the cache (BC4 blocks when the product's width is a multiple of 4, else raw); a
// cached file becomes a single-channel texture, its size telling how it is stored.
#include "imagery/raster_engine.h"

#include "core/jpeg_planes.h"
#include "core/networking.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

// BC4 layout: the image is cut into 4 x 4 blocks (W/4 a block row, block rows from the first image
// row; a height that is not a multiple of 4 is padded by repeating the last row). Each block is 8
// bytes: endpoint 0 = the largest sample, endpoint 1 = the smallest, then sixteen 3-bit indices as
// one 48-bit little-endian number, the sample of block row y and column x at bits 3(4y + x).
// Index 0 selects endpoint 0, 1 endpoint 1, 2..7 the six values between them from endpoint 0 down.
void CompressBC4(const std::vector<uint8_t> &Plane, int32_t Width, int32_t Height, std::vector<uint8_t> &Blocks) {
    Blocks.clear();
    if (Plane.empty() || Width <= 0 || Width % 4 != 0 || Height <= 0)
        return;
    if (Plane.size() < static_cast<size_t>(Width) * static_cast<size_t>(Height))
        return;
    const size_t w = static_cast<size_t>(Width);
    const int32_t paddedHeight = Height + (4 - Height % 4) % 4;
    // Row r of the padded image (rows past the last repeat the last one).
    auto row = [&](int32_t r) { return Plane.data() + static_cast<size_t>(std::min(r, Height - 1)) * w; };

    const size_t blocksX = w / 4, blocksY = static_cast<size_t>(paddedHeight) / 4;
    Blocks.assign(blocksX * blocksY * 8, 0);
    uint8_t s[4][4];
    for (size_t by = 0; by < blocksY; ++by) {
        for (size_t bx = 0; bx < blocksX; ++bx) {
            uint8_t e0 = 0, e1 = 255;
            for (int y = 0; y < 4; ++y) {
                const uint8_t *src = row(static_cast<int32_t>(by * 4) + y) + bx * 4;
                for (int x = 0; x < 4; ++x) {
                    s[y][x] = src[x];
                    e0 = std::max(e0, src[x]);
                    e1 = std::min(e1, src[x]);
                }
            }
            uint8_t *out = Blocks.data() + (by * blocksX + bx) * 8;
            out[0] = e0;
            out[1] = e1;
            const int d = e0 - e1;
            if (d == 0)
                continue;
            const int bias = d < 8 ? d - 1 : d / 2 + 2;
            uint64_t acc = 0;
            for (int y = 3; y >= 0; --y) {
                for (int x = 3; x >= 0; --x) {
                    const int t = ((s[y][x] - e1) * 7 + bias) / d;
                    int i = (-t) & 7;
                    if (i < 2)
                        i ^= 1;
                    acc = (acc << 3) | static_cast<uint64_t>(i);
                }
            }
            for (int k = 0; k < 6; ++k)
                out[2 + k] = static_cast<uint8_t>(acc >> (8 * k));
        }
    }
}

namespace raster {

bool FrameNumber(std::string_view name, int64_t &number) {
    const std::string_view head = name.substr(0, name.find('.'));
    if (head.empty() || head.size() > 18)
        return false;
    int64_t n = 0;
    for (char c : head) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    number = n;
    return true;
}

bool FrameNameTime(std::string_view name, bool unixTime, TDateTime &time) {
    int64_t n = 0;
    if (!FrameNumber(name, n))
        return false;
    if (unixTime) {
        time = core::UnixToDateTime(static_cast<double>(n));
        return true;
    }
    // YYYYMMDDHH.
    const std::string_view digits = name.substr(0, name.find('.'));
    if (digits.size() != 10)
        return false;
    auto field = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i)
            v = v * 10 + (digits[i] - '0');
        return v;
    };
    return core::TryEncodeDateTime(field(0, 4), field(4, 2), field(6, 2), field(8, 2), 0, 0, 0, time);
}

TFrameFileData ReadFrameFile(const std::string &path, int32_t width, int32_t height, int32_t bitDepth) {
    TFrameFileData data;
    const int64_t size = GetFileSizeOrZero(path);
    if (size <= 0 || width <= 0 || height <= 0)
        return data;
    const int64_t P = int64_t(width) * height, B = bitDepth / 8;
    const bool deep = bitDepth == 16;
    const uint32_t rawPitch = static_cast<uint32_t>(deep ? width * 2 : width);
    const TFrameFileKind rawKind = deep ? TFrameFileKind::Raw16 : TFrameFileKind::Raw8;
    if (size == P * B / 2 || size == P * B || size == 2 * P * B) {
        if (!core::ReadFileBytes(path, data.Bytes) || static_cast<int64_t>(data.Bytes.size()) != size)
            return {};
        if (size == P * B / 2) {
            data.Kind = TFrameFileKind::BC4;
            data.Pitch = static_cast<uint32_t>(width * 2);
        } else {
            data.Kind = rawKind;
            data.Pitch = rawPitch;
        }
        return data;
    }
    // A zlib or gzip stream of exactly P x B samples; the inflation stops past that size.
    std::string packed;
    if (P * B <= 0 || !core::ReadFileBytes(path, packed))
        return {};
    if (!core::InflateBytes(packed, data.Bytes, static_cast<uint64_t>(P * B)) ||
        static_cast<int64_t>(data.Bytes.size()) != P * B)
        return {};
    data.Kind = rawKind;
    data.Pitch = rawPitch;
    return data;
}

} // namespace raster

TZRK4RasterFrame::TZRK4RasterFrame(const std::string &FBase, const std::string &FName, int32_t FWidth, int32_t FHeight,
                                   int32_t BDepth, bool UnixTime)
    : Name(FName) {
    const std::string path = FBase + FName;
    if (GetFileSizeOrZero(path) <= 0 || FName.find('.') == std::string::npos)
        return;
    int64_t n = 0;
    if (!raster::FrameNumber(FName, n))
        return;
    if (!raster::FrameNameTime(FName, UnixTime, Time))
        throw core::EConvertError("'" + FName.substr(0, FName.find('.')) + "' is not a valid date and time");
    const raster::TFrameFileData data = raster::ReadFrameFile(path, FWidth, FHeight, BDepth);
    gpu::Format format = gpu::Format::R8_UNORM;
    switch (data.Kind) {
    case raster::TFrameFileKind::None:
        Texture.Free();
        return;
    case raster::TFrameFileKind::BC4:
        format = gpu::Format::BC4_UNORM;
        break;
    case raster::TFrameFileKind::Raw16:
        format = gpu::Format::R16_UNORM;
        break;
    case raster::TFrameFileKind::Raw8:
        break;
    }
    Loaded = Texture.Create2DSimple(FWidth, FHeight, format, data.Bytes.data(), data.Pitch);
}

TZRK4RasterFrame::~TZRK4RasterFrame() {
    Texture.Free();
}

// ---------------------------------------------------------------------------------------------
// Storing downloaded frames

void TZRK4RasterObject::SaveFramePlane(const std::string &Path, const std::vector<uint8_t> &Plane) const {
    const bool fits = Plane.size() == static_cast<size_t>(DatasetDim.X) * static_cast<size_t>(DatasetDim.Y);
    if (DatasetDim.X % 4 != 0 || !fits) {
        core::WriteFileAtomically(Path, std::string_view(reinterpret_cast<const char *>(Plane.data()), Plane.size()));
        return;
    }
    std::vector<uint8_t> blocks;
    CompressBC4(Plane, DatasetDim.X, DatasetDim.Y, blocks);
    core::WriteFileAtomically(Path, std::string_view(reinterpret_cast<const char *>(blocks.data()), blocks.size()));
}

namespace {

// An 8-bit PNG (grey or palette indices) as one plane: width bytes of each decoded row.
bool DecodePNGPlane(const std::string &bytes, std::vector<uint8_t> &plane) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar *>(bytes.data()), static_cast<int>(bytes.size()), "PNG"))
        return false;
    if (image.format() != QImage::Format_Indexed8 && image.format() != QImage::Format_Grayscale8)
        image = image.convertToFormat(QImage::Format_Grayscale8);
    const size_t w = static_cast<size_t>(image.width()), h = static_cast<size_t>(image.height());
    plane.resize(w * h);
    for (size_t y = 0; y < h; ++y)
        std::memcpy(plane.data() + y * w, image.constScanLine(static_cast<int>(y)), w);
    return true;
}

} // namespace

void TZRK4RasterObject::DownloadFrame(const std::string &URL, const std::string &LocalPath, int32_t TripleIndex) {
    std::ostringstream body;
    std::optional<net::THTTPResponse> response;
    HTTPGetToStream(URL, body, {}, response, "RE_" + BaseStr + "_" + fs::path(LocalPath).filename().string());
    const std::string bytes = body.str();
    // Only a whole answer is used: status 200 with the announced length, not empty.
    if (!response || response->StatusCode != 200 || response->ContentLength != static_cast<int64_t>(bytes.size()) ||
        bytes.empty())
        return;

    if (URL.find(".png") != std::string::npos) {
        std::vector<uint8_t> plane;
        if (DecodePNGPlane(bytes, plane) && !plane.empty())
            SaveFramePlane(LocalPath, plane);
        return;
    }
    std::vector<uint8_t> p1, p2, p3;
    int width = 0, height = 0;
    // A header announcing far more than the product's size is not decoded.
    const uint64_t expected = uint64_t(std::max(DatasetDim.X, 1)) * uint64_t(std::max(DatasetDim.Y, 1));
    core::DecodeJPEGPlanes(bytes, p1, p2, p3, width, height, std::max<uint64_t>(4 * expected, 1u << 20));
    if (p1.empty())
        return; // not even the header decoded: nothing is cached
    if (TripleIndex < 0) {
        SaveFramePlane(LocalPath, p1);
        return;
    }
    if (TripleIndex >= static_cast<int32_t>(LSMultiFiles.size()))
        return;
    // The triple's entry lists its frames newest first: ".2.", ".1.", ".0.".
    const auto &files = LSMultiFiles[static_cast<size_t>(TripleIndex)];
    const std::string folder = CacheFolder();
    SaveFramePlane(folder + files[2], p1);
    SaveFramePlane(folder + files[1], p2);
    SaveFramePlane(folder + files[0], p3);
}
