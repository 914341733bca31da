// River gauges: the NWS river gauges of the national AHPS tables as coloured icons (green below the
// action stage, orange from it, magenta from the flood stage), for the current observations or the
// forecast 1 to 4 days out.
//
// A one-pass loader thread (TNWSHydroProductLoader, started by StartHydroProductLoader) keeps the
// chosen national archive in the data folder's Text folder, fetching it at most every few minutes,
// and reads its attribute table into a work list; the rendering thread copies a published list and
// draws it in layer id 3, with the hover block of the gauge under the cursor.
#pragma once

#include "core/basic_products.h"
#include "render/render_dx11.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

struct TAHPSObservation {
    bool forecast = false;
    float x = 0, y = 0;             // longitude, latitude
    float height = 0;               // stage, in units (feet, or kcfs at a gauge that reports its flow)
    float action = 0;               // action stage, in units; 0 or less when none
    float flood = 0;                // flood stage, in units; 0 or less when none
    float flow = 0;                 // the observed second value, in flowUnits; 0 when none
    std::string units = "ft";       // the table's unit of the stage and its action and flood stages
    std::string flowUnits = "kcfs"; // the table's unit of the second value
    std::string timestamp;          // at most 20 characters, ending " UTC" ("2023-07-22 21:30 UTC")
    std::string id;                 // at most 5 characters
    uint8_t color[3] = {};          // blue, green, red
    gpu::Rect iRect{};              // icon in the icon sheet
    glm::vec3 tSC{0.0f};            // screen offset of the icon from the gauge's point
    bool nofilter = false;          // drawn at every zoom
};

class TNWSHydroProductLoader : public TZRK4ProductLoaderThread {
public:
    std::atomic<TDateTime> LastUpdated{0}; // local time of its creation
    ~TNWSHydroProductLoader() override { WaitFor(); }

protected:
    void Execute() override;
};

// The drawn list (rendering thread; the UI thread empties it and the loader asks whether it is
// empty, both under RiverGaugesLock), the loader's list, and the two hand-over flags.
extern std::vector<TAHPSObservation> RiverGauges;
extern std::vector<TAHPSObservation> RiverGaugesWork;
extern std::mutex RiverGaugesLock;
extern std::atomic<bool> RiverGaugesNew;    // a new work list waits to be copied
extern std::atomic<bool> RiverGaugesReload; // the table must be read again

// Scheduler, product-status change and frame: a new loader unless one runs; without force only
// more than 2 minutes after the previous start. The test and the replacement run under one lock.
void StartHydroProductLoader(bool force);
// Reads the attribute table into RiverGaugesWork and publishes it. False when nothing was published
// (no file, or the shapefile access stayed busy): the old gauges stay then. A table that is not whole
// publishes the last whole read of it instead (of dataTime, UTC, its archive's time; the table's own
// time when 0) and the layer's status line says so; while none came before, the gauges it holds whole.
bool LoadRiverGaugeTable(const std::string &path, bool forecast, TDateTime dataTime = 0);
// The gauges of a table as LoadRiverGaugeTable reads them: read is false when there was no file or
// the shapefile access stayed busy; complete is false when the table does not open or is not whole, or
// a column it reads is neither text nor a number (damage says why); leftOut counts the gauges whose
// position is empty or not a finite number, notCurrent those without a current reading (an empty
// reading, or a status that marks it out of date: "obs_not_current", "fcst_not_current",
// "out_of_service"), which are not shown.
struct TRiverGaugeRead {
    std::vector<TAHPSObservation> gauges;
    bool read = false;
    bool complete = false;
    std::string damage;
    int leftOut = 0;
    int notCurrent = 0;
};
TRiverGaugeRead ReadRiverGaugeTable(const std::string &path, bool forecast);
// Layer id 3.
void RenderRiverObservations();

namespace hazards {

// The archive of a choice (0 current, n days out), the address on the AHPS host and the table read.
std::string RiverGaugeArchive(int index);
std::string RiverGaugeURL(int index);
std::string RiverGaugeTablePath(int index);
// One loader pass (also callable without the thread, for tests).
void RunHydroProductPass();
// Extracts a downloaded archive (a gzipped tar) into the folder named after it.
bool ExtractRiverGaugeArchive(const std::string &archive);
// The time a gauge's hover shows: the table's time with " UTC", its seconds dropped when it has them.
std::string RiverGaugeTime(const std::string &tableTime);
// The category fields of a gauge from its stage, action and flood stages.
void SetRiverGaugeCategory(TAHPSObservation &gauge);
// The hover block of a gauge (without the separator before it).
std::string RiverGaugeRolloverText(const TAHPSObservation &gauge);
// The frame's choice of another day: forces a read of the new table and empties the drawn list.
void ReloadRiverGauges();
// Rendering thread: copies a published work list into the drawn list.
void TakeRiverGauges();
// The state line of the layer for the miscellaneous frame.
std::string RiverGaugesStatusText();
// The scheduler's hook and the layer routine (after what layer 3 holds).
void InstallRiverGauges();
// Waits for and frees the loader (shutdown and tests).
void FreeHydroProductLoader();
// Rendering thread: releases the icon sheet.
void FreeRiverGaugeTextures();

} // namespace hazards
