// The renderer's own point layers and the shared icon textures.
#include "render/render_map_icons.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_overlay.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

TPointMarkerList PointMarkers;
TPointMarkerList ProbeMarkers;

TDirect3DManagedTexture LogoTexture, OverlayImageTexture, HighIconTexture, LowIconTexture, RadarSiteLabelTexture,
    RadarSitePointTexture, CityPointTexture, GPSPointTexture, WarningTrackArrowTexture, TextBackgroundTexture,
    GLM3DMotionTexture, EarthquakeIconTexture;

std::vector<TSpriteVertex> RadarSitePointSprites, RadarSiteLabelSprites;
std::vector<TSpriteMinColorScaleProjVertex> RadarSitePingSprites;
std::vector<glm::vec3> RadarSiteGlobePoints;
std::atomic<bool> RadarSiteHover{false};
std::atomic<int32_t> HoveredRadarSiteIndex{-1};
std::atomic<uint32_t> RadarSitePingStart{0};
std::atomic<float> RadarSitePingLon{0.0f}, RadarSitePingLat{0.0f};

namespace render {
TMapIconHooks MapIconHooks;
}

namespace {

using render::MapIconHooks;

// The site table as prepared at device creation.
std::vector<render::TRadarSiteEntry> gSites;
TDirect3DSpriteMin<TSpriteVertex> gSitePointBatch, gSiteLabelBatch;
TDirect3DSpriteMin<TSpriteMinColorScaleProjVertex> gSitePingBatch;
TDirect3DSprite gCustomSiteBatch, gPointMarkerBatch;

// The site layer's switch as last seen and the frame tick it changed at.
bool gSitesShown = false;
uint32_t gSitesToggleTick = 0;

// The point-marker icon in the earthquake icon sheet.
constexpr gpu::Rect kPointMarkerIconRect{120, 5, 139, 19};
constexpr int32_t kTaLeftJustify = 0, kTaCenter = 2;
constexpr int32_t kInteractMode = 1;

std::string ArtPath(const std::string &file) {
    return dx11::ResolveShaderPath("Art/" + file);
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void LoadIcon(TDirect3DManagedTexture &texture, const std::string &path) {
    texture.Free();
    texture.LoadFromFile(path, false, -3);
}

uint32_t SiteColor(const TRGBTriple &c, double alpha) {
    const auto a = static_cast<uint8_t>(std::clamp<long>(std::lround(alpha), 0, 255));
    return PackColorARGB(a, c.Red, c.Green, c.Blue);
}

int64_t NowUnix() {
    if (MapIconHooks.NowUnixSeconds)
        return MapIconHooks.NowUnixSeconds();
    return static_cast<int64_t>(std::floor(core::DateTimeToUnix(NowUTC())));
}

bool ParseNumber(std::string_view text, float &out) {
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

void ScreenPoint(float lon, float lat, glm::vec3 &screen) {
    glm::vec3 globe;
    LatLonToGlobe(globe, lon, lat);
    ProjectToScreen(MapCamera, screen, globe);
}

float CursorProximity(const glm::vec3 &screen) {
    const float width = static_cast<float>(DrawTargetSize.Width);
    const float dx = static_cast<float>(CursorScreenPos.X.load()) - screen.x;
    const float dy = static_cast<float>(CursorScreenPos.Y.load()) - screen.y;
    return width > 0 ? std::min(1.0f, std::sqrt(dx * dx + dy * dy) / (width * 0.25f)) : 1.0f;
}

TDirect3DFont *FontOf(TDirect3DFont *(*hook)()) {
    return hook ? hook() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Point markers

void TPointMarkerList::Add(const TZRK4PointMarker &marker) {
    std::lock_guard<std::mutex> g(lock_);
    markers_.push_back(marker);
}

void TPointMarkerList::Assign(std::vector<TZRK4PointMarker> markers) {
    std::lock_guard<std::mutex> g(lock_);
    markers_ = std::move(markers);
}

void TPointMarkerList::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    markers_.clear();
}

std::vector<TZRK4PointMarker> TPointMarkerList::Snapshot() const {
    std::lock_guard<std::mutex> g(lock_);
    return markers_;
}

bool TPointMarkerList::Empty() const {
    std::lock_guard<std::mutex> g(lock_);
    return markers_.empty();
}

size_t TPointMarkerList::Size() const {
    std::lock_guard<std::mutex> g(lock_);
    return markers_.size();
}

std::vector<TZRK4PointMarker> ParsePointMarkers(std::string_view text) {
    std::vector<TZRK4PointMarker> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string_view::npos)
            bar = text.size();
        const std::string_view entry = text.substr(start, bar - start);
        start = bar + 1;
        if (entry.find('$') == std::string_view::npos)
            continue;
        std::vector<std::string_view> pieces;
        for (size_t from = 0;;) {
            const size_t dollar = entry.find('$', from);
            pieces.push_back(entry.substr(from, dollar == std::string_view::npos ? entry.npos : dollar - from));
            if (dollar == std::string_view::npos)
                break;
            from = dollar + 1;
        }
        TZRK4PointMarker m;
        if (pieces.size() > 2 && ParseNumber(pieces[0], m.y) && ParseNumber(pieces[1], m.x)) {
            m.name = std::string(pieces[2]);
            out.push_back(std::move(m));
        }
    }
    return out;
}

void LoadPointMarkers() {
    PointMarkers.Assign(ParsePointMarkers(Configuration.pointMarkers.load()));
}

// ---------------------------------------------------------------------------------------------
// Icon textures and the site label sheet

namespace render {

QFont SiteLabelSheetFont() {
    QFont font("Roboto");
    font.setPixelSize(20);
    font.setBold(true);
    return font;
}

bool DrawSiteLabelSheetWithQt(const std::vector<std::string> &ids, int32_t width, std::vector<uint8_t> &rgba) {
    const int32_t height = SiteLabelRowHeight * static_cast<int32_t>(ids.size());
    if (ids.empty() || width <= 0)
        return false;
    QImage sheet(width, height, QImage::Format_RGBA8888);
    sheet.fill(Qt::transparent);
    // Fonts need the application's font database; without it the sheet stays blank.
    if (QGuiApplication::instance()) {
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(SiteLabelSheetFont());
        for (size_t i = 0; i < ids.size(); ++i) {
            const QRect cell(14, static_cast<int>(i) * SiteLabelRowHeight, width - 14, SiteLabelRowHeight);
            painter.setPen(QColor(0, 0, 0, 200));
            painter.drawText(cell.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(ids[i]));
            painter.setPen(Qt::white);
            painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(ids[i]));
        }
    }
    rgba.resize(size_t(width) * height * 4);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&rgba[size_t(y) * width * 4], sheet.constScanLine(y), size_t(width) * 4);
    return true;
}

QImage ReadOverlayImage(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path file(path);
    // A device or pipe would never end (or block the read), so only regular files are opened.
    if (path.empty() || !std::filesystem::is_regular_file(file, ec))
        return {};
    const uintmax_t bytes = std::filesystem::file_size(file, ec);
    if (ec || bytes > OverlayImageMaxBytes)
        return {};
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > OverlayImageMaxSide || size.height() > OverlayImageMaxSide)
        return {};
    QImage image = reader.read();
    if (image.isNull() || image.width() > OverlayImageMaxSide || image.height() > OverlayImageMaxSide)
        return {};
    // RGBA8888 rows are 4 x width bytes apart, as the texture upload reads them.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

float RadarSiteZoomFade(double zPos) {
    constexpr double kFull = 163.619403155556, kGone = 163.868583711111;
    if (zPos <= kFull)
        return 1.0f;
    if (zPos >= kGone)
        return 0.0f;
    return static_cast<float>(1.0 - (zPos - kFull) / (kGone - kFull));
}

} // namespace render

void LoadOverlayTextures() {
    const TZRK4ConfigurationSettings &c = Configuration;
    LoadIcon(LogoTexture, c.logoCustom && FileExists(c.logoPath) ? c.logoPath.load() : ArtPath("LogoCornerNew.png"));
    OverlayImageTexture.Free();
    const QImage overlay = render::ReadOverlayImage(c.overlayPath.load());
    if (!overlay.isNull())
        CreateTextureFromPixels(&OverlayImageTexture, overlay.constBits(), overlay.width(), overlay.height(), 4);
    LoadIcon(HighIconTexture, ArtPath("HighIcon.png"));
    LoadIcon(LowIconTexture, ArtPath("LowIcon.png"));
    LoadIcon(RadarSitePointTexture, ArtPath("RadarSitePt.png"));
    LoadIcon(CityPointTexture, ArtPath("CityPt.png"));
    LoadIcon(GPSPointTexture, ArtPath("GPSPoint.png"));
    LoadIcon(WarningTrackArrowTexture, ArtPath("WarningTrackArrow.png"));
    LoadIcon(TextBackgroundTexture, ArtPath("TextBg.png"));
    LoadIcon(GLM3DMotionTexture, ArtPath("GLMIcons/GLM3DMotion.png"));
    PrepareRadarSiteSprites();
}

void PrepareRadarSiteSprites() {
    gSites = MapIconHooks.RadarSiteTable ? MapIconHooks.RadarSiteTable() : std::vector<render::TRadarSiteEntry>{};
    if (gSites.size() > size_t(render::RadarSiteSpriteCapacity - 2))
        gSites.resize(size_t(render::RadarSiteSpriteCapacity - 2));
    RadarSitePointSprites.assign(render::RadarSiteSpriteCapacity, TSpriteVertex{});
    RadarSiteLabelSprites.assign(render::RadarSiteSpriteCapacity, TSpriteVertex{});
    RadarSitePingSprites.assign(2, TSpriteMinColorScaleProjVertex{});
    RadarSiteGlobePoints.resize(gSites.size());
    for (size_t i = 0; i < gSites.size(); ++i)
        LatLonToGlobe(RadarSiteGlobePoints[i], gSites[i].lon, gSites[i].lat);
    for (TSpriteVertex &v : RadarSitePointSprites) {
        v.SizeXY = PackSpritePair(24, 24);
        v.TexOriginXY = 0;
    }
    // The label sheet: one 32-pixel row per site, in table order.
    RadarSiteLabelTexture.Free();
    std::vector<std::string> ids;
    for (const auto &s : gSites)
        ids.push_back(s.id);
    std::vector<uint8_t> rgba;
    auto draw = MapIconHooks.DrawSiteLabelSheet ? MapIconHooks.DrawSiteLabelSheet : render::DrawSiteLabelSheetWithQt;
    if (draw(ids, render::SiteLabelSheetWidth, rgba) &&
        rgba.size() == size_t(render::SiteLabelSheetWidth) * render::SiteLabelRowHeight * ids.size() * 4)
        CreateTextureFromPixels(&RadarSiteLabelTexture, rgba.data(), render::SiteLabelSheetWidth,
                                render::SiteLabelRowHeight * static_cast<int32_t>(ids.size()), 4);
}

void FreeOverlayTextures() {
    for (TDirect3DManagedTexture *t :
         {&LogoTexture, &OverlayImageTexture, &HighIconTexture, &LowIconTexture, &RadarSiteLabelTexture,
          &RadarSitePointTexture, &CityPointTexture, &GPSPointTexture, &WarningTrackArrowTexture,
          &TextBackgroundTexture, &GLM3DMotionTexture, &EarthquakeIconTexture})
        t->Free();
    gSitePointBatch.Free();
    gSiteLabelBatch.Free();
    gSitePingBatch.Free();
    gCustomSiteBatch.Free();
    gPointMarkerBatch.Free();
    RadarSitePointSprites.clear();
    RadarSiteLabelSprites.clear();
    RadarSitePingSprites.clear();
    RadarSiteGlobePoints.clear();
    gSites.clear();
}

void StartRadarSitePing(float lon, float lat) {
    RadarSitePingLon = lon;
    RadarSitePingLat = lat;
    RadarSitePingStart = 1;
}

// ---------------------------------------------------------------------------------------------
// Radar sites

namespace render {

bool BuildNEXRADSiteSprites(TSiteSpriteCounts &counts) {
    counts = {};
    const uint32_t tick = FrameTick.load();
    const bool shown = Settings.nexradSitesOn;
    if (shown != gSitesShown) {
        gSitesShown = shown;
        gSitesToggleTick = tick;
    }
    const float t = static_cast<float>(tick - gSitesToggleTick);
    float f;
    if (t < 100.0f)
        MarkFrameAnimated(); // fading in or out
    if (shown) {
        f = 0.2f + 0.8f * std::min(1.0f, t / 100.0f);
    } else {
        RadarSiteHover = false;
        HoveredRadarSiteIndex = -1;
        if (t >= 100.0f)
            return false;
        f = 1.0f - t / 100.0f;
    }
    if (RadarSiteGlobePoints.size() != gSites.size() || RadarSitePointSprites.size() < gSites.size() + 2)
        return false;

    const TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
    const float z = RadarSiteZoomFade(CurrentCameraPoint.ZPos);
    const int32_t selected = Settings.nexradSiteIdx;
    const int32_t statusTable = MapIconHooks.SiteStatusIndex ? MapIconHooks.SiteStatusIndex() : -1;
    const int64_t now = NowUnix();
    const int64_t offlineAge = int64_t(rs.OfflineSiteVolumeAgeMins) * 60;

    int32_t nearest = -1;
    float nearestP = 2.0f;
    glm::vec3 nearestScreen{0.0f};
    TSpriteVertex nearestPoint, nearestLabel;
    for (int32_t i = 0; i < static_cast<int32_t>(gSites.size()); ++i) {
        const std::string &id = gSites[size_t(i)].id;
        if (rs.HideTDWRs && !id.empty() && id[0] == 'T' && id != "TJUA")
            continue;
        glm::vec3 s;
        ProjectToScreen(MapCamera, s, RadarSiteGlobePoints[size_t(i)]);
        const float d = DepthFadeFactor(s.z);
        const float p = CursorProximity(s);
        const bool isSelected = i == selected;
        const float mix = isSelected && rs.CurrentShowAlways ? 1.0f : 1.0f - p;
        const float alphaMix = rs.MouseProximityAlpha ? mix : 1.0f;
        const float alpha = rs.FadeOutAlpha + (rs.Alpha - rs.FadeOutAlpha) * alphaMix;

        bool offline = false;
        if (rs.ShowOfflineSites && statusTable >= 0 && MapIconHooks.SiteVolumeTime)
            offline = now - int64_t(MapIconHooks.SiteVolumeTime(statusTable, i)) > offlineAge;
        const TRGBTriple &rgb = offline ? rs.OfflineSiteColor : isSelected ? rs.CurrentSiteColor : rs.SitesColor;
        const uint32_t color = SiteColor(rgb, double(d) * z * alpha * 255.0 * f);
        const float scale = (rs.MouseProximityScale ? mix / 4.0f + 0.5f : 0.75f) * f * rs.Scale;

        TSpriteVertex label;
        label.X = s.x + 8.0f + 40.0f * scale;
        label.Y = s.y - 3.0f;
        label.SizeXY = PackSpritePair(100, 32);
        label.TexOriginXY = static_cast<uint32_t>(i) * SiteLabelRowHeight;
        label.Color = color;
        label.Scale = scale;
        TSpriteVertex &point = RadarSitePointSprites[size_t(counts.points++)];
        point.X = s.x;
        point.Y = s.y;
        point.Color = color;
        point.Scale = scale;
        if (!rs.UnselectedSitesPointOnly || isSelected)
            RadarSiteLabelSprites[size_t(counts.labels++)] = label;
        if (p < nearestP) {
            nearestP = p;
            nearest = i;
            nearestScreen = s;
            nearestPoint = point;
            nearestLabel = label;
        }
    }

    // Hovering a site other than the selected one draws it once more on top.
    bool hover = false;
    const int32_t mode = LayerRoutines.MapInteractionMode ? LayerRoutines.MapInteractionMode() : 0;
    if (mode == kInteractMode && nearest >= 0 && nearest != selected && CursorScreenPos.OnDrawTarget) {
        const float cx = static_cast<float>(CursorScreenPos.X.load()),
                    cy = static_cast<float>(CursorScreenPos.Y.load());
        hover = std::fabs(cx - (nearestScreen.x + 25.0f)) <= 35.0f && std::fabs(cy - nearestScreen.y) <= 10.0f;
    }
    RadarSiteHover = hover;
    HoveredRadarSiteIndex = hover ? nearest : -1;
    if (hover) {
        uint32_t color;
        if (MapIconHooks.LeftMouseDown && MapIconHooks.LeftMouseDown())
            color = PackColorARGB(205, 0, 0, 0);
        else {
            const double phase = std::fabs(1.0 - 2.0 * double(tick % 300) / 300.0);
            color = PackColorARGB(static_cast<uint8_t>(std::lround(255.0 * (0.3 + 0.7 * phase))), 255, 255, 255);
        }
        nearestLabel.Color = nearestPoint.Color = color;
        RadarSiteLabelSprites[size_t(counts.labels++)] = nearestLabel;
        RadarSitePointSprites[size_t(counts.points++)] = nearestPoint;
    }
    return true;
}

} // namespace render

namespace {

void DrawRadarSitePing(uint32_t tick) {
    uint32_t start = RadarSitePingStart.load();
    if (start == 1) {
        start = tick > 1 ? tick : 2;
        RadarSitePingStart = start;
    }
    if (start == 0)
        return;
    const uint32_t elapsed = tick - start;
    if (elapsed >= 300) {
        RadarSitePingStart = 0;
        return;
    }
    render::MarkFrameAnimated();
    const int32_t selected = Settings.nexradSiteIdx;
    if (!TextBackgroundTexture.Ready() || selected >= static_cast<int32_t>(gSites.size()))
        return;
    const float u = static_cast<float>(elapsed) / 300.0f;
    const auto a =
        static_cast<uint8_t>(std::clamp<long>(std::lround((1.0f - std::fabs(u / 0.5f - 1.0f)) * 255), 0, 255));
    RadarSitePingSprites.resize(2);
    RadarSitePingSprites[0] = {
        {RadarSitePingLon.load(), RadarSitePingLat.load()}, 2.25f * u, PackColorARGB(a, 255, 255, 255)};
    const auto &site = gSites[size_t(selected)];
    RadarSitePingSprites[1] = {{site.lon, site.lat}, 1.25f * u, PackColorARGB(a, 255, 255, 25)};
    SetupSpriteMinColorScaleProjShader(&TextBackgroundTexture, true, 1.0f);
    gSitePingBatch.CreateBuffer(RadarSitePingSprites, 2);
    auto ctx = GetDeviceContext();
    if (ctx)
        ctx->OMSetBlendState(BlendStateAdditive, BlendFactor, 0xFFFFFFFFu);
    gSitePingBatch.Draw();
    if (ctx)
        ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
}

} // namespace

void DrawNEXRADSites() {
    if (!RadarSiteLabelTexture.Ready())
        return;
    render::TSiteSpriteCounts counts;
    if (!render::BuildNEXRADSiteSprites(counts))
        return;
    DrawRadarSitePing(FrameTick.load());
    if (counts.points > 0) {
        gSitePointBatch.CreateBuffer(RadarSitePointSprites, counts.points);
        SetupSpriteScreenShader(&RadarSitePointTexture, false, true);
        gSitePointBatch.Draw();
    }
    if (counts.labels > 0) {
        gSiteLabelBatch.CreateBuffer(RadarSiteLabelSprites, counts.labels);
        SetupSpriteScreenShader(&RadarSiteLabelTexture, false, true);
        gSiteLabelBatch.Draw();
    }
}

void DrawCustomRadarSites() {
    const std::vector<render::TCustomRadarSite> sites =
        MapIconHooks.CustomRadarSites ? MapIconHooks.CustomRadarSites() : std::vector<render::TCustomRadarSite>{};
    if (sites.empty() || !CityPointTexture.Ready())
        return;
    const TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
    const float z = render::RadarSiteZoomFade(CurrentCameraPoint.ZPos);
    const int32_t selected = MapIconHooks.SelectedCustomRadar ? MapIconHooks.SelectedCustomRadar() : -1;
    TDirect3DFont *font = FontOf(MapIconHooks.GeneralSmallFont);
    gCustomSiteBatch.Clear();
    for (int32_t i = 0; i < static_cast<int32_t>(sites.size()); ++i) {
        glm::vec3 s;
        ScreenPoint(sites[size_t(i)].x, sites[size_t(i)].y, s);
        const float d = DepthFadeFactor(s.z);
        const float a =
            rs.MouseProximityAlpha ? rs.Alpha + (rs.FadeOutAlpha - rs.Alpha) * CursorProximity(s) : rs.Alpha.load();
        const double alpha = double(d) * 255.0 * z * a;
        const uint32_t color = SiteColor(i == selected ? rs.CurrentSiteColor : rs.SitesColor, alpha);
        gCustomSiteBatch.BatchSprite(&CityPointTexture, nullptr, s.x, s.y, color, nullptr, 1.0f);
        DrawLabelText(sites[size_t(i)].name, font, kTaLeftJustify, s.x + 4.0f, s.y, static_cast<float>(alpha / 255.0));
    }
    RenderSpriteBatch(gCustomSiteBatch, &CityPointTexture, true, false);
    gCustomSiteBatch.Clear();
}

void DrawPointMarkers() {
    if (!EarthquakeIconTexture.Ready())
        LoadIcon(EarthquakeIconTexture, ArtPath("USGSEarthquakeIcons.png"));
    if (!EarthquakeIconTexture.Ready())
        return;
    gPointMarkerBatch.Clear();
    for (const TZRK4PointMarker &m : PointMarkers.Snapshot()) {
        glm::vec3 s;
        ScreenPoint(m.x, m.y, s);
        const float d = DepthFadeFactor(s.z);
        if (d <= 0)
            continue;
        if (!m.name.empty())
            DrawLabelText(m.name, nullptr, kTaLeftJustify, s.x + 10.0f, s.y, d);
        const auto a = static_cast<uint8_t>(std::lround(d * 255.0f));
        gPointMarkerBatch.BatchSprite(&EarthquakeIconTexture, &kPointMarkerIconRect, s.x, s.y,
                                      PackColorARGB(a, 255, 255, 255), nullptr, 1.0f);
    }
    RenderSpriteBatch(gPointMarkerBatch, &EarthquakeIconTexture, true, false);
    gPointMarkerBatch.Clear();
}

namespace {

// The map's own texts (the colour legends across the top and, below them, the time stamps and
// status lines; the information boxes) stay readable: a city label that would lie under them is
// left out.
bool UnderOverlayTexts(const std::string &name, const TDirect3DFont *font, const glm::vec3 &s) {
    const T2DFloatPointSingle size = font ? font->GetApproximateTextDimensions(name)
                                          : T2DFloatPointSingle{7.0f * static_cast<float>(name.size()), 14.0f};
    const float left = s.x - size.X / 2, right = s.x + size.X / 2, top = s.y - size.Y / 2, bottom = s.y + size.Y / 2;
    if (top < static_cast<float>(render::LegendAreaHeight.load()))
        return true;
    const TFloatRect &a = render::TimestampLabelsArea;
    if (a.Right > a.Left && right > a.Left && left < a.Right && bottom > a.Top && top < a.Bottom)
        return true;
    // Nor against an information box on show (the strike count, the cell, warning and watch boxes):
    // a label running into the box's text, or touching it, makes both hard to read.
    constexpr float kGap = 4;
    const auto w = static_cast<float>(DrawTargetSize.Width), h = static_cast<float>(DrawTargetSize.Height);
    for (const render::TInfoBoxRect &r : render::InfoBoxRects.load()) {
        if (!r.Shown())
            continue;
        const float boxLeft = (r.Left + 1) / 2 * w - kGap, boxRight = (r.Right + 1) / 2 * w + kGap;
        const float boxTop = (1 - r.Top) / 2 * h - kGap, boxBottom = (1 - r.Bottom) / 2 * h + kGap;
        if (right > boxLeft && left < boxRight && bottom > boxTop && top < boxBottom)
            return true;
    }
    return false;
}

} // namespace

void DrawCityLabels(TCityLabelArray &labelSet) {
    const TZRK4ConfigurationSettings &c = Configuration;
    TDirect3DFont *font = FontOf(MapIconHooks.CityFont);
    const uint32_t tick = FrameTick.load();
    for (size_t i = 0; i < labelSet.pLabels.size(); ++i) {
        const TCityLabel *label = labelSet.pLabels[i];
        if (!label)
            continue;
        glm::vec3 s;
        ScreenPoint(label->x, label->y, s);
        if (UnderOverlayTexts(label->Name(), font, s))
            continue;
        float d = DepthFadeFactor(s.z);
        if (c.citylabelFadeIn && i < labelSet.bounds.size() && labelSet.bounds[i] != 0) {
            const uint32_t start = i < labelSet.alphaCount.size() ? labelSet.alphaCount[i] : tick;
            float t = c.citylabelFadeTime > 0 ? float(tick - start) / float(c.citylabelFadeTime) : 1.0f;
            if (t >= 1.0f) {
                t = 1.0f;
                labelSet.bounds[i] = 0;
            } else {
                render::MarkFrameAnimated(); // fading in
            }
            d = t * t * d;
        }
        std::string name = label->Name();
        if (c.citylabelCaps)
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        DrawLabelText(name, font, kTaCenter, s.x, s.y, d);
    }
}

void DrawGPSPoint() {
    float lon = 0, lat = 0;
    if (!GPSPointTexture.Ready() || !MapIconHooks.GPSPosition || !MapIconHooks.GPSPosition(lon, lat))
        return;
    SetupSpriteShader(&GPSPointTexture, false, false);
    DrawSingleSprite(&GPSPointTexture, nullptr, PackColorARGB(255, 0, 255, 0), lon, lat, nullptr);
}

namespace render {

void InstallMapIconLayers() {
    LayerRoutines.Draw[1] = [](int32_t) {
        DrawNEXRADSites();
        if (Settings.customRadarSitesOn)
            DrawCustomRadarSites();
        if (!PointMarkers.Empty())
            DrawPointMarkers();
    };
    LayerRoutines.Draw[15] = [](int32_t) { DrawCityLabels(CityLabelSets[CityLabelBufferIndex.load() ? 1 : 0]); };
}

} // namespace render
