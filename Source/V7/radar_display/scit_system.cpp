#include "radar_display/scit_system.h"

#include "radar_display/nexrad_render_overlays.h"
#include "radar_display/radar_ui_frame.h"
#include "radar_display/update_guard.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "platform/ui/silent_setters.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level3_overlays.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_overlay.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

namespace radar_display {

TSCITHooks SCITHooks;
TFrmSCITControl *FrmSCITControl = nullptr;

namespace {

constexpr int kCells = 260;
constexpr int kNewest = NEXRADLevel3NonRadialFrameCount - 1;
constexpr int kColumns = 10;
const char *const kNoValue = "-";

// The ticked rows' cells as the UI thread last saw them, and whether the list exists, for the
// filter run on the loader's thread.
std::array<std::atomic<uint8_t>, kCells> TickedCells{};
std::atomic<bool> ListExists{false};
// One filter run at a time, so that two runs never publish a mix of their masks.
std::mutex FilterRunLock;

// The newest frame's table of a slot; nil when the product is absent (the caller holds the lock).
const TNEXRADLevel3NonRadialMessage *Newest(int slot) {
    const TNEXRADLevel3NonRadialProduct &frame = NEXRADLevel3NonRadialProducts[size_t(slot)][kNewest];
    return frame.L3_DATA.timestamp > 0 ? &frame.L3_DATA : nullptr;
}

bool HasTVS(const TNEXRADLevel3NonRadialMessage *tvs, int index) {
    if (!tvs)
        return false;
    for (int k = 0; k < nexrad_l3::TVSEntryCount(*tvs); ++k)
        if (const TNEXRADLevel3TVSEntry *e = GetNEXRADLevel3TVSEntry(*tvs, k);
            e && e->Present && e->StormIndex == index)
            return true;
    return false;
}

// The leading integer of a text (0 when there is none).
int LeadingInt(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

double LeadingDouble(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string Without(std::string text, std::string_view what) {
    for (size_t at; (at = text.find(what)) != std::string::npos;)
        text.erase(at, what.size());
    return text;
}

QColor ColourOf(const TRGBTriple &c) {
    return QColor(c.Red, c.Green, c.Blue);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Rows, order and colours

std::vector<TSCITRow> BuildSCITRows(const TNEXRADLevel3NonRadialMessage *cells,
                                    const TNEXRADLevel3NonRadialMessage *hail,
                                    const TNEXRADLevel3NonRadialMessage *meso,
                                    const TNEXRADLevel3NonRadialMessage *tvs) {
    std::vector<TSCITRow> rows;
    if (!cells)
        return rows;
    for (int i = 0; i < kCells; ++i) {
        const TNEXRADLevel3StormCellEntry *c = GetNEXRADLevel3StormCellEntry(*cells, i);
        if (!c || !c->Present)
            continue;
        TSCITRow row;
        row.index = i;
        auto &t = row.texts;
        t[0] = nexrad_l3::StormIdText(i);
        const uint16_t direction = c->ForecastDirection, speed = c->ForecastSpeed, height = c->MaxReflectivityHeight;
        if (direction == 65535) {
            t[1] = kNoValue;
        } else {
            const int d = direction + 180;
            t[1] = DirectionToCompassText(d, false) + ", " + std::to_string(d % 360) + "\u00B0";
        }
        t[2] = speed == 65535 ? kNoValue : std::to_string(std::lrint(speed * 1.15078)) + "mph";
        t[3] = std::to_string(c->MaxReflectivity);
        if (height != 65535)
            t[3] += "/" + render::FormatFloat("0.0", height / 10.0) + " kft";
        t[4] = HasTVS(tvs, i) ? "YES" : kNoValue;
        const TNEXRADLevel3MesocycloneEntry *m = meso ? GetNEXRADLevel3MesocycloneEntry(*meso, i) : nullptr;
        t[5] = m && m->Present ? std::to_string(m->StrengthRank) : kNoValue;
        const TNEXRADLevel3HailEntry *h = hail ? GetNEXRADLevel3HailEntry(*hail, i) : nullptr;
        if (h && h->Present) {
            const uint8_t poh = h->HailProbability, posh = h->SevereHailProbability, size = h->MaxHailSize;
            t[6] = poh ? std::to_string(poh) + "%" : kNoValue;
            t[7] = posh ? std::to_string(posh) + "%" : kNoValue;
            t[8] = size == 255 ? kNoValue : size == 0 ? "<0.50in" : render::FormatFloat("0.00", size * 0.25) + "in";
        } else {
            t[6] = t[7] = t[8] = kNoValue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

double SCITTextValue(int column, const std::string &text) {
    switch (column) {
    case 3:
    case 4:
    case 6:
        return LeadingInt(text);
    case 5:
        return text == "YES" ? 1 : 0;
    case 7:
    case 8:
        return LeadingInt(Without(text, "%"));
    case 9: {
        const double v = LeadingDouble(Without(Without(text, "in"), "<"));
        return text.find('<') != std::string::npos ? v - 0.01 : v;
    }
    default:
        return 0;
    }
}

int CompareSCITTexts(int column, const std::string &a, const std::string &b, bool descending) {
    const bool aNone = a == kNoValue, bNone = b == kNoValue;
    if (aNone != bNone)
        return aNone ? 1 : -1;
    int r = 0;
    if (column == 1 || column == 2) {
        const std::string x = aNone ? "ZZZZ" : a, y = bNone ? "ZZZZ" : b;
        r = x.compare(y) < 0 ? -1 : (x.compare(y) > 0 ? 1 : 0);
    } else {
        const double x = SCITTextValue(column, a), y = SCITTextValue(column, b);
        r = x < y ? -1 : (x > y ? 1 : 0);
    }
    return descending ? -r : r;
}

int SCITThresholdLevel(int column, const std::string &text) {
    if (column == 5)
        return text == "YES" ? 3 : 0;
    // The moderate, high and highest thresholds of the coloured columns.
    using C = TZRK4ConfigurationSettings;
    using Bytes = std::array<TShared<uint8_t> C::*, 3>;
    using Singles = std::array<TShared<float> C::*, 3>;
    static const std::array<std::pair<int, Bytes>, 4> bytes = {{
        {4, {&C::scitListMaxDBzModerateThreshold, &C::scitListMaxDBzHighThreshold, &C::scitListMaxDBzHighestThreshold}},
        {6, {&C::scitListMESOModerateThreshold, &C::scitListMESOHighThreshold, &C::scitListMESOHighestThreshold}},
        {7, {&C::scitListPOHModerateThreshold, &C::scitListPOHHighThreshold, &C::scitListPOHHighestThreshold}},
        {8, {&C::scitListPOSHModerateThreshold, &C::scitListPOSHHighThreshold, &C::scitListPOSHHighestThreshold}},
    }};
    static const Singles mehs = {&C::scitListMEHSModerateThreshold, &C::scitListMEHSHighThreshold,
                                 &C::scitListMEHSHighestThreshold};
    std::array<double, 3> thresholds{};
    if (column == 9) {
        for (size_t k = 0; k < 3; ++k)
            thresholds[k] = (Configuration.*mehs[k]).load();
    } else {
        const auto row =
            std::find_if(bytes.begin(), bytes.end(), [column](const auto &r) { return r.first == column; });
        if (row == bytes.end())
            return 0;
        for (size_t k = 0; k < 3; ++k)
            thresholds[k] = (Configuration.*row->second[k]).load();
    }
    const double v = SCITTextValue(column, text);
    for (int level = 3; level >= 1; --level)
        if (v >= thresholds[size_t(level - 1)])
            return level;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Filters

TStormCellFilters StormCellFiltersFromSettings() {
    TStormCellFilters f;
    f.reflectivityOn = Settings.nexradTracksReflectivityFilterOn;
    f.reflectivity = Settings.nexradTracksReflectivityFilter;
    f.mehsOn = Settings.nexradTracksMEHSFilterOn;
    f.mehs = Settings.nexradTracksMEHSFilter;
    f.mesoOn = Settings.nexradTracksMESOFilterOn;
    f.tvsOn = Settings.nexradTracksTVSFilterOn;
    return f;
}

std::array<uint8_t, 260>
ComputeStormCellFilterMask(const TNEXRADLevel3NonRadialMessage *cells, const TNEXRADLevel3NonRadialMessage *hail,
                           const TNEXRADLevel3NonRadialMessage *meso, const TNEXRADLevel3NonRadialMessage *tvs,
                           const std::array<uint8_t, 260> *ticked, const TStormCellFilters &f) {
    std::array<uint8_t, 260> mask{};
    if (ticked)
        for (int i = 0; i < kCells; ++i)
            if ((*ticked)[size_t(i)])
                mask[size_t(i)] = 1;
    if (!cells)
        return mask;
    for (int i = 0; i < kCells; ++i) {
        uint8_t &hidden = mask[size_t(i)];
        if (hidden)
            continue;
        const TNEXRADLevel3StormCellEntry *c = GetNEXRADLevel3StormCellEntry(*cells, i);
        if (c && c->Present && f.reflectivityOn && c->MaxReflectivity < f.reflectivity)
            hidden = 1;
        if (!hidden && f.mehsOn && hail) {
            const TNEXRADLevel3HailEntry *h = GetNEXRADLevel3HailEntry(*hail, i);
            if (h && h->Present && (h->MaxHailSize == 255 || f.mehs > h->MaxHailSize * 0.25f))
                hidden = 1;
        }
        if (!hidden && f.mesoOn) {
            const TNEXRADLevel3MesocycloneEntry *m = meso ? GetNEXRADLevel3MesocycloneEntry(*meso, i) : nullptr;
            if (!m || !m->Present)
                hidden = 1;
        }
        if (!hidden && f.tvsOn && !HasTVS(tvs, i))
            hidden = 1;
    }
    return mask;
}

void ApplyStormCellFilters() {
    std::lock_guard serial(FilterRunLock);
    std::array<uint8_t, 260> ticked{};
    const bool manual = ListExists && Settings.nexradTracksManualFilterOn;
    if (manual)
        for (int i = 0; i < kCells; ++i)
            ticked[size_t(i)] = TickedCells[size_t(i)];
    std::array<uint8_t, 260> mask;
    {
        std::shared_lock lock(NEXRADLevel3NonRadialBusy, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        mask = ComputeStormCellFilterMask(Newest(0), Newest(4), Newest(5), Newest(3), manual ? &ticked : nullptr,
                                          StormCellFiltersFromSettings());
    }
    for (int i = 0; i < kCells; ++i)
        StormCellHideMask[size_t(i)] = mask[size_t(i)];
}

// ---------------------------------------------------------------------------------------------
// The form

TFrmSCITControl::TFrmSCITControl(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("SCIT Control");
    setMinimumSize(510, 240);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);

    sListView1 = new QTreeWidget(this);
    sListView1->setObjectName("sListView1");
    sListView1->setColumnCount(kColumns);
    sListView1->setHeaderLabels({"", "ID", "Direction", "Speed", "Max dBz", "TVS", "MESO", "POH", "POSH", "MEHS"});
    sListView1->setRootIsDecorated(false);
    sListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    sListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    sListView1->setSortingEnabled(false);
    const int widths[kColumns] = {25, 30, 90, 55, 90, 40, 45, 50, 50, 60};
    for (int c = 0; c < kColumns; ++c) {
        sListView1->setColumnWidth(c, widths[c]);
        sListView1->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    }
    sListView1->header()->setSectionsClickable(true);
    connect(sListView1->header(), &QHeaderView::sectionClicked, this, [this](int c) { sListView1ColumnClick(c); });
    connect(sListView1, &QTreeWidget::itemDoubleClicked, this, [this] { sListView1DblClick(); });
    connect(sListView1, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *, int column) {
        if (column != 0 || rebuilding_ || updating_)
            return;
        RecordTicks();
        ApplyStormCellFilters();
    });
    v->addWidget(sListView1, 1);

    BarSpeedButton = new QPushButton("/\\ /\\ /\\", this);
    BarSpeedButton->setObjectName("BarSpeedButton");
    BarSpeedButton->setFlat(true);
    BarSpeedButton->setFixedHeight(14);
    connect(BarSpeedButton, &QPushButton::clicked, this, [this] { BarSpeedButtonClick(); });
    v->addWidget(BarSpeedButton);

    sPanel1 = new QFrame(this);
    sPanel1->setObjectName("sPanel1");
    sPanel1->setFixedHeight(80);
    auto *panel = new QHBoxLayout(sPanel1);
    panel->setContentsMargins(2, 2, 2, 2);
    sBitBtn3 = new QPushButton("Storm Cell\nTracking Mode", sPanel1);
    sBitBtn3->setObjectName("sBitBtn3");
    sBitBtn3->setCheckable(true);
    connect(sBitBtn3, &QPushButton::clicked, this, [this] { sBitBtn3Click(); });
    panel->addWidget(sBitBtn3);
    sGroupBox1 = new QGroupBox("Filter Cells", sPanel1);
    sGroupBox1->setObjectName("sGroupBox1");
    sGroupBox1->setCheckable(true);
    sGroupBox1->setChecked(true);
    auto *g = new QGridLayout(sGroupBox1);
    g->setContentsMargins(4, 2, 4, 2);
    auto check = [this](const char *name, const char *text) {
        auto *c = new QCheckBox(text, sGroupBox1);
        c->setObjectName(name);
        connect(c, &QCheckBox::toggled, this, [this] { sSpinEdit2Change(); });
        return c;
    };
    sCheckBox1 = check("sCheckBox1", "Manual");
    sCheckBox2 = check("sCheckBox2", "Has TVS");
    sCheckBox3 = check("sCheckBox3", "Has MESO");
    sCheckBox4 = check("sCheckBox4", "Min Refl:");
    sCheckBox5 = check("sCheckBox5", "Min MEHS:");
    sSpinEdit1 = new QDoubleSpinBox(sGroupBox1);
    sSpinEdit1->setObjectName("sSpinEdit1");
    sSpinEdit1->setRange(0.5, 5.0);
    sSpinEdit1->setSingleStep(0.25);
    sSpinEdit1->setDecimals(2);
    sSpinEdit2 = new QSpinBox(sGroupBox1);
    sSpinEdit2->setObjectName("sSpinEdit2");
    sSpinEdit2->setRange(1, 90);
    sSpinEdit2->setSingleStep(5);
    connect(sSpinEdit1, &QDoubleSpinBox::valueChanged, this, [this] { sSpinEdit2Change(); });
    connect(sSpinEdit2, &QSpinBox::valueChanged, this, [this] { sSpinEdit2Change(); });
    connect(sGroupBox1, &QGroupBox::toggled, this, [this] { sSpinEdit2Change(); });
    g->addWidget(sCheckBox1, 0, 0);
    g->addWidget(sCheckBox2, 0, 1);
    g->addWidget(sCheckBox3, 0, 2);
    g->addWidget(sCheckBox4, 1, 0);
    g->addWidget(sSpinEdit2, 1, 1);
    g->addWidget(sCheckBox5, 1, 2);
    g->addWidget(sSpinEdit1, 1, 3);
    panel->addWidget(sGroupBox1, 1);
    v->addWidget(sPanel1);

    ListUpdateTimer = new QTimer(this);
    ListUpdateTimer->setObjectName("ListUpdateTimer");
    ListUpdateTimer->setInterval(1);
    ListUpdateTimer->setSingleShot(true);
    connect(ListUpdateTimer, &QTimer::timeout, this, [this] { ListUpdateTimerTimer(); });
    resize(560, 320);
    ListExists = true;
}

TFrmSCITControl::~TFrmSCITControl() {
    ListExists = false;
    for (auto &t : TickedCells)
        t = 0;
    if (FrmSCITControl == this)
        FrmSCITControl = nullptr;
}

int TFrmSCITControl::CellOf(const QTreeWidgetItem *item) {
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

void TFrmSCITControl::RecordTicks() {
    std::array<uint8_t, kCells> ticked{};
    for (int r = 0; r < sListView1->topLevelItemCount(); ++r) {
        const QTreeWidgetItem *item = sListView1->topLevelItem(r);
        const int cell = CellOf(item);
        if (cell >= 0 && cell < kCells && item->checkState(0) == Qt::Checked)
            ticked[size_t(cell)] = 1;
    }
    for (int i = 0; i < kCells; ++i)
        TickedCells[size_t(i)] = ticked[size_t(i)];
}

void TFrmSCITControl::ApplyRowColours(QTreeWidgetItem *item) {
    const TZRK4ConfigurationSettings &c = Configuration;
    const QColor normalFont = ColourOf(c.scitListNormalThresholdFontColor);
    const QColor normalBg = ColourOf(c.scitListNormalThresholdBgColor);
    const std::array<std::pair<QColor, QColor>, 3> levels = {
        std::pair{ColourOf(c.scitListModerateThresholdFontColor), ColourOf(c.scitListModerateThresholdBgColor)},
        std::pair{ColourOf(c.scitListHighThresholdFontColor), ColourOf(c.scitListHighThresholdBgColor)},
        std::pair{ColourOf(c.scitListHighestThresholdFontColor), ColourOf(c.scitListHighestThresholdBgColor)}};
    for (int column = 0; column < kColumns; ++column) {
        const int level = column == 0 ? 0 : SCITThresholdLevel(column, item->text(column).toStdString());
        QFont font = item->font(column);
        font.setBold(level > 0);
        item->setFont(column, font);
        item->setForeground(column, level > 0 ? levels[size_t(level - 1)].first : normalFont);
        item->setBackground(column, level > 0 ? levels[size_t(level - 1)].second : normalBg);
    }
}

void TFrmSCITControl::UpdateSCITList() {
    std::vector<TSCITRow> rows;
    {
        std::shared_lock lock(NEXRADLevel3NonRadialBusy, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        std::string key;
        for (int slot : {0, 4, 5, 3}) {
            const TNEXRADLevel3NonRadialProduct &frame = NEXRADLevel3NonRadialProducts[size_t(slot)][kNewest];
            char time[40];
            std::snprintf(time, sizeof time, "%.10f", frame.L3_MESSAGE.timestamp);
            key += frame.Site + time + "|";
        }
        if (key == listKey_)
            return;
        listKey_ = key;
        rows = BuildSCITRows(Newest(0), Newest(4), Newest(5), Newest(3));
    }
    TUpdateGuard guard(rebuilding_);
    sListView1->setUpdatesEnabled(false);
    std::array<bool, kCells> ticked{};
    for (int r = 0; r < sListView1->topLevelItemCount(); ++r) {
        const QTreeWidgetItem *item = sListView1->topLevelItem(r);
        const int cell = CellOf(item);
        if (cell >= 0 && cell < kCells)
            ticked[size_t(cell)] = item->checkState(0) == Qt::Checked;
    }
    sListView1->clear();
    for (const TSCITRow &row : rows) {
        auto *item = new QTreeWidgetItem(sListView1);
        item->setData(0, Qt::UserRole, row.index);
        item->setCheckState(0, ticked[size_t(row.index)] ? Qt::Checked : Qt::Unchecked);
        for (int c = 1; c < kColumns; ++c) {
            item->setText(c, QString::fromStdString(row.texts[size_t(c - 1)]));
            item->setTextAlignment(c, Qt::AlignCenter);
        }
        ApplyRowColours(item);
    }
    SortList();
    sListView1->setUpdatesEnabled(true);
    RecordTicks();
}

void TFrmSCITControl::SortList() {
    std::vector<QTreeWidgetItem *> items;
    while (sListView1->topLevelItemCount() > 0)
        items.push_back(sListView1->takeTopLevelItem(0));
    const int column = sortColumn_;
    const bool descending = descending_;
    std::stable_sort(items.begin(), items.end(), [column, descending](QTreeWidgetItem *a, QTreeWidgetItem *b) {
        return CompareSCITTexts(column, a->text(column).toStdString(), b->text(column).toStdString(), descending) < 0;
    });
    for (QTreeWidgetItem *item : items)
        sListView1->addTopLevelItem(item);
}

void TFrmSCITControl::sListView1ColumnClick(int column) {
    if (column <= 0 || column >= kColumns)
        return;
    if (column == sortColumn_) {
        descending_ = !descending_;
    } else {
        sortColumn_ = column;
        descending_ = false;
    }
    TUpdateGuard guard(rebuilding_);
    SortList();
}

void TFrmSCITControl::ClearSCITChecks() {
    TUpdateGuard guard(rebuilding_);
    for (int r = 0; r < sListView1->topLevelItemCount(); ++r)
        sListView1->topLevelItem(r)->setCheckState(0, Qt::Unchecked);
    RecordTicks();
}

void TFrmSCITControl::SelectCell(int index) {
    for (int r = 0; r < sListView1->topLevelItemCount(); ++r) {
        QTreeWidgetItem *item = sListView1->topLevelItem(r);
        if (CellOf(item) == index) {
            sListView1->setCurrentItem(item);
            sListView1->scrollToItem(item);
            return;
        }
    }
}

void TFrmSCITControl::UpdateControls() {
    TUpdateGuard guard(updating_);
    const bool tracking = render::StormCellTrackingMode;
    sBitBtn3->setChecked(tracking);
    sGroupBox1->setTitle(tracking ? "Filter Cells" : "Filter Tracks");
    SetGroupBoxCheckedSilently(sGroupBox1, Settings.nexradTracksGlobalFilterOn);
    SetCheckBoxSilently(sCheckBox1, Settings.nexradTracksManualFilterOn);
    SetCheckBoxSilently(sCheckBox2, Settings.nexradTracksTVSFilterOn);
    SetCheckBoxSilently(sCheckBox3, Settings.nexradTracksMESOFilterOn);
    SetCheckBoxSilently(sCheckBox4, Settings.nexradTracksReflectivityFilterOn);
    SetCheckBoxSilently(sCheckBox5, Settings.nexradTracksMEHSFilterOn);
    sSpinEdit1->setValue(Settings.nexradTracksMEHSFilter);
    sSpinEdit2->setValue(Settings.nexradTracksReflectivityFilter);
}

void TFrmSCITControl::sSpinEdit2Change() {
    if (updating_)
        return;
    Settings.nexradTracksGlobalFilterOn = sGroupBox1->isChecked();
    Settings.nexradTracksManualFilterOn = sCheckBox1->isChecked();
    Settings.nexradTracksTVSFilterOn = sCheckBox2->isChecked();
    Settings.nexradTracksMESOFilterOn = sCheckBox3->isChecked();
    Settings.nexradTracksReflectivityFilterOn = sCheckBox4->isChecked();
    Settings.nexradTracksMEHSFilterOn = sCheckBox5->isChecked();
    Settings.nexradTracksMEHSFilter = float(sSpinEdit1->value());
    Settings.nexradTracksReflectivityFilter = uint16_t(sSpinEdit2->value());
    ApplyStormCellFilters();
    const std::array<const void *, 8> keys = {
        &Settings.nexradTracksReflectivityFilterOn, &Settings.nexradTracksMEHSFilterOn,
        &Settings.nexradTracksManualFilterOn,       &Settings.nexradTracksMESOFilterOn,
        &Settings.nexradTracksTVSFilterOn,          &Settings.nexradTracksGlobalFilterOn,
        &Settings.nexradTracksMEHSFilter,           &Settings.nexradTracksReflectivityFilter};
    for (const void *field : keys)
        core::WriteSettingKey(field, false);
    FlushSettingsINI();
}

void TFrmSCITControl::sBitBtn3Click() {
    if (updating_)
        return;
    if (SCITHooks.ToggleStormCellTrackingMode)
        SCITHooks.ToggleStormCellTrackingMode();
    UpdateControls();
}

void TFrmSCITControl::BarSpeedButtonClick() {
    QString caption = BarSpeedButton->text();
    if (caption.startsWith('\\')) {
        BarSpeedButton->setText(caption.replace("\\/", "/\\"));
        resize(width(), height() + 80);
        setMinimumHeight(220);
        sPanel1->show();
    } else {
        BarSpeedButton->setText(caption.replace("/\\", "\\/"));
        setMinimumHeight(147);
        resize(width(), height() - 80);
        sPanel1->hide();
    }
}

void TFrmSCITControl::ListUpdateTimerTimer() {
    ListUpdateTimer->stop();
    if (ListUpdateTimerTag != 0)
        UpdateSCITList();
}

void TFrmSCITControl::sListView1DblClick() {
    const int cell = CellOf(sListView1->currentItem());
    if (cell < 0 || cell >= kCells)
        return;
    if (Settings.nexradTracksGlobalFilterOn && StormCellHideMask[size_t(cell)] != 0)
        return;
    float lon = 0, lat = 0;
    {
        std::shared_lock lock(NEXRADLevel3NonRadialBusy, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        const TNEXRADLevel3NonRadialMessage *cells = Newest(0);
        const TNEXRADLevel3StormCellEntry *e = cells ? GetNEXRADLevel3StormCellEntry(*cells, cell) : nullptr;
        if (!e || !e->Present || e->ForecastSpeed == 0 || e->ForecastSpeed == 65535)
            return;
        lon = e->Longitude;
        lat = e->Latitude;
    }
    if (SCITHooks.FlyCameraToLatLon)
        SCITHooks.FlyCameraToLatLon(-1, lon, lat, 163.371f, CurrentCameraPoint.Tilt, CurrentCameraPoint.Swivel, 0, 0);
    if (!render::StormCellTrackingMode && SCITHooks.ToggleStormCellTrackingMode)
        SCITHooks.ToggleStormCellTrackingMode();
    auto &states = render::StormTrackSelection;
    states[size_t(cell)] = 1;
    for (auto &s : states) {
        const uint8_t v = s;
        s = v >= 2 ? 0 : (v == 1 ? 2 : v);
    }
}

void TFrmSCITControl::keyPressEvent(QKeyEvent *event) {
    int key = event->key();
    if (SCITHooks.MainWindowKeyDown)
        SCITHooks.MainWindowKeyDown(key, event->modifiers());
    if (key == 0)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void TFrmSCITControl::showEvent(QShowEvent *event) {
    UpdateControls();
    QWidget::showEvent(event);
}

// ---------------------------------------------------------------------------------------------

void ShowSCITControl() {
    if (!FrmSCITControl) {
        FrmSCITControl = new TFrmSCITControl;
        FrmSCITControl->move(100, 300);
    }
    TZRK4TimelineProductsStatus &s = ProductsStatus;
    if (!s.nexradTracks || !s.nexradTVSIcons || !s.nexradHAILIcons || !s.nexradMESOIcons) {
        s.nexradTracks = s.nexradTVSIcons = s.nexradHAILIcons = s.nexradMESOIcons = true;
        SaveProductStatus();
        if (RadarUIFrame)
            RadarUIFrame->UpdateMapControlsFromSettings();
        RequestNEXRADLevel3NonRadialUpdate(false);
    }
    FrmSCITControl->UpdateSCITList();
    FrmSCITControl->show();
}

void SelectStormCellTableRow(int index) {
    if (!FrmSCITControl)
        return;
    std::shared_lock lock(NEXRADLevel3NonRadialBusy, std::try_to_lock);
    if (lock.owns_lock())
        FrmSCITControl->SelectCell(index);
}

void StormCellFramesLoaded() {
    ApplyStormCellFilters();
    if (!ListExists)
        return;
    nexrad_engine::RunOnUIThread(
        [] {
            if (FrmSCITControl) {
                FrmSCITControl->ListUpdateTimerTag = 1;
                FrmSCITControl->ListUpdateTimer->start();
            }
        },
        false);
}

void FreeSCITControl() {
    delete FrmSCITControl;
    FrmSCITControl = nullptr;
}

} // namespace radar_display
