// Shared pieces of the product framework tests: a log of hook calls, fake loaders whose passes a test
// can hold at a gate, and a fixture that resets every global of the framework around each test.
#pragma once

#include "core/basic_products.h"
#include "core/settings.h"
#include "globals_test_support.h"
#include "support/fake_clock.h"
#include "platform/os/mem_ini_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace productstest {

// Calls of hooks in order, as "Name" or "Name(args)".
class THookLog {
public:
    void Add(const std::string &entry) {
        std::lock_guard guard(lock_);
        entries_.push_back(entry);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }
    int Count(const std::string &entry) const {
        std::lock_guard guard(lock_);
        return static_cast<int>(std::count(entries_.begin(), entries_.end(), entry));
    }
    void Clear() {
        std::lock_guard guard(lock_);
        entries_.clear();
    }
    std::function<void()> Recorder(const std::string &name) {
        return [this, name] { Add(name); };
    }
    std::function<void(bool)> BoolRecorder(const std::string &name) {
        return [this, name](bool b) { Add(name + "(" + (b ? "1" : "0") + ")"); };
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> entries_;
};

class TFakeLoader;

// What every fake loader of one kind shares with the test: a gate that holds passes, counts, and
// the events of each loader ("start N", "end N" around each pass of loader N).
struct TLoaderProbe {
    std::mutex lock;
    std::condition_variable changed;
    bool gateOpen = true;
    int inPass = 0;
    int passes = 0;
    int created = 0;
    std::vector<std::string> events;
    std::vector<bool> updateFlags;    // of each pass
    std::vector<bool> instantReloads; // of each pass
    core::TSchedulerStamp stamp;

    void CloseGate() {
        std::lock_guard guard(lock);
        gateOpen = false;
    }
    void OpenGate() {
        {
            std::lock_guard guard(lock);
            gateOpen = true;
        }
        changed.notify_all();
    }
    void AddEvent(const std::string &event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    }
    // Waits until a pass is held at the gate (or runs).
    bool WaitInPass() {
        return testsupport::WaitUntil([this] {
            std::lock_guard guard(lock);
            return inPass > 0;
        });
    }
    bool WaitPasses(int count) {
        return testsupport::WaitUntil([this, count] {
            std::lock_guard guard(lock);
            return passes >= count && inPass == 0;
        });
    }
    int Passes() {
        std::lock_guard guard(lock);
        return passes;
    }
    int Created() {
        std::lock_guard guard(lock);
        return created;
    }
    std::vector<std::string> Events() {
        std::lock_guard guard(lock);
        return events;
    }
    std::vector<bool> UpdateFlags() {
        std::lock_guard guard(lock);
        return updateFlags;
    }
    std::vector<bool> InstantReloads() {
        std::lock_guard guard(lock);
        return instantReloads;
    }
    std::function<TZRK4ProductLoaderThread *()> Factory();
};

class TFakeLoader : public TZRK4ProductLoaderThread {
public:
    TFakeLoader(TLoaderProbe &probe, int id) : probe_(probe), id_(id) {}
    std::atomic<bool> instantReload{false};

protected:
    void Execute() override {
        RunPasses("FakeLoader", [this] { Pass(); }, probe_.stamp);
    }

private:
    void Pass() {
        std::unique_lock guard(probe_.lock);
        ++probe_.inPass;
        probe_.events.push_back("start " + std::to_string(id_));
        probe_.updateFlags.push_back(updateFlag);
        probe_.instantReloads.push_back(instantReload);
        probe_.changed.wait(guard, [this] { return probe_.gateOpen; });
        probe_.events.push_back("end " + std::to_string(id_));
        ++probe_.passes;
        --probe_.inPass;
    }

    TLoaderProbe &probe_;
    int id_;
};

inline std::function<TZRK4ProductLoaderThread *()> TLoaderProbe::Factory() {
    return [this]() -> TZRK4ProductLoaderThread * {
        std::lock_guard guard(lock);
        return new TFakeLoader(*this, ++created);
    };
}

// DataFolder set to a fresh temporary folder for the life of the object.
class TTempDataFolder {
public:
    TTempDataFolder() : old_(DataFolder) { DataFolder = folder_.path() + "/"; }
    ~TTempDataFolder() { DataFolder = old_; }
    TTempDataFolder(const TTempDataFolder &) = delete;
    TTempDataFolder &operator=(const TTempDataFolder &) = delete;
    std::string operator/(const std::string &name) const { return folder_ / name; }

private:
    globalstest::TempFolder folder_;
    std::string old_;
};

// The defaults of the product status, as an empty file gives them.
inline void LoadDefaultProductStatus() {
    TMemIniFile empty("");
    ReadProductStatus(&empty, "ProductStatus");
}

// Every global of the framework fresh around each test; the fake clock stands at 2024-05-01 12:07:30.
class ProductsTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::ResetProductHooks();
        core::ProductHooks.CheckTimeSynch = nullptr;
        core::ProductHooks.LogError = [this](const std::string &text) { log.Add("LogError: " + text); };
        clock.Install();
        ApplicationClosing = false;
        ResetStamps();
        ProductsStatus = TZRK4TimelineProductsStatus{};
        LoadDefaultProductStatus();
    }

    void TearDown() override {
        for (core::TLoaderSlot *slot : core::LoaderSlots())
            slot->Free();
        core::FreeMainEventTimer();
        core::FreeGenericProducts();
        FreeProductStatusINI();
        core::ResetProductHooks();
        ResetStamps();
        ProductsStatus = TZRK4TimelineProductsStatus{};
        Configuration.dualmActivated = false;
        ApplicationClosing = false;
    }

    static void ResetStamps() {
        for (auto *stamp : {&PrecipTypingLastUpdate, &SevereParameterLastUpdate, &MesoanalysisLastUpdate,
                            &DifferenceLastUpdate, &MarineObservationsLastUpdate, &CustomRadarLastUpdate,
                            &ModelDataLastUpdate, &TropicalSystemsLastUpdate, &EarthquakesLastUpdate,
                            &FireDetectionsLastUpdate})
            *stamp = 0;
        ForecastDataRequested = false;
    }

    // Every action hook writes its name (and its Boolean argument) into the log.
    void RecordCalls() {
        auto &h = core::ProductHooks;
#define RECORD(hook) h.hook = log.Recorder(#hook)
#define RECORD_BOOL(hook) h.hook = log.BoolRecorder(#hook)
        RECORD(GarbageCollection);
        RECORD_BOOL(ApplyBasicRasterProducts);
        RECORD(UpdateNEXRADSiteStatus);
        RECORD(ApplyNEXRADRadarState);
        RECORD_BOOL(RequestNEXRADLevel3NonRadialUpdate);
        RECORD_BOOL(RequestNEXRADLoaderUpdate);
        RECORD_BOOL(RequestNEXRADTertiaryLoaderUpdate);
        RECORD(StartNEXRADDownloadThread);
        RECORD(DeactivateLiveComposite);
        RECORD_BOOL(RequestCustomRadarUpdate);
        RECORD(RequestGLMUpdate);
        RECORD(RequestMRMSUpdate);
        RECORD(RebuildMRMSPalette);
        RECORD(RequestPrecipTypingUpdate);
        RECORD(RequestSevereParameterUpdate);
        RECORD(RequestMesoanalysisUpdate);
        RECORD(RequestDifferenceProductUpdate);
        RECORD(RequestForecastDataUpdate);
        RECORD(RequestModelDataDownload);
        RECORD(RebuildMesoanalysisPalette);
        RECORD_BOOL(StartSPCProductLoader);
        RECORD(StartNWSAdvisoryLoader);
        RECORD_BOOL(StartHydroProductLoader);
        RECORD(UpdateTropicalSystems);
        RECORD(StartTropicalProductsLoader);
        RECORD(UpdateCounties);
        RECORD_BOOL(ReloadMarineObservations);
        RECORD(CheckSurfaceObservationsUpdate);
        RECORD(UpdateSurfaceObservations);
        RECORD(ScheduleProbeRelease);
#undef RECORD
#undef RECORD_BOOL
        h.SetMETARReloadRequest = [this](int request) { log.Add("SetMETARReloadRequest(" + std::to_string(request) + ")"); };
    }

    // A scheduler that is not started, so passes run only when the test calls them.
    TMainEventTimerThread &IdleScheduler() {
        if (!MainEventTimer.load())
            MainEventTimer = new TMainEventTimerThread;
        return *MainEventTimer.load();
    }

    testsupport::TFakeClock clock{core::EncodeDateTime(2024, 5, 1, 12, 7, 30)};
    THookLog log;
};

} // namespace productstest
