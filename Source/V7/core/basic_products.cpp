// Hooks, clocks and the loader protocol.
#include "core/basic_products.h"

#include "platform/os/thread_pool.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace core {

namespace {

TProductClock DefaultClock() {
    return {[] { return ::NowUTC(); }, [] { return ::NowLocal(); },
            [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

TProductHooks DefaultHooks() {
    TProductHooks hooks;
    hooks.CheckTimeSynch = [] { ::CheckTimeSynch(); };
    hooks.LogError = [](const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    return hooks;
}

} // namespace

// These globals are plain function objects with no lock around them, so a swap has to happen while
// no product thread is running.
TProductClock ProductClock = DefaultClock();
TProductHooks ProductHooks = DefaultHooks();

void ResetProductClock() { ProductClock = DefaultClock(); }
// Assigning a whole new record also drops the loader makers, so a slot started after this frees
// its old loader and stays empty until the makers are filled in again.
void ResetProductHooks() { ProductHooks = DefaultHooks(); }

// With step 2, 14:37:45 becomes 14:36:00. A step of zero or less skips the rounding, which also
// avoids a division by zero, and only drops the seconds.
TDateTime FloorToMinuteSlot(int step, TDateTime t) {
    const TDateTimeParts p = DecodeDateTime(t);
    const int minute = step > 0 ? p.Minute - p.Minute % step : p.Minute;
    return EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, minute);
}

// The shift comes before the rounding: 12:05:20 goes back to 12:04:10 and gives 12:04, while
// 12:05:05 goes back to 12:03:55 and gives 12:02.
TDateTime MetarSchedulerSlot(TDateTime nowLocal) { return FloorToMinuteSlot(2, nowLocal - 70.0 / SecondsPerDay); }

// Rounded to the millisecond, so that a span of exactly 18 s is not 17.999999 s.
double SecondsBetween(TDateTime a, TDateTime b) {
    return static_cast<double>(std::llround(std::fabs(a - b) * MillisecondsPerDay)) / 1000.0;
}
double MinutesBetween(TDateTime a, TDateTime b) { return SecondsBetween(a, b) / 60.0; }

// ---------------------------------------------------------------------------------------------
// Loader slots

TLoaderSlot NWSWarningsLoader(&TProductHooks::CreateNWSWarningsLoader);
// A slot keeps a pointer to the hook member, not the hook itself. The maker is looked up at each
// start, so hooks filled after these globals are built still count.
TLoaderSlot NWSSevereWatchesLoader(&TProductHooks::CreateNWSSevereWatchesLoader);
TLoaderSlot METARLoader(&TProductHooks::CreateMETARLoader);
TLoaderSlot SurfaceAnalysisLoader(&TProductHooks::CreateSurfaceAnalysisLoader);
TLoaderSlot SurfaceWindVectorLoader(&TProductHooks::CreateSurfaceWindVectorLoader);
TLoaderSlot SurfacePressureContourLoader(&TProductHooks::CreateSurfacePressureContourLoader);
TLoaderSlot EarthquakesLoader(&TProductHooks::CreateEarthquakesLoader);
TLoaderSlot FireDetectionsLoader(&TProductHooks::CreateFireDetectionsLoader);
TLoaderSlot MarineObservationsLoader(&TProductHooks::CreateMarineObservationsLoader);

std::span<TLoaderSlot *const> LoaderSlots() {
    static TLoaderSlot *const slots[] = {&NWSWarningsLoader,       &NWSSevereWatchesLoader,       &METARLoader,
                                         &SurfaceAnalysisLoader,   &SurfaceWindVectorLoader,      &SurfacePressureContourLoader,
                                         &EarthquakesLoader,       &FireDetectionsLoader,         &MarineObservationsLoader};
    return slots;
}

// The caller holds lock_. This blocks until the running body ends.
void TLoaderSlot::FreeLocked() {
    // The global is cleared before the object goes, so a reader sees the old loader or none.
    TZRK4ProductLoaderThread *old = loader_.exchange(nullptr);
    if (old) {
        // Waiting must come before the delete: the base destructor waits too, but by then the
        // derived part that Execute uses is already gone.
        old->WaitFor();
        delete old;
    }
}

// The caller holds lock_. The old loader goes first, so without a maker, or when it returns null,
// the slot ends up empty.
void TLoaderSlot::StartLocked(bool updateFlag, const std::function<void(TZRK4ProductLoaderThread &)> &setFields) {
    FreeLocked();
    const auto &factory = ProductHooks.*factory_;
    TZRK4ProductLoaderThread *loader = factory ? factory() : nullptr;
    if (!loader)
        return;
    loader_.store(loader);
    loader->updateFlag = updateFlag;
    if (setFields)
        setFields(*loader);
    // Starting comes last so that the first pass already sees updateFlag and the request fields.
    loader->Start();
}

void TLoaderSlot::Request(bool updateFlag, const std::function<void(TZRK4ProductLoaderThread &)> &setFields) {
    // Trying the lock keeps the caller from blocking while another operation waits for an old
    // loader to end.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard)
        return; // a restart or another request of this loader is starting a fresh pass right now
    if (TZRK4ProductLoaderThread *loader = loader_.load(); loader && loader->workingFlag) {
        loader->repeatFlag = true;
        if (setFields)
            setFields(*loader);
        return;
    }
    StartLocked(updateFlag, setFields);
}

void TLoaderSlot::Restart() {
    std::lock_guard guard(lock_);
    StartLocked(true, {});
}

void TLoaderSlot::StartNew(bool updateFlag, const std::function<void(TZRK4ProductLoaderThread &)> &setFields) {
    std::lock_guard guard(lock_);
    StartLocked(updateFlag, setFields);
}

// A loader that has finished but was not freed still counts as present. False can also mean that
// the slot was busy or the maker gave nothing.
bool TLoaderSlot::CreateIfMissing(bool updateFlag) {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard || loader_.load())
        return false;
    StartLocked(updateFlag, {});
    return loader_.load() != nullptr;
}

bool TLoaderSlot::StartIfFinished() {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard)
        return false;
    // Finished is tested rather than workingFlag, which is still false in a loader whose thread
    // has only just been started.
    if (TZRK4ProductLoaderThread *loader = loader_.load(); loader && !loader->Finished())
        return false;
    StartLocked(false, {});
    return loader_.load() != nullptr;
}

void TLoaderSlot::RequestPass(bool createdNow) {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard)
        return;
    TZRK4ProductLoaderThread *loader = loader_.load();
    if (!loader)
        return;
    // A new loader may not have raised workingFlag yet, and createdNow covers that gap. If
    // RunPasses then clears repeatFlag at the top of its first pass, that pass itself serves the
    // request.
    if (createdNow || loader->workingFlag) {
        loader->repeatFlag = true;
        return;
    }
    StartLocked(false, {});
}

void TLoaderSlot::Free() {
    std::lock_guard guard(lock_);
    FreeLocked();
}

const TSchedulerStamp WarningsLoaderStamp{&TMainEventTimerThread::warningsLastUpdate,
                                          &TMainEventTimerThread::warningsUpdate};
const TSchedulerStamp WatchesLoaderStamp{&TMainEventTimerThread::watchesLastUpdate,
                                         &TMainEventTimerThread::watchesUpdate};
// The trailing true selects the METAR slot time instead of the plain local time in RunPasses.
const TSchedulerStamp METARLoaderStamp{&TMainEventTimerThread::metarLastUpdate, &TMainEventTimerThread::metarUpdate,
                                       true};
const TSchedulerStamp SurfaceAnalysisLoaderStamp{&TMainEventTimerThread::saLastUpdate, &TMainEventTimerThread::saUpdate};
const TSchedulerStamp WindVectorLoaderStamp{&TMainEventTimerThread::windVectorLastUpdate,
                                            &TMainEventTimerThread::windVectorUpdate};
const TSchedulerStamp MSLPLoaderStamp{&TMainEventTimerThread::mslpContourLastUpdate,
                                      &TMainEventTimerThread::mslpContourUpdate};

} // namespace core

// ---------------------------------------------------------------------------------------------
// Loader threads

TZRK4ProductLoaderThread::~TZRK4ProductLoaderThread() { WaitFor(); }

// A loader object runs its body once; another Start does nothing, even after the body has ended.
void TZRK4ProductLoaderThread::Start() {
    if (thread_.joinable() || finished_)
        return;
    // The token is made on the calling thread and lives in the closure, so the worker is counted
    // before its body begins.
    thread_ = std::thread([this, token = platform::os::TWorkerToken()] {
        try {
            Execute();
        } catch (const std::exception &e) {
            // An exception leaving a std::thread body would end the whole process, so it is logged
            // here instead.
            core::CallHook(core::ProductHooks.LogError, std::string("Product loader stopped: ") + e.what());
        } catch (...) {
            core::CallHook(core::ProductHooks.LogError, std::string("Product loader stopped by an unknown error"));
        }
        // An exception skips the reset at the end of RunPasses. Without this one, Request would
        // keep asking a dead loader for repeats.
        workingFlag = false;
        finished_ = true;
    });
}

void TZRK4ProductLoaderThread::WaitFor() {
    // A thread cannot join itself, so a call from the loader's own body returns at once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TZRK4ProductLoaderThread::RunPasses(const std::string &threadName, const std::function<void()> &pass,
                                         const core::TSchedulerStamp &stamp, bool sleepAfterEveryPass) {
    platform::os::SetCurrentThreadName(threadName);
    for (;;) {
        workingFlag = true;
        // Clearing before the pass means a request made while it runs survives until the repeat
        // test below.
        repeatFlag = false;
        if (ApplicationClosing)
            break;
        pass();
        // Without a scheduler the pass still counts, but leaves no stamp. A pass that throws never
        // gets here.
        if (TMainEventTimerThread *scheduler = MainEventTimer.load()) {
            const TDateTime now = core::ProductClock.NowLocal();
            if (stamp.LastUpdate)
                (scheduler->*stamp.LastUpdate) = stamp.METARSlot ? core::MetarSchedulerSlot(now) : now;
            if (stamp.Switch)
                (scheduler->*stamp.Switch) = true;
        }
        // Sleeping before the repeat test lets a request that arrives during these 100 ms be
        // served by this loop too.
        if (sleepAfterEveryPass)
            core::ProductClock.Sleep(100);
        if (!repeatFlag || ApplicationClosing)
            break;
        if (!sleepAfterEveryPass)
            core::ProductClock.Sleep(100);
    }
    workingFlag = false;
}

bool FreeFinishedNEXRADThread(TZRK4ProductLoaderThread *thread) {
    if (!thread || !thread->Finished())
        return false;
    // The thread sets its finished flag just before it returns, so it still has to be joined.
    thread->WaitFor();
    delete thread;
    return true;
}
