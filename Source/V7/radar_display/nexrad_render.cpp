/*
 * Builds the geometry and colour tables that radar sweeps are drawn with: polar vertex meshes on
 * the globe, their strip indices, raster patches, and palette texels with value ranges and unit
 * texts. Mesh vertices start as a range fraction and a bearing, pass through the great-circle
 * formula and are then placed on the globe or raised to beam height. The vertex layout, ray x
 * rangeSteps + range index, is shared by the mesh and index builders, so both need the same two
 * counts. Palette rows are computed as plain texel arrays first and uploaded afterwards. The
 * raster patches and the tilt-merge flash mesh are kept in globals.
 */
#include "radar_display/nexrad_render.h"

#include "core/palettes.h"
#include "core/settings.h"
#include "radar/nexrad_common.h"
#include "render/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace {

constexpr double DegToRad = std::numbers::pi / 180.0;

// Weight at range fraction f, linear between neighbouring weights.
float SampleWeight(const std::vector<float> &weights, float f) {
    // An empty vector has to leave here, because size() - 1 below would wrap round to a huge
    // number.
    if (weights.empty())
        return 0.0f;
    // Five weights and f = 0.6 give pos 2.4, so the result is weight 2 plus 0.4 of the step to
    // weight 3.
    const float pos = std::clamp(f, 0.0f, 1.0f) * float(weights.size() - 1);
    const size_t i = std::min(size_t(pos), weights.size() - 1);
    // At f = 1 both indices are the last weight and t is 0, so nothing is read past the end.
    const size_t k = std::min(i + 1, weights.size() - 1);
    const float t = pos - float(i);
    return weights[i] + (weights[k] - weights[i]) * t;
}

// Replaces the alpha byte and keeps the other three. Alpha climbs in a straight line up to weight
// 0.2 and stays at highAlpha above it: weight 0.1 with highAlpha 1 gives 0.5, stored as 128.
// Negative weights come out transparent.
uint32_t WeightedColour(uint32_t colour, float w, float highAlpha) {
    const float alpha = w > 0.2f ? highAlpha : std::max(0.0f, w) / 0.2f * highAlpha;
    const uint32_t a = uint32_t(std::lround(255.0f * std::clamp(alpha, 0.0f, 1.0f)));
    return (colour & 0x00FFFFFFu) | (a << 24);
}

} // namespace

// The logarithm packs the range steps tightly near the site and spreads them outwards. j = 0 gives
// 0, the middle step gives |log10(0.55)|, about 0.26, and the last gives |log10(0.1)| = 1.
float RadialSweepRangeFraction(int j, int n) {
    // One step would make the divisor n - 1 zero.
    if (n < 2)
        return 0.0f;
    return float(std::fabs(std::log10(1.0 - 0.9 * double(j) / double(n - 1))));
}

T2DFloatPointSingle ComputeRadialDestination(float siteLon, float siteLat, float distanceKm, float bearingDeg) {
    // Distance becomes an angle at the earth's centre. The trigonometry runs in double and only
    // the result is narrowed to float.
    const double delta = double(distanceKm) / double(NEXRADEarthRadiusKm);
    const double theta = double(bearingDeg) * DegToRad;
    const double phi1 = double(siteLat) * DegToRad;
    const double lambda1 = double(siteLon) * DegToRad;
    const double phi2 =
        std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
    // Needs phi2 from the step before. The longitude is not wrapped, so it can pass 180 degrees
    // for a site near the date line.
    const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                                std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    T2DFloatPointSingle out;
    out.X = float(lambda2 / DegToRad);
    out.Y = float(phi2 / DegToRad);
    return out;
}

float RadialSweepTiltElevation(bool level2, float level3Elevation, const std::vector<float> &tilts, int tiltIndex) {
    if (!level2)
        return std::max(0.0f, level3Elevation);
    // A negative index, or one past the end of the list, falls through to the default elevation.
    if (tiltIndex >= 0 && size_t(tiltIndex) < tilts.size())
        return tilts[size_t(tiltIndex)];
    return NEXRADDefaultTiltElevation;
}

// Walks ray by ray and, within each ray, outwards by range step. Range fraction 0 lies at
// rangeStartKm and fraction 1 at rangeStartKm + rangeExtentKm, so the start shifts the whole fan
// outwards and does not shorten it.
std::vector<uint8_t> BuildRadialSweepMesh(bool tilted, uint16_t rays, uint16_t rangeSteps,
                                          const std::vector<float> *weights, bool textured, uint32_t &byteSize,
                                          float rangeExtentKm, float rangeStartKm, float azimuthExtent,
                                          float azimuthStart, float siteLon, float siteLat,
                                          const TRadialSweepMeshOptions &options) {
    // Cleared before the early return so that an empty mesh also reports size 0.
    byteSize = 0;
    // Both counts minus one are divisors further on.
    if (rays < 2 || rangeSteps < 2)
        return {};
    const size_t stride = textured ? sizeof(TRadialSweepVertex) : sizeof(TCustomVertex);
    std::vector<uint8_t> out(size_t(rays) * rangeSteps * stride);
    // The exaggeration is a percentage on top of the true height: 50 gives a factor of 1.5.
    const float heightScale = float(100 + options.exaggeration) / 100.0f;
    for (uint16_t i = 0; i < rays; ++i) {
        // Runs from 0 to 1 inclusive. In a full circle the last ray therefore lies on the first
        // one but carries azimuth fraction 1, so the texture does not run backwards across the
        // seam.
        const float a = float(i) / float(rays - 1);
        const float bearing = a * azimuthExtent + azimuthStart;
        for (uint16_t j = 0; j < rangeSteps; ++j) {
            const float f = RadialSweepRangeFraction(j, rangeSteps);
            const float d = f * rangeExtentKm + rangeStartKm;
            const T2DFloatPointSingle p = ComputeRadialDestination(siteLon, siteLat, d, bearing);
            glm::vec3 pos;
            if (tilted) {
                const float h = ComputeBeamHeight(options.elevation, d);
                // Scales kilometres so that the earth's radius becomes 90 units: a height of 10 km
                // ends at about 90.14. Only the height above the surface is exaggerated, never the
                // radius.
                LatLonToSphere(pos, p.X, p.Y, (h * heightScale + NEXRADEarthRadiusKm) * 90.0f / NEXRADEarthRadiusKm);
            } else {
                LatLonToGlobe(pos, p.X, p.Y);
            }
            uint8_t *dst = out.data() + (size_t(i) * rangeSteps + j) * stride;
            if (textured) {
                const TRadialSweepVertex v{pos.x, pos.y, pos.z, f, a};
                std::memcpy(dst, &v, sizeof v);
            } else {
                // The outermost step gets weight 0 whatever the weights say, so the fan fades out
                // at its rim. Without weights every vertex is transparent.
                const float w = (weights && j + 1 < rangeSteps) ? SampleWeight(*weights, f) : 0.0f;
                TCustomVertex v;
                v.x = pos.x;
                v.y = pos.y;
                v.z = pos.z;
                v.color = WeightedColour(options.colour, w, options.highAlpha);
                std::memcpy(dst, &v, sizeof v);
            }
        }
    }
    byteSize = uint32_t(out.size());
    return out;
}

std::vector<uint16_t> RadialSweepIndices(uint16_t rays, uint16_t rangeSteps) {
    std::vector<uint16_t> idx;
    // Indices are 16 bits wide, so vertex numbers must not go above 65535.
    if (rays < 2 || rangeSteps < 1 || size_t(rays) * rangeSteps > 65536)
        return idx;
    idx.reserve((2 * size_t(rangeSteps) + 2) * (rays - 1));
    auto vertex = [rangeSteps](int ray, int k) { return uint16_t(ray * rangeSteps + k); };
    // Each ray pair zigzags outwards between ray i and ray i + 1. For 3 rays and 2 steps the strip
    // is 0 2 1 3 3 2, then 2 4 3 5 5 4.
    for (int i = 0; i + 1 < rays; ++i) {
        for (int k = 0; k < rangeSteps; ++k) {
            idx.push_back(vertex(i, k));
            idx.push_back(vertex(i + 1, k));
        }
        // These two repeats form triangles without area that carry the strip from the rim back to
        // the start of the next ray. They also keep the count per pair even, so every pair has the
        // same winding.
        idx.push_back(vertex(i + 1, rangeSteps - 1));
        idx.push_back(vertex(i + 1, 0));
    }
    return idx;
}

uint32_t BuildRadialSweepIndexBuffer(uint16_t rays, uint16_t rangeSteps, gpu::Ref<gpu::Buffer> &buffer) {
    // The old buffer goes first, so a failure below leaves the reference empty and not holding
    // indices of another mesh size.
    buffer.reset();
    const std::vector<uint16_t> idx = RadialSweepIndices(rays, rangeSteps);
    if (!D3DDevice || idx.empty())
        return 0;
    gpu::BufferDesc d;
    d.ByteWidth = uint32_t(idx.size() * sizeof(uint16_t));
    // An immutable buffer takes its contents at creation, which is why the initial data is passed
    // along.
    d.Usage = gpu::Usage::IMMUTABLE;
    d.BindFlags = gpu::BindFlag::INDEX_BUFFER;
    const gpu::SubresourceData init = MakeSubresourceData(idx.data(), 0);
    D3DDevice->CreateBuffer(&d, &init, &buffer);
    return buffer ? d.ByteWidth : 0;
}

void BuildRadialSweepGeometry(bool withTilt, uint16_t rays, uint16_t rangeSteps, TNEXRADRenderControl &control) {
    // The start range depends on the product level, so the meshes have to be rebuilt when
    // DrawLevel3 changes.
    const float start = !control.DrawLevel3 ? NEXRADSweepMeshStartKmLevel2 : NEXRADSweepMeshStartKmLevel3;
    TRadialSweepMeshOptions options;
    options.elevation = control.tiltElevation;
    options.exaggeration = control.tiltExaggeration;
    // Releases the old buffer before building, so a mesh that comes out empty leaves the buffer
    // uninitialized.
    auto build = [&](bool tilted, TDirect3DManagedVertexBuffer &vb) {
        vb.Uninitialize();
        uint32_t size = 0;
        const std::vector<uint8_t> mesh =
            BuildRadialSweepMesh(tilted, rays, rangeSteps, nullptr, true, size, NEXRADSweepMeshRangeKm, start, 360.0f,
                                 0.0f, control.SiteX, control.SiteY, options);
        if (!mesh.empty())
            vb.Initialize(mesh.data(), size, sizeof(TRadialSweepVertex), 1, false, false);
    };
    build(false, control.RadialSweepVBSurface);
    // Without withTilt an earlier tilted mesh stays as it was.
    if (withTilt)
        build(true, control.RadialSweepVBTilt);
    // One strip serves both meshes because they have the same ray and step counts. If no buffer is
    // created the index count becomes 0.
    const uint32_t bytes = BuildRadialSweepIndexBuffer(rays, rangeSteps, control.RadialSweepIVB);
    control.RadialSweepIndexCount = bytes / sizeof(uint16_t);
    control.RadialSweepRays = rays;
    control.RadialSweepRangeSteps = rangeSteps;
}

std::array<TDirect3DManagedVertexBuffer, 4> RasterQuadrantMeshes;

void BuildRasterQuadrantMeshes(const TRadarRasterGrid &grid) {
    for (TDirect3DManagedVertexBuffer &m : RasterQuadrantMeshes)
        m.Uninitialize();
    // Half the grid's extent in nautical miles, turned into kilometres by 1.852. A square grid of
    // 464 cells of 1 NM reaches 232 NM, about 429.7 km, to each side and about 607.6 km to its
    // corners.
    const double halfW = grid.countEW * double(grid.scaleEW) * grid.cellNM / 2;
    const double halfH = grid.countNS * double(grid.scaleNS) * grid.cellNM / 2;
    const float w = float(halfW * 1.852), h = float(halfH * 1.852);
    const float corner = float(std::sqrt(halfW * halfW + halfH * halfH) * 1.852);
    struct TPoint {
        float lon, lat, u, v;
    };
    // Pairs a position found by bearing and distance with its texture coordinate; u grows
    // eastwards and v southwards. Distance 0 gives the centre itself.
    auto at = [&](float bearing, float km, float u, float v) {
        const T2DFloatPointSingle p = km > 0 ? ComputeRadialDestination(grid.centreLon, grid.centreLat, km, bearing)
                                             : T2DFloatPointSingle{grid.centreLon, grid.centreLat};
        return TPoint{p.X, p.Y, u, v};
    };
    // Nine points make up the four patches. Neighbours share their edge points, including the 0.5
    // texture coordinates, so position and image meet at the seams.
    const TPoint nw = at(-45, corner, 0, 0), n = at(0, h, 0.5f, 0), ne = at(45, corner, 1, 0);
    const TPoint west = at(-90, w, 0, 0.5f), centre = at(0, 0, 0.5f, 0.5f), east = at(90, w, 1, 0.5f);
    const TPoint sw = at(-135, corner, 0, 1), s = at(180, h, 0.5f, 1), se = at(135, corner, 1, 1);
    // corners in the order north-west, north-east, south-west, south-east of each patch
    const std::array<std::array<TPoint, 4>, 4> quadrants = {
        {{nw, n, west, centre}, {n, ne, centre, east}, {west, centre, sw, s}, {centre, east, s, se}}};
    for (size_t q = 0; q < 4; ++q) {
        TGlobePatchCorners corners;
        for (size_t k = 0; k < 4; ++k)
            corners.c[k] = {quadrants[q][k].lon, quadrants[q][k].lat, 0, quadrants[q][k].u, quadrants[q][k].v};
        uint32_t size = 0;
        const std::vector<TBackgroundVertex> v = BuildGlobePatchVertices(size, corners, 6, 0, 1, GlobeRadius);
        RasterQuadrantMeshes[q].Initialize(v.data(), size, sizeof(TBackgroundVertex), 1, true, false);
    }
}

TDirect3DManagedVertexBuffer TiltmergeUpdateMesh;
gpu::Ref<gpu::Buffer> TiltmergeUpdateIVB;
uint16_t TiltmergeUpdateRays = 0;
// Raised while the mesh and its index buffer are being replaced. A second build waits for it to
// drop.
std::atomic<bool> TiltmergeUpdateBuilding{false};
std::atomic<uint32_t> TiltmergeUpdateStartTime{0};

void BuildTiltmergeUpdateMesh(const std::vector<float> &weights, float azimuth1, float azimuth2, float elevation,
                              float siteLon, float siteLat) {
    // Equal azimuths mean the whole circle; as plain numbers they would give a span of 0.
    if (azimuth1 == azimuth2) {
        azimuth1 = 360;
        azimuth2 = 0;
    }
    // Waits at most 40 x 10 ms for a running build. If that is still busy afterwards, this update
    // is dropped.
    for (int i = 0; i < 40 && TiltmergeUpdateBuilding; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The span runs clockwise from azimuth2 to azimuth1, also across north: 20 and 300 give -280,
    // corrected to 80 degrees.
    float span = azimuth1 - azimuth2;
    if (span < 0)
        span += 360;
    if (TiltmergeUpdateBuilding || span <= 50)
        return;
    TiltmergeUpdateBuilding = true;
    // The destructor lowers the flag on every way out, an exception included.
    struct TDone {
        ~TDone() { TiltmergeUpdateBuilding = false; }
    } done;
    TiltmergeUpdateMesh.Uninitialize();
    TiltmergeUpdateIVB.reset();
    // A full circle gets 80 rays. Spans here exceed 50 degrees, so there are at least 11 and the
    // mesh builder's minimum of 2 is met.
    TiltmergeUpdateRays = uint16_t(std::lround(span / 360.0f * 80.0f));
    // the mesh reaches the last gate still merged (weight 0.01 or more)
    size_t gates = weights.size();
    // The first gate below the threshold is still counted, so the weights run down close to 0
    // inside the mesh. Weights 1, 0.5, 0.005 give 3 gates and a reach of 0.75 km.
    for (size_t i = 0; i < weights.size(); ++i)
        if (weights[i] < 0.01f) {
            gates = i + 1;
            break;
        }
    const std::vector<float> used(weights.begin(), weights.begin() + std::ptrdiff_t(gates));
    TRadialSweepMeshOptions options;
    options.elevation = elevation;
    options.exaggeration = Settings.nexrad3DTiltExaggeration;
    options.highAlpha = Settings.nexradLevel2TiltmergeUpdateEffectHighAlpha;
    uint32_t size = 0;
    const std::vector<uint8_t> mesh =
        BuildRadialSweepMesh(true, TiltmergeUpdateRays, TiltmergeUpdateRangeSteps, &used, false, size,
                             float(gates) * 0.25f, 0.0f, span, azimuth2, siteLon, siteLat, options);
    if (!mesh.empty()) {
        TiltmergeUpdateMesh.Initialize(mesh.data(), size, sizeof(TCustomVertex), 1, false, false);
        // Indices are made only for a vertex buffer that exists.
        if (TiltmergeUpdateMesh.Ready())
            BuildRadialSweepIndexBuffer(TiltmergeUpdateRays, TiltmergeUpdateRangeSteps, TiltmergeUpdateIVB);
    }
    // Set after both buffers have been handled, so the effect's clock does not include the build
    // time.
    TiltmergeUpdateStartTime = radar_display::FrameClock();
}

// Without reserve the 1024 texels spread evenly over low..high. With it, texel 0 is clear, the
// next few are for range folding and the data begins where code 2 of the levels falls.
void BuildPaletteRow(uint32_t *row, const std::vector<TColorMapping> &steps, bool rangeFolded, bool reserve,
                     uint16_t levels, float high, float low) {
    const auto value = [&](double t) { return float(double(low) + double(high - low) * t); };
    const int last = NEXRADPaletteWidth - 1;
    // Data starts at code 2, so fewer than 3 levels leave no room for reserved codes and get the
    // plain spread.
    if (!reserve || levels < 3) {
        for (int i = 0; i <= last; ++i)
            row[i] = ColorMappingLookupBGR(steps, true, value(double(i) / last));
        return;
    }
    const double n = levels;
    const auto texelOf = [&](int i) {
        // default rounding mode: half to even
        const double t = std::nearbyint((double(i) / last * (n - 2.0) / n + 2.0 / n) * last);
        return std::clamp(int(t), 0, last);
    };
    const int firstData = texelOf(2);
    row[0] = 0;
    for (int i = 1; i < firstData; ++i)
        row[i] = rangeFolded ? NEXRADRangeFoldedTexel : 0u;
    for (int i = firstData; i <= last; ++i)
        row[i] = 0;
    // i = 2 takes low and the last i takes high. Neighbouring i lie less than one texel apart, so
    // no texel is skipped; where two share a texel the later one stays.
    for (int i = 2; i <= last; ++i)
        row[texelOf(i)] = ColorMappingLookupBGR(steps, true, value(double(i - 2) / (last - 2)));
}

std::vector<uint32_t> BuildRadarPaletteTexels(const TMapColorPalette &palette, bool rangeFolded, bool reserve,
                                              uint16_t levels, float high, float low, bool noDataCode) {
    // The second row exists only for a palette that flashes.
    const int rows = palette.animateTime > 0 ? 2 : 1;
    std::vector<uint32_t> texels(size_t(rows) * NEXRADPaletteWidth, 0u);
    BuildPaletteRow(texels.data(), palette.colorPalette.colors, rangeFolded, reserve, levels, high, low);
    if (rows == 2)
        BuildPaletteRow(texels.data() + NEXRADPaletteWidth, palette.flashPalette.colors, rangeFolded, reserve, levels,
                        high, low);
    // A reserved row already has its clear texel, so only the plain spread needs this.
    if (noDataCode && !reserve) {
        // Code 0 reads texel 0; code 1 lies four texels on: the texels nearer code 0 stay clear.
        const int clear = NEXRADPaletteWidth / 255 / 2;
        for (int r = 0; r < rows; ++r)
            std::fill_n(texels.begin() + r * NEXRADPaletteWidth, clear, 0u);
    }
    return texels;
}

std::vector<uint32_t> ShadowPaletteRow(const uint32_t *row) {
    std::vector<uint32_t> out(NEXRADPaletteWidth);
    for (int i = 0; i < NEXRADPaletteWidth; ++i) {
        // Only the alpha survives: 200 becomes 140, with the colour bytes left at 0.
        const uint32_t a = uint32_t(std::lround(double(row[i] >> 24) * 0.7));
        out[size_t(i)] = a << 24;
    }
    return out;
}

bool CreateRadarPaletteTexture(bool rangeFolded, bool reserve, uint16_t levels, bool withShadow,
                               TDirect3DManagedTexture &target, TDirect3DManagedTexture *shadow,
                               const std::string &paletteName, float high, float low,
                               std::shared_ptr<const TRadarPaletteCoverage> *coverage,
                               std::shared_ptr<const TRadarPaletteCoverage> *shadowCoverage, bool noDataCode) {
    // palettes are reloaded only on the rendering thread, between frames
    const TMapColorPalette *palette = FindColorPalette(paletteName);
    // Returns before any texture or coverage is touched.
    if (!palette)
        return false;
    const std::vector<uint32_t> texels =
        BuildRadarPaletteTexels(*palette, rangeFolded, reserve, levels, high, low, noDataCode);
    const int rows = int(texels.size() / NEXRADPaletteWidth);
    CreateTextureFromPixels(&target, texels.data(), NEXRADPaletteWidth, rows, 4);
    // Comes after the texture is created, because the coverage keeps a reference to the texture it
    // describes.
    if (coverage)
        *coverage = BuildRadarPaletteCoverage(texels, target.Texture);
    if (withShadow && shadow) {
        // Reads just the first row, so the shadow does not flash even if the palette does.
        const std::vector<uint32_t> s = ShadowPaletteRow(texels.data());
        CreateTextureFromPixels(shadow, s.data(), NEXRADPaletteWidth, 1, 4);
        if (shadowCoverage)
            *shadowCoverage = BuildRadarPaletteCoverage(s, shadow->Texture);
    }
    return true;
}

std::wstring NEXRADLevel2DataUnits(int product) {
    switch (product) {
    case 1:
    case 2:
    case 6:
    case 7:
    case 9:
        return L"kts";
    case 3:
        return L"dB";
    case 4:
        return L"\x7F";
    case 5:
    case 12:
        return L"%";
    case 8:
        return L"-";
    case 10:
        return L"\x7F/km";
    case 11:
        return L"in";
    case 13:
        return L"kg/m^2";
    case 14:
        return L"g/m^3";
    case 15:
        return L"kft";
    case 16:
        return L"mph";
    // Takes product 0 as well as any number not listed.
    default:
        return L"dBz";
    }
}

// The tests run from special cases to ranges and their order matters: each range relies on the
// exceptions before it having returned.
std::wstring NEXRADLevel3DataUnits(int product) {
    if (product < 0 || (product >= 33 && product <= 39) || product > 57)
        return L"";
    // Has to precede the test for 9 and below, which would otherwise claim product 2.
    if (product == 2 || product == 10)
        return L"kft";
    if (product <= 9)
        return L"dBz";
    if (product >= 40 && product <= 45) // differential reflectivity
        return L"dB";
    if (product <= 16)
        return L"m/s";
    if (product <= 21)
        return L"kts";
    // Taken out before the range up to 32, which leaves 22 to 24 and 27 to 32 in inches.
    if (product == 25 || product == 26)
        return L"kg/m^2";
    if (product <= 32)
        return L"in";
    // Only 46 to 51 get this far, since 33 to 39 and 40 to 45 have returned already.
    if (product <= 51)
        return L"%";
    // The slash ends the hex escape; a hex digit directly after 7F would be read as part of the
    // character code.
    return L"\x7F/km";
}

bool NEXRADLevel2PaletteSpread(int product, bool customRadar, TRadarPaletteSpread &out) {
    // Velocity and spectrum width codes step 0.5 m/s about code 129 (code 2 is -63.5 m/s): their
    // palettes, legends and probe run in knots.
    constexpr float kt = 0.5f * 1.943844f;
    // Indexed by product number, so the row order must agree with the cases of
    // NEXRADLevel2DataUnits. The velocity rows run from -127 half-metre steps, -63.5 m/s or about
    // -123.4 kt, to +126 steps.
    static const TRadarPaletteSpread table[17] = {
        {-31, 224, 255, false},           // reflectivity: dBZ + 31 in 1-dB codes, 0..255
        {-127 * kt, 126 * kt, 255, true}, // velocity
        {-127 * kt, 126 * kt, 255, true}, // spectrum width
        {-7.875f, 7.9375f, 1023, true},   // ZDR
        {0, 360, 1023, true},             // PHI
        {20.83f, 105.16f, 255, true},     // CC
        {-127 * kt, 126 * kt, 255, true}, // dealiased velocity
        {-127 * kt, 126 * kt, 255, true}, // storm-relative velocity
        {-40, 40, 255, false},            // wind shear
        {-127, 128, 255, false},          // gate-to-gate shear
        {-2, 9, 255, false, true},        // KDP: code 0 no data (no echo)
        {0, 7, 255, false},               // MEHS
        {0, 100, 255, false},             // POSH
        {0, 80, 255, false},              // VIL
        {0, 7, 255, false},               // VIL density
        {0, 68.8976f, 255, false},        // echo tops
        {0, 100, 255, false},             // gust potential
    };
    // out keeps its old contents when the product has no row.
    if (product < 0 || product > 16)
        return false;
    out = table[product];
    // Custom radar uses 255 levels here in place of 1023; range and reserved codes stay the same.
    // The change is made on the caller's copy, not in the shared table.
    if (product == 3 && customRadar)
        out.levels = 255;
    return true;
}
