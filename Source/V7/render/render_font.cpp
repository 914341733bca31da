// The map font engine: glyph atlas, text quads, the two-pass drawing and the managed text queue.
#include "render/render_font.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "platform/gpu/gpu_state.h"
#include "render/render.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// Set inside a TRasteriseOnlyScope: atlases are rasterised, not uploaded.
thread_local bool tRasteriseOnly = false;

// The glow passes' temporary targets by atlas size while a TGlowTargetsScope lasts (rendering thread).
int gGlowTargetScopes = 0;
std::map<std::pair<int32_t, int32_t>, std::unique_ptr<TDirect3DManagedRenderToTexture>> gGlowTargets;

// Shared by every font: created by CreateFontShaders.
struct TFontShaders {
    gpu::Ref<gpu::VertexShader> vs;
    gpu::Ref<gpu::InputLayout> layout;
    // One pixel shader a text pass: the box, the halo and the letters.
    gpu::Ref<gpu::PixelShader> box, halo, letters, glowX, glow2X, glowY;
    gpu::Ref<gpu::Buffer> displacement; // 8 bytes, vertex slot 0
    gpu::Ref<gpu::Buffer> constants;    // 64 bytes, pixel slot 0
    gpu::Ref<gpu::Buffer> glowStep;     // 8 bytes, pixel slot 0 while building atlases
    TDirect3DManagedVertexBuffer fullQuad;
    gpu::Ref<gpu::RasterizerState> scissored; // the glow passes over some rows of an atlas
};
TFontShaders gShaders;

constexpr uint32_t kVertexFloats = 4, kVertexBytes = 16;
// The least share of its own advance a glyph (or a blank) advances by, however tight the kerning.
constexpr float MinAdvanceShare = 0.75f;
// The font size from which a glyph cell keeps its whole padding (the size of the city labels).
constexpr float FullPaddingSize = 34.0f;

// The 64-byte text constants.
struct TTextConstants {
    float mode, exponent, c2, c3;
    TFontColorF a, b, c;
};
static_assert(sizeof(TTextConstants) == 64);

// Measuring as the default string format does: the advance with a sixth of the size as margin on
// either side, and the font's line height.
float MeasureWidth(const QFontMetricsF &m, QChar ch, float pixelSize) {
    return static_cast<float>(m.horizontalAdvance(ch)) + pixelSize / 3.0f;
}

// The character a glyph slot holds.
QChar SlotChar(int32_t i) {
    constexpr int32_t ascii = TDirect3DFont::LastGlyph - TDirect3DFont::FirstGlyph + 1;
    if (i >= ascii)
        return QChar(static_cast<ushort>(TDirect3DFont::FirstLatin1 + i - ascii));
    const int32_t c = TDirect3DFont::FirstGlyph + i;
    return c == 127 ? QChar(0x00B0) : QChar(static_cast<ushort>(c));
}

// The slot a character is drawn with: its own, else its base letter's (a letter beyond Latin-1 with
// its accent taken off); -1 for none.
int32_t DrawnGlyph(int32_t ch) {
    const int32_t own = TDirect3DFont::GlyphIndex(ch);
    if (own >= 0 || ch < 0x100 || ch > 0xFFFF)
        return own;
    const QString parts = QChar(static_cast<char16_t>(ch)).decomposition();
    return parts.isEmpty() ? -1 : TDirect3DFont::GlyphIndex(parts.front().unicode());
}

// 96 dots per inch, so that a point size of 0.75 x pixels draws exactly that many pixels.
constexpr int kDotsPerMeter96 = 3780;

QFont MakeQFont(const std::string &family, uint8_t style, float pixelSize) {
    QFont f(QString::fromStdString(family));
    f.setPointSizeF(pixelSize * 0.75);
    f.setBold(style == 1 || style == 3);
    f.setItalic(style == 2 || style == 3);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

Qt::PenJoinStyle JoinStyle(uint8_t corner) {
    switch (corner) {
    case 1:
        return Qt::BevelJoin;
    case 2:
        return Qt::RoundJoin;
    case 3:
        return Qt::SvgMiterJoin; // miter clipped at the limit
    default:
        return Qt::MiterJoin;
    }
}

void SetViewport(gpu::Viewport &vp, int32_t w, int32_t h) {
    vp = gpu::Viewport{};
    vp.Width = static_cast<float>(w);
    vp.Height = static_cast<float>(h);
}

void DrawFullQuad() {
    gShaders.fullQuad.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
}

void SetTextPipeline() {
    SetRasterizerState(&RasterizerCullNone);
    SetInputLayout(&gShaders.layout);
    SetVertexShader(&gShaders.vs);
}

float ViewportW() {
    return ScreenViewport.Width > 0 ? ScreenViewport.Width : static_cast<float>(std::max(1, DrawTargetSize.Width));
}
float ViewportH() {
    return ScreenViewport.Height > 0 ? ScreenViewport.Height : static_cast<float>(std::max(1, DrawTargetSize.Height));
}

TFontColorF ToColorF(TRGBQuad c) {
    return {c.Red / 255.0f, c.Green / 255.0f, c.Blue / 255.0f, c.Alpha / 255.0f};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TDirect3DFont::TDirect3DFont(const std::string &FontName, float FontSize, float StrokeWidth, uint8_t FontStyle,
                             uint8_t BlurSize, uint8_t CornerJoinStyle) {
    UpdateFont(FontName, FontSize, StrokeWidth, FontStyle, BlurSize, CornerJoinStyle);
    fTextColor1 = {1, 1, 1, 1};
    fGradientPos = fGradientWidth = -9;
    dispX = dispY = glowToShadowCoefficient = dilationCoefficient = 0;
    glowExponent = 1;
}

TDirect3DFont::TDirect3DFont(const TMemIniFile *msINIFile, const std::string &SectionName, const std::string &Name,
                             float Size, float StrokeWidth, uint8_t CornerStyle, uint8_t GlowPasses, bool Bold,
                             bool Italic) {
    if (!msINIFile)
        return;
    ReadFontDefinition(*this, *msINIFile, SectionName, Name, Size, StrokeWidth, CornerStyle, GlowPasses, Bold, Italic);
    UpdateFontFromDefinition();
}

TDirect3DFont::~TDirect3DFont() {
    render::ForgetFontHandOver(this);
    ReleaseAtlas();
    TextVB.Uninitialize();
}

void TDirect3DFont::ReleaseAtlas() {
    CharMapTexture.Free();
    pendingTexels_.clear();
    latin1_.reset();
}

TRasteriseOnlyScope::TRasteriseOnlyScope() : previous_(tRasteriseOnly) {
    tRasteriseOnly = true;
}

TRasteriseOnlyScope::~TRasteriseOnlyScope() {
    tRasteriseOnly = previous_;
}

TGlowTargetsScope::TGlowTargetsScope() {
    ++gGlowTargetScopes;
}

TGlowTargetsScope::~TGlowTargetsScope() {
    if (--gGlowTargetScopes == 0)
        gGlowTargets.clear();
}

void TDirect3DFont::UpdateFont(const std::string &FontName, float FontSize, float StrokeWidth, uint8_t FontStyle,
                               uint8_t BlurSize, uint8_t CornerJoinStyle) {
    Definition.name = FontName;
    Definition.size = FontSize;
    Definition.strokeWidth = StrokeWidth;
    Definition.bold = FontStyle == 1 || FontStyle == 3;
    Definition.italic = FontStyle == 2 || FontStyle == 3;
    Definition.cornerStyle = CornerJoinStyle;
    Definition.glowPasses = BlurSize;
    ReleaseAtlas();
    BuildCharMap(FontName, FontStyle, CornerJoinStyle, BlurSize, StrokeWidth, FontSize);
}

void TDirect3DFont::UpdateFontFromDefinition() {
    const uint8_t style = Definition.bold && Definition.italic ? 3 : Definition.bold ? 1 : Definition.italic ? 2 : 0;
    const TDirect3DFontDefinition d = Definition;
    UpdateFont(d.name, d.size, d.strokeWidth, style, d.glowPasses, d.cornerStyle);
}

// ---------------------------------------------------------------------------------------------
// The atlas

namespace {

constexpr int32_t AsciiGlyphs = TDirect3DFont::LastGlyph - TDirect3DFont::FirstGlyph + 1;

// The texel step of the glow passes, and how many rows one pass spreads a glyph's coverage (four
// steps either way, and the texel the linear filter reaches beyond).
float GlowStep(float pixelSize) {
    return std::min(pixelSize / 30.0f, 3.0f);
}
int32_t GlowReach(float pixelSize) {
    return static_cast<int32_t>(std::ceil(4 * GlowStep(pixelSize))) + 1;
}

// The glyph outlines of `path` stroked (when strokeWidth > 0) and filled into the atlas rows
// [firstRow, endRow), `width` texels wide, in texture order: green, red, alpha, blue (the fill is
// white, the pens red and yellow, so green carries the fill and yellow stroke, red every stroke).
std::vector<uint8_t> RasteriseGlyphRows(const QPainterPath &path, float strokeWidth, uint8_t cornerJoinStyle,
                                        int32_t width, int32_t firstRow, int32_t endRow) {
    // Drawn straight into the texels' buffer, which starts as transparent black, and turned into
    // texture order in place: no second picture of the atlas's size is made or cleared.
    std::vector<uint8_t> texels(size_t(width) * size_t(std::max(0, endRow - firstRow)) * 4);
    if (texels.empty())
        return texels;
    QImage bitmap(texels.data(), width, endRow - firstRow, width * 4, QImage::Format_ARGB32);
    bitmap.setDotsPerMeterX(kDotsPerMeter96);
    bitmap.setDotsPerMeterY(kDotsPerMeter96);
    {
        QPainter painter(&bitmap);
        painter.translate(0, -firstRow);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        if (strokeWidth > 0) {
            for (const auto &[color, widthAdd] : {std::pair{Qt::red, 1.0f}, std::pair{Qt::yellow, 0.0f}}) {
                QPen pen{QColor(color)};
                pen.setWidthF(strokeWidth + widthAdd);
                pen.setJoinStyle(JoinStyle(cornerJoinStyle));
                pen.setMiterLimit(3);
                painter.strokePath(path, pen);
            }
        }
        painter.fillPath(path, QBrush(Qt::white));
    }
    // Memory order blue, green, red, alpha into texture order green, red, alpha, blue.
    for (size_t at = 0; at < texels.size(); at += 4) {
        QRgb p;
        std::memcpy(&p, texels.data() + at, sizeof p);
        texels[at] = static_cast<uint8_t>(qGreen(p));
        texels[at + 1] = static_cast<uint8_t>(qRed(p));
        texels[at + 2] = static_cast<uint8_t>(qAlpha(p));
        texels[at + 3] = static_cast<uint8_t>(qBlue(p));
    }
    return texels;
}

} // namespace

// The Latin-1 glyphs while they are still to be drawn: what rasterising them needs (on any thread)
// and, once rasterised, their rows of texels.
struct TDirect3DFont::TLatin1Glyphs {
    std::string family;
    uint8_t style = 0, cornerJoinStyle = 0, glowPasses = 0;
    float pixelSize = 0, strokeWidth = 0;
    std::vector<std::pair<QPointF, char16_t>> glyphs; // baseline origin in the atlas, character
    int32_t width = 0, firstRow = 0, endRow = 0, glowEnd = 0;
    float firstV = 0; // the top of the highest Latin-1 glyph's quads, in texture coordinates
    std::once_flag once;
    std::atomic<bool> started{false}, rasterised{false};
    std::vector<uint8_t> texels;

    void Rasterise() {
        std::call_once(once, [this] {
            const QFont font = MakeQFont(family, style, pixelSize);
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            for (const auto &[origin, ch] : glyphs)
                path.addText(origin, font, QString(QChar(ch)));
            texels = RasteriseGlyphRows(path, strokeWidth, cornerJoinStyle, width, firstRow, endRow);
            rasterised = true;
        });
    }
};

void TDirect3DFont::BuildCharMap(const std::string &name, uint8_t style, uint8_t cornerJoinStyle, uint8_t glowPasses,
                                 float strokeWidth, float pixelSize) {
    ReleaseAtlas();
    fFontSize = pixelSize;
    PaddingDist = 4.0f * glowPasses + 15.0f;
    const float P = PaddingDist;
    // Glyphs need the application's font system; without it the font stays without atlas.
    if (!(pixelSize > 0) || !QGuiApplication::instance())
        return;

    resolvedFamily_ = QFontDatabase::families().contains(QString::fromStdString(name)) ? name : "Arial";
    const QFont font = MakeQFont(resolvedFamily_, style, pixelSize);
    QImage measureDevice(1, 1, QImage::Format_ARGB32);
    measureDevice.setDotsPerMeterX(kDotsPerMeter96);
    measureDevice.setDotsPerMeterY(kDotsPerMeter96);
    const QFontMetricsF metrics(font, &measureDevice);
    const float lineHeight = static_cast<float>(metrics.height());

    // Size estimate: every glyph in one padded row.
    double total = 0;
    for (int32_t i = 0; i < GlyphCount; ++i)
        total += MeasureWidth(metrics, SlotChar(i), pixelSize) + 2 * P;
    const double area = (2 * P + lineHeight) * total;
    const double s = std::round(std::pow(2.0, std::trunc(std::log2(std::sqrt(area)))));
    double width = s, height = s;
    if (area > width * height)
        width *= 2;
    if (area > width * height)
        height *= 2;
    if (area > width * height)
        width *= 2;
    CharMapDims = {static_cast<int32_t>(width), static_cast<int32_t>(height)};

    // A blank has no ink and so no margins: its width is the font's own advance of U+0020. The
    // margins that glyph measures carry would open every gap between words by a third of the size.
    SpaceCharWidth = static_cast<float>(metrics.horizontalAdvance(QChar(' ')));
    const float k = (style == 2 || style == 3) ? 0.25f : 0.6f;
    // A glyph is drawn at w / (w + 2 P (1 - k)) of its measured size, P being the cell padding, which
    // does not shrink with the font. From the map fonts' own sizes up that is about two thirds, the
    // scale the spacing rule (0.4 of the size taken off every advance, the measuring margins) is made
    // for. Below them the padding would outweigh the glyph: a 14-pixel font would draw at under half
    // its size with its letters run together. There the cell is taken with a padding that shrinks
    // with the size, so small fonts keep the proportions of the large ones.
    const float insetP = P * std::min(1.0f, pixelSize / FullPaddingSize);

    // The Latin-1 glyphs start a row of their own, far enough below the others that neither part's
    // glow reaches the other's rows: each part of the atlas can then be drawn and blurred alone, the
    // Latin-1 part after the start, with the same texels as when both are drawn at once. The rows
    // between the parts are split where both parts' glow has died out.
    const int32_t passes = std::max<int32_t>(1, glowPasses), reach = GlowReach(pixelSize);
    // How far ink reaches beyond an outline: the pens (miters up to three half widths) and the
    // antialiased edge.
    const float inkMargin = (strokeWidth > 0 ? 1.5f * (strokeWidth + 1) : 0.0f) + 2;
    std::array<QPointF, GlyphCount> origins;
    QPainterPath ascii, latin1;
    int32_t splitRow = 0, latin1End = 0;
    // Lays the glyphs out in rows across an atlas of CharMapDims; false when they do not fit.
    const auto layOut = [&] {
        const float Wa = static_cast<float>(CharMapDims.X), Ha = static_cast<float>(CharMapDims.Y);
        ascii = latin1 = QPainterPath();
        ascii.setFillRule(Qt::OddEvenFill);
        latin1.setFillRule(Qt::OddEvenFill);
        float x = 0, y = 0;
        for (int32_t i = 0; i < GlyphCount; ++i) {
            if (i == AsciiGlyphs && x > 0) {
                x = 0;
                y += lineHeight + P;
            }
            const QChar ch = SlotChar(i);
            // The outline placed like a string at (x + P, y + P): its left margin, then the baseline.
            origins[size_t(i)] = QPointF(x + P + pixelSize / 6.0f, y + P + metrics.ascent());
            (i < AsciiGlyphs ? ascii : latin1).addText(origins[size_t(i)], font, QString(ch));
            const float w = MeasureWidth(metrics, ch, pixelSize), h = lineHeight;
            CharMapWidths[i] = w;
            CharMapHeights[i] = h;
            CharMapRects2[i] = {(x + P) / Wa, (y + P) / Ha, (x + P + w) / Wa, (y + P + h) / Ha};
            TFloatRect r{x / Wa, y / Ha, (x + w + 2 * P) / Wa, (y + h + 2 * P) / Ha};
            r.Top += (P - 0.4f * insetP) / Ha;
            r.Bottom -= (P - 0.4f * insetP) / Ha;
            r.Left += (P - (1 - k) * insetP) / Wa;
            r.Right -= (P - (1 - k) * insetP) / Wa;
            CharMapRects[i] = r;
            x += w + 2 * P;
            if (Wa <= x + w + 2 * P + 0.5f * SpaceCharWidth) {
                x = 0;
                y += h + P;
            }
        }
        // The Latin-1 rows moved down by whole rows of texels (the glyphs keep their placing within a
        // texel) until their ink lies (2 passes + 1) reaches below the other glyphs' ink.
        const double asciiInk = ascii.boundingRect().bottom() + inkMargin;
        const double gap =
            std::ceil(std::max(0.0, asciiInk + (2 * passes + 1) * reach - (latin1.boundingRect().top() - inkMargin)));
        if (gap > 0) {
            latin1.translate(0, gap);
            const auto down = static_cast<float>(gap) / Ha;
            for (int32_t i = AsciiGlyphs; i < GlyphCount; ++i) {
                origins[size_t(i)].ry() += gap;
                CharMapRects[i].Top += down;
                CharMapRects[i].Bottom += down;
                CharMapRects2[i].Top += down;
                CharMapRects2[i].Bottom += down;
            }
        }
        splitRow = static_cast<int32_t>(std::ceil(asciiInk + (passes + 1) * reach));
        latin1End = static_cast<int32_t>(std::ceil(latin1.boundingRect().bottom() + inkMargin));
        // Every cell inside the atlas.
        return (x > 0 ? y + lineHeight + 2 * P : y + P) + static_cast<float>(gap) <= Ha;
    };
    while (!layOut() && CharMapDims.X <= 8192 && CharMapDims.Y <= 8192)
        (CharMapDims.X <= CharMapDims.Y ? CharMapDims.X : CharMapDims.Y) *= 2;
    if (CharMapDims.X <= 0 || CharMapDims.Y <= 0 || CharMapDims.X > 16384 || CharMapDims.Y > 16384)
        return;
    CharHeight = CharMapHeights[0];
    // A glyph quad spans only the measured part of its padded cell, so a glyph of measured width w
    // is drawn at w / (w + 2P(1 - k)) of the size it was rasterised at. A blank has no quad; it
    // advances by the font's own space at the scale of an average lower-case letter, so that the
    // gap between words keeps the font's proportion to the letters drawn beside it.
    float lowerCase = 0;
    for (int32_t c = 'a'; c <= 'z'; ++c)
        lowerCase += CharMapWidths[size_t(GlyphIndex(c))] / 26;
    SpaceAdvanceWidth = SpaceCharWidth * lowerCase / (lowerCase + 2 * insetP * (1 - k));

    const int32_t rows = CharMapDims.Y;
    splitRow = std::min(splitRow, rows);
    auto late = std::make_shared<TLatin1Glyphs>();
    late->family = resolvedFamily_;
    late->style = style;
    late->cornerJoinStyle = cornerJoinStyle;
    late->glowPasses = glowPasses;
    late->pixelSize = pixelSize;
    late->strokeWidth = strokeWidth;
    late->firstV = 1;
    for (int32_t i = AsciiGlyphs; i < GlyphCount; ++i) {
        late->glyphs.emplace_back(origins[size_t(i)], SlotChar(i).unicode());
        late->firstV = std::min(late->firstV, CharMapRects2[size_t(i)].Top);
    }
    late->width = CharMapDims.X;
    late->firstRow = splitRow;
    late->endRow = std::clamp(latin1End, splitRow, rows);
    late->glowEnd = std::min(rows, late->endRow + passes * reach);

    std::vector<uint8_t> texels = RasteriseGlyphRows(ascii, strokeWidth, cornerJoinStyle, CharMapDims.X, 0, splitRow);
    latin1_ = std::move(late);
    if (tRasteriseOnly) {
        pendingTexels_ = std::move(texels);
        pendingGlowEnd_ = splitRow;
        pendingGlowPasses_ = glowPasses;
        return;
    }
    UploadCharMap(texels, 0, splitRow, glowPasses);
    FinishLatin1Glyphs();
}

void TDirect3DFont::FinishCharMap() {
    if (pendingTexels_.empty())
        return;
    const std::vector<uint8_t> texels = std::move(pendingTexels_);
    pendingTexels_.clear();
    UploadCharMap(texels, 0, pendingGlowEnd_, pendingGlowPasses_);
}

bool TDirect3DFont::PrepareLatin1Glyphs() {
    const std::shared_ptr<TLatin1Glyphs> late = latin1_;
    if (!late || late->rasterised)
        return true;
    // On Qt's own pool, as the start's glyphs are (the painter's fills split over that pool).
    if (!late->started.exchange(true))
        QThreadPool::globalInstance()->start([late] { late->Rasterise(); });
    return false;
}

void TDirect3DFont::FinishLatin1Glyphs() {
    if (!latin1_)
        return;
    FinishCharMap();
    const std::shared_ptr<TLatin1Glyphs> late = std::exchange(latin1_, nullptr);
    late->Rasterise();
    if (CharMapTexture.Ready())
        UploadCharMap(late->texels, late->firstRow, late->glowEnd, late->glowPasses);
}

// Rasterised rows to the device, then the glow passes that spread each glyph into its cell: each
// pass steps horizontally from the atlas into a temporary target and vertically back into the atlas.
// The atlas itself holds the rasterised glyphs for the first pass, so no third texture of its size is
// made (a software device zero-fills every new texture, several megabytes for the larger atlases).
// The passes are cut to the rows at hand (the horizontal step a reach wider, for the vertical step
// to read): rows without ink keep nothing but transparent black.
void TDirect3DFont::UploadCharMap(const std::vector<uint8_t> &texels, int32_t firstRow, int32_t glowEnd,
                                  uint8_t glowPasses) {
    const float pixelSize = fFontSize;
    const float Wa = static_cast<float>(CharMapDims.X), Ha = static_cast<float>(CharMapDims.Y);
    if (!D3DDevice || !gShaders.vs || !gShaders.glowX || !gShaders.glow2X || !gShaders.glowY || !gShaders.scissored)
        return;
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    if (gShaders.fullQuad.IsNil()) {
        const float quad[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
        gShaders.fullQuad.Initialize(quad, sizeof quad, kVertexBytes, 1, false, false);
    }
    const auto pitch = static_cast<uint32_t>(CharMapDims.X) * 4;
    const auto rows = static_cast<int32_t>(texels.size() / pitch);
    const bool first = firstRow == 0;
    if (texels.size() % pitch != 0 || firstRow + rows > CharMapDims.Y || (!first && !CharMapTexture.Ready()))
        return;

    // What the passes change of the context is put back after them: they may run in the middle of a
    // frame, when a text first needs glyphs that were left for later.
    gpu::Ref<gpu::RenderTargetView> *previousTarget = CurrentRenderTarget;
    gpu::Ref<gpu::RasterizerState> *previousRasterizer = CurrentRasterizerState;
    const std::array<gpu::Ref<gpu::SamplerState> *, 2> previousSamplers = {CurrentPSSamplers[0], CurrentPSSamplers[1]};
    gpu::Viewport previousViewport = ScreenViewport;
    uint32_t viewports = 1;
    ctx->RSGetViewports(&viewports, &previousViewport);
    gpu::Ref<gpu::BlendState> previousBlend;
    float previousFactor[4] = {1, 1, 1, 1};
    uint32_t previousMask = 0xFFFFFFFFu;
    gpu::GetBlendState(*ctx, &previousBlend, previousFactor, &previousMask);
    SetViewport(atlasViewport_, CharMapDims.X, CharMapDims.Y);
    // The temporary target: the one kept for atlases of this size, or one of this atlas's own.
    gpu::Viewport tempViewport = atlasViewport_;
    TDirect3DManagedRenderToTexture ownTemp;
    TDirect3DManagedRenderToTexture *kept = nullptr;
    if (gGlowTargetScopes > 0) {
        auto &slot = gGlowTargets[{CharMapDims.X, CharMapDims.Y}];
        if (!slot)
            slot = std::make_unique<TDirect3DManagedRenderToTexture>();
        kept = slot.get();
    }
    TDirect3DManagedRenderToTexture &temp = kept ? *kept : ownTemp;
    const bool atlas = first ? CharMapTexture.CreateAndEnter(&atlasViewport_, gpu::Format::R8G8B8A8_UNORM, false, true)
                             : CharMapTexture.Ready();
    if (temp.CreateOrEnter(&tempViewport, gpu::Format::R8G8B8A8_UNORM, false, true) && atlas) {
        // The atlas into the vertical step's target without clearing what it holds.
        const auto enterAtlas = [&] {
            SetRenderTarget(&CharMapTexture.RTV);
            ctx->RSSetViewports(1, &atlasViewport_);
        };
        if (first) {
            const float clear[4] = {0, 0, 0, 0};
            ctx->ClearRenderTargetView(CharMapTexture.RTV, clear);
        }
        if (rows > 0) {
            const gpu::Box box{0,
                               static_cast<uint32_t>(firstRow),
                               0,
                               static_cast<uint32_t>(CharMapDims.X),
                               static_cast<uint32_t>(firstRow + rows),
                               1};
            ctx->UpdateSubresource(CharMapTexture.Texture, 0, &box, texels.data(), pitch, 0);
        }
        ctx->OMSetBlendState(nullptr, BlendFactor, 0xFFFFFFFFu);
        SetTextPipeline();
        SetRasterizerState(&gShaders.scissored);
        SetPSSampler(0, &SamplerLinearClamp);
        SetPSSampler(1, &SamplerPointClamp);
        const float zero[2] = {0, 0};
        UpdateConstantBuffer(gShaders.displacement, zero, sizeof zero);
        ctx->VSSetConstantBuffers(0, 1, &gShaders.displacement);
        const int32_t reach = GlowReach(pixelSize);
        const gpu::Rect horizontal{0, std::max(0, firstRow - reach), CharMapDims.X,
                                   std::min(CharMapDims.Y, glowEnd + reach)};
        const gpu::Rect vertical{0, firstRow, CharMapDims.X, std::min(CharMapDims.Y, glowEnd)};
        const int32_t passes = std::max<int32_t>(1, glowPasses);
        for (int32_t p = 0; p < passes; ++p) {
            const float step = GlowStep(pixelSize);
            const float glowStep[2] = {step / Wa, step / Ha};
            UpdateConstantBuffer(gShaders.glowStep, glowStep, sizeof glowStep);
            ctx->PSSetConstantBuffers(0, 1, &gShaders.glowStep);
            // Horizontal step into the temporary target: the glyphs themselves the first time, the
            // glow so far after that.
            UnbindPSTexture(0);
            temp.Enter();
            ctx->RSSetScissorRects(1, &horizontal);
            SetPixelShader(p == 0 ? &gShaders.glowX : &gShaders.glow2X);
            CharMapTexture.PSBind(0);
            DrawFullQuad();
            // Vertical step into the atlas.
            UnbindPSTexture(0);
            enterAtlas();
            ctx->RSSetScissorRects(1, &vertical);
            SetPixelShader(&gShaders.glowY);
            temp.PSBind(0);
            DrawFullQuad();
            UnbindPSTexture(0);
        }
        // The glow passes are finished before the next atlas is made: on a busy machine the software
        // device, still drawing one atlas's passes while the next was set up, now and then left an
        // atlas without its halo (about one start in twenty-five under heavy load).
        ctx->Finish();
    } else if (first) {
        CharMapTexture.Free();
    }
    SetRasterizerState(previousRasterizer ? previousRasterizer : &RasterizerCullNone);
    for (uint32_t slot = 0; slot < previousSamplers.size(); ++slot)
        if (previousSamplers[slot])
            SetPSSampler(slot, previousSamplers[slot]);
    ctx->OMSetBlendState(previousBlend, previousFactor, previousMask);
    SetRenderTarget(previousTarget ? previousTarget : &BackBufferRTV);
    ctx->RSSetViewports(1, viewports > 0 ? &previousViewport : &ScreenViewport);
    ownTemp.Free();
}

// ---------------------------------------------------------------------------------------------
// Appearance

void TDirect3DFont::SetColors(TRGBQuad TextColor1, TRGBQuad TextColor2, TRGBQuad BorderColor, TRGBQuad BlurColor) {
    fTextColor1 = ToColorF(TextColor1);
    fTextColor2 = ToColorF(TextColor2);
    fBorderColor = ToColorF(BorderColor);
    fBlurColor = ToColorF(BlurColor);
}

void TDirect3DFont::SetPrimaryColor(TRGBQuad TextColor1) {
    fTextColor1 = fTextColor2 = ToColorF(TextColor1);
}

void TDirect3DFont::SetBoxColors(TRGBQuad BoxColor1, TRGBQuad BoxColor2) {
    fBoxColor1 = ToColorF(BoxColor1);
    fBoxColor2 = boxGradient ? ToColorF(BoxColor2) : fBoxColor1;
}

void TDirect3DFont::SetBoxEffect(bool DoBox, bool DoBoxGradient, float BoxPaddingX, float BoxPaddingY) {
    boxEffect = DoBox;
    boxGradient = DoBoxGradient;
    fBoxPaddingX = BoxPaddingX;
    fBoxPaddingY = BoxPaddingY;
}

void TDirect3DFont::SetGradientMode(float GradientPos, float GradientWidth) {
    fGradientPos = GradientPos;
    fGradientWidth = GradientWidth;
}

void TDirect3DFont::SetEffects(float displacementX, float displacementY, float glowToShadowCoeff, float dilationCoeff,
                               float kerning, float glowExp, bool doOuterEffect) {
    dispX = displacementX;
    dispY = displacementY;
    glowToShadowCoefficient = glowToShadowCoeff;
    dilationCoefficient = dilationCoeff;
    kerningWidth = kerning;
    glowExponent = glowExp;
    outerEffect = doOuterEffect;
}

// ---------------------------------------------------------------------------------------------
// Layout

int32_t TDirect3DFont::NextTextChar(std::string_view text, size_t &at) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(at);
    const size_t length = lead < 0x80                    ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    int32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && at + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
        valid = (byte(at + k) & 0xC0) == 0x80;
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates and values past U+10FFFF are no characters.
    valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
            !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
    if (length == 1 || !valid) {
        ++at;
        return lead;
    }
    at += length;
    return code;
}

T2DFloatPointSingle TDirect3DFont::GetApproximateTextDimensions(const std::string &InText) const {
    float x = 0, y = 0;
    const size_t n = std::min<size_t>(InText.size(), 1024);
    const std::string_view text = std::string_view(InText).substr(0, n);
    for (size_t at = 0; at < text.size();) {
        const int32_t ch = NextTextChar(text, at);
        if (ch == 13 || ch == 10)
            break;
        if (const int32_t i = DrawnGlyph(ch); i >= 0) {
            x += CharMapWidths[size_t(i)];
            y = std::max(y, CharMapHeights[size_t(i)]);
        } else if (ch == 32 || ch == 0xA0) {
            x += SpaceCharWidth;
        }
    }
    return {0.45f * x, 0.62f * y};
}

void TDirect3DFont::PrerenderText(TDirect3DFontBuffer *pOutFontBuffer, const std::string &InText, float X, float Y,
                                  float FSize, bool GlowPass, TAlignment Alignment) const {
    if (!pOutFontBuffer || pOutFontBuffer->Prerendered() || (GlowPass && !outerEffect))
        return;
    pOutFontBuffer->VBC = 0;
    pOutFontBuffer->boxEffect = boxEffect && (GlowPass || !outerEffect);
    if (!Drawable() || InText.empty())
        return;
    LayoutText(*pOutFontBuffer, InText, X, Y, FSize, GlowPass, Alignment, ViewportW(), ViewportH());
}

void TDirect3DFont::LayoutText(TDirect3DFontBuffer &buf, const std::string &InText, float X, float Y, float FSize,
                               bool GlowPass, TAlignment Alignment, float W, float H) const {
    buf.VBData.clear();
    buf.VBC = 0;
    buf.boxEffect = boxEffect && (GlowPass || !outerEffect);
    std::string_view text(InText);
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
        text.remove_suffix(2);
    text = text.substr(0, MaxTextLength);

    std::vector<float> &v = buf.VBData;
    auto put = [&v](float px, float py, float u, float vv) { v.insert(v.end(), {px, py, u, vv}); };
    bool first = true;
    float x0 = 0, y0 = 0, penX = 0, penY = 0, padX = 0, padY = 0;
    float lineWidth = 0, lineOffset = 0, lastQh = 0;
    const float dx = GlowPass ? -dilationCoefficient / W : 0.0f, dy = GlowPass ? -dilationCoefficient / H : 0.0f;
    for (size_t at = 0; at < text.size();) {
        const int32_t ch = NextTextChar(text, at);
        if (const int32_t i = DrawnGlyph(ch); i >= 0) {
            if (first) {
                Y -= CharMapHeights[i] / 2;
                x0 = X / W * 2 - 1;
                y0 = 1 - Y / H * 2;
                penX = x0;
                penY = y0;
                v.reserve(size_t(text.size()) * 6 * kVertexFloats + 16);
                if (buf.boxEffect)
                    v.resize(4 * kVertexFloats, 0.0f);
                padX = fBoxPaddingX / W * 2;
                padY = fBoxPaddingY / H * 2;
            }
            const TFloatRect &cell = CharMapRects[i], &box = CharMapRects2[i];
            const float gw = 2 / W * CharMapWidths[i], gh = 2 / H * CharMapHeights[i];
            const float qw = gw * (box.Right - box.Left) / (cell.Right - cell.Left);
            const float qh = gh * (box.Bottom - box.Top) / (cell.Bottom - cell.Top);
            if (!first)
                put(penX - dx, penY + dy, box.Left, box.Top); // the strip joint
            put(penX - dx, penY + dy, box.Left, box.Top);
            put(penX + qw + dx, penY + dy, box.Right, box.Top);
            put(penX - dx, penY - qh - dy, box.Left, box.Bottom);
            put(penX + qw + dx, penY - qh - dy, box.Right, box.Bottom);
            put(penX + qw + dx, penY - qh - dy, box.Right, box.Bottom);
            // The kerning tightens (or opens) every advance by a share of the font size; at the top
            // of its range that share exceeds a narrow glyph's width. A glyph keeps at least three
            // quarters of its own advance (its measured width without the measuring margins of a
            // third of the size, at the drawn scale), so letters may touch but never pile into one.
            const float ownAdvance = qw * std::max(0.0f, 1 - fFontSize / 3 / CharMapWidths[i]);
            const float a = std::max(qw - (kerningWidth / 100 + 0.4f) * fFontSize / W, MinAdvanceShare * ownAdvance);
            penX += a;
            lineWidth += a;
            lastQh = qh;
            first = false;
        } else if ((ch == 32 || ch == 0xA0) && !first) {
            // A blank is spaced like the letters: the font's space at their drawn scale, and the
            // letter spacing the kerning setting gives every glyph advance; tightened, it keeps three
            // quarters of the font's space, so words stay apart.
            const float space = 2 / W * SpaceAdvanceWidth;
            penX += std::max(MinAdvanceShare * space, space - kerningWidth / 100 * fFontSize / W);
        } else if (ch == 13 && !first) {
            lineWidth = 0;
            penY -= 0.7f * lastQh;
            lineOffset -= 0.7f * lastQh;
            penX = x0;
        }
    }
    if (first)
        return;
    const size_t glyphStart = buf.boxEffect ? 4 : 0;
    const size_t count = v.size() / kVertexFloats;
    if (Alignment == taCenter) {
        lineWidth /= 2;
        lineOffset /= 2;
    }
    if (Alignment == taRightJustify || Alignment == taCenter)
        for (size_t k = glyphStart; k < count; ++k) {
            v[k * kVertexFloats] -= lineWidth;
            v[k * kVertexFloats + 1] -= lineOffset;
        }
    if (FSize < 1)
        for (size_t k = glyphStart; k < count; ++k) {
            v[k * kVertexFloats] = x0 + FSize * (v[k * kVertexFloats] - x0);
            v[k * kVertexFloats + 1] = y0 + FSize * (v[k * kVertexFloats + 1] - y0);
        }
    if (buf.boxEffect) {
        float minX = x0, maxX = x0, minY = y0, maxY = y0;
        for (size_t k = glyphStart; k < count; ++k) {
            minX = std::min(minX, v[k * kVertexFloats]);
            maxX = std::max(maxX, v[k * kVertexFloats]);
            minY = std::min(minY, v[k * kVertexFloats + 1]);
            maxY = std::max(maxY, v[k * kVertexFloats + 1]);
        }
        minX -= padX;
        maxX += padX;
        minY -= padY;
        maxY += padY;
        const float boxQuad[16] = {minX, minY, 0, 1, maxX, minY, 1, 1, minX, maxY, 0, 0, maxX, maxY, 1, 0};
        std::copy(std::begin(boxQuad), std::end(boxQuad), v.begin());
    }
    if (fGradientPos >= 0) {
        const float size = FSize < 1 ? FSize : 1.0f;
        buf.glowPass2 = y0 - size * lastQh * fGradientPos;
        buf.glowPass3 = -lastQh * size * fGradientWidth;
    }
    buf.VBC = static_cast<int32_t>(count);
}

// ---------------------------------------------------------------------------------------------
// Drawing

float render::FlashingGlowExponent(uint32_t ms) {
    const float t = static_cast<float>(ms % 1100);
    const float f = std::abs(t - 550.0f) / 550.0f;
    return f * f * 0.7f + 0.8f;
}

void TDirect3DFont::PostrenderText(TDirect3DFontBuffer *pInFontBuffer, bool GlowPass) {
    if (!pInFontBuffer || !pInFontBuffer->Prerendered() || pInFontBuffer->VBC <= 3)
        return;
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    const TDirect3DFontBuffer &buf = *pInFontBuffer;
    // A font whose atlas was left for later (it is rasterised) makes it now; a text with Latin-1
    // glyphs drawn before they are draws them into the atlas first.
    FinishCharMap();
    if (latin1_) {
        const float from = latin1_->firstV;
        for (size_t k = buf.boxEffect ? 4 : 0; k < size_t(buf.VBC) && (k + 1) * kVertexFloats <= buf.VBData.size(); ++k)
            if (buf.VBData[k * kVertexFloats + 3] >= from) {
                FinishLatin1Glyphs();
                break;
            }
    }
    if (TextVBLastCount < buf.VBC)
        TextVB.Uninitialize();
    if (TextVB.IsNil()) {
        TextVBLastCount = std::max(256, std::min(buf.VBC, 65535));
        TextVB.Initialize(nullptr, static_cast<uint32_t>(TextVBLastCount) * kVertexBytes, kVertexBytes, 2, false,
                          false);
        if (TextVB.IsNil())
            return;
    }
    // A buffer that cannot be mapped would be drawn with the previous text's vertices: skip the draw.
    gpu::MappedSubresource m;
    if (gpu::Failed(ctx->Map(TextVB.FVertexBuffer, 0, gpu::MapType::WRITE_DISCARD, 0, &m)) || !m.pData)
        return;
    const size_t bytes = std::min<size_t>(size_t(buf.VBC), size_t(TextVBLastCount)) * kVertexBytes;
    std::memcpy(m.pData, buf.VBData.data(), bytes);
    ctx->Unmap(TextVB.FVertexBuffer, 0);
    const auto drawable = static_cast<uint32_t>(bytes / kVertexBytes);

    SetTextPipeline();
    SetPSSampler(0, &SamplerLinearClamp);

    TTextConstants k{};
    const float W = ViewportW(), H = ViewportH();
    const float shifted[2] = {dispX / W * 2, -dispY / H * 2};
    const float still[2] = {0, 0};
    auto upload = [&](const float *shift) {
        lastConstants_ = {};
        std::memcpy(lastConstants_.data(), &k, sizeof k);
        UpdateConstantBuffer(gShaders.constants, &k, sizeof k);
        UpdateConstantBuffer(gShaders.displacement, shift, 2 * sizeof(float));
        ctx->PSSetConstantBuffers(0, 1, &gShaders.constants);
        ctx->VSSetConstantBuffers(0, 1, &gShaders.displacement);
    };
    if (buf.boxEffect) {
        k.mode = 99;
        k.a = fBoxColor1;
        k.b = fBoxColor2;
        upload(shifted);
        SetPixelShader(&gShaders.box);
        TextVB.RenderCustom(gpu::PrimitiveTopology::TRIANGLESTRIP, 4, 0);
    }
    k = TTextConstants{};
    if (fGradientPos >= 0) {
        k.c2 = buf.glowPass2;
        k.c3 = buf.glowPass3;
    } else {
        k.c2 = 9999;
    }
    if (GlowPass) {
        k.exponent = glowExponent <= -1 ? render::FlashingGlowExponent(render::FrameClockNow()) : glowExponent;
        k.c2 = glowToShadowCoefficient;
        k.mode = 0.7f;
        k.a = fBlurColor;
    } else {
        k.mode = 0;
        k.a = fTextColor1;
        k.b = fBorderColor;
        k.c = fTextColor2;
    }
    upload(GlowPass ? shifted : still);
    SetPixelShader(GlowPass ? &gShaders.halo : &gShaders.letters);
    ctx->IASetIndexBuffer(nullptr, gpu::Format::R16_UINT, 0);
    CharMapTexture.PSBind(0);
    const uint32_t start = buf.boxEffect ? 4 : 0;
    if (drawable > start)
        TextVB.RenderCustom(gpu::PrimitiveTopology::TRIANGLESTRIP, drawable - start, start);
}

void TDirect3DFont::RenderText(const std::string &InText, float X, float Y, float FSize, bool GlowPass,
                               TAlignment Alignment) {
    if (!Drawable() || InText.empty() || (GlowPass && !outerEffect))
        return;
    TDirect3DFontBuffer buf;
    PrerenderText(&buf, InText, X, Y, FSize, GlowPass, Alignment);
    PostrenderText(&buf, GlowPass);
}

// ---------------------------------------------------------------------------------------------
// Shared shaders

void CreateFontShaders() {
    FreeFontShaders();
    if (!D3DDevice)
        return;
    const std::string vsPath = "shaders/Text/Font.vs";
    std::vector<uint8_t> blob;
    LoadOrCompileShader(vsPath, "VS_main", "vs_5_0", blob);
    if (blob.empty())
        return;
    if (gpu::Failed(D3DDevice->CreateVertexShader(blob.data(), blob.size(), &gShaders.vs))) {
        AddStartupError("Shader create error / VS_main / " + vsPath + ": " + D3DDevice->LastErrorText());
        return;
    }
    const gpu::InputElementDesc layout[2] = {
        {"TEXCOORD", 0, gpu::Format::R32G32_FLOAT, 0, 0, gpu::InputClassification::PER_VERTEX_DATA, 0},
        {"TEXCOORD", 1, gpu::Format::R32G32_FLOAT, 0, gpu::kAppendAlignedElement,
         gpu::InputClassification::PER_VERTEX_DATA, 0}};
    if (gpu::Failed(D3DDevice->CreateInputLayout(layout, 2, blob.data(), blob.size(), &gShaders.layout)))
        AddStartupError("Input layout create error / " + vsPath + ": " + D3DDevice->LastErrorText());
    LoadPixelShader("shaders/Text/FontBox.ps", gShaders.box, 0, nullptr);
    LoadPixelShader("shaders/Text/FontHalo.ps", gShaders.halo, 0, nullptr);
    LoadPixelShader("shaders/Text/FontLetters.ps", gShaders.letters, 0, nullptr);
    LoadPixelShader("shaders/Text/FontGlowX.ps", gShaders.glowX, 0, nullptr);
    LoadPixelShader("shaders/Text/FontGlow2X.ps", gShaders.glow2X, 0, nullptr);
    LoadPixelShader("shaders/Text/FontGlowY.ps", gShaders.glowY, 0, nullptr);
    CreateConstantBuffer(8, gShaders.displacement);
    CreateConstantBuffer(64, gShaders.constants);
    CreateConstantBuffer(8, gShaders.glowStep);
    gpu::RasterizerDesc scissored;
    scissored.FillMode = gpu::FillMode::SOLID;
    scissored.CullMode = gpu::CullMode::NONE;
    scissored.FrontCounterClockwise = true;
    scissored.DepthClipEnable = false;
    scissored.ScissorEnable = true;
    D3DDevice->CreateRasterizerState(&scissored, &gShaders.scissored);
    // The constants as the shaders declare them: one layout for the three passes.
    for (const auto &[shader, path] :
         {std::pair{&gShaders.box, "shaders/Text/FontBox.ps"}, std::pair{&gShaders.halo, "shaders/Text/FontHalo.ps"},
          std::pair{&gShaders.letters, "shaders/Text/FontLetters.ps"}})
        if (*shader)
            dx11::CheckConstantBufferLayout(shader->get(), 0,
                                            {{"Mode", 0, 4},
                                             {"Exponent", 4, 4},
                                             {"GradientStart", 8, 4},
                                             {"GradientHeight", 12, 4},
                                             {"ColorA", 16, 16},
                                             {"ColorB", 32, 16},
                                             {"ColorC", 48, 16}},
                                            64, path, "PS_main");
}

void FreeFontShaders() {
    gShaders.vs.reset();
    gShaders.layout.reset();
    gShaders.box.reset();
    gShaders.halo.reset();
    gShaders.letters.reset();
    gShaders.glowX.reset();
    gShaders.glow2X.reset();
    gShaders.glowY.reset();
    gShaders.displacement.reset();
    gShaders.constants.reset();
    gShaders.glowStep.reset();
    gShaders.fullQuad.Uninitialize();
    gShaders.scissored.reset();
}

// ---------------------------------------------------------------------------------------------
// Managed text queue

namespace {
struct TManagedTextRenderCall {
    TDirect3DFont *pFont = nullptr;
    std::string text;
    TDirect3DFontBuffer FontBuffer;
    float FSize = 1, X = 0, Y = 0;
};
std::vector<TManagedTextRenderCall> gManagedTexts;

std::string TrimBlanks(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<uint8_t>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<uint8_t>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}
} // namespace

void QueueManagedText(TDirect3DFont *pFont, const std::string &text, bool immediateGlow, float X, float Y, float FSize,
                      TAlignment Alignment) {
    if (text.empty() || !pFont)
        return;
    if (X >= ViewportW() + 10 || Y >= ViewportH() + 10)
        return;
    TManagedTextRenderCall &call = gManagedTexts.emplace_back();
    call.pFont = pFont;
    call.text = TrimBlanks(text);
    call.X = X;
    call.Y = Y;
    call.FSize = FSize;
    if (immediateGlow && pFont->DilationCoefficient() != 0) {
        TDirect3DFontBuffer glow;
        pFont->PrerenderText(&glow, call.text, X, Y, FSize, true, Alignment);
        pFont->PostrenderText(&glow, true);
        pFont->PrerenderText(&call.FontBuffer, call.text, X, Y, FSize, false, Alignment);
    } else {
        pFont->PrerenderText(&call.FontBuffer, call.text, X, Y, FSize, false, Alignment);
        if (immediateGlow)
            pFont->PostrenderText(&call.FontBuffer, true);
    }
}

void FlushManagedTexts() {
    for (TManagedTextRenderCall &call : gManagedTexts) {
        call.pFont->PostrenderText(&call.FontBuffer, false);
        call.FontBuffer.Release();
    }
    gManagedTexts.clear();
}

void ClearManagedTexts() {
    gManagedTexts.clear();
}

size_t ManagedTextCount() {
    return gManagedTexts.size();
}
