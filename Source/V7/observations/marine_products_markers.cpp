// The NDBC station markers (layer 14): a screen-space sprite per station, faded with the zoom and
// the depth, the first station under the cursor highlighted with its rollover text.
#include "observations/marine_products.h"

#include "core/settings.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <algorithm>
#include <cmath>

std::atomic<float> NDBCMarkerFade{0.0f};

namespace {

TDirect3DManagedTexture NDBCSitePointTexture;
TDirect3DSprite markerBatch;
// The device the marker image was looked for on (its Serial); a new device looks again.
uint64_t textureDevice = 0;

constexpr gpu::Rect kMarkerCell{0, 0, 30, 32};
constexpr gpu::Rect kHighlightCell{32, 0, 64, 32};

} // namespace

namespace marine {

void BuildNDBCMarkers(TDirect3DSprite &batch, const TDirect3DManagedTexture *texture) {
    render::HoveredBuoyIndex = -1;
    const float fade = render::RadarSiteZoomFade(CurrentCameraPoint.ZPos);
    NDBCMarkerFade = fade;
    if (fade <= 0)
        return;
    const bool hideDead = Settings.ndbcHideDeadBuoys;
    const bool interact = render::MapInteractionMode == render::mimInteract;
    const float siteAlpha = Configuration.radarSites.Alpha;
    const TFloatRect hitBox{0, 0, static_cast<float>(IconSourceRect.right - IconSourceRect.left),
                            static_cast<float>(IconSourceRect.bottom - IconSourceRect.top)};
    bool hoverFound = false;
    for (size_t i = 0; i < NDBCStations.size(); ++i) {
        const TNDBCStation &station = NDBCStations[i];
        if (hideDead && station.hidden)
            continue;
        glm::vec3 globe, screen;
        LatLonToGlobe(globe, station.X, station.Y);
        ProjectToScreen(MapCamera, screen, globe);
        const double a = std::round(double(DepthFadeFactor(screen.z)) * 255.0 * fade * siteAlpha);
        const auto alpha = static_cast<uint8_t>(std::clamp(a, 0.0, 255.0));
        if (alpha == 0)
            continue;
        if (!hoverFound && CursorInScreenRect(hitBox, glm::vec2(screen.x, screen.y), false)) {
            hoverFound = true;
            batch.BatchSprite(texture, &kHighlightCell, screen.x, screen.y, PackColorARGB(alpha, 108, 108, 255),
                              nullptr, 1.0f);
            if (interact) {
                std::string &text = render::RolloverText;
                if (!text.empty())
                    text += "\r\n------------------------\r\n";
                text += "NDBC Station " + station.id + "\r\n" + StationTypeCaption(station.stn_type) + "\r\n" +
                        "Click for data";
                render::HoveredBuoyIndex = static_cast<int32_t>(i);
            }
            continue;
        }
        batch.BatchSprite(texture, &kMarkerCell, screen.x, screen.y, PackColorARGB(alpha, 138, 138, 255), nullptr,
                          1.0f);
    }
}

} // namespace marine

void RenderNDBCStations() {
    // A list the host did not send is asked for again while inactive buoys are to be hidden.
    if (Settings.ndbcHideDeadBuoys)
        marine::StartDeadBuoyHiderIfDue();
    if (dx11::DeviceChanged(textureDevice)) {
        NDBCSitePointTexture.Free();
        NDBCSitePointTexture.LoadFromFile(dx11::ResolveShaderPath("Art/NDBCSitePoint.png"), false, -3);
    }
    markerBatch.Free();
    marine::BuildNDBCMarkers(markerBatch, &NDBCSitePointTexture);
    if (NDBCSitePointTexture.Ready())
        RenderSpriteBatch(markerBatch, &NDBCSitePointTexture, true, false);
    markerBatch.Free();
}
