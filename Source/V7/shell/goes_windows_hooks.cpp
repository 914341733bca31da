#include "shell/goes_windows_hooks.h"

#include "imagery/goes_extended.h"
#include "imagery/goes_loader.h"
#include "imagery/goes_windows.h"
#include "imagery/raster_engine.h"
#include "shell/alpha_selector.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/palette_selector.h"
#include "shell/string_display.h"
#include "shell/timeline_bar.h"

namespace shell {

void InstallGOESWindowHooks() {
    imagery::TWindowHooks &w = imagery::WindowHooks;
    w.DisplayLargeString = [](const std::string &text, const std::string &caption) {
        DisplayLargeString(text, caption);
    };
    w.ShowPaletteSelector = [](int channel, QPoint at) { ShowPaletteSelector(at.x(), at.y(), channel); };
    w.ShowAlphaSelector = [](int layer, QPoint at) { ShowAlphaSelector(at.x(), at.y(), layer); };
    w.UpdateLayerControlsFromProductStatus = UpdateLayerControlsFromProductStatus;
    w.TimelinePlayPause = [] {
        if (TTimelineBar *bar = TimelineBar())
            bar->ToolButton5Click();
    };
    w.MainWindowExists = [] { return FrmMap != nullptr; };

    // The extended group's spinner is the extended window's; the other groups' spinners belong to
    // the side-bar frames, which chain their own routine.
    raster::Hooks.ShowGroupDownloadStatus = [next = raster::Hooks.ShowGroupDownloadStatus](int32_t group,
                                                                                           bool updating) {
        if (group == 3) {
            if (TFrmGOESExtended *window = FrmGOESExtendedIfCreated())
                window->ShowDownloadStatus(updating);
        } else if (next) {
            next(group, updating);
        }
    };
    ProductCalls.RefreshExtendedSatelliteWindow = [] {
        if (TFrmGOESExtended *window = FrmGOESExtendedIfCreated(); window && window->isVisible())
            window->FormShow();
    };
    ChromeHooks.ShowToolWindow = [next = ChromeHooks.ShowToolWindow](const std::string &windowClass) {
        QWidget *window = windowClass == "TFrmGOESLoader"     ? static_cast<QWidget *>(FrmGOESLoader(FrmMap))
                          : windowClass == "TFrmGOESExtended" ? static_cast<QWidget *>(FrmGOESExtended(FrmMap))
                                                              : nullptr;
        if (window) {
            window->show();
            window->raise();
        } else if (next) {
            next(windowClass);
        }
    };
}

} // namespace shell
