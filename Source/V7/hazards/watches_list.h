// "Severe Watches List": the tornado and severe thunderstorm watches not yet expired, with their SPC
// text products and a flight to the aviation outline; and the watch text shown on a right click.
#pragma once

#include "hazards/hazard_list_window.h"

#include <QColor>

#include <string>
#include <string_view>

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

// The SPC products in Text/WATCH.TXT of the watch of that number: county notices, public watches,
// probabilities, then aviation outlines, each known by its AWIPS identifier line; CR LF line ends,
// trimmed. Empty without the file. (The AWIPS identifiers carry only the number's last digit: each
// product is checked for the whole number.)
std::string GetWatchText(const std::string &number);
// GetWatchText of the number in the large text window, "SPC Watch #" + number + " Text".
void ShowWatchText(const std::string &number);

namespace hazards {
// The watch number an SPC watch product names (its P-VTEC line, "WATCH NUMBER n", "WW n", "FOR WT n"
// or "FOR WS n"); -1 when it names none.
int ProductWatchNumber(std::string_view product);
// The AWIPS identifier line of a product ("SAW3", "WOU3"); empty when its heading has none.
std::string ProductAWIPSIdentifier(std::string_view product);
// The row colours of a watch as the map draws it: the line colour of its map style and readable text.
QColor WatchRowColor(bool tornado, bool pds);
} // namespace hazards

namespace hazards {
constexpr float WatchZoomDistance = 163.44853f;
}
