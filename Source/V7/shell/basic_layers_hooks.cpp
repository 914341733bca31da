#include "shell/basic_layers_hooks.h"

#include "core/basic_products.h"
#include "hazards/vector_display.h"
#include "imagery/basic_layers.h"
#include "imagery/glm_control.h"
#include "imagery/glm_products.h"
#include "imagery/raster_engine.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QAbstractButton>

namespace shell {

void InstallBasicLayersHooks() {
    lightning::InstallGLMHooks();
    imagery::TBasicFrameHooks &f = imagery::BasicFrameHooks;
    f.ReadProductStatusFromLayerControls = ReadProductStatusFromLayerControls;
    f.SaveProductStatus = CallSaveProductStatus;
    f.RequestPrecipTypingUpdate = [] { core::CallHook(core::ProductHooks.RequestPrecipTypingUpdate); };
    f.LoadHeaderUtilityWindow = [](QAbstractButton *sender) {
        if (FrmMap)
            FrmMap->LoadHeaderUtilityWindow(sender);
    };
    f.ShowToolWindow = [](const std::string &windowClass) { core::CallHook(ChromeHooks.ShowToolWindow, windowClass); };
    f.MainWindowButton = [](const std::string &name) -> QAbstractButton * {
        return FrmMap ? FrmMap->findChild<QAbstractButton *>(QString::fromStdString(name)) : nullptr;
    };
    f.VisibleWarningCounts = [] {
        imagery::TVisibleWarningCounts out;
        for (size_t i = 0; i < out.Counts.size(); ++i)
            out.Counts[i] = WarningTypeActiveCounts.Counts[i].load();
        out.CountTick = WarningTypeActiveCounts.CountTick.load();
        out.Counted = WarningTypeActiveCounts.Counted.load();
        return out;
    };

    // The lightning options window; other classes go on to the routine found.
    ChromeHooks.ShowToolWindow = [next = ChromeHooks.ShowToolWindow](const std::string &windowClass) {
        if (windowClass == "TFrmGLMControl") {
            TFrmGLMControl *window = FrmGLMControl();
            window->show();
            window->raise();
        } else if (next) {
            next(windowClass);
        }
    };

    // Groups 0 to 2 spin in the basic layers frame; the others go on to the routine found.
    raster::Hooks.ShowGroupDownloadStatus = [next = raster::Hooks.ShowGroupDownloadStatus](int32_t group,
                                                                                           bool updating) {
        if (group >= 0 && group <= 2) {
            if (BasicLayersFrame)
                BasicLayersFrame->ShowGroupDownloadStatus(group, updating);
        } else if (next) {
            next(group, updating);
        }
    };
}

} // namespace shell
