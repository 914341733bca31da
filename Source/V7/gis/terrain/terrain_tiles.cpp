// The terrain tile pyramid: tile creation, the per-frame walk, growing, requests and release.
#include "gis/terrain/terrain_tiles.h"

#include "core/globals_files.h"
#include "core/settings.h"
#include "gis/terrain/terrain_draw.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

std::vector<TTileDownloadRec> TileDownloadQueue;
std::mutex TileDownloadQueueLock;
TQuadTile *RootTileWest = nullptr;
TQuadTile *RootTileEast = nullptr;
std::atomic<float> TileDetail{230.0f};
std::atomic<bool> NoFadeMode{false};

namespace terrain {
std::function<void(TQuadTile &, float)> DrawTileOverride;
std::array<TQuadTile *, 4> TakenRequestTile{};
std::atomic<bool> TileDataArrived{false};

void CompleteTakenRequest(uint8_t arrIdx, void (TQuadTile::*proc)()) {
    std::lock_guard lock(TileDownloadQueueLock);
    TQuadTile *tile = TakenRequestTile[arrIdx & 3];
    TakenRequestTile[arrIdx & 3] = nullptr;
    if (tile && proc)
        (tile->*proc)();
}
} // namespace terrain

namespace {

// The zoom band's mode for a tile width: 0 relief only, 1 imagery only, 2 both.
uint8_t BandMode(float w) {
    if (w >= 4)
        return Configuration.bgNationalMode.load();
    if (w >= 1)
        return Configuration.bgRegionalMode.load();
    return Configuration.bgLocalMode.load();
}

bool AnyBand(bool (*test)(uint8_t)) {
    return test(Configuration.bgNationalMode.load()) || test(Configuration.bgRegionalMode.load()) ||
           test(Configuration.bgLocalMode.load());
}

void AppendNumber(std::string &out, float value) {
    char buffer[48];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 3);
    out.append(buffer, result.ptr);
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

uint32_t Age(uint32_t tick) {
    return FrameTick.load() - tick;
}

// The fade-in of a resident tile over 250 ms.
float FadeIn(const TQuadTile &tile) {
    return std::min(1.0f, static_cast<float>(Age(tile.newTime.load())) / 250.0f);
}

// Whether a kind whose fetch was cut has waited long enough to be queued again.
bool RetryDue(const std::atomic<uint32_t> &retryTick) {
    const uint32_t at = retryTick.load();
    return at == 0 || static_cast<int32_t>(FrameTick.load() - at) >= 0;
}

// The tick from which a fetch cut now may be queued again (never 0, which means no wait).
uint32_t RetryTickAfterCut() {
    const uint32_t at = FrameTick.load() + FetchRetryDelay;
    return at == 0 ? 1 : at;
}

template <class F> void ForChildren(TQuadTile &tile, F &&f) {
    for (auto &slot : tile.subTile)
        if (TQuadTile *child = slot.load())
            f(*child);
}

void CollectSubtree(TQuadTile *tile, std::set<const TQuadTile *> &out) {
    if (!tile)
        return;
    out.insert(tile);
    for (auto &slot : tile->subTile)
        CollectSubtree(slot.load(), out);
}

} // namespace

bool ImageryEnabledForWidth(float w) {
    if (w <= 0)
        return AnyBand([](uint8_t m) { return m != 0; });
    return BandMode(w) != 0;
}

bool ElevationEnabledForWidth(float w) {
    if (!Configuration.terrainHypsometricTinting.load() && Configuration.terrainShading.load() <= 0)
        return false;
    if (w <= 0)
        return AnyBand([](uint8_t m) { return m != 1; });
    return BandMode(w) != 1;
}

std::string TileFileName(float cx, float cy, float cw) {
    std::string name = "X";
    AppendNumber(name, cx);
    name += "Y";
    AppendNumber(name, cy);
    name += "W";
    AppendNumber(name, cw);
    return name;
}

std::string ElevationTileFolder() {
    return AppDataRoot + "/VIZ4/background_cache/NED/";
}

void CancelTileRequests(TQuadTile *tile) {
    std::set<const TQuadTile *> subtree;
    CollectSubtree(tile, subtree);
    std::lock_guard lock(TileDownloadQueueLock);
    for (TTileDownloadRec &rec : TileDownloadQueue)
        if (subtree.count(rec.LoadObject))
            rec.done = true;
    for (TQuadTile *&taken : terrain::TakenRequestTile)
        if (subtree.count(taken))
            taken = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Creation and release

TQuadTile::TQuadTile(float x, float y, float w, bool InitialCreate) : cx(x), cy(y), cw(w) {
    // Land-proximity coordinates: columns span the whole world, rows 80.3 N to 80.3 S, of which
    // only the first 0.892578125 of the texture's rows are used.
    TilePosData[0] = (360 - cx) / 360;
    TilePosData[2] = (cw + 360 - cx) / 360;
    TilePosData[1] = ((180 - cy) - 9.7f) / 160.6f;
    TilePosData[3] = TilePosData[1] + cw / 160.6f;
    TilePosData[1] *= 0.892578125f;
    TilePosData[3] *= 0.892578125f;

    // The elevation-model box (west edge 128 W .. 63 W, north edge 24 N .. 51 N, 26 N west of 85 W).
    const float minCy = cx >= 265 ? 116.0f : 114.0f;
    NEDTile = cw <= 2 && cx >= 243 && cx <= 308 && cy >= minCy && cy <= 141;

    u = std::min(1.0f, cx / cw);
    v = std::min(1.0f, cy / cw);
    TILE_SIZE = cw > 1 ? 480 : 512;
    fr.Left = 180 - cx;
    fr.Bottom = cy - 90;
    fr.Right = fr.Left + cw * u;
    fr.Top = fr.Bottom - cw * v;
    LatLonToGlobe(fr3d[0], fr.Left, fr.Top);
    LatLonToGlobe(fr3d[1], fr.Right, fr.Top);
    LatLonToGlobe(fr3d[2], fr.Left, fr.Bottom);
    LatLonToGlobe(fr3d[3], fr.Right, fr.Bottom);
    u *= static_cast<float>(TILE_SIZE) / 512.0f;
    v *= static_cast<float>(TILE_SIZE) / 512.0f;
    if (cw >= 64)
        BuildVertexBuffer();
    TilePosData[2] = TilePosData[0] + (TilePosData[2] - TilePosData[0]) / u;
    TilePosData[3] = TilePosData[1] + (TilePosData[3] - TilePosData[1]) / v;
    if (InitialCreate && cw > 4)
        CreateChildren(true);
    RecomputeNoChildren();
}

TQuadTile::~TQuadTile() {
    InternalFree();
}

void TQuadTile::CreateChildren(bool InitialCreate) {
    const float h = cw / 2;
    const std::array<std::pair<float, float>, 4> at{{{cx, cy}, {cx - h, cy}, {cx, cy - h}, {cx - h, cy - h}}};
    for (size_t i = 0; i < 4; ++i) {
        if (subTile[i].load() || at[i].first <= 0 || at[i].second <= 0)
            continue;
        subTile[i].store(new TQuadTile(at[i].first, at[i].second, h, InitialCreate));
    }
}

bool TQuadTile::RecomputeNoChildren() {
    bool none = true;
    for (auto &slot : subTile)
        none = none && slot.load() == nullptr;
    NoChildren = none;
    return none;
}

void TQuadTile::BuildVertexBuffer() {
    TGlobePatchCorners corners;
    SetGlobePatchCorners(corners, fr.Left, fr.Bottom, fr.Right, fr.Top, 0, 0, u, v);
    const auto steps = static_cast<int32_t>((fr.Right - fr.Left) / 3);
    uint32_t size = 0;
    std::vector<TBackgroundVertex> vertices =
        BuildGlobePatchVertices(size, corners, steps, steps >= 1 ? 3.0f : 0.0f, 0, GlobeRadius);
    if (vertices.empty())
        return;
    if (std::fabs(sphereCenter.x - BoundsMarker) < 0.001f) {
        glm::vec3 lo(vertices[0].X, vertices[0].Y, vertices[0].Z), hi = lo;
        for (const TBackgroundVertex &p : vertices) {
            lo = glm::min(lo, glm::vec3(p.X, p.Y, p.Z));
            hi = glm::max(hi, glm::vec3(p.X, p.Y, p.Z));
        }
        const glm::vec3 centre = (lo + hi) * 0.5f;
        float radius = 0;
        for (const TBackgroundVertex &p : vertices)
            radius = std::max(radius, glm::distance(centre, glm::vec3(p.X, p.Y, p.Z)));
        boxMin = lo;
        boxMax = hi;
        sphereRadius = radius;
        sphereCenter = centre;
    }
    VB.Initialize(vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(TBackgroundVertex)),
                  sizeof(TBackgroundVertex), 1, true, false);
    // Without a device there is no buffer, but the bounds are known: the tile counts as meshed.
    MeshReady = true;
}

void TQuadTile::InternalFree() {
    ChildLoadStatus = 0;
    LastUsedFrame = 0;
    MeshReady = ImageTexReady = ElevTexReady = false;
    imageTex.Free();
    elevTex.Free();
    elevSlope.Free();
    renderTex.Free();
    VB.Uninitialize();
    delete[] PData.exchange(nullptr);
    PElevationDataSize = 0;
    delete[] PElevationData.exchange(nullptr);
    ImageryDownload = 0;
    ElevationDownload = 0;
}

void TQuadTile::Invisible() {
    InternalFree();
    ForChildren(*this, [](TQuadTile &child) { child.Invisible(); });
}

void TQuadTile::StripNodes() {
    for (auto &slot : subTile) {
        TQuadTile *child = slot.load();
        if (!child)
            continue;
        slot.store(nullptr);
        FreeTiles(child);
    }
    NoChildren = true;
}

void TQuadTile::FreeTiles(TQuadTile *&tile) {
    if (!tile)
        return;
    // No completion may reach the subtree once it is gone.
    CancelTileRequests(tile);
    tile->StripNodes();
    delete tile;
    tile = nullptr;
}

void TQuadTile::ResetLoad() {
    ChildLoadStatus = 0;
    OceanTile = false;
    ForChildren(*this, [](TQuadTile &child) { child.ResetLoad(); });
}

// ---------------------------------------------------------------------------------------------
// The per-frame walk (rendering thread)

bool TQuadTile::HorizonVisible() const {
    if (cw > 128)
        return true;
    const float f = cw <= 1 ? 0.05f : cw <= 32 ? 0.15f : 1.0f;
    const glm::vec3 c = glm::vec3(MapCamera.world * glm::vec4(sphereCenter, 1.0f));
    const float rho = sphereRadius * f;
    const float r = GlobeRadius - rho;
    const float H = MapCamera.horizonDistance;
    const glm::vec3 d = MapCamera.eye - c;
    const float reach = std::sqrt(std::max(0.0f, glm::dot(c, c) - r * r)) + H;
    return glm::dot(d, d) <= reach * reach + rho;
}

bool TQuadTile::DetailedEnough(float k) const {
    const float S = MapScale[0] * TileDetail.load();
    return !(S < cw * k); // an undefined comparison counts as fine enough
}

void TQuadTile::Render(bool cullTestChildren, bool cullTestChildren2, float oAlpha) {
    VisibleFlag = false;
    if (cullTestChildren) {
        const int8_t inside = ClassifySphereInFrustum(MapCamera, sphereCenter, nullptr, sphereRadius);
        if (inside < 0)
            return;
        if (inside > 0)
            cullTestChildren = false;
    }
    if (!BoxInFrustum(MapCamera, boxMin, boxMax) || !HorizonVisible())
        return;
    VisibleFlag = true;
    LastUsedFrame = FrameTick.load();
    cullTestChildren2 = false;

    if (!ImageryEnabledForWidth(cw) && OceanTile.load()) {
        Draw(oAlpha);
        return;
    }
    const uint8_t status = ChildLoadStatus.load();
    if (status < 3 || DetailedEnough(1)) {
        Draw(oAlpha);
        if (status == 0) {
            uint8_t expected = 0;
            ChildLoadStatus.compare_exchange_strong(expected, 1);
        }
        if (!NoChildren.load() && status == 2) {
            bool all = true;
            for (auto &slot : subTile) {
                TQuadTile *child = slot.load();
                if (child && !child->CheckResidency()) {
                    all = false;
                    break;
                }
            }
            if (all) {
                uint8_t expected = 2;
                ChildLoadStatus.compare_exchange_strong(expected, 3);
            }
        }
        return;
    }

    const bool fade = !NoFadeMode.load();
    if (cw <= 64 && DetailedEnough(0.5f)) {
        // Transition band: the tile stays opaque and its children blend in as the view zooms.
        const float S = MapScale[0] * TileDetail.load();
        Draw(1);
        const float blend = 2 - 2 * S / cw;
        ForChildren(*this, [&](TQuadTile &child) {
            child.Render(cullTestChildren, cullTestChildren2, blend * (fade ? FadeIn(child) : 1.0f));
        });
        return;
    }
    std::array<float, 4> alphas{};
    float sum = 0;
    for (size_t i = 0; i < 4; ++i) {
        const TQuadTile *child = subTile[i].load();
        alphas[i] = !child ? -1.0f : fade ? FadeIn(*child) : 1.0f;
        sum += alphas[i];
    }
    if (sum <= 3.95f)
        Draw(1);
    for (size_t i = 0; i < 4; ++i)
        if (TQuadTile *child = subTile[i].load(); child && alphas[i] > 0)
            child->Render(cullTestChildren, cullTestChildren2, alphas[i]);
}

bool TQuadTile::CheckResidency() {
    const bool img = ImageryEnabledForWidth(cw);
    const bool elev = ElevationEnabledForWidth(cw);
    bool Ci = false, Ce = false;
    if (img) {
        if (uint8_t *block = PData.load(); block && !imageTex.Ready()) {
            imageTex.Create2DSimple(512, 512, gpu::Format::BC1_UNORM, block, 1024);
            delete[] PData.exchange(nullptr);
        }
        ImageTexReady = imageTex.Ready();
        Ci = ImageTexReady.load();
    }
    if (elev) {
        if (cw > 64) {
            Ce = true;
        } else if (cw < 0.25f) {
            Ce = false;
        } else if (OceanTile.load() && Configuration.terrainOcean.load()) {
            Ce = true;
        } else {
            const int32_t size = PElevationDataSize.load(std::memory_order_acquire);
            uint8_t *samples = PElevationData.load();
            if (samples && size > 0 && !elevTex.Ready()) {
                const uint8_t depth = ETILE_BIT_DEPTH.load();
                const auto n = static_cast<int32_t>(std::lround(std::sqrt(size / static_cast<double>(depth))));
                const bool made =
                    elevTex.Create2DSimple(n, n, depth == 2 ? gpu::Format::R16_UNORM : gpu::Format::R8_UNORM, samples,
                                           static_cast<uint32_t>(n * depth));
                if (made && depth == 2) {
                    if (Configuration.terrainShading.load() > 0)
                        RenderSlope(*this);
                    cameraTime = 0;
                }
                PElevationDataSize = 0;
                delete[] PElevationData.exchange(nullptr);
            }
            ElevTexReady = elevTex.Ready();
            Ce = OceanTile.load() || ElevTexReady.load();
        }
    }
    const bool result = img && elev ? Ci && Ce : elev ? Ce : Ci;
    if (result)
        newTime = FrameTick.load();
    return result;
}

void TQuadTile::Maintenance() {
    const uint32_t used = LastUsedFrame.load();
    if (used != 0 && Age(used) > 3000 && TryLockData()) {
        LastUsedFrame = 0;
        {
            std::lock_guard lock(TileDownloadQueueLock);
            for (TTileDownloadRec &rec : TileDownloadQueue)
                if (rec.cw == cw && rec.cx == cx && rec.cy == cy && !rec.done) {
                    rec.done = true;
                    // No completion comes for a request withdrawn before a downloader took it: the
                    // tile asks again when it is next used, instead of waiting for it for good.
                    uint8_t requested = 1;
                    if (rec.LoadObject == this)
                        (rec.elevation ? ElevationDownload : ImageryDownload).compare_exchange_strong(requested, 0);
                }
        }
        ForChildren(*this, [](TQuadTile &child) { child.InternalFree(); });
        if (cw <= 4)
            StripNodes();
        ChildLoadStatus = 0;
        UnlockData();
    }
    ForChildren(*this, [](TQuadTile &child) { child.Maintenance(); });
}

// ---------------------------------------------------------------------------------------------
// Growing and requests (tile loader thread)

void TQuadTile::LoadChildren() {
    if (ApplicationClosing.load())
        return;
    const uint32_t used = LastUsedFrame.load();
    if ((used != 0 && Age(used) > 3000) || !VisibleFlag.load() || ChildLoadStatus.load() == 0)
        return;
    // Children are never freed under the loader while it holds the flag; a tile being released
    // now is left for the next pass.
    if (!TryLockData())
        return;
    if (ChildLoadStatus.load() == 1) {
        if (cw >= 1.0f / 32 && cw <= 4 && (cw > 2 || NEDTile))
            CreateChildren(false);
        if (cw > 2 || NEDTile) {
            RecomputeNoChildren();
            const bool parentOcean = OceanTile.load();
            bool all = true;
            ForChildren(*this, [&](TQuadTile &child) { all = child.RequestResidency(parentOcean) && all; });
            if (all) {
                uint8_t expected = 1;
                ChildLoadStatus.compare_exchange_strong(expected, 2);
            }
        }
    }
    if (used != 0 && Age(used) < 2000)
        ForChildren(*this, [](TQuadTile &child) { child.LoadChildren(); });
    UnlockData();
}

// Queues a request of one kind unless one for the same tile and kind is still in the queue.
bool TQuadTile::RequestOne(bool elevation) {
    std::lock_guard lock(TileDownloadQueueLock);
    for (const TTileDownloadRec &rec : TileDownloadQueue)
        if (rec.elevation == elevation && rec.cw == cw && rec.cx == cx && rec.cy == cy)
            return false;
    (elevation ? ElevationDownload : ImageryDownload) = 1;
    TTileDownloadRec rec;
    rec.LoadProc = elevation ? &TQuadTile::LoadElevationTileProc : &TQuadTile::LoadTileProc;
    rec.LoadObject = this;
    rec.cx = cx;
    rec.cy = cy;
    rec.cw = cw;
    rec.elevation = elevation;
    rec.arrIdx = TileDownloadQueue.empty() ? 0 : static_cast<uint8_t>((TileDownloadQueue.back().arrIdx + 1) % 4);
    TileDownloadQueue.push_back(rec);
    return true;
}

bool TQuadTile::RequestResidency(bool parentOceanTile) {
    if (!MeshReady.load())
        BuildVertexBuffer();
    const bool img = ImageryEnabledForWidth(cw);
    const bool elev = ElevationEnabledForWidth(cw) && (cw > 2 || NEDTile);

    bool Ri = false;
    if (img) {
        if (ImageTexReady.load() || PData.load()) {
            Ri = true;
        } else if (const uint8_t state = ImageryDownload.load(); state != 0) {
            Ri = state == 3 && LoadTile();
        } else if (FileExists(ImageryTilePath())) {
            LoadTile();
        } else if (RetryDue(ImageryRetryTick)) {
            RequestOne(false);
        }
    }

    bool Re = false;
    if (!elev || ElevTexReady.load() || cw > 64) {
        Re = true;
    } else if (cw < 0.25f) {
        Re = false;
    } else if (PElevationData.load()) {
        Re = true;
    } else if (parentOceanTile && Configuration.terrainOcean.load()) {
        if (!OceanTile.exchange(true))
            terrain::TileDataArrived = true;
        Re = true;
    } else if (const uint8_t state = ElevationDownload.load(); state != 0) {
        Re = state == 3 && LoadElevationTile();
    } else if (FileExists(ElevationTilePath())) {
        Re = LoadElevationTile();
    } else if (RetryDue(ElevationRetryTick)) {
        RequestOne(true);
    }
    return img && elev ? Ri && Re : elev ? Re : Ri;
}

// A finished download is recorded even while the tile loader or the maintenance pass holds the
// tile's data flag: the state is one atomic byte, and a freed tile is never reached (its taken request
// is withdrawn under the queue lock first). Dropping it would leave the tile waiting for good for a
// download that has already come: the loader holds a root's flag through its whole pass over the
// tree, and a root is never released to be asked again.
void TQuadTile::LoadTileProc() {
    ImageryDownload = 3;
    terrain::TileDataArrived = true;
}

void TQuadTile::LoadElevationTileProc() {
    ElevationDownload = 3;
    terrain::TileDataArrived = true;
}

void TQuadTile::RetryImageryLater() {
    ImageryRetryTick = RetryTickAfterCut();
    ImageryDownload = 0;
}

void TQuadTile::RetryElevationLater() {
    ElevationRetryTick = RetryTickAfterCut();
    ElevationDownload = 0;
}

std::string TQuadTile::ImageryTilePath() const {
    const char *set = cw < 1 ? "NAIP/" : cw == 1 ? "WELD/" : "Jun/";
    return BackgroundCacheFolder + set + TileFileName(cx, cy, cw) + ".jpg";
}

std::string TQuadTile::ElevationTilePath() const {
    if (cw > 64 || cw < 0.25f)
        return {};
    return ElevationTileFolder() + TileFileName(cx, cy, cw);
}
