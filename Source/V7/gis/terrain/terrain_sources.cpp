// Terrain tile threads and sources.
#include "gis/terrain/terrain_sources.h"

#include "core/globals_files.h"
#include "core/jpeg_planes.h"
#include "core/networking.h"
#include "core/settings.h"
#include "gis/terrain/terrain_draw.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

// Keeps the local cache of terrain tiles filled and turns cached files into memory blocks for the
// renderer. Requests wait in TileDownloadQueue, where each of four downloader threads takes those
// of its own slot, serves them from the cache, the sibling cache or the network, and then calls
// back into the tile. A loader thread works down the tree from the two roots, while LoadTile and
// LoadElevationTile publish finished blocks through atomic pointers. A manager thread watches the
// zoom band settings and resets the tree when they change. Roots and an empty queue must exist
// before the threads start, and the threads must be joined before the roots are freed.
std::unique_ptr<TTileManager> TileManager;
std::mutex TileManagerLock;
std::mutex TerrainEngineLock;
std::atomic<bool> TerrainEngineRunning{false};
std::atomic<float> TerrainCameraLon{0.0f}, TerrainCameraLat{0.0f};
bool (*TerrainBackgroundOn)() = nullptr;

namespace {

// Whether the manager exists; the downloaders ask it between requests.
std::atomic<bool> ManagerRunning{false};

// The size is tested before anything is allocated, so an oversized file costs no memory; a file of
// exactly maxBytes is accepted. A short read, as when the file shrinks meanwhile, returns false
// but leaves out filled, so callers must go by the result.
bool ReadWholeFile(const std::string &path, std::string &out, size_t maxBytes) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > maxBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(static_cast<size_t>(size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    return static_cast<size_t>(in.gcount()) == size;
}

// Missing, empty, unreadable and non-regular files all give 0, so callers can test for a usable
// file with one comparison.
uint64_t FileSize(const std::string &path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return 0;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// Checks the JPEG start marker FF D8 and the FF that opens the next marker. A file shorter than
// three bytes fails through gcount.
bool LooksLikeJPEG(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[3] = {};
    in.read(reinterpret_cast<char *>(head), 3);
    return in.gcount() == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::string TilesHost() {
    return Configuration.serviceHosts.Tiles.load();
}

// Packs a blue, green, red pixel into 5-6-5 bits with red on top, dropping the low bits: red 200
// becomes 200 >> 3 = 25.
int Rgb565(const uint8_t *p) {
    return ((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3);
}

struct TRGB {
    int r, g, b;
};
// Scales each field back to 0..255 so that distances are measured against the colours the block
// can really hold. Red 25 returns as 25 * 255 / 31 = 205, not the 200 it may have come from.
TRGB Expand565(int c) {
    return {((c >> 11) & 31) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31};
}

int Dist2(const TRGB &a, const TRGB &b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// One 4 x 4 block of BGRA pixels (row-major) into 8 bytes.
void CompressBlock(const std::array<const uint8_t *, 16> &px, uint8_t *out) {
    bool transparent = false;
    // One pixel with alpha under 128 switches the whole block to the three-colour mode, because
    // BC1 has no alpha of its own beyond that mode's fourth index.
    for (const uint8_t *p : px)
        transparent = transparent || p[3] < 128;
    auto rgb = [](const uint8_t *p) { return TRGB{p[2], p[1], p[0]}; };
    int best = -1, bi = 0, bj = 0;
    // The two pixels farthest apart in colour become the end points, found by trying all 120
    // pairs. Since best starts at -1, a block of a single colour still selects a pair, pixels 0
    // and 1.
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j)
            if (const int d = Dist2(rgb(px[i]), rgb(px[j])); d > best) {
                best = d;
                bi = i;
                bj = j;
            }
    int c0 = Rgb565(px[bi]), c1 = Rgb565(px[bj]);
    // The order of the end points is what tells a BC1 decoder the mode: c0 > c1 means four
    // colours, c0 <= c1 means three colours plus transparent. Without the swap the indices would
    // be read against the wrong palette.
    if (transparent ? c0 > c1 : c0 < c1)
        std::swap(c0, c1);
    std::array<TRGB, 4> palette{Expand565(c0), Expand565(c1), TRGB{}, TRGB{}};
    const TRGB &a = palette[0], &b = palette[1];
    int candidates = 4;
    if (transparent) {
        palette[2] = {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1};
        candidates = 3;
    } else {
        // Points at one third and two thirds between the ends, rounded by the + 1. If both ends
        // are equal in an opaque block, the decoder uses the three-colour mode; that does no harm,
        // since all four entries are then the same and the strict comparison below keeps index 0.
        palette[2] = {(2 * a.r + b.r + 1) / 3, (2 * a.g + b.g + 1) / 3, (2 * a.b + b.b + 1) / 3};
        palette[3] = {(a.r + 2 * b.r + 1) / 3, (a.g + 2 * b.g + 1) / 3, (a.b + 2 * b.b + 1) / 3};
    }
    uint32_t indices = 0;
    for (int k = 0; k < 16; ++k) {
        // Index 3 is the transparent entry of the three-colour mode and stays only for transparent
        // pixels. An opaque pixel overwrites it on the first candidate, as nearest starts below
        // zero.
        uint32_t index = 3;
        if (!(transparent && px[k][3] < 128)) {
            int nearest = -1;
            for (int e = 0; e < candidates; ++e)
                if (const int d = Dist2(rgb(px[k]), palette[e]); nearest < 0 || d < nearest) {
                    nearest = d;
                    index = static_cast<uint32_t>(e);
                }
        }
        // Pixel k takes bits 2k and 2k + 1, so pixel 5 with index 2 sets the value 2 << 10.
        indices |= index << (2 * k);
    }
    // The format is little-endian: both end points low byte first, then the 32 index bits. Writing
    // byte by byte keeps this independent of the host's byte order.
    out[0] = static_cast<uint8_t>(c0);
    out[1] = static_cast<uint8_t>(c0 >> 8);
    out[2] = static_cast<uint8_t>(c1);
    out[3] = static_cast<uint8_t>(c1 >> 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// BC1

void CompressBC1(const uint8_t *Pixels, uint8_t *Dest, int32_t Width, int32_t Height) {
    if (!Pixels || !Dest || Width < 4 || Height < 4)
        return;
    const size_t pitch = static_cast<size_t>(Width) * 4;
    // Only whole blocks are visited, so with other sizes the rows and columns past the last
    // multiple of 4 are left out and Dest advances by 8 bytes per block written.
    for (int32_t by = 0; by + 4 <= Height; by += 4)
        for (int32_t bx = 0; bx + 4 <= Width; bx += 4) {
            std::array<const uint8_t *, 16> px{};
            // The block is gathered as pointers into the image, row by row: k = 6 is row 1, column
            // 2 of the block.
            for (int k = 0; k < 16; ++k)
                px[k] = Pixels + static_cast<size_t>(by + k / 4) * pitch + static_cast<size_t>(bx + k % 4) * 4;
            CompressBlock(px, Dest);
            Dest += 8;
        }
}

bool ConvertJPEGToDXT1File(const std::string &JPEGPath, const std::string &TargetPath, int32_t Width, int32_t Height) {
    if (Width < 4 || Height < 4 || Width % 4 || Height % 4)
        return false;
    std::string bytes;
    if (!ReadWholeFile(JPEGPath, bytes, 64u << 20))
        return false;
    std::vector<uint8_t> blue, green, red;
    int w = 0, h = 0;
    // The pixel cap grows with the requested size, so a target larger than the tile cap can still
    // be filled by an image of its own size.
    core::DecodeJPEGPlanes(bytes, blue, green, red, w, h,
                           std::max<uint64_t>(TileJPEGPixelCap, static_cast<uint64_t>(Width) * Height));
    if (w <= 0 || h <= 0)
        return false;
    // Pixels outside the decoded image stay black; the image is opaque.
    std::vector<uint8_t> rgba(static_cast<size_t>(Width) * Height * 4, 0);
    // Copies only the overlap, without scaling: a larger image is cropped at the right and bottom.
    for (int32_t y = 0; y < std::min(h, Height); ++y)
        for (int32_t x = 0; x < std::min(w, Width); ++x) {
            const size_t s = static_cast<size_t>(y) * w + x;
            uint8_t *d = &rgba[(static_cast<size_t>(y) * Width + x) * 4];
            d[0] = blue[s];
            d[1] = green[s];
            d[2] = red[s];
        }
    // Alpha is set for the padding as well; a zero left there would put its blocks into the
    // transparent mode.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    // BC1 stores 16 pixels in 8 bytes, hence half a byte per pixel: 512 x 512 gives 131072 bytes.
    std::string blocks(static_cast<size_t>(Width) * Height / 2, '\0');
    CompressBC1(rgba.data(), reinterpret_cast<uint8_t *>(blocks.data()), Width, Height);
    return terrain::WriteFileAtomically(TargetPath, blocks);
}

// ---------------------------------------------------------------------------------------------
// Helpers

namespace terrain {

void SleepUnless(const std::atomic<bool> &flag, uint32_t ms) {
    // The flag is looked at every 50 ms: the tile threads wake some 20 times a second while the map
    // rests, and still end promptly.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The last slice is cut to the time left, so 120 ms is slept as 50, 50 and 20. With ms at 0,
    // or the flag already set, it returns without sleeping.
    for (auto now = std::chrono::steady_clock::now(); !flag.load() && now < end; now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
}

// A failed rename falls through to the removal, so no temporary file is meant to remain on either
// path and false means that target was not replaced.
bool RenameIntoPlace(const std::string &temp, const std::string &target, bool complete) {
    std::error_code ec;
    if (complete) {
        fs::rename(temp, target, ec);
        if (!ec)
            return true;
    }
    fs::remove(temp, ec);
    return false;
}

// The flag has to be set before the join, as the thread loops end only on seeing it. The joinable
// test lets this be called for a thread that was never started or is already joined.
void StopAndJoin(std::atomic<bool> &flag, std::thread &thread) {
    flag = true;
    if (thread.joinable())
        thread.join();
}

bool WriteFileAtomically(const std::string &Path, std::string_view Bytes) {
    std::error_code ec;
    const fs::path target(Path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    // The temporary file lies in the target's own folder, which keeps the rename within one file
    // system.
    const std::string temp = Path + ".part";
    bool written = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        // The flush pushes buffered bytes out before the state is read, so a full disk shows up in
        // written. The enclosing block then closes the stream, since an open file may refuse to be
        // renamed on some platforms.
        out.flush();
        written = static_cast<bool>(out);
    }
    return RenameIntoPlace(temp, Path, written);
}

bool InflateCapped(std::string_view In, std::string &Out, size_t MaxOut) {
    Out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(In.data()));
    z.avail_in = static_cast<uInt>(In.size());
    // One byte more than allowed, so that a larger result is noticed.
    Out.resize(MaxOut + 1);
    z.next_out = reinterpret_cast<Bytef *>(Out.data());
    z.avail_out = static_cast<uInt>(Out.size());
    // One call has to do it all: with Z_FINISH and a single buffer, Z_STREAM_END comes only when
    // the whole stream was read and its checksum matched. A truncated stream or a full buffer
    // gives another code, and Out is left empty.
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = Out.size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced > MaxOut) {
        Out.clear();
        return false;
    }
    Out.resize(produced);
    return true;
}

// cx counts degrees westward from longitude 180 and cy degrees up from latitude -90, both naming
// the tile's north-west corner. WMS 1.3.0 with EPSG:4326 wants latitude first: cx 280, cy 130, cw
// 0.125 gives 39.875,-100.000,40.000,-99.875.
std::string WMSRequestURL(float cx, float cy, float cw) {
    char bbox[160];
    std::snprintf(bbox, sizeof bbox, "%.3f,%.3f,%.3f,%.3f", static_cast<double>(cy - 90 - cw),
                  static_cast<double>(180 - cx), static_cast<double>(cy - 90), static_cast<double>(180 - cx + cw));
    return Configuration.serviceHosts.OrthoImageryWMS.load() +
           "/arcgis/services/USGSImageryOnly/MapServer/WMSServer"
           "?request=GetMap&version=1.3.0&service=wms&layers=0&CRS=EPSG:4326&format=image/jpeg&styles=default"
           "&width=512&height=512&bbox=" +
           bbox;
}

std::string RequestTargetPath(const TTileDownloadRec &rec) {
    const std::string name = TileFileName(rec.cx, rec.cy, rec.cw);
    if (rec.elevation)
        return ElevationTileFolder() + name;
    // The width alone selects the folder, with the same limits at 2 and 1 as ImageryRequestURL.
    // Tiles under 0.25 come from the WMS service but are cached in the NAIP folder too.
    const char *set = rec.cw >= 2 ? "Jun/" : rec.cw >= 1 ? "WELD/" : "NAIP/";
    return BackgroundCacheFolder + set + name + ".jpg";
}

// The tile host serves widths down to 0.25; anything narrower is requested from the WMS service by
// its bounding box.
std::string ImageryRequestURL(const TTileDownloadRec &rec) {
    const std::string name = TileFileName(rec.cx, rec.cy, rec.cw) + ".jpg";
    if (rec.cw >= 2)
        return TilesHost() + "/imagery/Jun/" + name;
    if (rec.cw >= 1)
        return TilesHost() + "/imagery/WELD/" + name;
    if (rec.cw >= 0.25f)
        return TilesHost() + "/imagery/NAIP/" + name;
    return WMSRequestURL(rec.cx, rec.cy, rec.cw);
}

bool TakeNextRequest(uint8_t slot, TTileDownloadRec &out) {
    // Held for the whole choice, so a request cannot be removed or moved by the garbage collection
    // between being found and being marked.
    std::lock_guard lock(TileDownloadQueueLock);
    const uint32_t now = FrameTick.load();
    // Distances go stale as the camera moves, so those older than 700 ticks are measured again.
    // The unsigned subtraction stays right when the tick counter wraps.
    for (size_t i = 0; i < TileDownloadQueue.size(); ++i)
        if (now - TileDownloadQueue[i].centerDistTime > 700)
            UpdateRequestDistance(i);
    // The widest pending tile, then among those at least as wide the nearest (first wins ties).
    float widest = -1;
    for (const TTileDownloadRec &rec : TileDownloadQueue)
        if (rec.arrIdx == slot && !rec.done && rec.cw > widest)
            widest = rec.cw;
    if (widest < 0)
        return false;
    TTileDownloadRec *chosen = nullptr;
    // With pending widths 4, 2 and 4 at distances 9, 1 and 5 the third is taken: the narrower tile
    // loses although it is nearest.
    for (TTileDownloadRec &rec : TileDownloadQueue)
        if (rec.arrIdx == slot && !rec.done && rec.cw >= widest && (!chosen || rec.centerDist < chosen->centerDist))
            chosen = &rec;
    // The record stays in the queue, marked done, until the garbage collection drops it. The
    // caller gets a copy, since a pointer into the vector would not survive its next change.
    chosen->done = true;
    out = *chosen;
    // Noted under the same lock, so that the slot's current tile and the done mark change
    // together. The mask keeps the index within the four slots.
    terrain::TakenRequestTile[slot & 3] = chosen->LoadObject;
    return true;
}

TTileFetch ServeRequest(const TTileDownloadRec &rec, std::string &currPath) {
    const std::string target = RequestTargetPath(rec);
    std::error_code ec;
    if (fs::exists(target, ec))
        return TTileFetch::Done;
    currPath = target;
    // Stays Done if something throws, so an exception counts as a finished request and not as a
    // cut one to be retried.
    TTileFetch outcome = TTileFetch::Done;
    try {
        std::string sibling = target;
        // The search goes on behind the inserted text; otherwise a sibling folder whose path
        // contains the cache folder's path would be found again without end. An empty search
        // string would match everywhere, hence the tests.
        if (!SiblingBackgroundCacheFolder.empty() && !BackgroundCacheFolder.empty())
            for (size_t at = sibling.find(BackgroundCacheFolder); at != std::string::npos;
                 at = sibling.find(BackgroundCacheFolder, at + SiblingBackgroundCacheFolder.size()))
                sibling.replace(at, BackgroundCacheFolder.size(), SiblingBackgroundCacheFolder);
        std::string bytes;
        // A sibling file that is missing or cannot be read falls through to the fetch below.
        if (sibling != target && fs::is_regular_file(sibling, ec) && ReadWholeFile(sibling, bytes, 64u << 20))
            WriteFileAtomically(target, bytes);
        else if (rec.elevation)
            outcome = FetchElevationTile(target);
        else
            outcome = DownloadTileFile(ImageryRequestURL(rec), target);
    } catch (...) {
        // A failed fetch leaves the file missing; the tile stays drawn by its parent.
    }
    currPath.clear();
    return outcome;
}

void BuildTileImage(const std::vector<uint8_t> &blue, const std::vector<uint8_t> &green,
                    const std::vector<uint8_t> &red, int32_t width, int32_t height, float cw, int32_t tileSize,
                    std::vector<uint8_t> &rgba) {
    // Cleared before the planes are checked, so unusable input yields a fully transparent image of
    // the full size.
    rgba.assign(512 * 512 * 4, 0);
    const size_t plane = static_cast<size_t>(width) * height;
    if (width <= 0 || height <= 0 || blue.size() < plane || green.size() < plane || red.size() < plane)
        return;
    const bool wide = cw >= 2;
    for (int32_t y = 0; y < 512; ++y) {
        // The 480-pixel tiles repeat their last row and column to the texture's edge.
        const int32_t sy = wide ? std::min(y, tileSize - 1) : y;
        if (sy >= height)
            continue;
        for (int32_t x = 0; x < 512; ++x) {
            // With a tileSize of 480, columns 480 to 511 all read source column 479, which keeps
            // texture filtering at the edge from picking up empty pixels.
            const int32_t sx = wide ? std::min(x, tileSize - 1) : x;
            if (sx >= width)
                continue;
            const size_t s = static_cast<size_t>(sy) * width + sx;
            uint8_t *d = &rgba[(static_cast<size_t>(y) * 512 + x) * 4];
            const uint8_t b = blue[s], g = green[s], r = red[s];
            const bool black = r == 0 && g == 0 && b == 0;
            const bool white = r == 255 && g == 255 && b == 255;
            if (wide && black)
                continue; // fully transparent black
            d[0] = b;
            d[1] = g;
            d[2] = r;
            // Pure black counts as no data at every width, pure white only below width 1. A white
            // pixel in a tile of width 1 thus stays opaque, and near-black or near-white pixels
            // are never affected.
            d[3] = black || (cw < 1 && white) ? 0 : 255;
        }
    }
}

} // namespace terrain

void UpdateRequestDistance(size_t index) {
    TTileDownloadRec &rec = TileDownloadQueue[index];
    rec.centerDistTime = FrameTick.load();
    // Measures to the tile's centre, half a width south and east of its corner: cx 280, cy 130, cw
    // 2 gives latitude 39, longitude -99. The result is in plain degrees and serves only to rank
    // requests.
    const float latC = rec.cy - 90 - rec.cw / 2;
    const float lonC = 180 - rec.cx + rec.cw / 2;
    const float dLat = latC - TerrainCameraLat.load(), dLon = lonC - TerrainCameraLon.load();
    rec.centerDist = std::sqrt(dLat * dLat + dLon * dLon);
}

// ---------------------------------------------------------------------------------------------
// Fetching

TTileFetch DownloadTileFile(const std::string &URL, const std::string &Path) {
    std::error_code ec;
    const fs::path target(Path);
    fs::create_directories(target.parent_path(), ec);
    // The old tile goes first, so after a failed fetch the path is empty and not occupied by
    // outdated data.
    fs::remove(target, ec);
    // The body lands under a temporary name; only a whole JPEG becomes the tile (an error page
    // sent with status 200 is dropped).
    const std::string temp = Path + ".download";
    fs::remove(temp, ec);
    std::optional<net::THTTPResponse> answer;
    bool got = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return TTileFetch::Done;
        got = HTTPGetToStream(URL, out, {{"Cache-Control", "no-cache"}}, answer);
        // Closed before the size is read and the file renamed, because bytes still buffered would
        // be missing from the size and a late write error would go unseen.
        out.close();
        got = got && !out.fail() && FileSize(temp) > 0;
    }
    terrain::RenameIntoPlace(temp, Path, got && LooksLikeJPEG(temp));
    // The answer is only there when it came whole.
    return answer ? TTileFetch::Done : TTileFetch::Cut;
}

TTileFetch FetchElevationTile(const std::string &BasePath) {
    std::string received;
    const std::string local = BasePath + ".z";
    std::error_code ec;
    // A compressed copy already lying beside the tile is used in place of a download.
    if (fs::is_regular_file(local, ec)) {
        if (FileSize(local) >= 540) {
            if (!ReadWholeFile(local, received, 64u << 20))
                return TTileFetch::Done;
        } else {
            received.assign(5, '\0'); // an ocean marker
        }
    } else {
        std::ostringstream body;
        const std::string name = fs::path(BasePath).filename().string();
        std::optional<net::THTTPResponse> answer;
        const bool got = HTTPGetToStream(TilesHost() + "/elevation/" + name + ".z", body, {}, answer);
        // This test comes before the one on got, so that a dropped transfer is told apart from a
        // host that answered with an error.
        if (!answer)
            return TTileFetch::Cut;
        if (!got)
            return TTileFetch::Done;
        received = std::move(body).str();
    }
    if (received.empty())
        return TTileFetch::Done;
    fs::create_directories(fs::path(BasePath).parent_path(), ec);
    // One to five bytes mark an ocean tile and are stored as they are, without inflating;
    // LoadElevationTile recognises the marker by its file size.
    if (received.size() < 6) {
        terrain::WriteFileAtomically(BasePath, received);
        return TTileFetch::Done;
    }
    std::string samples;
    // Capped at the larger of the two layouts. A damaged or larger stream writes nothing, and
    // LoadElevationTile checks the exact size later.
    if (terrain::InflateCapped(received, samples, ElevationTileSize16))
        terrain::WriteFileAtomically(BasePath, samples);
    return TTileFetch::Done;
}

// ---------------------------------------------------------------------------------------------
// Reading cached files (tile loader thread)

bool TQuadTile::LoadTile() {
    // A block still waiting, or a finished texture, ends the call here, so a pending block is not
    // overwritten and lost.
    if (PData.load() || ImageTexReady.load())
        return false;
    const std::string path = ImageryTilePath();
    if (FileSize(path) == 0)
        return false;
    const std::string dxt = path + ".dxt";
    std::string bytes;
    // The copy is taken only at its exact size; otherwise the JPEG is decoded and the copy written
    // anew. This spares decoding and compression on later loads.
    if (FileSize(dxt) == DXTTileSize && ReadWholeFile(dxt, bytes, DXTTileSize)) {
        auto *block = new uint8_t[DXTTileSize];
        std::memcpy(block, bytes.data(), DXTTileSize);
        PData.store(block, std::memory_order_release);
        terrain::TileDataArrived = true;
        return true;
    }
    // From here on the result is true because the tile's file exists, even if it cannot be read or
    // decoded; PData tells whether there is data.
    if (!ReadWholeFile(path, bytes, 64u << 20))
        return true;
    std::vector<uint8_t> blue, green, red;
    int w = 0, h = 0;
    core::DecodeJPEGPlanes(bytes, blue, green, red, w, h, TileJPEGPixelCap);
    if (w <= 0 || h <= 0)
        return true;
    std::vector<uint8_t> rgba;
    terrain::BuildTileImage(blue, green, red, w, h, cw, TILE_SIZE, rgba);
    auto *block = new uint8_t[DXTTileSize];
    CompressBC1(rgba.data(), block, 512, 512);
    // Written before the block is published, since after the store another thread may already be
    // using it.
    terrain::WriteFileAtomically(dxt, std::string_view(reinterpret_cast<const char *>(block), DXTTileSize));
    PData.store(block, std::memory_order_release);
    terrain::TileDataArrived = true;
    return true;
}

bool TQuadTile::LoadElevationTile() {
    if (!ElevationEnabledForWidth(cw) || ElevTexReady.load() || cw > 64 || PElevationData.load())
        return OceanTile.load();
    const std::string path = ElevationTilePath();
    const uint64_t size = FileSize(path);
    if (size >= 1 && size <= 5) {
        // The exchange returns the former value, so arrival is signalled only the first time the
        // tile is found to be ocean.
        if (!OceanTile.exchange(true))
            terrain::TileDataArrived = true;
        return true;
    }
    // Only the two whole layouts are used; any other size loads nothing.
    if (size != ElevationTileSize8 && size != ElevationTileSize16)
        return OceanTile.load();
    std::string bytes;
    if (!ReadWholeFile(path, bytes, ElevationTileSize16))
        return OceanTile.load();
    const uint8_t depth = size > ElevationTileSize8 ? 2 : 1;
    const size_t samples = 512 * 512 * size_t(depth);
    auto *block = new uint8_t[samples];
    std::memcpy(block, bytes.data(), samples);
    // The last four bytes hold the lowest and highest elevation, low byte first: 512 x 512 x 1 + 4
    // = 262148 and 512 x 512 x 2 + 4 = 524292.
    const auto *tail = reinterpret_cast<const uint8_t *>(bytes.data()) + samples;
    const auto lo = static_cast<uint16_t>(tail[0] | (tail[1] << 8));
    const auto hi = static_cast<uint16_t>(tail[2] | (tail[3] << 8));
    ElevMin = lo;
    ElevMax = hi;
    // Offset and scale for the samples. One-byte samples span only the tile's own range: lo 1000
    // and hi 3000 give about 0.0153 and 0.0305. Two-byte samples already cover the full range and
    // need neither.
    ElevFloat = depth == 1 ? T2DFloatPointSingle{lo / 65535.0f, (static_cast<float>(hi) - lo) / 65535.0f}
                           : T2DFloatPointSingle{0.0f, 1.0f};
    ETILE_BIT_DEPTH = depth;
    // The plain fields above are set first; the release store makes them visible to a thread that
    // acquires the pointer.
    PElevationData.store(block, std::memory_order_release);
    PElevationDataSize.store(static_cast<int32_t>(samples), std::memory_order_release);
    terrain::TileDataArrived = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Threads

TTileDownloader::TTileDownloader(uint8_t slot) : arrIdx(slot) {
    // Started in the body, once the members are initialised, because Execute uses them at once.
    thread_ = std::thread([this] { Execute(); });
}

TTileDownloader::~TTileDownloader() {
    terrain::StopAndJoin(TFlag, thread_);
}

void TTileDownloader::Execute() {
    for (;;) {
        // Raised before the queue is touched and lowered after the last request of the pass; the
        // garbage collection leaves the queue alone while it is set.
        downloading = true;
        TTileDownloadRec rec;
        while (ManagerRunning.load() && !TFlag.load() && terrain::TakeNextRequest(arrIdx, rec)) {
            // A cut fetch is not a finished one: the tile asks again later instead of waiting for
            // good for a file that never came.
            const bool cut = terrain::ServeRequest(rec, currPath) == TTileFetch::Cut;
            // Elevation and imagery are retried separately, so a cut transfer of one does not put
            // off the other.
            const auto retry = rec.elevation ? &TQuadTile::RetryElevationLater : &TQuadTile::RetryImageryLater;
            terrain::CompleteTakenRequest(arrIdx, cut ? retry : rec.LoadProc);
        }
        downloading = false;
        if (TFlag.load())
            return;
        terrain::SleepUnless(TFlag, 150);
    }
}

TTileLoader::TTileLoader() {
    thread_ = std::thread([this] { Execute(); });
}

TTileLoader::~TTileLoader() {
    terrain::StopAndJoin(TFlag, thread_);
}

void TTileLoader::Execute() {
    for (;;) {
        const bool shown = TerrainBackgroundOn && TerrainBackgroundOn();
        if (shown && !NoFadeMode.load()) {
            // The roots have no parent to ask for their own data (imagery only: they are wider than
            // any elevation tile), which a zoomed-out globe shows.
            for (TQuadTile *root : {RootTileWest, RootTileEast})
                if (root && root->VisibleFlag.load() && root->TryLockData()) {
                    root->RequestResidency(false);
                    root->UnlockData();
                }
            if (TQuadTile *west = RootTileWest)
                west->LoadChildren();
            if (TQuadTile *east = RootTileEast)
                east->LoadChildren();
        }
        if (TFlag.load())
            return;
        // The longer the view rests, the slower the passes, with the performance mode's pause
        // added on top: 3500 ticks in mode 0 sleeps 250 + 180 = 430 ms, a moving view in mode 2
        // only 70.
        const uint32_t still = FrameTick.load() - LastViewChangeTick.load();
        if (still > 3000)
            terrain::SleepUnless(TFlag, 250);
        else if (still > 2000)
            terrain::SleepUnless(TFlag, 150);
        static constexpr uint32_t PerformanceSleep[3] = {180, 120, 70};
        const uint8_t mode = Configuration.performanceMode.load();
        if (mode < 3)
            terrain::SleepUnless(TFlag, PerformanceSleep[mode]);
    }
}

namespace {
// Folds the three zoom band settings into one byte, so a change shows as a single comparison: 1, 2
// and 3 give 1 + 15 + 65 = 81.
uint8_t ZoomBandFingerprint() {
    const int n = Configuration.bgNationalMode.load(), r = Configuration.bgRegionalMode.load(),
              l = Configuration.bgLocalMode.load();
    return static_cast<uint8_t>((n + 3 * (r + 3) + 5 * (l + 10)) % 256);
}
} // namespace

TTileManager::TTileManager() = default;

TTileManager::~TTileManager() {
    // All flags go up before the first join, so the threads wind down side by side and not one
    // after another. Each reset below then joins its own thread.
    FlagStop();
    if (thread_.joinable())
        thread_.join();
    for (auto &d : TileDownloaders)
        d.reset();
    TileLoader.reset();
}

void TTileManager::Start() {
    TFlag = false;
    interval = 500;
    // Set before the downloaders exist, as their loops take no request while it is false.
    ManagerRunning = true;
    for (uint8_t i = 0; i < 4; ++i)
        TileDownloaders[i] = std::make_unique<TTileDownloader>(i);
    TileLoader = std::make_unique<TTileLoader>();
    thread_ = std::thread([this] { Execute(); });
}

void TTileManager::FlagStop() {
    TFlag = true;
    for (auto &d : TileDownloaders)
        if (d)
            d->TFlag = true;
    if (TileLoader)
        TileLoader->TFlag = true;
}

void TTileManager::Execute() {
    // Taken before the loop so that the first pass does not see a change and reset the tree
    // needlessly.
    LevelSettings = ZoomBandFingerprint();
    for (;;) {
        const uint32_t start = FrameTick.load();
        const uint8_t fingerprint = ZoomBandFingerprint();
        // A bump from outside forces a reset even with unchanged settings: fingerprint 81 with a
        // bump of 1 compares 81 to 82. The exchange consumes it, so it acts once.
        if (fingerprint != static_cast<uint8_t>(LevelSettings + LevelSettingsBump.exchange(0))) {
            LastViewChangeTick = FrameTick.load();
            if (TQuadTile *west = RootTileWest)
                west->ResetLoad();
            if (TQuadTile *east = RootTileEast)
                east->ResetLoad();
        }
        LevelSettings = fingerprint;
        if (TFlag.load())
            break;
        const int32_t took = static_cast<int32_t>(FrameTick.load() - start);
        // The time spent is taken off the pause: interval 150 and 40 used leaves 110. The floor at
        // 0 matters because a negative value cast to unsigned would sleep for weeks.
        terrain::SleepUnless(TFlag, static_cast<uint32_t>(std::max(0, interval.load() - took)));
        interval = FrameTick.load() - LastViewChangeTick.load() <= 2000 ? 150 : 400;
    }
    // The workers go with the manager, once this thread is joined: others still read the pointers
    // until then (the stop flags, the downloaders' garbage collection).
    ManagerRunning = false;
}

void TTileManager::BackgroundDownloaderGarbageCollection() {
    std::lock_guard lock(TileDownloadQueueLock);
    if (TileDownloadQueue.empty())
        return;
    // A busy downloader postpones the cleanup to a later call. One that starts a pass after this
    // test has to wait for the queue lock before it can take a request.
    for (const auto &d : TileDownloaders)
        if (d && d->downloading.load())
            return;
    std::vector<TTileDownloadRec> pending;
    for (const TTileDownloadRec &rec : TileDownloadQueue)
        if (!rec.done)
            pending.push_back(rec);
    TileDownloadQueue.swap(pending);
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void StartTerrainTileEngine() {
    if (Configuration.bgTileDensity.load() < 50)
        Configuration.bgTileDensity = 220;
    // By the corner rule of WMSRequestURL the west root spans longitudes -180 to 76 and the east
    // root begins at 76, so the two meet without a gap.
    RootTileWest = new TQuadTile(360, 180, 256, true);
    RootTileEast = new TQuadTile(104, 180, 256, true);
    {
        // Requests left from an earlier run name tiles that have been freed, so they must be gone
        // before the downloaders start.
        std::lock_guard lock(TileDownloadQueueLock);
        TileDownloadQueue.clear();
        terrain::TakenRequestTile = {};
    }
    TileManager = std::make_unique<TTileManager>();
    TileManager->Start();
    TerrainEngineRunning = true;
}

void StartTerrainEngine() {
    std::lock_guard engine(TerrainEngineLock);
    // Existing roots mean that the engine already runs; a second start would lose them and their
    // threads.
    if (!D3DDevice || RootTileWest || RootTileEast)
        return;
    PrepareTerrainDrawing();
    StartTerrainTileEngine();
}

void StopTerrainEngine() {
    std::lock_guard engine(TerrainEngineLock);
    if (!TileManager)
        return;
    TerrainEngineRunning = false;
    {
        std::lock_guard lock(TileDownloadQueueLock);
        // Marking everything done leaves the downloaders nothing more to take, so each ends after
        // the fetch it is in.
        for (TTileDownloadRec &rec : TileDownloadQueue)
            rec.done = true;
    }
    TileManager->interval = 300;
    TileManager->FlagStop();
    // Joins the manager, downloaders and loader. It must come before the trees are freed, because
    // these threads work on the tiles through raw pointers.
    TileManager.reset();
    TQuadTile::FreeTiles(RootTileWest);
    TQuadTile::FreeTiles(RootTileEast);
    FreeTerrainDrawing();
}
