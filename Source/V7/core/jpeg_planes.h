// JPEG plane decoding: some server-prepared images carry three independent 8-bit data channels in
// the colour channels of one JPEG (satellite bands, elevation and imagery tiles). They are decoded
// straight into three byte planes, one per channel, instead of into a bitmap.
//
// The decoder is libjpeg (version 6.2 interface), linked at build time.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// True when the JPEG library is usable; it is linked with the program, so always True.
bool LoadJPEGLibrary();

// Decodes the whole JPEG in Stream (from its current position) as RGB into three planes of
// width x height bytes, rows top to bottom: Plane0 receives the third byte of each pixel (blue),
// Plane1 the second (green), Plane2 the first (red). A stream that ends early is finished with an
// end-of-image marker; a damaged image leaves the rows decoded so far and zeros elsewhere. The
// planes are empty when not even the header could be read.
void DecodeJPEGPlanes(std::istream &Stream, std::vector<uint8_t> &Plane0, std::vector<uint8_t> &Plane1,
                      std::vector<uint8_t> &Plane2);

namespace core {

// The same on bytes in memory; Width and Height are set to the image size (0 when nothing decoded).
// An image of more than MaxPixels pixels (0: no limit) is not decoded: its planes stay empty.
void DecodeJPEGPlanes(std::string_view Bytes, std::vector<uint8_t> &Plane0, std::vector<uint8_t> &Plane1,
                      std::vector<uint8_t> &Plane2, int &Width, int &Height, uint64_t MaxPixels = 0);

// Where the decoder's messages go: "OUTPUT [code] text" for warnings and traces, "ERROR [code] text"
// for the error that ended a decode. Empty (the default): nowhere.
extern std::function<void(const std::string &)> JPEGDecoderLog;

} // namespace core
