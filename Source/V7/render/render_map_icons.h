// Point layers the renderer draws itself: the NEXRAD and custom radar sites with their labels,
// hover and selection effects, the user's point markers, the city labels the placement thread
// chose, the GPS position; and the shared icon textures the product layers use.
//
// The radar site table, its status times and the custom radar list belong to the radar engine;
// they reach this unit through render::MapIconHooks, which the program fills at start-up.
#pragma once

#include "render/city_database.h"
#include "render/render_sprite.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct TDirect3DFont;
class QFont;
class QImage;

// ---------------------------------------------------------------------------------------------
// Point markers

struct TZRK4PointMarker {
    float x = 0; // longitude
    float y = 0; // latitude
    std::string name;
    uint32_t newTime = 0; // frame tick when it was added
};

// A marker list changed on the UI thread (menu commands, probe clicks) and drawn on the
// rendering thread: every access goes through its lock, and the drawing reads a copy.
class TPointMarkerList {
public:
    void Add(const TZRK4PointMarker &marker);
    void Assign(std::vector<TZRK4PointMarker> markers);
    void Clear();
    std::vector<TZRK4PointMarker> Snapshot() const;
    bool Empty() const;
    size_t Size() const;

private:
    mutable std::mutex lock_;
    std::vector<TZRK4PointMarker> markers_;
};
extern TPointMarkerList PointMarkers;
extern TPointMarkerList ProbeMarkers;

// The configuration's point-marker text: entries "latitude$longitude$name" separated by "|", the
// numbers with "." as decimal separator. Entries with fewer than three pieces or numbers that do
// not parse are dropped; the others are kept.
std::vector<TZRK4PointMarker> ParsePointMarkers(std::string_view text);
// Start-up: PointMarkers := the markers of the configuration's text.
void LoadPointMarkers();

// ---------------------------------------------------------------------------------------------
// Shared icon textures

extern TDirect3DManagedTexture LogoTexture, OverlayImageTexture, HighIconTexture, LowIconTexture, RadarSiteLabelTexture,
    RadarSitePointTexture, CityPointTexture, GPSPointTexture, WarningTrackArrowTexture, TextBackgroundTexture,
    GLM3DMotionTexture, EarthquakeIconTexture;

// At device creation: the icons from the program's Art folder, the configured overlay picture
// (read through render::ReadOverlayImage; none when that gives no picture), the site label sheet,
// and the radar-site sprite arrays.
void LoadOverlayTextures();
void PrepareRadarSiteSprites();
// Releases the icon textures and the radar-site sprite buffers and arrays.
void FreeOverlayTextures();

namespace render {
// The overlay picture comes from a path the user typed (the configuration or a scene preset), so it
// is read with care: only a regular file of at most OverlayImageMaxBytes whose picture is at most
// OverlayImageMaxSide pixels on each side; anything else gives no picture (a null image). The
// picture comes back as RGBA8888.
constexpr uintmax_t OverlayImageMaxBytes = 64u << 20;
constexpr int OverlayImageMaxSide = 8192;
QImage ReadOverlayImage(const std::string &path);
} // namespace render

// ---------------------------------------------------------------------------------------------
// Radar sites

// Two arrays of 206 sprites (204 sites and room for the hovered one), the two ping sprites, and
// the globe points of the sites.
extern std::vector<TSpriteVertex> RadarSitePointSprites, RadarSiteLabelSprites;
extern std::vector<TSpriteMinColorScaleProjVertex> RadarSitePingSprites;
extern std::vector<glm::vec3> RadarSiteGlobePoints;
// Kept across frames; read by the overlay pass (cursor shape) and the map window (clicks).
extern std::atomic<bool> RadarSiteHover;
extern std::atomic<int32_t> HoveredRadarSiteIndex; // the nearest site, -1 before the first frame
// Choosing a new site sets the ping start to 1 and the clicked point; the next frame starts it.
extern std::atomic<uint32_t> RadarSitePingStart;
extern std::atomic<float> RadarSitePingLon, RadarSitePingLat;
void StartRadarSitePing(float lon, float lat);

void DrawNEXRADSites();
void DrawCustomRadarSites();
void DrawPointMarkers();
void DrawCityLabels(TCityLabelArray &labelSet);
void DrawGPSPoint();

namespace render {

struct TRadarSiteEntry {
    std::string id; // four letters
    float lon = 0, lat = 0;
};

struct TCustomRadarSite {
    std::string name, state, place;
    float x = 0, y = 0, elev = 0;
};

// What the site layers read of the radar engine and the map window. The shell fills the radar
// and mouse hooks at start-up (InstallMapIconHooks); the GPS, custom radar and font hooks are for
// their own units to fill; tests put in their own tables. An empty hook gives the answer noted.
struct TMapIconHooks {
    std::vector<TRadarSiteEntry> (*RadarSiteTable)() = nullptr; // shell, radar engine; empty: no sites
    // Index of the status table filled last, -1 until the status was downloaded once (shell).
    int32_t (*SiteStatusIndex)() = nullptr;
    // Unix time of the site's newest volume in that table (shell).
    int32_t (*SiteVolumeTime)(int32_t table, int32_t site) = nullptr;
    std::vector<TCustomRadarSite> (*CustomRadarSites)() = nullptr; // custom radar unit; empty: none
    int32_t (*SelectedCustomRadar)() = nullptr;                    // custom radar unit; empty: -1
    bool (*LeftMouseDown)() = nullptr;                             // shell; empty: False
    int64_t (*NowUnixSeconds)() = nullptr;                         // tests; empty: the UTC clock
    bool (*GPSPosition)(float &lon, float &lat) = nullptr;         // GPS receiver; empty: no position
    // The map fonts the labels are drawn with (font unit; empty or nil: the box font).
    TDirect3DFont *(*CityFont)() = nullptr;
    TDirect3DFont *(*GeneralSmallFont)() = nullptr;
    // Draws the site label sheet: one 32-pixel row per identifier, white text on transparent
    // pixels (RGBA rows of width x 32 x count). Font unit; empty: drawn with Qt's own fonts.
    bool (*DrawSiteLabelSheet)(const std::vector<std::string> &ids, int32_t width,
                               std::vector<uint8_t> &rgba) = nullptr;
};
extern TMapIconHooks MapIconHooks;

constexpr int32_t RadarSiteSpriteCapacity = 206;
constexpr int32_t SiteLabelSheetWidth = 128;
constexpr int32_t SiteLabelRowHeight = 32;

// One frame's site sprites, built from the camera, the settings and the configuration into the
// arrays above. False when the layer draws nothing this frame.
struct TSiteSpriteCounts {
    int32_t points = 0, labels = 0;
};
bool BuildNEXRADSiteSprites(TSiteSpriteCounts &counts);
// The 0..1 fade of the site labels at a zoom (camera ZPos).
float RadarSiteZoomFade(double zPos);
// The default sheet drawer (Qt's fonts) and the font it writes the identifiers in.
QFont SiteLabelSheetFont();
bool DrawSiteLabelSheetWithQt(const std::vector<std::string> &ids, int32_t width, std::vector<uint8_t> &rgba);
// The routines of layer 1 (sites and markers) and the city labels of layer 15.
void InstallMapIconLayers();

} // namespace render
