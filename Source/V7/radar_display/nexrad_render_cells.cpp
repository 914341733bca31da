// Storm cells of the Level III storm tracking table: the cell point, the forecast track as a cone
// opening along the cell's motion, the move to the present on the live timeline, the fades of the
// tracks, and the cell's hover text and arrival time ("Storm ETA") under the cursor.
#include "radar_display/nexrad_render.h"
#include "radar_display/nexrad_render_overlays.h"
#include "radar_display/nexrad_render_overlays_state.h"

#include "core/globals_geo.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "core/shared_value.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::array<TNEXRADLevel3StormTrackObject, NEXRADStormIndexCount> StormTrackObjects;
// Statute miles from the manual track's start to its end (set by the manual track).
std::atomic<float> ManualStormTrackDistance{0};

using namespace radar_display::overlays;
using radar_display::FrameClock;

namespace {

constexpr uint32_t kFadeMs = 200;
constexpr char kDegree = char(127);
constexpr float kNoMotion = 65535;

std::array<core::TLockedValue<TStormTrackSnapshot>, NEXRADStormIndexCount> Snapshots;

bool HasMotion(float speed) {
    return speed > 0 && speed != kNoMotion;
}

TIntPoint Scaled(glm::vec2 p) {
    return TIntPoint(std::llround(double(p.x) * 1e6), std::llround(double(p.y) * 1e6));
}

uint32_t ColourOf(const TRGBTriple &c, uint8_t alpha) {
    return PackColorARGB(alpha, c.Red, c.Green, c.Blue);
}

void Publish(int index, const TNEXRADLevel3StormTrackObject &track) {
    Snapshots[size_t(index)].store(TStormTrackSnapshot{track.pathPoly, track.cPt, track.cLivePt, track.speed});
}

void ComputeStormCellETAText(const TNEXRADLevel3StormTrackObject &track) {
    const TDateTime T = MapTimeOfFrame();
    // Only while the cursor is over the map: its last position stays when it leaves.
    if (render::MapInteractionMode != render::mimInteract || !CursorScreenPos.OnDrawTarget || !(track.speed > 0) ||
        !(T > track.timestamp))
        return;
    const float nm = SphericalDistance(T2DFloatPointSingle{track.cPt.x, track.cPt.y},
                                       T2DFloatPointSingle{CursorLonLat.x, CursorLonLat.y}, 3443.8984f);
    const TDateTime arrival = track.timestamp + nm / track.speed / 24.0;
    if (!(T < arrival))
        return;
    std::string clock;
    if (!Settings.nexradTrackingModeRolloverETAOnly)
        FormatDisplayTimeShort(false, clock, arrival);
    SetFrameStormETAText(radar_display::StormETATextOf(arrival, T, clock));
}

// The interval marks of a tracked cell's cone (the storm-track menu's interval items): lines
// across the cone, and the times the cell reaches them, on stems or on the map. `at` is the time
// (UTC) the cell is at `position`.
void DrawStormTrackIntervals(TNEXRADLevel3StormTrackObject &track, bool tracked, glm::vec2 position, TDateTime at) {
    track.IntervalObj.Free();
    track.timePoints.clear();
    if (!tracked || !HasMotion(track.speed))
        return;
    const int32_t minutes = Settings.nexradTracksExtrapolateMinutes,
                  interval = Settings.nexradTracksExtrapolateInterval;
    if (Settings.nexradTracksShowIntervalLines) {
        const std::vector<glm::vec2> lines = radar_display::StormTrackConeIntervalLines(
            radar_display::StormTrackConeCorners(
                position, radar_display::StormTrackConeLengthKm(float(minutes), track.speed), track.heading),
            minutes, interval);
        if (lines.size() >= 2) {
            track.IntervalObj.CreateVectorObject(lines.data(), int32_t(lines.size()), VectorShapeLines, false, true);
            track.IntervalObj.Line.PCustomStyle = &track.Style;
            if (!Settings.nexradTracksFillOnly)
                track.IntervalObj.Draw(1, 1);
        }
    }
    if (!Settings.nexradTracksShowTimePoints)
        return;
    track.timePoints = radar_display::StormTrackIntervalPoints(position, track.heading, track.speed, minutes, interval,
                                                               at + LocalUTCOffsetHours() / 24.0);
    const bool threeD = Settings.nexradTracksTimePoints3D;
    if (threeD)
        DrawStormTrackPath(&track.stemVB, &track.timePoints, &track.screenPoints, 0,
                           float(Settings.nexradTracksTimePoints3DHeight.load()), 200, false, 1.5f);
    DrawStormTrackTimeLabels(&track.timePoints, &track.screenPoints, threeD, 0);
}

void AddStormCellRolloverText(uint16_t index, const TNEXRADLevel3StormTrackObject &track, glm::vec2 screen) {
    if (!HasMotion(track.speed) || !BeginHoverText(HoverFlags.cell, TFloatRect{0, 0, 29, 29}, screen, false))
        return;
    MarkStormCellHovered(index);
    if (TrackingMode() && Settings.nexradTracksShowCellPtsTrackingMode)
        AddStormCellClickHint(index);
    render::RolloverText += radar_display::StormCellRolloverBlock(track.heading, track.speed, track.maxRef);
}

} // namespace

TStormTrackSnapshot StormTrackSnapshotOf(int index) {
    if (index < 0 || index >= NEXRADStormIndexCount)
        return {};
    return Snapshots[size_t(index)].load();
}

namespace radar_display {

TConeOutline StormTrackConeOutline(float alpha, float maxRef) {
    TConeOutline o;
    o.width = maxRef < 40 ? 2 * alpha : ((maxRef - 40) / 25 + 1.2f) * alpha;
    if (o.width <= 0.75f) {
        o.width += 0.2f;
    } else {
        o.border = true;
        o.borderWidth = o.width + 1.5f;
    }
    return o;
}

float StormTrackConeLengthKm(float minutes, float speedKnots) {
    return minutes / 60.0f * speedKnots * 1.852f;
}

std::array<glm::vec2, 4> StormTrackConeCorners(glm::vec2 start, float lengthKm, float heading) {
    const T2DFloatPointSingle from{start.x, start.y};
    const struct {
        float bearing, distance;
    } corners[4] = {{heading - 90 + 180, lengthKm / 25},
                    {heading - 11 + 180, lengthKm},
                    {heading + 11 + 180, lengthKm},
                    {heading + 90 + 180, lengthKm / 25}};
    std::array<glm::vec2, 4> out;
    for (size_t k = 0; k < 4; ++k) {
        T2DFloatPointSingle p{};
        GreatCircleDestination(from, p, corners[k].distance, corners[k].bearing);
        out[k] = glm::vec2(p.X, p.Y);
    }
    return out;
}

glm::vec2 ExtrapolateStormCell(glm::vec2 position, TDateTime frameTime, TDateTime mapTime, float heading,
                               float speedKnots) {
    const float km = float((mapTime - frameTime) * 24.0) * speedKnots * 1.852f;
    T2DFloatPointSingle p{};
    GreatCircleDestination(T2DFloatPointSingle{position.x, position.y}, p, km, heading + 180);
    return glm::vec2(p.X, p.Y);
}

TNEXRADStormTrackTimePoints StormTrackIntervalPoints(glm::vec2 start, float heading, float speedKnots, int32_t minutes,
                                                     int32_t interval, TDateTime startLocal) {
    TNEXRADStormTrackTimePoints points;
    if (!HasMotion(speedKnots) || minutes <= 0 || interval <= 0)
        return points;
    for (int32_t t = interval; t <= minutes; t += interval) {
        T2DFloatPointSingle p{};
        GreatCircleDestination(T2DFloatPointSingle{start.x, start.y}, p, StormTrackConeLengthKm(float(t), speedKnots),
                               heading + 180);
        points.push_back({p.X, p.Y, startLocal + t / 1440.0});
    }
    return points;
}

std::vector<glm::vec2> StormTrackConeIntervalLines(const std::array<glm::vec2, 4> &corners, int32_t minutes,
                                                   int32_t interval) {
    std::vector<glm::vec2> zigzag;
    if (minutes <= 0 || interval <= 0)
        return zigzag;
    bool fromLeft = true;
    for (int32_t t = interval; t < minutes; t += interval) {
        const float f = float(t) / float(minutes);
        const glm::vec2 left = corners[0] + f * (corners[1] - corners[0]);
        const glm::vec2 right = corners[3] + f * (corners[2] - corners[3]);
        zigzag.push_back(fromLeft ? left : right);
        zigzag.push_back(fromLeft ? right : left);
        fromLeft = !fromLeft;
    }
    return zigzag;
}

std::string StormETATextOf(TDateTime arrival, TDateTime mapTime, const std::string &clock) {
    // Whole milliseconds first, so that a time a hair under a full second is not cut to the one before.
    const long long ms = std::llround((arrival - mapTime) * core::MillisecondsPerDay);
    char left[32];
    std::snprintf(left, sizeof left, "%lld:%02lld", ms / 60000, (ms % 60000) / 1000);
    std::string text = "Storm ETA\r\n";
    if (!clock.empty())
        text += clock + "\r\n";
    return text + left + " until impact";
}

std::string StormCellRolloverBlock(float heading, float speed, float maxRef) {
    const long from = std::lrint(heading + 180);
    return "Storm Direction: " + DirectionToCompassText(int(from), false) + ", " + std::to_string(from % 360) +
           kDegree + "\r\nStorm Speed: " + std::to_string(std::lrint(speed * 1.15078)) +
           " MPH\r\nMax dBz: " + std::to_string(std::lrint(maxRef));
}

} // namespace radar_display

void DrawNEXRADStormCell(uint16_t index, bool fromFrame, glm::vec2 position, TDateTime frameTime, float heading,
                         float speed, float maxRef, bool skipPoint, TDirect3DSprite *batch) {
    if (index >= NEXRADStormIndexCount)
        return;
    TNEXRADLevel3StormTrackObject &s = StormTrackObjects[index];
    s.heading = heading;
    s.speed = speed;
    s.extrapolate = fromFrame;
    s.cPt = position;
    const TDateTime T = MapTimeOfFrame();
    const bool tracking = TrackingMode();
    // The stored time is that of the last drawing with a track, so a cell's first frame stays put.
    if (LiveTimeline() && s.timestamp > 0 && HasMotion(speed) && T > s.timestamp) {
        s.cLivePt = radar_display::ExtrapolateStormCell(position, s.timestamp, T, heading, speed);
        position = s.cLivePt;
    } else {
        s.cLivePt = glm::vec2(0.0f);
    }
    const bool filter = Settings.nexradTracksReflectivityFilterOn;
    const float threshold = Settings.nexradTracksReflectivityFilter;
    const bool withTrack = tracking ? render::StormTrackSelection[index] >= 2 : (!filter || maxRef >= threshold);
    const TMapColorPalette *palette = Call.cellPalette;
    float alpha = 1;
    if (withTrack) {
        s.passed = true;
        s.maxRef = maxRef;
        s.timestamp = frameTime;
        const uint32_t now = FrameClock();
        if (s.freetime != 0) {
            alpha = 1.0f - float(now - s.freetime) / float(kFadeMs);
        } else if (s.time == NEXRADFullyShown) {
            alpha = 1;
        } else {
            if (s.time == 0)
                s.time = std::max<uint32_t>(1, now);
            alpha = float(now - s.time) / float(kFadeMs);
            if (alpha > 1) {
                alpha = 1;
                s.time = NEXRADFullyShown;
            }
        }
        if (alpha > 0 || s.freetime == 0) {
            s.VecObj.Free();
            const uint32_t colour = Settings.nexradTracksColorByReflectivityPalette && palette
                                        ? ColorMappingLookup(palette->colorPalette.colors, true, maxRef)
                                        : ColourOf(Settings.nexradTracksColor,
                                                   uint8_t(std::clamp<long>(std::lrint(alpha * 255.0f), 0, 255)));
            BuildStormTrackCone(false, s, position, true, alpha, colour, maxRef, speed, heading);
            DrawStormTrackIntervals(s, tracking && render::StormTrackSelection[index] >= 2, position,
                                    s.cLivePt.x != 0 ? T : frameTime);
            if (tracking && !s.pathPoly.empty()) {
                const TIntPoint cursor = Scaled(glm::vec2(CursorLonLat.x, CursorLonLat.y));
                if (ClipperLib::PointInPolygon(cursor, s.pathPoly) != 0)
                    ComputeStormCellETAText(s);
            }
        } else {
            s.freetime = 0;
            s.time = 0;
            s.TrackFillVB.Uninitialize();
            s.VecObj.Free();
        }
        Publish(index, s);
    }
    if (skipPoint || (filter && maxRef < threshold))
        return;
    const glm::vec3 p = ScreenPointOf(position);
    if (tracking ? Settings.nexradTracksShowCellPtsTrackingMode : Settings.nexradTracksShowCellPts) {
        const auto pointAlpha = uint8_t(std::clamp<long>(std::lrint(DepthFadeFactor(p.z) * alpha * 255.0f), 0, 255));
        uint32_t colour = 0;
        if (Settings.nexradTracksCellPtColorByReflectivityPalette && palette) {
            colour = ColorMappingLookup(palette->colorPalette.colors, true, maxRef);
        } else {
            const TRGBQuad q = Settings.nexradTracksCellPtColor;
            colour = PackColorARGB(q.Alpha, q.Red, q.Green, q.Blue);
        }
        colour = (colour & 0x00FFFFFFu) | (uint32_t(pointAlpha) << 24);
        if (batch) {
            batch->BatchSprite(&CellPointTexture, nullptr, p.x, p.y, colour, nullptr, 1.0f);
        } else if (CellPointTexture.Ready()) {
            SetupSpriteScreenShader(&CellPointTexture, false, true);
            DrawSingleSprite(&CellPointTexture, nullptr, colour, p.x, p.y, nullptr);
        }
    }
    AddStormCellRolloverText(index, s, glm::vec2(p.x, p.y));
}

void BuildStormTrackCone(bool manual, TNEXRADLevel3StormTrackObject &track, glm::vec2 start, bool rebuild, float alpha,
                         uint32_t colour, float maxRef, float speed, float heading) {
    if (!HasMotion(speed))
        return;
    const float length = manual ? ManualStormTrackDistance.load() * 1.6093f
                                : radar_display::StormTrackConeLengthKm(Settings.nexradTracksExtrapolateMinutes, speed);
    const std::array<glm::vec2, 4> p = radar_display::StormTrackConeCorners(start, length, heading);
    if (rebuild) {
        const radar_display::TConeOutline outline = radar_display::StormTrackConeOutline(alpha, maxRef);
        const D3DXCOLOR c = ARGBToD3DColor(colour);
        track.Style = OutlineStyle("StormTrack", TVector4(c.r, c.g, c.b, c.a), outline.width, TVector4(0, 0, 0, alpha),
                                   outline.border ? outline.borderWidth : 0);
        track.pathPoly = TPath{Scaled(p[0]), Scaled(p[1]), Scaled(p[2]), Scaled(p[3])};
        const std::array<glm::vec2, 5> outlinePoints{p[0], p[1], p[2], p[3], p[0]};
        track.VecObj.Free();
        track.VecObj.CreateVectorObject(outlinePoints.data(), int32_t(outlinePoints.size()), VectorShapeLines, false,
                                        true);
        track.VecObj.Line.PCustomStyle = &track.Style;
    }
    // The fill: full at the cell's end and faint at the far end; its near alpha flashes as a
    // triangle wave between the low and the full fill alpha.
    uint8_t nearAlpha = Settings.nexradTracksFillAlpha;
    const int32_t period = Settings.nexradTracksFillFlashTime;
    if (Settings.nexradTracksFillFlash && period > 0) {
        const uint32_t m = FrameClock() % uint32_t(period);
        const float f = 2 * m <= uint32_t(period) ? 2.0f * m / period : (2.0f * period - 2.0f * m) / period;
        const float low = Settings.nexradTracksFillFlashAlpha, full = Settings.nexradTracksFillAlpha;
        nearAlpha = uint8_t(std::clamp<long>(std::lrint((low + (full - low) * f) * alpha), 0, 255));
    }
    const uint8_t r = uint8_t(colour >> 16), g = uint8_t(colour >> 8), b = uint8_t(colour);
    const uint8_t outerAlpha = Settings.nexradTracksFillAlphaOuter;
    std::array<TCustomVertex, 4> fill;
    const glm::vec2 order[4] = {p[0], p[1], p[3], p[2]};
    const uint8_t alphas[4] = {nearAlpha, outerAlpha, nearAlpha, outerAlpha};
    for (size_t k = 0; k < 4; ++k) {
        glm::vec3 g3;
        LatLonToGlobe(g3, order[k].x, order[k].y);
        fill[k] = TCustomVertex{g3.x, g3.y, g3.z, PackColorARGB(alphas[k], r, g, b)};
    }
    track.TrackFillVB.Uninitialize();
    track.TrackFillVB.Initialize(fill.data(), uint32_t(sizeof fill), sizeof(TCustomVertex), 0, false, false);
    if (track.TrackFillVB.Ready()) {
        ColorAlpha = 1.0f;
        UseColorShaders();
        if (auto ctx = GetDeviceContext())
            ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);
        track.TrackFillVB.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    }
    if (!Settings.nexradTracksFillOnly)
        track.VecObj.Draw(1, 1);
}

void FadeOutNEXRADStormCells() {
    for (int i = 0; i < NEXRADStormIndexCount; ++i) {
        TNEXRADLevel3StormTrackObject &s = StormTrackObjects[size_t(i)];
        if (!s.passed && s.freetime == 0 && s.time == NEXRADFullyShown)
            s.freetime = std::max<uint32_t>(1, FrameClock());
        if (!s.passed && s.time != NEXRADFullyShown)
            s.time = 0;
        if (s.freetime != 0)
            DrawNEXRADStormCell(uint16_t(i), s.extrapolate, s.cPt, s.timestamp, s.heading, s.speed, s.maxRef, true,
                                nullptr);
    }
}
