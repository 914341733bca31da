// The city label database editor.
#include "gis/editors/label_db_edit.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "gis/labels/map_label.h"
#include "gis/labels/map_label_database.h"
#include "render/city_database.h"
#include "render/render.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Files of the original database carry a five times too small population for this one city, which
// the loader corrects in memory; the list shows the stored value so that a save writes it back.
constexpr int32_t kBostonFactor = 5;
constexpr int kBostonRows = 100;

const char *const kPrompts[6] = {"Name:", "Population:", "X (Lon):", "Y (Lat)", " Zoom1", " Zoom2:"};
const char *const kInvalid[5] = {"Error: Invalid input for Population", "Error: Invalid input for X (Lon)",
                                 "Error: Invalid input for Y (Lat)", "Error: Invalid input for Zoom (1) Low Threshold",
                                 "Error: Invalid input for Zoom (2) High Threshold"};

QString Text(const std::string &s) {
    return QString::fromStdString(s);
}

std::string Std(const QString &s) {
    return s.toStdString();
}

bool ParseInt(const QString &text, int32_t &out) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        out = v;
    return ok;
}

bool ParseSingle(const QString &text, float &out) {
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    if (ok)
        out = v;
    return ok;
}

// Rows compare by population, largest first.
class TLabelRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override {
        int32_t a = 0, b = 0;
        ParseInt(text(TFrmLabelDBEdit::colPopulation), a);
        ParseInt(other.text(TFrmLabelDBEdit::colPopulation), b);
        return a < b;
    }
};

// One line per value, so a comma stays inside the value it was typed in.
void EditFieldsDialog(QWidget *owner, std::array<std::string, 6> &values) {
    QDialog dialog(owner);
    dialog.setWindowTitle("Edit label");
    auto *form = new QFormLayout(&dialog);
    std::array<QLineEdit *, 6> edits{};
    for (size_t i = 0; i < edits.size(); ++i) {
        edits[i] = new QLineEdit(Text(values[i]), &dialog);
        form->addRow(kPrompts[i], edits[i]);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    dialog.exec();
    for (size_t i = 0; i < edits.size(); ++i)
        values[i] = Std(edits[i]->text());
}

void ShowBusy(QPushButton *button, const QString &caption) {
    button->setText(caption);
    button->setEnabled(false);
    button->setDown(true);
}

void ShowIdle(QPushButton *button, const QString &caption) {
    button->setText(caption);
    button->setDown(false);
    button->setEnabled(true);
}

} // namespace

TFrmLabelDBEdit::TFrmLabelDBEdit(QWidget *owner) : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Edit City Label Database....");
    auto *layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAlternatingRowColors(true);
    list_->setColumnCount(colCount);
    list_->setHeaderLabels({"Fixed", "Name", "Population", "X", "Y", "Zoom #1", "Zoom #2"});
    list_->header()->resizeSection(colFixed, 40);
    list_->header()->resizeSection(colZoom1, 60);
    list_->header()->resizeSection(colZoom2, 60);
    layout->addWidget(list_, 1);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(false); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelectedClick(); });

    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    load_ = AddButton("Load database for editing...", &TFrmLabelDBEdit::LoadDatabaseClick);
    delete_ = AddButton("Delete selected", &TFrmLabelDBEdit::DeleteSelectedClick);
    search_ = AddButton("Search by name", &TFrmLabelDBEdit::SearchClick);
    edit_ = AddButton("Edit selected", &TFrmLabelDBEdit::EditSelectedClick);
    next_ = AddButton("Next result", &TFrmLabelDBEdit::NextResultClick);
    new_ = AddButton("New...", &TFrmLabelDBEdit::NewClick);
    zoom1_ = AddButton("Set Low Zoom (1)", &TFrmLabelDBEdit::SetLowZoomClick);
    zoom2_ = AddButton("Set High Zoom (2)", &TFrmLabelDBEdit::SetHighZoomClick);
    save_ = AddButton("Save DB changes", &TFrmLabelDBEdit::SaveClick);
    restore_ = AddButton("Restore to default DB", &TFrmLabelDBEdit::RestoreClick);
    info_ = AddButton("Zoom thresholds info", &TFrmLabelDBEdit::ZoomInfoClick);
    results_ = new QLabel("Search results:", this);
    int i = 0;
    for (QWidget *w : std::initializer_list<QWidget *>{load_, delete_, search_, edit_, results_, next_, new_, zoom1_,
                                                       zoom2_, save_, restore_, info_}) {
        grid->addWidget(w, i / 4, i % 4);
        ++i;
    }
    layout->addWidget(new QLabel("Double-click items to edit; check \"Fixed\" to make permanent; Shift+Click for "
                                 "multiselect",
                                 this));
    for (QWidget *w : std::initializer_list<QWidget *>{delete_, search_, edit_, next_, new_, zoom1_, zoom2_, results_})
        w->setEnabled(false);
    resize(720, 520);
    if (owner)
        move(owner->geometry().center() - rect().center());
}

QPushButton *TFrmLabelDBEdit::AddButton(const QString &caption, void (TFrmLabelDBEdit::*click)()) {
    auto *b = new QPushButton(caption, this);
    connect(b, &QPushButton::clicked, this, [this, click] { (this->*click)(); });
    return b;
}

QPushButton *TFrmLabelDBEdit::Button(const QString &caption) const {
    for (QPushButton *b : findChildren<QPushButton *>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

void TFrmLabelDBEdit::AddRow(bool fixed, const std::array<std::string, 6> &texts) {
    auto *row = new TLabelRow(list_);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(colFixed, fixed ? Qt::Checked : Qt::Unchecked);
    for (size_t i = 0; i < texts.size(); ++i)
        row->setText(int(i) + colName, Text(texts[i]));
}

void TFrmLabelDBEdit::ForgetSearch() {
    found_.clear();
    cursor_ = 0;
    results_->setEnabled(false);
    next_->setEnabled(false);
    next_->setText("Next result");
}

void TFrmLabelDBEdit::UpdateButtons(bool includingNew) {
    const bool current = list_->currentItem() != nullptr;
    const bool rows = list_->topLevelItemCount() > 0;
    delete_->setEnabled(current);
    edit_->setEnabled(current);
    search_->setEnabled(rows);
    if (includingNew) {
        new_->setEnabled(current);
        zoom1_->setEnabled(current);
        zoom2_->setEnabled(current);
        save_->setEnabled(rows);
    }
}

void TFrmLabelDBEdit::SetCurrentRow(QTreeWidgetItem *item) {
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
}

void TFrmLabelDBEdit::LoadDatabaseClick() {
    list_->clear();
    ShowBusy(load_, load_->text());
    ForgetSearch();
    list_->setEnabled(false);
    list_->setUpdatesEnabled(false);
    const auto table = CityLabelTable();
    const size_t count = table->size();
    bool bostonShown = false;
    for (size_t i = 0; i < count; ++i) {
        const TCityLabel &l = (*table)[i];
        const std::string name = l.Name();
        int32_t population = l.population;
        if (!bostonShown && i < size_t(kBostonRows) && name == "Boston") {
            population /= kBostonFactor;
            bostonShown = true;
        }
        AddRow(l.Kind() == 9, {name, std::to_string(population), core::SingleToText(l.x), core::SingleToText(l.y),
                               core::SingleToText(l.zoom1), core::SingleToText(l.zoom2)});
        if (i % 400 == 0) {
            const double percent = count > 1 ? double(i) * 100.0 / double(count - 1) : 0.0;
            load_->setText(QString("Loading database (%1%)...").arg(percent, 0, 'f', 1));
        }
    }
    ShowIdle(load_, "Load US database for editing...");
    list_->setUpdatesEnabled(true);
    list_->setEnabled(true);
    if (!list_->currentItem() && list_->topLevelItemCount() > 0)
        list_->setCurrentItem(list_->topLevelItem(0));
    UpdateButtons(true);
}

void TFrmLabelDBEdit::DeleteSelectedClick() {
    QTreeWidgetItem *current = list_->currentItem();
    if (!current)
        return;
    ShowBusy(delete_, "Deleting...");
    const int selected = int(list_->selectedItems().size());
    const int at = list_->indexOfTopLevelItem(current);
    int first = at, last = at;
    if (selected > 1) {
        auto isSelected = [this](int row) {
            QTreeWidgetItem *item = list_->topLevelItem(row);
            return item && item->isSelected();
        };
        // The run of selected rows that holds the current row: forward when the next row is
        // selected, otherwise backward.
        if (isSelected(at + 1)) {
            while (isSelected(last + 1))
                ++last;
        } else {
            while (isSelected(first - 1))
                --first;
        }
    }
    int done = 0;
    for (int row = last; row >= first && done < std::max(selected, 1); --row) {
        delete list_->takeTopLevelItem(row);
        if (++done % 200 == 0) {
            delete_->setText(QString("Deleting (%1/%2)...").arg(done).arg(selected));
            QCoreApplication::processEvents();
        }
    }
    ForgetSearch();
    ShowIdle(delete_, "Delete selected");
    if (!list_->currentItem() && list_->topLevelItemCount() > 0)
        list_->setCurrentItem(list_->topLevelItem(0));
    const bool newEnabled = new_->isEnabled();
    UpdateButtons(true);
    new_->setEnabled(newEnabled);
}

void TFrmLabelDBEdit::SearchClick() {
    std::optional<std::string> answer;
    if (AskSearchText) {
        answer = AskSearchText();
    } else {
        // Cancel answers the empty default, as the input box does.
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, "Search for label", "Input city name:", QLineEdit::Normal, QString(), &ok);
        answer = ok ? Std(text) : std::string();
    }
    if (!answer)
        return;
    const QString query = Text(*answer).toUpper().trimmed();
    ForgetSearch();
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->text(colName).toUpper() == query)
            found_.push_back(list_->topLevelItem(i));
    if (found_.empty()) {
        core::ShowMessage("Not found");
        return;
    }
    SetCurrentRow(found_[0]);
    if (found_.size() > 1) {
        results_->setEnabled(true);
        next_->setEnabled(true);
        cursor_ = 1;
        next_->setText(QString("Next result (1/%1)").arg(found_.size()));
    }
}

void TFrmLabelDBEdit::NextResultClick() {
    if (!next_->isEnabled() || cursor_ >= found_.size())
        return;
    SetCurrentRow(found_[cursor_]);
    next_->setText(QString("Next result (%1/%2)").arg(cursor_ + 1).arg(found_.size()));
    cursor_ = cursor_ + 1 == found_.size() ? 0 : cursor_ + 1;
}

void TFrmLabelDBEdit::EditSelectedClick() {
    QTreeWidgetItem *row = list_->currentItem();
    if (!row)
        return;
    std::array<std::string, 6> values;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = Std(row->text(int(i) + colName));
    if (AskLabelFields)
        AskLabelFields(values);
    else
        EditFieldsDialog(this, values);
    row->setText(colName, Text(CutCityName(values[0])));
    std::vector<std::string> errors;
    int32_t population = 0;
    if (ParseInt(Text(values[1]), population))
        row->setText(colPopulation, QString::number(population));
    else
        errors.push_back(kInvalid[0]);
    for (int i = 2; i < 6; ++i) {
        float v = 0;
        if (ParseSingle(Text(values[size_t(i)]), v))
            row->setText(colName + i, Text(core::SingleToText(v)));
        else
            errors.push_back(kInvalid[i - 1]);
    }
    for (const std::string &e : errors)
        core::ShowMessage(e);
}

void TFrmLabelDBEdit::NewClick() {
    AddRow(false, {"New", "0", "0", "0", "0", "0"});
    QTreeWidgetItem *row = list_->topLevelItem(list_->topLevelItemCount() - 1);
    list_->clearSelection();
    SetCurrentRow(row);
    EditSelectedClick();
}

void TFrmLabelDBEdit::SetZoomText(int column) {
    QTreeWidgetItem *row = list_->currentItem();
    if (!row)
        return;
    double zPos;
    {
        std::lock_guard lock(CameraLock);
        zPos = CurrentCameraPoint.ZPos;
    }
    row->setText(column, Text(core::FloatToText(zPos)));
}

void TFrmLabelDBEdit::SetLowZoomClick() {
    SetZoomText(colZoom1);
}

void TFrmLabelDBEdit::SetHighZoomClick() {
    SetZoomText(colZoom2);
}

void TFrmLabelDBEdit::SaveClick() {
    const int count = list_->topLevelItemCount();
    if (count == 0)
        return;
    save_->setEnabled(false);
    list_->sortItems(colPopulation, Qt::DescendingOrder);
    std::vector<TCityLabel> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem *row = list_->topLevelItem(i);
        TCityLabel &l = records[size_t(i)];
        l.SetName(CutCityName(Std(row->text(colName))));
        // Byte 40 is the fixed flag, also over the 40th character of a 40-character name.
        l.name[40] = row->checkState(colFixed) == Qt::Checked ? 9 : 0;
        ParseInt(row->text(colPopulation), l.population);
        ParseSingle(row->text(colX), l.x);
        ParseSingle(row->text(colY), l.y);
        ParseSingle(row->text(colZoom1), l.zoom1);
        ParseSingle(row->text(colZoom2), l.zoom2);
        if (i % 200 == 0)
            save_->setText(QString("Saving database (%1%)...").arg(double(i) * 100.0 / double(count), 0, 'f', 1));
    }
    try {
        SaveCityDatabase(records, render::GeodataFolder() + "CityDBV2Edit.dat");
    } catch (const std::exception &e) {
        core::ShowMessage(std::string("City DB error: ") + e.what());
    }
    save_->setText("Loading changes...");
    // The label sets hold the table they point into, so the reload needs no emptying of them.
    LoadCityDatabase();
    ShowIdle(save_, "Save DB changes");
    CityLabelsForceUpdate = true;
}

void TFrmLabelDBEdit::ReloadTable(const std::string &removedFile, QPushButton *button, const QString &caption) {
    ShowBusy(button, "Restoring labels...");
    button->repaint();
    std::error_code ec;
    fs::remove(removedFile, ec);
    LoadCityDatabase();
    ForgetSearch();
    list_->clear();
    CityLabelsForceUpdate = true;
    ShowIdle(button, caption);
}

void TFrmLabelDBEdit::RestoreClick() {
    std::error_code ec;
    for (const char *name : {"CityDBV2Edit.dat", "CityDBEdit.dat"}) {
        const std::string path = render::GeodataFolder() + name;
        if (fs::exists(path, ec)) {
            ReloadTable(path, restore_, "Restore to default DB");
            return;
        }
    }
}

void TFrmLabelDBEdit::ZoomInfoClick() {
    core::ShowMessage("If \"fixed\" is not checked for a given city entry,\n"
                      "the Zoom 1 and Zoom 2 values are ignored.\n"
                      "\n"
                      "If Zoom 1 and Zoom 2 are both equal, they are ignored.\n"
                      "\n"
                      "If Zoom 1 is non-zero but not Zoom 2, the label will\n"
                      "always be visible when the zoom is below Zoom 1.\n"
                      "\n"
                      "If Zoom 2 is non-zero but not Zoom 1, the label will\n"
                      "always be visible when the zoom is above Zoom 2.\n"
                      "\n"
                      "If both Zoom 1 and Zoom 2 are non-zero, the label will\n"
                      "always be visible when the zoom is between Zoom 1 and 2.");
}
