// "Severe Watches List": the tornado and severe thunderstorm watches not yet expired, with their SPC
// text products and a flight to the aviation outline; and the watch text shown on a right click.
#pragma once

#include "hazards/hazard_list_window.h"

#include <string>

class TFrmWatchesList : public hazards::TListWindow {
public:
    explicit TFrmWatchesList(QWidget *parent = nullptr);

    void sSpeedButton1Click() { ShowFullText(); }
    void sSpeedButton2Click();

protected:
    bool CollectRows(std::vector<hazards::TListRow> &rows) override;
    int Compare(const hazards::TListRow &a, const hazards::TListRow &b, int column) const override;
    void ShowFullText() override;
    std::string EmptyListText() const override;
};

TFrmWatchesList *FrmWatchesList(QWidget *parent = nullptr);
TFrmWatchesList *FrmWatchesListIfCreated();

// The SPC products in Text/WATCH.TXT of the watches whose number ends in the digit: county notices,
// public watches, probabilities, then aviation outlines; CR LF line ends, trimmed. Empty without the file.
std::string GetWatchText(char digit);
// GetWatchText of the number's last digit in the large text window, "SPC Watch #" + number + " Text".
void ShowWatchText(const std::string &number);

namespace hazards {
constexpr float WatchZoomDistance = 163.44853f;
}
