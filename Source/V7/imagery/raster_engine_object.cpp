// Raster objects: creation, the coalescing update task, halting, and the frame list.
#include "imagery/raster_engine.h"

#include "core/basic_products.h"
#include "core/networking.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace raster {

THooks Hooks;
TClock Clock;

void ResetHooks() {
    Hooks = THooks{};
}

TDateTime Now() {
    return Clock.NowUTC ? Clock.NowUTC() : NowUTC();
}

uint32_t Ticks() {
    if (Clock.Ticks)
        return Clock.Ticks();
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool TimelineLiveMode() {
    return render::Hooks.TimelineLiveMode ? render::Hooks.TimelineLiveMode() : true;
}

} // namespace raster

TZRK4RasterObject::TZRK4RasterObject(const std::string &base, uint8_t Mode, float X1, float Y1, float X2, float Y2,
                                     float B1, float B2, int32_t DimX, int32_t DimY, int32_t BitDepth,
                                     core::TShared<uint8_t> *alphaP, core::TSharedText *palP,
                                     core::TShared<bool> *smoothP, core::TShared<bool> *blendFramesP, uint32_t FPerHour,
                                     const std::string &customProj, const std::string &srcExt, bool useMulti)
    : BaseStr(base), frames_(std::make_shared<const TRasterFrameList>()) {
    BDepth = BitDepth;
    BitMax = BitDepth > 8 ? 65535 : 255;
    DatasetDim = {std::abs(DimX), std::abs(DimY)};
    MultiJPG = useMulti;
    // 8-bit frames of a width that is a multiple of 4 are stored as BC4 blocks, their height
    // padded to a multiple of 4; a negative dimension asks for no padding.
    if (DimX < 0 || DimY < 0)
        FinalDatasetDim = DatasetDim;
    else if (DimX % 4 != 0)
        FinalDatasetDim = {DimX, DimY};
    else
        FinalDatasetDim = {DimX, DimY + (4 - DimY % 4) % 4};
    RMode = Mode;
    BinDepthRange = {B1, B2};
    FramesPerHour = FPerHour;
    SourceExt = srcExt;
    PAlpha = alphaP ? alphaP : &InternalAlpha;
    PPalStr = palP ? palP : &InternalPalStr;
    PSmoothing = smoothP ? smoothP : &InternalSmoothing;
    PBlendFrames = blendFramesP ? blendFramesP : &InternalBlendFrames;

    // On disk the product path is the cache sub-folder as it is.
    LBaseStr = BaseStr;
    // The projection stream lies in the product's parent folder.
    const size_t slash = BaseStr.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < BaseStr.size())
        ProjURL = BaseStr.substr(0, slash + 1) + "proj";
    else
        ProjURL = BaseStr + "/proj";

    std::error_code ec;
    fs::create_directories(CacheFolder(), ec);

    BuildProjection(customProj, X1, Y1, X2, Y2);
    Update();
}

TZRK4RasterObject::~TZRK4RasterObject() {
    Halting = true;
    AbortDownloadsByPrefix("RE_" + BaseStr + "_", true);
    // The tasks work on this object: they must have ended before it goes. A task that was ending
    // as Halting was set may have started one more; that one stops at once.
    std::shared_ptr<platform::os::TTask> waited;
    for (;;) {
        std::shared_ptr<platform::os::TTask> task;
        {
            std::lock_guard guard(taskLock_);
            task = UpdateTask;
        }
        if (!task || task == waited)
            break;
        if (task->Status() != platform::os::TTaskStatus::Created)
            task->Wait();
        waited = task;
    }
    ReleaseProjections();
}

void TZRK4RasterObject::SetInternalSettings(uint8_t SAlpha, const std::string &SPalStr, bool SSmoothing,
                                            bool SBlendFrames) {
    InternalAlpha = SAlpha;
    InternalPalStr = SPalStr;
    InternalSmoothing = SSmoothing;
    InternalBlendFrames = SBlendFrames;
}

std::string TZRK4RasterObject::CacheFolder() const {
    return RasterFolder + LBaseStr + "/";
}

// ---------------------------------------------------------------------------------------------
// Update task

void TZRK4RasterObject::Update() {
    MarkedForDelete = false;
    // A request while a task runs asks it for one more pass.
    if (Updating.exchange(true)) {
        RepeatUpdate = true;
        return;
    }
    RefreshUIDownloadStatusIndicators();
    std::lock_guard guard(taskLock_);
    // A task runs once: every update gets a new one. An old task may still be in its last step
    // (it has already cleared Updating) and ends by itself.
    UpdateTask = platform::os::TTask::Create([this] { RunUpdatePasses(); });
    try {
        UpdateTask->Start();
    } catch (const std::exception &) {
        UpdateTask.reset();
        Updating = false;
    }
    UpdateTaskLastStarted = raster::Ticks();
}

void TZRK4RasterObject::RunUpdatePasses() {
    try {
        for (int i = 0; !Halting && (i == 0 || RepeatUpdate); ++i) {
            RepeatUpdate = false;
            // Outside live mode an empty object first shows its newest frame, then the loop.
            if (!raster::TimelineLiveMode() && FrameCount == 0) {
                RetrieveLatest(0);
                UpdateFromDownloaded();
            }
            RetrieveLatest(-1);
            UpdateFromDownloaded();
        }
    } catch (const std::exception &) {
        // An error ends this update; the next request starts afresh.
    }
    LastUpdated = raster::Now();
    Updating = false;
    RefreshUIDownloadStatusIndicators();
    // A request that came after the last pass looked at the repeat flag would be lost: serve it.
    if (RepeatUpdate.exchange(false) && !Halting)
        Update();
}

void TZRK4RasterObject::UpdateAfterMins(float uMins) {
    if (uMins < 1)
        return;
    const TDateTime now = raster::Now();
    if (LastUpdated != 0 && core::MinutesBetween(LastUpdated, now) < uMins)
        return;
    LastUpdated = now;
    Update();
}

bool TZRK4RasterObject::Halt(bool nonBlock) {
    if (!Updating)
        return true;
    Halting = true;
    // Frame downloads of this product only (another product's path may start with this one's).
    AbortDownloadsByPrefix("RE_" + BaseStr + "_", true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nonBlock ? 1 : 4000);
    bool ended = !Updating;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(250));
        ended = !Updating;
    }
    if (!nonBlock)
        Halting = false;
    return ended;
}

// ---------------------------------------------------------------------------------------------
// Frame list

TRasterFrameListRef TZRK4RasterObject::Frames() const {
    std::lock_guard guard(framesLock_);
    return frames_;
}

void TZRK4RasterObject::PublishFrames(TRasterFrameListRef list, bool recount) {
    if (recount)
        UpdateCounters(*list);
    std::lock_guard guard(framesLock_);
    frames_ = std::move(list);
}

TDateTime TZRK4RasterObject::FrameTimestamp(int32_t fIdx) const {
    const TRasterFrameListRef list = Frames();
    if (fIdx < 0 || fIdx >= static_cast<int32_t>(list->size()))
        return raster::Now();
    return (*list)[static_cast<size_t>(fIdx)]->Time;
}

void TZRK4RasterObject::FreeFrames(int32_t startIdx) {
    const TRasterFrameListRef list = Frames();
    if (startIdx < 0 || startIdx >= static_cast<int32_t>(list->size()))
        return;
    // The dropped frames go when the last draw that holds the old list has finished with them.
    PublishFrames(std::make_shared<const TRasterFrameList>(list->begin(), list->begin() + startIdx), false);
}

void TZRK4RasterObject::UpdateCounters(const TRasterFrameList &list) {
    TDateTime oldest = raster::Now();
    TDateTime shortest = 1.0 / 24;
    for (size_t i = 0; i < list.size(); ++i) {
        oldest = std::min(oldest, list[i]->Time);
        if (i > 0)
            shortest = std::min(shortest, list[i]->Time - list[i - 1]->Time);
    }
    OldestFrame = oldest;
    FrameCount = static_cast<uint32_t>(list.size());
    ShortestFrameInterval = shortest;
}

void TZRK4RasterObject::UpdateFromDownloaded() {
    if (Halting)
        return;
    std::vector<std::string> wanted = LSHrReq;
    if (!raster::TimelineLiveMode())
        wanted.insert(wanted.end(), LSPastHrReq.begin(), LSPastHrReq.end());
    std::vector<std::string> newNames = wanted;

    // Frames still wanted stay; their names need no new frame.
    const TRasterFrameListRef current = Frames();
    auto list = std::make_shared<TRasterFrameList>();
    bool changed = false;
    for (auto it = current->rbegin(); it != current->rend(); ++it) {
        const auto found = std::find(newNames.begin(), newNames.end(), (*it)->Name);
        if (found != newNames.end()) {
            newNames.erase(found);
            list->insert(list->begin(), *it);
        } else {
            changed = true;
        }
    }
    if (changed)
        PublishFrames(std::make_shared<const TRasterFrameList>(*list), false);

    auto byTime = [](const auto &a, const auto &b) { return a->Time < b->Time; };
    const std::string folder = CacheFolder();
    for (const std::string &name : newNames) {
        std::shared_ptr<TZRK4RasterFrame> frame;
        try {
            frame = std::make_shared<TZRK4RasterFrame>(folder, name, FinalDatasetDim.X, FinalDatasetDim.Y, BDepth,
                                                       RMode != 1);
        } catch (const core::EConvertError &) {
            continue; // a name whose date does not decode: only this frame is left out
        }
        if (Halting)
            return;
        // Kept also when it did not load: it is not fetched again while its file is cached.
        list->push_back(std::move(frame));
        std::stable_sort(list->begin(), list->end(), byTime);
        PublishFrames(std::make_shared<const TRasterFrameList>(*list), false);
        changed = true;
    }
    if (changed) {
        UpdateCounters(*list);
        LegendRebuildRequested = true;
    }
    if (RMode == 3)
        LoadParseCustomProj();
}
