/*
 * Deletes aged files below the data folder and records when that was last done. A table of folders
 * and limits drives DeleteCacheFiles, which hands each row to DeleteOldFiles; that checks the path
 * and then starts a recursive walk. The timer check runs the pass on a pool task, the manual clear
 * runs it on the calling thread, and both finish in StampCacheClear. The two routes share
 * Configuration.lastCacheClear, which decides whether the timer check may start another pass.
 */
#include "core/cache_prune.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "platform/os/thread_pool.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace core {

const std::array<TCacheAgeLimit, 13> CacheAgeLimits = {{
    {"Level3", 10},
    {"Level2", 6},
    {"CustomRadar", 6},
    {"MRMS", 2},
    {"Raster", 10},
    {"Text", 36},
    {"Obs", 10},
    {"Long", 840},
    {"Model", 16},
    {"NDFD", 16},
    {"METAR", 40},
    {"Tropical", 150},
    {"Misc", 50},
}};

namespace {

constexpr double CacheClearIntervalHours = 6;

// Walks one folder; false when listing failed, which ends the whole call.
bool DeleteOldFilesBelow(const fs::path &folder, const std::string &mask, float ageLimitHours, TDateTime nowLocal) {
    // The error-code overloads keep a listing failure from throwing; it ends the loop and comes
    // back as false.
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        struct stat info {};
        // lstat describes a link itself, so a link to a folder is not taken for a folder and falls
        // through to the file branch.
        if (lstat(entry.c_str(), &info) != 0)
            continue; // gone meanwhile
        if (S_ISDIR(info.st_mode)) {
            if (!DeleteOldFilesBelow(entry, "*", ageLimitHours, nowLocal))
                return false;
            continue;
        }
        if (fnmatch(mask.c_str(), entry.filename().c_str(), 0) != 0)
            continue;
        // TDateTime counts days, hence the 24. The absolute value means a file stamped 11 hours
        // ahead also exceeds a 10-hour limit.
        const double ageHours = std::fabs(nowLocal - FileTimeToLocalDateTime(info.st_mtim)) * 24.0;
        if (ageHours > ageLimitHours) {
            std::error_code ignored;
            fs::remove(entry, ignored); // a link goes, its target stays
        }
    }
    return !ec;
}

} // namespace

int64_t CacheFilesSize() {
    int64_t total = 0;
    for (const char *folder : {"Level3", "Level2", "Raster", "Text", "Model", "NDFD", "METAR", "Tropical", "Misc"})
        total += FolderSize(DataFolder + folder, true);
    return total;
}

std::string CacheSizeText() {
    // Rounds to the nearest megabyte; in the default rounding mode halves go to the even number,
    // so 2.5 MB shows as "2MB".
    return std::to_string(static_cast<int64_t>(std::nearbyint(static_cast<double>(CacheFilesSize()) / 1048576.0))) +
           "MB";
}

void ManualCacheClear() {
    try {
        DeleteCacheFiles();
    } catch (...) {
        // The stamp is written whatever pruning did.
    }
    StampCacheClear();
}

} // namespace core

TDateTime FileTimeToLocalDateTime(const timespec &FileTime) {
    const double unixSeconds = static_cast<double>(FileTime.tv_sec) + static_cast<double>(FileTime.tv_nsec) / 1e9;
    return core::UTCToLocal(core::UnixToDateTime(unixSeconds));
}

void DeleteOldFiles(const std::string &Folder, const std::string &Mask, float AgeLimitHours) {
    // Only folders below the data folder are pruned.
    if (DataFolder.empty() || !core::IsPathBelow(Folder, DataFolder))
        return;
    fs::path top = fs::path(Folder).lexically_normal();
    // A trailing slash leaves an empty last component. Dropping it makes the link test below look
    // at the folder's own entry instead of what it points to.
    if (!top.has_filename())
        top = top.parent_path();
    // A linked cache folder is not followed out of the data folder.
    std::error_code ec;
    if (fs::is_symlink(top, ec))
        return;
    core::DeleteOldFilesBelow(top, Mask, AgeLimitHours, core::ProductClock.NowLocal());
}

void DeleteCacheFiles() {
    // The names are joined without a separator, so DataFolder must end with its own.
    for (const core::TCacheAgeLimit &row : core::CacheAgeLimits)
        DeleteOldFiles(DataFolder + row.Folder, "*", row.Hours);
}

std::shared_ptr<platform::os::TTask> VIZ4CheckCacheClear() {
    const TDateTime now = core::ProductClock.NowUTC();
    // A clock set back by more than the interval opens the window too; a gap of exactly 0.25 day
    // is 6 hours and does not.
    if (std::fabs(now - Configuration.lastCacheClear.load()) * 24.0 <= core::CacheClearIntervalHours)
        return nullptr;
    // Moved before the task starts, so the following ticks find the window closed.
    Configuration.lastCacheClear = now;
    auto task = platform::os::TTask::Create([] {
        Configuration.lastCacheClear = core::ProductClock.NowUTC();
        core::ProductClock.Sleep(500);
        try {
            DeleteCacheFiles();
        } catch (...) {
            // The stamp below is written whatever pruning did.
        }
        const auto &run = net::UIHooks().RunOnUIThread;
        // With no UI hook installed the stamp is written directly on the pool thread.
        if (run)
            run(StampCacheClear, true);
        else
            StampCacheClear();
    });
    task->Start();
    return task;
}

void StampCacheClear() {
    if (!ConfigurationINI)
        ReadConfigurationSettingsINI();
    // Still empty after the load attempt, so there is nowhere to write and lastCacheClear stays as
    // it was.
    if (!ConfigurationINI)
        return;
    const TDateTime now = core::ProductClock.NowUTC();
    Configuration.lastCacheClear = now;
    ConfigurationINI->WriteDateTime("General", "LastCacheClear", now);
    ConfigurationINI->UpdateFile();
}
