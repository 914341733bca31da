#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace platform::ui {

void ShowDialogMessage(const TDialogHooks &hooks, const std::string &text) {
    if (hooks.ShowMessage)
        hooks.ShowMessage(text);
    else
        QMessageBox::information(QApplication::activeWindow(), "VIZ4", QString::fromStdString(text));
}

bool AskDialogYesNo(const TDialogHooks &hooks, const std::string &text) {
    if (hooks.AskYesNo)
        return hooks.AskYesNo(text);
    return QMessageBox::warning(QApplication::activeWindow(), "VIZ4", QString::fromStdString(text),
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> DialogInputQuery(const TDialogHooks &hooks, const std::string &caption,
                                            const std::string &prompt, const std::string &value) {
    if (hooks.InputQuery)
        return hooks.InputQuery(caption, prompt, value);
    bool ok = false;
    const QString text =
        QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(caption),
                              QString::fromStdString(prompt), QLineEdit::Normal, QString::fromStdString(value), &ok);
    if (!ok)
        return std::nullopt;
    return text.toStdString();
}

} // namespace platform::ui
