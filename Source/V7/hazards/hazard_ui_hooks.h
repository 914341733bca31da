// What the hazard windows and frames ask of the map window and its shell: one line per call, filled
// by shell/startup_hooks.cpp (InstallHazardUIHooks); tests fill it with their own. An empty member
// falls back to the plain behaviour noted beside it.
#pragma once

#include <functional>
#include <string>

namespace hazards {

struct THazardUIHooks {
    // The large text window, text under a caption (shell's DisplayLargeString); empty: nothing shown.
    std::function<void(const std::string &text, const std::string &caption)> DisplayLargeString;
    // A web address in the desktop's browser (shell's ChromeDialogs.OpenURL); empty: QDesktopServices.
    // False when no browser took it.
    std::function<bool(const std::string &url)> OpenURL;
    // A notice to the user, such as the missing GIS complement (shell's message box); empty:
    // core::ShowMessage.
    std::function<void(const std::string &text)> ShowMessage;
};
extern THazardUIHooks HazardUIHooks;

// The calls through the table with their fallbacks.
void ShowLargeText(const std::string &text, const std::string &caption);
bool OpenWebAddress(const std::string &url);
void ShowHazardMessage(const std::string &text);

} // namespace hazards
