// Texture and vertex formats and their GL equivalents.
#include "platform/gpu/gpu_internal.h"

#include <algorithm>

#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

namespace platform::gpu {
namespace detail {

namespace {

// Rows are found by their format field, so their order is free. Integer formats need the _INTEGER
// pixel formats, as GL rejects integer textures paired with the plain ones. Block-compressed rows
// have no pixel format or type, and their size covers 16 texels: 8 bytes for BC1 is half a byte
// per texel.
constexpr FormatInfo kFormats[] = {
    {Format::R32G32B32A32_FLOAT, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, false},
    {Format::R32G32B32_FLOAT, GL_RGB32F, GL_RGB, GL_FLOAT, 12, false, false},
    {Format::R16G16B16A16_FLOAT, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, false},
    {Format::R16G16B16A16_UNORM, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, false, false},
    {Format::R32G32_FLOAT, GL_RG32F, GL_RG, GL_FLOAT, 8, false, false},
    {Format::D32_FLOAT, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, true},
    {Format::R32_FLOAT, GL_R32F, GL_RED, GL_FLOAT, 4, false, false},
    {Format::R32_UINT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, false, false},
    {Format::R32_SINT, GL_R32I, GL_RED_INTEGER, GL_INT, 4, false, false},
    {Format::R8G8B8A8_UNORM, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false},
    {Format::R8G8B8A8_UINT, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4, false, false},
    {Format::R16G16_FLOAT, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, false, false},
    {Format::R16G16_UNORM, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, false, false},
    {Format::R16G16_SNORM, GL_RG16_SNORM, GL_RG, GL_SHORT, 4, false, false},
    {Format::D24_UNORM_S8_UINT, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true},
    {Format::R8G8_UNORM, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false, false},
    {Format::R16_FLOAT, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, false},
    {Format::D16_UNORM, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, true},
    {Format::R16_UNORM, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, false, false},
    {Format::R16_UINT, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, false, false},
    {Format::R16_SNORM, GL_R16_SNORM, GL_RED, GL_SHORT, 2, false, false},
    {Format::R8_UNORM, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false},
    {Format::R8_UINT, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, false, false},
    {Format::BC1_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true, false},
    {Format::BC2_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true, false},
    {Format::BC3_UNORM, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true, false},
    {Format::BC4_UNORM, GL_COMPRESSED_RED_RGTC1, 0, 0, 8, true, false},
    {Format::BC5_UNORM, GL_COMPRESSED_RG_RGTC2, 0, 0, 16, true, false},
    // Stored as RGBA; uploads and read-backs name the bytes blue, green, red, alpha.
    {Format::B8G8R8A8_UNORM, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false},
};

} // namespace

// The result points into the static table, so it stays valid and needs no release. Null means the
// format has no texture equivalent here.
const FormatInfo *LookupFormat(Format format) {
    for (const auto &f : kFormats)
        if (f.format == format)
            return &f;
    return nullptr;
}

// Covers fewer formats than the texture table: R16_FLOAT, for one, has a row there but no case
// here. On false, out is left untouched.
bool LookupAttribFormat(Format format, AttribFormat &out) {
    switch (format) {
    case Format::R32G32B32A32_FLOAT:
        out = {4, GL_FLOAT, GL_FALSE, false, 16};
        return true;
    case Format::R32G32B32_FLOAT:
        out = {3, GL_FLOAT, GL_FALSE, false, 12};
        return true;
    case Format::R32G32_FLOAT:
        out = {2, GL_FLOAT, GL_FALSE, false, 8};
        return true;
    case Format::R32_FLOAT:
        out = {1, GL_FLOAT, GL_FALSE, false, 4};
        return true;
    case Format::R16G16B16A16_FLOAT:
        out = {4, GL_HALF_FLOAT, GL_FALSE, false, 8};
        return true;
    case Format::R16G16_FLOAT:
        out = {2, GL_HALF_FLOAT, GL_FALSE, false, 4};
        return true;
    case Format::R16G16B16A16_UNORM:
        // GL_TRUE asks for normalised values: 0 to 65535 reaches the shader as 0.0 to 1.0.
        out = {4, GL_UNSIGNED_SHORT, GL_TRUE, false, 8};
        return true;
    case Format::R16G16_UNORM:
        out = {2, GL_UNSIGNED_SHORT, GL_TRUE, false, 4};
        return true;
    case Format::R16G16_SNORM:
        out = {2, GL_SHORT, GL_TRUE, false, 4};
        return true;
    case Format::R8G8B8A8_UNORM:
        out = {4, GL_UNSIGNED_BYTE, GL_TRUE, false, 4};
        return true;
    case Format::R8G8B8A8_UINT:
        // Same bytes as the UNORM case above but kept as whole numbers: 255 stays 255, where UNORM
        // gives 1.0.
        out = {4, GL_UNSIGNED_BYTE, GL_FALSE, true, 4};
        return true;
    case Format::B8G8R8A8_UNORM:
        // GL accepts GL_BGRA in place of the component count to swap red and blue, and only with
        // normalised data. The size field is therefore not a usable count here; the byte size
        // still is 4.
        out = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, false, 4};
        return true;
    case Format::R8G8_UNORM:
        out = {2, GL_UNSIGNED_BYTE, GL_TRUE, false, 2};
        return true;
    case Format::R32_UINT:
        out = {1, GL_UNSIGNED_INT, GL_FALSE, true, 4};
        return true;
    case Format::R32_SINT:
        out = {1, GL_INT, GL_FALSE, true, 4};
        return true;
    case Format::R16_UINT:
        out = {1, GL_UNSIGNED_SHORT, GL_FALSE, true, 2};
        return true;
    default:
        return false;
    }
}

// Length of the full chain down to 1x1, led by the larger side. For 300x200 the sides run 300,
// 150, 75, 37, 18, 9, 4, 2, 1, which gives 9 levels. A 0x0 size still counts as one.
uint32_t MipCount(uint32_t width, uint32_t height) {
    uint32_t n = 1;
    for (uint32_t s = std::max(width, height); s > 1; s >>= 1)
        ++n;
    return n;
}

// Halves and rounds down per level, but never below 1, so the short side of a texture stays at 1
// while the long side keeps shrinking: 64x4 at level 4 is 4x1. The level must be below 32, the
// width of the shifted type.
uint32_t MipDim(uint32_t size, uint32_t level) {
    return std::max<uint32_t>(1, size >> level);
}

void LevelLayout(const FormatInfo &fi, uint32_t width, uint32_t height, uint32_t &rowPitch, uint32_t &rows) {
    if (fi.compressed) {
        // Partial blocks count as whole ones. A 10x6 BC1 level has (10+3)/4 = 3 blocks per row and
        // (6+3)/4 = 2 block rows: pitch 24, 48 bytes in total.
        rowPitch = ((width + 3) / 4) * fi.bytes;
        rows = (height + 3) / 4;
    } else {
        // No padding at row ends: an R8 level 3 texels wide has pitch 3, which GL's default unpack
        // alignment of 4 would misread.
        rowPitch = width * fi.bytes;
        rows = height;
    }
}

} // namespace detail

// Gives bytes per texel, or per 4x4 block when blockCompressed comes back true, so callers must
// check the flag before multiplying by a width. An unknown format gives 0 and false; the flag
// pointer may be null.
uint32_t FormatBytes(Format format, bool *blockCompressed) {
    const detail::FormatInfo *fi = detail::LookupFormat(format);
    if (blockCompressed)
        *blockCompressed = fi && fi->compressed;
    return fi ? fi->bytes : 0;
}

// Matches the slot number each buffer declares, not its position in the list, and returns null if
// no buffer uses the slot. The pointer refers into the shader's own reflection data, so it must
// not outlive the shader.
const hlsl::CBufferInfo *Shader::ConstantBuffer(uint32_t slot) const {
    for (const auto &cb : Reflection().cbuffers)
        if (cb.slot == slot)
            return &cb;
    return nullptr;
}

} // namespace platform::gpu
