// Hourly packed surface-observation files ("F_" + yyyymmddhh + ".viz4obs" from the static data host):
// the reader and the per-station series it would feed. The product is dormant: nothing creates the
// file list, its update and check do nothing, and its layer routine only times its phase of the frame.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

class TZRK4SurfaceObsFile;

struct TZRK4SurfaceObsFiles {
    std::shared_mutex FLock;
    std::unique_ptr<std::vector<std::unique_ptr<TZRK4SurfaceObsFile>>> ObsFiles; // nothing creates it

    // Frees every file object and the list (program end).
    void DestroyObsData();
};
extern TZRK4SurfaceObsFiles SurfaceObsFiles;

// Scheduler and product-status entry points of the dormant product: they do nothing.
void CheckSurfaceObservationsUpdate();
void UpdateSurfaceObservations();
// Layer 13 after the METAR plots: starts the frame's "Obs" timer and draws nothing.
void RenderSurfaceObservations();
