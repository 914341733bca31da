// Terrain tiles: a 512-pixel JPEG tile made into the BC1 blocks of its texture (decode, tile image,
// compression), and the compression alone.
#include "core/jpeg_planes.h"
#include "gis/terrain/terrain_sources.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A 512 x 512 photograph-like tile: smooth gradients with a little texture.
std::string TileJPEG() {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler is set before jpeg_create_compress, which already reports its failures
    // through it; the standard one ends the process on a fatal error.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    // With a null pointer and zero size the library allocates the output itself and enlarges it as
    // needed; the caller frees it.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = c.image_height = 512;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Defaults depend on in_color_space, so that is set first; quality comes after, as defaults
    // would reset it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(512 * 3);
    while (c.next_scanline < 512) {
        const unsigned y = c.next_scanline;
        for (unsigned x = 0; x < 512; ++x) {
            // The mask wraps sums over 255: x = 510, y = 1 gives 255 + 6 = 261, stored as 5, a
            // sharp edge in the gradient.
            row[x * 3] = static_cast<unsigned char>((x / 2 + (x * y) % 7) & 0xFF);
            row[x * 3 + 1] = static_cast<unsigned char>((y / 2 + 40) & 0xFF);
            row[x * 3 + 2] = static_cast<unsigned char>(((x + y) / 4 + (y % 5)) & 0xFF);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Finishing flushes the last bytes and sets mem and size, so the copy has to follow it.
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<char *>(mem), size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

void BM_JPEGTileToBC1(benchmark::State &state) {
    const std::string jpeg = TileJPEG();
    // CompressBC1 gets bare pointers without lengths, so blocks is sized beforehand: 128 x 128
    // blocks of 8 bytes need 131072.
    std::vector<uint8_t> blue, green, red, rgba, blocks(DXTTileSize);
    for (auto _ : state) {
        int w = 0, h = 0;
        core::DecodeJPEGPlanes(jpeg, blue, green, red, w, h, TileJPEGPixelCap);
        terrain::BuildTileImage(blue, green, red, w, h, 0.5f, 512, rgba);
        CompressBC1(rgba.data(), blocks.data(), 512, 512);
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_JPEGTileToBC1)->Unit(benchmark::kMillisecond);

void BM_CompressBC1Tile(benchmark::State &state) {
    const std::string jpeg = TileJPEG();
    std::vector<uint8_t> blue, green, red, rgba, blocks(DXTTileSize);
    int w = 0, h = 0;
    core::DecodeJPEGPlanes(jpeg, blue, green, red, w, h, TileJPEGPixelCap);
    // Decoding and tile image stay outside the timed loop, so BM_JPEGTileToBC1's time less this
    // one's approximates their cost.
    terrain::BuildTileImage(blue, green, red, w, h, 0.5f, 512, rgba);
    for (auto _ : state) {
        CompressBC1(rgba.data(), blocks.data(), 512, 512);
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_CompressBC1Tile)->Unit(benchmark::kMillisecond);

} // namespace
