// Small drawing helpers of the renderer: globe meshes of longitude/latitude boxes, palette lookup
// textures, label fading and placing, the display time and colour packing.
#include "render/render.h"
#include "render/render_font.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::array<TDirect3DManagedTexture, 5> PrecipTypePaletteTextures;
TDirect3DManagedTexture TelestrateTexture;

namespace {

constexpr int32_t kPaletteTexels = 1024;

float Lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

int32_t GridSteps(const TGlobePatchCorners &corners, float spacing, int32_t minN) {
    const float span = corners.c[3].lon - corners.c[2].lon;
    const long n = spacing > 0 ? std::lround(span / spacing) : 0;
    return std::max<int32_t>(minN, static_cast<int32_t>(n));
}

// Longitude and latitude of grid point (row, column) of a (n + 2)-point side, and its texture
// coordinate.
struct TGridSample {
    float lon, lat, u, v;
};
TGridSample GridSample(const TGlobePatchCorners &k, int32_t n, int32_t row, int32_t column) {
    const auto &c = k.c;
    const float t = static_cast<float>(row) / static_cast<float>(n + 1);
    const float s = static_cast<float>(column) / static_cast<float>(n + 1);
    return {Lerp(Lerp(c[2].lon, c[0].lon, t), Lerp(c[3].lon, c[1].lon, t), s),
            Lerp(Lerp(c[2].lat, c[3].lat, s), Lerp(c[0].lat, c[1].lat, s), t),
            Lerp(Lerp(c[2].u, c[0].u, t), Lerp(c[3].u, c[1].u, t), s),
            Lerp(Lerp(c[2].v, c[3].v, s), Lerp(c[0].v, c[1].v, s), t)};
}

void PutTexel(std::vector<uint8_t> &block, size_t index, uint32_t rgbaLittleEndian) {
    std::memcpy(block.data() + index * 4, &rgbaLittleEndian, 4);
}

// An entry's colour as texel bytes red, green, blue, alpha.
uint32_t EntryTexel(uint32_t argb) {
    return (argb & 0xFF00FF00u) | ((argb & 0xFF) << 16) | ((argb >> 16) & 0xFF);
}

void FillPaletteRow(std::vector<uint8_t> &block, size_t rowStart, const std::vector<TColorMapping> &steps,
                    bool usePaletteRange, double high, double low, int32_t holeIndex, bool clampBelow) {
    if (steps.empty())
        return; // a flashing row without steps stays transparent
    const float first = steps.front().value, last = steps.back().value;
    for (int32_t i = 0; i < kPaletteTexels; ++i) {
        const size_t at = rowStart + static_cast<size_t>(i);
        const double t = i / 1023.0;
        uint32_t texel = 0;
        if (i == holeIndex) {
            texel = 0;
        } else if (usePaletteRange) {
            texel = ColorMappingLookupBGR(steps, true, static_cast<float>(first + t * (last - first)));
        } else {
            const auto value = static_cast<float>(low + t * (high - low));
            if (value <= first)
                texel = clampBelow ? EntryTexel(steps.front().color) : 0;
            else if (value < last)
                texel = ColorMappingLookupBGR(steps, true, value);
            else
                texel = EntryTexel(steps.back().color);
        }
        PutTexel(block, at, texel);
    }
}

} // namespace

void SetGlobePatchCorners(TGlobePatchCorners &out, float lonA, float latA, float lonB, float latB, float uA, float vA,
                          float uB, float vB) {
    out.c[0] = {lonA, latA, 0, uA, vA};
    out.c[1] = {lonB, latA, 0, uB, vA};
    out.c[2] = {lonA, latB, 0, uA, vB};
    out.c[3] = {lonB, latB, 0, uB, vB};
}

std::vector<TBackgroundVertex> BuildGlobePatchVertices(uint32_t &outSize, const TGlobePatchCorners &corners, int32_t n,
                                                       float spacing, int32_t minN, float radius) {
    if (n < 1)
        n = GridSteps(corners, spacing, minN);
    const int32_t side = n + 2;
    std::vector<TBackgroundVertex> out(static_cast<size_t>(side) * side);
    for (int32_t row = 0; row < side; ++row)
        for (int32_t column = 0; column < side; ++column) {
            const TGridSample g = GridSample(corners, n, row, column);
            glm::vec3 p;
            LatLonToSphere(p, g.lon, g.lat, radius);
            out[static_cast<size_t>(side) * row + column] = {p.x, p.y, p.z, g.u, g.v};
        }
    outSize = static_cast<uint32_t>(out.size() * sizeof(TBackgroundVertex));
    return out;
}

std::vector<TGlobeGridPoint> BuildGlobeGridPoints(uint32_t &outSize, const TGlobePatchCorners &corners, int32_t minN,
                                                  float spacing, float radius) {
    const int32_t n = GridSteps(corners, spacing, minN);
    const int32_t side = n + 2;
    uint32_t w = 0;
    std::memcpy(&w, &corners.c[0].u, sizeof w);
    std::vector<TGlobeGridPoint> out(static_cast<size_t>(side) * side);
    for (int32_t row = 0; row < side; ++row)
        for (int32_t column = 0; column < side; ++column) {
            const TGridSample g = GridSample(corners, n, row, column);
            glm::vec3 p;
            LatLonToSphere(p, g.lon, g.lat, radius);
            out[static_cast<size_t>(side) * row + column] = {p.x, p.y, p.z, w};
        }
    outSize = static_cast<uint32_t>(out.size() * sizeof(TGlobeGridPoint));
    return out;
}

void InterpolateLatLonGrid(const double *grid, float width, float height, float x, float y, glm::vec2 &out) {
    auto at = [&](int r, int q) { return glm::dvec2(grid[(r * 64 + q) * 2], grid[(r * 64 + q) * 2 + 1]); };
    const double r = std::clamp(static_cast<double>(y) / height * 63.0, 0.0, 63.0);
    const double q = std::clamp(static_cast<double>(x) / width * 63.0, 0.0, 63.0);
    const int ri = static_cast<int>(r), qi = static_cast<int>(q);
    const double fr = r - ri, fq = q - qi;
    glm::dvec2 v;
    if (fr != 0 && fq != 0) {
        const glm::dvec2 left = at(ri, qi) + (at(ri + 1, qi) - at(ri, qi)) * fr;
        const glm::dvec2 right = at(ri, qi + 1) + (at(ri + 1, qi + 1) - at(ri, qi + 1)) * fr;
        v = left + (right - left) * fq;
    } else if (fr == 0 && fq != 0) {
        v = at(ri, qi) + (at(ri, qi + 1) - at(ri, qi)) * fq;
    } else if (fq == 0 && fr != 0) {
        v = at(ri, qi) + (at(ri + 1, qi) - at(ri, qi)) * fr;
    } else {
        v = at(ri, qi);
    }
    out = glm::vec2(v);
}

namespace render {

std::vector<uint8_t> MapPaletteTexels(const TMapColorPalette &palette, bool usePaletteRange, double high, double low,
                                      int32_t holeIndex, bool clampBelow) {
    const int rows = palette.animateTime >= 1 ? 2 : 1;
    std::vector<uint8_t> block(static_cast<size_t>(kPaletteTexels) * 4 * rows, 0);
    FillPaletteRow(block, 0, palette.colorPalette.colors, usePaletteRange, high, low, holeIndex, clampBelow);
    if (rows == 2)
        FillPaletteRow(block, kPaletteTexels, palette.flashPalette.colors, usePaletteRange, high, low, holeIndex,
                       clampBelow);
    return block;
}

} // namespace render

bool CreateMapPaletteTexture(const TMapColorPalette *palette, TDirect3DManagedTexture &texture, bool usePaletteRange,
                             double high, double low, int32_t holeIndex, bool clampBelow) {
    texture.Free();
    if (!palette)
        return false;
    const std::vector<uint8_t> block =
        render::MapPaletteTexels(*palette, usePaletteRange, high, low, holeIndex, clampBelow);
    const auto rows = static_cast<int32_t>(block.size() / (kPaletteTexels * 4));
    return texture.Create2DSimple(kPaletteTexels, rows, gpu::Format::R8G8B8A8_UNORM, block.data(), kPaletteTexels * 4);
}

void CreatePrecipTypePaletteTexture(int32_t slot, double low, double high) {
    if (slot < 0 || slot >= static_cast<int32_t>(PrecipTypePaletteTextures.size()))
        return;
    PrecipTypePaletteTextures[slot].Free();
    const bool radar = slot == 2 && ProductsStatus.nexradLevel2;
    const TSharedText *names[4] = {
        radar ? &Settings.nexradL2PrecipTypingRainPalette : &Settings.generalPrecipTypingRainPalette,
        radar ? &Settings.nexradL2PrecipTypingSnowPalette : &Settings.generalPrecipTypingSnowPalette,
        radar ? &Settings.nexradL2PrecipTypingFRPalette : &Settings.generalPrecipTypingFRPalette,
        radar ? &Settings.nexradL2PrecipTypingSleetPalette : &Settings.generalPrecipTypingSleetPalette};
    std::vector<uint8_t> block(static_cast<size_t>(kPaletteTexels) * 4 * 4, 0);
    for (int row = 0; row < 4; ++row) {
        const TMapColorPalette *p = FindColorPalette(names[row]->load());
        if (!p)
            continue;
        for (int32_t i = 0; i < kPaletteTexels; ++i) {
            const auto value = static_cast<float>(low + i / 1023.0 * (high - low));
            PutTexel(block, static_cast<size_t>(row) * kPaletteTexels + i,
                     ColorMappingLookupBGR(p->colorPalette.colors, true, value));
        }
    }
    PrecipTypePaletteTextures[slot].Create2DSimple(kPaletteTexels, 4, gpu::Format::R8G8B8A8_UNORM, block.data(),
                                                   kPaletteTexels * 4);
}

float DepthFadeFactor(float z) {
    return std::clamp(1.0f - (8.0f * z - 6.3f), 0.0f, 1.0f);
}

bool CursorInScreenRect(const TFloatRect &rect, const glm::vec2 &point, bool topLeft) {
    // A cursor that left the map is over nothing on it (its position stays where it left).
    if (!CursorScreenPos.OnDrawTarget)
        return false;
    const auto cx = static_cast<float>(CursorScreenPos.X.load());
    const auto cy = static_cast<float>(CursorScreenPos.Y.load());
    if (topLeft)
        return cx >= point.x + rect.Left && cx <= point.x + rect.Right && cy >= point.y + rect.Top &&
               cy <= point.y + rect.Bottom;
    const float hw = (rect.Right - rect.Left) / 2, hh = (rect.Bottom - rect.Top) / 2;
    return cx >= point.x - hw && cx <= point.x + hw && cy >= point.y - hh && cy <= point.y + hh;
}

void DrawLabelText(const std::string &text, TDirect3DFont *font, int32_t alignment, float x, float y, float alpha) {
    // Tests put in their own label drawing to see the calls.
    if (render::Hooks.DrawLabelText)
        render::Hooks.DrawLabelText(text, font, alignment, x, y, alpha);
    else
        render::DrawFontLabelText(text, font, alignment, x, y, alpha);
}

void FormatDisplayTime(bool isLocal, const std::string *format, std::string &out, TDateTime time) {
    std::string fmt = format ? *format : Configuration.labelTimeFmt.load();
    const double offsetDays = LocalUTCOffsetHours() / 24.0;
    std::string suffix;
    if (Configuration.labelIncTimestamp == 1) {
        if (isLocal)
            time -= offsetDays;
        for (size_t at; (at = fmt.find(" AMPM")) != std::string::npos;)
            fmt.erase(at, 5);
        if (Configuration.labelTimeZone)
            suffix = " UTC";
    } else {
        if (!isLocal)
            time += offsetDays;
        if (Configuration.labelTimeZone)
            suffix = " " + LocalTimeZoneAbbrev();
    }
    out = render::FormatDateTimePattern(fmt, time) + suffix;
}

void FormatDisplayTimeShort(bool isLocal, std::string &out, TDateTime time) {
    const std::string format = "h:mm AMPM";
    FormatDisplayTime(isLocal, &format, out, time);
}

uint32_t RepackColorARGB(uint32_t c) {
    return PackColorARGB(static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                         static_cast<uint8_t>(c));
}

uint32_t SetColorAlpha(uint8_t alpha, uint32_t c) {
    return (static_cast<uint32_t>(alpha) << 24) + (c & 0xFFFFFFu);
}

uint32_t ColorWithAlpha(uint32_t c, uint8_t alpha) {
    return PackColorARGB(alpha, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
}

uint32_t ColorToRGBValue(uint32_t c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

void ColorToRGBTriple(uint32_t c, TRGBTriple &out) {
    out.Red = static_cast<uint8_t>(c);
    out.Green = static_cast<uint8_t>(c >> 8);
    out.Blue = static_cast<uint8_t>(c >> 16);
}

void UpdateTelestrateTexture() {
    TelestrateTexture.Free();
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    if (!render::Hooks.TelestrationBitmap || !render::Hooks.TelestrationBitmap(pixels, width, height) || width <= 0 ||
        height <= 0 || pixels.size() < static_cast<size_t>(width) * height)
        return;
    CreateTextureFromPixels(&TelestrateTexture, pixels.data(), width, height, 1);
}
