// The terrain tile threads and sources: the tile manager with its four downloaders and one loader,
// the fetching of elevation (".z", zlib) and imagery (JPEG) tiles into the local tile cache, the
// reading of cached files into the blocks the rendering thread turns into textures, and the BC1
// compressor with its ".dxt" tile copies.
//
// Every file this unit puts into the cache is written to a temporary name beside it and renamed
// into place once complete, so a cut transfer or an interrupted write never becomes a cached tile.
#pragma once

#include "gis/terrain/terrain_tiles.h"

#include <glm/vec2.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Bytes of an elevation tile: 512 x 512 samples of 1 or 2 bytes, then ElevMin and ElevMax.
constexpr size_t ElevationTileSize8 = 262148;
constexpr size_t ElevationTileSize16 = 524292;
// Bytes of a ".dxt" tile copy: 128 x 128 BC1 blocks.
constexpr size_t DXTTileSize = 131072;
// Tile JPEGs larger than this many pixels are not decoded.
constexpr uint64_t TileJPEGPixelCap = 1024 * 1024;

class TTileDownloader {
public:
    explicit TTileDownloader(uint8_t slot);
    ~TTileDownloader(); // waits for the thread; a fetch in progress is finished first
    TTileDownloader(const TTileDownloader &) = delete;
    TTileDownloader &operator=(const TTileDownloader &) = delete;

    void Execute();
    std::atomic<bool> TFlag{false};
    std::atomic<bool> downloading{false};
    std::string currPath; // the downloader's own thread only
    const uint8_t arrIdx;

private:
    std::thread thread_;
};

class TTileLoader {
public:
    TTileLoader();
    ~TTileLoader();
    TTileLoader(const TTileLoader &) = delete;
    TTileLoader &operator=(const TTileLoader &) = delete;

    void Execute();
    std::atomic<bool> TFlag{false};

private:
    std::thread thread_;
};

class TTileManager {
public:
    TTileManager();  // created suspended: Start runs the loop
    ~TTileManager(); // waits for the loop, which frees the downloaders and the loader
    TTileManager(const TTileManager &) = delete;
    TTileManager &operator=(const TTileManager &) = delete;

    void Start();
    void Execute();
    void FlagStop();
    // Drops the requests that are done, when no downloader is inside a pass.
    void BackgroundDownloaderGarbageCollection();

    std::array<std::unique_ptr<TTileDownloader>, 4> TileDownloaders;
    std::unique_ptr<TTileLoader> TileLoader;
    std::atomic<int16_t> interval{500};
    uint8_t LevelSettings = 0; // the manager thread only, but for the settings form's reset
    std::atomic<int> LevelSettingsBump{0};
    std::atomic<bool> TFlag{false};

private:
    std::thread thread_;
};

extern std::unique_ptr<TTileManager> TileManager;
extern std::mutex TileManagerLock; // guards the TileManager pointer for the downloaders' test
// Held by the rendering thread while a frame works on the tree (the terrain pass, the maintenance
// pass) and by the start and stop of the engine, so that the map-mode commands on the UI thread
// never build or free the roots, the manager or the drawing resources under a frame.
extern std::mutex TerrainEngineLock;
// True from the end of a start to the beginning of the stop: the manager and both roots exist.
extern std::atomic<bool> TerrainEngineRunning;

// The camera position the request distances are measured from (longitude, latitude).
extern std::atomic<float> TerrainCameraLon, TerrainCameraLat;

void StartTerrainEngine();
void StopTerrainEngine();
// The part of the start that needs no device: roots, queue and threads.
void StartTerrainTileEngine();
// Whether the map mode shows the terrain background (the shell fills it); empty: False.
extern bool (*TerrainBackgroundOn)();

// BC1: Pixels are blue, green, red, alpha bytes; Width and Height multiples of 4 (nothing is
// written below 4); Dest receives Width x Height / 2 bytes.
void CompressBC1(const uint8_t *Pixels, uint8_t *Dest, int32_t Width, int32_t Height);
// Decodes a JPEG into an opaque image of Width x Height, compresses it and writes the blocks.
bool ConvertJPEGToDXT1File(const std::string &JPEGPath, const std::string &TargetPath, int32_t Width, int32_t Height);

// The outcome of serving one request.
enum class TTileFetch : uint8_t {
    Done, // the file is in the cache, or the host answered without it (404, an error page)
    Cut,  // no whole answer came (connection refused or dropped, short body, time-out)
};

TTileFetch FetchElevationTile(const std::string &BasePath);
// Only a whole JPEG answered with a success status becomes the tile.
TTileFetch DownloadTileFile(const std::string &URL, const std::string &Path);
void UpdateRequestDistance(size_t index); // with TileDownloadQueueLock held

namespace terrain {
// Where a request of the queue is served from: the cache path and, when it must be fetched, the URL.
std::string RequestTargetPath(const TTileDownloadRec &rec);
std::string ImageryRequestURL(const TTileDownloadRec &rec);
// The ortho-imagery WMS GetMap request of a tile.
std::string WMSRequestURL(float cx, float cy, float cw);
// Inflates a zlib stream of at most MaxOut bytes; false for a damaged stream or a larger result.
bool InflateCapped(std::string_view In, std::string &Out, size_t MaxOut);
// Renames a finished temporary file onto target; an unfinished one (complete false) is removed.
bool RenameIntoPlace(const std::string &temp, const std::string &target, bool complete);
// Writes Bytes to Path through a temporary file and a rename.
bool WriteFileAtomically(const std::string &Path, std::string_view Bytes);
// Chooses the next request of a slot (widest first, then nearest); marks it done and hands it
// to the slot. False when the slot has nothing pending.
bool TakeNextRequest(uint8_t slot, TTileDownloadRec &out);
// Serves one taken request: the file exists, comes from the sibling cache, or is fetched.
TTileFetch ServeRequest(const TTileDownloadRec &rec, std::string &currPath);
// Builds the 512 x 512 RGBA tile image (blue, green, red, alpha) from decoded JPEG planes.
void BuildTileImage(const std::vector<uint8_t> &blue, const std::vector<uint8_t> &green,
                    const std::vector<uint8_t> &red, int32_t width, int32_t height, float cw, int32_t tileSize,
                    std::vector<uint8_t> &rgba);
// Sets the stop flag and waits for the thread.
void StopAndJoin(std::atomic<bool> &flag, std::thread &thread);
// Sleeps up to ms, returning early once flag is set.
void SleepUnless(const std::atomic<bool> &flag, uint32_t ms);
} // namespace terrain
