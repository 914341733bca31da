// The frame shared by the warnings and watches list windows.
#include "hazards/hazard_list_window.h"

#include "core/globals_time.h"
#include "render/render.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <tuple>

namespace hazards {

namespace {

constexpr int kTypeColumnWidth = 45;

} // namespace

std::string ListTimeText(TDateTime local) {
    return render::FormatDateTimePattern("c", local) + " " + LocalTimeZoneAbbrev();
}

TDateTime ListLocalTime(TDateTime utc) {
    return utc + LocalUTCOffsetHours() / 24.0;
}

int CompareNumbers(double a, double b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

QColor ReadableTextColor(const QColor &b) {
    const double mean = (b.red() + b.green() + b.blue()) / 3.0;
    const double luminance = 0.299 * b.red() + 0.587 * b.green() + 0.114 * b.blue();
    return mean <= 140 && luminance <= 140 ? QColor(Qt::white) : QColor(Qt::black);
}

TListWindow::TListWindow(QWidget *parent, const QString &caption, const QStringList &columns, const QString &button1,
                         const QString &button2, bool descending)
    : QWidget(parent, Qt::Tool | Qt::WindowCloseButtonHint), descending_(descending) {
    setWindowTitle(caption);
    resize(560, 320);
    auto *layout = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    sSpeedButton1 = new QPushButton(button1, this);
    sSpeedButton1->setObjectName("sSpeedButton1");
    sSpeedButton2 = new QPushButton(button2, this);
    sSpeedButton2->setObjectName("sSpeedButton2");
    buttons->addWidget(sSpeedButton1);
    buttons->addWidget(sSpeedButton2);
    buttons->addStretch();
    layout->addLayout(buttons);
    wListView = new QTreeWidget(this);
    wListView->setObjectName("wListView");
    wListView->setRootIsDecorated(false);
    wListView->setSelectionMode(QAbstractItemView::SingleSelection);
    wListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    wListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    wListView->setHeaderLabels(columns);
    wListView->header()->setSectionsClickable(true);
    wListView->setColumnWidth(0, kTypeColumnWidth);
    // A selected row shows white text over the selection colour, also while the list is not focused.
    QPalette palette = wListView->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    }
    wListView->setPalette(palette);
    layout->addWidget(wListView);
    StatusLine = new QLabel(this);
    StatusLine->setObjectName("ListStatus");
    StatusLine->setTextFormat(Qt::PlainText);
    StatusLine->setWordWrap(true);
    StatusLine->hide();
    layout->addWidget(StatusLine);
    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName("UpdateTimer");
    UpdateTimer->setInterval(5000);
    UpdateTimer->setSingleShot(true);
    connect(UpdateTimer, &QTimer::timeout, this, [this] { UpdateList(); });
    connect(wListView->header(), &QHeaderView::sectionClicked, this, [this](int c) { wListViewColumnClick(c); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { ShowFullText(); });
    connect(wListView, &QTreeWidget::itemDoubleClicked, this, [this] { ShowFullText(); });
    connect(wListView, &QTreeWidget::itemSelectionChanged, this, [this] { OfferFlight(); });
}

void TListWindow::ShowEveryColumn() {
    int needed = 2 * wListView->frameWidth() + wListView->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < wListView->columnCount(); ++c)
        needed += wListView->columnWidth(c);
    const int extra = needed - wListView->width();
    if (extra <= 0)
        return;
    int width = this->width() + extra;
    if (const QScreen *s = screen())
        width = std::min(width, s->availableGeometry().width());
    resize(width, height());
}

void TListWindow::OfferFlight() {
    const TListRow *row = SelectedRow();
    sSpeedButton2->setEnabled(!row || row->onMap);
}

void TListWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    UpdateList();
}

int TListWindow::SelectedIndex() const {
    const QModelIndex current = wListView->currentIndex();
    return current.isValid() && wListView->currentItem() && wListView->currentItem()->isSelected() ? current.row() : -1;
}

const TListRow *TListWindow::SelectedRow() const {
    const int index = SelectedIndex();
    return index >= 0 && static_cast<size_t>(index) < rows_.size() ? &rows_[static_cast<size_t>(index)] : nullptr;
}

void TListWindow::SelectIndex(int index) {
    if (QTreeWidgetItem *item = wListView->topLevelItem(index)) {
        wListView->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TListWindow::UpdateList() {
    std::vector<TListRow> rows;
    if (!CollectRows(rows)) {
        UpdateTimer->start();
        return;
    }
    // A row is the same warning or watch by its type, office and number.
    std::optional<std::tuple<int, std::string, int>> selected;
    if (const TListRow *row = SelectedRow())
        selected.emplace(row->image, row->office, row->number);
    const int scroll = wListView->verticalScrollBar()->value();
    rows_ = std::move(rows);
    SortRows(-1);
    int index = -1;
    for (size_t i = 0; selected && i < rows_.size() && index < 0; ++i)
        if (std::tie(rows_[i].image, rows_[i].office, rows_[i].number) ==
            std::tie(std::get<0>(*selected), std::get<1>(*selected), std::get<2>(*selected)))
            index = static_cast<int>(i);
    FillView(index);
    for (int c = 0; c < wListView->columnCount(); ++c)
        wListView->resizeColumnToContents(c);
    // The type column keeps its width unless a type's name ("Flood Warning") needs more.
    if (wListView->columnWidth(0) < kTypeColumnWidth)
        wListView->setColumnWidth(0, kTypeColumnWidth);
    ShowEveryColumn();
    wListView->verticalScrollBar()->setValue(scroll);
    StatusLine->setText(rows_.empty() ? QString::fromStdString(EmptyListText()) : QString());
    StatusLine->setVisible(rows_.empty());
}

void TListWindow::wListViewColumnClick(int column) {
    if (column == sortColumn_) {
        descending_ = !descending_;
    } else {
        sortColumn_ = column;
        descending_ = false;
    }
    FillView(SortRows(SelectedIndex()));
}

// The selected row keeps its selection through the sort.
int TListWindow::SortRows(int keepSelected) {
    std::vector<size_t> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = Compare(rows_[a], rows_[b], sortColumn_);
        return descending_ ? c > 0 : c < 0;
    });
    std::vector<TListRow> sorted;
    sorted.reserve(rows_.size());
    int selected = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        if (static_cast<int>(order[i]) == keepSelected)
            selected = static_cast<int>(i);
        sorted.push_back(std::move(rows_[order[i]]));
    }
    rows_ = std::move(sorted);
    return selected;
}

void TListWindow::FillView(int selected) {
    wListView->clear();
    for (const TListRow &row : rows_) {
        auto *item = new QTreeWidgetItem(wListView);
        for (size_t c = 0; c < row.cells.size(); ++c) {
            item->setText(static_cast<int>(c), QString::fromStdString(row.cells[c]));
            item->setBackground(static_cast<int>(c), row.background);
            item->setForeground(static_cast<int>(c), row.text);
            if (c > 0)
                item->setTextAlignment(static_cast<int>(c), Qt::AlignCenter);
        }
    }
    if (selected >= 0)
        SelectIndex(selected);
    OfferFlight();
}

} // namespace hazards
