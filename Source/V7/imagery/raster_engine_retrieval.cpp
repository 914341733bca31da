// Frame retrieval: the product folder's listing "ls", the choice of the frames of the loop, and
// their parallel download into the cache folder (single frames, triple frames, "frames.zip").
#include "imagery/raster_engine.h"

#include "core/basic_products.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace raster {

std::string StaticDataHost() {
    std::string host = Configuration.serviceHosts.StaticData;
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

bool IsSafeFrameName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
        return false;
    if (name == "ls" || name == "proj" || name == "frames.zip")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

} // namespace raster

namespace {

bool Contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Unix seconds of a frame name's valid time; False when the name has none.
bool FrameUnixTime(const std::string &name, bool unixTime, double &seconds) {
    TDateTime time = 0;
    if (!raster::FrameNameTime(name, unixTime, time))
        return false;
    seconds = std::round(core::DateTimeToUnix(time));
    return true;
}

// Unix seconds of now less a loop of H hours.
double LoopStart(double H) {
    return std::round(core::DateTimeToUnix(raster::Now())) - std::trunc(H * 3600.0);
}

} // namespace

std::string TZRK4RasterObject::FrameURL(const std::string &name) const {
    return raster::StaticDataHost() + "/" + BaseStr + "/" + name;
}

void TZRK4RasterObject::RetrieveListing() {
    const std::string folder = CacheFolder();
    const std::string L = folder + "ls";
    const std::string host = raster::StaticDataHost();
    const std::string U = host + "/" + BaseStr + "/ls";
    std::error_code ec;
    // The listing is checked at most once a minute (and conditionally).
    const bool missing = !fs::exists(L, ec);
    if (IsResourceUpdateDue(U, 1.0f) || missing) {
        ResourceUpdateDownloaded(U, DownloadFileIfModified(U, L, "RE_LS_" + BaseStr));
        if (RMode == 3 && DownloadFileIfModified(host + "/" + ProjURL, folder + "proj", "RE_PRJ_" + BaseStr))
            LastProjFileRefresh = 0; // a new stream: parse it at the next chance
    }

    if (fs::exists(L, ec)) {
        std::string text;
        if (GetFileSizeOrZero(L) == 0) {
            DeleteFileIfExists(L); // keep the previous listing
        } else if (core::ReadFileBytes(L, text)) {
            LS = Explode("\n", text);
            if (!LS.empty() && LS.back().empty())
                LS.pop_back();
        }
    } else {
        LS.clear();
    }

    LSSingle.clear();
    LSMulti.clear();
    LSMultiFiles.clear();
    const bool meso = BaseStr.find("/m1") != std::string::npos || BaseStr.find("/m2") != std::string::npos;
    const bool conus = BaseStr.find("/c/") != std::string::npos;
    const bool thirdOnly = (meso && Settings.goesMesoThird) || (!meso && conus && Settings.goesCONUSThird);
    for (size_t i = 0; i < LS.size(); ++i) {
        const std::string &N = LS[i];
        // Listed names become cache file names: anything that could leave the folder is ignored.
        if (!raster::IsSafeFrameName(N))
            continue;
        if (thirdOnly) {
            if (N.find(".0.") != std::string::npos)
                LSSingle.push_back(N);
        } else if (N.find(".t.") == std::string::npos) {
            LSSingle.push_back(N);
        } else if (i >= 3 && LS[i - 1].find(".2.") != std::string::npos && LS[i - 2].find(".1.") != std::string::npos &&
                   LS[i - 3].find(".0.") != std::string::npos && raster::IsSafeFrameName(LS[i - 1]) &&
                   raster::IsSafeFrameName(LS[i - 2]) && raster::IsSafeFrameName(LS[i - 3])) {
            // A triple packs exactly the three frames listed just before it.
            LSMulti.push_back(N);
            LSMultiFiles.push_back({LS[i - 1], LS[i - 2], LS[i - 3]});
        }
    }
}

std::vector<std::string> TZRK4RasterObject::ListLocalFrames() const {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string ext = "." + SourceExt;
    for (fs::directory_iterator it(CacheFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name.size() > ext.size() && name.ends_with(ext))
            names.push_back(name);
    }
    return names;
}

void TZRK4RasterObject::FetchFrame(const std::string &name, int32_t TripleIndex) {
    const std::string url = FrameURL(name);
    const std::string path = CacheFolder() + name;
    if (SourceExt == "gz")
        DownloadFileIfModified(url, path, "RE_" + BaseStr + "_" + name);
    else
        DownloadFrame(url, path, TripleIndex);
}

void TZRK4RasterObject::RetrieveLatest(float x) {
    if (Halting)
        return;
    RetrieveListing();
    if (Halting || LS.empty())
        return;

    const bool unixNames = RMode != 1;
    // Newest frame only.
    if (x == 0 || raster::TimelineLiveMode()) {
        if (LSSingle.empty())
            return;
        const std::string N = LSSingle.back();
        LSHrReq = {N};
        if (GetFileSizeOrZero(CacheFolder() + N) < 100)
            FetchFrame(N, -1);
        return;
    }

    const double loopLength = ProductsStatus.loopLength;
    double H = x > 0 ? std::min<double>(x, loopLength) : std::max(loopLength, 1.0);
    H = std::max(H, 1.0);

    std::vector<std::string> local = ListLocalFrames();
    if (Halting)
        return;
    LSHrReq.clear();
    LSPastHrReq.clear();
    std::vector<std::string> LSDownReq;
    auto missing = [&](const std::vector<std::string> &names) {
        std::vector<std::string> out;
        for (const std::string &n : names)
            if (!Contains(local, n))
                out.push_back(n);
        return out;
    };
    auto recent = [&](double T) {
        std::vector<std::string> out;
        for (const std::string &n : LSSingle)
            if (double s = 0; FrameUnixTime(n, unixNames, s) && s >= T)
                out.push_back(n);
        return out;
    };

    if (RMode == 1) {
        // Model-grid names are valid hours (YYYYMMDDHH): compared as decoded times.
        LSHrReq = recent(LoopStart(H));
        LSDownReq = missing(LSHrReq);
        if (LSDownReq.size() > 2) {
            // Three or more missing frames come in one archive.
            const std::string zip = CacheFolder() + "frames.zip";
            bool ok = false;
            try {
                DownloadFileIfModified(FrameURL("frames.zip"), zip, "Zip_frames");
                ok = UnzipInPlace(zip, "");
            } catch (const std::exception &) {
                ok = false;
            }
            if (!ok)
                DeleteFileIfExists(zip);
        }
        local = ListLocalFrames();
        LSDownReq = missing(LSHrReq);
        if (!Halting)
            IndividualDownload(LSDownReq);
        return;
    }

    if (LBaseStr.find("m1") != std::string::npos || LBaseStr.find("m2") != std::string::npos)
        H = std::min(H, Settings.goesMesoThird ? 6.0 : 2.0);
    if (MultiJPG)
        MultiDownload(static_cast<float>(H));
    if (Halting)
        return;
    local = ListLocalFrames();
    LSHrReq = recent(LoopStart(std::min(8.0, H)));
    LSDownReq = missing(LSHrReq);
    if (!Halting)
        IndividualDownload(LSDownReq);
}

void TZRK4RasterObject::MultiDownload(float H) {
    const std::vector<std::string> local = ListLocalFrames();
    const double T = LoopStart(H);
    std::vector<int32_t> chosen;
    for (size_t k = 0; k < LSMulti.size(); ++k) {
        double s = 0;
        if (!FrameUnixTime(LSMulti[k], true, s) || s < T)
            continue;
        const auto &files = LSMultiFiles[k];
        if (std::any_of(files.begin(), files.end(), [&](const std::string &f) { return !Contains(local, f); }))
            chosen.push_back(static_cast<int32_t>(k));
    }
    if (chosen.empty())
        return;
    // Shared by every product of this projection mode.
    auto &gate = platform::os::NamedSemaphore("RasterEngineMultiDownloadSemaphore" + std::to_string(RMode), 7);
    platform::os::ParallelFor(0, static_cast<int>(chosen.size()) - 1, gate, [&](int i) {
        if (Halting)
            return;
        const int32_t k = chosen[static_cast<size_t>(i)];
        FetchFrame(LSMulti[static_cast<size_t>(k)], k);
    });
}

void TZRK4RasterObject::IndividualDownload(const std::vector<std::string> &names) {
    if (names.empty())
        return;
    auto &gate = platform::os::NamedSemaphore("RasterEngineDownloadSemaphore" + std::to_string(RMode), 7);
    platform::os::ParallelFor(0, static_cast<int>(names.size()) - 1, gate, [&](int i) {
        if (!Halting)
            FetchFrame(names[static_cast<size_t>(i)], -1);
    });
}
