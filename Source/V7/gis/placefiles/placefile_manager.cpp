// The "Placefile Manager" window. It works on the saved list PlacefileLocations and matches its
// entries to loaded layers by title or location; deletions go through the layers' free requests.
#include "gis/placefiles/placefile_manager.h"

#include "core/globals.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "gis/placefiles/placefile.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace gis {

// While this is empty, the refresh block in sListBox1Click is off; otherwise a layer whose
// location contains this text cannot be refreshed from the window.
std::string PlacefileProviderDomain;
// Each hook is optional and is tested before use; an unset one falls back to a Qt message box.
TPlacefileManagerHooks PlacefileManagerHooks;

namespace {

// The one shared window. The constructor or PlacefileManager sets it and the destructor clears it,
// so it can be null whenever no window exists.
TFrmPlacefiles *TheWindow = nullptr;

void Message(const std::string &text) {
    if (PlacefileManagerHooks.ShowMessage)
        PlacefileManagerHooks.ShowMessage(text);
    else
        QMessageBox::information(TheWindow, "VIZ4", QString::fromStdString(text));
}

// True only for an explicit Yes; closing the box in any other way counts as a refusal.
bool AskYesNo(const std::string &text) {
    if (PlacefileManagerHooks.AskYesNo)
        return PlacefileManagerHooks.AskYesNo(text);
    return QMessageBox::information(TheWindow, "VIZ4", QString::fromStdString(text),
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Comparison key for typed locations: "Storms.txt " and "storms.TXT" give the same key. It is not
// used for matching list rows, which is exact.
std::string Upper(const std::string &s) {
    return core::UpperCaseAscii(TrimPlacefileText(s));
}

// The layers in slot order with their slots, copied under the list lock.
std::vector<std::pair<int32_t, std::shared_ptr<TMapPlacefileLayer>>> LayerSnapshot() {
    // The shared pointers keep the layers alive after the lock is released, so callers can load,
    // free or open dialogs without holding it. Empty slots are skipped, so the position in the
    // result is not the slot: layers in slots 0 and 2 come back as (0, a) and (2, b). Use the
    // paired number when a slot is needed.
    std::vector<std::pair<int32_t, std::shared_ptr<TMapPlacefileLayer>>> out;
    std::lock_guard lock(PlacefileLayersLock);
    for (size_t i = 0; i < PlacefileLayers.size(); ++i)
        if (PlacefileLayers[i])
            out.emplace_back(static_cast<int32_t>(i), PlacefileLayers[i]);
    return out;
}

// A local time in the program's date and time formats; "none" before the first good update.
std::string UpdateTimeText(TDateTime time) {
    if (time <= 0)
        return "none";
    const core::TDateTimeParts p = core::DecodeDateTime(time);
    char text[64];
    // Month comes first and the hour is not padded: 5 March 2024, 9:07:03 becomes "3/5/2024
    // 9:07:03".
    std::snprintf(text, sizeof text, "%d/%d/%04d %d:%02d:%02d", p.Month, p.Day, p.Year, p.Hour, p.Minute, p.Second);
    return text;
}

// A list row shows either a layer's title or its location, so both are tried. Layers can share a
// title, so more than one may match; most callers take the first in slot order.
bool Matches(const TMapPlacefileLayer &layer, const std::string &entry) {
    return layer.Title == entry || layer.Location == entry;
}

// An empty result means that no row is current, and the button handlers then do nothing.
std::string SelectedText(const QListWidget *list) {
    const QListWidgetItem *item = list->currentItem();
    return item ? item->text().toStdString() : std::string();
}

} // namespace

// The parent counts only when the window is created; later calls return the existing window and
// ignore it.
TFrmPlacefiles *PlacefileManager(QWidget *parent) {
    if (!TheWindow)
        TheWindow = new TFrmPlacefiles(parent);
    return TheWindow;
}

void ShowPlacefileManager(QWidget *parent) {
    TFrmPlacefiles *w = PlacefileManager(parent);
    w->show();
    w->raise();
}

} // namespace gis

using namespace gis;

TFrmPlacefiles::TFrmPlacefiles(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmPlacefiles");
    setWindowTitle("Placefile Manager");
    resize(281, 309);
    // The minimum height exceeds the 309 set just above, so Qt grows the window to 281 by 345.
    setMinimumSize(190, 345);
    auto *outer = new QVBoxLayout(this);
    auto *caption = new QLabel("Add new Placefile...", this);
    caption->setObjectName("sLabelFX1");
    outer->addWidget(caption);
    auto *pathRow = new QHBoxLayout;
    plPath = new QLineEdit(this);
    plPath->setObjectName("plPath");
    plPath->setMaxLength(255);
    // Lets eventFilter see mouse presses in the address box.
    plPath->installEventFilter(this);
    auto *browse = new QToolButton(this);
    browse->setText("...");
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), QString(), QString(), nullptr,
                                                          QFileDialog::DontUseNativeDialog);
        // A cancelled dialog returns an empty name, and the typed path is then kept.
        if (!file.isEmpty())
            plPath->setText(file);
    });
    pathRow->addWidget(plPath);
    pathRow->addWidget(browse);
    outer->addLayout(pathRow);
    sBitBtn1 = new QPushButton("Load", this);
    sBitBtn1->setObjectName("sBitBtn1");
    outer->addWidget(sBitBtn1);
    auto *listCaption = new QLabel("Loaded Placefiles:", this);
    listCaption->setObjectName("sLabel1");
    outer->addWidget(listCaption);
    auto *frame = new QFrame(this);
    frame->setObjectName("sla");
    frame->setFrameShape(QFrame::StyledPanel);
    auto *grid = new QGridLayout(frame);
    sListBox1 = new QListWidget(frame);
    sListBox1->setObjectName("sListBox1");
    grid->addWidget(sListBox1, 0, 0, 1, 2);
    sButton2 = new QPushButton("Load", frame);
    sButton2->setObjectName("sButton2");
    sButton1 = new QPushButton("Delete", frame);
    sButton1->setObjectName("sButton1");
    sButton3 = new QPushButton("Hide", frame);
    sButton3->setObjectName("sButton3");
    sButton4 = new QPushButton("View parser errors", frame);
    sButton4->setObjectName("sButton4");
    grid->addWidget(sButton2, 1, 0);
    grid->addWidget(sButton1, 1, 1);
    grid->addWidget(sButton3, 2, 0);
    grid->addWidget(sButton4, 2, 1);
    auto *updatedCaption = new QLabel("Last updated:", frame);
    updatedCaption->setObjectName("sLabelFX2");
    grid->addWidget(updatedCaption, 3, 0, 1, 2);
    sLabelFX3 = new QLabel("-", frame);
    sLabelFX3->setObjectName("sLabelFX3");
    sLabelFX3->setAlignment(Qt::AlignCenter);
    sLabelFX3->setWordWrap(true);
    grid->addWidget(sLabelFX3, 4, 0, 1, 2);
    outer->addWidget(frame, 1);
    sCheckBox1 = new QCheckBox("Ignore view\nthresholds", this);
    sCheckBox1->setObjectName("sCheckBox1");
    sCheckBox2 = new QCheckBox("Stay on top window", this);
    sCheckBox2->setObjectName("sCheckBox2");
    // Has to agree with the stay-on-top flag passed to the QWidget constructor above.
    sCheckBox2->setChecked(true);
    auto *checks = new QHBoxLayout;
    checks->addWidget(sCheckBox1);
    checks->addWidget(sCheckBox2);
    outer->addLayout(checks);
    placeUI = new QTimer(this);
    placeUI->setObjectName("placeUI");
    placeUI->setInterval(200);
    // The timer polls until it sees a changed list, then stops itself; PlacefileLoadStarted starts
    // it again.
    placeUI->start();

    connect(placeUI, &QTimer::timeout, this, &TFrmPlacefiles::placeUITimer);
    connect(sBitBtn1, &QPushButton::clicked, this, &TFrmPlacefiles::sBitBtn1Click);
    // Enter in the address box loads, as the Load button beside it does.
    connect(plPath, &QLineEdit::returnPressed, this, &TFrmPlacefiles::sBitBtn1Click);
    connect(sButton1, &QPushButton::clicked, this, &TFrmPlacefiles::sButton1Click);
    connect(sButton2, &QPushButton::clicked, this, &TFrmPlacefiles::sButton2Click);
    connect(sButton3, &QPushButton::clicked, this, &TFrmPlacefiles::sButton3Click);
    connect(sButton4, &QPushButton::clicked, this, &TFrmPlacefiles::sButton4Click);
    // The clicked signal fires only for user action, so FormShow can set this box without writing
    // the settings file.
    connect(sCheckBox1, &QCheckBox::clicked, this, &TFrmPlacefiles::sCheckBox1Click);
    connect(sCheckBox2, &QCheckBox::clicked, this, &TFrmPlacefiles::sCheckBox2Click);
    connect(sListBox1, &QListWidget::itemClicked, this, &TFrmPlacefiles::sListBox1Click);
    // This covers keyboard and programmatic selection, while itemClicked above also refreshes the
    // details when the row that is already current is clicked again.
    connect(sListBox1, &QListWidget::currentRowChanged, this, &TFrmPlacefiles::sListBox1Click);
    // Every load asks the list to follow it once its parse completes.
    PlacefileLoadStarted = [] {
        // The callback captures nothing and looks up the shared window at each call, so it holds
        // no pointer to a destroyed one.
        if (TheWindow)
            TheWindow->placeUI->start();
    };
    // A window constructed directly also becomes the shared one, and PlacefileManager then returns
    // it instead of making a second.
    if (!TheWindow)
        TheWindow = this;
}

TFrmPlacefiles::~TFrmPlacefiles() {
    // Only the shared window withdraws the callback; destroying another instance leaves both
    // globals as they are.
    if (TheWindow == this) {
        TheWindow = nullptr;
        PlacefileLoadStarted = nullptr;
    }
}

void TFrmPlacefiles::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    FormShow();
}

bool TFrmPlacefiles::eventFilter(QObject *watched, QEvent *event) {
    // The press is not consumed, so the box still takes focus and places its cursor after being
    // cleared.
    if (watched == plPath && event->type() == QEvent::MouseButtonPress)
        plPathClick();
    return QWidget::eventFilter(watched, event);
}

void TFrmPlacefiles::FormShow() {
    UpdatePlacefileList();
    // The setting says "use thresholds" and the box says "ignore" them, hence the inversion here
    // and in sCheckBox1Click.
    sCheckBox1->setChecked(!Configuration.placefileUseThreshold.load());
}

void TFrmPlacefiles::placeUITimer() {
    if (!PlacefileListChanged.load())
        return;
    LoadPlacefilesPending = true;
    // Cleared before the rebuild, so that a change flagged while the list is being rebuilt is not
    // wiped out.
    PlacefileListChanged = false;
    UpdatePlacefileList();
    placeUI->stop();
}

void TFrmPlacefiles::plPathClick() {
    plPath->clear();
}

// Rebuilds the rows from PlacefileLocations and tries to keep the selection, first by text and
// then by row number.
void TFrmPlacefiles::UpdatePlacefileList() {
    const std::string remembered = SelectedText(sListBox1);
    const int rememberedIndex = sListBox1->currentRow() < 0 ? 0 : sListBox1->currentRow();
    // Without the block, clear and setCurrentRow would run sListBox1Click on a half-built list; it
    // is called once at the end instead.
    const QSignalBlocker block(sListBox1);
    sListBox1->clear();
    const auto layers = LayerSnapshot();
    for (const std::string &location : PlacefileLocations) {
        const std::string trimmed = TrimPlacefileText(location);
        std::string text = trimmed;
        for (const auto &[slot, layer] : layers) {
            if (layer->Location == trimmed && !TrimPlacefileText(layer->Title).empty()) {
                text = layer->Title;
                break;
            }
        }
        sListBox1->addItem(QString::fromStdString(text));
        // A row can change from location to title once its layer has loaded, so the remembered
        // text is compared with both.
        if (!remembered.empty() && (trimmed == remembered || text == remembered))
            sListBox1->setCurrentRow(sListBox1->count() - 1);
    }
    // Used when the remembered text is gone. With three rows, deleting row 1 selects the new row
    // 1; deleting row 2 leaves two rows, so the selection goes to row 0.
    if (sListBox1->currentRow() < 0 && sListBox1->count() > 0)
        sListBox1->setCurrentRow(rememberedIndex < sListBox1->count() ? rememberedIndex : 0);
    sListBox1Click();
}

// Brings the status label and the buttons in line with the selected row. A label still equal to
// "-" at the end means that no layer matched, so any other text guarantees that found is set.
void TFrmPlacefiles::sListBox1Click() {
    std::string label = "-";
    std::shared_ptr<TMapPlacefileLayer> found;
    const std::string entry = SelectedText(sListBox1);
    if (!entry.empty()) {
        for (const auto &[slot, layer] : LayerSnapshot())
            if (Matches(*layer, entry)) {
                found = layer;
                break;
            }
        if (found) {
            if (found->Downloading.load()) {
                label = "Currently loading placefile...";
            } else {
                // A failed download says so and why, with the time of the last good update, if any.
                const std::string updated = UpdateTimeText(found->LastUpdated.load());
                label = found->DownloadFailure.empty()
                            ? updated
                            : "Download failed: " + found->DownloadFailure + "\nLast good update: " + updated;
            }
            // The button names the action a click will take, not the current state.
            sButton3->setText(found->Visible.load() ? "Hide" : "Show");
        }
    }
    sLabelFX3->setText(QString::fromStdString(label));
    const bool matched = label != "-";
    sButton3->setEnabled(matched);
    sButton4->setEnabled(matched);
    // Enabled first because an earlier selection may have disabled it.
    sButton2->setEnabled(true);
    if (matched) {
        sButton2->setText("Refresh");
        if (!PlacefileProviderDomain.empty() && found->Location.find(PlacefileProviderDomain) != std::string::npos)
            sButton2->setEnabled(false);
    } else {
        sButton2->setText("Load");
    }
}

void TFrmPlacefiles::sBitBtn1Click() {
    const std::string text = plPath->text().toStdString();
    // Duplicates are looked for among the saved locations, not the titles.
    for (const std::string &location : PlacefileLocations)
        if (Upper(location) == Upper(text)) {
            Message("Placefile already loaded");
            return;
        }
    const std::string trimmed = TrimPlacefileText(text);
    if (trimmed.empty())
        return;
    // Here -1 stands where sButton2Click passes the slot of an existing layer.
    LoadPlacefile(trimmed, -1);
    UpdatePlacefileList();
    // Moving to another row emits currentRowChanged, which updates the label and buttons.
    sListBox1->setCurrentRow(sListBox1->count() - 1);
}

void TFrmPlacefiles::sButton2Click() {
    const std::string entry = SelectedText(sListBox1);
    if (entry.empty())
        return;
    bool anyLoading = false;
    for (const auto &[slot, layer] : LayerSnapshot()) {
        // Loading layers are skipped before matching, so a download in progress is not started
        // again.
        if (layer->Downloading.load()) {
            anyLoading = true;
            continue;
        }
        if (Matches(*layer, entry)) {
            LoadPlacefile(layer->Location, slot);
            UpdatePlacefileList();
            return;
        }
    }
    // One of the skipped layers may be the selected one, so an unmatched entry is loaded only when
    // nothing is loading.
    if (!anyLoading)
        LoadPlacefile(entry, -1);
}

void TFrmPlacefiles::sButton1Click() {
    const std::string entry = SelectedText(sListBox1);
    if (entry.empty())
        return;
    bool matched = false;
    for (const auto &[slot, layer] : LayerSnapshot()) {
        if (!Matches(*layer, entry))
            continue;
        // Set before the question, so that a refusal does not fall through to the branch for
        // entries without a layer.
        matched = true;
        // Read once, so that the question and the way of freeing below rest on the same answer.
        const bool loading = layer->Downloading.load();
        if (loading && !AskYesNo("Placefile currently loading. Delete anyways?"))
            continue;
        SavePlacefileList(layer->Location);
        if (loading)
            layer->freeFlag = true;
        else
            RequestPlacefileLayerFree(slot);
        break;
    }
    // An entry without a layer has nothing to free; only the saved list is changed.
    if (!matched)
        SavePlacefileList(entry);
    LoadPlacefileList();
    UpdatePlacefileList();
}

void TFrmPlacefiles::sButton3Click() {
    // "Show" is the default text; it becomes "Hide" below only if the toggle made the layer
    // visible.
    sButton3->setText("Show");
    const std::string entry = SelectedText(sListBox1);
    if (entry.empty())
        return;
    for (const auto &[slot, layer] : LayerSnapshot())
        if (Matches(*layer, entry)) {
            const bool visible = !layer->Visible.load();
            layer->Visible = visible;
            if (visible)
                sButton3->setText("Hide");
            return;
        }
}

void TFrmPlacefiles::sButton4Click() {
    const std::string entry = SelectedText(sListBox1);
    if (entry.empty())
        return;
    // Unlike the other buttons, this does not stop at the first match: two layers sharing a title
    // produce two messages.
    for (const auto &[slot, layer] : LayerSnapshot()) {
        if (!Matches(*layer, entry))
            continue;
        if (!TrimPlacefileText(layer->eMessages).empty()) {
            if (PlacefileManagerHooks.DisplayLargeString)
                PlacefileManagerHooks.DisplayLargeString("Placefile parsing errors", layer->eMessages);
            else
                QMessageBox::information(this, "Placefile parsing errors", QString::fromStdString(layer->eMessages));
        } else {
            Message("No Placefile parsing errors or messages.");
        }
    }
}

void TFrmPlacefiles::sCheckBox1Click() {
    Configuration.placefileUseThreshold = !sCheckBox1->isChecked();
    WriteConfigurationSettingsINI();
}

void TFrmPlacefiles::sCheckBox2Click() {
    // Changing a window flag makes Qt hide the window, so its visibility is read first and
    // restored after. Showing it again also runs FormShow.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, sCheckBox2->isChecked());
    if (visible)
        show();
}
