// Drawing the SPC/WPC products on the rendering thread: outlook and discussion areas in the vector
// passes, their labels and captions cut from white label sheets tinted with the style's colour, and
// the storm report icons with the hover block of the report under the cursor.
#include "core/basic_products.h"
#include "core/settings.h"
#include "hazards/layer_chain.h"
#include "hazards/nws_products_advisories.h"
#include "hazards/nws_products_spc.h"
#include "models/product_text_label.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <cmath>

namespace {

// Draws the outlook and discussion areas, their labels, and the storm report icons with their
// hover text. Most layers come in two passes chosen by a bool: false renders the area objects,
// true takes over the newest labels and draws them from a sheet. The layer links at the top only
// forward to these functions, and InstallSPCLayers ties them to layer ids. The label sheets are
// shared by all frames and stay until FreeSPCProductTextures.
TProductLabelSheet MDCaptionSheet{"NWSMesoscaleDiscussionCaptions.png", {}, false};
TProductLabelSheet ConvectiveLabelSheet{"NWSConvectiveOutlookContourLabels.png", {}, false};
TProductLabelSheet FireLabelSheet{"NWSFireOutlookContourLabels.png", {}, false};
TProductLabelSheet StormReportSheet{"NWSLSRIcons.png", {}, false};
TDirect3DSprite ReportBatch;

// The divider goes in only when there is text already, so blocks from several layers can share one
// rollover.
void AppendRollover(const std::string &block) {
    if (!render::RolloverText.empty())
        render::RolloverText += "\r\n------------------------\r\n";
    render::RolloverText += block;
}

// ---- the links of the shared layer ids

void OutlookLabels(int32_t) {
    RenderConvectiveOutlookLabels(true);
    RenderFireOutlookLabels(true);
    RenderMesoscaleDiscussionCaptions(true);
}
// The two generic products (the CPC outlooks and the drought monitor) draw first in the outlook ids.
void OutlookAreas(int32_t) {
    RenderGenericProduct(0);
    RenderGenericProduct(1);
    RenderConvectiveOutlookLabels(false);
    RenderFireOutlookLabels(false);
}
void DiscussionAreas(int32_t) {
    RenderMesoscaleDiscussionCaptions(false);
}
void StormReports(int32_t) {
    RenderLocalStormReports();
}

} // namespace

void RenderMesoscaleDiscussionCaptions(bool captionPass) {
    using namespace nws;
    // The refresh stands before the visibility test and receives the switch, so it also runs while
    // discussions are off. Only the caption pass does it, not the area pass.
    if (captionPass)
        RefreshDiscussionStatusLines(ProductsStatus.NWSMesoscaleDiscussionsOn);
    if (!ProductsStatus.NWSMesoscaleDiscussionsOn)
        return;
    if (!captionPass) {
        MesoscaleDiscussionObjects.Render();
        return;
    }
    // Captions are taken over even while their display is turned off in the settings, unlike the
    // convective labels, which return before Take.
    MesoscaleDiscussionCaptions.Take();
    if (Settings.NWSMesoscaleDiscussionShowLabels)
        DrawProductTextLabels(MesoscaleDiscussionCaptions.Rendered, MDCaptionSheet, MDCaptionCellWidth,
                              MDCaptionCellHeight);
}

void RenderConvectiveOutlookLabels(bool labelPass) {
    using namespace nws;
    if (!ProductsStatus.NWSConvectiveOutlooksOn)
        return;
    if (!labelPass) {
        ConvectiveOutlookObjects.Render();
        return;
    }
    if (!Settings.NWSConvectiveOutlooksShowLabels)
        return;
    ConvectiveOutlookLabels.Take();
    DrawProductTextLabels(ConvectiveOutlookLabels.Rendered, ConvectiveLabelSheet, ConvectiveLabelCellWidth,
                          OutlookLabelCellHeight);
}

// Follows the convective outlooks, but no setting hides the labels separately from the areas.
void RenderFireOutlookLabels(bool labelPass) {
    using namespace nws;
    if (!ProductsStatus.NWSFireOutlooksOn)
        return;
    if (!labelPass) {
        FireOutlookObjects.Render();
        return;
    }
    FireOutlookLabels.Take();
    DrawProductTextLabels(FireOutlookLabels.Rendered, FireLabelSheet, FireLabelCellWidth, OutlookLabelCellHeight);
}

void RenderLocalStormReports() {
    using namespace nws;
    if (!ProductsStatus.NWSLocalStormReportsOn)
        return;
    if (StormReportsNewList) {
        // Drawing and hover work on this copy, and it is replaced before the sheet is checked, so
        // a new list is picked up even if the icons are not ready yet.
        RenderedStormReports = ParsedStormReports;
        StormReportsNewList = false;
    }
    if (RenderedStormReports.empty() || !StormReportSheet.Ready())
        return;
    const TDateTime t = MapTime.load();
    // Hours become days; the 24.0 makes it a floating-point division, so 6 hours give 0.25.
    const TDateTime window = Settings.NWSLSRShowReportsWithinHours / 24.0;
    const bool interact = render::MapInteractionMode == render::mimInteract;
    bool hovered = false;
    ReportBatch.Free();
    for (const TNWSLocalStormReport &r : RenderedStormReports) {
        // With the map at 18:00 and a 6 hour window, a report from 12:00 is out, while one from
        // 12:01 or 18:00 is shown.
        if (!(t - window < r.Timestamp && r.Timestamp <= t))
            continue;
        glm::vec3 s;
        uint8_t alpha = 0;
        if (!ProductLabelScreenPoint(r.X, r.Y, s, alpha))
            continue;
        ReportBatch.BatchSprite(&StormReportSheet.texture, &r.TexRect, s.x, s.y, PackColorARGB(alpha, 255, 255, 255),
                                nullptr, 1.0f);
        // One hover block a frame: the first report whose icon holds the cursor.
        const TFloatRect icon{0, 0, float(r.TexRect.right - r.TexRect.left), float(r.TexRect.bottom - r.TexRect.top)};
        // The rectangle carries only the size of the report's cell, its corner moved to zero, and
        // the position is passed separately. Later reports are still drawn once one is hovered,
        // but add no text.
        if (interact && !hovered && CursorInScreenRect(icon, {s.x, s.y}, false)) {
            hovered = true;
            AppendRollover(LocalStormReportRolloverText(r));
        }
    }
    RenderSpriteBatch(ReportBatch, &StormReportSheet.texture, true, false);
    ReportBatch.Free();
}

namespace nws {

// The area links sit on two ids each, so a change to OutlookAreas or DiscussionAreas affects both
// places; the labels and reports have one id each.
void InstallSPCLayers() {
    using hazards::TLayerChain;
    TLayerChain<2, OutlookLabels>::Install();
    TLayerChain<8, StormReports>::Install();
    TLayerChain<16, OutlookAreas>::Install();
    TLayerChain<17, DiscussionAreas>::Install();
    TLayerChain<47, OutlookAreas>::Install();
    TLayerChain<48, DiscussionAreas>::Install();
}

void InstallNWSProducts() {
    InstallAdvisoryHooks();
    InstallSPCLayers();
    core::ProductHooks.StartSPCProductLoader = [](bool force) { StartSPCProductLoader(force); };
}

void FreeSPCProductTextures() {
    // A sheet added to this file must join this list, or its texture is not released here.
    for (TProductLabelSheet *sheet : {&MDCaptionSheet, &ConvectiveLabelSheet, &FireLabelSheet, &StormReportSheet})
        sheet->Free();
    FreeProductTextLabelBatch();
    ReportBatch.Free();
}

} // namespace nws
