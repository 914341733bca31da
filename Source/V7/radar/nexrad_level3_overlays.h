// Level III overlay products: the storm cells (58), the melting layer (166), the tornado vortex
// signatures (61), the hail index (59) and the mesocyclones (141) of the selected site, kept as six
// product slots of 130 decoded frames each, whatever radar data the map shows.
//
// One thread keeps each enabled slot's index of the product server's listing, queues the frames
// the cache lacks on the shared Level III download queue and decodes the downloaded files into the
// frame table; the download workers ask it to load again after each overlay file they fetch.
//
// Frames are decoded off to the side and swapped into the table whole under
// NEXRADLevel3NonRadialBusy, a reader/writer lock: the swaps and the frees take it exclusively;
// the renderer, the storm cell list and the filter mask hold it shared while they read and skip
// their work when they cannot have it at once. A reader therefore never meets half a frame, and no
// writer waits on a reader for longer than one reading.
#pragma once

#include "nexrad_decode.h"
#include "nexrad_level3_load.h"

#include "core/basic_products.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

constexpr int NEXRADLevel3NonRadialSlotCount = 6;
constexpr int NEXRADLevel3NonRadialFrameCount = 130;

// One decoded overlay frame.
struct TNEXRADLevel3NonRadialProduct {
    std::string Site;      // site id, at most 4 characters
    std::string pCode;     // product code, at most 5 characters
    std::string framePath; // the numbered file the frame was loaded for
    TNEXRADLevel3NonRadialMessage L3_DATA;
    TNEXRADLevel3Message L3_MESSAGE;
};
using TNEXRADLevel3NonRadialFrames = std::array<TNEXRADLevel3NonRadialProduct, NEXRADLevel3NonRadialFrameCount>;

// Slot s, frame k of the index (k = 0 newest) in element 129 - k. Read under the lock below.
extern std::array<TNEXRADLevel3NonRadialFrames, NEXRADLevel3NonRadialSlotCount> NEXRADLevel3NonRadialProducts;
extern std::shared_mutex NEXRADLevel3NonRadialBusy;
// The index of each slot's product; guarded by NEXRADLevel3NonRadialIndexLock.
extern std::array<TNEXRADLevel3Index, NEXRADLevel3NonRadialSlotCount> NEXRADLevel3NonRadialIndexes;
extern std::mutex NEXRADLevel3NonRadialIndexLock;
// Set by the Level III switch-off; the next rendered frame clears it and frees the whole table.
// While it is set no request or load is done.
extern std::atomic<bool> FreeNEXRADLevel3NonRadialRequest;
// The renderer found the newest frame of a slot older than the one before it: the next load of
// that slot reads the newest frame again (the frame's path counts as cleared).
extern std::array<std::atomic<bool>, NEXRADLevel3NonRadialSlotCount> NEXRADLevel3NonRadialReloadNewest;

class TNEXRADLevel3NonRadialDownloadFacilitateThread : public TZRK4ProductLoaderThread {
public:
    TNEXRADLevel3NonRadialDownloadFacilitateThread() = default;
    ~TNEXRADLevel3NonRadialDownloadFacilitateThread() override;
    std::atomic<bool> forceUpdate{false};
    // A pass refreshes every enabled slot's index first and fetches each newest frame again.
    std::atomic<bool> latestUpdate{false};
    std::atomic<bool> executionFinished{false};
    // The engine is being stopped: the thread leaves at its next test.
    std::atomic<bool> stopRequest{false};

protected:
    void Execute() override;

private:
    void Pass();
    void SlotPass(int slot);
    bool Running() const;
};

// The thread (nil before the first request); replaced under NEXRADLevel3NonRadialThreadLock.
extern TNEXRADLevel3NonRadialDownloadFacilitateThread *NEXRADLevel3NonRadialDownloadFacilitateThread;
extern std::mutex NEXRADLevel3NonRadialThreadLock;

// The product code of a slot; the melting layer's follows the chosen elevation.
std::string GetNEXRADLevel3NonRadialCode(int slot);
// Whether the overlay switch of a slot is on (slot 1 has none and never is).
bool NEXRADLevel3NonRadialSlotEnabled(int slot);
// Any of the five overlay switches is on.
bool NEXRADLevel3NonRadialOverlaysOn();
// An enabled slot's index was built for another site, or an index's next update is due.
bool NEXRADLevel3NonRadialProductsStale();
// Starts or wakes the overlay thread (scheduler pass, forced refresh, the radar frame's boxes).
void RequestNEXRADLevel3NonRadialUpdate(bool force);
// Reads a product file into a new frame and swaps it into element `frame` of the slot (with its
// path, site and code); False, leaving the frame as it was, when the file could not be read.
bool LoadNEXRADLevel3NonRadialFrame(const std::string &path, int slot, int frame);
// Loads the downloaded frames of a slot that changed; returns at once while another load runs or
// the free request is pending. Never raises.
void LoadNEXRADLevel3NonRadialFrames(int slot);
// Empties every frame of the table (rendering thread, at the free request).
void FreeNEXRADLevel3NonRadialProducts();
// Empties the frames of one slot.
void ClearNEXRADLevel3NonRadialSlot(int slot);

namespace nexrad_overlays {

// Calls from the overlay engine into the radar display.
struct TOverlayHooks {
    // After a load stored new frames (the lock released, on the loading thread): the storm cell
    // filter mask and the storm cell list's rebuild.
    std::function<void()> FramesLoaded;
};
extern TOverlayHooks Hooks;

// The melting-layer elevation index was changed: the slot's frames go and its index is built
// again for the new product at the next pass.
void ClearMeltingLayerFrames();
// Fills the engine's and the scheduler's overlay hooks (called by the engine's installation).
void InstallHooks();
// Stops and joins the overlay thread (program end and tests).
void FreeThread();
// Empties the table, the indexes and the flags (tests).
void Reset();

} // namespace nexrad_overlays
