// What the GOES-R windows of the imagery library (the extended GOES-R window, the multispectral RGB
// editor and the manual netCDF loader) ask of the program around them. The shell fills the table at
// start-up; tests put in their own. An empty member does what is noted beside it.
#pragma once

#include "platform/ui/dialogs.h"

#include <QPoint>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace imagery {

// The dialogs (empty: Qt's message box, question box and input dialog), and:
struct TWindowHooks : platform::ui::TDialogHooks {
    // The "Large String Display" window (empty: nothing shown).
    std::function<void(const std::string &text, const std::string &caption)> DisplayLargeString;
    // The palette and transparency pickers at a screen point (empty: nothing).
    std::function<void(int channel, QPoint at)> ShowPaletteSelector;
    std::function<void(int layer, QPoint at)> ShowAlphaSelector;
    // The main window's layer controls from the product status, and its play/pause action (empty:
    // nothing); whether the main window exists (empty: False).
    std::function<void()> UpdateLayerControlsFromProductStatus;
    std::function<void()> TimelinePlayPause;
    std::function<bool()> MainWindowExists;
    // The netCDF files the user picks, in the dialog's order (empty answer: cancelled).
    std::function<std::vector<std::string>(bool multiple)> OpenNetCDFFiles;
};
extern TWindowHooks WindowHooks;

void ShowWindowMessage(const std::string &text);
bool AskWindowYesNo(const std::string &text);
std::optional<std::string> WindowInputQuery(const std::string &caption, const std::string &prompt,
                                            const std::string &value);

} // namespace imagery
