#include "imagery/goes_windows.h"

namespace imagery {

TWindowHooks WindowHooks;

void ShowWindowMessage(const std::string &text) {
    platform::ui::ShowDialogMessage(WindowHooks, text);
}

bool AskWindowYesNo(const std::string &text) {
    return platform::ui::AskDialogYesNo(WindowHooks, text);
}

std::optional<std::string> WindowInputQuery(const std::string &caption, const std::string &prompt,
                                            const std::string &value) {
    return platform::ui::DialogInputQuery(WindowHooks, caption, prompt, value);
}

} // namespace imagery
