#include "observations/surface_engine.h"

#include "render/render_dx11.h"

#include <mutex>

class TZRK4SurfaceObsFile {};

TZRK4SurfaceObsFiles SurfaceObsFiles;

void TZRK4SurfaceObsFiles::DestroyObsData() {
    std::unique_lock lock(FLock);
    ObsFiles.reset();
}

void CheckSurfaceObservationsUpdate() {}

void UpdateSurfaceObservations() {}

void RenderSurfaceObservations() {
    FrameTimers.timers[2].Start("Obs");
}
