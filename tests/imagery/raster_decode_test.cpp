// Frame decoding: BC4 block compression (bytes, and decoding by the GPU), JPEG planes, frame names
// and the size rules of cached frame files.
#include "core/jpeg_planes.h"
#include "raster_test_support.h"
#include "support/offscreen_gl.h"

#include <cstring>
#include <numeric>

using namespace rastertest;

namespace {

// Each value is cut to its low 8 bits, so the lists keep to 0..255.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// The standard BC4 decoding of one block (as the texture format defines it).
std::array<float, 16> DecodeBlock(const uint8_t *b) {
    const float e0 = b[0], e1 = b[1];
    std::array<float, 8> palette{e0, e1};
    // Entries 2..7 step from e0 down to e1 in sevenths: with endpoints 15 and 0 they are 12.86,
    // 10.71, 8.57, 6.43, 4.29 and 2.14. With equal endpoints they stay 0, so a flat block decodes
    // to its value only if its indices pick entry 0 or 1.
    for (int i = 1; i <= 6; ++i)
        palette[1 + i] = e0 > e1 ? ((7 - i) * e0 + i * e1) / 7.0f : 0;
    uint64_t bits = 0;
    // The index bytes are joined lowest first, so sample i sits in bits 3i to 3i+2. In the ramp
    // block the first byte 0xF9 ends in 001, which gives sample 0 entry 1, the endpoint 0.
    for (int k = 0; k < 6; ++k)
        bits |= uint64_t(b[2 + k]) << (8 * k);
    std::array<float, 16> out{};
    for (int i = 0; i < 16; ++i)
        out[i] = palette[(bits >> (3 * i)) & 7];
    return out;
}

} // namespace

TEST(RasterBC4, RampAndFlatBlocksGiveTheirBytes) {
    struct Case {
        std::vector<uint8_t> plane;
        std::vector<uint8_t> blocks;
    };
    std::vector<uint8_t> ramp(16);
    std::iota(ramp.begin(), ramp.end(), 0);
    // The ramp's endpoints are its largest and smallest samples, 15 and 0. Its worst sample is 3:
    // index 6 gives 2 * 15 / 7 = 4.286, an error of 1.286, hence the tolerance of 1.29. The flat
    // block stores 200 (0xC8) twice and leaves each index 0, so it comes back exactly.
    const Case cases[] = {
        {ramp, Bytes({0x0F, 0x00, 0xF9, 0x6D, 0xB7, 0xE4, 0x26, 0x01})},
        {std::vector<uint8_t>(16, 200), Bytes({0xC8, 0xC8, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> blocks;
        CompressBC4(c.plane, 4, 4, blocks);
        EXPECT_EQ(blocks, c.blocks);
        // The standard decoding gives every sample back within 1.29.
        const auto decoded = DecodeBlock(blocks.data());
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(decoded[i], c.plane[i], 1.29) << "sample " << i;
    }
}

TEST(RasterBC4, PadsTheHeightWithTheLastRowAndRefusesBadSizes) {
    // 8 x 6: the two padded rows repeat row 5, so the lower blocks hold rows 4, 5, 5, 5.
    std::vector<uint8_t> plane(8 * 6);
    // The largest value is 47 * 5 = 235, so nothing wraps and each row differs from the one
    // before. A wrong padding row would therefore show in the blocks.
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<uint8_t>(i * 5);
    const std::vector<uint8_t> copy = plane;
    std::vector<uint8_t> blocks;
    CompressBC4(plane, 8, 6, blocks);
    // Four blocks of 8 bytes: the height is rounded up from 6 to 8, and BC4 takes half a byte a
    // sample.
    ASSERT_EQ(blocks.size(), 8u * 8u / 2u);
    // The padding must not be written into the caller's plane.
    EXPECT_EQ(plane, copy);
    std::vector<uint8_t> padded(plane);
    // The rows are copied from plane and not from padded itself, whose iterators would be
    // invalidated when the insertion makes it grow.
    padded.insert(padded.end(), plane.end() - 8, plane.end());
    padded.insert(padded.end(), plane.end() - 8, plane.end());
    std::vector<uint8_t> expected;
    CompressBC4(padded, 8, 8, expected);
    EXPECT_EQ(blocks, expected);

    // Only the height is padded: a width of 6 is refused although the plane has enough samples for
    // 6 x 4. That first case also shows that a refusal clears the output, since blocks still holds
    // 32 bytes from the call above.
    for (auto [w, h] : {std::pair{6, 4}, {0, 4}, {8, 0}, {-4, 4}}) {
        CompressBC4(plane, w, h, blocks);
        EXPECT_TRUE(blocks.empty()) << w << " x " << h;
    }
    // The size is valid here, but the plane has fewer than the 16 samples it calls for.
    CompressBC4({}, 4, 4, blocks);
    EXPECT_TRUE(blocks.empty());
}

TEST(RasterBC4, TheGPUDecodesTheBlocksWithinTolerance) {
    // A float target keeps the fractions of the decoded values, such as 4.286; an 8-bit target
    // would round them and blur the comparison.
    testsupport::TOffscreenGL gl(4, 8, gpu::Format::R32_FLOAT);
    if (!gl.Ready())
        GTEST_SKIP() << gl.Why();
    // Two blocks, one above the other: the ramp in rows 0 to 3 and the flat 200 in rows 4 to 7.
    std::vector<uint8_t> plane(4 * 8);
    std::iota(plane.begin(), plane.begin() + 16, 0);
    std::fill(plane.begin() + 16, plane.end(), 200);
    std::vector<uint8_t> blocks;
    CompressBC4(plane, 4, 8, blocks);
    // The pitch of a BC4 texture counts a row of blocks, not of texels: a width of 4 is one block
    // of 8 bytes, which is width * 2.
    auto srv = gl.MakeTexture(4, 8, gpu::Format::BC4_UNORM, blocks.data(), 4 * 2);
    // A quad over the whole target, point-sampling one texel a pixel.
    const char *vsSource = R"(
        struct VSIn { float3 pos : POSITION; float2 uv : TEXCOORD0; };
        struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
        VSOut VS_main(VSIn i) { VSOut o; o.pos = float4(i.pos, 1); o.uv = i.uv; return o; })";
    // BC4_UNORM samples arrive as 0..1 in the red channel, so the shader scales them by 255 to
    // compare them with the source bytes.
    ASSERT_TRUE(gl.DrawTextureQuad(vsSource, R"(
        Texture2D Blocks : register(t0);
        SamplerState Point : register(s0);
        struct PSIn { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
        float4 PS_main(PSIn i) : SV_Target { return Blocks.Sample(Point, i.uv).rrrr * 255.0; })",
                                   srv));
    const std::vector<uint8_t> bytes = gl.ReadTexture(gl.Target());
    // Checked before the loop, which reads 4 bytes a texel and takes the rows as packed without
    // gaps.
    ASSERT_GE(bytes.size(), plane.size() * 4);
    for (size_t i = 0; i < plane.size(); ++i) {
        float v = 0;
        // Copying the bytes avoids reading a float through a byte pointer, which the language does
        // not allow.
        std::memcpy(&v, bytes.data() + i * 4, 4);
        EXPECT_NEAR(v, plane[i], 1.29) << "texel " << i;
    }
}

TEST(RasterJPEG, PlanesTakeBlueGreenRedAndSurviveDamage) {
    const std::string jpeg = MakeJPEG(2, 1, [](int x, int) {
        return x == 0 ? std::array<uint8_t, 3>{10, 20, 30} : std::array<uint8_t, 3>{40, 50, 60};
    });
    std::istringstream stream(jpeg);
    std::vector<uint8_t> p0, p1, p2;
    DecodeJPEGPlanes(stream, p0, p1, p2);
    ASSERT_EQ(p0.size(), 2u);
    ASSERT_EQ(p1.size(), 2u);
    ASSERT_EQ(p2.size(), 2u);
    // One row a plane, one column a pixel. The component order is reversed: pixel 0 is made from
    // {10, 20, 30} and reads 30, 20, 10 over p0, p1 and p2. The tolerance of 3 is there because
    // JPEG is lossy.
    const int expected[3][2] = {{30, 60}, {20, 50}, {10, 40}};
    const std::vector<uint8_t> *planes[3] = {&p0, &p1, &p2};
    for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 2; ++x)
            EXPECT_NEAR((*planes[k])[x], expected[k][x], 3) << "plane " << k << " pixel " << x;

    // A stream cut short still gives whole planes; bytes that are no JPEG give none.
    const std::string big = MakeJPEG(64, 64, [](int x, int y) {
        // The values stay within a byte: at most 63 * 4 = 252 for the first two and 126 for the
        // third.
        return std::array<uint8_t, 3>{uint8_t(x * 4), uint8_t(y * 4), uint8_t(x + y)};
    });
    int w = 0, h = 0;
    core::DecodeJPEGPlanes(std::string_view(big).substr(0, big.size() / 2), p0, p1, p2, w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(p0.size(), 64u * 64u);
    // p2 holds the first component, x * 4, which is 0 at the first pixel.
    EXPECT_NEAR(p2[0], 0, 3); // the first rows are decoded
    // An image larger than the caller allows is not decoded.
    core::DecodeJPEGPlanes(big, p0, p1, p2, w, h, 64 * 63);
    // 64 * 63 = 4032 is below the 4096 pixels of the image. The planes were full from the call
    // before, so the refusal must also clear them.
    EXPECT_TRUE(p0.empty());
    // The limit is inclusive: exactly 4096 pixels are decoded.
    core::DecodeJPEGPlanes(big, p0, p1, p2, w, h, 64 * 64);
    EXPECT_EQ(p0.size(), 64u * 64u);
    core::DecodeJPEGPlanes("not a jpeg at all", p0, p1, p2, w, h);
    EXPECT_TRUE(p0.empty());
    // The size is reset too; w was 64 after the previous call.
    EXPECT_EQ(w, 0);
}

TEST(RasterFrameNames, TimesFromUnixSecondsAndValidHours) {
    TDateTime t = 0;
    ASSERT_TRUE(raster::FrameNameTime("2024061512.gz", false, t));
    // Without the flag the digits are year, month, day and hour.
    EXPECT_DOUBLE_EQ(t, core::EncodeDateTime(2024, 6, 15, 12));
    ASSERT_TRUE(raster::FrameNameTime("1718452800.0.jpg", true, t));
    // 1718452800 is 12:00 UTC on 15 June 2024, the same moment as above. The flag selects Unix
    // seconds, and a fraction such as ".0" before the extension is accepted.
    EXPECT_NEAR(t, core::EncodeDateTime(2024, 6, 15, 12), 1e-9);
    // In turn: a letter after the hour, month 13, no hour, no digits, and nothing before the
    // extension. Each is reported by the return value, not by an exception.
    for (const char *bad : {"2024061312x.gz", "2024133112.gz", "20240615.gz", "abc.jpg", ".jpg"})
        EXPECT_FALSE(raster::FrameNameTime(bad, false, t)) << bad;

    // Listed names that could leave the cache folder never become file names.
    for (const char *bad : {"..", "../x.jpg", "a/b.jpg", "a\\b.jpg", ".hidden.jpg", "x..jpg", "ls", "proj",
                            "frames.zip", "1700000000 .jpg", ""})
        EXPECT_FALSE(raster::IsSafeFrameName(bad)) << bad;
    // Single dots inside a name are allowed; it is the leading or doubled ones that are refused
    // above.
    for (const char *good : {"1700000000.jpg", "1700000000.0.jpg", "2024061512.gz", "a_b-c.png"})
        EXPECT_TRUE(raster::IsSafeFrameName(good)) << good;
}

class RasterFrameFiles : public RasterEnv {};

TEST_F(RasterFrameFiles, SizeChoosesBlocksRawOrCompressed) {
    const fs::path dir = root_ / "f";
    struct Case {
        const char *what;
        int32_t w, h, bits;
        std::string bytes;
        raster::TFrameFileKind kind;
        uint32_t pitch;
    };
    const std::string raw16(900 * 530 * 2, '\x07');
    // The byte count decides how a file is read. 3500 x 1752 at half a byte a sample is 3066000
    // bytes, and one byte more fits no kind. Compressed data must inflate to exactly the raw size,
    // here 900 * 530 * 2 = 954000, so two extra bytes are refused. The damaged case starts with a
    // valid zlib header, so that it fails only in the data behind it. The BC4 pitch covers a row
    // of blocks, 3500 * 2.
    const Case cases[] = {
        {"BC4", 3500, 1752, 8, std::string(3500 * 1752 / 2, 'b'), raster::TFrameFileKind::BC4, 7000},
        {"BC4 plus one byte", 3500, 1752, 8, std::string(3500 * 1752 / 2 + 1, 'b'), raster::TFrameFileKind::None, 0},
        {"raw 8", 1799, 1059, 8, std::string(1799 * 1059, 'r'), raster::TFrameFileKind::Raw8, 1799},
        {"raw 16", 900, 530, 16, raw16, raster::TFrameFileKind::Raw16, 1800},
        {"zlib 16", 900, 530, 16, core::DeflateBytes(raw16), raster::TFrameFileKind::Raw16, 1800},
        {"zlib of the wrong size", 900, 530, 16, core::DeflateBytes(raw16 + "xx"), raster::TFrameFileKind::None, 0},
        {"damaged", 900, 530, 16, std::string("\x78\x9c garbage"), raster::TFrameFileKind::None, 0},
    };
    for (const Case &c : cases) {
        WriteFile(dir / "frame", c.bytes);
        const raster::TFrameFileData d = raster::ReadFrameFile((dir / "frame").string(), c.w, c.h, c.bits);
        EXPECT_EQ(d.Kind, c.kind) << c.what;
        EXPECT_EQ(d.Pitch, c.pitch) << c.what;
        // Raw and compressed input must end in the same bytes, so a caller need not know which one
        // was stored.
        if (c.kind == raster::TFrameFileKind::Raw16) {
            EXPECT_EQ(d.Bytes, raw16) << c.what;
        }
    }
    EXPECT_EQ(raster::ReadFrameFile((dir / "missing").string(), 4, 4, 8).Kind, raster::TFrameFileKind::None);
}

TEST_F(RasterFrameFiles, ABadModelGridDateRaisesOnlyForThatFrame) {
    // 16 bytes are exactly one 4 x 4 frame of 8 bits, so the month 13 in the name is the only
    // thing wrong.
    WriteFile(root_ / "f" / "2024133112.gz", std::string(16, 'x'));
    EXPECT_THROW(TZRK4RasterFrame((root_ / "f").string() + "/", "2024133112.gz", 4, 4, 8, false), core::EConvertError);
    // A missing file or a name without a number loads nothing and raises nothing.
    TZRK4RasterFrame missing((root_ / "f").string() + "/", "2024133199.gz", 4, 4, 8, false);
    // This name has an impossible month as well, yet no exception comes because there is no file
    // behind it. The time stays 0.
    EXPECT_FALSE(missing.Loaded);
    EXPECT_EQ(missing.Time, 0);
}
