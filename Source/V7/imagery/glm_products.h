// GLM lightning: the hourly flash files of the static data host ("glm/F_YYYY_MM_DD_HH", 16-byte
// little-endian flash records appended during the hour) kept in memory, binned by minute for the
// lightning layer, and drawn with an age palette as icon or glow sprites, 3-D strike lines while the
// camera is tilted, a burst on newly arrived flashes and a hover text.
//
// The loader fills the back render list and publishes it; the renderer exchanges the lists at the end
// of a frame. The exchange is a handshake on GLMRenderListPending: the loader writes the back list
// only while the state is idle, which it reaches itself by withdrawing a publication the renderer has
// not taken, or which the renderer leaves after it switched the lists; so no list is written while it
// may be drawn.
#pragma once

#include "core/basic_products.h"
#include "core/globals.h"
#include "core/palettes.h"
#include "core/retry_gates.h"
#include "render/render_sprite.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

struct TMapCamera;

#pragma pack(push, 1)
struct TGLMFlashRecord {
    float latitude = 0;  // degrees north
    float longitude = 0; // degrees east, negative west
    uint16_t area = 0;   // x 0.15260186 km^2
    uint16_t energy = 0; // x 0.00152597 pJ
    uint16_t id = 0;
    uint16_t time = 0; // tenths of a second after the start of the file's UTC hour
};
#pragma pack(pop)
static_assert(sizeof(TGLMFlashRecord) == 16);

// One hourly file as read so far (its bytes may end in a partial record).
struct TGLMDataFile {
    std::vector<uint8_t> data;
    TDateTime fileTime = 0; // start of the file's UTC hour
    TDateTime minTime = 0, maxTime = 0;
    uint32_t size = 0; // bytes held
    std::string name;
    // The records held (a trailing partial record left out).
    uint32_t RecordCount() const { return size / 16; }
    TGLMFlashRecord Record(uint32_t i) const;
};
using PGLMDataFile = TGLMDataFile *;

class TGLMDataFileList {
public:
    void Add(std::unique_ptr<TGLMDataFile> entry) { items_.push_back(std::move(entry)); }
    PGLMDataFile Get(size_t index) const { return items_[index].get(); }
    void Delete(size_t index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index)); }
    size_t Count() const { return items_.size(); }

private:
    std::vector<std::unique_ptr<TGLMDataFile>> items_;
};

struct TGLMRenderObject {
    TDateTime timestamp = 0; // the flash time
    float X = 0, Y = 0;      // longitude, latitude
    uint16_t id = 0, area = 0, energy = 0;
};
using TGLMRenderObjectArray = std::vector<TGLMRenderObject>;

struct TGLMRenderList {
    TDateTime startTime = 0;
    std::vector<TGLMRenderObjectArray> mBins; // bin k: k whole minutes after startTime; at most 1440
};

// The hand-over states of GLMRenderListPending.
enum TGLMExchangeState : uint8_t {
    glmIdle = 0,       // the loader may write the back list
    glmPending = 1,    // the back list is complete and offered to the renderer
    glmExchanging = 2, // the renderer is switching the lists
};

// A file is read up to this many bytes (four million flashes); the rest is left alone.
constexpr uint32_t GLMMaxFileBytes = 64u * 1024u * 1024u;
constexpr size_t GLMMaxBins = 1440;

extern std::unique_ptr<TGLMDataFileList> GLMDataFiles;
extern std::shared_mutex GLMDataLock;
extern std::array<TGLMRenderList, 2> GLMRenderLists;
extern std::atomic<TGLMRenderList *> GLMBackRenderList; // nil: the first list
extern std::atomic<uint8_t> GLMRenderListPending;       // TGLMExchangeState
extern std::atomic<TDateTime> GLMNewestFlashTime;
extern std::atomic<TDateTime> GLMPreviousNewestFlashTime;
extern std::atomic<uint32_t> GLMNewFlashEffect; // 0 idle, 1 armed, else the tick the burst started
extern std::atomic<TDateTime> GLMLastUpdateTime;
extern std::atomic<bool> GLMPaletteReload;
extern std::atomic<bool> GLMFirstPassDone;
// The hourly files the host failed to give: each is asked again after a growing wait rather than at
// every pass (about every 20 seconds), so an hour the host lacks, or a host that is down, is not asked
// three times a minute.
extern net::TRetryGates GLMRetries;

// One wanted hourly file.
struct TGLMHourlyFile {
    std::string name;
    TDateTime time = 0; // start of its hour
};
// Trunc(loopLength) + 3 names (at least 1), the current hour first.
std::vector<TGLMHourlyFile> BuildGLMHourlyFileNames(TDateTime nowUTC, float loopLength);
// The hour start a file name stands for (0 when it is no hourly name).
TDateTime GLMFileNameTime(const std::string &name);
// "glm/" + name on the static data host, into the data folder's Text folder.
void DownloadGLMHourlyFiles(const std::vector<TGLMHourlyFile> &names);
// Under GLMDataLock (exclusive): at most one unwanted entry leaves, new files are read and grown
// files read from where they ended.
void AppendGLMDataFiles(const std::vector<TGLMHourlyFile> &names);
// Reads bytes [from, min(file size, GLMMaxFileBytes)) of an hourly file into the entry's data, as
// the loader does; the number of bytes held after the read, or -1 when the file does not open.
int64_t ReadGLMDataFile(const std::string &path, TGLMDataFile &entry, uint32_t from);
// Whether the loader takes a flash record: a position the map can show (finite, latitude within
// +-90, longitude within +-180) and a time inside the file's hour (below 36000 tenths).
bool GLMRecordUsable(const TGLMFlashRecord &r);
// What is wrong with an hourly file as held: empty when nothing is, else the reason (a trailing
// partial record, records the loader leaves out, bytes past the read cap). fileBytes: its size on disk.
std::string GLMDataFileDamage(const TGLMDataFile &entry, uint64_t fileBytes);
void UpdateGLMFileTimeRange(TGLMDataFile &entry);
int64_t GLMDataFileStoredSize(const std::string &name);
int IndexOfGLMDataFile(const std::string &name);
// Fills the back list from GLMDataFiles (under GLMDataLock), after taking it back from the renderer.
void BuildGLMRenderBins();
// Offers the back list and waits up to 1000 ms for the renderer to take it.
void PublishGLMRenderList();
// The renderer's side at the end of a frame: switches the lists when one is offered; True when it did.
bool ExchangeGLMRenderLists();
// The list the renderer draws (the one the loader is not filling).
TGLMRenderList &GLMFrontRenderList();

class TGLMLoaderThread : public TZRK4ProductLoaderThread {
protected:
    void Execute() override;
};

void RequestGLMUpdate();
// Waits for a running loader, then frees the file list.
void FreeGLMDataFiles();

namespace lightning {

// The program's answers for the loader; empty members do nothing.
struct TLoaderHooks {
    // After each finished load, on the UI thread: the display window's status refresh.
    std::function<void()> LoadFinished;
};
extern TLoaderHooks LoaderHooks;

// The loader that runs now or ran last (nil: none).
TGLMLoaderThread *CurrentLoader();
// The status line while lightning is on and nothing arrived from the host (empty otherwise), as the
// last refresh left it.
std::string GLMStatusText();
void RefreshGLMStatusLine();

// Fills the scheduler's request hook, the palette reset and the layer routine of id 12.
void InstallGLMHooks();

// Drawing (glm_products_draw.cpp).
extern std::atomic<int32_t> GLMFlashesInView;
// The age palette was found at its last lookup.
bool PaletteFound();
// The palettes were reloaded or another one picked: the next frame looks the palette up again.
void ResetGLMPalette();

// What one frame's walk over the bins reads.
struct TGLMFrameInput {
    TDateTime mapTime = 0, nowUTC = 0;
    uint32_t tick = 0;
    float minutesVisible = 25, boltSize = 0.02f;
    bool minEnergyFilter = true, glow = false, scaleByEnergy = true, scaleByAlpha = true, twinkle = false;
    bool flashEffect = true, rollover = true, liveMode = true;
    int32_t energyFilterValue = 900;
    const std::vector<TColorMapping> *palette = nullptr; // nil: opaque white
    bool rebuild = true;                                 // the flash list is filled
    bool interact = false, cursorOnGlobe = false;        // the hover step runs only in the interact mode
    float cursorLon = 0, cursorLat = 0, mapScale = 0;
};
struct TGLMFrameOutput {
    int32_t binsWalked = 0;
    std::vector<TSpriteMinColorScaleProjVertex> *flashes = nullptr;    // appended when rebuilding
    std::vector<TSpriteMinColorScaleProjVertex> *highlights = nullptr; // burst and hover sprites
    std::string *hover = nullptr;                                      // the shared hover text
};
// The bins from m_now - Trunc(MinutesVisible) to m_now, oldest first: the flashes shown, the burst on
// new ones (GLMNewFlashEffect) and the hover text of the first flash under the cursor.
void WalkGLMBins(const TGLMRenderList &list, const TGLMFrameInput &in, TGLMFrameOutput &out);
// The globe point of a longitude and latitude faces the eye (lies on the near side of the globe as it
// is turned): the far side is hidden by the globe, whatever the depth of its screen points.
bool GLMFlashFacesEye(const TMapCamera &camera, float lon, float lat);
// Sprites whose globe point lies on screen (10 pixels of margin) in front of depth 0.9125.
int32_t CountGLMSpritesInView(const std::vector<TSpriteMinColorScaleProjVertex> &sprites, const TMapCamera &camera,
                              float width, float height);
// Back to the first frame's state (tests and the device's release).
void ResetGLMRenderState();
// Forgets the icon texture, so that the next frame loads the image of the current icon number.
void FreeGLMIconTexture();
// True when the flash is under the cursor: planar distance below 5 x the map scale.
bool IsGLMFlashUnderCursor(float lon, float lat, float cursorLon, float cursorLat, float mapScale);
// "Flash (30.0s ago)" / "Flash (1.5mins ago)" and the id, area and energy lines.
std::string GLMFlashHoverText(double minutesAgo, const TGLMRenderObject &flash);

} // namespace lightning

void RenderGLM();
