#include "shell/custom_radar_hooks.h"

#include "radar_display/custom_radar_dialog.h"
#include "shell/alpha_selector.h"
#include "shell/map_chrome.h"
#include "shell/palette_selector.h"
#include "shell/ptype_control.h"

namespace shell {

void InstallCustomRadarHooks() {
    radar_display::TCustomRadarDialogHooks &h = radar_display::CustomRadarDialogHooks;
    h.ShowPaletteSelector = [](int channel, QPoint at) { ShowPaletteSelector(at.x(), at.y(), channel); };
    h.PaletteSelectorVisible = [] {
        TFrmPaletteSelector *w = PaletteSelectorIfCreated();
        return w && w->isVisible();
    };
    h.HidePaletteSelector = [] {
        if (TFrmPaletteSelector *w = PaletteSelectorIfCreated())
            w->hide();
    };
    h.ShowAlphaSelector = [](int layer, QPoint at) { ShowAlphaSelector(at.x(), at.y(), layer); };
    h.ShowPrecipTypingControl = [] { ShowPrecipTypingControl(); };
    ChromeHooks.ShowToolWindow = [next = ChromeHooks.ShowToolWindow](const std::string &windowClass) {
        if (windowClass == "TFrmCustomRadar")
            radar_display::ShowCustomRadarDialog();
        else if (next)
            next(windowClass);
    };
}

} // namespace shell
