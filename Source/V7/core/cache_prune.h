// Pruning of the cache folders by age: at most every 6 hours from the memory timer, on a pool
// task, and at once from the settings dialog, which also shows the cache size. Pruning deletes
// files only, never folders, and never reports an error. The time of the last pass is the
// configuration's lastCacheClear, so the 6-hour window spans program runs.
#pragma once

#include "core/globals.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace platform::os {
class TTask;
}

// Deletes, in Folder and every folder below it, each file whose last write lies more than
// AgeLimitHours (fractional) from the local time now; a file exactly at the limit stays. Mask (a
// shell pattern such as "*" or "*.dat") selects files in Folder itself only; folders below are
// searched whole. Hidden files count. Symbolic links are removed by their own time and never
// followed, and nothing outside DataFolder is touched. Errors end the call silently.
void DeleteOldFiles(const std::string &Folder, const std::string &Mask, float AgeLimitHours);
// A file time as local TDateTime.
TDateTime FileTimeToLocalDateTime(const timespec &FileTime);
// Prunes every cache folder of core::CacheAgeLimits, in order.
void DeleteCacheFiles();
// Called on every memory-timer tick: when more than 6 hours (either way) lie between NowUTC and
// lastCacheClear, moves lastCacheClear to now and starts a pass on the shared pool, which ends by
// stamping the configuration on the UI thread. Returns the started task, or nothing.
std::shared_ptr<platform::os::TTask> VIZ4CheckCacheClear();
// Runs on the UI thread: lastCacheClear := NowUTC, written to General/LastCacheClear and flushed.
// Without a configuration (no data folder) nothing happens.
void StampCacheClear();

namespace core {

struct TCacheAgeLimit {
    const char *Folder; // below DataFolder
    float Hours;
};
// The cache folders and their age limits, in the order they are pruned.
extern const std::array<TCacheAgeLimit, 13> CacheAgeLimits;

// Bytes of all files below the counted cache folders (Level3, Level2, Raster, Text, Model, NDFD,
// METAR, Tropical, Misc; the radar mosaic, custom radar, observation and long-term folders are not
// counted), as a 64-bit sum.
int64_t CacheFilesSize();
// The settings dialog's size message: whole megabytes followed by "MB", e.g. "123MB".
std::string CacheSizeText();
// The settings dialog's manual clear: prunes now, whatever the 6-hour window, then stamps the
// configuration (also when pruning failed).
void ManualCacheClear();

} // namespace core
