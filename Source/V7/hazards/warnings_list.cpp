// "Severe Warnings List".
#include "hazards/warnings_list.h"

#include "core/globals_geo.h"
#include "hazards/nws_loaders.h"
#include "hazards/nws_products_infotext.h"
#include "hazards/vector_display.h"
#include "hazards/warning_control.h"
#include "hazards/warning_ui_hooks.h"
#include "render/render_interaction.h"

#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <cstring>

namespace {

QPointer<TFrmWarningsList> Instance;

} // namespace

namespace hazards {

QColor WarningTypeColor(const std::string &code) {
    static const std::pair<const char *, QColor> colours[] = {
        {"TOR", QColor(255, 0, 255)},   {"SVR", QColor(255, 0, 0)}, {"FFW", QColor(0, 255, 0)},
        {"SQW", QColor(110, 160, 255)}, {"SMW", QColor(0, 0, 255)}, {"SWS", QColor(255, 255, 0)},
        {"EWW", QColor(127, 255, 255)},
    };
    for (const auto &[name, colour] : colours)
        if (code == name)
            return colour;
    return QColor(0, 0, 0);
}

int WarningListImage(const TNWSPolygonWarning &warning) {
    if (warning.wtype < NWSSevereAdvisoryTypeCount)
        return warning.wtype;
    // Beyond the seven types' images, one number per phenomenon and significance, so that a dust storm
    // and a flood warning of one office with the same event number stay two rows.
    int key = 0;
    for (const std::string *code : {&warning.phenomenon, &warning.significance})
        for (size_t i = 0; i < 2; ++i)
            key = key * 128 + (i < code->size() ? static_cast<unsigned char>((*code)[i]) & 127 : 0);
    return NWSSevereAdvisoryTypeCount + key;
}

bool WarningZoomPoint(const TNWSPolygonWarning &warning, float &lon, float &lat) {
    if (warning.polyStates.empty() || warning.polyStates.back().vertices.empty())
        return false;
    double x = 0, y = 0;
    const auto &vertices = warning.polyStates.back().vertices;
    for (const TWordPoint &p : vertices) {
        x += p.X;
        y += p.Y;
    }
    lat = static_cast<float>(y / vertices.size() / 100.0);
    lon = static_cast<float>(x / vertices.size() / 100.0);
    if (warning.cccc != "PGUM")
        lon = -lon;
    return true;
}

} // namespace hazards

TFrmWarningsList *FrmWarningsList(QWidget *parent) {
    if (!Instance)
        Instance = new TFrmWarningsList(parent);
    return Instance;
}

TFrmWarningsList *FrmWarningsListIfCreated() {
    return Instance;
}

TFrmWarningsList::TFrmWarningsList(QWidget *parent)
    : TListWindow(parent, "Severe Warnings List", {"Type", "WFO", "ETN", "Issued", "Expires"}, "Show full text",
                  "Zoom to warning", true) {
    setObjectName("FrmWarningsList");
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
}

bool TFrmWarningsList::CollectRows(std::vector<hazards::TListRow> &rows) {
    if (!nws::AcquirePolygonWarnings(flagWaitMs))
        return false;
    struct TRelease {
        ~TRelease() { nws::ReleasePolygonWarnings(); }
    } release;
    const TDateTime now = nws::WarningNowUTC();
    for (const TNWSPolygonWarning &w : PolygonWarnings) {
        if (w.polyStates.empty() || !(w.polyStates.back().tEnd > now))
            continue;
        hazards::TListRow row;
        // A phenomenon outside the seven types is listed under its own name; a warning the map does not
        // draw (no polygon, or a phenomenon without a style) says so and offers no flight.
        const bool listed = w.wtype < NWSSevereAdvisoryTypeCount;
        const std::string code = listed ? SevereAdvisoryTypeCodes[w.wtype] : nws::WarningTypeName(w);
        row.onMap = hazards::WarningDrawnOnMap(w);
        const TDateTime end = w.polyStates.back().tEnd;
        const TDateTime begin = w.polyStates.front().tStart;
        row.image = hazards::WarningListImage(w);
        row.office = w.cccc;
        row.number = w.ETN;
        // Issued is the product's issuance; a warning whose begin lies ahead (a river forecast to flood in
        // days) says when it begins.
        row.issued = hazards::ListLocalTime(w.productIssued != 0 ? w.productIssued : begin);
        row.expires = nws::IsOpenEnd(end) ? end : hazards::ListLocalTime(end);
        std::string issued = hazards::ListTimeText(row.issued);
        if (begin > now)
            issued += ", begins " + hazards::ListTimeText(hazards::ListLocalTime(begin));
        row.cells = {row.onMap ? code : code + " (not on map)", w.cccc, std::to_string(w.ETN), issued,
                     nws::IsOpenEnd(end) ? nws::kUntilFurtherNoticeText : hazards::ListTimeText(row.expires)};
        row.background = hazards::WarningTypeColor(code);
        row.text = hazards::ReadableTextColor(row.background);
        rows.push_back(std::move(row));
    }
    return true;
}

int TFrmWarningsList::Compare(const hazards::TListRow &a, const hazards::TListRow &b, int column) const {
    switch (column) {
    case 0:
        return hazards::CompareNumbers(a.image, b.image);
    case 1: {
        const int c = strcasecmp(a.office.c_str(), b.office.c_str());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 2:
        return hazards::CompareNumbers(a.number, b.number);
    case 3:
        return hazards::CompareNumbers(a.issued, b.issued);
    default:
        return hazards::CompareNumbers(a.expires, b.expires);
    }
}

template <class Fn> void TFrmWarningsList::WithSelectedWarning(Fn fn) {
    const hazards::TListRow *row = SelectedRow();
    if (!row || !nws::AcquirePolygonWarnings(flagWaitMs))
        return;
    struct TRelease {
        ~TRelease() { nws::ReleasePolygonWarnings(); }
    } release;
    for (const TNWSPolygonWarning &w : PolygonWarnings)
        if (!w.polyStates.empty() && w.ETN == row->number && w.cccc == row->office &&
            hazards::WarningListImage(w) == row->image) {
            fn(w);
            return;
        }
}

std::string TFrmWarningsList::EmptyListText() const {
    return nws::EmptyListText(nws::WarningsReceipt(), "warnings");
}

void TFrmWarningsList::ShowFullText() {
    WithSelectedWarning([](const TNWSPolygonWarning &w) { ShowWarningTextHistory(w); });
}

void TFrmWarningsList::sSpeedButton2Click() {
    float lon = 0, lat = 0;
    bool found = false;
    std::string key;
    WithSelectedWarning([&](const TNWSPolygonWarning &w) {
        found = hazards::WarningDrawnOnMap(w) && hazards::WarningZoomPoint(w, lon, lat);
        key = hazards::WarningObjectKeyPrefix(w);
    });
    // The information box of another warning does not follow the map to this one.
    const std::string selected = render::SelectedWarningKey.load();
    if (found && !selected.empty() && selected.rfind(key, 0) != 0) {
        render::SelectedWarningKey = "";
        hazards::ForgetSelectedWarningAnchor();
        SelectedWarningInfoText.Clear();
    }
    if (found && hazards::WarningUIHooks.FlyCameraToLatLon)
        hazards::WarningUIHooks.FlyCameraToLatLon(-1, lon, lat, hazards::WarningZoomDistance, 0, 0, 0);
}
