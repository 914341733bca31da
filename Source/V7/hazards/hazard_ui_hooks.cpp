#include "hazards/hazard_ui_hooks.h"

#include "core/globals_files.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace hazards {

THazardUIHooks HazardUIHooks;

void ShowLargeText(const std::string &text, const std::string &caption) {
    if (HazardUIHooks.DisplayLargeString)
        HazardUIHooks.DisplayLargeString(text, caption);
}

bool OpenWebAddress(const std::string &url) {
    if (HazardUIHooks.OpenURL)
        return HazardUIHooks.OpenURL(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void ShowHazardMessage(const std::string &text) {
    if (HazardUIHooks.ShowMessage)
        HazardUIHooks.ShowMessage(text);
    else
        core::ShowMessage(text);
}

} // namespace hazards
