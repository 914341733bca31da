// Multispectral RGB products: up to four GOES-R band products bound as the float channels ch1 .. ch4
// of one pixel shader, whose colour a short HLSL fragment computes. A product is one
// TMultispectralRGBProductDefinition; the user's products live in GOESMultispectralRGBProducts.ini
// of the data folder (started from DefaultGOESMultispectralRGBProducts.ini), one section each. The
// fragment is inserted into the template shaders/GOES/MultispectralRGB.ps and compiled at run time.
//
// Threads: the list and the INI belong to the UI thread; the renderer reads a published snapshot of
// the list. A definition's shader, its compile state and its HLSL lines are guarded by the
// definition's own lock (a lazy compile runs on the rendering thread), its other fields are shared
// values.
#pragma once

#include "core/shared_value.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

class TMemIniFile;

class TMultispectralRGBProductDefinition {
public:
    TMultispectralRGBProductDefinition() = default;
    TMultispectralRGBProductDefinition(const TMultispectralRGBProductDefinition &) = delete;
    TMultispectralRGBProductDefinition &operator=(const TMultispectralRGBProductDefinition &) = delete;

    core::TShared<uint32_t> LastUpdate{0};
    core::TSharedText Name;
    std::array<core::TShared<bool>, 4> BandsEnabled{};
    std::array<core::TShared<uint8_t>, 4> Bands{}; // band index 0..15 of channel c (ABI band + 1)
    core::TShared<int32_t> BandCPal{-1};           // the band index whose channel gets the palette; -1 none
    core::TShared<int32_t> Contrast{0};            // 0..100
    core::TShared<int32_t> Gamma{0};               // 0..100
    core::TShared<bool> DoContrast{false};
    core::TShared<bool> DoGamma{false};
    core::TShared<bool> Additive{false};

    std::vector<std::string> HLSL() const;
    void SetHLSL(std::vector<std::string> lines);
    bool PSTryCompile() const;
    // The compiled shader, or nil.
    gpu::Ref<gpu::PixelShader> PS() const;
    // The first line of the compiler's text when the last compile of the definition's own lines
    // failed; empty after a good compile.
    std::string CompileError() const;

    // Compiles the template with the lines NewHLSL (nil: the definition's own). True when a new
    // shader was made; with NewHLSL the lines then become the definition's and its section is written.
    // A compile error keeps the previous shader; with showErrors its text is shown.
    bool CompileMultispectralShader(bool showErrors, const std::vector<std::string> *NewHLSL);
    void Update();
    // Writes the definition's section (the name without spaces) and flushes the file.
    void UpdateINI();

private:
    mutable std::mutex lock_;
    std::vector<std::string> hlsl_;
    bool psTryCompile_ = false;
    std::string compileError_;
    gpu::Ref<gpu::PixelShader> ps_;
};
using TMultispectralRGBProductDefinitionRef = std::shared_ptr<TMultispectralRGBProductDefinition>;
using TMultispectralRGBProductList = std::vector<TMultispectralRGBProductDefinitionRef>;
using TMultispectralRGBProductListRef = std::shared_ptr<const TMultispectralRGBProductList>;

// The user's products in INI section order (UI thread), and the copy the renderer reads.
extern TMultispectralRGBProductList MultispectralRGBProducts;
TMultispectralRGBProductListRef PublishedMultispectralRGBProducts();
// Makes the current list the one the renderer reads (after every change of the list).
void PublishMultispectralRGBProducts();

extern std::unique_ptr<TMemIniFile> MultispectralRGBINI;
// While set, the editor's change handlers do nothing.
extern bool MultispectralRGBEditorFilling;
extern std::string MultispectralRGBDiagnostics;

void OpenMultispectralRGBINI();
void FreeMultispectralRGBINI();
void FreeMultispectralRGBProducts();
// Loads the user list when it is empty.
void LoadMultispectralRGBProducts();

// The template with its placeholders filled for a definition's channels and lines.
std::string FillMultispectralRGBTemplate(const std::string &source, const TMultispectralRGBProductDefinition &d,
                                         const std::vector<std::string> &lines);

namespace imagery {

// The string list's comma form: lines joined by ",", a line holding a space, a control character,
// a comma or a double quote in double quotes with inner quotes doubled. Reading splits at commas and
// at blanks and control characters outside quotes.
std::string ToCommaText(const std::vector<std::string> &lines);
std::vector<std::string> FromCommaText(const std::string &text);

// The pixel-shader constants of an RGB draw (64 bytes at pixel slot 0).
struct TMultispectralRGBConstants {
    float ChannelMin[4] = {0, 0, 0, 0};
    float ChannelMax[4] = {1, 1, 1, 1};
    float ChannelBlend[4] = {0, 0, 0, 0};
    float Contrast = 0;
    float Gamma = 0;
    float Alpha = 1;
    float pad = 0;
};
static_assert(sizeof(TMultispectralRGBConstants) == 64);

} // namespace imagery

template <> struct dx11::CBufferLayout<imagery::TMultispectralRGBConstants> {
    using T = imagery::TMultispectralRGBConstants;
    static std::vector<dx11::TCBufferMember> Members() {
        return {VIZ4_CBUFFER_MEMBER(T, ChannelMin),   VIZ4_CBUFFER_MEMBER(T, ChannelMax),
                VIZ4_CBUFFER_MEMBER(T, ChannelBlend), VIZ4_CBUFFER_MEMBER(T, Contrast),
                VIZ4_CBUFFER_MEMBER(T, Gamma),        VIZ4_CBUFFER_MEMBER(T, Alpha)};
    }
};
