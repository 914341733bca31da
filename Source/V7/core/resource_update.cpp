#include "core/resource_update.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/networking.h"

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

std::vector<TZRK4ResourceUpdateCheck> ResourceUpdateChecks;
std::shared_mutex ResourceUpdateChecksLock;

namespace {

const char *const ShapefileMD5CacheName = "GISShapefileMD5Cache.dat";

// One cache line at a time: the cache file is read, changed and written whole.
std::mutex md5CacheLock;

TZRK4ResourceUpdateCheck *FindCheck(std::string_view path) {
    for (auto &check : ResourceUpdateChecks)
        if (check.dfPath == path)
            return &check;
    return nullptr;
}

// A cache line "path,size,digest". The path may itself hold commas, so the two last fields are
// taken from the right and the path must match whole.
struct TMD5CacheLine {
    std::string_view path;
    std::string_view size;
    std::string_view digest;
};

bool SplitCacheLine(std::string_view line, TMD5CacheLine &out) {
    const size_t last = line.rfind(',');
    if (last == std::string_view::npos || last == 0)
        return false;
    const size_t middle = line.rfind(',', last - 1);
    if (middle == std::string_view::npos)
        return false;
    out.path = line.substr(0, middle);
    out.size = line.substr(middle + 1, last - middle - 1);
    out.digest = line.substr(last + 1);
    return true;
}

bool ReadsAsSize(std::string_view text, int64_t size) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value == size;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace

TDateTime GetResourceUpdateTime(std::string_view Path) {
    std::shared_lock guard(ResourceUpdateChecksLock);
    const TZRK4ResourceUpdateCheck *check = FindCheck(Path);
    return check ? check->dfLastUpdate : 0;
}

void StampResourceUpdateCheck(std::string_view Path) {
    const TDateTime now = core::ProductClock.NowLocal();
    std::unique_lock guard(ResourceUpdateChecksLock);
    if (TZRK4ResourceUpdateCheck *check = FindCheck(Path))
        check->dfLastUpdate = now;
    else
        ResourceUpdateChecks.push_back({std::string(Path), now});
}

bool IsResourceUpdateDue(std::string_view Path, float Minutes) {
    const TDateTime now = core::ProductClock.NowLocal();
    {
        std::shared_lock guard(ResourceUpdateChecksLock);
        const TZRK4ResourceUpdateCheck *check = FindCheck(Path);
        if (check && core::MinutesBetween(now, check->dfLastUpdate) < Minutes)
            return false;
    }
    // Asked again under the write lock, so that of callers racing here only one is answered True.
    std::unique_lock guard(ResourceUpdateChecksLock);
    TZRK4ResourceUpdateCheck *check = FindCheck(Path);
    if (!check) {
        ResourceUpdateChecks.push_back({std::string(Path), now, 0});
        return true;
    }
    if (core::MinutesBetween(now, check->dfLastUpdate) < Minutes)
        return false;
    check->dfPrevious = check->dfLastUpdate;
    check->dfLastUpdate = now;
    return true;
}

void ResourceUpdateFailed(std::string_view Path) {
    std::unique_lock guard(ResourceUpdateChecksLock);
    if (TZRK4ResourceUpdateCheck *check = FindCheck(Path))
        check->dfLastUpdate = check->dfPrevious;
}

void ResourceUpdateDownloaded(std::string_view Path, bool NewFile) {
    if (!NewFile && !net::LastExchangeFailure().empty())
        ResourceUpdateFailed(Path);
}

void GetCachedShapefileMD5(const std::string &FileName, std::string &MD5) {
    MD5.clear();
    const std::string cacheFile = DataFolder + ShapefileMD5CacheName;
    std::lock_guard guard(md5CacheLock);

    std::vector<std::string> lines;
    std::string text;
    if (core::ReadFileBytes(cacheFile, text))
        lines = SplitLines(text);
    const int64_t size = GetFileSizeOrZero(FileName);
    size_t found = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        TMD5CacheLine line;
        if (SplitCacheLine(lines[i], line) && line.path == FileName) {
            found = i;
            if (ReadsAsSize(line.size, size) && line.digest.size() == 32)
                MD5 = std::string(line.digest);
            break;
        }
    }
    if (!MD5.empty())
        return;

    MD5 = core::FileMD5(FileName);
    const std::string entry = FileName + "," + std::to_string(size) + "," + MD5;
    if (found < lines.size())
        lines[found] = entry;
    else
        lines.push_back(entry);
    std::string out;
    for (const auto &line : lines)
        out += line + "\r\n";
    core::WriteFileAtomically(cacheFile, out);
}

namespace core {

uint32_t HashFNV1a(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string FileMD5(const std::string &fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw EFileError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw EFileError("MD5 is not available");
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got)) != 1)
            throw EFileError("MD5 of \"" + fileName + "\" failed");
    }
    if (in.bad())
        throw EFileError("Cannot read file \"" + fileName + "\"");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        throw EFileError("MD5 of \"" + fileName + "\" failed");
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

void ResetResourceUpdateChecks() {
    std::unique_lock guard(ResourceUpdateChecksLock);
    ResourceUpdateChecks.clear();
}

} // namespace core
