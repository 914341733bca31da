// The program's date/time formats as the map shows them, and screenshots of the back buffer.
#include "core/globals_files.h"
#include "render/render.h"
#include "render/render_readback.h"

#include <QImage>
#include <QSaveFile>

#include <cctype>
#include <cstring>
#include <fstream>

namespace render {

namespace {

const char *const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string Number(int value, int digits) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < digits)
        s.insert(0, static_cast<size_t>(digits - static_cast<int>(s.size())), '0');
    return s;
}

bool StartsWithNoCase(const std::string &s, size_t at, const char *word) {
    const size_t n = std::strlen(word);
    if (at + n > s.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i])
            return false;
    return true;
}

// Whether the format has an am/pm specifier outside quotes (the hours then count to 12).
bool UsesTwelveHourClock(const std::string &f) {
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '"' || f[i] == '\'') {
            const size_t end = f.find(f[i], i + 1);
            if (end == std::string::npos)
                return false;
            i = end;
        } else if (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") ||
                   StartsWithNoCase(f, i, "ampm")) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string FormatDateTimePattern(const std::string &format, TDateTime time) {
    const core::TDateTimeParts p = core::DecodeDateTime(time);
    const bool twelve = UsesTwelveHourClock(format);
    std::string out;
    char last = 0;
    size_t i = 0;
    while (i < format.size()) {
        const char starter = format[i];
        if (starter == '"' || starter == '\'') {
            const size_t end = format.find(starter, i + 1);
            out += format.substr(i + 1, (end == std::string::npos ? format.size() : end) - i - 1);
            i = end == std::string::npos ? format.size() : end + 1;
            continue;
        }
        char token = static_cast<char>(std::toupper(static_cast<unsigned char>(starter)));
        if (std::isalpha(static_cast<unsigned char>(token))) {
            if (token == 'M' && last == 'H')
                token = 'N'; // m right after an hour is the minute
            last = token;
        }
        size_t count = 1;
        while (i + count < format.size() && format[i + count] == starter)
            ++count;
        const int n = static_cast<int>(std::min<size_t>(count, 2));
        switch (token) {
        case 'Y':
            out += count <= 2 ? Number(p.Year % 100, 2) : Number(p.Year, 4);
            break;
        case 'M':
            out += count <= 2 ? Number(p.Month, static_cast<int>(count))
                   : count == 3 ? core::ShortMonthNames[p.Month - 1]
                                : core::LongMonthNames[p.Month - 1];
            break;
        case 'D':
            if (count <= 2)
                out += Number(p.Day, static_cast<int>(count));
            else if (count == 3)
                out += kShortDayNames[p.DayOfWeek - 1];
            else if (count == 4)
                out += kLongDayNames[p.DayOfWeek - 1];
            else
                out += FormatDateTimePattern(count == 5 ? core::ShortDateFormat : core::LongDateFormat, time);
            break;
        case 'H': {
            int h = p.Hour;
            if (twelve) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += Number(h, n);
            break;
        }
        case 'N':
            out += Number(p.Minute, n);
            break;
        case 'S':
            out += Number(p.Second, n);
            break;
        case 'Z':
            out += Number(p.Millisecond, count >= 3 ? 3 : 1);
            break;
        case 'T':
            out += FormatDateTimePattern(count == 1 ? "h:nn AMPM" : "h:nn:ss AMPM", time);
            break;
        case 'C':
            out += FormatDateTimePattern(core::ShortDateFormat, time) + " " + FormatDateTimePattern("h:nn:ss AMPM", time);
            break;
        case 'A':
            if (StartsWithNoCase(format, i, "am/pm")) {
                out += format.substr(p.Hour < 12 ? i : i + 3, 2);
                count = 5;
            } else if (StartsWithNoCase(format, i, "a/p")) {
                out += format[p.Hour < 12 ? i : i + 2];
                count = 3;
            } else if (StartsWithNoCase(format, i, "ampm")) {
                out += p.Hour < 12 ? "AM" : "PM";
                count = 4;
            } else {
                out.append(count, starter);
            }
            break;
        default:
            out.append(count, starter);
            break;
        }
        i += count;
    }
    return out;
}

namespace {

void Put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

bool WriteAll(const std::string &path, const std::string &bytes) {
    try {
        core::WriteFileAtomically(path, bytes);
        return true;
    } catch (const core::EFileError &) {
        return false;
    }
}

// An uncompressed 32-bit surface with its pixel masks (bytes red, green, blue, alpha).
bool WriteDDS(const std::string &path, const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h) {
    std::string s = "DDS ";
    Put32(s, 124);
    Put32(s, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000); // caps, height, width, pitch, pixel format
    Put32(s, h);
    Put32(s, w);
    Put32(s, w * 4);
    for (int i = 0; i < 2 + 11; ++i) // depth, mip count, reserved
        Put32(s, 0);
    Put32(s, 32);
    Put32(s, 0x41); // RGB with alpha
    Put32(s, 0);
    Put32(s, 32);
    for (uint32_t mask : {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u})
        Put32(s, mask);
    Put32(s, 0x1000); // a texture
    for (int i = 0; i < 4; ++i)
        Put32(s, 0);
    s.append(reinterpret_cast<const char *>(rgba.data()), rgba.size());
    return WriteAll(path, s);
}

// A baseline little-endian TIFF: one uncompressed strip of RGBA pixels.
bool WriteTIFF(const std::string &path, const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h) {
    std::string s = "II";
    Put16(s, 42);
    const auto dataBytes = static_cast<uint32_t>(rgba.size());
    const uint32_t ifd = 8 + dataBytes;
    Put32(s, ifd);
    s.append(reinterpret_cast<const char *>(rgba.data()), rgba.size());
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const uint32_t bitsAt = ifd + 2 + 11 * 12 + 4;
    const Entry entries[] = {{256, 4, 1, w},          {257, 4, 1, h},         {258, 3, 4, bitsAt}, {259, 3, 1, 1},
                             {262, 3, 1, 2},          {273, 4, 1, 8},         {277, 3, 1, 4},      {278, 4, 1, h},
                             {279, 4, 1, dataBytes},  {284, 3, 1, 1},         {338, 3, 1, 2}};
    Put16(s, 11);
    for (const Entry &e : entries) {
        Put16(s, e.tag);
        Put16(s, e.type);
        Put32(s, e.count);
        Put32(s, e.value); // a single SHORT sits in the low bytes, as little-endian files have it
    }
    Put32(s, 0);
    for (int i = 0; i < 4; ++i)
        Put16(s, 8);
    return WriteAll(path, s);
}

// A GIF on a fixed 6 x 7 x 6 colour cube; the LZW stream holds only literal codes, with a clear
// code often enough that the code size stays at 9 bits.
bool WriteGIF(const std::string &path, const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h) {
    std::string s = "GIF89a";
    Put16(s, w);
    Put16(s, h);
    s += static_cast<char>(0xF7);
    s += '\0';
    s += '\0';
    for (int i = 0; i < 256; ++i) {
        const int r = i / 42, g = i / 6 % 7, b = i % 6;
        const bool used = i < 252;
        s += static_cast<char>(used ? r * 255 / 5 : 0);
        s += static_cast<char>(used ? g * 255 / 6 : 0);
        s += static_cast<char>(used ? b * 255 / 5 : 0);
    }
    s += ',';
    Put32(s, 0);
    Put16(s, w);
    Put16(s, h);
    s += '\0';
    s += static_cast<char>(8);
    std::string codes;
    uint32_t acc = 0;
    int bits = 0;
    auto putCode = [&](uint32_t code) {
        acc |= code << bits;
        bits += 9;
        while (bits >= 8) {
            codes += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    const size_t pixels = size_t(w) * h;
    for (size_t i = 0; i < pixels; ++i) {
        if (i % 250 == 0)
            putCode(256);
        const uint8_t *px = &rgba[i * 4];
        putCode(static_cast<uint32_t>((px[0] * 5 + 127) / 255 * 42 + (px[1] * 6 + 127) / 255 * 6 + (px[2] * 5 + 127) / 255));
    }
    putCode(257);
    if (bits > 0)
        codes += static_cast<char>(acc & 0xFF);
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - at);
        s += static_cast<char>(n);
        s.append(codes, at, n);
    }
    s += '\0';
    s += ';';
    return WriteAll(path, s);
}

} // namespace

} // namespace render

bool SaveScreenshot(const std::string &path) {
    // From the UI thread in threaded rendering the next frame is handed over by the render thread; a
    // frame that does not come within the wait saves nothing.
    constexpr uint32_t kFrameWaitMs = 5000;
    render::TFramePixels frame;
    if (!render::ReadFramePixels(frame, kFrameWaitMs))
        return false;
    const std::vector<uint8_t> &rgba = frame.rgba;
    const uint32_t w = frame.width, h = frame.height;
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    const std::string ext =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : core::LowerCaseAscii(path.substr(dot));
    if (ext == ".dds")
        return render::WriteDDS(path, rgba, w, h);
    if (ext == ".tiff")
        return render::WriteTIFF(path, rgba, w, h);
    if (ext == ".gif")
        return render::WriteGIF(path, rgba, w, h);
    const QImage image(rgba.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4),
                       QImage::Format_RGBA8888);
    const char *format = ext == ".bmp" ? "BMP" : (ext == ".jpg" || ext == ".jpeg") ? "JPEG" : "PNG";
    // JPEG and BMP carry no alpha: the map is opaque anyway.
    const QImage out = std::strcmp(format, "PNG") == 0 ? image : image.convertToFormat(QImage::Format_RGB888);
    // Written beside the name and renamed over it once whole, as every other picture.
    QSaveFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && out.save(&file, format) && file.commit();
}
