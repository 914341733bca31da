// The GIS complement: the forecast zone shapefiles, the detailed state and county boundaries with
// lakes, and the national primary roads, fetched beyond what is installed with the program. The
// completeness test removes every incomplete item whole, so a later start finds either a complete
// item or nothing.
#pragma once

#include <atomic>
#include <cstdint>

// 0 idle, 1 the complement archive is next, 2 the primary roads are next. Set by the resource
// downloader's thread, acted on by the UI thread.
extern std::atomic<uint8_t> GISDownloadStep;

// True when all three items are complete; deletes what is incomplete (the primary roads not while
// they are being downloaded) and shows the result on the GIS download window when it exists.
bool CheckGISComplement();
void SetGISDownloadStepComplement();
void SetGISDownloadStepRoads();
// Rewrites GISLayers.dat with the four default lines and restarts the layer manager.
void RestoreDefaultGISLayers();

namespace gis {
constexpr int ZoneShapefilesComplete = 4389;
constexpr uintmax_t PrimaryRoadsCompleteBytes = 38'000'000;
// The three items' completeness, without deleting anything.
bool ZonesComplete();
bool ComplementComplete();
bool PrimaryRoadsComplete();
} // namespace gis
