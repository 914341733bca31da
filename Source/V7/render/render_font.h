// The map font engine: every text drawn on the map goes through a TDirect3DFont. A font rasterises
// its 190 drawable glyphs once into an atlas (outline pens and fill drawn with QPainter, the halo
// blurred on the GPU) and then draws each text as one triangle strip of textured quads in normalised
// device coordinates. A text is drawn in two passes, the glow pass (halo or shadow) and the main
// pass; callers draw the glow pass of all their texts before the main pass of any of them.
//
// Glyph slots: slot c - 33 holds character c for c = 33..126, slot 94 the degree sign (character
// 127, as map texts write it), slots 95..189 the Latin-1 characters U+00A1..U+00FF (the accented
// letters of place names, the superscripts of units). Map texts are UTF-8, as the public feeds are;
// a byte that starts no valid UTF-8 sequence is read as the Latin-1 character of that value, so an
// 8-bit text draws as well. A letter beyond Latin-1 is drawn as its base letter when it has one in
// the font ("Pahala" for "P\u0101hala"); anything else beyond it is left out.
//
// Also here: the construction and appearance records of a map font with their sections of the
// configuration file, the nine map fonts, and the hand-over of edits made in the font windows on
// the UI thread to the rendering thread.
#pragma once

#include "core/basic_products.h"
#include "core/globals.h"
#include "core/globals_geo.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TMemIniFile;

enum TAlignment : int32_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

// The construction of a font; changing it rebuilds the atlas.
struct TDirect3DFontDefinition {
    std::string name;
    float size = 0;
    float strokeWidth = 0; // 0 or less: no outline
    bool bold = false;
    bool italic = false;
    uint8_t cornerStyle = 0; // 0 miter, 1 bevel, 2 round, 3 miter clipped
    uint8_t glowPasses = 0;  // blur passes of the atlas (0 runs one with the smallest padding)

    bool operator==(const TDirect3DFontDefinition &) const = default;
};

// The appearance of a map font: applied to the font without a rebuild.
struct TDirect3DFontTextAppearance {
    // Set whenever the record changes; ApplyTextAppearance clears it when it pushes the record.
    core::TShared<bool> ReapplyFlag{false};
    TRGBQuad Color1, Color2, StrokeColor, GlowColor, BoxColor1, BoxColor2;
    bool DoGradient = false, DoOuterEffect = false, OuterEffectFlash = false, DoBox = false, DoBoxGradient = false;
    float Kerning = 0, GradientPos = 0, GradientWidth = 0, OuterEffectSize = 0, OuterEffectShadowVsGlow = 0,
          OuterEffectExp = 1, BoxPaddingX = 0, BoxPaddingY = 0;
    struct {
        int32_t X = 0, Y = 0;
    } OuterEffectDisp;
};

// The quads of one text for one pass. VBData set: prerendered.
struct TDirect3DFontBuffer {
    std::vector<float> VBData; // 4 floats a vertex: x, y (normalised device units), u, v
    int32_t VBC = 0;           // vertex count
    bool boxEffect = false;    // the first four vertices are the box quad
    float glowPass2 = 0;       // gradient start y (normalised device units)
    float glowPass3 = 0;       // gradient height (normalised device units, negative downwards)
    bool Prerendered() const { return !VBData.empty(); }
    void Release() {
        VBData.clear();
        VBData.shrink_to_fit();
        VBC = 0;
    }
};

struct TFontColorF {
    float r = 0, g = 0, b = 0, a = 0;
};

class TDirect3DFont {
public:
    static constexpr int32_t FirstGlyph = 33, LastGlyph = 127, FirstLatin1 = 0xA1, LastLatin1 = 0xFF;
    static constexpr int32_t GlyphCount = (LastGlyph - FirstGlyph + 1) + (LastLatin1 - FirstLatin1 + 1);
    // The slot of a character (127 the degree sign), -1 for one without.
    static int32_t GlyphIndex(int32_t ch) {
        if (ch == 0xB0)
            ch = 127; // the degree sign has the one slot, however the text writes it
        if (ch >= FirstGlyph && ch <= LastGlyph)
            return ch - FirstGlyph;
        if (ch >= FirstLatin1 && ch <= LastLatin1)
            return ch - FirstLatin1 + (LastGlyph - FirstGlyph + 1);
        return -1;
    }
    // The next character of a map text from byte `at` on (UTF-8, or Latin-1 for a byte that starts no
    // valid sequence), `at` moved past it.
    static int32_t NextTextChar(std::string_view text, size_t &at);
    static constexpr size_t MaxTextLength = 8192;

    TDirect3DFont(const std::string &FontName, float FontSize, float StrokeWidth, uint8_t FontStyle, uint8_t BlurSize,
                  uint8_t CornerJoinStyle);
    // Reads the construction from the section with the given defaults and builds the atlas; without
    // an INI object the font stays without atlas.
    TDirect3DFont(const TMemIniFile *msINIFile, const std::string &SectionName, const std::string &Name, float Size,
                  float StrokeWidth, uint8_t CornerStyle, uint8_t GlowPasses, bool Bold, bool Italic);
    ~TDirect3DFont();
    TDirect3DFont(const TDirect3DFont &) = delete;
    TDirect3DFont &operator=(const TDirect3DFont &) = delete;

    void UpdateFont(const std::string &FontName, float FontSize, float StrokeWidth, uint8_t FontStyle, uint8_t BlurSize,
                    uint8_t CornerJoinStyle);
    void UpdateFontFromDefinition();

    void SetColors(TRGBQuad TextColor1, TRGBQuad TextColor2, TRGBQuad BorderColor, TRGBQuad BlurColor);
    void SetPrimaryColor(TRGBQuad TextColor1);
    void SetBoxColors(TRGBQuad BoxColor1, TRGBQuad BoxColor2);
    void SetBoxEffect(bool DoBox, bool DoBoxGradient, float BoxPaddingX, float BoxPaddingY);
    void SetGradientMode(float GradientPos, float GradientWidth);
    void SetEffects(float displacementX, float displacementY, float glowToShadowCoeff, float dilationCoeff,
                    float kerning, float glowExp, bool doOuterEffect);

    // Approximate size in pixels of the first line (at most 1024 characters).
    T2DFloatPointSingle GetApproximateTextDimensions(const std::string &InText) const;
    // Builds the quads of one text for one pass (CPU only). X, Y: pixels from the viewport's top
    // left, Y the vertical centre of the first glyph's cell.
    void PrerenderText(TDirect3DFontBuffer *pOutFontBuffer, const std::string &InText, float X, float Y, float FSize,
                       bool GlowPass, TAlignment Alignment) const;
    // The CPU layout behind PrerenderText for a viewport of W x H pixels; needs the glyph metrics
    // only, not the atlas.
    void LayoutText(TDirect3DFontBuffer &buffer, const std::string &InText, float X, float Y, float FSize,
                    bool GlowPass, TAlignment Alignment, float W, float H) const;
    void PostrenderText(TDirect3DFontBuffer *pInFontBuffer, bool GlowPass);
    void RenderText(const std::string &InText, float X, float Y, float FSize, bool GlowPass, TAlignment Alignment);

    bool Ready() const { return CharMapTexture.Ready(); }

    // Read by the appearance routines and the Font Control window.
    TDirect3DFontDefinition Definition;
    // Measured height of "!", the line height callers use.
    float CharHeight = 0;

    // Read-only views for the drawing code and tests.
    const std::array<TFloatRect, GlyphCount> &GlyphCells() const { return CharMapRects; }
    const std::array<TFloatRect, GlyphCount> &GlyphBoxes() const { return CharMapRects2; }
    float GlyphWidth(int32_t ch) const { return CharMapWidths[size_t(GlyphIndex(ch))]; }
    float GlyphHeight(int32_t ch) const { return CharMapHeights[size_t(GlyphIndex(ch))]; }
    float SpaceWidth() const { return SpaceCharWidth; }
    // The pen advance of a blank in drawn text (pixels at FSize 1), before the letter spacing of
    // the kerning setting.
    float SpaceAdvance() const { return SpaceAdvanceWidth; }
    float FontSize() const { return fFontSize; }
    float Padding() const { return PaddingDist; }
    int32_t AtlasWidth() const { return CharMapDims.X; }
    int32_t AtlasHeight() const { return CharMapDims.Y; }
    const TDirect3DManagedRenderToTexture &Atlas() const { return CharMapTexture; }
    // The family the atlas was drawn with (after the fallback to "Arial").
    const std::string &ResolvedFamily() const { return resolvedFamily_; }
    float DilationCoefficient() const { return dilationCoefficient; }
    float GlowExponent() const { return glowExponent; }
    bool OuterEffect() const { return outerEffect; }
    const TFontColorF &TextColor1() const { return fTextColor1; }
    const TFontColorF &TextColor2() const { return fTextColor2; }
    const TFontColorF &BorderColor() const { return fBorderColor; }
    const TFontColorF &BlurColor() const { return fBlurColor; }
    const TFontColorF &BoxColor1() const { return fBoxColor1; }
    const TFontColorF &BoxColor2() const { return fBoxColor2; }
    // The text constants the last glow or main pass uploaded (16 Singles).
    const std::array<float, 16> &LastTextConstants() const { return lastConstants_; }
    // The dynamic vertex buffer of this font's texts (tests replace it to see a failed map).
    TDirect3DManagedVertexBuffer &TextVertexBuffer() { return TextVB; }

    // Gives the atlas its texture and glow when it was only rasterised (made inside a
    // TRasteriseOnlyScope); nothing otherwise. On the thread that owns the device context. A font
    // left so draws its texts all the same: their first draw makes the atlas.
    void FinishCharMap();
    bool CharMapPending() const { return !pendingTexels_.empty(); }

    // The Latin-1 glyphs (slots 95..189) of an atlas made inside a TRasteriseOnlyScope come after the
    // rest, in rows of the atlas of their own: true until FinishLatin1Glyphs has drawn them.
    bool Latin1Pending() const { return latin1_ != nullptr; }
    // Starts rasterising the pending Latin-1 glyphs on Qt's pool (no device work); true once they
    // are rasterised (or none are pending).
    bool PrepareLatin1Glyphs();
    // Draws the pending Latin-1 glyphs into the atlas with their glow, rasterising them here when the
    // pool has not (or waiting for it to finish). On the thread that owns the device context.
    void FinishLatin1Glyphs();

private:
    struct TLatin1Glyphs;

    // It has an atlas, or one rasterised and left for its first draw.
    bool Drawable() const { return Ready() || !pendingTexels_.empty(); }

    void BuildCharMap(const std::string &name, uint8_t style, uint8_t cornerJoinStyle, uint8_t glowPasses,
                      float strokeWidth, float pixelSize);
    // Rows [firstRow, firstRow + rows) of the atlas from their rasterised texels, and their glow down
    // to row glowEnd; the first rows make the atlas's texture.
    void UploadCharMap(const std::vector<uint8_t> &texels, int32_t firstRow, int32_t glowEnd, uint8_t glowPasses);
    void ReleaseAtlas();

    struct TPointI {
        int32_t X = 0, Y = 0;
    } CharMapDims;
    std::array<TFloatRect, GlyphCount> CharMapRects{};
    std::array<TFloatRect, GlyphCount> CharMapRects2{};
    std::array<float, GlyphCount> CharMapWidths{};
    std::array<float, GlyphCount> CharMapHeights{};
    float SpaceCharWidth = 0;
    float SpaceAdvanceWidth = 0;
    float fFontSize = 0;
    float fGradientPos = -9, fGradientWidth = -9;
    float dispX = 0, dispY = 0;
    float fBoxPaddingX = 0, fBoxPaddingY = 0;
    float glowToShadowCoefficient = 0;
    float dilationCoefficient = 0;
    float kerningWidth = 0;
    float glowExponent = 1;
    TFontColorF fTextColor1, fTextColor2, fBorderColor, fBlurColor, fBoxColor1, fBoxColor2;
    bool outerEffect = false, boxEffect = false, boxGradient = false;
    TDirect3DManagedRenderToTexture CharMapTexture;
    gpu::Viewport atlasViewport_;
    TDirect3DManagedVertexBuffer TextVB;
    int32_t TextVBLastCount = 0;
    float PaddingDist = 15;
    std::string resolvedFamily_;
    std::array<float, 16> lastConstants_{};
    std::vector<uint8_t> pendingTexels_; // the rows above the Latin-1 glyphs, rasterised, not yet uploaded
    int32_t pendingGlowEnd_ = 0;
    uint8_t pendingGlowPasses_ = 0;
    std::shared_ptr<TLatin1Glyphs> latin1_; // while the Latin-1 glyphs are still to be drawn
};

// While one exists on a thread, the fonts made on that thread only rasterise their glyphs (no device
// work): several fonts can be drawn side by side on worker threads, and FinishCharMap then gives each
// its texture on the rendering thread. Their Latin-1 glyphs are left for later (PrepareLatin1Glyphs,
// FinishLatin1Glyphs): the texts of a first frame hardly need them, and they are half the glyphs.
class TRasteriseOnlyScope {
public:
    TRasteriseOnlyScope();
    ~TRasteriseOnlyScope();
    TRasteriseOnlyScope(const TRasteriseOnlyScope &) = delete;
    TRasteriseOnlyScope &operator=(const TRasteriseOnlyScope &) = delete;

private:
    bool previous_;
};

// While one exists, the glow passes of the atlases built on the rendering thread keep their temporary
// target for the next atlas of the same size instead of making a new one (a software device clears
// every new texture, megabytes for the larger atlases); they are freed when it ends. For building a
// set of fonts one after another.
class TGlowTargetsScope {
public:
    TGlowTargetsScope();
    ~TGlowTargetsScope();
    TGlowTargetsScope(const TGlowTargetsScope &) = delete;
    TGlowTargetsScope &operator=(const TGlowTargetsScope &) = delete;
};

// ---- the shared text shaders and the managed text queue

// Creates the text vertex shader with its input layout, the six pixel shaders (a text's box, halo
// and letters, the three blur steps of an atlas) and the three constant buffers; everything is
// skipped when "shaders/Text/Font.vs" gives no bytecode.
void CreateFontShaders();
void FreeFontShaders();

// Queues a text: its main-pass quads are kept for FlushManagedTexts; with immediateGlow its halo
// is drawn at once.
void QueueManagedText(TDirect3DFont *pFont, const std::string &text, bool immediateGlow, float X, float Y, float FSize,
                      TAlignment Alignment);
void FlushManagedTexts();
void ClearManagedTexts();
size_t ManagedTextCount();

// ---- sections of the configuration file

void ReadTextAppearance(TDirect3DFontTextAppearance &appearance, const TMemIniFile &ini, const std::string &section,
                        uint32_t PrimaryColor, uint32_t GradientColor, uint32_t StrokeColor, uint32_t GlowColor,
                        bool DoGradient, bool DoOuterEffect, bool OuterEffectFlash, float Kerning, float GradientWidth,
                        float GradientPos, float ShadowEffectVsGlow, float OuterEffectExponent, float OuterEffectSize,
                        int32_t OuterEffectDisplacementX, int32_t OuterEffectDisplacementY, bool DoBox,
                        bool DoBoxGradient, int32_t BoxSizeX, int32_t BoxSizeY, uint32_t BoxColor,
                        uint32_t BoxGradientColor);
// Writes all 21 keys and flushes the file; false when the file could not be written.
bool WriteTextAppearance(const TDirect3DFontTextAppearance &appearance, TMemIniFile &ini, const std::string &section);
void ReadFontDefinition(TDirect3DFont &font, const TMemIniFile &ini, const std::string &section,
                        const std::string &Name, float Size, float StrokeWidth, uint8_t CornerStyle, uint8_t GlowPasses,
                        bool Bold, bool Italic);
bool WriteFontDefinition(const TDirect3DFont &font, TMemIniFile &ini, const std::string &section);
bool WriteFontDefinition(const TDirect3DFontDefinition &definition, TMemIniFile &ini, const std::string &section);
// Pushes the record into the font when its ReapplyFlag is set (and clears the flag).
void ApplyTextAppearance(TDirect3DFontTextAppearance *appearance, TDirect3DFont *font);
// Pushes the colours with every alpha scaled by alpha; the flag and the effects stay as they are.
void ApplyTextAppearanceFaded(const TDirect3DFontTextAppearance *appearance, TDirect3DFont *font, float alpha);

// ---- the map fonts

extern TDirect3DFont *RoadSignFont, *GeneralSmallFont, *CityFont, *TimestampFont, *DragLabelFont, *ProbeFont, *BoxFont,
    *MapAnnotationFont, *TextAnnotationFont;
extern TDirect3DFontTextAppearance RoadSignFontAppearance, GeneralSmallFontAppearance, CityFontAppearance,
    TimestampFontAppearance, DragLabelFontAppearance, ProbeFontAppearance, BoxFontAppearance,
    MapAnnotationFontAppearance, TextAnnotationFontAppearance;

namespace render {

// One map font: its variable, appearance record, sections and defaults.
struct TMapFontEntry {
    const char *label; // "CityFont"
    TDirect3DFont **font;
    TDirect3DFontTextAppearance *appearance;
    const char *constructionSection; // nullptr: built directly
    const char *appearanceSection;
    const char *family;
    float size, strokeWidth;
    uint8_t cornerStyle, glowPasses;
    bool bold;
    // Appearance defaults, in the order ReadTextAppearance takes them.
    uint32_t primary, gradient, stroke, glow;
    bool doGradient, doOuterEffect, flash;
    float kerning, gradientWidth, gradientPos, shadowVsGlow, exponent, outerSize;
    int32_t dispX, dispY;
    bool doBox, doBoxGradient;
    int32_t boxX, boxY;
    uint32_t boxColor, boxGradientColor;
};
// RoadSign, GeneralSmall, City, Timestamp, DragLabel, Probe, Box, MapAnnotation, TextAnnotation.
const std::array<TMapFontEntry, 9> &MapFonts();
// The entry of a font variable or an appearance record; nullptr when it is none of the nine.
const TMapFontEntry *FindMapFont(const TDirect3DFont *font);
const TMapFontEntry *FindMapFontAppearance(const TDirect3DFontTextAppearance *appearance);
// Reads the appearance section of an entry with its defaults.
void ReadMapFontAppearance(const TMapFontEntry &entry, const TMemIniFile &ini);
// Creates the map font of an entry from the configuration (RoadSign directly) and applies its
// appearance.
void CreateMapFont(const TMapFontEntry &entry, const TMemIniFile *ini);

// Starts drawing the overlay fonts' glyphs on the shared pool, before the device exists: the device
// and its shaders are made meanwhile, and CreateOverlayFonts takes the glyphs when it runs.
void BeginOverlayFontRasterising();
// The eight map fonts of the renderer's start; the text annotation font, made when the first
// annotation is drawn; frees them all again.
void CreateOverlayFonts();
void CreateTextAnnotationFont();
void FreeOverlayFonts();
// Applies every map font's appearance when its record changed (once a frame).
void ApplyOverlayFontAppearances();

// Edits made in the font windows on the UI thread reach the fonts on the rendering thread: the
// window hands over a whole definition or appearance under a lock and raises the flag; the frame
// routine takes it over before it draws.
extern std::atomic<bool> FontUpdateFlag;
void HandOverFontDefinition(TDirect3DFont *font, const TDirect3DFontDefinition &definition);
void HandOverTextAppearance(TDirect3DFontTextAppearance *appearance, const TDirect3DFontTextAppearance &edited);
// UI thread: the font's construction or the record as the rendering thread will have them
// (a pending hand-over included), read under the hand-over's lock.
TDirect3DFontDefinition SnapshotFontDefinition(const TDirect3DFont *font);
TDirect3DFontTextAppearance SnapshotTextAppearance(const TDirect3DFontTextAppearance *appearance);
// Rendering thread: rebuilds the font from the pending definition when FontUpdateFlag is set.
void ServiceFontUpdate();
// Rendering thread: copies a pending appearance into its record and sets its ReapplyFlag.
void TakePendingTextAppearance();
// A font is going away: forgets any hand-over for it.
void ForgetFontHandOver(const TDirect3DFont *font);

// The label drawing behind DrawLabelText: nil font is BoxFont faded by alpha; glow, then main pass.
void DrawFontLabelText(const std::string &text, TDirect3DFont *font, int32_t alignment, float x, float y, float alpha);

// Fills the device's and the renderer's font hooks.
void InstallFontHooks();

// The pulsing glow exponent of a flashing font at a frame clock time (ms).
float FlashingGlowExponent(uint32_t ms);

} // namespace render
