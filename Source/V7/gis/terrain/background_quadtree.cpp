/*
 * Draws the map background as a quadtree of globe tiles, choosing tiles by their projected size on
 * screen. Each frame RenderQuadTrees works out the view box and then runs the tree's Render, which
 * walks from the root, lists the tiles in view, starts file loads for them, draws the ready ones
 * and later drops those unused. Worker tasks do the slow work (building meshes, reading files),
 * while the GPU buffers and textures are made on the rendering side once a task has finished.
 * Tiles own their mesh and children; textures live in separate resource records matched to tiles
 * by equal rectangles. The code shares QuadTreeView, MapCamera and FrameTick, so the view must be
 * computed before Render.
 */
#include "gis/terrain/background_quadtree.h"

#include "core/globals_files.h"
#include "gis/terrain/terrain_sources.h"
#include "platform/os/thread_pool.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// While this is empty, resource loads read no files and finish without textures.
std::string QuadTreeImageFolder;
TQuadTreeView QuadTreeView;
std::unique_ptr<TZRK4QuadTree> ZRK4QuadTree;

namespace {

constexpr float kPixelFactor = 0.09375f;
constexpr uint32_t kCacheMs = 50;
// A projected point with z at or above this counts as not visible, both when measuring sizes and
// when testing for on-screen points.
constexpr float kDepthLimit = 0.8f;
const float kSqrt2 = std::sqrt(2.0f);

// Arguments go longitude first, then latitude.
glm::vec3 Globe(float lon, float lat) {
    glm::vec3 p;
    LatLonToGlobe(p, lon, lat);
    return p;
}

glm::vec3 Project(const glm::vec3 &p) {
    glm::vec3 s;
    ProjectToScreen(MapCamera, s, p);
    return s;
}

std::string Fixed3(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(v));
    return text;
}

// Rounds halves to even.
long Round(double v) {
    return static_cast<long>(std::nearbyint(v));
}

// Touching edges count as overlap. The first rectangle may have Top and Bottom in either order,
// but box must have Top as its north side.
bool Overlaps(const TFloatRect &a, const TFloatRect &box) {
    const float south = std::min(a.Top, a.Bottom), north = std::max(a.Top, a.Bottom);
    return a.Right >= box.Left && a.Left <= box.Right && north >= box.Bottom && south <= box.Top;
}

// The screen distance between a point and its inward-moved twin, when both lie in front.
float PixelDistance(const glm::vec3 &a, const glm::vec3 &b) {
    // The -1 lies below any threshold, so callers go on to measure other points, and std::max
    // drops it as soon as one pair is measurable.
    if (a.z >= kDepthLimit || b.z >= kDepthLimit)
        return -1;
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// File names

std::string QuadTileWidthText(float W) {
    if (W >= 1)
        return std::to_string(Round(W));
    // Widths below one degree become hundredths with a leading zero: 0.5 gives "050" and 0.25
    // gives "025".
    char text[16];
    std::snprintf(text, sizeof text, "0%02ld", Round(W * 100.0));
    return text;
}

// The whole rectangle must lie within the limits; one that merely crosses them is outside. These
// limits also fix the origin (-132, 58) of the fine file grid.
bool QuadRectInCONUS(const TFloatRect &r) {
    const float south = std::min(r.Top, r.Bottom), north = std::max(r.Top, r.Bottom);
    return r.Left >= -132 && r.Right <= -52 && south >= 10 && north <= 58;
}

TQuadTileFiles QuadTileFileNames(const std::string &Folder, const TFloatRect &Rect, float W, bool InCONUS) {
    TQuadTileFiles out;
    const std::string base = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
    const std::string w = QuadTileWidthText(W);
    long col, row;
    // Columns and rows count from 1, eastwards and southwards. Tiles up to 2 degrees wide in CONUS
    // count from (-132, 58), others from (-180, 90). With Left -100 and Top 50, width 2 gives
    // column 32 / 2 + 1 = 17 and row 8 / 2 + 1 = 5, so "LSC_2/LSC_5_17.dxt1"; width 4 gives column
    // 21 and row 11.
    if (InCONUS && W <= 2) {
        col = Round((Rect.Left + 132) / W + 1);
        row = Round((58 - Rect.Top) / W + 1);
    } else {
        col = Round((Rect.Left + 180) / W + 1);
        row = Round((90 - Rect.Top) / W + 1);
    }
    const std::string rc = std::to_string(row) + "_" + std::to_string(col);
    out.Imagery = base + "LSC_" + w + "/LSC_" + rc + ".dxt1";
    const float south = std::min(Rect.Top, Rect.Bottom), north = std::max(Rect.Top, Rect.Bottom);
    if (std::fabs(W - 0.25f) < 1e-4f) {
        // Quarter-degree elevation has a grid of its own starting at (-125, 50): Left -100 and Top
        // 40 give "E_025/E_41_101.raw". A quarter-degree tile outside this box keeps an empty
        // elevation name, which Load skips.
        if (Rect.Left >= -125 && Rect.Right <= -66 && south >= 24 && north <= 50) {
            const long ec = Round((Rect.Left + 125) / 0.25f + 1), er = Round((50 - Rect.Top) / 0.25f + 1);
            out.Elevation = base + "E_025/E_" + std::to_string(er) + "_" + std::to_string(ec) + ".raw";
        }
    } else if (W >= 0.5f) {
        out.Elevation = base + "E_" + w + "/E_" + rc + ".raw";
    }
    if (W >= 4)
        out.Coarse = base + "C_" + std::to_string(Round(W)) + "/C_" + rc + ".raw";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tiles

TZRK4QuadTile::TZRK4QuadTile(float X, float Y, float W, float MaxWidthVisible, float MinCreateWidth,
                             float MinDynamicWidth, int32_t YDir, int32_t TexCount, float PixelRes)
    : X_(X), Y_(Y), TexCount_(TexCount) {
    Width = W;
    HalfW = W / 2;
    MaxWVisible = MaxWidthVisible;
    MinCreateW = MinCreateWidth;
    MinDynamicW = MinDynamicWidth;
    PixelResolution = PixelRes;
    YM = YDir;
    TexC = TexCount;
    const float yd = static_cast<float>(YDir);
    // Bottom is Y + W * YDir, so with YDir -1 Top is the north edge; a large tile's rectangle can
    // run past 180 degrees or past the pole.
    Rect = {X, Y, X + W, Y + W * yd};
    InCONUS = QuadRectInCONUS(Rect);
    HashStr = Fixed3(X) + "_" + Fixed3(Y) + "_" + Fixed3(W);
    Rect3D = {Globe(X, Y), Globe(X + W, Y), Globe(X + W, Y + yd * W), Globe(X, Y + yd * W)};
    WorldCenter = Globe(X + W / 2, Y + yd * W / 2);
    // Each measuring point gets a twin a fixed fraction of W away, and the pixel distance between
    // the two tells how large the tile appears. The centre's twin moves W/8 in both directions.
    WorldCenterOff = Globe(X + W / 2 + W / 8, Y + yd * (W / 2 + W / 8));
    // A step of d on both axes is W/8 long on the diagonal, since d * sqrt(2) = W/8. The corner
    // twins therefore measure the same length as the edge twins.
    const float d = W / (8 * kSqrt2);
    const std::array<std::array<float, 2>, 4> corners = {
        {{X, Y}, {X + W, Y}, {X + W, Y + yd * W}, {X, Y + yd * W}}};
    const std::array<std::array<float, 2>, 4> inward = {{{d, yd * d}, {-d, yd * d}, {-d, -yd * d}, {d, -yd * d}}};
    for (size_t i = 0; i < 4; ++i) {
        WorldCorners[i] = Globe(corners[i][0], corners[i][1]);
        WorldCornersOff[i] = Globe(corners[i][0] + inward[i][0], corners[i][1] + inward[i][1]);
    }
    // Edge midpoints: north, south, west, east; their twins lie W/8 further along the edge.
    const float along = W / 2 + W / 8;
    WorldEdgeMidpoints = {Globe(X + W / 2, Y), Globe(X + W / 2, Y + yd * W), Globe(X, Y + yd * W / 2),
                          Globe(X + W, Y + yd * W / 2)};
    WorldEdgeMidpointsOff = {Globe(X + along, Y), Globe(X + along, Y + yd * W), Globe(X, Y + yd * along),
                             Globe(X + W, Y + yd * along)};
    // Gives the time stamps, load state and sizes their starting values; no mesh task exists yet.
    Unload();
    // When the far edge lies beyond the pole, as for a 128-wide tile from 38 south whose bottom is
    // -166, the points there are no real places. Only the two corners and the one edge midpoint on
    // the Y side are then used.
    const bool pastPole = (YDir < 0 && Rect.Bottom < -90) || (YDir > 0 && Rect.Bottom > 90);
    MaxCornerIdx = pastPole ? 1 : 3;
    MaxEdgeMidpointIdx = pastPole ? 0 : 3;
    if (W >= MinCreateWidth)
        CreateChildren();
}

TZRK4QuadTile::~TZRK4QuadTile() {
    // The mesh task writes into this object through its captured pointer, so it must end before
    // any member goes away.
    if (meshTask_)
        meshTask_->Wait();
    FreeChildren();
    VB.Uninitialize();
}

// Splits the tile into quarters and overwrites T without freeing, so it must be called only when
// there are no children. The constructor recurses: children still at least MinCreateW wide split
// in turn, so the root builds every level down to 32 degrees at once.
void TZRK4QuadTile::CreateChildren() {
    const float h = HalfW, yd = static_cast<float>(YM);
    auto make = [&](float x, float y) {
        return new TZRK4QuadTile(x, y, h, MaxWVisible, MinCreateW, MinDynamicW, YM, TexCount_, PixelResolution);
    };
    T[0] = make(X_, Y_);
    T[1] = make(X_ + h, Y_);
    // The second pair is left out when it would start beyond a pole. For the root, 90 - 256 =
    // -166, so it has two children; its 256-wide children reach -38 and get all four.
    const float mid = Y_ + yd * h;
    if (mid >= -90 && mid <= 90) {
        T[2] = make(X_ + h, mid);
        T[3] = make(X_, mid);
    }
    HasChildQuads = true;
}

void TZRK4QuadTile::FreeChildren() {
    for (TZRK4QuadTile *&child : T) {
        delete child;
        child = nullptr;
    }
    HasChildQuads = false;
}

// Returns the tile to the not-loaded state without touching its children. The wait must come
// before the vertex bytes are cleared because the task may still be writing them. With LoadStatus
// 0 the next InView that gets that far builds the mesh again.
void TZRK4QuadTile::Unload() {
    LastInViewComp = LastWorldCornerProj = LastEdgeMidpointProj = LastQuadVisible = 0;
    LastInView = false;
    LastPxDiff = 0;
    TextureLoadTime = 0;
    if (meshTask_) {
        meshTask_->Wait();
        meshTask_.reset();
    }
    meshVertices_.clear();
    LoadStatus = 0;
    VB.Uninitialize();
}

void TZRK4QuadTile::StartMesh() {
    // LoadStatus runs 0 (nothing), 1 (task under way), 2 (mesh taken). Setting 1 before the task
    // starts keeps InView from starting a second one.
    LoadStatus = 1;
    meshTask_ = platform::os::TTask::Create([this] {
        try {
            TFloatRect r = Rect;
            float u = 1, v = 1;
            // The patch is cut at 180 degrees and its texture extent shortened to match. A
            // 128-wide tile from 76 ends at 204, so u = 1 - 24 / 128 = 0.8125 and the image keeps
            // its scale.
            if (r.Right >= 180) {
                u = 1 - (r.Right - 180) / Width;
                r.Right = 180;
            }
            // The same cut at the south pole: a 128-wide tile ending at -166 gets v = 1 - 76 / 128
            // = 0.40625.
            if (YM < 0 && r.Bottom <= -90) {
                v = 1 - (-r.Bottom - 90) / Width;
                r.Bottom = -90;
            }
            TGlobePatchCorners corners;
            SetGlobePatchCorners(corners, r.Left, r.Top, r.Right, r.Bottom, 0, 0, u, v);
            uint32_t size = 0;
            const std::vector<TBackgroundVertex> vertices = BuildGlobePatchVertices(size, corners, 0, 1.0f, 1, 90.0f);
            if (!vertices.empty()) {
                // The box and sphere are taken from the built vertices, for the frustum tests in
                // InView. They are read there only after TakeMesh has set LoadStatus to 2, so the
                // worker is done with them.
                glm::vec3 lo(vertices[0].X, vertices[0].Y, vertices[0].Z), hi = lo;
                for (const TBackgroundVertex &p : vertices) {
                    lo = glm::min(lo, glm::vec3(p.X, p.Y, p.Z));
                    hi = glm::max(hi, glm::vec3(p.X, p.Y, p.Z));
                }
                BoxMin = lo;
                BoxMax = hi;
                SphereCenter = (lo + hi) * 0.5f;
                float radius = 0;
                for (const TBackgroundVertex &p : vertices)
                    radius = std::max(radius, glm::distance(SphereCenter, glm::vec3(p.X, p.Y, p.Z)));
                SphereRadius = radius;
                meshVertices_.resize(vertices.size() * sizeof(TBackgroundVertex));
                std::memcpy(meshVertices_.data(), vertices.data(), meshVertices_.size());
            }
        } catch (...) {
            // A failed build leaves no vertices; TakeMesh still moves the tile to status 2, so the
            // build is not repeated until the tile has been unloaded.
            meshVertices_.clear();
        }
    });
    meshTask_->Start();
}

// Does nothing until the task has finished, so it never blocks. The vertex buffer is made here
// rather than in the task, and the byte copy is released afterwards.
void TZRK4QuadTile::TakeMesh() {
    if (LoadStatus.load() != 1 || !meshTask_ || !meshTask_->Finished())
        return;
    meshTask_.reset();
    if (!meshVertices_.empty()) {
        VBDataSize = static_cast<int32_t>(meshVertices_.size());
        VB.Initialize(meshVertices_.data(), static_cast<uint32_t>(meshVertices_.size()), sizeof(TBackgroundVertex), 1,
                      true, false);
        meshVertices_.clear();
        meshVertices_.shrink_to_fit();
    }
    LoadStatus = 2;
}

namespace {
// Projects the first count points and their twins, at most every 50 ms (stamp: the last time).
void ProjectPairs(uint32_t &stamp, size_t count, const std::array<glm::vec3, 4> &world,
                  const std::array<glm::vec3, 4> &worldOff, std::array<glm::vec3, 4> &proj,
                  std::array<glm::vec3, 4> &projOff) {
    // A zero stamp means never projected. InView and KeepVisible share the stamps, so whichever
    // comes second within 50 ms reuses the first one's points. Unsigned subtraction keeps the age
    // right when the tick wraps.
    const uint32_t now = FrameTick.load();
    if (stamp != 0 && now - stamp < kCacheMs)
        return;
    stamp = now;
    for (size_t i = 0; i < count; ++i) {
        proj[i] = Project(world[i]);
        projOff[i] = Project(worldOff[i]);
    }
}
} // namespace

void TZRK4QuadTile::ProjectCorners() {
    ProjectPairs(LastWorldCornerProj, MaxCornerIdx + 1u, WorldCorners, WorldCornersOff, ProjWorldCorners,
                 ProjWorldCornersOff);
}

void TZRK4QuadTile::ProjectEdgeMidpoints() {
    ProjectPairs(LastEdgeMidpointProj, MaxEdgeMidpointIdx + 1u, WorldEdgeMidpoints, WorldEdgeMidpointsOff,
                 ProjWorldEdgeMidpoints, ProjWorldEdgeMidpointsOff);
}

// Answers from the last result for 50 ms. Otherwise it runs the tests from cheap to costly, with
// LastInView set false first so that each early return leaves the right cached answer. It also
// drives mesh loading: a tile asked for the first time starts its task and is reported out of view
// until the mesh is taken.
bool TZRK4QuadTile::InView() {
    const uint32_t now = FrameTick.load();
    if (LastInViewComp != 0 && now - LastInViewComp < kCacheMs)
        return LastInView;
    LastInViewComp = now;
    LastInView = false;
    TakeMesh();
    if (LoadStatus.load() == 0)
        StartMesh();
    if (LoadStatus.load() != 2)
        return false;
    if (QuadTreeView.Valid) {
        bool any = false;
        // The view box may reach west of -180 and tiles may reach east of 180, so the tile is also
        // tried a full turn either way. A tile from 160 to 176 meets a box from -190 to -170 only
        // after the -360 shift.
        for (float shift : {0.0f, -360.0f, 360.0f}) {
            TFloatRect r = Rect;
            r.Left += shift;
            r.Right += shift;
            any = any || Overlaps(r, QuadTreeView.Box);
        }
        if (!any)
            return false;
    }
    if (!SphereInFrustum(MapCamera, SphereCenter, SphereRadius) || !BoxInFrustum(MapCamera, BoxMin, BoxMax))
        return false;
    // Horizon test. The square root is the tangent length from the tile's centre to a ball of
    // radius r about the origin, and adding the eye's horizon distance gives the reach beyond
    // which the tile is hidden. The max with 0 covers a centre inside that ball.
    if (Width <= 128) {
        const glm::vec3 c = glm::vec3(MapCamera.world * glm::vec4(SphereCenter, 1.0f));
        const float rho = SphereRadius, r = 90 - rho, H = MapCamera.horizonDistance;
        const glm::vec3 d = MapCamera.eye - c;
        const float reach = std::sqrt(std::max(0.0f, glm::dot(c, c) - r * r)) + H;
        if (glm::dot(d, d) > reach * reach + rho)
            return false;
    }
    // A tile wider than any shown only carries the walk down to its children.
    if (MaxWVisible <= Width) {
        // Tiles exactly MaxWVisible wide also end here. They are not measured, Alpha returns 1 for
        // them, and the zero keeps ComputeVisibility from splitting them by size.
        LastPxDiff = 0;
        LastInView = true;
        return true;
    }
    // The projected size: the centre first, then the corners, then the edge midpoints.
    const float t = kPixelFactor * PixelResolution;
    // Measuring stops at the first group that exceeds t, so LastPxDiff is not the largest over all
    // points. Corners and edges matter when the centre is behind the globe or strongly
    // foreshortened.
    float dist = PixelDistance(Project(WorldCenter), Project(WorldCenterOff));
    if (dist <= t) {
        ProjectCorners();
        for (size_t i = 0; i <= MaxCornerIdx; ++i)
            dist = std::max(dist, PixelDistance(ProjWorldCorners[i], ProjWorldCornersOff[i]));
    }
    if (dist <= t) {
        ProjectEdgeMidpoints();
        for (size_t i = 0; i <= MaxEdgeMidpointIdx; ++i)
            dist = std::max(dist, PixelDistance(ProjWorldEdgeMidpoints[i], ProjWorldEdgeMidpointsOff[i]));
    }
    LastPxDiff = std::max(dist, 0.0f);
    // With t = 107.8 pixels for an eighth of the width, a tile seen flat has to span roughly 860
    // pixels to count as in view.
    LastInView = dist > t;
    return LastInView;
}

// Adds this tile, then its subtree, to the list. A tile is reached only through a listed parent,
// so an unlisted tile has no listed descendants; FreeOld depends on that when it deletes children.
void TZRK4QuadTile::ComputeVisibility(std::vector<TZRK4QuadTile *> &VisList) {
    if (MinDynamicW > Width || !InView())
        return;
    VisList.push_back(this);
    LastQuadVisible = FrameTick.load();
    // Children halve the measured length, so splitting above 2t (215.6 pixels) means they should
    // pass t themselves. Outside CONUS splitting ends with 4-degree tiles; a tile wholly inside
    // goes on until its children are MinDynamicW wide. New children are visited in this same walk,
    // which starts their meshes.
    const bool noChildren = std::all_of(T.begin(), T.end(), [](TZRK4QuadTile *c) { return c == nullptr; });
    if (noChildren && LastPxDiff > 2 * kPixelFactor * PixelResolution &&
        (Width > 4 || (Width > MinDynamicW && InCONUS)))
        CreateChildren();
    for (TZRK4QuadTile *child : T)
        if (child)
            child->ComputeVisibility(VisList);
}

// Fades a tile in as its measured size grows from t to 1.25t: at 1.125t the result is 0.5. Tiles
// of MaxWVisible or wider are opaque whatever their size.
float TZRK4QuadTile::Alpha() const {
    if (MaxWVisible <= Width)
        return 1;
    const float t = kPixelFactor * PixelResolution;
    if (LastPxDiff > 1.25f * t)
        return 1;
    if (LastPxDiff < t)
        return 0;
    return std::min(1.0f, (LastPxDiff - t) / (0.25f * t));
}

// Unloads a tile that was visible once, has not been for longer than the threshold and is not in
// the list. The result tells whether this tile itself was unloaded, not its descendants.
bool TZRK4QuadTile::FreeOld(const std::vector<TZRK4QuadTile *> &VisList, uint32_t rThresholdMs) {
    const uint32_t now = FrameTick.load();
    const bool listed = std::find(VisList.begin(), VisList.end(), this) != VisList.end();
    bool unloaded = false;
    if (LastQuadVisible != 0 && now - LastQuadVisible > rThresholdMs && !listed) {
        Unload();
        unloaded = true;
    }
    // Tiles of at least MinCreateW keep their children, because the constructor built those levels
    // and they are not split on demand at those sizes; the search just goes on below them.
    if (unloaded && Width < MinCreateW) {
        FreeChildren();
    } else {
        for (TZRK4QuadTile *child : T)
            if (child)
                child->FreeOld(VisList, rThresholdMs);
    }
    HasChildQuads = std::any_of(T.begin(), T.end(), [](TZRK4QuadTile *c) { return c != nullptr; });
    return unloaded;
}

// True for wide tiles, without a list, when an opaque child is listed, or when one of the tile's
// usable corners or edge midpoints falls on the draw target.
bool TZRK4QuadTile::KeepVisible(const std::vector<TZRK4QuadTile *> *VisList) {
    if (Width >= 128 || !VisList)
        return true;
    for (TZRK4QuadTile *child : T)
        if (child && child->Alpha() >= 1 && std::find(VisList->begin(), VisList->end(), child) != VisList->end())
            return true;
    const auto onScreen = [](const glm::vec3 &p) {
        return p.z < kDepthLimit && p.x >= 0 && p.y >= 0 && p.x < static_cast<float>(DrawTargetSize.Width) &&
               p.y < static_cast<float>(DrawTargetSize.Height);
    };
    ProjectCorners();
    ProjectEdgeMidpoints();
    for (size_t i = 0; i <= MaxCornerIdx; ++i)
        if (onScreen(ProjWorldCorners[i]))
            return true;
    for (size_t i = 0; i <= MaxEdgeMidpointIdx; ++i)
        if ((i < 2 || MaxEdgeMidpointIdx == 3) && onScreen(ProjWorldEdgeMidpoints[i]))
            return true;
    return false;
}

// A missing child counts as not visible, so a tile with only two children at the pole gives false.
bool TZRK4QuadTile::ChildrenFullyVisible() const {
    return std::all_of(T.begin(), T.end(), [](TZRK4QuadTile *c) { return c && c->Alpha() >= 1; });
}

// ---------------------------------------------------------------------------------------------
// Resources

TZRK4QuadTileLoadRecord::TZRK4QuadTileLoadRecord(TZRK4QuadTile *lTile) : Tile(lTile), NewTime(FrameTick.load()) {}

// Copies what loading needs from the tile, so the record and its worker do not depend on the tile,
// which may be deleted first.
TZRK4QuadTileResources::TZRK4QuadTileResources(TZRK4QuadTile *lTile)
    : NewTime(FrameTick.load()), Rect(lTile->Rect), Width(lTile->Width), InCONUS(lTile->InCONUS) {}

TZRK4QuadTileResources::~TZRK4QuadTileResources() {
    // The task holds a plain pointer to this record, so destruction waits for it.
    if (Task)
        Task->Wait();
    for (TDirect3DManagedTexture &t : Textures)
        t.Free();
}

// Runs in the worker task and fills only the byte buffers; TakeFiles makes the textures. A missing
// or undersized file leaves its slot at size 0.
void TZRK4QuadTileResources::Load() {
    if (Width <= 128 && !QuadTreeImageFolder.empty()) {
        const TQuadTileFiles names = QuadTileFileNames(QuadTreeImageFolder, Rect, Width, InCONUS);
        std::error_code ec;
        // When the compressed image is absent but a JPEG of the same name exists, it is converted
        // once and the result is kept on disk for later loads.
        if (!fs::exists(names.Imagery, ec)) {
            const std::string jpeg = names.Imagery.substr(0, names.Imagery.size() - 5) + ".jpg";
            if (fs::is_regular_file(jpeg, ec))
                ConvertJPEGToDXT1File(jpeg, names.Imagery, 1000, 1000);
        }
        std::string bytes;
        // BC1 stores half a byte per texel, so a 1000 x 1000 image needs 500,000 bytes; shorter
        // files are ignored and extra bytes cut off.
        if (core::ReadFileBytes(names.Imagery, bytes) && bytes.size() >= 1000u * 1000u / 2) {
            files_[0].bytes.assign(bytes.begin(), bytes.begin() + 1000 * 1000 / 2);
            files_[0].size = 1000;
        }
        // Square 16-bit rasters: n = Round(sqrt(size / 2)).
        const std::array<std::pair<size_t, const std::string *>, 2> rasters = {
            {{2, &names.Elevation}, {3, &names.Coarse}}};
        for (const auto &[slot, name] : rasters) {
            if (name->empty() || !core::ReadFileBytes(*name, bytes))
                continue;
            // The side comes from the file size: 32,768 bytes give sqrt(16384) = 128. Rounding can
            // go up, so the next check rejects a short file: 510 bytes give 16, which would need
            // 512.
            const auto n = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(bytes.size()) / 2)));
            if (n > 0 && n <= 16384 && static_cast<size_t>(n) * n * 2 <= bytes.size()) {
                files_[slot].bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n) * n * 2);
                files_[slot].size = n;
            }
        }
    }
    // Must stay last: once it is set, TakeFiles reads the buffers while no longer waiting for the
    // task.
    FilesRead = true;
}

void TZRK4QuadTileResources::TakeFiles() {
    if (Ready.load() || !FilesRead.load())
        return;
    // The row pitch is size * 2 for both formats: BC1 has 8 bytes for each block of 4 texels (1000
    // / 4 * 8 = 2000), and the rasters have 2 bytes per texel.
    if (files_[0].size > 0)
        Textures[0].Create2DSimple(files_[0].size, files_[0].size, gpu::Format::BC1_UNORM, files_[0].bytes.data(),
                                   static_cast<uint32_t>(files_[0].size * 2));
    for (size_t slot : {size_t{2}, size_t{3}})
        if (files_[slot].size > 0)
            Textures[slot].Create2DSimple(files_[slot].size, files_[slot].size, gpu::Format::R16_SNORM,
                                          files_[slot].bytes.data(), static_cast<uint32_t>(files_[slot].size * 2));
    for (TFileData &f : files_)
        f = TFileData{};
    // Starts the 300 ms fade-in used when drawing. Ready is set even when no file was found, so
    // the tile still gets a resource.
    LoadTime = FrameTick.load();
    Ready = true;
}

// ---------------------------------------------------------------------------------------------
// The tree

TZRK4QuadTree::TZRK4QuadTree(float X, float Y, float W, float MaxWidthVisible, float MinCreateWidth,
                             float MinDynamicWidth, int32_t YDir, int32_t TexCount, float PixelRes)
    : Tree(std::make_unique<TZRK4QuadTile>(X, Y, W, MaxWidthVisible, MinCreateWidth, MinDynamicWidth, YDir, TexCount,
                                           PixelRes)) {
    for (gpu::Texture2DDesc *d : {&ImageryDesc, &SmallImageryDesc}) {
        d->Format = gpu::Format::BC1_UNORM;
        d->Usage = gpu::Usage::IMMUTABLE;
        d->BindFlags = gpu::BindFlag::SHADER_RESOURCE;
    }
    ImageryDesc.Width = ImageryDesc.Height = 1000;
    SmallImageryDesc.Width = SmallImageryDesc.Height = 800;
}

TZRK4QuadTree::~TZRK4QuadTree() {
    LoadedResources.clear();
    Tree.reset();
}

// Makes the next Render walk the tree again even if the camera stands still. Only the root's
// cached answer is dropped; tiles below may reuse theirs for up to 50 ms.
void TZRK4QuadTree::ForceRecompute() {
    LastVisibilityCompute = 0;
    firstVisibility_ = true;
    if (Tree)
        Tree->LastInViewComp = 0;
}

// Works in stages with their own pace: the visibility walk on a camera change or after 150 ms, the
// release after 200 ms, the trimming and drawing on each call. VisibleQuadRefs carries the result
// of the last walk between calls.
void TZRK4QuadTree::Render() {
    if (!Tree)
        return;
    const uint32_t now = FrameTick.load();
    // Visibility and the loads it asks for.
    if (firstVisibility_ || MapCamera.worldViewProj != LastRenderWWP || now - LastVisibilityCompute > 150) {
        firstVisibility_ = false;
        LastVisibilityCompute = now;
        LastRenderWWP = MapCamera.worldViewProj;
        VisibleQuads.clear();
        Tree->ComputeVisibility(VisibleQuads);
        // Narrowest first; the references built below keep this order, and the coverage search
        // relies on it by going backwards from the widest.
        std::stable_sort(VisibleQuads.begin(), VisibleQuads.end(),
                         [](const TZRK4QuadTile *a, const TZRK4QuadTile *b) { return a->Width < b->Width; });
        // Matching by rectangle instead of by tile pointer lets a resource serve again after its
        // tile was deleted and created anew, since the same splits give the same bits.
        const auto sameRect = [](const TFloatRect &a, const TFloatRect &b) {
            return std::memcmp(&a, &b, sizeof(TFloatRect)) == 0;
        };
        for (TZRK4QuadTile *tile : VisibleQuads) {
            const bool loaded = std::any_of(LoadedResources.begin(), LoadedResources.end(),
                                            [&](const auto &r) { return sameRect(r->Rect, tile->Rect); });
            const bool queued = std::any_of(LoadList.begin(), LoadList.end(),
                                            [&](const auto &r) { return sameRect(r->Tile->Rect, tile->Rect); });
            if (!loaded && !queued)
                LoadList.push_back(std::make_unique<TZRK4QuadTileLoadRecord>(tile));
        }
        std::stable_sort(LoadList.begin(), LoadList.end(),
                         [](const auto &a, const auto &b) { return a->Tile->Width < b->Tile->Width; });
        for (auto &record : LoadList) {
            auto resource = std::make_unique<TZRK4QuadTileResources>(record->Tile);
            // The task may keep this plain pointer because the record stays at its heap address
            // when its owner moves into the vector.
            TZRK4QuadTileResources *r = resource.get();
            r->Task = platform::os::TTask::Create([r] { r->Load(); });
            r->Task->Start();
            LoadedResources.push_back(std::move(resource));
        }
        LoadList.clear();
        // Files read meanwhile become textures once, before the tiles look for their resources.
        for (auto &r : LoadedResources)
            r->TakeFiles();
        VisibleQuadRefs.clear();
        for (TZRK4QuadTile *tile : VisibleQuads) {
            // Leaves out tiles wider than MaxWVisible, which serve only the walk. A tile whose
            // resource is not ready is kept with a null Resource and skipped when drawing.
            if (tile->LoadStatus.load() != 2 || tile->Alpha() == 0 || tile->Width > Tree->MaxWVisible)
                continue;
            TZRK4QuadTileResourceReference ref{tile, nullptr};
            for (auto &r : LoadedResources) {
                if (r->Ready.load() && sameRect(r->Rect, tile->Rect)) {
                    ref.Resource = r.get();
                    break;
                }
            }
            VisibleQuadRefs.push_back(ref);
        }
    }

    // Inside CONUS only the tiles up to twice the width that already covers the view are drawn.
    RenderQuadRefs = VisibleQuadRefs;
    // Trims the copy, so VisibleQuadRefs stays whole for later frames that do no new walk.
    if (QuadTreeView.Valid && QuadTreeView.InCONUS) {
        const TFloatRect &view = QuadTreeView.Box;
        bool haveBox = false;
        TFloatRect covered;
        float limit = -1;
        // Goes from the widest tile to the narrowest, growing a bounding box over the opaque tiles
        // that have resources. The tile at which the box first encloses the view sets the limit:
        // at 8 degrees, tiles wider than 16 are dropped.
        for (auto it = VisibleQuadRefs.rbegin(); it != VisibleQuadRefs.rend(); ++it) {
            if (!it->Resource || it->Tile->Alpha() < 1)
                continue;
            const TFloatRect &r = it->Tile->Rect;
            const float north = std::max(r.Top, r.Bottom), south = std::min(r.Top, r.Bottom);
            if (!haveBox) {
                covered = {r.Left, north, r.Right, south};
                haveBox = true;
            } else {
                covered = {std::min(covered.Left, r.Left), std::max(covered.Top, north),
                           std::max(covered.Right, r.Right), std::min(covered.Bottom, south)};
            }
            if (covered.Left <= view.Left && covered.Right >= view.Right && covered.Top >= view.Top &&
                covered.Bottom <= view.Bottom) {
                limit = it->Tile->Width;
                break;
            }
        }
        if (limit > 0)
            std::erase_if(RenderQuadRefs, [&](const auto &ref) { return ref.Tile->Width > 2 * limit; });
    }

    // Release of tiles and resources out of view for 2 s.
    if (firstRelease_ || now - LastUnloadCompute > 200) {
        firstRelease_ = false;
        LastUnloadCompute = now;
        Tree->FreeOld(VisibleQuads, 2000);
        std::erase_if(LoadedResources, [&](const auto &r) {
            // LastUseTime moves only when a resource is drawn, so NewTime gives a fresh one 2 s to
            // load before it can be dropped.
            const bool old = now - std::max(r->NewTime, r->LastUseTime) > 2000;
            if (old) {
                // Both lists hold plain pointers into LoadedResources, so their entries must go
                // before the resource is destroyed.
                std::erase_if(RenderQuadRefs, [&](const auto &ref) { return ref.Resource == r.get(); });
                std::erase_if(VisibleQuadRefs, [&](const auto &ref) { return ref.Resource == r.get(); });
            }
            return old;
        });
        // Tiles unloaded above leave the lists as well.
        std::erase_if(VisibleQuadRefs, [](const auto &ref) { return ref.Tile->LoadStatus.load() != 2; });
        std::erase_if(RenderQuadRefs, [](const auto &ref) { return ref.Tile->LoadStatus.load() != 2; });
    }

    // Drawing.
    auto ctx = GetDeviceContext();
    if (!ctx || RenderQuadRefs.empty())
        return;
    gpu::Ref<gpu::RasterizerState> *rasterizer = CurrentRasterizerState;
    SetInputLayout(&TextureInputLayout);
    SetVertexShader(&TextureVertexShader);
    SetPixelShader(&TexturePixelShader);
    for (uint32_t slot = 0; slot < 3; ++slot)
        ctx->PSSetSamplers(slot, 1, &SamplerLinearClamp);
    for (TZRK4QuadTileResourceReference &ref : RenderQuadRefs) {
        if (!ref.Resource)
            continue;
        ref.Resource->LastUseTime = now;
        float alpha = ref.Tile->Alpha();
        // The load fade multiplies the size fade: a tile at 0.5 by size whose textures are 150 ms
        // old is drawn at 0.25.
        const uint32_t age = now - ref.Resource->LoadTime;
        if (age < 300)
            alpha *= static_cast<float>(age) / 300.0f;
        TextureAlpha = alpha;
        SetTextureShaderConstants(false);
        for (uint32_t slot = 0; slot < 4; ++slot)
            ref.Resource->Textures[slot].PSBind(slot);
        ref.Tile->VB.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
        ++QuadTreeView.DrawCount;
    }
    // TextureAlpha is global, so it goes back to opaque for whatever is drawn next.
    TextureAlpha = 1;
    SetRasterizerState(rasterizer);
}

// ---------------------------------------------------------------------------------------------
// The frame's pass

bool ComputeQuadTreeViewBox(float Width, float Height, TFloatRect &Box) {
    // The sample points lie outside the draw target, so the box is larger than the screen and
    // tiles just beyond the edge already count as in view.
    const std::array<std::array<float, 2>, 4> points = {
        {{-100, -100}, {Width + 100, -100}, {Width + 100, Height + 100}, {-100, Height + 80}}};
    std::array<glm::vec3, 4> at{};
    for (size_t i = 0; i < 4; ++i) {
        ScreenToLonLat(MapCamera, nullptr, nullptr, points[i][0], points[i][1], at[i]);
        // One point without a map position makes the whole box unusable. Box is then left as it
        // was, and Valid false turns off the box test in InView and the CONUS trimming.
        if (at[i].x == -1 && at[i].y == -1 && at[i].z == -1)
            return false;
    }
    // West from the two left points, east from the two right ones, north from the top, south from the bottom.
    Box.Left = std::min(at[0].x, at[3].x);
    Box.Right = std::max(at[1].x, at[2].x);
    Box.Top = std::max(at[0].y, at[1].y);
    Box.Bottom = std::min(at[2].y, at[3].y);
    // A view across the 180 degree line gives Left > Right. Left 170 with Right -170 becomes -190
    // to -170, a continuous range that InView matches through its shifts.
    if (Box.Right < Box.Left)
        Box.Left -= 360;
    return true;
}

void RenderQuadTrees() {
    TQuadTreeView &v = QuadTreeView;
    v.Valid = ComputeQuadTreeViewBox(static_cast<float>(DrawTargetSize.Width), static_cast<float>(DrawTargetSize.Height), v.Box);
    v.InCONUS = v.Valid && v.Box.Left >= -132 && v.Box.Right <= -52 && v.Box.Bottom >= 10 && v.Box.Top <= 58;
    v.DrawCount = 0;
    if (ZRK4QuadTree)
        ZRK4QuadTree->Render();
}

void CreateQuadTreeShaders() {}

void ActivateBackgroundQuadTree() {
    // The root spans 512 degrees from (-180, 90) southwards. A power of two halves exactly,
    // reaching 0.25 after 11 splits, so tile edges fall on the file grids; the widest tiles drawn
    // are 128 degrees.
    ZRK4QuadTree = std::make_unique<TZRK4QuadTree>(-180, 90, 512, 128, 64, 0.25f, -1, 1, 1150);
}

void FreeBackgroundQuadTree() {
    // Waits for the mesh and file tasks still running, through the destructors of the tiles and
    // resources.
    ZRK4QuadTree.reset();
}

void InstallBackgroundQuadTreeHooks() {
    render::Hooks.RenderQuadTrees = RenderQuadTrees;
    // Looks at the pointer on each call, so the answer follows activation and freeing without
    // installing the hooks again.
    render::Hooks.QuadTreesPresent = [] { return ZRK4QuadTree != nullptr; };
}
