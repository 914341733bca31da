// GRIB2 messages fetched by inventory byte ranges, from model servers or out of a local file.
#include "models/model_pro_products.h"

#include "core/globals_process.h"
#include "core/networking.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <streambuf>
#include <thread>

std::string ModelStatusText;
std::mutex ModelStatusTextLock;

void AddModelStatusText(const std::string &Text) {
    std::lock_guard lock(ModelStatusTextLock);
    ModelStatusText += Text + "\r\n";
}

namespace models {

uint64_t MaxOpenRangeBytes = uint64_t(2) << 30;

namespace {

// Requests of the current UTC minute, shared by every loader thread.
std::mutex ThrottleLock;
int64_t ThrottleMinute = -1;
uint32_t ThrottleCount = 0;

// Waits as the request rate of this minute asks, then counts this request.
void ThrottleRangeRequest() {
    uint32_t delay = 0;
    {
        std::lock_guard lock(ThrottleLock);
        const int64_t minute = static_cast<int64_t>(std::time(nullptr)) / 60;
        if (minute != ThrottleMinute) {
            ThrottleMinute = minute;
            ThrottleCount = 0;
        }
        delay = GRIBRequestThrottleDelay(ThrottleCount);
        ++ThrottleCount;
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

// A body sink that refuses bytes beyond its limit, which ends the transfer as failed.
class TLimitedFileBuf : public std::streambuf {
public:
    TLimitedFileBuf(std::FILE *file, uint64_t limit) : File(file), Limit(limit) {}
    uint64_t Written = 0;

protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        if (Written + static_cast<uint64_t>(n) > Limit)
            return 0;
        const size_t put = std::fwrite(s, 1, static_cast<size_t>(n), File);
        Written += put;
        return static_cast<std::streamsize>(put);
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::FILE *File;
    uint64_t Limit;
};

// First byte position of a "Content-Range: bytes s-e/total" value; -1 when it has none.
int64_t ContentRangeStart(const std::string &value) {
    const size_t bytes = value.find("bytes");
    if (bytes == std::string::npos)
        return -1;
    size_t at = value.find_first_of("0123456789", bytes);
    if (at == std::string::npos)
        return -1;
    int64_t start = 0;
    while (at < value.size() && value[at] >= '0' && value[at] <= '9')
        start = start * 10 + (value[at++] - '0');
    return start;
}

// The HTTP range of the bytes from Start up to (not including) End; -1: to the end of the file.
std::string RangeText(int64_t start, int64_t end) {
    return "bytes=" + std::to_string(start) + "-" + (end >= 0 ? std::to_string(end - 1) : std::string());
}

// Fetches the bytes from Start up to (not including) End (-1: to the end) of the GRIB2 file at URL
// into Path. The file is written only when the answer carries that range: 206 with the asked start,
// or a whole-file 200 that is exactly the range (from byte 0, of the expected length). Error pages
// and whole files answered to a range request are never stored as GRIB.
bool FetchRange(const std::string &url, const std::string &path, int64_t start, int64_t end,
                const std::string &trackingID) {
    const std::string range = RangeText(start, end);
    const uint64_t expected = end >= 0 ? static_cast<uint64_t>(end - start) : 0;
    const std::string temp = path + ".part" + std::to_string(::getpid());
    std::FILE *file = std::fopen(temp.c_str(), "wb");
    if (!file)
        return false;
    TLimitedFileBuf buffer(file, end >= 0 ? expected : MaxOpenRangeBytes);
    std::ostream stream(&buffer);
    std::optional<net::THTTPResponse> response;
    const bool got = HTTPGetToStream(url, stream, {{"Range", range}}, response, trackingID);
    const bool closed = std::fclose(file) == 0;
    bool ok = got && closed && response && stream.good();
    if (ok) {
        const long status = response->StatusCode;
        if (status == 206) {
            // A body shorter than asked (the file's end) is left to the caller's size check.
            ok = ContentRangeStart(response->HeaderValue("Content-Range")) == start;
        } else {
            ok = status == 200 && start == 0 && (end < 0 || buffer.Written == expected);
        }
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temp.c_str());
    return false;
}

// A name the routine may create: a plain file name, never a path.
bool IsPlainFileName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

std::string WithoutExtension(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool StartsWith(const std::string &text, const char *prefix) {
    return text.rfind(prefix, 0) == 0;
}

int64_t MessageStart(const std::string &line, const std::string &separator) {
    if (line.size() <= 35 || !IsDigitChar(line[0]) || separator.empty())
        return -1;
    const TExplodeArray items = Explode(separator, line);
    if (items.size() <= 2)
        return -1;
    const std::string text = core::TrimBlanks(items[1]);
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

} // namespace

uint32_t GRIBRequestThrottleDelay(uint32_t RequestsThisMinute) {
    if (RequestsThisMinute <= 25)
        return 0;
    const double ms = std::round((RequestsThisMinute - 25) / 45.0 * 1000.0);
    return static_cast<uint32_t>(std::min(ms, 1500.0));
}

void ResetGRIBRequestThrottle() {
    std::lock_guard lock(ThrottleLock);
    ThrottleMinute = -1;
    ThrottleCount = 0;
}

} // namespace models

bool DownloadGRIBFieldsByIndex(int Index, const std::vector<std::string> &Sources,
                               const std::vector<std::string> &Names, const std::string &Separator,
                               const std::string &Folder, const std::string &InventoryName,
                               const std::string &FieldText) {
    namespace fs = std::filesystem;
    if (Index < 0 || static_cast<size_t>(Index) >= Sources.size() || static_cast<size_t>(Index) >= Names.size())
        return false;
    const std::string &source = Sources[Index];
    const std::string &name = Names[Index];
    const std::string modelFolder = DataFolder + "Model/";
    const std::string folder = Folder.empty() ? modelFolder : Folder;
    const std::string inventoryName = InventoryName.empty() ? name + ".idx" : InventoryName;
    // The produced files are named by the callers; nothing may land outside their folders.
    if (!models::IsPlainFileName(name) || !models::IsPlainFileName(inventoryName))
        return false;
    const bool remote = models::StartsWith(source, "https://") || models::StartsWith(source, "http://");
    bool result = true;
    try {
        const std::string inventory = folder + inventoryName;
        if (fs::exists(inventory) && GetFileSizeOrZero(inventory) == 0)
            DeleteFileIfExists(inventory);
        if (GetFileSizeOrZero(inventory) == 0 && remote)
            DownloadFileIfModified(source, inventory, "MOD_IDX_" + models::WithoutExtension(inventoryName));
        if (GetFileSizeOrZero(inventory) == 0)
            return false;

        const std::vector<std::string> lines = models::ReadTextLines(inventory);
        std::vector<int64_t> starts(lines.size(), -1), ends(lines.size(), -1);
        for (size_t k = 0; k < lines.size(); ++k)
            starts[k] = models::MessageStart(lines[k], Separator);
        // A message ends where the next message starts (lines between that are no message lines
        // are passed over); the last one is open. The fields of one message (wind components,
        // shear vectors) share its start: each of their lines takes the whole message, whose grids
        // the decoder gives one after the other.
        int64_t next = -1, nextEnd = -1; // the following message line's start and end
        for (size_t k = lines.size(); k-- > 0;) {
            if (starts[k] < 0)
                continue;
            ends[k] = starts[k] == next ? nextEnd : next;
            next = starts[k];
            nextEnd = ends[k];
        }

        const std::string grib = remote ? source.substr(0, source.size() >= 4 ? source.size() - 4 : 0) : source;
        const std::string target = folder + name;
        for (size_t k = 0; k < lines.size(); ++k) {
            const int64_t start = starts[k], end = ends[k];
            if (start < 0 || lines[k].find(FieldText) == std::string::npos)
                continue;
            try {
                const std::string existing = modelFolder + name;
                const bool complete = fs::exists(existing) && (end < 0 || GetFileSizeOrZero(existing) >= end - start);
                if (!complete) {
                    if (remote) {
                        models::ThrottleRangeRequest();
                        const std::string id =
                            "MOD_F_" + models::WithoutExtension(inventoryName) + "_" + models::RangeText(start, end);
                        if (!models::FetchRange(grib, target, start, end, id))
                            result = false;
                    } else {
                        const int64_t stop = end >= 0 ? end : GetFileSizeOrZero(source);
                        CopyFileByteRange(source, existing, start, stop);
                    }
                }
                if (end >= 0 && fs::exists(target) && GetFileSizeOrZero(target) < end - start)
                    DeleteFileIfExists(target);
            } catch (const std::exception &) {
                result = false;
            }
        }
    } catch (const std::exception &) {
        return false;
    }
    return result;
}
