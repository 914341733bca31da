#include "platform/ui/silent_setters.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSignalBlocker>

#include <memory>

void SetCheckedSilently(QAbstractButton* Control, bool Checked) {
    if (!Control)
        return;
    // Checking an exclusive button unchecks its partners; they stay quiet as well.
    QList<QAbstractButton*> quiet{Control};
    if (QButtonGroup* group = Control->group())
        quiet = group->buttons();
    else if (Control->autoExclusive() && Control->parentWidget())
        quiet = Control->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QAbstractButton* button : quiet)
        blockers.push_back(std::make_unique<QSignalBlocker>(button));
    Control->setChecked(Checked);
}

void SetCheckBoxSilently(QCheckBox* Box, bool Checked) { SetCheckedSilently(Box, Checked); }

void SetGroupBoxCheckedSilently(QGroupBox* Box, bool Checked) {
    if (!Box)
        return;
    const QSignalBlocker blocker(Box);
    Box->setChecked(Checked);
}

int RadioButtonsValue(QObject* Owner, const std::vector<std::string>& Names, const std::vector<int>& Values,
                      int Value) {
    if (!Owner || Names.size() != Values.size())
        return -1;
    for (size_t i = 0; i < Names.size(); ++i) {
        auto* button = Owner->findChild<QRadioButton*>(QString::fromStdString(Names[i]));
        if (!button)
            continue;
        if (Value < 0) {
            if (button->isChecked())
                return Values[i];
        } else if (Values[i] == Value) {
            SetCheckedSilently(button, true);
            return -1;
        }
    }
    return -1;
}

int RadioButtonsValueByNumber(QObject* Owner, const std::vector<int>& Numbers, const std::vector<int>& Values,
                              int Value, const std::string& Prefix) {
    std::vector<std::string> names;
    names.reserve(Numbers.size());
    for (int number : Numbers)
        names.push_back(Prefix + std::to_string(number));
    return RadioButtonsValue(Owner, names, Values, Value);
}
