#include "shell/placefile_timer.h"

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
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (ec || !fs::exists(st)) {
        fs::create_directories(folder, ec);
        return;
    }
    if (!fs::is_directory(st))
        return; // a link or a file in the folder's place is left alone
    // The iterator does not descend through directory links; each entry is judged by its own status.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code one;
        const fs::file_status s = it->symlink_status(one);
        if (!one && (fs::is_regular_file(s) || fs::is_symlink(s)))
            fs::remove(it->path(), one); // a single failure leaves that file and goes on
    }
}

} // namespace shell
