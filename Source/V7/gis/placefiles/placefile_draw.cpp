// Placefile drawing: every frame the layers that asked to be freed are released and the command
// lists of the loaded, visible layers are replayed in slot order, with time ranges against the
// map time, zoom thresholds against the width of the view, icons batched per icon sheet, texts
// through the map fonts and the hover text of the first item under the cursor.
#include "gis/placefiles/placefile.h"

#include "core/globals_geo.h"
#include "core/settings.h"
#include "render/render_font.h"
#include "render/render_overlay.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace gis {

TPlacefileDrawHooks PlacefileDrawHooks;

namespace {

// The view width cache, shared by all layers.
float CachedViewWidth = 0;
uint32_t CachedViewWidthTick = 0;
bool ViewWidthComputed = false;

uint32_t ScaleAlpha(uint32_t color, double factor) {
    const double a = std::nearbyint(((color >> 24) & 0xFFu) * factor);
    const uint32_t alpha = a <= 0 ? 0u : a >= 255 ? 255u : static_cast<uint32_t>(a);
    return (color & 0x00FFFFFFu) | (alpha << 24);
}

TRGBQuad QuadOf(uint32_t argb) {
    TRGBQuad q;
    q.Alpha = static_cast<uint8_t>(argb >> 24);
    q.Red = static_cast<uint8_t>(argb >> 16);
    q.Green = static_cast<uint8_t>(argb >> 8);
    q.Blue = static_cast<uint8_t>(argb);
    return q;
}

void ProjectPlacefilePoint(const TD3DXVECTOR3 &pt, TD3DXVECTOR3 &screen) {
    ProjectToScreen(MapCamera, screen, pt);
}

void ProjectCommandPoint(const TD3DXVECTOR3 &pt, bool inside, const TD3DXVECTOR3 &anchor, TD3DXVECTOR3 &screen) {
    if (inside) {
        ProjectPlacefilePoint(anchor, screen);
        screen.x += pt.x;
        screen.y += pt.y;
    } else {
        ProjectPlacefilePoint(pt, screen);
    }
}

bool WithinHoverReach(float x, float y) {
    const float cx = static_cast<float>(CursorScreenPos.X.load()), cy = static_cast<float>(CursorScreenPos.Y.load());
    return std::fabs(cx - x) <= 7.0f && std::fabs(cy - y) <= 7.0f;
}

struct THoverState {
    bool found = false;
    float x = 0, y = 0;
    std::string text;

    void Store(const std::string &hover) {
        found = true;
        x = static_cast<float>(CursorScreenPos.X.load());
        y = static_cast<float>(CursorScreenPos.Y.load());
        text = hover;
    }
};

} // namespace

void DrawPlacefileText(const std::string &text, uint32_t color, TMapPlacefileFont *slot, bool centred, float x,
                       float y) {
    if (PlacefileDrawHooks.DrawText) {
        PlacefileDrawHooks.DrawText(text, color, slot, centred, x, y);
        return;
    }
    TDirect3DFont *font = slot ? slot->Font : BoxFont;
    if (!font)
        return;
    TDirect3DFontTextAppearance appearance;
    appearance.Color1 = appearance.Color2 = QuadOf(color);
    appearance.StrokeColor = TRGBQuad{};
    appearance.DoGradient = appearance.DoOuterEffect = appearance.DoBox = false;
    appearance.Kerning = -font->Definition.size / 9.0f;
    appearance.ReapplyFlag = true;
    ApplyTextAppearance(&appearance, font);
    font->RenderText(text, x, y, 1.0f, false, centred ? taCenter : taLeftJustify);
}

} // namespace gis

float PlacefileViewWidth() {
    using namespace gis;
    const uint32_t tick = FrameTick.load();
    if (ViewWidthComputed && tick - CachedViewWidthTick <= 700)
        return CachedViewWidth;
    CachedViewWidthTick = tick;
    ViewWidthComputed = true;
    const float w = static_cast<float>(DrawTargetSize.Width), h = static_cast<float>(DrawTargetSize.Height / 2);
    glm::vec3 left{0.0f}, right{0.0f};
    ScreenToLonLat(MapCamera, nullptr, nullptr, 0, h, left);
    ScreenToLonLat(MapCamera, nullptr, nullptr, w, h, right);
    const auto missed = [](const glm::vec3 &p) { return p.x == -1.0f && p.y == -1.0f; };
    if (missed(left) || missed(right))
        CachedViewWidth = 7000;
    else
        CachedViewWidth = SphericalDistance(Make2DFloatPointFromSingles(left.x, left.y),
                                            Make2DFloatPointFromSingles(right.x, right.y), 3443.8975f);
    return CachedViewWidth;
}

namespace gis {
void ResetPlacefileViewWidth() {
    ViewWidthComputed = false;
    CachedViewWidth = 0;
    CachedViewWidthTick = 0;
}
} // namespace gis

bool AlphaCorrectIconFile(TMapPlacefileLayerIconFile &iconFile) {
    const int32_t w = iconFile.SheetWidth, h = iconFile.SheetHeight;
    if (w <= 0 || h <= 0 || iconFile.Staging.size() != size_t(w) * size_t(h) * 4)
        return false;
    std::vector<uint8_t> block = std::move(iconFile.Staging);
    iconFile.Staging.clear();
    bool hasAlpha = false;
    for (size_t i = 3; i < block.size(); i += 4)
        if (block[i] < 255) {
            hasAlpha = true;
            break;
        }
    // Opaque sheets use black as their transparent colour; sheets with alpha keep their black.
    if (!hasAlpha)
        for (size_t i = 0; i + 3 < block.size(); i += 4)
            if (block[i] == 0 && block[i + 1] == 0 && block[i + 2] == 0)
                block[i + 3] = 0;
    if (gis::PlacefileDrawHooks.SheetCorrected)
        gis::PlacefileDrawHooks.SheetCorrected(block, w, h);
    return iconFile.Texture.Create2DSimple(w, h, gpu::Format::R8G8B8A8_UNORM, block.data(),
                                           static_cast<uint32_t>(w) * 4);
}

void TMapPlacefileDrawingCommand_Icon::UpdateTransform(const TD3DXVECTOR3 *pObjPt) {
    ProjectToScreen(MapCamera, vecPos, pObjPt ? *pObjPt : pt);
    if (pObjPt) {
        vecPos.x += pt.x;
        vecPos.y += pt.y;
    }
    // A rotation by iAngle about the anchor point on the screen. The screen-space sprite pass applies
    // the transform to the corners' offsets from the sprite's centre, and the hot spot (on the anchor)
    // lies iOffset from that centre: the turn is about that offset.
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(iOffset.x, iOffset.y, 0.0f));
    m = glm::rotate(m, iAngle, glm::vec3(0.0f, 0.0f, 1.0f));
    m = glm::translate(m, glm::vec3(-iOffset.x, -iOffset.y, 0.0f));
    iTransform = m;
    vecPos.x -= iOffset.x;
    vecPos.y -= iOffset.y;
}

void TMapPlacefileLayer::DrawPlacefile(int16_t parentAlpha) {
    using namespace gis;
    const uint32_t initialColor = ScaleAlpha(0xFFFFFFFFu, parentAlpha / 1000.0);
    for (size_t i = 1; i <= 8; ++i) {
        Icons[i].used = false;
        Icons[i].Sprite.Free();
    }
    const TDateTime mapTime = MapTime.load();
    const bool obeyThreshold = Configuration.placefileUseThreshold.load();
    THoverState hover;
    // With the cursor off the map nothing is hovered: the search ends before it starts.
    hover.found = !CursorScreenPos.OnDrawTarget.load();
    for (int pass = 1; pass <= 2; ++pass) {
        uint32_t color = initialColor;
        double threshold = 5000;
        const TMapPlacefileDrawingCommand_TimeRange *range = nullptr;
        bool inside = false;
        TD3DXVECTOR3 anchor{0.0f};
        for (const auto &command : Commands) {
            TMapPlacefileDrawingCommand *c = command.get();
            if (c->Kind == TPlacefileCommandKind::TimeRange) {
                const auto *r = static_cast<const TMapPlacefileDrawingCommand_TimeRange *>(c);
                // A range that could not be read restricts nothing.
                range = r->times_specified == 2 ? r : nullptr;
                continue;
            }
            if (range && (mapTime < range->times[0] || mapTime > range->times[1]))
                continue;
            switch (c->Kind) {
            case TPlacefileCommandKind::Threshold:
                threshold = static_cast<const TMapPlacefileDrawingCommand_Threshold *>(c)->value;
                break;
            case TPlacefileCommandKind::Color:
                color = static_cast<const TMapPlacefileDrawingCommand_Color *>(c)->value;
                break;
            case TPlacefileCommandKind::ObjectBegin:
                inside = true;
                anchor = static_cast<const TMapPlacefileDrawingCommand_ObjectBegin *>(c)->pt;
                break;
            case TPlacefileCommandKind::ObjectEnd:
                inside = false;
                break;
            default:
                break;
            }
            // Not-a-number on either side counts as within.
            if (obeyThreshold && threshold < PlacefileViewWidth())
                continue;
            if (pass == 2) {
                if (c->Kind != TPlacefileCommandKind::Text)
                    continue;
                auto *t = static_cast<TMapPlacefileDrawingCommand_Text *>(c);
                // A text whose font number no Font: statement defined is drawn in the default font
                // (the places' font), not left out without a word.
                TMapPlacefileFont *slot =
                    t->fId >= 1 && t->fId <= 8 ? Fonts[static_cast<size_t>(t->fId)].get() : nullptr;
                if (slot && slot->CreateFlag.exchange(false) && !PlacefileDrawHooks.DrawText) {
                    delete slot->Font;
                    slot->Font =
                        new TDirect3DFont(slot->name, slot->size, 0.4f, static_cast<uint8_t>(slot->flags), 0, 0);
                }
                TD3DXVECTOR3 s{0.0f};
                ProjectCommandPoint(t->pt, inside, anchor, s);
                const float fade = DepthFadeFactor(s.z);
                if (fade <= 0)
                    continue;
                if (fade >= 1) {
                    DrawPlacefileText(t->text, 0xFF000000u, slot, true, s.x + 1, s.y + 1);
                    DrawPlacefileText(t->text, color, slot, true, s.x, s.y);
                } else {
                    DrawPlacefileText(t->text, ScaleAlpha(color, fade), slot, true, s.x, s.y);
                }
                if (!hover.found && !t->hoverText.empty() && WithinHoverReach(s.x, s.y))
                    hover.Store(t->hoverText);
                continue;
            }
            switch (c->Kind) {
            case TPlacefileCommandKind::Icon: {
                auto *icon = static_cast<TMapPlacefileDrawingCommand_Icon *>(c);
                TMapPlacefileLayerIconFile &file = Icons[static_cast<size_t>(icon->fId)];
                if (!file.HasSheet())
                    break;
                if (file.PerformAlphaCorrect) {
                    file.PerformAlphaCorrect = false;
                    AlphaCorrectIconFile(file);
                }
                if (!file.Texture.Ready() && !PlacefileDrawHooks.BatchIcon)
                    break;
                file.used = true;
                icon->UpdateTransform(inside ? &anchor : nullptr);
                if (DepthFadeFactor(icon->vecPos.z) <= 0)
                    break;
                if (PlacefileDrawHooks.BatchIcon)
                    PlacefileDrawHooks.BatchIcon(*icon);
                else
                    file.Sprite.BatchSprite(&file.Texture, &icon->iRect, icon->vecPos.x, icon->vecPos.y, 0xFFFFFFFFu,
                                            &icon->iTransform, 1.0f);
                if (!hover.found && !icon->hoverText.empty() && WithinHoverReach(icon->vecPos.x, icon->vecPos.y))
                    hover.Store(icon->hoverText);
                break;
            }
            case TPlacefileCommandKind::Line: {
                auto *line = static_cast<TMapPlacefileDrawingCommand_Line *>(c);
                // The buffers are built here, on the drawing thread: a file read before the
                // renderer had its device (the saved placefiles at start) has only its vertices.
                if (!line->Line.Line.VB.Ready() && line->TempVertices.size() >= 2) {
                    line->Line.CreateVectorObject(line->TempVertices.data(),
                                                  static_cast<int32_t>(line->TempVertices.size()), 0, true, false);
                    line->Line.Line.PCustomStyle = &line->LineStyle;
                    TVectorObjectVertexArray().swap(line->TempVertices);
                }
                if (line->Line.Line.VB.Ready())
                    line->Line.Draw(1, 1);
                if (!hover.found && !line->hoverText.empty() && line->Line.ComputeMouseOver(7))
                    hover.Store(line->hoverText);
                break;
            }
            case TPlacefileCommandKind::Triangle: {
                auto *tri = static_cast<TMapPlacefileDrawingCommand_Triangle *>(c);
                if (tri->VB.IsNil() && !tri->Triangles.empty()) {
                    tri->VB.Initialize(tri->Triangles.data(), static_cast<uint32_t>(tri->Triangles.size() * 16), 16, 1,
                                       false, false);
                    std::vector<TCustomVertex>().swap(tri->Triangles);
                }
                if (tri->VB.IsNil())
                    break;
                ColorAlpha = 1;
                BeginPolygonDraw(true);
                if (auto ctx = GetDeviceContext())
                    ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
                tri->VB.Render(gpu::PrimitiveTopology::TRIANGLELIST);
                break;
            }
            case TPlacefileCommandKind::Image: {
                auto *img = static_cast<TMapPlacefileDrawingCommand_Image *>(c);
                if (!img->Texture.Ready() && !img->Pixels.empty()) {
                    img->Texture.Create2DSimple(img->PixelWidth, img->PixelHeight, gpu::Format::R8G8B8A8_UNORM,
                                                img->Pixels.data(), static_cast<uint32_t>(img->PixelWidth) * 4);
                    std::vector<uint8_t>().swap(img->Pixels);
                }
                if (img->VB.IsNil() && !img->Triangles.empty()) {
                    img->VB.Initialize(img->Triangles.data(), static_cast<uint32_t>(img->Triangles.size() * 20), 20, 1,
                                       false, false);
                    std::vector<TBackgroundVertex>().swap(img->Triangles);
                }
                if (!img->Texture.Ready() || img->VB.IsNil())
                    break;
                SetInputLayout(&TextureInputLayout);
                SetRasterizerState(&RasterizerCullNone);
                SetPSSamplerLinear(0, true);
                SetVertexShader(&TextureVertexShader);
                SetPixelShader(&TexturePixelShader);
                TextureVSConstantData.viewProj = MapCamera.viewProjT;
                TextureVSConstantData.world = MapCamera.world;
                TextureAlpha = 1;
                SetTextureShaderConstants(false);
                img->Texture.PSBind(0);
                img->VB.Render(gpu::PrimitiveTopology::TRIANGLELIST);
                break;
            }
            case TPlacefileCommandKind::Polygon: {
                TGeoTileShapeVBArray &polygon = static_cast<TMapPlacefileDrawingCommand_Polygon *>(c)->Polygon;
                if (!polygon.vbData.empty())
                    CreateShapeBuffers(polygon);
                DrawShapeBuffersPlain(&polygon);
                break;
            }
            case TPlacefileCommandKind::Place: {
                auto *place = static_cast<TMapPlacefileDrawingCommand_Place *>(c);
                TD3DXVECTOR3 s{0.0f};
                ProjectPlacefilePoint(place->pt, s);
                const float fade = DepthFadeFactor(s.z);
                if (fade > 0 && s.x > 0 && s.x < DrawTargetSize.Width && s.y > 0 && s.y < DrawTargetSize.Height)
                    DrawPlacefileText(place->text, ScaleAlpha(color, fade), nullptr, false, s.x, s.y);
                break;
            }
            default:
                break;
            }
        }
        if (pass == 1) {
            for (size_t i = 1; i <= 8; ++i) {
                TMapPlacefileLayerIconFile &file = Icons[i];
                if (!file.used || file.Sprite.SpriteCount == 0)
                    continue;
                SetupSpriteScreenShader(&file.Texture, true, false);
                file.Sprite.CreateBuffer();
                file.Sprite.Draw();
            }
        }
    }
    if (hover.found && !hover.text.empty()) {
        if (PlacefileDrawHooks.DrawHover) {
            PlacefileDrawHooks.DrawHover(hover.text, hover.x + 6, hover.y);
        } else {
            // Drawn by the overlay pass with every layer's hover text: beside the cursor, inside the
            // map and above its labels.
            if (!render::RolloverText.empty())
                render::RolloverText += "\r\n------------------------\r\n";
            render::RolloverText += hover.text;
        }
    }
}

void DrawPlacefiles() {
    struct TDrawingFlag {
        TDrawingFlag() { PlacefilesDrawing = true; }
        ~TDrawingFlag() { PlacefilesDrawing = false; }
    } drawing;
    std::lock_guard lock(PlacefileLayersLock);
    if (PlacefileLayers.size() > gis::MaxPlacefileLayerSlots) {
        // Layers still loading belong to their loaders; they stop and drop them.
        for (auto &layer : PlacefileLayers)
            if (layer && layer->Downloading.load())
                layer->freeFlag = true;
        for (size_t i = 0; i < PlacefileLayers.size(); ++i)
            if (PlacefileLayers[i] && !PlacefileLayers[i]->Downloading.load())
                ReleasePlacefileLayer(static_cast<int32_t>(i));
        PlacefileLayers.clear();
        PlacefilesReloadAll = true;
        return;
    }
    for (size_t i = 0; i < PlacefileLayers.size(); ++i) {
        const std::shared_ptr<TMapPlacefileLayer> layer = PlacefileLayers[i];
        if (!layer)
            continue;
        if (layer->FreeRequest.exchange(false)) {
            ReleasePlacefileLayer(static_cast<int32_t>(i));
            continue;
        }
        if (!layer->Renderable.load() || !layer->Visible.load())
            continue;
        struct TRenderLock {
            TMapPlacefileLayer &l;
            explicit TRenderLock(TMapPlacefileLayer &layer) : l(layer) { l.RenderLock = true; }
            ~TRenderLock() { l.RenderLock = false; }
        } renderLock(*layer);
        layer->DrawPlacefile(layer->ParentAlpha.load());
    }
}

namespace gis {
void InstallPlacefileLayer() {
    render::LayerRoutines.Draw[0] = [](int32_t) { DrawPlacefiles(); };
}
} // namespace gis
