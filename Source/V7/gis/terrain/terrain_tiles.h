// The terrain tile pyramid: a quad tree of square tiles over the globe, each carrying (as far as the
// zoom-band settings ask) an imagery texture and an elevation texture. Two roots 256 degrees wide
// cover the globe; the levels 256 to 4 degrees live for the life of the engine, narrower tiles are
// grown below visible tiles by the tile loader thread and released by the maintenance pass.
//
// Tile frame: x = 180 - longitude (0 at 180 E, 360 at 180 W), y = latitude + 90. A tile (cx, cy, cw)
// covers x from cx - cw to cx and y from cy - cw to cy.
//
// Threads: the rendering thread walks the tree (Render, CheckResidency, Draw) and runs Maintenance;
// the tile loader grows it (LoadChildren, RequestResidency, LoadTile, LoadElevationTile); the four
// downloaders complete requests through LoadTileProc / LoadElevationTileProc, or RetryImageryLater /
// RetryElevationLater for a fetch that was cut. No lock guards the tree: DataLockFlag, tested and
// set in one atomic step, keeps growing and releasing apart, and the fields more than one thread
// touches are atomics.
#pragma once

#include "render/render.h"

#include <glm/vec3.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct TQuadTile;

// One request of the shared download queue.
struct TTileDownloadRec {
    // The completion routine: LoadTileProc or LoadElevationTileProc bound to the requesting tile.
    void (TQuadTile::*LoadProc)() = nullptr;
    TQuadTile *LoadObject = nullptr;
    float cx = 0, cy = 0, cw = 0;
    float centerDist = 0;        // degrees from the view centre, kept by the downloaders
    uint32_t centerDistTime = 0; // FrameTick of the last distance update
    uint8_t arrIdx = 0;          // downloader slot 0..3
    bool elevation = false;
    bool done = false; // taken or cancelled; removed only by the compaction
};

// The shared download queue; every access goes through TileDownloadQueueLock.
extern std::vector<TTileDownloadRec> TileDownloadQueue;
extern std::mutex TileDownloadQueueLock;

struct TQuadTile {
    TQuadTile(float x, float y, float w, bool InitialCreate);
    ~TQuadTile();
    TQuadTile(const TQuadTile &) = delete;
    TQuadTile &operator=(const TQuadTile &) = delete;

    // Bounds of the mesh in world space; sphereCenter.x holds BoundsMarker until they are computed.
    static constexpr float BoundsMarker = 0.7172013f;
    glm::vec3 sphereCenter{BoundsMarker, 0, 0};
    glm::vec3 boxMin{0.0f}, boxMax{0.0f};
    float sphereRadius = 0;
    std::atomic<uint32_t> LastUsedFrame{0}; // FrameTick of the last visible frame; 0 = not in use
    std::atomic<bool> VisibleFlag{false};
    std::atomic<bool> DataLockFlag{false};
    std::array<float, 4> TilePosData{}; // land-proximity texture coordinates of the tile
    std::atomic<uint8_t> ETILE_BIT_DEPTH{1};
    std::atomic<uint8_t> ChildLoadStatus{0};
    uint8_t prerenderFlag = 1; // rendering thread only
    std::atomic<uint8_t> ImageryDownload{0};
    std::atomic<uint8_t> ElevationDownload{0};
    // FrameTick from which a kind whose fetch was cut may be queued again; 0: no wait.
    std::atomic<uint32_t> ImageryRetryTick{0}, ElevationRetryTick{0};
    std::atomic<bool> OceanTile{false};
    bool NEDTile = false;
    std::atomic<bool> NoChildren{true};
    int32_t TILE_SIZE = 512;
    std::atomic<uint32_t> newTime{0};
    uint32_t cameraTime = 0; // rendering thread only
    float cx = 0, cy = 0, cw = 0;
    float u = 0, v = 0;
    std::atomic<uint16_t> ElevMin{0}, ElevMax{0};
    T2DFloatPointSingle ElevFloat;                  // written with the samples, before PElevationDataSize
    std::atomic<uint8_t *> PData{nullptr};          // 131072 bytes of BC1 blocks
    std::atomic<uint8_t *> PElevationData{nullptr}; // samples, PElevationDataSize bytes
    std::atomic<int32_t> PElevationDataSize{0};
    TDirect3DManagedVertexBuffer VB;
    TDirect3DManagedTexture imageTex, elevTex;
    TDirect3DManagedRenderToTexture elevSlope, renderTex;
    // Set once VB, imageTex or elevTex is ready, for the threads that may not touch GPU objects.
    std::atomic<bool> MeshReady{false}, ImageTexReady{false}, ElevTexReady{false};
    TFloatRect fr; // Left west, Right east, Bottom north, Top south
    std::array<glm::vec3, 4> fr3d{};
    std::array<std::atomic<TQuadTile *>, 4> subTile{}; // subTile1..subTile4

    void Render(bool cullTestChildren, bool cullTestChildren2, float oAlpha);
    bool CheckResidency();
    bool RequestResidency(bool parentOceanTile);
    void LoadChildren();
    void Maintenance();
    void ResetLoad();
    void InternalFree();
    void Invisible();
    void StripNodes();
    // Frees the whole subtree including the tile itself.
    static void FreeTiles(TQuadTile *&tile);
    bool LoadTile();
    bool LoadElevationTile();
    void LoadTileProc();
    void LoadElevationTileProc();
    // Completions of a fetch cut before a whole answer came (connection refused or dropped, short
    // body, time-out): the kind goes back to "not asked" and may be queued again after
    // FetchRetryDelay. An answer without the tile (404) completes with LoadTileProc as usual.
    void RetryImageryLater();
    void RetryElevationLater();
    void Draw(float oAlpha);
    void BuildVertexBuffer();
    std::string ImageryTilePath() const;
    std::string ElevationTilePath() const;

    // Test-and-set of DataLockFlag in one step: true when this caller now holds it.
    bool TryLockData() { return !DataLockFlag.exchange(true, std::memory_order_acq_rel); }
    void UnlockData() { DataLockFlag.store(false, std::memory_order_release); }

private:
    bool HorizonVisible() const;
    bool DetailedEnough(float k) const;
    void CreateChildren(bool InitialCreate);
    bool RecomputeNoChildren();
    bool RequestOne(bool elevation);
};

extern TQuadTile *RootTileWest;
extern TQuadTile *RootTileEast;
// Detail factor of the frame's terrain pass; a tile is fine enough when cw <= MapScale x TileDetail.
extern std::atomic<float> TileDetail;
// Switches the fade-in off (map-style thumbnails).
extern std::atomic<bool> NoFadeMode;

// Milliseconds of FrameTick a tile waits after a cut fetch before it asks that host again.
constexpr uint32_t FetchRetryDelay = 5000;

bool ImageryEnabledForWidth(float w);
bool ElevationEnabledForWidth(float w);

// The tile file name "X<cx>Y<cy>W<cw>", numbers with three decimals.
std::string TileFileName(float cx, float cy, float cw);
// Folder of the elevation tiles: AppDataRoot + "/VIZ4/background_cache/NED/".
std::string ElevationTileFolder();

// Marks done every queue entry that refers to the tile or a tile of its subtree and withdraws the
// completion of any request of theirs a downloader has already taken. Called before tiles are freed.
void CancelTileRequests(TQuadTile *tile);

namespace terrain {
// Draws one tile in place of the GPU draw when set (tests of the tree walk).
extern std::function<void(TQuadTile &, float)> DrawTileOverride;
// Called by the downloaders for a request they took: the tile whose completion they will run, or
// nullptr once it ran. Slot 0..3. CancelTileRequests clears a slot whose tile goes away.
extern std::array<TQuadTile *, 4> TakenRequestTile;
// Runs the completion of a taken request of slot arrIdx unless its tile went away meanwhile.
void CompleteTakenRequest(uint8_t arrIdx, void (TQuadTile::*proc)());
// Set when tile data come in (a download finished, a block or an ocean mark handed over): a still
// view's terrain cache was drawn without them, so the next frame walks the tree again and the cache
// is drawn anew once they have settled. Taken by the rendering thread.
extern std::atomic<bool> TileDataArrived;
} // namespace terrain
