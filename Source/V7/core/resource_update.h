// Update checks of slowly changing resources and the hashes loaders key their files by.
//
// Loaders fetch some resources (station tables, product listings, bundles) only every so many
// minutes, whatever the scheduler's rhythm. The time of each resource's last check lives in one
// table for the run, keyed by the resource's path or URL; lookups share its lock, stamps take it
// alone. Times are local, from core::ProductClock.NowLocal (tests install a fake clock there).
#pragma once

#include "core/globals.h"

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

struct TZRK4ResourceUpdateCheck {
    std::string dfPath;         // the resource's key
    TDateTime dfLastUpdate = 0; // local time of the last check
    TDateTime dfPrevious = 0;   // the stamp before the last due answer (0: none)
};

// In order of first stamping; never shrinks while the program runs.
extern std::vector<TZRK4ResourceUpdateCheck> ResourceUpdateChecks;
extern std::shared_mutex ResourceUpdateChecksLock;

// The last stamp of Path (exact match); 0 when it was never stamped.
TDateTime GetResourceUpdateTime(std::string_view Path);
// Stamps Path with the local time now.
void StampResourceUpdateCheck(std::string_view Path);
// True when Path was never stamped or at least Minutes minutes have passed since its stamp; a True
// answer stamps Path at once, so only one of several callers gets it.
bool IsResourceUpdateDue(std::string_view Path, float Minutes);
// Takes back the stamp of the last due answer for Path after its download failed, so that the
// resource is due again at once rather than after a whole interval without it.
void ResourceUpdateFailed(std::string_view Path);
// The check of a due Path, after its conditional download: a new file and an unchanged one (304)
// keep the stamp; a failed exchange (net::LastExchangeFailure on this thread) takes it back.
void ResourceUpdateDownloaded(std::string_view Path, bool NewFile);

// The MD5 digest (32 lower-case hexadecimal digits) of a shapefile, cached by path and size in
// DataFolder + "GISShapefileMD5Cache.dat" (lines "path,size,digest"), so that a large file is
// hashed again only when its size changes. Raises core::EFileError when the file cannot be read
// or the cache cannot be written.
void GetCachedShapefileMD5(const std::string &FileName, std::string &MD5);

namespace core {

// 32-bit FNV-1a of the text's bytes (offset basis 2166136261, prime 16777619).
uint32_t HashFNV1a(std::string_view text);

// The MD5 digest of a file's bytes as 32 lower-case hexadecimal digits. Raises core::EFileError.
std::string FileMD5(const std::string &fileName);

// Forgets every update check (tests).
void ResetResourceUpdateChecks();

} // namespace core
