// A station's realtime files for the buoy explorer: fetch, parse, and hand-over on the UI thread.
#include "observations/buoy_explorer.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/networking.h"
#include "core/resource_update.h"
#include "observations/marine_products.h"
#include "platform/os/thread_pool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

TStdMetRecArray StationStdMetRows;
TContWindRecArray StationContWindRows;
TSpecWaveRecArray StationSpecWaveRows;
TOceanDataRecArray StationOceanRows;
std::atomic<int32_t> ExplorerStationIndex{-1};

namespace marine {
TBuoyExplorerHooks BuoyExplorerHooks;
}

namespace {

constexpr float Missing = 9999;
constexpr uint16_t MissingDirection = 65535;
constexpr uint16_t VariableDirection = 65534;

std::mutex loadersLock;
std::vector<std::unique_ptr<TNDBCStationDataLoaderThread>> loaders;

using marine::Columns;

bool IsDigitAt(std::string_view line, size_t column) {
    return column <= line.size() && line[column - 1] >= '0' && line[column - 1] <= '9';
}

bool ReadRowTime(std::string_view line, TDateTime &out) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    using marine::TryReadInteger;
    return TryReadInteger(Columns(line, 1, 4), year) && TryReadInteger(Columns(line, 6, 7), month) &&
           TryReadInteger(Columns(line, 9, 10), day) && TryReadInteger(Columns(line, 12, 13), hour) &&
           TryReadInteger(Columns(line, 15, 16), minute) &&
           core::TryEncodeDateTime(year, month, day, hour, minute, 0, 0, out);
}

bool ReadDirectionCode(std::string_view text, uint16_t &out) {
    if (core::TrimBlanks(text) == "VRB") {
        out = VariableDirection;
        return true;
    }
    int v = 0;
    if (!marine::TryReadInteger(text, v) || v < 0 || v > 65535)
        return false;
    out = v == 999 ? MissingDirection : static_cast<uint16_t>(v);
    return true;
}

// A float that is missing when its test column holds "M" (standard file).
bool ReadUnlessM(std::string_view line, size_t first, size_t last, float &out) {
    if (line.size() >= last && line[last - 1] == 'M') {
        out = Missing;
        return true;
    }
    return TryAnsiStrToSingle(Columns(line, first, last), out);
}

// A float read only when its test column holds a digit (spectral and oceanographic files).
bool ReadIfDigit(std::string_view line, size_t first, size_t last, size_t test, float &out) {
    if (!IsDigitAt(line, test)) {
        out = Missing;
        return true;
    }
    return TryAnsiStrToSingle(Columns(line, first, last), out);
}

// The rows of a station file after its two header lines; Parse fills a row or rejects the line.
template <class Row, class F>
std::vector<Row> ParseStationFile(const std::string &fileName, size_t minLength, size_t maxRows, F &&parse) {
    std::vector<Row> rows;
    std::string text;
    if (!core::ReadFileBytes(fileName, text))
        return rows;
    int lineNo = 0;
    marine::ForEachLine(marine::WithoutCutLastLine(text), [&](std::string_view line) {
        Row row;
        if (++lineNo > 2 && line.size() >= minLength && ReadRowTime(line, row.timestamp) && parse(line, row))
            rows.push_back(std::move(row));
        return rows.size() < maxRows;
    });
    return rows;
}

} // namespace

TStdMetRecArray ParseStationStdMetFile(const std::string &fileName) {
    return ParseStationFile<TStdMetRec>(fileName, 93, SIZE_MAX, [](std::string_view l, TStdMetRec &r) {
        if (l[19] == 'M')
            r.wind_dir = MissingDirection;
        else if (Columns(l, 18, 20) == "VRB")
            r.wind_dir = VariableDirection;
        else {
            int v = 0;
            if (!marine::TryReadInteger(Columns(l, 18, 20), v) || v < 0 || v > 65535)
                return false;
            r.wind_dir = static_cast<uint16_t>(v);
        }
        if (l[51] == 'M') {
            r.mwd = MissingDirection;
        } else {
            int v = 0;
            if (!marine::TryReadInteger(Columns(l, 50, 52), v) || v < 0 || v > 65535)
                return false;
            r.mwd = static_cast<uint16_t>(v);
        }
        return ReadUnlessM(l, 22, 25, r.wind_speed) && ReadUnlessM(l, 27, 30, r.wind_gust_speed) &&
               ReadUnlessM(l, 33, 36, r.wvht) && ReadUnlessM(l, 40, 42, r.dpd) && ReadUnlessM(l, 45, 48, r.apd) &&
               ReadUnlessM(l, 54, 59, r.mslp) && ReadUnlessM(l, 62, 65, r.air_temp) &&
               ReadUnlessM(l, 68, 71, r.water_temp) && ReadUnlessM(l, 74, 77, r.dew_pt) &&
               ReadUnlessM(l, 80, 82, r.vis) && ReadUnlessM(l, 84, 87, r.pTend) && ReadUnlessM(l, 90, 93, r.tide);
    });
}

TContWindRecArray ParseStationContWindFile(const std::string &fileName) {
    return ParseStationFile<TContWindRec>(fileName, 39, StationHistoryMaxRows, [](std::string_view l, TContWindRec &r) {
        int gustTime = 0;
        if (!ReadDirectionCode(Columns(l, 18, 20), r.wind_dir) ||
            !TryAnsiStrToSingle(Columns(l, 22, 25), r.wind_speed) ||
            !ReadDirectionCode(Columns(l, 27, 29), r.gust_dir) ||
            !TryAnsiStrToSingle(Columns(l, 31, 34), r.gust_speed) ||
            !marine::TryReadInteger(Columns(l, 36, 39), gustTime) || gustTime < 0 || gustTime > 65535)
            return false;
        if (r.wind_speed == 99.0f)
            r.wind_speed = -1;
        if (r.gust_speed == 99.0f)
            r.gust_speed = -1;
        r.gust_time = gustTime == 9999 ? MissingDirection : static_cast<uint16_t>(gustTime);
        return true;
    });
}

TSpecWaveRecArray ParseStationSpecFile(const std::string &fileName) {
    return ParseStationFile<TSpecWaveRec>(fileName, 69, StationHistoryMaxRows, [](std::string_view l, TSpecWaveRec &r) {
        r.SwD = core::TrimBlanks(Columns(l, 43, 45));
        r.WWD = core::TrimBlanks(Columns(l, 47, 49));
        r.STEEPNESS = core::TrimBlanks(Columns(l, 51, 60));
        int mwd = 0;
        if (!IsDigitAt(l, 69) || !marine::TryReadInteger(Columns(l, 67, 69), mwd) || mwd < 0)
            mwd = MissingDirection;
        r.mwd = mwd;
        return ReadIfDigit(l, 18, 21, 21, r.WVHT) && ReadIfDigit(l, 23, 26, 26, r.SwH) &&
               ReadIfDigit(l, 28, 31, 31, r.SwP) && ReadIfDigit(l, 33, 36, 36, r.WWH) &&
               ReadIfDigit(l, 38, 41, 41, r.WWP) && ReadIfDigit(l, 62, 65, 65, r.APD);
    });
}

TOceanDataRecArray ParseStationOceanFile(const std::string &fileName) {
    // The temperature and the salinity are written in five columns (" 9.95", "10.50"): each is read
    // up to its test column, so the hundredths are kept.
    return ParseStationFile<TOceanDataRec>(
        fileName, 80, StationHistoryMaxRows, [](std::string_view l, TOceanDataRec &r) {
            return ReadIfDigit(l, 21, 24, 24, r.depth) && ReadIfDigit(l, 26, 30, 30, r.oTemp) &&
                   ReadIfDigit(l, 33, 37, 37, r.cond) && ReadIfDigit(l, 39, 43, 43, r.sal) &&
                   ReadIfDigit(l, 45, 49, 49, r.O2) && ReadIfDigit(l, 51, 55, 55, r.O2PPM) &&
                   ReadIfDigit(l, 58, 62, 62, r.clCon) && ReadIfDigit(l, 64, 68, 68, r.turb) &&
                   ReadIfDigit(l, 71, 74, 74, r.pH) && ReadIfDigit(l, 77, 80, 80, r.EH);
        });
}

// ---------------------------------------------------------------------------------------------
// Loader

TNDBCStationDataLoaderThread::~TNDBCStationDataLoaderThread() {
    Stop();
}

void TNDBCStationDataLoaderThread::Start() {
    if (!finished_)
        thread_.Start([this] { Execute(); });
}

void TNDBCStationDataLoaderThread::Stop() {
    stop_ = true;
    thread_.Join();
}

bool TNDBCStationDataLoaderThread::WindowVisible() const {
    const auto &visible = marine::BuoyExplorerHooks.WindowVisible;
    return !visible || visible();
}

bool TNDBCStationDataLoaderThread::FetchStationFileIfStale(const std::string &extension) {
    const std::string source = sourceBase_ + extension, local = localBase_ + extension;
    // An older copy, if any, is parsed when the download fails; a station without this kind of file
    // (404) is not asked for it again within 5 minutes.
    marine::DownloadNDBCFileIfDue(source, local, net::DefaultTrackingID(source), true);
    return GetFileSizeOrZero(local) > 0;
}

bool TNDBCStationDataLoaderThread::RunOnUIThreadAndWait(std::function<void()> fn) {
    if (ApplicationClosing || stop_)
        return false;
    const auto &run = net::UIHooks().RunOnUIThread;
    if (!run) {
        fn();
        return true;
    }
    // The call is queued and waited for here rather than made blocking: a UI thread that is waiting for
    // this loader (shutdown) would never run it.
    struct TCall {
        std::mutex lock;
        std::condition_variable done;
        bool ran = false;
    };
    auto call = std::make_shared<TCall>();
    run(
        [call, fn = std::move(fn)] {
            if (!ApplicationClosing)
                fn();
            std::lock_guard guard(call->lock);
            call->ran = true;
            call->done.notify_all();
        },
        false);
    std::unique_lock guard(call->lock);
    while (!call->ran) {
        if (ApplicationClosing || stop_)
            return false;
        call->done.wait_for(guard, std::chrono::milliseconds(20));
    }
    return true;
}

void TNDBCStationDataLoaderThread::Execute() {
    platform::os::SetCurrentThreadName("NDBCStationDataLoader");
    const int32_t station = station_;
    if (station < 0 || static_cast<size_t>(station) >= NDBCStations.size()) {
        finished_ = true;
        return;
    }
    const std::string id = NDBCStations[static_cast<size_t>(station)].id;
    sourceBase_ = marine::NDBCHostBase() + "/data/realtime2/" + core::UpperCaseAscii(id) + ".";
    localBase_ = marine::TextFolder() + "NDBC" + id + ".";
    const marine::TBuoyExplorerHooks &hooks = marine::BuoyExplorerHooks;

    // Each kind: its file, its parser and the installation of the rows (on the UI thread, and only
    // while the explorer still shows this station).
    struct TKind {
        const char *extension;
        std::function<std::function<void()>(const std::string &)> parseAndInstall;
    };
    const auto install = [station](auto rows, auto &table, const std::function<void()> &show) {
        auto shared = std::make_shared<decltype(rows)>(std::move(rows));
        return std::function<void()>([station, shared, &table, &show] {
            if (ExplorerStationIndex != station)
                return;
            table = std::move(*shared);
            if (show)
                show();
        });
    };
    const TKind kinds[] = {
        {"txt",
         [&](const std::string &f) {
             return install(ParseStationStdMetFile(f), StationStdMetRows, hooks.ShowStandardMeteorologicalData);
         }},
        {"cwind",
         [&](const std::string &f) {
             return install(ParseStationContWindFile(f), StationContWindRows, hooks.ShowContinuousWinds);
         }},
        {"spec",
         [&](const std::string &f) {
             return install(ParseStationSpecFile(f), StationSpecWaveRows, hooks.ShowSpectralWaveData);
         }},
        {"ocean",
         [&](const std::string &f) {
             return install(ParseStationOceanFile(f), StationOceanRows, hooks.ShowOceanographicData);
         }},
    };

    bool anyData = false;
    for (size_t k = 0; k < std::size(kinds); ++k) {
        if (ApplicationClosing || stop_ || ExplorerStationIndex != station || (k > 0 && !WindowVisible())) {
            finished_ = true;
            return;
        }
        try {
            if (!FetchStationFileIfStale(kinds[k].extension))
                continue;
            anyData = true;
            if (!WindowVisible())
                break;
            if (!RunOnUIThreadAndWait(kinds[k].parseAndInstall(localBase_ + kinds[k].extension)))
                break;
        } catch (...) {
            // This kind stays as it was; the next one goes on.
        }
    }
    if (!anyData && WindowVisible() && ExplorerStationIndex == station)
        RunOnUIThreadAndWait([station, &hooks] {
            if (ExplorerStationIndex == station && hooks.ShowNoRecentData)
                hooks.ShowNoRecentData();
        });
    finished_ = true;
}

namespace marine {

void StartNDBCStationDataLoader() {
    std::vector<std::unique_ptr<TNDBCStationDataLoaderThread>> ended;
    {
        std::lock_guard guard(loadersLock);
        for (auto it = loaders.begin(); it != loaders.end();) {
            if ((*it)->Finished()) {
                ended.push_back(std::move(*it));
                it = loaders.erase(it);
            } else {
                ++it;
            }
        }
        loaders.push_back(std::make_unique<TNDBCStationDataLoaderThread>(ExplorerStationIndex.load()));
        loaders.back()->Start();
    }
    ended.clear(); // their threads have returned
}

void FreeNDBCStationDataLoaders() {
    std::vector<std::unique_ptr<TNDBCStationDataLoaderThread>> all;
    {
        std::lock_guard guard(loadersLock);
        all.swap(loaders);
    }
    all.clear(); // each stops and is waited for
}

} // namespace marine
