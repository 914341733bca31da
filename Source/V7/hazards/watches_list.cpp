// "Severe Watches List" and the watch text.
#include "hazards/watches_list.h"

#include "core/globals_files.h"
#include "hazards/hazard_ui_hooks.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_watches.h"
#include "hazards/warning_ui_hooks.h"

#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

namespace {

QPointer<TFrmWatchesList> Instance;

} // namespace

TFrmWatchesList *FrmWatchesList(QWidget *parent) {
    if (!Instance)
        Instance = new TFrmWatchesList(parent);
    return Instance;
}

TFrmWatchesList *FrmWatchesListIfCreated() {
    return Instance;
}

TFrmWatchesList::TFrmWatchesList(QWidget *parent)
    : TListWindow(parent, "Severe Watches List", {"Type", "#", "Issued", "Expires"}, "Show full text", "Zoom to watch",
                  false) {
    setObjectName("FrmWatchesList");
    QPalette palette = wListView->palette();
    palette.setColor(QPalette::Base, Qt::black);
    wListView->setPalette(palette);
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
}

bool TFrmWatchesList::CollectRows(std::vector<hazards::TListRow> &rows) {
    nws::TWatchesLock lock(flagWaitMs);
    if (!lock.Held())
        return false;
    const TDateTime now = nws::WarningNowUTC();
    for (const TNWSSevereWatch &w : SevereWatches) {
        if (w.polyStates.empty() || !(w.polyStates.back().tEnd > now))
            continue;
        hazards::TListRow row;
        row.image = w.TOR ? 1 : 0;
        row.number = w.id;
        row.issued = hazards::ListLocalTime(w.polyStates.front().tStart);
        row.expires = hazards::ListLocalTime(w.polyStates.back().tEnd);
        row.cells = {w.TOR ? "TOR" : "SVR", std::to_string(w.id), hazards::ListTimeText(row.issued),
                     hazards::ListTimeText(row.expires)};
        row.background = w.TOR ? QColor(220, 0, 220) : QColor(255, 0, 0);
        row.text = Qt::white;
        rows.push_back(std::move(row));
    }
    return true;
}

int TFrmWatchesList::Compare(const hazards::TListRow &a, const hazards::TListRow &b, int column) const {
    switch (column) {
    case 0:
        return hazards::CompareNumbers(a.image, b.image);
    case 1:
        return hazards::CompareNumbers(a.number, b.number);
    case 2:
        return hazards::CompareNumbers(a.issued, b.issued);
    default:
        return hazards::CompareNumbers(a.expires, b.expires);
    }
}

std::string TFrmWatchesList::EmptyListText() const {
    return nws::EmptyListText(nws::WatchesReceipt(), "watches");
}

void TFrmWatchesList::ShowFullText() {
    if (const hazards::TListRow *row = SelectedRow())
        ShowWatchText(row->cells[1]);
}

void TFrmWatchesList::sSpeedButton2Click() {
    const hazards::TListRow *row = SelectedRow();
    if (!row)
        return;
    std::vector<std::pair<float, float>> targets;
    {
        nws::TWatchesLock lock(flagWaitMs);
        if (!lock.Held())
            return;
        for (const TNWSSevereWatch &w : SevereWatches) {
            if (w.id != row->number || w.TOR != (row->image == 1) || !w.AvBoxDefined)
                continue;
            float lon = 0, lat = 0;
            for (const auto &corner : w.AvBox) {
                lon += corner.x / 4;
                lat += corner.y / 4;
            }
            targets.emplace_back(lon, lat);
        }
    }
    if (hazards::WarningUIHooks.FlyCameraToLatLon)
        for (const auto &[lon, lat] : targets)
            hazards::WarningUIHooks.FlyCameraToLatLon(-1, lon, lat, hazards::WatchZoomDistance, 0, 0, 0);
}

std::string GetWatchText(char digit) {
    const std::string path = nws::WatchTextFile();
    std::string text;
    if (!core::ReadFileBytes(path, text))
        return {};
    std::vector<std::string> products;
    for (size_t from = 0; from <= text.size();) {
        const size_t etx = text.find('\x03', from);
        const size_t to = etx == std::string::npos ? text.size() : etx;
        products.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    std::string joined;
    for (const char *kind : {"WOU", "SEL", "WWP", "SAW"}) {
        const std::string id = std::string(kind) + digit;
        for (const std::string &product : products)
            if (product.find(id) != std::string::npos)
                joined += product;
    }
    std::string result;
    result.reserve(joined.size());
    for (const char c : joined) {
        if (c == '\x01' || c == '\x03')
            continue;
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return std::string(nws::TrimView(result));
}

void ShowWatchText(const std::string &number) {
    if (number.empty())
        return;
    hazards::ShowLargeText(GetWatchText(number.back()), "SPC Watch #" + number + " Text");
}
