// The message, question and input dialogs of the program's windows, each replaceable through a
// window's hook table (tests answer them without a dialog): an empty member shows Qt's dialog on
// the active window.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::ui {

struct TDialogHooks {
    std::function<void(const std::string &text)> ShowMessage;
    std::function<bool(const std::string &text)> AskYesNo; // a warning with Yes and No
    std::function<std::optional<std::string>(const std::string &caption, const std::string &prompt,
                                             const std::string &value)>
        InputQuery;
};

void ShowDialogMessage(const TDialogHooks &hooks, const std::string &text);
bool AskDialogYesNo(const TDialogHooks &hooks, const std::string &text);
// The answer, or nothing when cancelled.
std::optional<std::string> DialogInputQuery(const TDialogHooks &hooks, const std::string &caption,
                                            const std::string &prompt, const std::string &value);

} // namespace platform::ui
