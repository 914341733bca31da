#include "shell/placefile_timer.h"

#include "core/cache_prune.h"

#include "core/globals.h"
#include "core/settings.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QTimer>

#include <filesystem>

namespace fs = std::filesystem;

namespace shell {

std::atomic<bool> LoadPlacefilesPending{false};
TPlacefileTimerHooks PlacefileTimerHooks;

void BuildPlacefileTimer(TFrmMap &map) {
    map.placefileTimer = new QTimer(&map);
    map.placefileTimer->setInterval(500);
    QObject::connect(map.placefileTimer, &QTimer::timeout, &map, [&map] { PlacefileTimerTick(map); });
}

void PlacefileTimerTick(TFrmMap &map) {
    // A minimised window postpones everything, also the start-up load, unless the map renders on
    // its own monitor.
    if (!Configuration.dualmActivated && map.isMinimized())
        return;
    SetFPUDoublePrecision();
    const bool refreshing = PlacefileTimerHooks.RefreshPass && PlacefileTimerHooks.RefreshPass();
    if (!refreshing)
        map.placefileTimer->stop();
    else if (!map.placefileTimer->isActive())
        map.placefileTimer->start();
}

void StartPlacefileTimer() {
    if (FrmMap && FrmMap->placefileTimer && !FrmMap->placefileTimer->isActive())
        FrmMap->placefileTimer->start();
}

void EmptyPlacefileCache(const std::string &folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) {
        fs::create_directories(folder, ec);
        return;
    }
    // An age every file exceeds: the whole tree is emptied, inside the data folder, following no link.
    DeleteOldFiles(folder, "*", -100000000.0f);
}

} // namespace shell
