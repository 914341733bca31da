#include "render/render_legend.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_layers.h"
#include "render/render_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::vector<TRasterLegendObject> RasterLegends;
TDirect3DManagedVertexBuffer LegendBackdropVB;
gpu::Ref<gpu::VertexShader> RasterLegendVS;
gpu::Ref<gpu::Buffer> LegendFlashConstants;

namespace {

bool precipTypeLegendsAdded = false;
bool legendShaderTried = false;

// The layer whose drawing each row's legend explains, in the order of render::TLegendRow; -1: the row
// is shown whenever it asks (its drawing is no data layer of its own, or its classes are shown while
// the layer is on: drought, earthquakes, river gauges).
constexpr std::array<int32_t, render::lrCount> kLegendRowLayers = {33, 34, 35, -1, 31, 37, 41, 40,
                                                                   32, 36, 38, 39, -1, -1, -1};
// Whether each row's layer had drawn when the legends were last built.
std::array<bool, render::lrCount> legendRowsDrawn{};

// A legend shows only for a layer that has drawn its data: a layer switched on with nothing loaded
// (or nothing in view) draws nothing and explains nothing.
bool RowLayerDrew(size_t row) {
    return kLegendRowLayers[row] < 0 || render::LayerWroteInLastWalk(kLegendRowLayers[row]);
}

// The legends' labels and units are drawn with the small general font.
TDirect3DFont *LegendFont() {
    return GeneralSmallFont;
}

int32_t RoundI(double v) {
    return static_cast<int32_t>(std::lround(v));
}

// "0.#": up to one decimal, none when it is 0.
std::string FormatOneOptionalDecimal(float v) {
    std::string s = render::FormatFloat("0.0", v);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    return s;
}

// "00": at least two integer digits.
std::string FormatTwoDigits(float v) {
    const long r = std::lround(v);
    char buf[32];
    std::snprintf(buf, sizeof buf, r < 0 ? "-%02ld" : "%02ld", r < 0 ? -r : r);
    return buf;
}

void BuildBackdrop() {
    const auto area = static_cast<float>(render::LegendAreaHeight.load());
    const uint32_t a230 = PackColorARGB(230, 0, 0, 0), a170 = PackColorARGB(170, 0, 0, 0), a0 = 0;
    const TCustomVertex v[6] = {{-1, ScreenToClipY(0), 0, a230},           {1, ScreenToClipY(0), 0, a230},
                                {-1, ScreenToClipY(area / 1.7f), 0, a170}, {1, ScreenToClipY(area / 1.7f), 0, a170},
                                {-1, ScreenToClipY(area + 12), 0, a0},     {1, ScreenToClipY(area + 12), 0, a0}};
    LegendBackdropVB.Initialize(v, sizeof v, sizeof(TCustomVertex), 0, false, false);
}

void AddRequest(const render::TLegendRequest &r) {
    if (r.precipType) {
        AddPrecipTypeLegends();
        return;
    }
    if (!r.classes.empty()) {
        AddClassLegend(r.unit, r.classes);
        return;
    }
    const TMapColorPalette *palette = FindColorPalette(r.palette);
    if (!palette)
        return;
    const bool paletteRange = r.rangeRule ? render::LegendUsesPaletteRange(*palette, r.min, r.max) : r.paletteRange;
    if (r.valueScale == 1) {
        AddRasterLegend(r.unit, palette, paletteRange, static_cast<float>(r.min), static_cast<float>(r.max));
        return;
    }
    // The same colours over the same share of the bar, their values in the unit shown.
    TMapColorPalette scaled = *palette;
    for (std::vector<TColorMapping> *steps : {&scaled.colorPalette.colors, &scaled.flashPalette.colors})
        for (TColorMapping &m : *steps)
            m.value = static_cast<float>(m.value * r.valueScale);
    scaled.HighValue = static_cast<float>(scaled.HighValue * r.valueScale);
    scaled.LowValue = static_cast<float>(scaled.LowValue * r.valueScale);
    scaled.ValueRange = scaled.HighValue - scaled.LowValue;
    AddRasterLegend(r.unit, &scaled, paletteRange, static_cast<float>(r.min * r.valueScale),
                    static_cast<float>(r.max * r.valueScale));
}

} // namespace

float ScreenToClipX(float x) {
    return DrawTargetSizeF.Width > 0 ? x * 2 / DrawTargetSizeF.Width - 1 : -1;
}

float ScreenToClipY(float y) {
    return DrawTargetSizeF.Height > 0 ? -(y * 2 / DrawTargetSizeF.Height - 1) : 1;
}

float LegendTextWidth(const std::string &text) {
    TDirect3DFont *font = LegendFont();
    return font ? font->GetApproximateTextDimensions(text).X * 1.2f : 0;
}

float LegendTextHeight() {
    TDirect3DFont *font = LegendFont();
    return font ? font->GetApproximateTextDimensions("0123456789").Y : 0;
}

void AddPrecipTypeLegends() {
    if (precipTypeLegendsAdded)
        return;
    precipTypeLegendsAdded = true;
    const TZRK4Settings &s = Settings;
    auto add = [](const TSharedText &name) { AddRasterLegend("dBz", FindColorPalette(name.load()), true, 75, -20); };
    add(s.generalPrecipTypingRainPalette);
    if (!s.generalPrecipTypingHideSnowLegend)
        add(s.generalPrecipTypingSnowPalette);
    if (!s.generalPrecipTypingHideFRLegend)
        add(s.generalPrecipTypingFRPalette);
    if (s.generalPrecipTypingSleetEnabled && !s.generalPrecipTypingHideSleetLegend)
        add(s.generalPrecipTypingSleetPalette);
}

namespace {

// The bar of a legend just added, below the legends before it, and the area it takes.
void PlaceLegendBar(TRasterLegendObject &L, const render::TLegendLayout &layout, int32_t area) {
    const bool first = RasterLegends.size() == 1;
    const int32_t newArea = area + 27;
    render::LegendAreaHeight = newArea;
    const int32_t t = layout.staggered ? -20 : (first ? -29 : -32);
    const int32_t b = layout.staggered ? -13 : -20;
    const float x0 = ScreenToClipX(layout.unitW);
    const float yt = ScreenToClipY(static_cast<float>(newArea + t)),
                yb = ScreenToClipY(static_cast<float>(newArea + b));
    const float v[4][5] = {{x0, yt, 0, 0, 1}, {1, yt, 0, 1, 1}, {x0, yb, 0, 0, 1}, {1, yb, 0, 1, 1}};
    L.palVB.Initialize(v, sizeof v, 20, 0, false, false);
}

} // namespace

void AddRasterLegend(const std::string &unit, const TMapColorPalette *palette, bool paletteRange, float rangeMin,
                     float rangeMax) {
    if (!palette || palette->colorPalette.colors.empty())
        return;
    std::vector<float> steps;
    for (const TColorMapping &m : palette->colorPalette.colors)
        steps.push_back(m.value);
    const int32_t area = render::LegendAreaHeight.load();
    // The labels keep clear of those of the legend above, whose lower row is closer than a text is high.
    static const std::vector<TLegendLabelItem> none;
    const render::TLegendLayout layout = render::LayoutLegendLabels(
        steps, paletteRange, rangeMin, rangeMax, unit, DrawTargetSize.Width, area, LegendTextWidth, LegendTextHeight(),
        RasterLegends.empty() ? none : RasterLegends.back().legendItems);
    TRasterLegendObject &L = RasterLegends.emplace_back();
    L.unitString = unit;
    L.paletteName = palette->name;
    CreateMapPaletteTexture(palette, L.palTexture, paletteRange, rangeMax, rangeMin, -1, false);
    L.lStaggered = layout.staggered;
    L.legendItems = layout.items;
    PlaceLegendBar(L, layout, area);
}

void AddClassLegend(const std::string &unit, const std::vector<std::pair<std::string, uint32_t>> &classes) {
    if (classes.empty())
        return;
    // Band k runs from value k to k + 1 in its one colour; the last step closes the bar.
    TMapColorPalette bands;
    for (size_t k = 0; k < classes.size(); ++k)
        bands.colorPalette.colors.push_back({classes[k].second, classes[k].second, true, 0, static_cast<float>(k)});
    bands.colorPalette.colors.push_back(
        {classes.back().second, classes.back().second, true, 0, static_cast<float>(classes.size())});
    const int32_t area = render::LegendAreaHeight.load();
    render::TLegendLayout layout;
    layout.unitW = LegendTextWidth(unit) + 16;
    const float band = (static_cast<float>(DrawTargetSize.Width) - layout.unitW) / static_cast<float>(classes.size());
    for (size_t k = 0; k < classes.size(); ++k) {
        TLegendLabelItem item;
        item.pStr = classes[k].first;
        item.width = RoundI(LegendTextWidth(item.pStr));
        item.X = RoundI(layout.unitW + (static_cast<float>(k) + 0.5f) * band);
        item.Y = area + 7; // the row of unstaggered labels
        layout.items.push_back(item);
    }
    TRasterLegendObject &L = RasterLegends.emplace_back();
    L.unitString = unit;
    CreateMapPaletteTexture(&bands, L.palTexture, true, 0, 0, -1, false);
    L.legendItems = layout.items;
    PlaceLegendBar(L, layout, area);
}

void ReleaseLegendResources() {
    FreeRasterLegends();
    RasterLegendVS = nullptr;
    LegendFlashConstants = nullptr;
    legendShaderTried = false;
}

void FreeRasterLegends() {
    LegendBackdropVB.Uninitialize();
    for (TRasterLegendObject &L : RasterLegends) {
        L.palVB.Uninitialize();
        L.palTexture.Free();
    }
    RasterLegends.clear();
    render::LegendAreaHeight = 0;
}

void RebuildRasterLegends() {
    if (!D3DDevice)
        return;
    FreeRasterLegends();
    precipTypeLegendsAdded = false;
    if (!RasterLegendVS && !legendShaderTried) {
        legendShaderTried = true; // a missing or broken shader is reported once
        LoadVertexShader("shaders/Raster/RasterLegend.vs", RasterLegendVS, 16, &LegendFlashConstants);
    }
    for (size_t row = 0; row < render::LegendSources.size(); ++row) {
        const render::TLegendSource source = render::LegendSources[row];
        legendRowsDrawn[row] = RowLayerDrew(row);
        std::vector<render::TLegendRequest> requests;
        if (source && legendRowsDrawn[row] && source(requests))
            for (const render::TLegendRequest &r : requests)
                AddRequest(r);
    }
    ProbeReleaseTick = FrameTick.load() + 200;
    BuildBackdrop();
}

void DrawRasterLegends() {
    // A layer that began or stopped drawing since the legends were built: the next frame builds them
    // again (this one's layer walk is over).
    for (size_t row = 0; row < legendRowsDrawn.size(); ++row)
        if (RowLayerDrew(row) != legendRowsDrawn[row])
            LegendRebuildRequested = true;
    if (!LegendBackdropVB.Ready() || RasterLegends.empty())
        return;
    auto ctx = GetDeviceContext();
    if (!ctx)
        return;
    // The backdrop.
    SetPixelShader(&ColorPixelShader);
    SetVertexShader(&ColorVertexShader);
    SetGeometryShader(nullptr);
    SetRasterizerState(&RasterizerCullFront);
    SetPSSamplerLinear(0, true);
    SetInputLayout(&ColorInputLayout);
    ColorAlpha = 1;
    SetColorShaderConstants(&MapCamera.spare, false);
    LegendBackdropVB.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    SetColorShaderConstants(nullptr, true);

    // The bars.
    if (RasterLegendVS && LegendFlashConstants) {
        SetInputLayout(&TextureInputLayout);
        SetVertexShader(&RasterLegendVS);
        SetPixelShader(&TexturePixelShader);
        TextureAlpha = 1;
        UpdateConstantBuffer(TexturePSConstants, &TextureAlpha, sizeof TextureAlpha);
        ctx->PSSetConstantBuffers(0, 1, &TexturePSConstants);
        for (const TRasterLegendObject &L : RasterLegends) {
            if (!L.palVB.Ready() || !L.palTexture.Ready() || L.legendItems.empty())
                continue;
            const std::array<float, 4> flash{GetPaletteFlashAlpha(FindColorPalette(L.paletteName)), 0, 0, 0};
            UpdateConstantBuffer(LegendFlashConstants, flash.data(), sizeof flash);
            ctx->VSSetConstantBuffers(0, 1, &LegendFlashConstants);
            L.palTexture.PSBind(0);
            L.palVB.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
        }
        SetTextureShaderConstants(false);
    }

    // The texts.
    TDirect3DFont *font = LegendFont();
    if (!font)
        return;
    for (size_t k = 0; k < RasterLegends.size(); ++k) {
        const TRasterLegendObject &L = RasterLegends[k];
        for (const TLegendLabelItem &item : L.legendItems)
            font->RenderText(item.pStr, static_cast<float>(item.X), static_cast<float>(item.Y + 7), 1.0f, false,
                             taCenter);
        font->RenderText(L.unitString, render::kLegendUnitX, static_cast<float>(k * 22 + 14), 1.0f, false,
                         taLeftJustify);
    }
}

namespace render {

std::array<TLegendSource, lrCount> LegendSources{};

bool LegendUsesPaletteRange(const TMapColorPalette &palette, double min, double max) {
    const std::vector<TColorMapping> &c = palette.colorPalette.colors;
    return !c.empty() && c.front().value >= min && c.back().value <= max;
}

std::string LegendLabelText(float value, float stepValue, bool &small) {
    small = false;
    std::string text;
    if (std::fabs(value) >= 0.1f || value == 0) {
        text = std::fabs(stepValue) < 10 ? FormatOneOptionalDecimal(value) : FormatTwoDigits(value);
    } else {
        // Two significant digits, a two-digit exponent: "5.0E-02".
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1E", static_cast<double>(value));
        text = buf;
        small = true;
    }
    if (text.size() > 10)
        text.resize(10);
    return text;
}

TLegendLayout LayoutLegendLabels(const std::vector<float> &steps, bool paletteRange, float rangeMin, float rangeMax,
                                 const std::string &unit, int32_t targetWidth, int32_t areaHeight,
                                 const std::function<float(const std::string &)> &textWidth, float textHeight,
                                 const std::vector<TLegendLabelItem> &keepClearOf) {
    TLegendLayout out;
    if (steps.empty())
        return out;
    out.unitW = textWidth(unit) + 16;
    const float avail = static_cast<float>(targetWidth) - out.unitW;
    const float lo = paletteRange ? steps.front() : rangeMin;
    const float hi = paletteRange ? steps.back() : rangeMax;
    std::vector<TLegendLabelItem> labels;
    auto add = [&](float v, float stepValue) {
        TLegendLabelItem item;
        item.X = hi != lo ? RoundI((v - lo) / (hi - lo) * avail) : 0;
        item.Y = 1;
        item.pStr = LegendLabelText(v, stepValue, item.small);
        // A value the palette repeats (a step where its colours start) is labelled once.
        if (!labels.empty() && labels.back().pStr == item.pStr && labels.back().X == item.X)
            return;
        labels.push_back(item);
    };
    // The ends of a range inside the palette's steps are labelled in their own terms: 9 where the
    // palette's next step is 10 reads "9", not "09".
    const size_t n = steps.size();
    for (size_t i = 0; i < n; ++i) {
        const float s = steps[i];
        if (paletteRange)
            add(s, s);
        else if (lo > s) {
            if (i + 1 < n && lo < steps[i + 1])
                add(lo, lo);
        } else if (s <= hi)
            add(s, s);
        else if (i > 0 && hi > steps[i - 1])
            add(hi, hi);
    }
    if (labels.empty())
        return out;
    const size_t m = labels.size();
    for (size_t i = 0; i + 1 < m; ++i)
        if (textWidth(labels[i].pStr) > static_cast<float>(labels[i + 1].X - labels[i].X)) {
            if (i > 0 && labels[i - 1].up) {
                labels[i].up = false;
                labels[i].small = true;
            } else {
                labels[i].up = true;
            }
        }
    for (size_t i = 0; i < m; ++i)
        if ((i + 1 < m && labels[i + 1].up) || labels[i].up) {
            out.staggered = true;
            labels[i].small = true;
        }
    TLegendLabelItem &last = labels.back();
    last.X = RoundI(static_cast<float>(last.X) - 2 - textWidth(last.pStr));
    for (size_t i = 0; i < m; ++i) {
        labels[i].width = RoundI(textWidth(labels[i].pStr));
        if (static_cast<float>(labels[i].X + labels[i].width) > avail && i > 0)
            labels[i - 1].Y = -1;
    }
    for (bool upPass : {true, false}) {
        TLegendLabelItem *prev = nullptr;
        for (TLegendLabelItem &l : labels) {
            if (l.up != upPass)
                continue;
            if (prev && prev->Y >= 0 && l.X - prev->X < prev->width)
                prev->Y = -1;
            prev = &l;
        }
    }
    // The labels are drawn centred on X, the unit at the left from kLegendUnitX: a first label that
    // would run into the unit moves right of it ("K" and "190" must not read "K190").
    constexpr int32_t kGap = 3;
    const float unitRight = unit.empty() ? 0.0f : kLegendUnitX + textWidth(unit) + static_cast<float>(kGap);
    for (TLegendLabelItem &l : labels) {
        const float left = static_cast<float>(l.X) + out.unitW - static_cast<float>(l.width) / 2;
        if (l.Y >= 0 && left < unitRight)
            l.X += static_cast<int32_t>(std::ceil(unitRight - left));
    }
    // A label whose text would touch one kept in its row goes, from the last on (the palette's last
    // value stays).
    for (bool upPass : {true, false}) {
        std::vector<const TLegendLabelItem *> kept;
        for (auto l = labels.rbegin(); l != labels.rend(); ++l) {
            if (l->up != upPass || l->Y < 0)
                continue;
            const bool touches = std::any_of(kept.begin(), kept.end(), [&](const TLegendLabelItem *k) {
                return 2 * std::abs(l->X - k->X) < l->width + k->width + 2 * kGap;
            });
            if (touches)
                l->Y = -1;
            else
                kept.push_back(&*l);
        }
    }
    for (TLegendLabelItem l : labels) {
        if (l.Y < 0)
            continue;
        l.X += RoundI(out.unitW);
        l.Y = l.up ? (areaHeight > 4 ? -4 : 0) : (l.small ? 21 : 18) + (out.staggered ? -4 : -11);
        l.Y += areaHeight;
        out.items.push_back(l);
    }
    if (textHeight <= 0)
        return out;
    // The rows are closer than a text is high: a label on the upper row and one on the lower row of
    // the same legend, or one on the lower row of the legend above, must not share columns either.
    // From the last label on (the palette's last value stays), a label touching a kept one goes.
    std::vector<TLegendLabelItem> kept(keepClearOf);
    std::vector<TLegendLabelItem> placed;
    for (auto l = out.items.rbegin(); l != out.items.rend(); ++l) {
        const bool touches = std::any_of(kept.begin(), kept.end(), [&](const TLegendLabelItem &k) {
            return static_cast<float>(std::abs(l->Y - k.Y)) < textHeight &&
                   2 * std::abs(l->X - k.X) < l->width + k.width + 2 * kGap;
        });
        if (!touches) {
            kept.push_back(*l);
            placed.insert(placed.begin(), *l);
        }
    }
    out.items = std::move(placed);
    return out;
}

void InstallLegendHooks() {
    Hooks.RebuildRasterLegends = ::RebuildRasterLegends;
    OverlayHooks.DrawRasterLegends = ::DrawRasterLegends;
    // The layers whose legends need nothing but the settings and the product status (the CPC outlook's
    // is the forecast library's: it shows only with an outlook drawn).
    LegendSources[lrNationalRadar] = [](std::vector<TLegendRequest> &r) {
        if (!ProductsStatus.nationalRadarOn || !Settings.nrLegend || !Hooks.RasterGroupVisible ||
            !Hooks.RasterGroupVisible(0))
            return false;
        TLegendRequest q;
        q.precipType = ProductsStatus.nationalRadarPTyped;
        q.palette = Settings.nrColorPalette.load();
        q.unit = "dBz";
        q.min = 255;
        q.max = 0;
        r.push_back(q);
        return true;
    };
}

} // namespace render
