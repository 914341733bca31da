// Terrain tiles for tests.
#include "support/tile_images.h"

#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testsupport {

std::string MakeJPEG(int Width, int Height, const std::function<std::array<uint8_t, 3>(int X, int Y)> &Pixel) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = static_cast<JDIMENSION>(Width);
    c.image_height = static_cast<JDIMENSION>(Height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    for (int i = 0; i < 3; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(Width) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < Width; ++x) {
            const std::array<uint8_t, 3> p = Pixel(x, y);
            row[size_t(x) * 3] = p[0];
            row[size_t(x) * 3 + 1] = p[1];
            row[size_t(x) * 3 + 2] = p[2];
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<char *>(mem), memSize);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

std::string SolidJPEG(int Size, uint8_t Red, uint8_t Green, uint8_t Blue) {
    return MakeJPEG(Size, [&](int, int) { return std::array<uint8_t, 3>{Red, Green, Blue}; });
}

std::string ElevationTile(int Depth, uint16_t Lo, uint16_t Hi, bool Flat) {
    std::string t(512 * 512 * size_t(Depth), '\0');
    for (size_t i = 0; i < t.size() && !Flat; ++i)
        t[i] = static_cast<char>((i / 512) & 0x7F);
    for (uint16_t v : {Lo, Hi}) {
        t.push_back(static_cast<char>(v & 0xFF));
        t.push_back(static_cast<char>(v >> 8));
    }
    return t;
}

std::string Deflate(const std::string &Raw) {
    uLongf size = compressBound(static_cast<uLong>(Raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(Raw.data()),
              static_cast<uLong>(Raw.size()), 9);
    out.resize(size);
    return out;
}

void ServeTiles(TLoopbackServer &Server, const TTileHostContent &Content) {
    const std::string wide = SolidJPEG(480, Content.Red, Content.Green, Content.Blue);
    const std::string narrow = SolidJPEG(512, Content.Red, Content.Green, Content.Blue);
    const std::string jpegType = "image/jpeg";
    for (const char *prefix : {"/imagery/", "/arcgis/"})
        Server.HandlePrefix(prefix, [=](const TLoopbackRequest &, TLoopbackResponder &out) {
            out.Send(200, narrow, {{"Content-Type", jpegType}});
        });
    Server.HandlePrefix("/imagery/Jun/", [=](const TLoopbackRequest &, TLoopbackResponder &out) {
        out.Send(200, wide, {{"Content-Type", jpegType}});
    });
    const std::string elevation =
        Content.Ocean ? std::string(5, '\0') : Deflate(ElevationTile(1, Content.ElevMin, Content.ElevMax, true));
    Server.HandlePrefix("/elevation/", [=](const TLoopbackRequest &, TLoopbackResponder &out) {
        out.Send(200, elevation, {{"Content-Type", "application/octet-stream"}});
    });
}

} // namespace testsupport
