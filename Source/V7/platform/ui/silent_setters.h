// Setting check boxes, radio buttons and checkable group boxes from code without their handlers
// firing, so that a value shown from the settings does not act like a user's click; and reading or
// setting a group of radio buttons paired with values.
#pragma once

#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QObject;

void SetCheckedSilently(QAbstractButton* Control, bool Checked);
// A null box is ignored.
void SetCheckBoxSilently(QCheckBox* Box, bool Checked);
void SetGroupBoxCheckedSilently(QGroupBox* Box, bool Checked);

// Radio buttons of Owner found by object name and paired with Values. With Value < 0: the value of
// the first checked button (-1 when none is). Otherwise the button paired with Value is checked
// silently and -1 returned. Mismatched lengths return -1.
int RadioButtonsValue(QObject* Owner, const std::vector<std::string>& Names, const std::vector<int>& Values,
                      int Value);
// The same with the names Prefix + number in decimal.
int RadioButtonsValueByNumber(QObject* Owner, const std::vector<int>& Numbers, const std::vector<int>& Values,
                              int Value, const std::string& Prefix);
