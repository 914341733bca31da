/*
 * Holds the radar pixel shaders to the C++ records whose layout their constant buffers must share.
 * A table pairs each shader with its record's size and a map from HLSL member names to field
 * offsets, taken from the C++ types themselves, so a field moved on one side alone fails a test.
 * The first test compiles the whole table under the current settings; the second fills just the
 * typing templates under five combinations of the global Settings. Both hand the finished text to
 * one helper, which compiles it, reflects the blob and compares the result with the table.
 */
#include "core/settings.h"
#include "platform/hlsl/hlsl_compiler.h"
#include "radar_display/nexrad_render.h"
#include "render/render_dx11.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using TOffsets = std::map<std::string, uint32_t>;

// A shader file that cannot be opened comes back as an empty string, because streaming its buffer
// then adds no characters.
std::string ShaderText(const char *name) {
    const std::filesystem::path path = std::filesystem::path(VIZ4_SOURCE_DIR) / "shaders" / "NEXRAD" / name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class T> TOffsets RadialOffsets() {
    TOffsets m = {{"AzimuthOffset", offsetof(T, azimuthOffset)}, {"RowEnd", offsetof(T, rowEnd)},
                  {"RowStart", offsetof(T, rowStart)},           {"RangeFill", offsetof(T, rangeFill)},
                  {"Coverage", offsetof(T, coverage)},           {"Alpha", offsetof(T, alpha)}};
    // The flash alpha is entered just for records that have the field. The test depends on T, so
    // for the others the branch is discarded and offsetof never names a missing member.
    if constexpr (requires { &T::flashAlpha; })
        m["FlashAlpha"] = offsetof(T, flashAlpha);
    return m;
}

template <class T> TOffsets PairOffsets() {
    TOffsets m = {{"OlderAzimuthOffset", offsetof(T, olderAzimuthOffset)},
                  {"NewerAzimuthOffset", offsetof(T, newerAzimuthOffset)},
                  {"OlderRowEnd", offsetof(T, olderRowEnd)},
                  {"NewerRowEnd", offsetof(T, newerRowEnd)},
                  {"OlderRowStart", offsetof(T, olderRowStart)},
                  {"NewerRowStart", offsetof(T, newerRowStart)},
                  {"OlderRangeFill", offsetof(T, olderRangeFill)},
                  {"OlderCoverage", offsetof(T, olderCoverage)},
                  {"NewerCoverage", offsetof(T, newerCoverage)},
                  {"Alpha", offsetof(T, alpha)},
                  {"TimeFraction", offsetof(T, timeFraction)}};
    if constexpr (requires { &T::flashAlpha; })
        m["FlashAlpha"] = offsetof(T, flashAlpha);
    // The presence of pairFlag stands for all four fields below: a record that has it must also
    // have the second range fill and both scan shares, or this does not compile.
    if constexpr (requires { &T::pairFlag; }) {
        m["NewerRangeFill"] = offsetof(T, newerRangeFill);
        m["OlderScanShare"] = offsetof(T, olderScanShare);
        m["NewerScanShare"] = offsetof(T, newerScanShare);
        m["PairFlag"] = offsetof(T, pairFlag);
    }
    return m;
}

struct TShaderCase {
    const char *name;
    // Written by hand in the table, not taken from sizeof, so it must be changed together with the
    // record.
    uint32_t recordBytes;
    TOffsets offsets;
    bool typing;
};

const std::vector<TShaderCase> &RadarShaders() {
    static const std::vector<TShaderCase> cases = {
        {"Radial.ps", 28, RadialOffsets<TRadialShaderConstants>(), false},
        {"L3Interpolation.ps", 48, PairOffsets<TL3InterpolationShaderConstants>(), false},
        {"L2Interpolation.ps", 61, PairOffsets<TL2InterpolationShaderConstants>(), false},
        {"RadialPT.ps", 24, RadialOffsets<TRadialPTShaderConstants>(), true},
        {"L3InterpolationPT.ps", 44, PairOffsets<TL3InterpolationPTShaderConstants>(), true},
        {"L2InterpolationPT.ps", 57, PairOffsets<TL2InterpolationPTShaderConstants>(), true},
    };
    return cases;
}

// Compiles one radar shader and checks its constant buffer against the record: register b0, every
// member at the record's offset, and no larger than the record rounded up to 16 bytes. A typing
// shader must also read the analysis on slot 3 and the typing palette on slot 1.
void ExpectCompilesWithItsRecord(const TShaderCase &c, const std::string &text) {
    std::vector<uint8_t> blob;
    std::string errors;
    // A failed ASSERT returns from this helper alone, so the calling loop still goes on to the
    // next shader.
    ASSERT_TRUE(platform::hlsl::CompileToBlob(text, "PS_main", platform::hlsl::Stage::Pixel, blob, errors)) << errors;
    platform::hlsl::GlslShader reflected;
    ASSERT_TRUE(platform::hlsl::Reflect(blob.data(), blob.size(), reflected, errors)) << errors;
    ASSERT_EQ(reflected.cbuffers.size(), 1u);
    const platform::hlsl::CBufferInfo &cb = reflected.cbuffers[0];
    EXPECT_EQ(cb.slot, 0u);
    EXPECT_GE(cb.size, c.recordBytes - 3);
    // Rounds up to whole 16-byte registers, the unit in which HLSL sizes a constant buffer: 61
    // gives 76 / 16 * 16 = 64, so with the lower bound a 61-byte record accepts 58 to 64.
    EXPECT_LE(cb.size, (c.recordBytes + 15) / 16 * 16);
    EXPECT_GE(cb.members.size(), c.offsets.size() - 1); // the flash alpha may go unread
    for (const auto &m : cb.members) {
        const auto it = c.offsets.find(m.name);
        // Must stop here on an unknown name, since the next line reads through the iterator.
        ASSERT_NE(it, c.offsets.end()) << m.name << " is not in the record";
        EXPECT_EQ(m.offset, it->second) << m.name;
        EXPECT_EQ(m.size, 4u) << m.name;
    }
    // True when the shader samples the given texture slot through the given sampler slot; both
    // numbers must match in the same entry.
    auto samples = [&](uint32_t texture, int sampler) {
        for (const auto &s : reflected.samplers)
            if (s.textureSlot == texture && s.samplerSlot == sampler)
                return true;
        return false;
    };
    EXPECT_TRUE(samples(0, 0));
    EXPECT_TRUE(samples(1, 1));
    // Works in both directions: a shader without typing must not sample slot 3 at all.
    EXPECT_EQ(samples(3, 3), c.typing);
}

} // namespace

TEST(RadarShaders, EveryRadarPixelShaderCompilesWithTheLayoutOfItsRecord) {
    for (const TShaderCase &c : RadarShaders()) {
        SCOPED_TRACE(c.name);
        const std::string text = ShaderText(c.name);
        ASSERT_FALSE(text.empty());
        // the typing variants are templates: the renderer fills them before compiling
        EXPECT_EQ(text.find('$') != std::string::npos, c.typing);
        ExpectCompilesWithItsRecord(c, c.typing ? PreprocessPrecipTypeShader(text, false) : text);
    }
}

TEST(RadarShaders, TheTypingTemplatesCompileUnderEveryTypingSetting) {
    // PreprocessPrecipTypeShader is not passed these settings, so the test changes the global ones
    // and puts the whole copy back at the end.
    const TZRK4Settings saved = Settings;
    // widths 8 and 9 are written "08" and "09", which must not read as octal numbers
    const struct {
        bool probability, sleet;
        uint8_t width;
        bool probabilityOff;
    } settings[] = {{true, true, 15, false},
                    {true, false, 0, false},
                    {false, true, 8, false},
                    {true, true, 9, true},
                    {true, false, 55, false}};
    for (const auto &s : settings) {
        Settings.generalPrecipTypingProbabilityRendering = s.probability;
        Settings.generalPrecipTypingSleetEnabled = s.sleet;
        Settings.generalPrecipTypingRainSnowLineGradientWidth = s.width;
        for (const TShaderCase &c : RadarShaders()) {
            if (!c.typing)
                continue;
            // The width is a uint8_t and would be streamed as a character without the cast.
            SCOPED_TRACE(testing::Message() << c.name << " probability " << s.probability << " sleet " << s.sleet
                                            << " width " << int(s.width) << " off " << s.probabilityOff);
            const std::string filled = PreprocessPrecipTypeShader(ShaderText(c.name), s.probabilityOff);
            // only the sleet line's marker may stay, inside its comment
            EXPECT_EQ(filled.find('$'), s.sleet ? std::string::npos : filled.find("//$DISABLESLEET") + 2);
            ExpectCompilesWithItsRecord(c, filled);
        }
    }
    Settings = saved;
}
